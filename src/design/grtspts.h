// Point cell weights.
#ifndef QUADRIX_GRTSPTS_H
#define QUADRIX_GRTSPTS_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/status.h"
#include "shp/records.h"

// The cell-weight functions (cWtFcn here, lintFcn, areaIntersection) share
// one argument list. Cell k is the rectangle (xc[k] - w, yc[k] - h) to
// (xc[k], yc[k]); celWts[0 .. N-1] receives, for every cell, the sum over the
// records whose number is among ids[0 .. m-1] of wts[i] (i the first position
// of the number) times the record's measure in the cell. Only the header's
// fileLength is used; the stream is walked from byte 100. Ok, or Failed
// after printing the reason (celWts then holds what was added so far).
//
// Points count in a cell when xc[k] - w < x <= xc[k] and yc[k] - h < y <= yc[k].
quadrix::Status cWtFcn(double* celWts, const double* xc, const double* yc, double w, double h,
                       int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                       const double* wts, int32_t m);

struct Frame;

// cWtFcn over chosen point records held in memory; wts is indexed by each
// record's id position. `laidOut` says the cells are those of a grid as the
// refinement builds them: side * side cells, cell i * side + j with corner
// (xc[j], yc[i * side]). Returns Ok.
quadrix::Status cWtFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                         int32_t N, const Frame& frame, const double* wts, bool laidOut = false);

// The points (k + 1 for point k) and cells (1-based) of the points lying in
// chosen cells of a grid laid out as `laidOut` says, in point order; point k
// is (x[pick[k] - 1], y[pick[k] - 1]).
// `chosen` flags the cells (0-based). A point takes its first cell by
// column and row: the first column whose xc is not below its x and the first
// row whose yc is not below its y, kept when xc - w < x and yc - h < y there.
// Returns 1.
int pointCells(const double* xc, const double* yc, int32_t side, double w, double h,
               const double* x, const double* y, const int32_t* pick, int32_t m,
               const std::vector<char>& chosen, std::vector<int32_t>& point,
               std::vector<int32_t>& cell);

// ---- Reference


// The lines of the point cell weights when a record cannot be read.
extern const WalkLines pointWalkLines;

#endif

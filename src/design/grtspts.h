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
// record's id position, and null gives every record weight 1. `laidOut` says
// the cells are those of a grid as the refinement builds them: side * side
// cells, cell i * side + j with corner (xc[j], yc[i * side]). Returns Ok.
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

// The points a design places its sites on, and the grid they were drawn on.
// Point k (0 <= k < m) is (x[pick[k] - 1], y[pick[k] - 1]), or (x[k], y[k])
// when pick is null, and weighs wts[k] (1 when wts is null); the grid is laid
// out as for pointCells, `side` cells a side, with sampling interval sint.
struct PointSiteFrame {
  const double* xc;
  const double* yc;
  int32_t side;
  double w, h;
  const double* x;
  const double* y;
  const int32_t* pick;
  int32_t m;
  const double* wts;
  double sint;
};

// One point per site: site s lies in cell cells[s] (1-based) at offset
// offsets[s] from the cell's start on the line of cells, in sampling
// intervals. The points of the chosen cells (each in its one cell, as
// pointCells finds it) take one uniform draw each in point order; they are
// laid end to end by cell number and, within a cell, by draw (equal draws in
// point order), each as long as its weight over sint, their running sum
// taken in extended precision in that order as R's cumsum takes it. A
// site's point is the one whose stretch holds the cell's start plus the
// offset: the cell's first point plus the number of the cell's ends not
// above that value, at most the cell's last point.
//
// site[s] receives the point k chosen for site s, -1 when the value is not a
// number. `fits` is false when a chosen cell holds no point or two sites
// take one point (two values not numbers count as one point). Throws
// std::bad_alloc when the points cannot be held; the draws are made under R's generator state, which the
// caller loads before and saves after.
void placePointSites(const PointSiteFrame& f, const int32_t* cells, const double* offsets,
                     int32_t n, std::vector<int32_t>& site, bool& fits);

// ---- Reference


// The lines of the point cell weights when a record cannot be read.
extern const WalkLines pointWalkLines;

#endif

// Line cell weights (Cohen-Sutherland clipping) and line sampling.
#ifndef QUADRIX_GRTSLIN_H
#define QUADRIX_GRTSLIN_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "design/pieces.h"
#include "shp/records.h"

#include <string>

#include "base/status.h"

// The lines of the line and polygon cell weights when a record cannot be
// read (the polygon weights name this unit too).
extern const WalkLines cellWalkLines;

// ---- Line cell weights

// The cell-weight function of polyline files (argument list as cWtFcn's):
// the measure of a record in a cell is the clipped length of its segments
// inside each part (the step from one part to the next is not on the line).
quadrix::Status lintFcn(double* celWts, const double* xc, const double* yc, double w, double h,
                        int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                        const double* wts, int32_t m);

struct Frame;

// lintFcn over chosen polyline records held in memory; wts is indexed by
// each record's id position. Returns Ok.
quadrix::Status lintFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                          int32_t N, const Frame& frame, const double* wts);

// ---- Line sampling ---------------------------------------------------------------


// linSample's placement over chosen records held in memory (the generator
// state loaded by the caller): one point per cell i of xc, yc, drawn from the
// pieces of the records in the cell, each record's weight found by its
// number in `index`. Ok, or Failed after printing the reason.
quadrix::Status sampleFrameCells(const Frame& frame, const double* xc, const double* yc, int32_t n,
                                 double dx, double dy, const IdIndex& index, const double* weights,
                                 PlacedPoints& out);

// linSample's placement over the chosen records of `source` (as
// WorkingShapefile::build takes it): one point per cell, in cell order, one
// draw per cell, the generator state loaded and saved here. The records are
// read once into memory when they fit; a file that cannot be read so is
// placed as lineSampleWalk places it. Ok, or Failed after printing the reason.
quadrix::Status lineSampleCells(const std::string* source, const double* xc, const double* yc,
                                int32_t n, double dx, double dy, const int32_t* ids,
                                const double* weights, int32_t m, PlacedPoints& out);

// The same placement walking the file once per cell and clipping every
// piece against every cell: the same points, draw for draw.
quadrix::Status lineSampleWalk(const std::string* source, const double* xc, const double* yc,
                               int32_t n, double dx, double dy, const int32_t* ids,
                               const double* weights, int32_t m, PlacedPoints& out);

#endif

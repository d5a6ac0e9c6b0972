// Line cell weights (Cohen-Sutherland clipping) and line sampling.
#ifndef QUADRIX_GRTSLIN_H
#define QUADRIX_GRTSLIN_H

#include <cstdint>
#include <cstdio>

#include "shapeParser.h"

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Region code of (x, y) against rect = xmin, ymin, xmax, ymax: 1 below,
// 2 above, 4 left, 8 right; 0 inside the closed rectangle.
int compOutCode(double x, double y, const double* rect);

// Length of the part of (x1, y1)-(x2, y2) inside the closed rectangle; when
// `clipped` is given and the segment is not rejected, the clipped end points
// x1, y1, x2, y2 are stored there.
double lineLength(double x1, double y1, double x2, double y2, const double* rect,
                  double* clipped);

// ---- Line cell weights

// The cell-weight function of polyline files (argument list as cWtFcn's):
// the measure of a record in a cell is the clipped length of its segments,
// the vertices taken as one chain across the parts.
int lintFcn(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
            const ShpHeader* header, FILE* fp, const int32_t* ids, const double* wts, int32_t m);

// For tests: lineLength of segment (x1, y1, x2, y2) against rect, as
// c(length, clipped x1, y1, x2, y2); the clipped points are NA when rejected.
SEXP quadrix_lineLength(SEXP segment, SEXP rect);

SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);
}

#endif

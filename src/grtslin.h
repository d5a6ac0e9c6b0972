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

SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);
}

#endif

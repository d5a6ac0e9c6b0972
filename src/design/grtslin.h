// Line cell weights (Cohen-Sutherland clipping) and line sampling.
#ifndef QUADRIX_GRTSLIN_H
#define QUADRIX_GRTSLIN_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "design/pieces.h"
#include "shp/records.h"

#define R_NO_REMAP
#include <Rinternals.h>

// The lines of the line and polygon cell weights when a record cannot be
// read (the polygon weights name this unit too).
extern const WalkLines cellWalkLines;

// ---- Line cell weights

// The cell-weight function of polyline files (argument list as cWtFcn's):
// the measure of a record in a cell is the clipped length of its segments
// inside each part (the step from one part to the next is not on the line).
int lintFcn(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
            const ShpHeader* header, FILE* fp, const int32_t* ids, const double* wts, int32_t m);

SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);

// For tests: linSample walking the file once per cell and clipping every
// piece against every cell.
SEXP quadrix_linSampleReference(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy,
                                SEXP ids, SEXP weights);

struct Frame;

// lintFcn over chosen polyline records held in memory; wts is indexed by
// each record's id position. Returns 1.
int lintFrame(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
              const Frame& frame, const double* wts);

// lintFcn clipping every segment against every cell, for the tests to hold
// the faster one against.
int lintFcnReference(double* celWts, const double* xc, const double* yc, double w, double h,
                     int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                     const double* wts, int32_t m);

// ---- Line sampling ---------------------------------------------------------------


// linSample's placement over chosen records held in memory (the generator
// state loaded by the caller): one point per cell i of xc, yc, drawn from the
// pieces of the records in the cell, each record's weight found by its
// number in `index`. Returns 1, or -1 after printing the reason.
int sampleFrameCells(const Frame& frame, const double* xc, const double* yc, int32_t n, double dx,
                     double dy, const IdIndex& index, const double* weights, PlacedPoints& out);


#endif

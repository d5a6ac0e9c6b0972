// Entry points of the designs other than the default: the local pivotal and
// local cube methods on points (or any units with coordinates, such as
// raster cells) and their inclusion probabilities.
#ifndef QUADRIX_R_METHODS_H
#define QUADRIX_R_METHODS_H

#define R_NO_REMAP
#include <Rinternals.h>

// The rows (1-based, increasing) chosen by the local pivotal method for
// probabilities p at (x, y); R's uniforms.
SEXP quadrix_localPivotal(SEXP x, SEXP y, SEXP p);
// The rows chosen by the local cube method, balanced on the columns of the
// numeric matrix `balance` (one row per unit).
SEXP quadrix_localCube(SEXP x, SEXP y, SEXP p, SEXP balance);

#endif

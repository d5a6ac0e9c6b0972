// Polygon cell weights, point-in-polygon and polygon integration.
#ifndef QUADRIX_GRTSAREA_H
#define QUADRIX_GRTSAREA_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
SEXP pointInPolygonObj(SEXP, SEXP, SEXP, SEXP);
SEXP pointInPolygonFile(SEXP, SEXP, SEXP, SEXP, SEXP);
}

#endif

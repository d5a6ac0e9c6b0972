// Polygon cell weights (Sutherland-Hodgman clipping), point-in-polygon and
// polygon cell weights by integration.
#ifndef QUADRIX_GRTSAREA_H
#define QUADRIX_GRTSAREA_H

#include <cstdint>
#include <cstdio>

#include "shapeParser.h"

#define R_NO_REMAP
#include <Rinternals.h>

// ---- Polygon clipping and cell weights



// ---- Point-in-polygon

extern "C" {
SEXP pointInPolygonObj(SEXP x, SEXP y, SEXP polyX, SEXP polyY);
SEXP pointInPolygonFile(SEXP fileNamePrefix, SEXP x, SEXP y, SEXP ids, SEXP weights);
}



// ---- Polygon cell weights by integration



#endif

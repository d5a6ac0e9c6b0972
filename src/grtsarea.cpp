// Polygon cell weights (Sutherland-Hodgman clipping), point-in-polygon and
// polygon cell weights by integration.
#include "grtsarea.h"

// ---- Polygon clipping and cell weights -------------------------------------------------



// ---- Point-in-polygon -------------------------------------------------------------------

extern "C" {

SEXP pointInPolygonObj(SEXP a0, SEXP a1, SEXP a2, SEXP a3) {
  (void)a0, (void)a1, (void)a2, (void)a3;
  Rf_error("pointInPolygonObj: not built yet");
}

SEXP pointInPolygonFile(SEXP a0, SEXP a1, SEXP a2, SEXP a3, SEXP a4) {
  (void)a0, (void)a1, (void)a2, (void)a3, (void)a4;
  Rf_error("pointInPolygonFile: not built yet");
}

}  // extern "C"



// ---- Polygon cell weights by integration ------------------------------------------------



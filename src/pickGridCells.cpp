// Grid cell selection.
#include "pickGridCells.h"

extern "C" {

SEXP pickGridCells(SEXP a0, SEXP a1) {
  (void)a0;
  (void)a1;
  Rf_error("pickGridCells: not built yet");
}

}  // extern "C"

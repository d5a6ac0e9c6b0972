// Grid cell selection.
#ifndef QUADRIX_PICKGRIDCELLS_H
#define QUADRIX_PICKGRIDCELLS_H

#define R_NO_REMAP
#include <Rinternals.h>

// For sample points k = 1 .. n, the 0-based index of the cell whose
// cumulative count v first reaches k (searched forward only).
SEXP pickGridCells(SEXP n, SEXP v);

#endif

// Grid cell selection.
#ifndef QUADRIX_PICKGRIDCELLS_H
#define QUADRIX_PICKGRIDCELLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Declares a C-linkage routine taking two R objects and returning one.
SEXP pickGridCells(SEXP, SEXP);
}

#endif

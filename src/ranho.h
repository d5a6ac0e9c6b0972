// Hierarchical addresses and randomized hierarchical order.
#ifndef QUADRIX_RANHO_H
#define QUADRIX_RANHO_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
SEXP constructAddr(SEXP, SEXP, SEXP, SEXP, SEXP);
void ranho(char** addresses, int* n);
}

#endif

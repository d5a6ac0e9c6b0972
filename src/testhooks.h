// Test-only routines (testhooks.cpp), registered in init.cpp.
#ifndef QUADRIX_TESTHOOKS_H
#define QUADRIX_TESTHOOKS_H

#define R_NO_REMAP
#include <Rinternals.h>

// The byte-order readers on 4 raw bytes, and parseHeader on a file.
SEXP quadrix_readEndian(SEXP bytes);
SEXP quadrix_parseHeader(SEXP path);
// The record list of main files read one after another; with dump, printShape's lines.
SEXP quadrix_parseRecords(SEXP paths, SEXP dump);
// One table as parseDbfHeader and parseFields read it; with a path in
// `dumpTo`, printDbf's dump written there.
SEXP quadrix_parseDbf(SEXP path, SEXP dumpTo);

#endif

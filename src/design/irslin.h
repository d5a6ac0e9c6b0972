// Independent random line sampling.
#ifndef QUADRIX_IRSLIN_H
#define QUADRIX_IRSLIN_H

#define R_NO_REMAP
#include <Rinternals.h>

SEXP linSampleIRS(SEXP fileNamePrefix, SEXP C, SEXP U, SEXP ids, SEXP L, SEXP w);

#endif

// The frame list an R caller hands to the frame entry points, checked and
// seen as the library's FrameVectors (design/frameSource.h describes the
// list), and the record ids chosen from it.
#ifndef QUADRIX_FRAMEARGS_H
#define QUADRIX_FRAMEARGS_H

#include "design/frameSource.h"

#define R_NO_REMAP
#include <Rinternals.h>

// Checks the frame list; an R error names `arg` and says what is wrong. The
// vectors stay the caller's: the list must outlive the result.
FrameVectors frameArgument(SEXP frame, const char* arg);

// Checks ids against the frame: an integer vector of positions 1..N.
void checkFrameIds(SEXP ids, const FrameVectors& fv, const char* arg);

#endif

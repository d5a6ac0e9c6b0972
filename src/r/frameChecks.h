// Checks of a frame held in memory before any design reads it.
#ifndef QUADRIX_R_FRAMECHECKS_H
#define QUADRIX_R_FRAMECHECKS_H

#define R_NO_REMAP
#include <Rinternals.h>

// list(nonfinite, invalid, fault, box): the records (1-based) with a coordinate
// that is not a number of magnitude at most 1e100 (a point is empty, not
// wrong, when neither coordinate is a number); the polygon records whose
// rings do not enclose the region their net area measures, and for each the
// fault's code (validity::Fault); the box (xmin, ymin, xmax, ymax) of the
// finite vertices, 0s without any.
SEXP frameCheck(SEXP frame);

#endif

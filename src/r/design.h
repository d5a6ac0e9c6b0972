// The design entry points (design.cpp): argument checks and result building
// around the grid design's work in design/.
#ifndef QUADRIX_R_DESIGN_H
#define QUADRIX_R_DESIGN_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "design/grts.h"

// numLevels(fileNamePrefix, sampleSize, shift, startLev, maxLev, ids, weights)
// returns list(nlev, dx, dy, xc, yc, cel.wt, sint) for the last grid, or
// list(NULL) after printing the reason.
SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights);
// getShapeBox: list(xmin, ymin, xmax, ymax) of the chosen records.
SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids);

// numLevels under the name `entryName`; with `reference`, by the cell-weight
// functions that visit every cell for every record.
SEXP gridCall(const char* entryName, bool reference, SEXP fileNamePrefix, SEXP sampleSize,
              SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids, SEXP weights);

// The level arguments of numLevels, checked; an R error names a wrong one.
LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev);
// list(nlev, dx, dy, xc, yc, cel.wt, sint) of a grid.
SEXP gridList(const Grid& g);
// list(xmin, ymin, xmax, ymax) of a box.
SEXP boxList(const double box[4]);

#endif

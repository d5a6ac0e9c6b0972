// Grid design: the working shapefile, the grid levels and the shape box.
#ifndef QUADRIX_GRTS_H
#define QUADRIX_GRTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "design/cellIndex.h"
#include "design/vectors.h"
#include "design/working.h"
#include "shp/records.h"

#define R_NO_REMAP
#include <Rinternals.h>


SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights);
SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids);


// For tests: numLevels with the cell-weight functions that visit every cell
// for every record, reading the working shapefile at every level.
SEXP quadrix_numLevelsReference(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev,
                                SEXP maxLev, SEXP ids, SEXP weights);

// For tests: runs the cell-weight function named by `kind` ("cWtFcn",
// "lintFcn", "areaIntersection") on the main file at `path`, as
// list(status, cel.wt).
SEXP quadrix_cellWeights(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h, SEXP ids,
                         SEXP weights);
// For tests: the same with the cell-weight functions that visit every cell.
SEXP quadrix_cellWeightsReference(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h,
                                  SEXP ids, SEXP weights);

// ---- Grid levels

struct LevelArgs {
  int32_t n;          // sample size, at least 1
  int32_t shift;      // 1: every grid shifted by a random offset
  bool fromN;         // starting level computed from n
  int32_t startLev;   // 0 .. 30 when given
  int32_t maxLev;     // 0 .. 30
};

// The last grid of the refinement, as numLevels returns it.
struct Grid {
  int32_t nlev = 0;
  double d = 0;
  std::vector<double> xc, yc, celWt;
  double sint = 0;
};

// The level arguments of numLevels, checked; an R error names a wrong one.
LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev);

// The grid refinement over records whose box and 2-D shape type are those of
// `h`: with `frame`, the cell weights come from the records held there (`in`
// and the ids unused); otherwise the cell-weight function walks `in` at every
// level. The generator state is loaded before and saved after, on every
// path. Returns 1 with the last grid, or -1 after printing the reason.
int drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
             const double* wts, int32_t numIds, const Frame* frame, bool reference, Grid& g);

// list(nlev, dx, dy, xc, yc, cel.wt, sint) of a grid.
SEXP gridList(const Grid& g);

#endif

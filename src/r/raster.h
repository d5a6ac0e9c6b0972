// Entry points of the raster designs (src/r/raster.cpp).
#ifndef QUADRIX_R_RASTER_H
#define QUADRIX_R_RASTER_H

#define R_NO_REMAP
#include <Rinternals.h>

// Each pass is called in order: Start returns the external pointer, Block is called with it for
// each block, and Result ends it. Corners and LevelStep keep no state between calls.
SEXP rasterCorners(SEXP box, SEXP level, SEXP u);
SEXP rasterLevelStep(SEXP celWt, SEXP n, SEXP level, SEXP maxLevel);
SEXP rasterWeighStart(SEXP colX, SEXP codes, SEXP unit, SEXP grids, SEXP excluded);
SEXP rasterWeighBlock(SEXP ptr, SEXP values, SEXP layers, SEXP rowY, SEXP first, SEXP ncol);
SEXP rasterWeighResult(SEXP ptr);
SEXP rasterPlaceStart(SEXP colX, SEXP codes, SEXP unit, SEXP strata, SEXP excluded);
SEXP rasterPlaceBlock(SEXP ptr, SEXP values, SEXP layers, SEXP rowY, SEXP first, SEXP ncol);
SEXP rasterPlaceResult(SEXP ptr);

#endif

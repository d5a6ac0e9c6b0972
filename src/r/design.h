// The design entry points (design.cpp): argument checks and result building
// around the grid design's work in design/.
#ifndef QUADRIX_R_DESIGN_H
#define QUADRIX_R_DESIGN_H

#include <cstdint>
#include <string>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

#include "base/rcall.h"
#include "design/grts.h"
#include "design/pieces.h"

// numLevels(fileNamePrefix, sampleSize, shift, startLev, maxLev, ids, weights)
// returns list(nlev, dx, dy, xc, yc, cel.wt, sint) for the last grid, or
// list(NULL) after printing the reason.
SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights);
// getShapeBox: list(xmin, ymin, xmax, ymax) of the chosen records.
SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids);

// The grid work of numLevels: the grid over the chosen records of `source`
// (as gridLevels takes it). gridLevels is the library's; the tests give
// other cell weights.
using GridWork = quadrix::Status (*)(const std::string* source, const int32_t* ids,
                                     const double* wts, int32_t numIds, const LevelArgs& a,
                                     Grid& g);
// numLevels under the name `entryName`, its grid drawn by `work`.
SEXP gridCall(const char* entryName, GridWork work, SEXP fileNamePrefix, SEXP sampleSize,
              SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids, SEXP weights);

// The level arguments of numLevels, checked; an R error names a wrong one.
LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev);

// The threads a design's pass over a large frame of points may use: the
// option quadrix.threads (an R error when it is not a whole number from 1
// to 64), else half the machine's, from 1 to 4, at most 2 where R's
// checks limit the cores (_R_CHECK_LIMIT_CORES_) and at most
// OMP_THREAD_LIMIT. Results do not depend on it.
int designThreads();
// designThreads() as an R integer.
SEXP designThreadCount();
// list(nlev, dx, dy, xc, yc, cel.wt, sint) of a grid.
SEXP gridList(const Grid& g);
// list(xmin, ymin, xmax, ymax) of a box.
SEXP boxList(const double box[4]);

// list(x, y, lid) of points placed on lines. R errors come through the
// unwind protection, so it may be called with C++ objects alive.
SEXP placedPoints(const PlacedPoints& points);

// linSample(fileNamePrefix, xc, yc, dx, dy, ids, weights): list(x, y, lid),
// one point per cell.
SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);
// The placement work of linSample: one point per cell of xc, yc on the
// chosen records of `source` (as lineSampleCells takes it). lineSampleCells
// is the library's; the tests give the walk of every piece against every cell.
using LineSampleWork = quadrix::Status (*)(const std::string* source, const double* xc,
                                           const double* yc, int32_t n, double dx, double dy,
                                           const int32_t* ids, const double* weights, int32_t m,
                                           PlacedPoints& out);
// linSample under the name `entryName`, its points placed by `work`.
SEXP lineSampleCall(const char* entryName, LineSampleWork work, SEXP fileNamePrefix, SEXP xc,
                    SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);

SEXP pointInPolygonObj(SEXP x, SEXP y, SEXP polyX, SEXP polyY);
SEXP pointInPolygonFile(SEXP fileNamePrefix, SEXP x, SEXP y, SEXP ids, SEXP weights);
// list(mdm, id) of pointInPolygonFile, one of each per point.
SEXP inPolygonList(const std::vector<double>& values, const std::vector<int32_t>& numbers);

SEXP linSampleIRS(SEXP fileNamePrefix, SEXP C, SEXP U, SEXP ids, SEXP L, SEXP w);
// For sample points k = 1 .. n, the 0-based index of the cell whose
// cumulative count v first reaches k (searched forward only).
SEXP pickGridCells(SEXP n, SEXP v);
// One quadrant digit per level for each point, coarsest level first.
SEXP constructAddr(SEXP x, SEXP y, SEXP dx, SEXP dy, SEXP nlev);
// Relabels the first *n addresses in place (a .C routine); the number of
// levels is the length of the first address.
void ranho(char** addresses, int* n);
// The order of grid cells (numbers 1 to side^2, cell k in column (k - 1) mod
// side and row (k - 1) div side) by their addresses relabelled in
// randomized hierarchical order, with as many levels as side - 1 has bits:
// the positions (1-based) in that order.
SEXP hierarchicalCellOrder(SEXP cells, SEXP side);

// The records grouped by stratum in one pass: `stratum` the value of every
// record, `names` the strata (in their order), `weights` and `measure`
// (each NULL for 1 each) one per record. list(code (the stratum of each record,
// 1-based, 0 for a value of no stratum), starts (H + 1 offsets, from 0, of
// the strata's records laid stratum after stratum), positive (records of
// positive weight), mass (the sum of weight times measure, as R's sum()
// takes it), top (the largest weight), unnamed (the values of no stratum,
// each once, in order of appearance), sum (the mass summed in double
// precision, as rowsum() sums it)). With `sizes` (one per stratum, or NULL),
// also density (each record's sizes[h] / sum[h], 0 for a sum of none, times
// its `scale`, NULL for 1 each; NULL when one value, "one", is every
// record's), one (that value, or NULL) and densityTop (the largest density).
// The candidates (x, y) kept, in order, by the walk of a minimum distance:
// each one that lies no closer than minDist to a point (kx, ky) or to a
// candidate kept before it is kept, until `need` are: their positions
// (1-based).
SEXP spacedWalk(SEXP x, SEXP y, SEXP kx, SEXP ky, SEXP minDist, SEXP need);
SEXP strataGroups(SEXP stratum, SEXP names, SEXP weights, SEXP measure, SEXP sizes, SEXP scale);
// The sites of strata first .. last (1-based) of a frame of points, drawn
// in turn: stratum h is the records of code h (one code per frame record,
// starts[h + 1] - starts[h] records of code h) with their `weights` (one
// per frame record, NULL for 1 each) and gets sizes[h] sites.
// list(id (the sites of each stratum in its order, stratum after stratum),
// level, cell, sint (each stratum's grid), fault, stratum, used (where
// and why the draws stopped, fault 0 when they did not)).
// Each record's weight over the sampling interval of its stratum (code,
// 1-based, into sint): weights / sint[code] (NULL weights: 1 each), in one
// pass.
SEXP strataDensities(SEXP weights, SEXP code, SEXP sint);
// The over-sample's weights on points: of the `records` not `taken` (the
// base sample's), those of positive weight `rel` (one per record, or one
// for all) with their probabilities in a draw of `size` sites, rel * (size
// / the sum of the weights left), rising: list(keep, weights, factor);
// NULL when one of them would pass 1 (certainty is then the caller's).
SEXP overSampleWeights(SEXP rel, SEXP taken, SEXP size, SEXP records);
SEXP frameStrataSites(SEXP frame, SEXP code, SEXP starts, SEXP weights, SEXP sizes, SEXP maxLev,
                      SEXP first, SEXP last);

// The cell and weight arguments of the line placements (linSample and its
// frame counterpart), checked in the order that decides which error a call
// with several wrong arguments gives; `checkIds` checks ids in its place.
struct PlacementArgs {
  int n;     // cells
  int m;     // chosen records
  double w;  // cell width
  double h;  // cell height
};

template <class CheckIds>
PlacementArgs placementArgs(SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights,
                            CheckIds&& checkIds) {
  PlacementArgs a;
  rcall::requireDouble(xc, "xc");
  rcall::requireDouble(yc, "yc");
  a.w = rcall::scalarDouble(dx, "dx");
  a.h = rcall::scalarDouble(dy, "dy");
  checkIds();
  rcall::requireDouble(weights, "weights");
  a.n = rcall::length32(xc, "xc");
  a.m = rcall::length32(ids, "ids");
  rcall::requireMinLength(yc, a.n, "yc", "xc");
  rcall::requireMinLength(weights, a.m, "weights", "ids");
  return a;
}

// The point and weight arguments of point-in-polygon (pointInPolygonFile and
// its frame counterpart), checked in the order that decides which error a
// call with several wrong arguments gives; `checkIds` checks ids in its
// place. n points, m chosen records.
struct PointArgs {
  int n;
  int m;
};

template <class CheckIds>
PointArgs pointArgs(SEXP x, SEXP y, SEXP ids, SEXP weights, CheckIds&& checkIds) {
  rcall::requireDouble(x, "x");
  rcall::requireDouble(y, "y");
  checkIds();
  rcall::requireDouble(weights, "weights");
  PointArgs a;
  a.n = rcall::length32(x, "x");
  a.m = rcall::length32(ids, "ids");
  rcall::requireMinLength(y, a.n, "y", "x");
  rcall::requireMinLength(weights, a.m, "weights", "ids");
  return a;
}

#endif

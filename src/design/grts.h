// Grid design: the grid levels and the shape box (their R entry points are in
// r/design.h).
#ifndef QUADRIX_GRTS_H
#define QUADRIX_GRTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "design/cellIndex.h"
#include "design/vectors.h"
#include "design/working.h"
#include "shp/records.h"

#include "base/status.h"


// ---- Grid levels

struct LevelArgs {
  int32_t n;          // sample size, at least 1
  int32_t shift;      // 1: every grid shifted by a random offset
  bool fromN;         // starting level computed from n
  int32_t startLev;   // 0 .. 30 when given
  int32_t maxLev;     // 0 .. 30
  int threads = 1;    // threads a pass over a frame of points may use
  // The refinement loads the generator's state before its draws and saves
  // it after; false when the caller holds it loaded around many grids.
  bool ownDraws = true;
  // The levels are printed as they are reached; false prints only failures.
  bool levelLines = true;
  // The weights are one value, wts[0], standing for every record's (points).
  bool oneWeight = false;
  // Points of a frame read in place, every record, left out of the cell
  // weights (cWtFrame's `leftOut`).
  const int32_t* leftOut = nullptr;
  int32_t numLeftOut = 0;
};

// The last grid of the refinement, as numLevels returns it.
struct Grid {
  int32_t nlev = 0;
  double d = 0;
  std::vector<double> xc, yc, celWt;
  double sint = 0;
};

// Levels run from 0 to 30: 2^L cells must fit a 32-bit count along a side.
constexpr int32_t kMaxLevel = 30;

using CellWeightFcn = quadrix::Status (*)(double*, const double*, const double*, double, double,
                                          int32_t, const ShpHeader*, FILE*, const int32_t*,
                                          const double*, int32_t);

// The library's cell-weight function of a main file's shape type, with the
// name its failure line gives; null for a type that has none.
CellWeightFcn cellWeightFcn(int32_t shapeType, const char** name);

// How the cells of each level are weighed: `weigh` fills celWt for the
// `count` cells of side d whose upper-right corners are xc, yc, and returns
// Ok, or Failed after printing its lines (the refinement then prints "In
// <name>() in grts"). An empty `weigh` stands for a shape type without cell
// weights, which the refinement reports at its first level.
struct CellWeigher {
  const char* name = nullptr;
  std::function<quadrix::Status(double* celWt, const double* xc, const double* yc, double d,
                                int32_t count)>
      weigh;
};

// The grid refinement over records whose box and 2-D shape type are those of
// `h`, each level weighed by `weigher`. The generator state is loaded before
// and saved after, on every path. Ok with the last grid, or Failed after
// printing the reason.
quadrix::Status refineLevels(const ShpHeader& h, const LevelArgs& a, const CellWeigher& weigher,
                             Grid& g);

// refineLevels with the library's cell weights: from the records held in
// `frame` when given (`in` and the ids unused), otherwise by the cell-weight
// function walking `in` at every level. With `pointCell` and a frame of
// points read in place, pointCell[r] receives the cell of the last grid that
// point r of the view lies in where the weights pass proved it, -1 elsewhere
// (cWtFrame's `cell`).
quadrix::Status drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
                         const double* wts, int32_t numIds, const Frame* frame, Grid& g,
                         int32_t* pointCell = nullptr);

// The lines numLevels prints for a working shapefile it cannot make.
extern const WorkingShapefile::Lines gridShapefileLines;

// The working shapefile of the chosen records (`source` as
// WorkingShapefile::build takes it), and the grid over it. Ok with the last grid, or
// Failed after printing the lines of the failure list; throws the R error of
// a failed build once the working shapefile is gone.
quadrix::Status gridLevels(const std::string* source, const int32_t* ids, const double* wts,
                           int32_t numIds, const LevelArgs& a, Grid& g);

// The box of the chosen records: the header box of their working shapefile.
// Ok with the box, or Failed after printing the lines of the failure list;
// throws the R error of a failed build.
quadrix::Status shapeBox(const std::string* source, const std::vector<int32_t>& ids, double box[4]);

#endif

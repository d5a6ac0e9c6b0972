// Grid design: the grid levels and the shape box (their R entry points are in
// r/design.h).
#ifndef QUADRIX_GRTS_H
#define QUADRIX_GRTS_H

#include <cstdint>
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

// Cell-weight functions of the three 2-D shape types, standing in for the
// library's own (the tests' references, which visit every cell for every
// record).
struct CellWeightFcns {
  CellWeightFcn point, line, polygon;
};

// The cell-weight function of a main file's shape type (from `set` when
// given, else the library's own), with the name its failure line gives; null
// for a type that has none.
CellWeightFcn cellWeightFcn(int32_t shapeType, const char** name,
                            const CellWeightFcns* set = nullptr);

// The grid refinement over records whose box and 2-D shape type are those of
// `h`: with `frame`, the cell weights come from the records held there (`in`
// and the ids unused); otherwise the cell-weight function walks `in` at every
// level (with `reference`, its functions walk the file at every level). The
// generator state is loaded before and saved after, on every path. Ok with the last grid, or Failed after printing the reason.
// With `pointCell` and a frame of points read in place, pointCell[r]
// receives the cell of the last grid that point r of the view lies in
// where the weights pass proved it, -1 elsewhere (cWtFrame's `cell`).
quadrix::Status drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
                         const double* wts, int32_t numIds, const Frame* frame,
                         const CellWeightFcns* reference, Grid& g, int32_t* pointCell = nullptr);

// The working shapefile of the chosen records (`source` as
// WorkingShapefile::build takes it), and the grid over it. Ok with the last grid, or
// Failed after printing the lines of the failure list; throws the R error of
// a failed build once the working shapefile is gone.
quadrix::Status gridLevels(const std::string* source, const int32_t* ids, const double* wts,
                           int32_t numIds, const LevelArgs& a, const CellWeightFcns* reference,
                           Grid& g);

// The box of the chosen records: the header box of their working shapefile.
// Ok with the box, or Failed after printing the lines of the failure list;
// throws the R error of a failed build.
quadrix::Status shapeBox(const std::string* source, const std::vector<int32_t>& ids, double box[4]);

#endif

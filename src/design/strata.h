// Strata of a frame held in memory: the sums a design's plan checks for
// every stratum, taken in one pass, and the sites of
// every stratum of a frame of points drawn in one call. Each stratum is
// drawn as a design of its own on its records alone, with the draws, in the
// order and with the arithmetic, of the design of one stratum (the grid's
// shift and refinement, the randomized order, the systematic start, the
// placement inside the cells), so the sites are those of drawing the
// strata one after another.
#ifndef QUADRIX_STRATA_H
#define QUADRIX_STRATA_H

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "design/frameSource.h"

// What the plan of a design checks of a stratum: its records, those of positive
// weight, the sum of weight times measure over its records taken in
// their order in extended precision (as R's sum() takes it), and its
// largest weight (-Inf without records).
struct StratumSums {
  int32_t records = 0;
  int32_t positive = 0;
  double mass = 0;
  double top = 0;
  // The same sum taken in double precision, as R's rowsum() takes it.
  double plainMass = 0;
};

// The sums of strata 1 .. H, record r + 1 of stratum code[r] (any other
// code belongs to no stratum); `weights` null weighs 1 each and `measure`
// null measures 1 each. One pass in
// frame order, which is every stratum's order of its records.
std::vector<StratumSums> stratumSums(const int32_t* code, int32_t N, int32_t H,
                                     const double* weights, const double* measure);

// The strata of a frame of points to draw: stratum h (0-based) is the
// records of code h + 1 (code[r] for record r + 1), starts[h + 1] - starts[h]
// of them, each weighing weights[record - 1] (1 without weights; those of
// weight 0, and empty points, are left out), and gets sizes[h] sites.
struct PointStrata {
  const FrameVectors* frame = nullptr;
  const int32_t* code = nullptr;
  const int32_t* starts = nullptr;
  const double* weights = nullptr;
  const int32_t* sizes = nullptr;
  int32_t maxLevel = 0;
  // Threads the passes over a stratum's points may use.
  int threads = 1;
};

// The grid a stratum was drawn on: its level, its cell side and its
// sampling interval (level 0 and side 0 for points all at one place).
struct StratumGrid {
  int32_t level = 0;
  double cell = 0;
  double sint = 0;
};

// Why the draws stopped at a stratum: fewer points of positive weight than
// sites (`used` of them), no grid cell holding weight, a cell given more
// sites than it holds points; codes that do not give each stratum the
// records `starts` counts.
enum class StrataFault { None, Short, NoCell, Overfull, Codes };

struct StrataOutcome {
  quadrix::Status status = quadrix::Status::Ok;
  StrataFault fault = StrataFault::None;
  int32_t stratum = -1;
  int32_t used = 0;
};

// Draws strata first .. last - 1 in turn: the sites of each, in its reverse
// hierarchical order, go to `ids` (records, 1-based) one stratum after the
// other, and its grid to grids[h - first]. Their points are first gathered
// in one pass over the frame, stratum by stratum in frame order (the
// frame's vectors are read in order, not across them for every stratum),
// so the strata drawn at once should hold a bounded number of records
// between them. The generator's state is loaded
// before the first stratum's draws and saved after the last's (on every
// path). Stops at the first stratum that
// cannot be drawn, saying why (status Failed when the grid refinement
// failed, after printing its reason). Throws std::bad_alloc when the work
// cannot be held.
StrataOutcome drawPointStrata(const PointStrata& s, int32_t first, int32_t last, int32_t* ids,
                              StratumGrid* grids);

// The order in which a design hands back its n sites: position k (0-based)
// ranked by its binary digits read backwards, as the 1-based positions.
std::vector<int32_t> reverseHierarchical(int32_t n);

#endif

// Strata of a frame held in memory: the plan's sums and the draw of every
// stratum of a frame of points.
#include "design/strata.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/hooks.h"
#include "base/threads.h"
#include "design/grts.h"
#include "design/grtspts.h"
#include "design/pickGridCells.h"
#include "design/ranho.h"

std::vector<StratumSums> stratumSums(const int32_t* code, int32_t N, int32_t H,
                                     const double* weights, const double* measure) {
  std::vector<StratumSums> sums(static_cast<size_t>(H));
  std::vector<long double> mass(static_cast<size_t>(H), 0);
  for (StratumSums& s : sums) s.top = -std::numeric_limits<double>::infinity();
  if (!weights && !measure) {
    // Weights and measures of 1: every sum is the count of records (sums
    // of ones are exact in either precision), every record positive.
    std::vector<int32_t> count(static_cast<size_t>(H) + 1, 0);
    for (int32_t r = 0; r < N; ++r) {
      const int32_t h = code[r];
      ++count[h >= 1 && h <= H ? static_cast<size_t>(h) : 0];
    }
    for (int32_t h = 0; h < H; ++h) {
      StratumSums& s = sums[static_cast<size_t>(h)];
      s.records = s.positive = count[static_cast<size_t>(h) + 1];
      s.mass = s.plainMass = s.records;
      if (s.records > 0) s.top = 1.0;
    }
    return sums;
  }
  for (int32_t r = 0; r < N; ++r) {
    const int32_t h = code[r] - 1;
    if (h < 0 || h >= H) continue;
    StratumSums& s = sums[static_cast<size_t>(h)];
    const double w = weights ? weights[r] : 1.0;
    ++s.records;
    if (w > 0) ++s.positive;
    // The product is rounded to a double before it is added, as R forms
    // the vector of products before summing it.
    const double wm = measure ? w * measure[r] : w;
    mass[static_cast<size_t>(h)] += wm;
    s.plainMass += wm;
    if (w > s.top) s.top = w;
  }
  for (int32_t h = 0; h < H; ++h) sums[static_cast<size_t>(h)].mass = static_cast<double>(mass[static_cast<size_t>(h)]);
  return sums;
}

std::vector<int32_t> reverseHierarchical(int32_t n) {
  int32_t digits = 1;
  while ((int64_t(1) << digits) < n) ++digits;
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(n));
  const int64_t slots = int64_t(1) << digits;
  for (int64_t key = 0; key < slots; ++key) {
    int64_t k = 0;
    for (int32_t d = 0; d < digits; ++d) k |= ((key >> d) & 1) << (digits - 1 - d);
    if (k < n) out.push_back(static_cast<int32_t>(k + 1));
  }
  return out;
}

namespace {

// The working vectors of one stratum's draw, kept from one stratum to the
// next.
struct StratumWork {
  std::vector<int32_t> pointCell, cells, col, row, picked, sel, site;
  std::vector<double> lengths, ends, offsets, draws;
  std::vector<int32_t> counts, order;
};

// A stratum's points of positive weight with coordinates, side by side
// (`m` of them from `at` in the space's keep, wk, x and y), and what the
// draw needs to know of them before it starts: whether they all weigh 1,
// whether they all lie at one place, and their box.
struct StratumPoints {
  int32_t at = 0, m = 0;
  bool unit = true, onePlace = true;
  double box[4] = {0, 0, 0, 0};
};

// The points of stratum h: keep[at + k] the record, wk its weight, x and y.
struct PointColumns {
  const int32_t* keep;
  const double* wk;
  const double* x;
  const double* y;
};

// Points all at one place lay no grid (its cells have no side, and its
// shift draws nothing): they are the one cell, laid end to end in the order
// of one uniform draw each (ties in point order), each as long as its
// weight over the sampling interval, and the positions u, u + 1, ..., u +
// n - 1 take the points they land on.
void samePlaceSites(StratumWork& w, const PointColumns& p, int32_t m, int32_t n, int32_t* out,
                    StratumGrid& grid) {
  long double sum = 0;
  for (int32_t k = 0; k < m; ++k) sum += p.wk[k];
  const double sint = static_cast<double>(sum) / n;
  w.draws.resize(static_cast<size_t>(m));
  w.order.resize(static_cast<size_t>(m));
  hooks::drawing([&] {
    for (int32_t i = 0; i < m; ++i) w.draws[static_cast<size_t>(i)] = hooks::uniform(0.0, 1.0);
  });
  for (int32_t i = 0; i < m; ++i) w.order[static_cast<size_t>(i)] = i;
  std::stable_sort(w.order.begin(), w.order.end(), [&](int32_t a, int32_t b) {
    return w.draws[static_cast<size_t>(a)] < w.draws[static_cast<size_t>(b)];
  });
  const double u = hooks::drawUniform(0.0, 1.0);
  w.ends.resize(static_cast<size_t>(m));
  long double end = 0;
  for (int32_t j = 0; j < m; ++j) {
    end += p.wk[w.order[static_cast<size_t>(j)]] / sint;
    w.ends[static_cast<size_t>(j)] = static_cast<double>(end);
  }
  std::vector<int32_t> id(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    const double v = (u + k) - 1;
    const int32_t count =
        static_cast<int32_t>(std::upper_bound(w.ends.begin(), w.ends.end(), v) - w.ends.begin());
    const int32_t at = std::min(count + 1, m);
    id[static_cast<size_t>(k - 1)] = p.keep[w.order[static_cast<size_t>(at - 1)]];
  }
  const std::vector<int32_t> rev = reverseHierarchical(n);
  for (int32_t j = 0; j < n; ++j) out[j] = id[static_cast<size_t>(rev[static_cast<size_t>(j)] - 1)];
  grid = StratumGrid{0, 0, sint};
}

// The records of strata first .. last - 1 with their coordinates and
// weights, stratum after stratum and in frame order within one, gathered
// in one pass over the frame: the record of stratum h found j-th is at
// starts[h] - starts[first] + j. False when the codes do not give each
// stratum the records `starts` counts.
// The fewest records a thread gathering or laying out strata is given.
constexpr int64_t kRecordsPerGatherThread = int64_t(1) << 18;

struct GatheredPoint {
  double x, y, w;
  int32_t record;
};

// The working space of the draws, kept from one call to the next (up to
// kKeptPointWork bytes), so that a design does not take megabytes of fresh
// memory, given page by page by the system, at every call. The gathered
// points are never cleared: every slot a call reads it has written.
struct StrataSpace {
  std::vector<GatheredPoint> gathered;
  std::vector<int32_t> keep;
  std::vector<double> wk, x, y;
  std::vector<StratumPoints> strata;
  StratumWork work;
};

StrataSpace& strataSpace() {
  static StrataSpace space;
  return space;
}

void releaseLargeStrataSpace() {
  StrataSpace& s = strataSpace();
  const size_t held = s.gathered.capacity() * sizeof(GatheredPoint) +
                      s.keep.capacity() * sizeof(int32_t) +
                      (s.wk.capacity() + s.x.capacity() + s.y.capacity()) * sizeof(double);
  if (held <= kKeptPointWork) return;
  s = StrataSpace();
}

// Each stratum's points of positive weight with coordinates laid side by
// side from the stratum's first slot, with what StratumPoints tells of
// them; the strata are cut into runs on threads of their own, as the
// gathering cuts them (nothing here depends on the cut).
void layStrata(const PointStrata& s, int32_t first, int32_t last, StrataSpace& space) {
  const int32_t base = s.starts[first];
  const size_t count = static_cast<size_t>(s.starts[last] - base);
  if (space.keep.size() < count) space.keep.resize(count);
  if (space.wk.size() < count) space.wk.resize(count);
  if (space.x.size() < count) space.x.resize(count);
  if (space.y.size() < count) space.y.resize(count);
  space.strata.assign(static_cast<size_t>(last - first), StratumPoints());
  const GatheredPoint* const all = space.gathered.data();
  const int runs = std::max(1, std::min(threads::runs(static_cast<int64_t>(count), kRecordsPerGatherThread,
                                                      s.threads), last - first));
  threads::forRuns(last - first, runs, [&](int, int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; ++j) {
      const int32_t h = first + static_cast<int32_t>(j);
      StratumPoints& sp = space.strata[static_cast<size_t>(j)];
      sp.at = s.starts[h] - base;
      int32_t m = 0;
      for (int32_t i = sp.at; i < s.starts[h + 1] - base; ++i) {
        const GatheredPoint& p = all[i];
        if (!(p.w > 0) || std::isnan(p.x) || std::isnan(p.y)) continue;
        const size_t k = static_cast<size_t>(sp.at + m);
        space.keep[k] = p.record;
        space.wk[k] = p.w;
        space.x[k] = p.x;
        space.y[k] = p.y;
        sp.unit = sp.unit && p.w == 1;
        ++m;
      }
      sp.m = m;
      if (m == 0) continue;
      const double* const x = space.x.data() + sp.at;
      const double* const y = space.y.data() + sp.at;
      for (int32_t k = 1; k < m && sp.onePlace; ++k) sp.onePlace = x[k] == x[0] && y[k] == y[0];
      // The box as the records' extent grows it.
      FrameVectors local;
      local.type = ShapeType::Point;
      local.x = x;
      local.y = y;
      local.numRecords = m;
      Frame view;
      viewPoints(local, nullptr, m, view);
      frameExtent(view, sp.box);
    }
  });
}

// The writes go to one stream per stratum, each point whole in one place.
// On a large frame the strata are cut into runs gathered on threads of
// their own, each run reading every code and writing only its strata's
// points: every point goes to the one slot its place gives it, whatever
// the cut.

bool gatherStrata(const PointStrata& s, int32_t first, int32_t last,
                  std::vector<GatheredPoint>& gathered) {
  const FrameVectors& fv = *s.frame;
  const int32_t base = s.starts[first];
  const size_t count = static_cast<size_t>(s.starts[last] - base);
  if (gathered.size() < count) gathered.resize(count);
  GatheredPoint* const out = gathered.data();
  std::vector<int32_t> next(static_cast<size_t>(last - first));
  for (int32_t h = first; h < last; ++h) next[static_cast<size_t>(h - first)] = s.starts[h] - base;
  const int32_t* const code = s.code;
  const double* const x = fv.x;
  const double* const y = fv.y;
  const double* const w = s.weights;
  const int runs = std::min(threads::runs(fv.numRecords, kRecordsPerGatherThread, s.threads), last - first);
  std::vector<char> overrun(static_cast<size_t>(std::max(runs, 1)), 0);
  threads::forRuns(last - first, std::max(runs, 1), [&](int t, int64_t begin, int64_t end) {
    const int32_t from = first + static_cast<int32_t>(begin), to = first + static_cast<int32_t>(end);
    for (int32_t r = 0; r < fv.numRecords; ++r) {
      const int32_t h = code[r] - 1;
      if (h < from || h >= to) continue;
      int32_t& at = next[static_cast<size_t>(h - first)];
      if (at == s.starts[h + 1] - base) {
        overrun[static_cast<size_t>(t)] = 1;
        return;
      }
      out[at++] = GatheredPoint{x[r], y[r], w ? w[r] : 1.0, r + 1};
    }
  });
  for (char o : overrun)
    if (o) return false;
  for (int32_t h = first; h < last; ++h)
    if (next[static_cast<size_t>(h - first)] != s.starts[h + 1] - base) return false;
  return true;
}

StrataOutcome drawGathered(const PointStrata& s, int32_t first, int32_t last, int32_t* ids,
                           StratumGrid* grids) {
  StrataSpace& space = strataSpace();
  StratumWork& w = space.work;
  int64_t at = 0;
  StrataOutcome outcome;
  if (!gatherStrata(s, first, last, space.gathered)) {
    outcome.fault = StrataFault::Codes;
    return outcome;
  }
  layStrata(s, first, last, space);
  for (int32_t h = first; h < last; ++h) {
    hooks::interruptPoint();
    const StratumPoints& sp = space.strata[static_cast<size_t>(h - first)];
    const PointColumns points{space.keep.data() + sp.at, space.wk.data() + sp.at,
                              space.x.data() + sp.at, space.y.data() + sp.at};
    // Weights of 1 are summed as counts: sums of ones are exact, so the
    // cell weights are those of adding them one by one.
    const double* const wts = sp.unit ? nullptr : points.wk;
    const int32_t n = s.sizes[h];
    const int32_t m = sp.m;
    outcome.stratum = h;
    outcome.used = m;
    if (m < n) {
      outcome.fault = StrataFault::Short;
      return outcome;
    }
    int32_t* out = ids + at;
    at += n;
    StratumGrid& grid = grids[h - first];
    if (sp.onePlace) {
      samePlaceSites(w, points, m, n, out, grid);
      continue;
    }

    // The grid over the stratum's points alone, in frame order: the same
    // points in the same order as the frame's records chosen by `keep`.
    FrameVectors local;
    local.type = ShapeType::Point;
    local.x = points.x;
    local.y = points.y;
    local.numRecords = m;
    Frame chosen;
    viewPoints(local, nullptr, m, chosen);
    ShpHeader header{};
    header.shapeType = ShapeType::Point;
    header.xmin = sp.box[0], header.ymin = sp.box[1], header.xmax = sp.box[2], header.ymax = sp.box[3];
    LevelArgs a;
    a.n = n;
    a.shift = 1;
    a.fromN = true;
    a.startLev = 0;
    a.maxLev = s.maxLevel;
    a.threads = s.threads;
    // The generator's state is held loaded around all the strata, and the
    // levels reached are not noted (only a verbose design shows them, and
    // it draws its strata one by one).
    a.ownDraws = false;
    a.levelLines = false;
    w.pointCell.resize(static_cast<size_t>(m));
    Grid g;
    if (!quadrix::ok(drawGrid(nullptr, header, a, nullptr, wts, m, &chosen, g,
                              w.pointCell.data()))) {
      outcome.status = quadrix::Status::Failed;
      return outcome;
    }
    w.cells.clear();
    for (size_t k = 0; k < g.celWt.size(); ++k)
      if (g.celWt[k] > 0) w.cells.push_back(static_cast<int32_t>(k) + 1);
    if (w.cells.empty() || !(g.sint > 0)) {
      outcome.fault = StrataFault::NoCell;
      return outcome;
    }
    const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(g.xc.size()))));
    const int32_t level = static_cast<int32_t>(std::llround(std::log2(static_cast<double>(side - 1))));
    const int32_t nc = static_cast<int32_t>(w.cells.size());
    w.col.resize(static_cast<size_t>(nc));
    w.row.resize(static_cast<size_t>(nc));
    for (int32_t i = 0; i < nc; ++i) {
      w.col[static_cast<size_t>(i)] = (w.cells[static_cast<size_t>(i)] - 1) % side;
      w.row[static_cast<size_t>(i)] = (w.cells[static_cast<size_t>(i)] - 1) / side;
    }
    int32_t levels = 1;
    while (levels < 31 && (int64_t(1) << levels) <= side - 1) ++levels;

    bool fits = false;
    try {
      // The cells along the line in randomized hierarchical order, each as
      // long as its weight over the sampling interval, and the systematic
      // positions u, u + 1, ..., u + n - 1 on it.
      const std::vector<int32_t> order = hierarchicalOrder(w.col.data(), w.row.data(), nc, levels);
      w.order.resize(static_cast<size_t>(nc));
      for (int32_t i = 0; i < nc; ++i)
        w.order[static_cast<size_t>(i)] = w.cells[static_cast<size_t>(order[static_cast<size_t>(i)])];
      w.lengths.resize(static_cast<size_t>(nc));
      w.ends.resize(static_cast<size_t>(nc));
      w.counts.resize(static_cast<size_t>(nc));
      for (int32_t i = 0; i < nc; ++i)
        w.lengths[static_cast<size_t>(i)] = g.celWt[static_cast<size_t>(w.order[static_cast<size_t>(i)] - 1)] / g.sint;
      const double u = hooks::drawUniform(0.0, 1.0);
      long double end = 0;
      for (int32_t i = 0; i < nc; ++i) {
        end += w.lengths[static_cast<size_t>(i)];
        const double e = static_cast<double>(end);
        w.ends[static_cast<size_t>(i)] = e;
        w.counts[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::min(std::max(std::ceil(e - u), 0.0), static_cast<double>(n)));
      }
      // Rounding may leave the last end a hair short of n.
      w.counts[static_cast<size_t>(nc) - 1] = n;
      w.picked.resize(static_cast<size_t>(n));
      searchCells(w.counts.data(), nc, n, w.picked.data());
      w.sel.resize(static_cast<size_t>(n));
      w.offsets.resize(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        const size_t c = static_cast<size_t>(w.picked[static_cast<size_t>(k)]);
        const double offset = ((u + (k + 1)) - 1) - (w.ends[c] - w.lengths[c]);
        w.offsets[static_cast<size_t>(k)] = std::min(std::max(offset, 0.0), w.lengths[c]);
        w.sel[static_cast<size_t>(k)] = w.order[c];
      }
      const PointSiteFrame f{g.xc.data(), g.yc.data(), side, g.d, g.d, points.x, points.y,
                             nullptr, m, wts, g.sint, w.pointCell.data(), s.threads};
      placePointSites(f, w.sel.data(), w.offsets.data(), n, w.site, fits);
    } catch (...) {
      releaseLargePointWork();
      throw;
    }
    releaseLargePointWork();
    if (!fits) {
      outcome.fault = StrataFault::Overfull;
      return outcome;
    }
    const std::vector<int32_t> rev = reverseHierarchical(n);
    for (int32_t j = 0; j < n; ++j) {
      const int32_t p = w.site[static_cast<size_t>(rev[static_cast<size_t>(j)] - 1)];
      if (p < 0) {
        outcome.fault = StrataFault::Overfull;
        return outcome;
      }
      out[j] = points.keep[p];
    }
    grid = StratumGrid{level, g.d, g.sint};
  }
  outcome.stratum = -1;
  outcome.used = 0;
  return outcome;
}

}  // namespace

StrataOutcome drawPointStrata(const PointStrata& s, int32_t first, int32_t last, int32_t* ids,
                              StratumGrid* grids) {
  hooks::loadDraws();
  try {
    const StrataOutcome outcome = drawGathered(s, first, last, ids, grids);
    hooks::saveDraws();
    releaseLargeStrataSpace();
    return outcome;
  } catch (...) {
    hooks::saveDraws();
    releaseLargeStrataSpace();
    throw;
  }
}

// Designs on raster frames, read block by block (see raster.h). Every sum
// and test is the one the design on the frame of the cells' centres makes,
// in the same order, so that the same draws give the same grid and sites.
#include "design/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "design/vectors.h"

namespace raster {

namespace {

// Ends a pass on a cell whose value cannot weigh: which cell, and its value.
bool refuse(BadValue& bad, int64_t cell, double value) {
  bad.found = true;
  bad.cell = cell;
  bad.value = value;
  return false;
}

// The first index j of the increasing corners with !(v[j] < t).
int32_t firstNotBelow(const std::vector<double>& v, double t) {
  return static_cast<int32_t>(std::lower_bound(v.begin(), v.end(), t) - v.begin());
}

// The cells of a grid's axis that hold coordinate t by the test of the cell
// weights (corner - d < t <= corner): from the first corner not below t on,
// while the lower edge is below t. Their first index and their number.
void weighSpan(const std::vector<double>& v, double d, double t, int32_t& first, uint8_t& span) {
  first = firstNotBelow(v, t);
  const int32_t n = static_cast<int32_t>(v.size());
  int32_t j = first;
  while (j < n && v[static_cast<size_t>(j)] - d < t) ++j;
  span = static_cast<uint8_t>(std::min(j - first, 255));
}

// The one cell of an axis the placement gives coordinate t: the first
// corner not below it, kept when t lies above that cell's lower edge; -1
// for none.
int32_t placeIndex(const std::vector<double>& v, double d, double t) {
  const int32_t c = firstNotBelow(v, t);
  if (c >= static_cast<int32_t>(v.size())) return -1;
  return v[static_cast<size_t>(c)] - d < t ? c : -1;
}

// A cell's weight as a unit: 0 for no unit, -1 for a value that is no
// weight.
inline double unitWeight(Weighing weighing, double v) {
  if (std::isnan(v)) return 0;
  if (weighing == Weighing::Unit) return 1;
  if (v < 0 || std::isinf(v)) return -1;
  return v;
}

}  // namespace

Level levelCorners(const double box[4], int32_t level, double ux, double uy) {
  // The box, its margin and the cells as the refinement of a frame lays them.
  const double R = std::max(box[2] - box[0], box[3] - box[1]);
  const double X0 = box[0] - 0.04 * R;
  const double Y0 = box[1] - 0.04 * R;
  const double X1 = X0 + 1.08 * R;
  const double Y1 = Y0 + 1.08 * R;
  const int32_t m = static_cast<int32_t>(std::pow(2.0, level));
  Level g;
  g.level = level;
  g.d = (1.08 * R) / m;
  const int32_t side = m + 1;
  g.xs.resize(static_cast<size_t>(side));
  g.ys.resize(static_cast<size_t>(side));
  grid::seq(g.xs.data(), X0, X1, side);
  grid::seq(g.ys.data(), Y0, Y1, side);
  // The shifts are the runif(0, d) of the level, 0 + (d - 0) * u.
  const double sx = 0.0 + (g.d - 0.0) * ux;
  const double sy = 0.0 + (g.d - 0.0) * uy;
  for (double& x : g.xs) x += sx;
  for (double& y : g.ys) y += sy;
  return g;
}

LevelStep levelStep(const std::vector<double>& celWt, int32_t n, int32_t level, int32_t maxLevel) {
  LevelStep s;
  const int32_t count = static_cast<int32_t>(celWt.size());
  s.sint = grid::sum(celWt.data(), count) / n;
  s.top = grid::maxWt(celWt.data(), count);
  s.over = grid::any(celWt.data(), count, s.sint, 1) == 1;
  if (level < maxLevel) {
    for (int32_t k = 0; k < count; ++k) {
      if (!(celWt[static_cast<size_t>(k)] > 0)) continue;
      const double q = celWt[static_cast<size_t>(k)] / s.sint;
      const double c = std::ceil(std::log(q) / std::log(4.0));
      if (std::isfinite(c) && c > s.increment) s.increment = static_cast<int32_t>(c);
    }
  }
  return s;
}

Units::Units() {
  box[0] = box[1] = std::numeric_limits<double>::infinity();
  box[2] = box[3] = -std::numeric_limits<double>::infinity();
}

// ---- weighing ----------------------------------------------------------------------------

// The largest table of whole codes looked up directly.
constexpr double kTableCodes = 65536;

StratumCodes::StratumCodes(std::vector<double> codes)
    : codes_(std::move(codes)), last_(std::numeric_limits<double>::quiet_NaN()) {
  double top = -1;
  for (double c : codes_) {
    if (std::isnan(c)) continue;
    if (!(c >= 0 && c < kTableCodes && c == std::floor(c))) return;
    top = std::max(top, c);
  }
  if (top < 0) return;
  table_.assign(static_cast<size_t>(top) + 1, -2);
  // The first stratum of a code, as the search in order finds it.
  for (size_t k = codes_.size(); k-- > 0;)
    if (!std::isnan(codes_[k])) table_[static_cast<size_t>(codes_[k])] = static_cast<int32_t>(k);
}

// Values of no stratum are named in the error, the first few of them.
constexpr size_t kUnknownKept = 20;

WeighPass::WeighPass(std::vector<double> colX, std::vector<double> codes, Weighing weighing,
                     std::vector<WeighGrid> grids, std::vector<int64_t> excluded)
    : colX_(std::move(colX)), codes_(std::move(codes)), excluded_(std::move(excluded)), weighing_(weighing),
      units_(std::max<size_t>(codes_.size(), 1)), grids_(std::move(grids)) {
  const size_t ncol = colX_.size();
  gridsOf_.resize(units_.size());
  for (size_t g = 0; g < grids_.size(); ++g) {
    WeighGrid& grid = grids_[g];
    const size_t cells = grid.level.xs.size() * grid.level.ys.size();
    if (weighing_ == Weighing::Value) grid.celWt.assign(cells, 0.0);
    grid.count.assign(cells, 0);
    // Column c lies in the grid columns first..first + span - 1; both ends
    // increase with c, so each grid column's raster columns are a run.
    const size_t side = grid.level.xs.size();
    Runs a;
    a.start.assign(side, 0);
    a.end.assign(side, 0);
    std::vector<int32_t> below(side + 1, 0), past(side + 1, 0);
    for (size_t c = 0; c < ncol; ++c) {
      int32_t first;
      uint8_t span;
      weighSpan(grid.level.xs, grid.level.d, colX_[c], first, span);
      ++below[static_cast<size_t>(std::min<int32_t>(first, static_cast<int32_t>(side)))];
      ++past[static_cast<size_t>(std::min<int32_t>(first + span, static_cast<int32_t>(side)))];
    }
    // end[j]: the columns with first <= j; start[j]: those with first +
    // span <= j.
    int32_t inBelow = 0, inPast = 0;
    for (size_t j = 0; j < side; ++j) {
      inBelow += below[j];
      inPast += past[j];
      a.end[j] = inBelow;
      a.start[j] = inPast;
    }
    cols_.push_back(std::move(a));
    gridsOf_[static_cast<size_t>(grid.stratum)].push_back(g);
  }
  rowFirst_.resize(grids_.size());
  rowSpan_.resize(grids_.size());
  rowMin_.resize(units_.size());
  rowMax_.resize(units_.size());
}

std::vector<WeighGrid>& WeighPass::grids() {
  // Units of weight 1 are counted: their weights are the counts, as sums of
  // ones are exact.
  if (weighing_ == Weighing::Unit)
    for (WeighGrid& g : grids_)
      if (g.celWt.size() != g.count.size()) g.celWt.assign(g.count.begin(), g.count.end());
  return grids_;
}

bool WeighPass::add(const Block& b, BadValue& bad) {
  const int64_t ncol = static_cast<int64_t>(colX_.size());
  const size_t G = grids_.size();
  const bool unit = weighing_ == Weighing::Unit;
  rowStratum_.resize(static_cast<size_t>(ncol));
  if (!unit) rowWeight_.resize(static_cast<size_t>(ncol));
  rowCount_.resize(static_cast<size_t>(ncol) + 1);
  for (int64_t r = 0; r < b.rows; ++r) {
    const double y = b.rowY[r];
    for (size_t g = 0; g < G; ++g)
      weighSpan(grids_[g].level.ys, grids_[g].level.d, y, rowFirst_[g], rowSpan_[g]);
    std::fill(rowMin_.begin(), rowMin_.end(), ncol);
    std::fill(rowMax_.begin(), rowMax_.end(), -1);
    const double* v = b.value + r * ncol;
    const double* code = b.code ? b.code + r * ncol : nullptr;
    // The row's units: their strata and weights, each stratum's count,
    // total and heaviest unit.
    for (int64_t c = 0; c < ncol; ++c) {
      int32_t& rs = rowStratum_[static_cast<size_t>(c)];
      rs = -1;
      const double w = unitWeight(weighing_, v[c]);
      if (w == 0) continue;
      if (w < 0) return refuse(bad, b.first + r * ncol + c, v[c]);
      if (!excluded_.empty() && excluded_.has(b.first + r * ncol + c)) continue;
      int32_t s = 0;
      if (code) {
        s = codes_.of(code[c]);
        if (s < 0) {
          if (s == -2 && unknown_.size() < kUnknownKept &&
              std::find(unknown_.begin(), unknown_.end(), code[c]) == unknown_.end())
            unknown_.push_back(code[c]);
          continue;
        }
      }
      rs = s;
      const size_t si = static_cast<size_t>(s);
      Units& u = units_[si];
      ++u.count;
      if (!unit) {
        rowWeight_[static_cast<size_t>(c)] = w;
        u.total += w;
        if (w > u.top) u.top = w;
      }
      if (c < rowMin_[si]) rowMin_[si] = c;
      rowMax_[si] = c;
    }
    // The grids of each stratum with units in the row, grid column by grid
    // column over its run of raster columns: equal units by their running
    // count, weighed ones added in cell order.
    for (size_t si = 0; si < units_.size(); ++si) {
      if (rowMax_[si] < 0 || gridsOf_[si].empty()) continue;
      const int32_t want = static_cast<int32_t>(si);
      if (unit) {
        int32_t* pre = rowCount_.data();
        pre[0] = 0;
        for (int64_t c = 0; c < ncol; ++c) pre[c + 1] = pre[c] + (rowStratum_[static_cast<size_t>(c)] == want);
      }
      for (size_t g : gridsOf_[si]) {
        const uint8_t span = rowSpan_[g];
        if (!span) continue;
        WeighGrid& grid = grids_[g];
        const Runs& runs = cols_[g];
        const int64_t side = static_cast<int64_t>(grid.level.xs.size());
        const int64_t r0 = rowFirst_[g];
        for (int64_t j = 0; j < side; ++j) {
          const int32_t c0 = std::max<int32_t>(runs.start[static_cast<size_t>(j)], static_cast<int32_t>(rowMin_[si]));
          const int32_t c1 = std::min<int32_t>(runs.end[static_cast<size_t>(j)], static_cast<int32_t>(rowMax_[si] + 1));
          if (c0 >= c1) continue;
          if (unit) {
            const int32_t k = rowCount_[static_cast<size_t>(c1)] - rowCount_[static_cast<size_t>(c0)];
            if (!k) continue;
            for (int64_t i = r0; i < r0 + span; ++i) grid.count[static_cast<size_t>(i * side + j)] += k;
            continue;
          }
          for (int32_t c = c0; c < c1; ++c) {
            if (rowStratum_[static_cast<size_t>(c)] != want) continue;
            const double w = rowWeight_[static_cast<size_t>(c)];
            for (int64_t i = r0; i < r0 + span; ++i) {
              const size_t k = static_cast<size_t>(i * side + j);
              grid.celWt[k] += w;
              ++grid.count[k];
            }
          }
        }
      }
    }
    // The units' box, from the first and last unit of each stratum in the
    // row (the column centres increase).
    for (size_t si = 0; si < units_.size(); ++si) {
      if (rowMax_[si] < 0) continue;
      Units& u = units_[si];
      const double x0 = colX_[static_cast<size_t>(rowMin_[si])];
      const double x1 = colX_[static_cast<size_t>(rowMax_[si])];
      if (x0 < u.box[0]) u.box[0] = x0;
      if (x1 > u.box[2]) u.box[2] = x1;
      if (y < u.box[1]) u.box[1] = y;
      if (y > u.box[3]) u.box[3] = y;
    }
  }
  if (unit)
    for (Units& u : units_) {
      u.total = static_cast<long double>(u.count);
      if (u.count) u.top = 1;
    }
  return true;
}

// ---- placement ---------------------------------------------------------------------------

namespace {

// The order of a cell's units: by draw, equal draws by place.
template <class E>
bool drawnBefore(const E& a, const E& b) {
  return a.key < b.key || (a.key == b.key && a.cell < b.cell);
}

// Fewer units than this in a chosen cell are kept whole.
constexpr double kSmallCell = 256;
// The half-width of a site's window of draws, in standard deviations of
// the draw its unit holds.
constexpr double kWindowSpread = 5;

}  // namespace

PlacePass::PlacePass(std::vector<double> colX, std::vector<double> codes, std::vector<int64_t> excluded,
                     Weighing weighing, std::vector<PlaceStratum> strata, double (*uniform)())
    : colX_(std::move(colX)), codes_(std::move(codes)), excluded_(std::move(excluded)), weighing_(weighing),
      uniform_(uniform) {
  for (PlaceStratum& want : strata) {
    Stratum s;
    s.side = static_cast<int32_t>(want.level.xs.size());
    s.slotOf.assign(static_cast<size_t>(s.side) * static_cast<size_t>(s.side), -1);
    s.rowHasSlot.assign(static_cast<size_t>(s.side), 0);
    std::vector<int32_t> cells;
    for (const SiteSpec& site : want.sites) cells.push_back(site.cell);
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    for (size_t b = 0; b < cells.size(); ++b) {
      Slot slot;
      slot.cell = cells[b];
      slot.whole = want.whole || std::find(want.wholeCells.begin(), want.wholeCells.end(), cells[b]) !=
                                     want.wholeCells.end();
      s.slotOf[static_cast<size_t>(cells[b] - 1)] = static_cast<int32_t>(b);
      s.rowHasSlot[static_cast<size_t>((cells[b] - 1) / s.side)] = 1;
      s.slots.push_back(std::move(slot));
    }
    for (size_t i = 0; i < want.sites.size(); ++i)
      s.slots[static_cast<size_t>(s.slotOf[static_cast<size_t>(want.sites[i].cell - 1)])].sites.push_back(
          static_cast<int32_t>(i));
    s.colCell.resize(colX_.size());
    for (size_t c = 0; c < colX_.size(); ++c) s.colCell[c] = placeIndex(want.level.xs, want.level.d, colX_[c]);
    // The test gives each raster column one grid column or none, in
    // increasing order: each grid column's raster columns are a run.
    s.runStart.assign(static_cast<size_t>(s.side), 0);
    s.runEnd.assign(static_cast<size_t>(s.side), 0);
    for (size_t c = colX_.size(); c-- > 0;)
      if (s.colCell[c] >= 0) s.runStart[static_cast<size_t>(s.colCell[c])] = static_cast<int32_t>(c);
    for (size_t c = 0; c < colX_.size(); ++c)
      if (s.colCell[c] >= 0) s.runEnd[static_cast<size_t>(s.colCell[c])] = static_cast<int32_t>(c) + 1;
    s.rowSlot.assign(static_cast<size_t>(s.side) + 1, 0);
    for (const Slot& slot : s.slots) ++s.rowSlot[static_cast<size_t>((slot.cell - 1) / s.side) + 1];
    for (size_t i = 0; i < static_cast<size_t>(s.side); ++i) s.rowSlot[i + 1] += s.rowSlot[i];
    s.want = std::move(want);
    for (Slot& slot : s.slots) openWindows(s, slot);
    strata_.push_back(std::move(s));
  }
}

// Each site's window: the draws near the one its unit is expected to hold,
// from the count and weight of its cell, half as wide as kWindowSpread
// standard deviations of that draw.
void PlacePass::openWindows(Stratum& s, Slot& slot) {
  const size_t cell = static_cast<size_t>(slot.cell - 1);
  const double K = s.want.cellCount[cell];
  const double W = s.want.cellWeight[cell];
  if (K < kSmallCell || !(W > 0)) slot.whole = true;
  slot.windows.assign(slot.sites.size(), Window());
  if (slot.whole) return;
  for (size_t i = 0; i < slot.sites.size(); ++i) {
    const double o = s.want.sites[static_cast<size_t>(slot.sites[i])].offset;
    double p, spread;
    if (weighing_ == Weighing::Unit) {
      const double r = std::min(std::floor(o * s.want.sint), K - 1);
      p = (r + 1) / (K + 1);
      spread = kWindowSpread * std::sqrt(p * (1 - p) / K) + 2 / K;
    } else {
      const double share = s.want.top / W;
      p = std::min(std::max(o * s.want.sint / W, 0.0), 1.0);
      spread = kWindowSpread * std::sqrt(std::max(p * (1 - p), 1 / K) * share) + 2 * share + 2 / K;
    }
    Window& win = slot.windows[i];
    win.lo = p - spread > 0 ? p - spread : 0;
    win.hi = p + spread < 1 ? p + spread : 1;
  }
}

bool PlacePass::add(const Block& b, BadValue& bad) {
  const int64_t ncol = static_cast<int64_t>(colX_.size());
  // Sized once: the pass may run where R can jump, which leaves no local
  // to destroy.
  std::vector<int32_t>& rowCell = rowCell_;
  rowCell.resize(strata_.size());
  const size_t firstRow = static_cast<size_t>(b.first / ncol);
  if (rowY_.size() < firstRow + static_cast<size_t>(b.rows)) rowY_.resize(firstRow + static_cast<size_t>(b.rows));
  std::copy(b.rowY, b.rowY + b.rows, rowY_.begin() + static_cast<std::ptrdiff_t>(firstRow));
  for (int64_t r = 0; r < b.rows; ++r) {
    const double y = b.rowY[r];
    bool any = false;
    for (size_t s = 0; s < strata_.size(); ++s) {
      Stratum& st = strata_[s];
      rowCell[s] = placeIndex(st.want.level.ys, st.want.level.d, y);
      if (rowCell[s] >= 0 && !st.rowHasSlot[static_cast<size_t>(rowCell[s])]) rowCell[s] = -1;
      any = any || rowCell[s] >= 0;
    }
    const double* v = b.value + r * ncol;
    const double* code = b.code ? b.code + r * ncol : nullptr;
    // A row off every chosen cell is checked for its values only (with one
    // stratum, not even that: see below).
    if (!any && strata_.size() == 1) continue;
    if (!any) {
      for (int64_t c = 0; c < ncol; ++c) {
        if (unitWeight(weighing_, v[c]) < 0) return refuse(bad, b.first + r * ncol + c, v[c]);
      }
      continue;
    }
    if (strata_.size() == 1) {
      // One stratum: only the runs of the row's chosen cells are read, in
      // increasing column, which is cell order. Their values were checked
      // by the passes that weighed the grid, which read every cell.
      Stratum& st = strata_[0];
      const int32_t gy = rowCell[0];
      if (gy < 0) continue;
      for (int32_t at = st.rowSlot[static_cast<size_t>(gy)]; at < st.rowSlot[static_cast<size_t>(gy) + 1]; ++at) {
        Slot& slot = st.slots[static_cast<size_t>(at)];
        const size_t gx = static_cast<size_t>((slot.cell - 1) % st.side);
        for (int64_t c = st.runStart[gx]; c < st.runEnd[gx]; ++c) {
          const double w = unitWeight(weighing_, v[c]);
          if (w == 0) continue;
          if (w < 0) return refuse(bad, b.first + r * ncol + c, v[c]);
          if (!excluded_.empty() && excluded_.has(b.first + r * ncol + c)) continue;
          if (code && codes_.of(code[c]) != 0) continue;
          drawUnit(st, slot, w, b.first + r * ncol + c);
        }
      }
      continue;
    }
    for (int64_t c = 0; c < ncol; ++c) {
      const double w = unitWeight(weighing_, v[c]);
      if (w == 0) continue;
      if (w < 0) return refuse(bad, b.first + r * ncol + c, v[c]);
      if (!excluded_.empty() && excluded_.has(b.first + r * ncol + c)) continue;
      const int32_t si = code ? codes_.of(code[c]) : 0;
      if (si < 0) continue;
      Stratum& st = strata_[static_cast<size_t>(si)];
      const int32_t gy = rowCell[static_cast<size_t>(si)];
      if (gy < 0) continue;
      const int32_t gx = st.colCell[static_cast<size_t>(c)];
      if (gx < 0) continue;
      const int32_t slotAt = st.slotOf[static_cast<size_t>(static_cast<int64_t>(gy) * st.side + gx)];
      if (slotAt < 0) continue;
      drawUnit(st, st.slots[static_cast<size_t>(slotAt)], w, b.first + r * ncol + c);
    }
  }
  return true;
}

// One draw for a unit of a chosen cell: kept with it where the cell is
// kept whole or the draw falls in a site's window, counted below the
// windows it is under.
void PlacePass::drawUnit(Stratum& st, Slot& slot, double w, int64_t cell) {
  const double u = uniform_();
  const Entry e{u, w, cell};
  ++slot.count;
  if (slot.whole) {
    slot.kept.push_back(e);
    return;
  }
  bool keep = false;
  for (Window& win : slot.windows) {
    if (u < win.lo) {
      ++win.below;
      win.belowWeight += w / st.want.sint;
    } else if (u <= win.hi) {
      keep = true;
    }
  }
  if (keep) slot.kept.push_back(e);
}

std::vector<PlaceResult> PlacePass::finish() {
  std::vector<PlaceResult> out;
  for (Stratum& s : strata_) out.push_back(choose(s));
  return out;
}

PlaceResult PlacePass::choose(Stratum& s) {
  PlaceResult res;
  const std::vector<SiteSpec>& sites = s.want.sites;
  const double sint = s.want.sint;
  res.sites.assign(sites.size(), PlacedUnit());
  for (const Slot& slot : s.slots) {
    res.draws += slot.count;
    if (!slot.count) res.fits = false;
  }
  if (!res.fits) return res;
  bool allWhole = true;
  for (const Slot& slot : s.slots) allWhole = allWhole && slot.whole;
  // Equal stretches: a site needs only the rank of its unit in its cell.
  bool equal = weighing_ == Weighing::Unit;
  double equalWeight = 1.0;
  if (allWhole && !equal) {
    const double* w0 = nullptr;
    equal = true;
    for (const Slot& slot : s.slots)
      for (const Entry& e : slot.kept) {
        if (!w0) w0 = &e.w;
        if (e.w != *w0) equal = false;
      }
    if (w0) equalWeight = *w0;
  }
  for (Slot& slot : s.slots) std::sort(slot.kept.begin(), slot.kept.end(), drawnBefore<Entry>);
  const int64_t ncol = static_cast<int64_t>(colX_.size());
  auto take = [&](int32_t site, const Entry& e) {
    res.sites[static_cast<size_t>(site)] = PlacedUnit{e.cell, colX_[static_cast<size_t>(e.cell % ncol)],
                                                      rowY_[static_cast<size_t>(e.cell / ncol)], e.w};
  };
  auto missed = [&](const Slot& slot) {
    if (res.missed.empty() || res.missed.back() != slot.cell) res.missed.push_back(slot.cell);
  };
  // The stretches' ends, summed in extended precision over the chosen cells
  // in increasing number, as the placement on points sums them.
  long double total = 0;
  for (Slot& slot : s.slots) {
    const int64_t K = slot.count;
    if (allWhole || equal) {
      // The cell's ends, from the running total: each site's value is the
      // cell's start plus its offset, and its unit the first whose end
      // exceeds the value, or the cell's last.
      const double len0 = (equal ? equalWeight : slot.kept[0].w) / sint;
      const double firstEnd = static_cast<double>(total + len0);
      std::vector<double> value(slot.sites.size());
      std::vector<int64_t> below(slot.sites.size(), 0);
      for (size_t i = 0; i < slot.sites.size(); ++i)
        value[i] = (firstEnd - len0) + sites[static_cast<size_t>(slot.sites[i])].offset;
      for (int64_t k = 0; k < K; ++k) {
        total += (equal ? equalWeight : slot.kept[static_cast<size_t>(k)].w) / sint;
        const double end = static_cast<double>(total);
        for (size_t i = 0; i < value.size(); ++i) below[i] += end <= value[i];
      }
      for (size_t i = 0; i < slot.sites.size(); ++i) {
        if (std::isnan(value[i])) continue;
        const int64_t r = std::min(below[i], K - 1);
        if (slot.whole) {
          take(slot.sites[i], slot.kept[static_cast<size_t>(r)]);
          continue;
        }
        const Window& win = slot.windows[i];
        std::vector<const Entry*> in;
        for (const Entry& e : slot.kept)
          if (e.key >= win.lo && e.key <= win.hi) in.push_back(&e);
        const int64_t at = r - win.below;
        if (at >= 0 && at < static_cast<int64_t>(in.size()))
          take(slot.sites[i], *in[static_cast<size_t>(at)]);
        else
          missed(slot);
      }
      continue;
    }
    // Unequal weights, read through windows: each site's unit is the first
    // whose stretch, from the cell's start, passes its offset.
    for (size_t i = 0; i < slot.sites.size(); ++i) {
      const double o = sites[static_cast<size_t>(slot.sites[i])].offset;
      if (std::isnan(o)) continue;
      const Window dflt;
      const Window& win = slot.whole ? dflt : slot.windows[i];
      long double c = win.belowWeight;
      if (c > o) {
        missed(slot);
        continue;
      }
      const Entry* last = nullptr;
      const Entry* found = nullptr;
      for (const Entry& e : slot.kept) {
        if (e.key < win.lo || e.key > win.hi) continue;
        last = &e;
        c += e.w / sint;
        if (c > o) {
          found = &e;
          break;
        }
      }
      if (!found && win.hi >= 1) found = last;
      if (found)
        take(slot.sites[i], *found);
      else
        missed(slot);
    }
  }
  if (!res.missed.empty()) return res;
  std::vector<int64_t> taken;
  for (const PlacedUnit& p : res.sites) taken.push_back(p.cell);
  std::sort(taken.begin(), taken.end());
  if (std::adjacent_find(taken.begin(), taken.end()) != taken.end()) res.fits = false;
  return res;
}

}  // namespace raster

// Point cell weights.
#include "design/grtspts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "design/cellIndex.h"
#include "base/hooks.h"
#include "base/threads.h"
#include "base/messages.h"

#define R_NO_REMAP


// The lines of the point cell weights when a record cannot be read.
extern const WalkLines pointWalkLines = {
    text::allocatingGrtspts,
    text::readingGrtspts};

// Inlined into the per-point loop, where its few steps overlap with the
// neighbouring points' (a call per coordinate costs as much as the work).
#if defined(__GNUC__)
#define QUADRIX_INLINE inline __attribute__((always_inline))
#else
#define QUADRIX_INLINE inline
#endif

namespace {

// Adds the weight of one point to every cell that holds it. The cells come
// from the index; the membership test is the one every cell is put to.
void addPoint(double* celWts, CellIndex& cells, const double* xc, const double* yc, double w,
              double h, double x, double y, double wt) {
  // A coordinate that is not a number fails every comparison: no cell.
  if (std::isnan(x) || std::isnan(y)) return;
  cells.visit(x, y, x, y, [&](int32_t k) {
    // Both bounds of every cell are formed as xc[k] - w and yc[k] - h, so a
    // point on a shared edge may count in both neighbours or in neither.
    if (xc[k] - w < x && x <= xc[k] && yc[k] - h < y && y <= yc[k]) celWts[k] += wt;
  });
}

// Whether the cells are laid out as the grid refinement lays them: `side`
// columns and rows, cell i * side + j with corner (xc[j], yc[i * side]), the
// corners strictly increasing along both. A caller that built the cells so
// (`laidOut`) has only the corners' order checked. A point's cells are then
// found from its coordinates.
bool tensorGrid(const double* xc, const double* yc, int32_t N, bool laidOut, int32_t& side) {
  if (N < 4) return false;
  side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(N))));
  if (static_cast<int64_t>(side) * side != N) return false;
  for (int32_t j = 0; j + 1 < side; ++j)
    if (!(xc[j] < xc[j + 1]) || !(yc[static_cast<int64_t>(j) * side] < yc[static_cast<int64_t>(j + 1) * side]))
      return false;
  if (laidOut) return true;
  for (int64_t i = 0; i < side; ++i)
    for (int64_t j = 0; j < side; ++j)
      if (xc[i * side + j] != xc[j] || yc[i * side + j] != yc[i * side]) return false;
  return true;
}

// The corners of one axis of such a grid, strictly increasing, and the index
// of the first corner not below a coordinate. The index is computed from the
// offset over the mean corner step and then checked against the corners
// themselves, so it is always the one a bisection gives: the corners are
// sums of repeated steps and drift from the product by a few units of the
// last place, which at most moves the estimate by one.
class Axis {
 public:
  // The corners are held between two sentinels, -infinity before the first
  // and +infinity after the last, so that the check of the estimate needs no
  // test of the ends: -infinity is below every coordinate but -infinity,
  // whose estimate then goes to the search, and +infinity below none.
  Axis(const std::vector<double>& corners)
      : n_(static_cast<int32_t>(corners.size())), s_(static_cast<size_t>(n_) + 2) {
    s_[0] = -INFINITY;
    std::copy(corners.begin(), corners.end(), s_.begin() + 1);
    s_[static_cast<size_t>(n_) + 1] = INFINITY;
    v_ = s_.data() + 1;
    last_ = static_cast<double>(n_ - 1);
    const double span = v_[n_ - 1] - v_[0];
    inv_ = span > 0 && std::isfinite(span) ? last_ / span : 0;
  }
  Axis(const Axis&) = delete;
  Axis& operator=(const Axis&) = delete;
  // The first j with !(v[j] < t), or size() when there is none; t a number.
  QUADRIX_INLINE int32_t firstNotBelow(double t) const {
    // For e from 0 up the corners below t are those up to floor(e); a
    // quotient that is not a number (infinite t) starts at 0.
    const double e = (t - v_[0]) * inv_;
    const int32_t c = e >= 0 ? (e < last_ ? static_cast<int32_t>(e) + 1 : n_) : 0;
    if (v_[c - 1] < t && !(v_[c] < t)) return c;
    return search(t, c);
  }
  // The estimate firstNotBelow starts from, made without a branch: from 0 to
  // size(), size() for a quotient that is not a number; a coordinate below
  // the first corner may be put at 1.
  QUADRIX_INLINE int32_t estimate(double t) const {
    double e = (t - v_[0]) * inv_;
    e = e < last_ ? e : last_;
    e = -1.0 < e ? e : -1.0;
    return static_cast<int32_t>(e) + 1;
  }
  // The same estimate from values a loop keeps in registers: a copy of the
  // first corner, the inverse step and the last index.
  struct Estimate {
    double first, inv, last;
    QUADRIX_INLINE int32_t operator()(double t) const {
      double e = (t - first) * inv;
      e = e < last ? e : last;
      e = -1.0 < e ? e : -1.0;
      return static_cast<int32_t>(e) + 1;
    }
  };
  Estimate estimator() const { return Estimate{v_[0], inv_, last_}; }
  // Corner j, for j from -1 (-infinity) to size() (+infinity).
  double operator[](int32_t j) const { return v_[j]; }
  int32_t size() const { return n_; }

 private:
  // The estimate c missed: the neighbours, then bisection.
  int32_t search(double t, int32_t c) const {
    for (int32_t k : {c - 1, c + 1})
      if (k >= 0 && k <= n_ && (k == 0 || v_[k - 1] < t) && (k == n_ || !(v_[k] < t))) return k;
    return static_cast<int32_t>(std::lower_bound(v_, v_ + n_, t) - v_);
  }
  int32_t n_;
  std::vector<double> s_;
  const double* v_;
  double last_, inv_;
};

// The corners of the rows of a grid laid out as tensorGrid tells: yc of the
// first cell of every row.
std::vector<double> rowCorners(const double* yc, int32_t side) {
  std::vector<double> ys(static_cast<size_t>(side));
  for (int64_t i = 0; i < side; ++i) ys[static_cast<size_t>(i)] = yc[i * side];
  return ys;
}

// The lower edges of the columns (or rows) of such a grid, corner - side,
// each formed once as the test of every cell forms it, and two of
// +infinity after the last, below which no coordinate lies.
std::vector<double> lowerEdges(const Axis& axis, double side) {
  std::vector<double> lo(static_cast<size_t>(axis.size()) + 2, INFINITY);
  for (int32_t j = 0; j < axis.size(); ++j) lo[static_cast<size_t>(j)] = axis[j] - side;
  return lo;
}

// The axes of a grid laid out as tensorGrid tells, with the lower edges of
// its columns and rows (each formed once as the test of every cell forms
// it), and for each estimate c of a coordinate t the bounds lo[c] < t <=
// hi[c] within which t settles its column (or row) at once: the estimate
// is the first corner not below t (v[c - 1] < t <= v[c]) and t lies right
// of that column's lower edge (lo[c] < t); with `alone`, the run of columns
// that hold t is that one (t <= lo[c + 1]) as well. An estimate of the
// size, past the last corner, never settles.
class GridAxes {
 protected:
  GridAxes(const double* xc, const double* yc, int32_t side, double w, double h, bool alone)
      : xs_(std::vector<double>(xc, xc + side)), ys_(rowCorners(yc, side)),
        xlo_(lowerEdges(xs_, w)), ylo_(lowerEdges(ys_, h)), side_(side) {
    settle(xs_, xlo_, alone, xmin_, xmax_);
    settle(ys_, ylo_, alone, ymin_, ymax_);
  }

  // Whether the estimates cx, cy settle the point's cell.
  QUADRIX_INLINE bool settled(int32_t cx, int32_t cy, double x, double y) const {
    return (xmin_[cx] < x) & !(xmax_[cx] < x) & (ymin_[cy] < y) & !(ymax_[cy] < y);
  }

  Axis xs_, ys_;
  std::vector<double> xlo_, ylo_;
  std::vector<double> xmin_, xmax_, ymin_, ymax_;
  int32_t side_;

 private:
  static void settle(const Axis& v, const std::vector<double>& lo, bool alone,
                     std::vector<double>& low, std::vector<double>& high) {
    const int32_t n = v.size();
    low.assign(static_cast<size_t>(n) + 1, INFINITY);
    high.assign(static_cast<size_t>(n) + 1, INFINITY);
    for (int32_t c = 0; c < n; ++c) {
      low[static_cast<size_t>(c)] = std::fmax(v[c - 1], lo[static_cast<size_t>(c)]);
      high[static_cast<size_t>(c)] = alone ? std::fmin(v[c], lo[static_cast<size_t>(c) + 1]) : v[c];
    }
  }
};

// The cells of a grid laid out as tensorGrid tells that hold a point under
// the very test every cell is put to: the columns j with xc[j] - w < x <=
// xc[j] form one run from the first corner not below x (xc[j] - w rises with
// j), and so do the rows. The edge past the last column ends every run.
class GridCells : GridAxes {
 public:
  GridCells(const double* xc, const double* yc, int32_t side, double w, double h)
      : GridAxes(xc, yc, side, w, h, true) {}
  template <class F>
  QUADRIX_INLINE void visit(double x, double y, F&& f) const {
    // Most points lie in one cell, away from its edges: the estimates are
    // the first corners not below them and each run is that one column and
    // row, which the bounds of the estimates tell in one go.
    const int32_t cx = xs_.estimate(x), cy = ys_.estimate(y);
    if (settled(cx, cy, x, y)) {
      f(static_cast<int64_t>(cy) * side_ + cx);
      return;
    }
    const double* xlo = xlo_.data();
    const double* ylo = ylo_.data();
    const int32_t j0 = xs_.firstNotBelow(x);
    const int32_t i0 = ys_.firstNotBelow(y);
    for (int32_t i = i0; ylo[i] < y; ++i)
      for (int32_t j = j0; xlo[j] < x; ++j) f(static_cast<int64_t>(i) * side_ + j);
  }

  // Every point of a run of a frame put to the test: point r (begin to
  // end - 1) is at(r, x, y), and add(r, k) is called for every cell k that
  // holds it, in record order. With `cell`, cell[r] receives the one cell
  // the estimates alone proved for the point, -1 where they did not (an edge, a point
  // that is not a number): there the cell the placement gives the point
  // is the same, as PlacementCells' test is this one with a looser upper
  // bound. The tables are read through locals, so that the stores of add()
  // do not make the loop fetch them again from the object at every point.
  // Only an `interruptible` pass checks for the user's interrupt (a pass on
  // a thread of its own must not call R).
  //
  // A pass may be made in two halves: Locate writes the cells the estimates
  // prove into `cell` (which it needs) and adds nothing; Add then adds
  // every point from what `cell` holds, as the whole pass would.
  enum class Half { Both, Locate, Add };
  template <Half Do = Half::Both, class At, class Add>
  void pass(int32_t begin, int32_t end, At&& at, Add&& add, int32_t* cell,
            bool interruptible) const {
    const Axis::Estimate ex = xs_.estimator(), ey = ys_.estimator();
    const double* const xmin = xmin_.data();
    const double* const xmax = xmax_.data();
    const double* const ymin = ymin_.data();
    const double* const ymax = ymax_.data();
    const int64_t side = side_;
    // A block of points is located first, without a branch or a store to
    // the cells, then added: the two loops' steps do not wait on each
    // other's.
    const int32_t block = 1024;
    int32_t local[block];
    double x, y;
    for (int32_t start = begin; start < end; start += block) {
      if (interruptible) hooks::interruptPoint();
      const int32_t count = end - start > block ? block : end - start;
      int32_t* const found = cell ? cell + start : local;
      if (Do != Half::Add) {
        for (int32_t j = 0; j < count; ++j) {
          at(start + j, x, y);
          const int32_t cx = ex(x), cy = ey(y);
          const bool one = (xmin[cx] < x) & !(xmax[cx] < x) & (ymin[cy] < y) & !(ymax[cy] < y);
          found[j] = one ? static_cast<int32_t>(cy * side + cx) : -1;
        }
      }
      if (Do == Half::Locate) continue;
      for (int32_t j = 0; j < count; ++j) {
        const int32_t r = start + j;
        if (found[j] >= 0) {
          add(r, found[j]);
          continue;
        }
        at(r, x, y);
        if (std::isnan(x) || std::isnan(y)) continue;
        visit(x, y, [&](int64_t k) { add(r, k); });
      }
    }
  }
};

// The one cell the placement gives a point of such a grid: the first column
// whose right edge is not left of it and the first such row, kept when the
// point lies right of that column's left edge and above that row's lower
// edge.
class PlacementCells : GridAxes {
 public:
  PlacementCells(const double* xc, const double* yc, int32_t side, double w, double h)
      : GridAxes(xc, yc, side, w, h, false) {}
  // The cell (0-based) of (px, py), or -1 for none.
  QUADRIX_INLINE int64_t cellOf(double px, double py) const {
    // The estimates are the first corners not below the point, and the point
    // is right of and above the lower edges there, for most points (never
    // for one that is not a number): the cell is then known at once.
    int32_t c = xs_.estimate(px), r = ys_.estimate(py);
    if (settled(c, r, px, py))
      return static_cast<int64_t>(r) * side_ + c;
    if (std::isnan(px) || std::isnan(py)) return -1;
    c = xs_.firstNotBelow(px), r = ys_.firstNotBelow(py);
    if (c >= side_ || r >= side_) return -1;
    if (!(xlo_[static_cast<size_t>(c)] < px && ylo_[static_cast<size_t>(r)] < py)) return -1;
    return static_cast<int64_t>(r) * side_ + c;
  }
};

}  // namespace

quadrix::Status cWtFcn(double* celWts, const double* xc, const double* yc, double w, double h,
                       int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                       const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    CellIndex cells(CellBoxes{xc, yc, w, h}, N);
    cells.build();
    return walkChosen(fp, *header, Layout::Point, &index, pointWalkLines, Keep::NonNull,
                      [&](const WalkRecord& rec, int32_t i) {
      addPoint(celWts, cells, xc, yc, w, h, rec.x, rec.y, wts[i]);
      return quadrix::Status::Ok;
    });
  } catch (std::bad_alloc&) {
    hooks::printf("%s", text::allocatingGrtspts);
    return quadrix::Status::Failed;
  }
}

namespace {

// The fewest points a thread of the unit-weight pass is given: below it
// the thread costs more than it saves.
constexpr int64_t kPointsPerThread = int64_t(1) << 17;

// The point cell weights over the frame's records: point r is at(r, x, y)
// and weighs weight(r), or 1 each when `unit`. Unit weights are counted in
// integers and the counts written at the end: a sum of ones is exact, so
// the weights are those of adding 1.0 point by point, and the points may be
// counted in runs on up to `threads` threads, each run into counts of its
// own, summed at the end (when the runs' counts are few beside the points).
// Other weights are added in record order, the points located first on up
// to `threads` threads.
// `cell` as for GridCells::pass, every entry -1 off a grid laid out so.
// `same` says every weight is weight(0), known without reading them.
// The points `leftOut` (rising) count nowhere: where the points are
// counted, their counts are taken off again (the counts, and so the
// weights, are those of a pass without them); elsewhere they are passed
// over. Only points of one weight (or Unit) leave points out.
template <bool Unit, class At, class Weight>
void frameWeights(double* celWts, const double* xc, const double* yc, double w, double h,
                  int32_t N, int32_t records, bool laidOut, At&& at, Weight&& weight,
                  int32_t* cell, int threads, bool same = false, const int32_t* leftOut = nullptr,
                  int32_t numLeftOut = 0) {
  int32_t side = 0;
  if (tensorGrid(xc, yc, N, laidOut, side)) {
    // Each cell adds its points' weights in record order, as below.
    const GridCells grid(xc, yc, side, w, h);
    // Weights all of one value v add up, in any order, to the sum of v
    // taken as many times as the cell holds points: they are counted as
    // ones are, and each count then turned into that sum.
    bool equal = !Unit && records > 0;
    const double v = equal ? weight(0) : 1.0;
    for (int32_t r = 1; equal && !same && r < records; ++r) equal = weight(r) == v;
    if (Unit || equal) {
      int runs = threads::runs(records, kPointsPerThread, threads);
      if (static_cast<int64_t>(N) * runs > records) runs = 1;
      std::vector<std::vector<int32_t>> counts(static_cast<size_t>(runs),
                                               std::vector<int32_t>(static_cast<size_t>(N), 0));
      threads::forRuns(records, runs, [&](int t, int64_t begin, int64_t end) {
        int32_t* const count = counts[static_cast<size_t>(t)].data();
        grid.pass(static_cast<int32_t>(begin), static_cast<int32_t>(end), at,
                  [&](int32_t, int64_t k) { ++count[k]; }, cell, runs == 1);
      });
      if (runs > 1) hooks::interruptPoint();
      // A point left out is taken off every cell the pass counted it in
      // (visit() finds the cells the pass does).
      int32_t* const first = counts[0].data();
      for (int32_t i = 0; i < numLeftOut; ++i) {
        double x, y;
        at(leftOut[i], x, y);
        if (std::isnan(x) || std::isnan(y)) continue;
        grid.visit(x, y, [&](int64_t k) { --first[k]; });
      }
      // Each cell's count, the runs' counts summed; the sum of v taken c
      // times is the c-th running sum of v, the same for every cell of c
      // points: the running sums are taken once, up to the largest count.
      int32_t most = 0;
      for (int64_t k = 0; k < N; ++k) {
        int64_t total = 0;
        for (const std::vector<int32_t>& c : counts) total += c[static_cast<size_t>(k)];
        first[k] = static_cast<int32_t>(total);
        if (first[k] > most) most = first[k];
      }
      if (Unit) {
        for (int64_t k = 0; k < N; ++k) celWts[k] = static_cast<double>(first[k]);
      } else {
        std::vector<double> running(static_cast<size_t>(most) + 1, 0.0);
        double sum = 0.0;
        for (int32_t c = 1; c <= most; ++c) running[static_cast<size_t>(c)] = sum += v;
        for (int64_t k = 0; k < N; ++k) celWts[k] = running[static_cast<size_t>(first[k])];
      }
    } else {
      // Each cell's weights are summed in record order, on one thread; the
      // points may be located first on several, into `cell` or a space of
      // their own.
      auto add = [&](int32_t r, int64_t k) { celWts[k] += weight(r); };
      const int runs = threads::runs(records, kPointsPerThread, threads);
      if (runs == 1) {
        grid.pass(0, records, at, add, cell, true);
      } else {
        std::vector<int32_t> space;
        int32_t* found = cell;
        if (!found) {
          space.resize(static_cast<size_t>(records));
          found = space.data();
        }
        using Half = GridCells::Half;
        threads::forRuns(records, runs, [&](int, int64_t begin, int64_t end) {
          grid.pass<Half::Locate>(static_cast<int32_t>(begin), static_cast<int32_t>(end), at, add,
                                  found, false);
        });
        grid.pass<Half::Add>(0, records, at, add, found, true);
      }
    }
    return;
  }
  if (cell) std::fill(cell, cell + records, -1);
  CellIndex cells(CellBoxes{xc, yc, w, h}, N);
  cells.build();
  double x, y;
  int32_t next = 0;
  for (int32_t r = 0; r < records; ++r) {
    if ((r & 1023) == 0) hooks::interruptPoint();
    if (next < numLeftOut && leftOut[next] == r) {
      ++next;
      continue;
    }
    at(r, x, y);
    addPoint(celWts, cells, xc, yc, w, h, x, y, Unit ? 1.0 : weight(r));
  }
}

// Points read in place: point r at pick[r] - 1, or at r without a pick, of
// weight wts[r], or 1 without weights, or wts[0] for every point (One).
// The forms are compiled apart so that the pass over every point reads only
// what it needs.
template <bool Picked, bool Weighted, bool One = false>
void viewWeights(double* celWts, const double* xc, const double* yc, double w, double h,
                 int32_t N, bool laidOut, const Frame::PointView& v, const double* wts,
                 int32_t* cell, int threads, const int32_t* leftOut = nullptr,
                 int32_t numLeftOut = 0) {
  const double* const px = v.x;
  const double* const py = v.y;
  const int32_t* const pick = v.pick;
  frameWeights<!Weighted>(
      celWts, xc, yc, w, h, N, v.count, laidOut,
      [&](int32_t r, double& x, double& y) {
        const int32_t i = Picked ? pick[r] - 1 : r;
        x = px[i], y = py[i];
      },
      [&](int32_t r) { return Weighted ? wts[One ? 0 : r] : 1.0; }, cell, threads, One, leftOut,
      numLeftOut);
}

}  // namespace

quadrix::Status cWtFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                         int32_t N, const Frame& frame, const double* wts, bool laidOut,
                         int32_t* cell, int threads, bool oneWeight, const int32_t* leftOut,
                         int32_t numLeftOut) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  if (frame.inPlace()) {
    const Frame::PointView& v = frame.view;
    // Points are left out of a view of every record, of one weight or none.
    if (v.pick || (wts && !oneWeight)) numLeftOut = 0;
    if (wts && oneWeight && v.pick)
      viewWeights<true, true, true>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads);
    else if (wts && oneWeight)
      viewWeights<false, true, true>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads,
                                     leftOut, numLeftOut);
    else if (v.pick && wts)
      viewWeights<true, true>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads);
    else if (v.pick)
      viewWeights<true, false>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads);
    else if (wts)
      viewWeights<false, true>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads);
    else
      viewWeights<false, false>(celWts, xc, yc, w, h, N, laidOut, v, wts, cell, threads, leftOut,
                                numLeftOut);
  } else {
    // The records held in a copy come in another order than the ids: no
    // cell is kept for them.
    auto at = [&](int32_t r, double& x, double& y) {
      x = frame.points[r].x, y = frame.points[r].y;
    };
    auto weight = [&](int32_t r) { return wts ? wts[oneWeight ? 0 : frame.position[r]] : 1.0; };
    frameWeights<false>(celWts, xc, yc, w, h, N, frame.size(), laidOut, at, weight, nullptr, 1,
                        oneWeight && wts);
  }
  return quadrix::Status::Ok;
}

// The points of the chosen cells of a grid laid out as the refinement lays
// it out, each in the one cell the placement gives it.
int pointCells(const double* xc, const double* yc, int32_t side, double w, double h,
               const double* x, const double* y, const int32_t* pick, int32_t m,
               const std::vector<char>& chosen, std::vector<int32_t>& point,
               std::vector<int32_t>& cell) {
  const PlacementCells cells(xc, yc, side, w, h);
  for (int32_t k = 0; k < m; ++k) {
    if ((k & 0xffff) == 0) hooks::interruptPoint();
    const int32_t i = pick[k] - 1;
    const int64_t at = cells.cellOf(x[i], y[i]);
    if (at < 0 || !chosen[static_cast<size_t>(at)]) continue;
    point.push_back(k + 1);
    cell.push_back(static_cast<int32_t>(at + 1));
  }
  return 1;
}

namespace {

// A point of a chosen cell: its draw and its place among the points.
struct Drawn {
  double key;
  int32_t at;
};

// The order of the points of a cell: by draw, equal draws by place, as a
// stable order of the draws gives it.
// A function object, so that the sort and the selection inline it: the
// order is total (places differ), so any algorithm puts the same point at
// every rank.
struct DrawnBefore {
  bool operator()(const Drawn& a, const Drawn& b) const {
    return a.key < b.key || (a.key == b.key && a.at < b.at);
  }
};
const DrawnBefore drawnBefore{};

// An allocator whose elements are left as they are made by default (no
// zeros for numbers): the placement's buffers are written in full before
// they are read, and a resize past what they last held then writes nothing.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
template <class T>
using Scratch = std::vector<T, Uninitialized<T>>;

// The points of the chosen cells, in point order, with the slot of each one's
// cell. slot[c] is the place of cell c among the chosen cells, -1 for the
// others. Every point is written at the next place and kept by counting it
// or not, so that the pass does not branch on where a point lies.
// With the cells the weights pass recorded, only the points it left
// unknown are located again.
// `point` and `pointSlot` are sized for every point and cut to those kept.
template <bool Picked, bool Known>
void chosenPoints(const PointSiteFrame& f, const std::vector<int32_t>& slot,
                  Scratch<int32_t>& point, Scratch<int32_t>& pointSlot) {
  const PlacementCells cells(f.xc, f.yc, f.side, f.w, f.h);
  const int32_t* const slots = slot.data();
  const int32_t* const known = f.known;
  point.resize(static_cast<size_t>(f.m) + 1);
  pointSlot.resize(static_cast<size_t>(f.m) + 1);
  int32_t* const kept = point.data();
  int32_t* const keptSlot = pointSlot.data();
  // A recorded cell is read only within the grid.
  const uint32_t gridCells = static_cast<uint32_t>(slot.size());
  // The points are taken in runs, on threads of their own for a large
  // frame: each run keeps its points from its own first place on (a point
  // is never written past its own place), and the runs are then closed up
  // in order.
  const int runs = threads::runs(f.m, kPointsPerThread, f.threads);
  std::vector<int32_t> starts(static_cast<size_t>(runs)), counts(static_cast<size_t>(runs));
  threads::forRuns(f.m, runs, [&](int t, int64_t begin, int64_t end) {
    starts[static_cast<size_t>(t)] = static_cast<int32_t>(begin);
    // Everything the loop reads is held in locals: the stores to the kept
    // points could otherwise, for all the compiler knows, change what the
    // captures point to, and every one would be read again at every point.
    const int32_t* const pick = f.pick;
    const double* const px = f.x;
    const double* const py = f.y;
    const int32_t* const slotOf = slots;
    const int32_t* const cellOf = known;
    int32_t* const outPoint = kept;
    int32_t* const outSlot = keptSlot;
    const bool checks = runs == 1;
    const int32_t last = static_cast<int32_t>(end);
    int32_t count = static_cast<int32_t>(begin);
    for (int32_t k = static_cast<int32_t>(begin); k < last; ++k) {
      if (checks && (k & 0xffff) == 0) hooks::interruptPoint();
      const int64_t at = Known && static_cast<uint32_t>(cellOf[k]) < gridCells
                             ? cellOf[k]
                             : cells.cellOf(px[Picked ? pick[k] - 1 : k], py[Picked ? pick[k] - 1 : k]);
      const int32_t b = at < 0 ? -1 : slotOf[at];
      outPoint[count] = k;
      outSlot[count] = b;
      count += b >= 0;
    }
    counts[static_cast<size_t>(t)] = count - static_cast<int32_t>(begin);
  });
  if (runs > 1) hooks::interruptPoint();
  int32_t total = counts[0];
  for (int t = 1; t < runs; ++t) {
    const int32_t begin = starts[static_cast<size_t>(t)];
    const size_t c = static_cast<size_t>(counts[static_cast<size_t>(t)]);
    std::memmove(kept + total, kept + begin, c * sizeof(int32_t));
    std::memmove(keptSlot + total, keptSlot + begin, c * sizeof(int32_t));
    total += counts[static_cast<size_t>(t)];
  }
  point.resize(static_cast<size_t>(total));
  pointSlot.resize(static_cast<size_t>(total));
}

// The working space of the placement, kept from one design to the next: a
// design on a million points fills megabytes of it, which memory fresh
// from the system would give page by page at every call (the first touch
// of each page), and a resize within what is held writes nothing. R runs
// one placement at a time.
struct PlacementWork {
  Scratch<int32_t> point, pointSlot;
  std::vector<int32_t> first, next, slot;
  Scratch<double> ends, draws;
  Scratch<Drawn> drawn, window;
};

// The place (`at`) of the point of rank r (from 0) among the m points of a
// cell, in the order drawnBefore gives; `window` is working space. The
// draws are uniform on (0, 1), so the draw of rank r lies near (r + 1) /
// (m + 1), within four of its standard deviations but rarely: one pass
// counts the points below that window and keeps those in it, and the rank
// is then found among the few kept. When it is not among them (a rare
// draw, or a generator of the user's that is not uniform), or the cell
// holds few points, the selection runs over all of them.
int32_t rankOf(Drawn* v, int32_t m, int32_t r, Scratch<Drawn>& window) {
  if (m > 64) {
    const double p = (r + 1.0) / (m + 1.0);
    const double spread = 4.0 * std::sqrt(p * (1.0 - p) / m) + 1.0 / m;
    const double lo = p - spread, hi = p + spread;
    if (window.size() < static_cast<size_t>(m)) window.resize(static_cast<size_t>(m));
    Drawn* const kept = window.data();
    int32_t below = 0, count = 0;
    // Every point is written at the next place and kept by counting it or
    // not, so that the pass does not branch on where its draw lies.
    for (int32_t i = 0; i < m; ++i) {
      const double k = v[i].key;
      below += k < lo;
      kept[count] = v[i];
      count += (k >= lo) & (k <= hi);
    }
    if (below <= r && r < below + count) {
      std::nth_element(kept, kept + (r - below), kept + count, drawnBefore);
      return kept[r - below].at;
    }
  }
  std::nth_element(v, v + r, v + m, drawnBefore);
  return v[r].at;
}

PlacementWork& placementWork() {
  static PlacementWork work;
  return work;
}

// The bytes a vector holds.
template <class T, class A>
size_t heldBytes(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

void releaseLargePointWork() {
  PlacementWork& w = placementWork();
  PointCellMemo& memo = pointCellMemo();
  const size_t held = heldBytes(w.point) + heldBytes(w.pointSlot) + heldBytes(w.first) +
                      heldBytes(w.next) + heldBytes(w.slot) + heldBytes(w.ends) +
                      heldBytes(w.draws) + heldBytes(w.drawn) + heldBytes(w.window) +
                      memo.heldBytes();
  if (held <= kKeptPointWork) return;
  w = PlacementWork();
  memo.release();
}

void placePointSites(const PointSiteFrame& f, const int32_t* cells, const double* offsets,
                     int32_t n, std::vector<int32_t>& site, bool& fits) {
  // The chosen cells in increasing number, each in its slot.
  std::vector<int32_t> chosen(cells, cells + n);
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  const int32_t slots = static_cast<int32_t>(chosen.size());
  PlacementWork& work = placementWork();
  std::vector<int32_t>& slot = work.slot;
  slot.assign(static_cast<size_t>(f.side) * static_cast<size_t>(f.side), -1);
  for (int32_t b = 0; b < slots; ++b) slot[static_cast<size_t>(chosen[b] - 1)] = b;

  Scratch<int32_t>& point = work.point;
  Scratch<int32_t>& pointSlot = work.pointSlot;
  if (f.pick && f.known)
    chosenPoints<true, true>(f, slot, point, pointSlot);
  else if (f.pick)
    chosenPoints<true, false>(f, slot, point, pointSlot);
  else if (f.known)
    chosenPoints<false, true>(f, slot, point, pointSlot);
  else
    chosenPoints<false, false>(f, slot, point, pointSlot);
  // The points left out are taken off the points of the chosen cells
  // (both rising), before any draw.
  // Each is looked up among them, and the runs between those found are
  // closed up.
  if (f.numLeftOut > 0 && !f.pick) {
    std::vector<size_t> gone;
    auto from = point.begin();
    for (int32_t i = 0; i < f.numLeftOut; ++i) {
      from = std::lower_bound(from, point.end(), f.leftOut[i]);
      if (from == point.end()) break;
      if (*from == f.leftOut[i]) gone.push_back(static_cast<size_t>(from - point.begin()));
    }
    if (!gone.empty()) {
      size_t kept = gone[0];
      for (size_t g = 0; g < gone.size(); ++g) {
        const size_t begin = gone[g] + 1;
        const size_t end = g + 1 < gone.size() ? gone[g + 1] : point.size();
        std::copy(point.begin() + static_cast<std::ptrdiff_t>(begin), point.begin() + static_cast<std::ptrdiff_t>(end),
                  point.begin() + static_cast<std::ptrdiff_t>(kept));
        std::copy(pointSlot.begin() + static_cast<std::ptrdiff_t>(begin),
                  pointSlot.begin() + static_cast<std::ptrdiff_t>(end),
                  pointSlot.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += end - begin;
      }
      point.resize(kept);
      pointSlot.resize(kept);
    }
  }
  const int32_t K = static_cast<int32_t>(point.size());

  // The points grouped by slot, in point order within it: cell b holds
  // drawn[first[b] .. first[b + 1]).
  std::vector<int32_t>& first = work.first;
  first.assign(static_cast<size_t>(slots) + 1, 0);
  for (int32_t i = 0; i < K; ++i) ++first[static_cast<size_t>(pointSlot[i]) + 1];
  for (int32_t b = 0; b < slots; ++b) first[b + 1] += first[b];
  Scratch<Drawn>& drawn = work.drawn;
  drawn.resize(static_cast<size_t>(K));
  std::vector<int32_t>& next = work.next;
  next.assign(first.begin(), first.end() - 1);
  // One draw per point, in point order, as runif(K) makes them (runif's
  // own loop, which takes a generator's 0 or 1 again), in one batch; each
  // is then put with its cell's points.
  Scratch<double>& draws = work.draws;
  draws.resize(static_cast<size_t>(K));
  hooks::drawing([&] { hooks::unitDraws(draws.data(), K); });
  {
    const double* const u = draws.data();
    Drawn* const out = drawn.data();
    int32_t* const at = next.data();
    const int32_t* const of = pointSlot.data();
    for (int32_t i = 0; i < K; ++i) out[at[of[i]]++] = Drawn{u[i], i};
  }

  // Stretches of one length make the same running sum in any order within
  // the cells, and a site needs only the point of its rank in its cell;
  // otherwise every cell is put in order before the sum is taken.
  const double* const wts = f.wts;
  const bool single = f.oneWeight;
  auto weight = [&](int32_t i) { return wts ? wts[single ? 0 : point[static_cast<size_t>(i)]] : 1.0; };
  bool equal = true;
  for (int32_t i = 1; wts && !single && equal && i < K; ++i) equal = weight(i) == weight(0);
  // The cells are sorted apart from each other, on threads of their own
  // when they hold many points between them (the order is total, so every
  // sort gives the one order).
  if (!equal) {
    const int runs = threads::runs(K, kPointsPerThread, f.threads) > 1
                         ? threads::runs(slots, 64, f.threads)
                         : 1;
    threads::forRuns(slots, runs, [&](int, int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b)
        std::sort(drawn.begin() + first[static_cast<size_t>(b)],
                  drawn.begin() + first[static_cast<size_t>(b) + 1], drawnBefore);
    });
  }

  // The ends of the stretches, summed in that order; equal weights are the
  // one length, looked up once.
  const double one = K ? weight(0) : 1.0;
  auto length = [&](int32_t p) {
    return (equal ? one : weight(drawn[static_cast<size_t>(p)].at)) / f.sint;
  };
  Scratch<double>& ends = work.ends;
  ends.resize(static_cast<size_t>(K));
  long double total = 0;
  for (int32_t p = 0; p < K; ++p) {
    total += length(p);
    ends[static_cast<size_t>(p)] = static_cast<double>(total);
  }

  fits = true;
  site.assign(static_cast<size_t>(n), -1);
  for (int32_t s = 0; s < n; ++s) {
    const int32_t b = slot[static_cast<size_t>(cells[s] - 1)];
    if (first[b] == first[b + 1]) fits = false;
  }
  if (!fits) return;
  for (int32_t s = 0; s < n; ++s) {
    const int32_t b = slot[static_cast<size_t>(cells[s] - 1)];
    const int32_t a = first[b], last = first[b + 1] - 1;
    const double value = (ends[static_cast<size_t>(a)] - length(a)) + offsets[s];
    if (std::isnan(value)) continue;
    const int32_t below = static_cast<int32_t>(
        std::upper_bound(ends.begin() + a, ends.begin() + last + 1, value) - (ends.begin() + a));
    const int32_t j = std::min(a + below, last);
    // In a cell left unordered, the point of rank j - a.
    const int32_t p = equal ? rankOf(drawn.data() + a, last - a + 1, j - a, work.window)
                            : drawn[static_cast<size_t>(j)].at;
    site[static_cast<size_t>(s)] = point[static_cast<size_t>(p)];
  }
  std::vector<int32_t> taken(site);
  std::sort(taken.begin(), taken.end());
  if (std::adjacent_find(taken.begin(), taken.end()) != taken.end()) fits = false;
}

int32_t* PointCellMemo::space(int32_t m) {
  valid_ = false;
  cells_.resize(static_cast<size_t>(m));
  return cells_.data();
}

void PointCellMemo::keep(const double* x, const double* y, const int32_t* pick, int32_t m,
                         const double* xc, const double* yc, int32_t side, double w, double h) {
  x_ = x, y_ = y, pick_ = pick, m_ = m, side_ = side, w_ = w, h_ = h;
  xs_.assign(xc, xc + side);
  ys_ = rowCorners(yc, side);
  valid_ = static_cast<int32_t>(cells_.size()) == m;
}

size_t PointCellMemo::heldBytes() const {
  return cells_.capacity() * sizeof(int32_t) + (xs_.capacity() + ys_.capacity()) * sizeof(double);
}

void PointCellMemo::release() {
  valid_ = false;
  cells_ = std::vector<int32_t>();
  xs_ = std::vector<double>();
  ys_ = std::vector<double>();
}

const int32_t* PointCellMemo::take(const double* x, const double* y, const int32_t* pick,
                                   int32_t m, const double* xc, const double* yc, int32_t side,
                                   double w, double h) {
  const bool found = valid_ && x == x_ && y == y_ && pick == pick_ && m == m_ && side == side_ &&
                     w == w_ && h == h_ && std::equal(xs_.begin(), xs_.end(), xc) &&
                     ys_ == rowCorners(yc, side);
  valid_ = false;
  return found ? cells_.data() : nullptr;
}

PointCellMemo& pointCellMemo() {
  static PointCellMemo memo;
  return memo;
}

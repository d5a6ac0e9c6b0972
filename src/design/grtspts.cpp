// Point cell weights.
#include "design/grtspts.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "design/cellIndex.h"
#include "base/rcall.h"

#define R_NO_REMAP
#include <R.h>

namespace {

// The lines this unit prints. The texts, spellings included, are part of the
// library's interface: callers and tests match them exactly.
struct Messages {
  const char* allocating = "Error: Allocating memory in grtspts\n";
  const char* reading = "Error: Reading .shp file in grtspts\n";
};
const Messages msg;

}  // namespace

// The lines of the point cell weights when a record cannot be read.
extern const WalkLines pointWalkLines = {
    msg.allocating,
    msg.reading};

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
  Axis(std::vector<double> corners) : v_(std::move(corners)) {
    n_ = static_cast<int32_t>(v_.size());
    last_ = static_cast<double>(n_ - 1);
    const double span = v_[n_ - 1] - v_[0];
    inv_ = span > 0 && std::isfinite(span) ? last_ / span : 0;
  }
  // The first j with !(v[j] < t), or size() when there is none; t a number.
  QUADRIX_INLINE int32_t firstNotBelow(double t) const {
    // For e from 0 up the corners below t are those up to floor(e); a
    // quotient that is not a number (infinite t) starts at 0.
    const double e = (t - v_[0]) * inv_;
    const int32_t c = e >= 0 ? (e < last_ ? static_cast<int32_t>(e) + 1 : n_) : 0;
    if ((c == 0 || v_[c - 1] < t) && (c == n_ || !(v_[c] < t))) return c;
    return search(t, c);
  }
  double operator[](int32_t j) const { return v_[static_cast<size_t>(j)]; }
  int32_t size() const { return n_; }

 private:
  // The estimate c missed: the neighbours, then bisection.
  int32_t search(double t, int32_t c) const {
    for (int32_t k : {c - 1, c + 1})
      if (k >= 0 && k <= n_ && (k == 0 || v_[k - 1] < t) && (k == n_ || !(v_[k] < t))) return k;
    return static_cast<int32_t>(std::lower_bound(v_.begin(), v_.end(), t) - v_.begin());
  }
  std::vector<double> v_;
  int32_t n_;
  double last_, inv_;
};

// The cells of a grid laid out as tensorGrid tells that hold a point under
// the very test every cell is put to: the columns j with xc[j] - w < x <=
// xc[j] form one run from the first corner not below x (xc[j] - w rises with
// j), and so do the rows.
class GridCells {
 public:
  GridCells(const double* xc, const double* yc, int32_t side, double w, double h)
      : xs_(std::vector<double>(xc, xc + side)), ys_(rowCorners(yc, side)), side_(side), w_(w),
        h_(h) {}
  template <class F>
  void visit(double x, double y, F&& f) const {
    const int32_t j0 = xs_.firstNotBelow(x);
    const int32_t i0 = ys_.firstNotBelow(y);
    for (int32_t i = i0; i < side_ && ys_[i] - h_ < y; ++i)
      for (int32_t j = j0; j < side_ && xs_[j] - w_ < x; ++j)
        f(static_cast<int64_t>(i) * side_ + j);
  }

 private:
  static std::vector<double> rowCorners(const double* yc, int32_t side) {
    std::vector<double> ys(static_cast<size_t>(side));
    for (int64_t i = 0; i < side; ++i) ys[static_cast<size_t>(i)] = yc[i * side];
    return ys;
  }
  Axis xs_, ys_;
  int32_t side_;
  double w_, h_;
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
    return walkStatus(walkChosen(fp, *header, Layout::Point, &index, pointWalkLines, Keep::NonNull,
                      [&](const WalkRecord& rec, int32_t i) {
      addPoint(celWts, cells, xc, yc, w, h, rec.x, rec.y, wts[i]);
      return 0;
    }));
  } catch (std::bad_alloc&) {
    Rprintf("%s", msg.allocating);
    return quadrix::Status::Failed;
  }
}

namespace {

// The point cell weights over the frame's records, each given by
// at(r, x, y, wt).
template <class At>
void frameWeights(double* celWts, const double* xc, const double* yc, double w, double h,
                  int32_t N, int32_t records, bool laidOut, At&& at) {
  int32_t side = 0;
  double x, y, wt;
  if (tensorGrid(xc, yc, N, laidOut, side)) {
    // Each cell adds its points' weights in record order, as below.
    const GridCells grid(xc, yc, side, w, h);
    for (int32_t r = 0; r < records; ++r) {
      if ((r & 1023) == 0) rcall::interruptPoint();
      at(r, x, y, wt);
      if (std::isnan(x) || std::isnan(y)) continue;
      grid.visit(x, y, [&](int64_t k) { celWts[k] += wt; });
    }
    return;
  }
  CellIndex cells(CellBoxes{xc, yc, w, h}, N);
  cells.build();
  for (int32_t r = 0; r < records; ++r) {
    if ((r & 1023) == 0) rcall::interruptPoint();
    at(r, x, y, wt);
    addPoint(celWts, cells, xc, yc, w, h, x, y, wt);
  }
}

}  // namespace

quadrix::Status cWtFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                         int32_t N, const Frame& frame, const double* wts, bool laidOut) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  if (frame.inPlace()) {
    const Frame::PointView& v = frame.view;
    frameWeights(celWts, xc, yc, w, h, N, v.count, laidOut,
                 [&](int32_t r, double& x, double& y, double& wt) {
                   const int32_t i = v.pick[r] - 1;
                   x = v.x[i], y = v.y[i], wt = wts[r];
                 });
  } else {
    frameWeights(celWts, xc, yc, w, h, N, frame.size(), laidOut,
                 [&](int32_t r, double& x, double& y, double& wt) {
                   x = frame.points[r].x, y = frame.points[r].y, wt = wts[frame.position[r]];
                 });
  }
  return quadrix::Status::Ok;
}

// The points of the chosen cells of a grid laid out as the refinement lays
// it out, each in the one cell the placement gives it: the first column
// whose right edge is not left of it and the first such row, kept when it
// lies right of that column's left edge and above that row's lower edge.
int pointCells(const double* xc, const double* yc, int32_t side, double w, double h,
               const double* x, const double* y, const int32_t* pick, int32_t m,
               const std::vector<char>& chosen, std::vector<int32_t>& point,
               std::vector<int32_t>& cell) {
  const Axis xs{std::vector<double>(xc, xc + side)};
  std::vector<double> rows(static_cast<size_t>(side));
  for (int64_t i = 0; i < side; ++i) rows[static_cast<size_t>(i)] = yc[i * side];
  const Axis ys{std::move(rows)};
  for (int32_t k = 0; k < m; ++k) {
    if ((k & 0xffff) == 0) rcall::interruptPoint();
    const int32_t i = pick[k] - 1;
    const double px = x[i], py = y[i];
    if (std::isnan(px) || std::isnan(py)) continue;
    const int32_t c = xs.firstNotBelow(px), r = ys.firstNotBelow(py);
    if (c >= side || r >= side) continue;
    const int64_t at = static_cast<int64_t>(r) * side + c;
    if (!chosen[static_cast<size_t>(at)]) continue;
    if (!(xs[c] - w < px && ys[r] - h < py)) continue;
    point.push_back(k + 1);
    cell.push_back(static_cast<int32_t>(at + 1));
  }
  return 1;
}

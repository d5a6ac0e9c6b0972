// Bucket index over closed boxes (grid cells, records, line pieces), so that
// a record, segment or cell visits only the boxes it can meet; and the chosen
// records of a main file held in memory.
//
// Every measure the index serves is exactly zero, under the arithmetic of its
// own function, for a box that the query box does not meet; a box that is not
// a proper box (a bound that is not a number, or a minimum above its maximum)
// is met by every query, and a query box that is not proper meets every box.
// Results found through the index are therefore those of visiting every box.
#ifndef QUADRIX_CELLINDEX_H
#define QUADRIX_CELLINDEX_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "base/status.h"
#include "shp/records.h"

namespace cellindex {

inline bool properBox(const double* b) { return b[0] <= b[2] && b[1] <= b[3]; }

// Closed boxes a and b share a point; both proper.
inline bool meets(const double* a, const double* b) {
  return !(a[2] < b[0] || a[0] > b[2] || a[3] < b[1] || a[1] > b[3]);
}

}  // namespace cellindex

// Boxes are given by boxOf(k, b), which fills b with xmin, ymin, xmax, ymax
// of box k. Bucket numbers come from one monotone function of a coordinate,
// used alike for boxes and queries, so that two boxes that meet always share
// a bucket, whatever the rounding.
template <class BoxOf>
class BoxIndex {
 public:
  BoxIndex(BoxOf boxOf, int32_t count) : boxOf_(boxOf), count_(count > 0 ? count : 0) {}

  // Buckets the boxes. When they cannot be held, every query visits every
  // box, which gives the same results more slowly.
  void build() {
    try {
      buildBuckets();
      built_ = true;
    } catch (std::bad_alloc&) {
      clear();
    }
  }

  // Calls f(k) once for every box k that meets the closed query box, and for
  // every box that is not proper; for every box when the query is not proper.
  template <class F>
  void visit(double x0, double y0, double x1, double y1, F&& f) {
    const double q[4] = {x0, y0, x1, y1};
    if (!built_ || !cellindex::properBox(q)) {
      const bool all = !cellindex::properBox(q);
      double b[4];
      for (int32_t k = 0; k < count_; ++k) {
        if (!all) {
          boxOf_(k, b);
          if (cellindex::properBox(b) && !cellindex::meets(b, q)) continue;
        }
        f(k);
      }
      return;
    }
    if (++tick_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0u);
      tick_ = 1;
    }
    const int32_t bx0 = bucketX(x0), bx1 = bucketX(x1);
    const int32_t by0 = bucketY(y0), by1 = bucketY(y1);
    double b[4];
    for (int32_t by = by0; by <= by1; ++by) {
      for (int32_t bx = bx0; bx <= bx1; ++bx) {
        const size_t bucket = static_cast<size_t>(by) * nx_ + bx;
        for (int64_t e = start_[bucket]; e < start_[bucket + 1]; ++e) {
          const int32_t k = items_[e];
          if (stamp_[k] == tick_) continue;
          stamp_[k] = tick_;
          boxOf_(k, b);
          if (cellindex::meets(b, q)) f(k);
        }
      }
    }
    for (int32_t k : improper_) f(k);
  }

  // The boxes visit() would call, in increasing order.
  void collect(double x0, double y0, double x1, double y1, std::vector<int32_t>& out) {
    out.clear();
    visit(x0, y0, x1, y1, [&](int32_t k) { out.push_back(k); });
    std::sort(out.begin(), out.end());
  }

  // The narrowest width xmax - xmin among the proper boxes (0 without any).
  double minWidth() const { return minWidth_; }

 private:
  void clear() {
    built_ = false;
    start_ = std::vector<int64_t>();
    items_ = std::vector<int32_t>();
    stamp_ = std::vector<uint32_t>();
    improper_ = std::vector<int32_t>();
  }

  static int32_t bucketOf(double v, double origin, double scale, int32_t n) {
    if (n <= 1) return 0;
    const double t = std::floor((v - origin) * scale);
    if (!(t > 0)) return 0;
    if (t >= n - 1) return n - 1;
    return static_cast<int32_t>(t);
  }
  int32_t bucketX(double v) const { return bucketOf(v, ox_, scaleX_, nx_); }
  int32_t bucketY(double v) const { return bucketOf(v, oy_, scaleY_, ny_); }

  // Buckets per axis for `target` buckets over the spans; one along an axis
  // without a finite positive span.
  static void shape(double sx, double sy, int64_t target, int32_t& nx, int32_t& ny) {
    const bool okx = std::isfinite(sx) && sx > 0, oky = std::isfinite(sy) && sy > 0;
    double fx = 1, fy = 1;
    if (okx && oky) {
      fx = std::sqrt(static_cast<double>(target) * (sx / sy));
      fy = static_cast<double>(target) / std::max(1.0, fx);
    } else if (okx) {
      fx = static_cast<double>(target);
    } else if (oky) {
      fy = static_cast<double>(target);
    }
    const double cap = static_cast<double>(target);
    nx = static_cast<int32_t>(std::min(cap, std::max(1.0, std::round(fx))));
    ny = static_cast<int32_t>(std::min(cap, std::max(1.0, std::round(fy))));
  }

  void buildBuckets() {
    double ex0 = INFINITY, ey0 = INFINITY, ex1 = -INFINITY, ey1 = -INFINITY;
    double minWidth = INFINITY;
    double b[4];
    int64_t proper = 0;
    for (int32_t k = 0; k < count_; ++k) {
      boxOf_(k, b);
      if (!cellindex::properBox(b)) {
        improper_.push_back(k);
        continue;
      }
      ++proper;
      // The extent is that of the finite bounds; infinite ones fall into the
      // outermost buckets.
      for (int i = 0; i < 4; i += 2) {
        if (std::isfinite(b[i])) ex0 = std::min(ex0, b[i]), ex1 = std::max(ex1, b[i]);
        if (std::isfinite(b[i + 1])) ey0 = std::min(ey0, b[i + 1]), ey1 = std::max(ey1, b[i + 1]);
      }
      minWidth = std::min(minWidth, b[2] - b[0]);
    }
    minWidth_ = proper > 0 && std::isfinite(minWidth) ? minWidth : 0;
    if (!(ex0 <= ex1)) ex0 = ex1 = 0;
    if (!(ey0 <= ey1)) ey0 = ey1 = 0;
    ox_ = ex0, oy_ = ey0;
    // About four boxes of a regular grid to a bucket, and entries bounded:
    // buckets are coarsened while large boxes would fill too many.
    int64_t target = std::max<int64_t>(1, std::min<int64_t>(proper / 4, int64_t(1) << 22));
    const int64_t limit = 4 * proper + (int64_t(1) << 20);
    for (;;) {
      shape(ex1 - ex0, ey1 - ey0, target, nx_, ny_);
      scaleX_ = nx_ > 1 ? nx_ / (ex1 - ex0) : 0;
      scaleY_ = ny_ > 1 ? ny_ / (ey1 - ey0) : 0;
      if (!std::isfinite(scaleX_)) nx_ = 1, scaleX_ = 0;
      if (!std::isfinite(scaleY_)) ny_ = 1, scaleY_ = 0;
      start_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
      int64_t entries = 0;
      for (int32_t k = 0; k < count_ && entries <= limit; ++k) {
        boxOf_(k, b);
        if (!cellindex::properBox(b)) continue;
        const int32_t bx0 = bucketX(b[0]), bx1 = bucketX(b[2]);
        const int32_t by0 = bucketY(b[1]), by1 = bucketY(b[3]);
        for (int32_t by = by0; by <= by1; ++by)
          for (int32_t bx = bx0; bx <= bx1; ++bx) ++start_[static_cast<size_t>(by) * nx_ + bx + 1];
        entries += static_cast<int64_t>(bx1 - bx0 + 1) * (by1 - by0 + 1);
      }
      if (entries <= limit || target == 1) break;
      target = std::max<int64_t>(1, target / 4);
    }
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    items_.resize(static_cast<size_t>(start_.back()));
    std::vector<int64_t> fill(start_.begin(), start_.end() - 1);
    for (int32_t k = 0; k < count_; ++k) {
      boxOf_(k, b);
      if (!cellindex::properBox(b)) continue;
      const int32_t bx0 = bucketX(b[0]), bx1 = bucketX(b[2]);
      const int32_t by0 = bucketY(b[1]), by1 = bucketY(b[3]);
      for (int32_t by = by0; by <= by1; ++by)
        for (int32_t bx = bx0; bx <= bx1; ++bx)
          items_[fill[static_cast<size_t>(by) * nx_ + bx]++] = k;
    }
    stamp_.assign(static_cast<size_t>(count_), 0u);
    tick_ = 0;
  }

  BoxOf boxOf_;
  int32_t count_;
  bool built_ = false;
  double ox_ = 0, oy_ = 0, scaleX_ = 0, scaleY_ = 0;
  int32_t nx_ = 1, ny_ = 1;
  double minWidth_ = 0;
  std::vector<int64_t> start_;     // bucket b holds items_[start_[b] .. start_[b + 1])
  std::vector<int32_t> items_;
  std::vector<uint32_t> stamp_;    // last query that saw each box
  uint32_t tick_ = 0;
  std::vector<int32_t> improper_;  // met by every query
};

// The cells of a grid: cell k is (xc[k] - w, yc[k] - h) to (xc[k], yc[k]),
// each bound formed exactly as the cell-weight functions form it.
struct CellBoxes {
  const double* xc;
  const double* yc;
  double w, h;
  void operator()(int32_t k, double* b) const {
    b[0] = xc[k] - w;
    b[1] = yc[k] - h;
    b[2] = xc[k];
    b[3] = yc[k];
  }
};

using CellIndex = BoxIndex<CellBoxes>;

// The cells of a regular grid laid out as the grid refinement lays them out:
// cell k in row k / side and column k % side, every row with the xc of the
// first row and every column with the yc of the first column, both
// nondecreasing and finite, w and h not negative. A query then finds its
// columns and rows on the very bounds CellBoxes forms (xc - w is
// nondecreasing with xc, whatever the rounding), looking from where the
// grid's spacing puts them, and calls exactly the cells
// a CellIndex would: those whose closed box meets the query's, every cell
// for a query that is not proper.
class RegularCellGrid {
 public:
  // Whether the cells are such a grid.
  bool init(const double* xc, const double* yc, double w, double h, int32_t N) {
    if (N <= 0 || !std::isfinite(w) || !std::isfinite(h) || !(w >= 0) || !(h >= 0)) return false;
    const int64_t side = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(N))));
    if (side * side != N) return false;
    for (int64_t c = 0; c < side; ++c) {
      if (!std::isfinite(xc[c]) || !(xc[c] - w <= xc[c]) || (c > 0 && !(xc[c - 1] <= xc[c])))
        return false;
      const double y = yc[c * side];
      if (!std::isfinite(y) || !(y - h <= y) || (c > 0 && !(yc[(c - 1) * side] <= y))) return false;
    }
    for (int64_t k = 0; k < N; ++k)
      if (!(xc[k] == xc[k % side]) || !(yc[k] == yc[k - k % side])) return false;
    xc_ = xc, yc_ = yc, w_ = w, h_ = h;
    side_ = static_cast<int32_t>(side);
    N_ = N;
    minWidth_ = INFINITY;
    for (int32_t c = 0; c < side_; ++c) minWidth_ = std::min(minWidth_, xc[c] - (xc[c] - w));
    const double spanX = xc[side - 1] - xc[0], spanY = yc[(side - 1) * side] - yc[0];
    perStepX_ = spanX > 0 ? (side - 1) / spanX : 0;
    perStepY_ = spanY > 0 ? (side - 1) / spanY : 0;
    if (!std::isfinite(perStepX_)) perStepX_ = 0;
    if (!std::isfinite(perStepY_)) perStepY_ = 0;
    return true;
  }

  template <class F>
  void visit(double x0, double y0, double x1, double y1, F&& f) const {
    const double q[4] = {x0, y0, x1, y1};
    if (!cellindex::properBox(q)) {
      for (int32_t k = 0; k < N_; ++k) f(k);
      return;
    }
    // Columns with xc >= x0 and xc - w <= x1; rows likewise.
    const double* xc = xc_;
    const double* yc = yc_;
    const int64_t side = side_;
    const double w = w_, h = h_;
    const int32_t c0 = first(guessX(x0), [&](int32_t c) { return xc[c] >= x0; });
    const int32_t c1 = first(guessX(x1 + w), [&](int32_t c) { return xc[c] - w > x1; });
    const int32_t r0 = first(guessY(y0), [&](int32_t r) { return yc[r * side] >= y0; });
    const int32_t r1 = first(guessY(y1 + h), [&](int32_t r) { return yc[r * side] - h > y1; });
    for (int32_t r = r0; r < r1; ++r)
      for (int32_t c = c0; c < c1; ++c) f(r * side_ + c);
  }

  double minWidth() const { return minWidth_; }

 private:
  // The column or row near coordinate v, from the grid's first line and
  // mean spacing: only where first() starts looking.
  static int32_t guess(double v, double origin, double perStep, int32_t n) {
    const double g = (v - origin) * perStep;
    if (!(g > 0)) return 0;
    if (g >= n) return n;
    return static_cast<int32_t>(g);
  }
  int32_t guessX(double v) const { return guess(v, xc_[0], perStepX_, side_); }
  int32_t guessY(double v) const { return guess(v, yc_[0], perStepY_, side_); }

  // The first i in 0..side at which a predicate that is false and then true
  // holds (side when it never does), looked for from `start`: the answer is
  // checked against the predicate itself, so the start only sets the time.
  template <class P>
  int32_t first(int32_t start, P&& holds) const {
    int32_t i = start;
    while (i < side_ && !holds(i)) ++i;
    while (i > 0 && holds(i - 1)) --i;
    return i;
  }

  const double* xc_ = nullptr;
  const double* yc_ = nullptr;
  double w_ = 0, h_ = 0;
  int32_t side_ = 0, N_ = 0;
  double minWidth_ = 0;
  double perStepX_ = 0, perStepY_ = 0;
};

// The cells meeting a box: by their columns and rows when the cells are a
// regular grid, else through a bucket index; the same cells either way.
class CellFinder {
 public:
  CellFinder(const double* xc, const double* yc, double w, double h, int32_t N)
      : index_(CellBoxes{xc, yc, w, h}, N) {
    grid_ = cells_.init(xc, yc, w, h, N);
    if (!grid_) index_.build();
  }

  template <class F>
  void visit(double x0, double y0, double x1, double y1, F&& f) {
    if (grid_)
      cells_.visit(x0, y0, x1, y1, f);
    else
      index_.visit(x0, y0, x1, y1, f);
  }

  double minWidth() const { return grid_ ? cells_.minWidth() : index_.minWidth(); }

 private:
  RegularCellGrid cells_;
  CellIndex index_;
  bool grid_ = false;
};

// The chosen records of a main file in memory, in file order: record r has
// vertices points[first[r] .. first[r + 1]) and, in the polyline and polygon
// layout, part starts parts[firstPart[r] .. firstPart[r + 1]) and its stored
// box box[4 r .. 4 r + 3]. position[r] is the first position of its number
// among the ids (-1 when records were not chosen by ids).
//
// Points may instead be read in place from coordinates the caller keeps
// alive (`inPlace()`): record r is (x[pick[r] - 1], y[pick[r] - 1]), or
// (x[r], y[r]) when pick is null, at id position r, with `number`,
// `position` and `points` left empty. Only the point cell weights and
// frameExtent read such a frame.
struct LineView;
struct RingFigures;

// What the polygon cell weights keep of a frame's rings from one grid level
// to the next (grtsarea.cpp, which frees it); a copy of a frame starts
// without it.
class RingFiguresHolder {
 public:
  RingFiguresHolder() = default;
  RingFiguresHolder(const RingFiguresHolder&) {}
  RingFiguresHolder& operator=(const RingFiguresHolder& other) {
    if (this != &other) reset();
    return *this;
  }
  RingFiguresHolder(RingFiguresHolder&& other) noexcept : held_(other.held_) {
    other.held_ = nullptr;
  }
  RingFiguresHolder& operator=(RingFiguresHolder&& other) noexcept {
    if (this != &other) {
      reset();
      held_ = other.held_;
      other.held_ = nullptr;
    }
    return *this;
  }
  ~RingFiguresHolder() { reset(); }

  RingFigures* get() const { return held_; }
  // Frees what is held and holds `figures` instead.
  void reset(RingFigures* figures = nullptr) noexcept;

 private:
  RingFigures* held_ = nullptr;
};

struct Frame {
  Layout layout = Layout::Point;
  std::vector<int32_t> number, position;
  std::vector<int64_t> first{0}, firstPart{0};
  std::vector<Vertex> points;
  std::vector<int32_t> parts;
  std::vector<double> box;
  struct PointView {
    const double* x = nullptr;
    const double* y = nullptr;
    const int32_t* pick = nullptr;
    int32_t count = 0;
  } view;
  // Lines read in place from R vectors (lineFrame.h); only the line cell
  // weights read such a frame.
  const LineView* lines = nullptr;
  // What the polygon cell weights keep of the rings from one grid level to
  // the next (grtsarea.cpp), built on first use.
  mutable RingFiguresHolder ringFigures;

  bool inPlace() const { return view.x != nullptr; }
  int32_t size() const {
    return inPlace() ? view.count : static_cast<int32_t>(number.size());
  }
  const Vertex* vertices(int32_t r) const { return points.data() + first[r]; }
  int32_t numPoints(int32_t r) const { return static_cast<int32_t>(first[r + 1] - first[r]); }
  const int32_t* partStarts(int32_t r) const { return parts.data() + firstPart[r]; }
  int32_t numParts(int32_t r) const {
    return static_cast<int32_t>(firstPart[r + 1] - firstPart[r]);
  }
};

#endif

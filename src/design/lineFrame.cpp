// Line frames read in place: cell weights and placement straight from the
// frame's vectors.
#include "design/lineFrame.h"
#include "design/grtslin.h"
#include "geom/geom.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "design/cellIndex.h"
#include "base/hooks.h"
#include "base/messages.h"

// R's generator; its header turns short names into macros, so it comes last.

namespace {

// Calls f(k, v) for every segment of the view's records, in record order and
// within a record in vertex order: the segment of record k from vertex v to
// v + 1, both in one part.
template <class F>
void forEachViewSegment(const LineView& view, F&& f) {
  const FrameVectors& fv = *view.fv;
  for (int32_t k = 0; k < view.m; ++k) {
    const int32_t r = view.ids[k] - 1;
    for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
      const int64_t end = fv.partEnd(p);
      for (int64_t v = fv.part[p]; v + 1 < end; ++v) f(k, v);
    }
  }
}

// The box of a segment as segmentBox forms it: false, with nothing set, when
// a coordinate is not a number.
inline bool viewSegmentBox(const FrameVectors& fv, int64_t v, double* b) {
  const double px = fv.x[v], py = fv.y[v], qx = fv.x[v + 1], qy = fv.y[v + 1];
  if (std::isnan(px) || std::isnan(py) || std::isnan(qx) || std::isnan(qy)) return false;
  b[0] = std::min(px, qx);
  b[1] = std::min(py, qy);
  b[2] = std::max(px, qx);
  b[3] = std::max(py, qy);
  return true;
}

// lineLength(x1, y1, x2, y2, rect, nullptr). Ends at or inside the
// rectangle's edges (comparisons true, so no coordinate of them or of the
// rectangle is NaN) have outcode 0 there and a proper rectangle, and
// lineLength returns their distance, formed as it is formed here, without
// clipping; anything else is clipped by lineLength itself.
inline double cellLength(double x1, double y1, double x2, double y2, const double* rect) {
  if (x1 >= rect[0] && x1 <= rect[2] && y1 >= rect[1] && y1 <= rect[3] && x2 >= rect[0] &&
      x2 <= rect[2] && y2 >= rect[1] && y2 <= rect[3])
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  return lineLength(x1, y1, x2, y2, rect, nullptr);
}

// One axis of a regular grid: the right edges of its columns (or the tops
// of its rows), nondecreasing and finite, and the left edges formed as the
// cell weights form them (right - width), both between -inf and +inf so that
// a look beyond either end needs no test. A coordinate's place is first
// guessed from the mean spacing and then checked against the edges
// themselves, so the answer is the one a search of the edges gives; the
// guess only sets the time.
class EdgeAxis {
 public:
  EdgeAxis(const double* right, int64_t stride, int32_t n, double width) : n_(n) {
    right_.reserve(static_cast<size_t>(n) + 3);
    left_.reserve(static_cast<size_t>(n) + 3);
    right_.push_back(-INFINITY);
    left_.push_back(-INFINITY);
    for (int64_t c = 0; c < n; ++c) {
      right_.push_back(right[c * stride]);
      left_.push_back(right[c * stride] - width);
    }
    right_.insert(right_.end(), 2, INFINITY);
    left_.insert(left_.end(), 2, INFINITY);
    origin_ = right[0];
    const double span = right[(n - 1) * stride] - origin_;
    perStep_ = span > 0 ? (n - 1) / span : 0;
    if (!std::isfinite(perStep_)) perStep_ = 0;
  }

  // The first c with right[c] >= x, or n (n for a NaN x too).
  int32_t first(double x) const {
    const double* r = right_.data() + 1;
    // Between the edges of c - 1 and c, (x - origin) / step lies near
    // (c - 1, c]: the answer is the guess or one of its neighbours, read
    // from two edges at once.
    const double t = (x - origin_) * perStep_;
    const int32_t g = t > -1 ? (t < n_ ? static_cast<int32_t>(t) + 1 : n_) : 0;
    int32_t c = g - ((g > 0) & (r[g - 1] >= x)) + ((g < n_) & !(r[g] >= x));
    if ((r[c] >= x) & !(r[c - 1] >= x)) return c;
    while (c < n_ && !(r[c] >= x)) ++c;
    while (c > 0 && r[c - 1] >= x) --c;
    return c;
  }

  // The first c with left[c] > x, or n, tried at `hint` (0 .. n + 1) first;
  // x a number.
  int32_t past(double x, int32_t hint) const {
    const double* l = left_.data() + 1;
    int32_t g = hint > n_ ? n_ : hint;
    if ((l[g] > x) & !(l[g - 1] > x)) return g;
    while (g < n_ && !(l[g] > x)) ++g;
    while (g > 0 && l[g - 1] > x) --g;
    return g;
  }

  // A coordinate's column c = first(x) with the edges that tell whether
  // the next coordinate shares it: x lies in column c exactly when
  // before < x <= right, and in the closed span of column c alone when
  // also left <= x < nextLeft.
  struct Place {
    int32_t c;
    double before, right, left, nextLeft;
    bool alone(double x) const { return (left <= x) & (x < nextLeft); }
    bool holds(double x) const { return (x > before) & (x <= right); }
  };
  void place(double x, Place& p) const {
    const int32_t c = first(x);
    const size_t at = static_cast<size_t>(c) + 1;
    p.c = c;
    p.before = right_[at - 1];
    p.right = right_[at];
    p.left = left_[at];
    p.nextLeft = left_[at + 1];
  }

  double right(int32_t c) const { return right_[static_cast<size_t>(c) + 1]; }
  double left(int32_t c) const { return left_[static_cast<size_t>(c) + 1]; }

 private:
  int32_t n_;
  std::vector<double> right_, left_;
  double origin_ = 0, perStep_ = 0;
};

}  // namespace

bool lineView(const FrameVectors& fv, const int32_t* ids, int32_t m, LineView& view) {
  if (fv.type != 3) return false;
  for (int32_t i = 1; i < m; ++i)
    if (!(ids[i - 1] < ids[i])) return false;
  view.fv = &fv;
  view.ids = ids;
  view.m = m;
  return true;
}

namespace {

// The extent in one pass over the chosen records' vertices, false when a
// coordinate is not a number or a record holds no vertex. Without those
// the box of the records' boxes is the box of their vertices, each bound
// the first vertex (in record and vertex order) that attains it, as the
// records' boxes grown in order give it.
bool flatExtent(const LineView& view, double box[4]) {
  const FrameVectors& fv = *view.fv;
  bool any = false, nan = false;
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  for (int32_t k = 0; k < view.m; ++k) {
    const int32_t r = view.ids[k] - 1;
    if (fv.empty(r)) continue;
    const int64_t v0 = fv.part[fv.record[r]], v1 = fv.partEnd(fv.record[r + 1] - 1);
    if (v1 <= v0) return false;
    int64_t v = v0;
    if (!any) {
      b0 = b2 = fv.x[v];
      b1 = b3 = fv.y[v];
      nan |= std::isnan(b0) | std::isnan(b1);
      any = true;
      ++v;
    }
    for (; v < v1; ++v) {
      const double vx = fv.x[v], vy = fv.y[v];
      nan |= std::isnan(vx) | std::isnan(vy);
      b0 = vx < b0 ? vx : b0;
      b1 = vy < b1 ? vy : b1;
      b2 = vx > b2 ? vx : b2;
      b3 = vy > b3 ? vy : b3;
    }
  }
  if (nan) return false;
  box[0] = b0, box[1] = b1, box[2] = b2, box[3] = b3;
  return true;
}

}  // namespace

void lineViewExtent(const LineView& view, double box[4]) {
  if (flatExtent(view, box)) return;
  box[0] = box[1] = box[2] = box[3] = 0;
  bool any = false;
  for (int32_t k = 0; k < view.m; ++k) {
    const int32_t r = view.ids[k] - 1;
    if (view.fv->empty(r)) continue;
    double b[4];
    recordBox(*view.fv, r, b);
    widenBox(box, b, any);
  }
}

// Each cell adds weight x clipped length of its segments in segment order,
// as lintFrame does, visiting the same cells: every cell for an infinite or
// NaN weight and for a segment with a coordinate that is not a number, else
// the cells whose closed box meets the segment's (any other cell would add
// a length of 0). On the regular grid the refinement lays out, a segment's
// columns and rows follow from its box.
quadrix::Status lineViewWeights(double* celWts, const double* xc, const double* yc, double w,
                                double h, int32_t N, const LineView& view, const double* wts) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  const FrameVectors& fv = *view.fv;
  uint32_t segments = 0;
  auto all = [&](int64_t v, double wt) {
    for (int32_t k = 0; k < N; ++k) {
      const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
      celWts[k] += lineLength(fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], rect, nullptr) * wt;
    }
  };
  RegularCellGrid regular;
  if (!regular.init(xc, yc, w, h, N)) {
    CellFinder cells(xc, yc, w, h, N);
    forEachViewSegment(view, [&](int32_t k, int64_t v) {
      if ((++segments & 63) == 0) hooks::interruptPoint();
      const double wt = wts[k];
      double b[4];
      if (!std::isfinite(wt) || !viewSegmentBox(fv, v, b)) return all(v, wt);
      cells.visit(b[0], b[1], b[2], b[3], [&](int32_t c) {
        const double rect[4] = {xc[c] - w, yc[c] - h, xc[c], yc[c]};
        celWts[c] += lineLength(fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], rect, nullptr) * wt;
      });
    });
    return quadrix::Status::Ok;
  }
  const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(N))));
  const EdgeAxis cols(xc, 1, side, w), rows(yc, side, side, h);
  const double* x = fv.x;
  const double* y = fv.y;
  // A run of segments that each lie in the closed box of one cell and of
  // no other, the same cell, is summed in `acc`, held for cell `held`: the
  // same additions in the same order as into celWts, which gets the sum
  // before any other cell or step reads or writes it.
  int64_t held = -1;
  double acc = 0;
  auto flush = [&] {
    if (held >= 0) celWts[held] = acc;
    held = -1;
  };
  // Part by part: each vertex's column and row (first with xc >= x, first
  // with yc >= y) are found once and serve both of its segments; a vertex
  // in the column and row of the one before needs no search.
  EdgeAxis::Place pcol{}, prow{};
  for (int32_t k = 0; k < view.m; ++k) {
    const int32_t r = view.ids[k] - 1;
    const double wt = wts[k];
    const bool finite = std::isfinite(wt);
    for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
      const int64_t end = fv.partEnd(p);
      int64_t v = fv.part[p];
      if (v + 1 >= end) continue;
      cols.place(x[v], pcol);
      rows.place(y[v], prow);
      bool alone = pcol.alone(x[v]) & prow.alone(y[v]);
      for (; v + 1 < end; ++v) {
        if ((++segments & 63) == 0) hooks::interruptPoint();
        const double x1 = x[v], y1 = y[v], x2 = x[v + 1], y2 = y[v + 1];
        const bool nextAlone = pcol.alone(x2) & prow.alone(y2);
        if (alone & nextAlone & pcol.holds(x2) & prow.holds(y2) & finite) {
          // Both ends inside the one cell's box: cellLength is the distance.
          const int64_t cell = static_cast<int64_t>(prow.c) * side + pcol.c;
          if (cell != held) {
            flush();
            held = cell;
            acc = celWts[cell];
          }
          acc += std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)) * wt;
          continue;
        }
        flush();
        const int32_t pc = pcol.c, pr = prow.c;
        cols.place(x2, pcol);
        rows.place(y2, prow);
        alone = pcol.alone(x2) & prow.alone(y2);
        if (!finite || std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) {
          all(v, wt);
          continue;
        }
        // Columns with xc >= xmin and xc - w <= xmax; rows likewise. The
        // first column at or right of xmin is the first of the two ends'
        // (the search is monotone in its value); the columns past xmax
        // start just after the last end's.
        const int32_t qc = pcol.c, qr = prow.c;
        const int32_t c0 = std::min(pc, qc), c1 = cols.past(std::max(x1, x2), std::max(pc, qc) + 1);
        const int32_t r0 = std::min(pr, qr), r1 = rows.past(std::max(y1, y2), std::max(pr, qr) + 1);
        for (int32_t row = r0; row < r1; ++row)
          for (int32_t c = c0; c < c1; ++c) {
            const double rect[4] = {cols.left(c), rows.left(row), cols.right(c), rows.right(row)};
            celWts[static_cast<int64_t>(row) * side + c] += cellLength(x1, y1, x2, y2, rect) * wt;
          }
      }
    }
  }
  flush();
  return quadrix::Status::Ok;
}

namespace {

// A piece given to a cell: the segment's ends (copied while the vertices
// are read in order, so the cells' clipping reads no vertex again) and the
// view's record k.
struct CellPiece {
  double x1, y1, x2, y2;
  int32_t k;
  int32_t cell;
};

// The pieces given to the cells, in the order given: held in blocks of one
// size, so that the store grows without moving what it holds.
class GivenPieces {
 public:
  void add(const CellPiece& p) {
    if (used_ == kBlock) {
      blocks_.emplace_back(new CellPiece[kBlock]);
      used_ = 0;
    }
    blocks_.back()[used_++] = p;
    ++size_;
  }
  int64_t size() const { return size_; }
  const CellPiece& operator[](int64_t j) const {
    return blocks_[static_cast<size_t>(j >> kShift)][j & (kBlock - 1)];
  }

  // Each cell's pieces in the order given, cell after cell: cell i's are
  // sorted[start[i] .. start[i + 1]).
  void byCell(int32_t n, std::vector<int64_t>& start, std::vector<CellPiece>& sorted) const {
    start.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t j = 0; j < size_; ++j) ++start[static_cast<size_t>((*this)[j].cell) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    sorted.resize(static_cast<size_t>(size_));
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (int64_t j = 0; j < size_; ++j) {
      const CellPiece& p = (*this)[j];
      sorted[static_cast<size_t>(fill[static_cast<size_t>(p.cell)]++)] = p;
    }
  }

 private:
  static constexpr int kShift = 12;
  static constexpr int64_t kBlock = int64_t(1) << kShift;
  std::vector<std::unique_ptr<CellPiece[]>> blocks_;
  int64_t used_ = kBlock, size_ = 0;
};

// The chosen cells in the buckets of a raster over their boxes, when every
// cell is a proper box (finite corners, dx and dy finite and not negative):
// a piece then finds the cells its closed box meets among those of the
// buckets its box spans. A coordinate's bucket is one monotone function of
// it, the same for the cells' bounds and the pieces' ends, so a cell whose
// box meets a piece's always shares a bucket with it, whatever the
// rounding; the cells of those buckets are then held against the piece's
// box itself. Buckets are about half a cell wide, so that most pieces lie
// in one bucket and most buckets away from the chosen cells hold none.
class ChosenCells {
 public:
  bool init(const double* xc, const double* yc, int32_t n, double dx, double dy) {
    if (n <= 0 || !std::isfinite(dx) || !std::isfinite(dy) || !(dx >= 0) || !(dy >= 0))
      return false;
    box_.resize(4 * static_cast<size_t>(n));
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int32_t i = 0; i < n; ++i) {
      if (!std::isfinite(xc[i]) || !std::isfinite(yc[i])) return false;
      // The bounds as the cell's clipping forms them.
      double* b = box_.data() + 4 * static_cast<size_t>(i);
      b[0] = xc[i] - dx, b[1] = yc[i] - dy, b[2] = xc[i], b[3] = yc[i];
      x0 = std::min(x0, b[0]), y0 = std::min(y0, b[1]);
      x1 = std::max(x1, b[2]), y1 = std::max(y1, b[3]);
    }
    nx_ = buckets(x1 - x0, dx);
    ny_ = buckets(y1 - y0, dy);
    while (static_cast<int64_t>(nx_) * ny_ > (int64_t(1) << 22)) {
      nx_ = std::max(1, nx_ / 2);
      ny_ = std::max(1, ny_ / 2);
    }
    ox_ = x0, oy_ = y0;
    sx_ = nx_ > 1 ? nx_ / (x1 - x0) : 0;
    sy_ = ny_ > 1 ? ny_ / (y1 - y0) : 0;
    if (!std::isfinite(sx_)) nx_ = 1, sx_ = 0;
    if (!std::isfinite(sy_)) ny_ = 1, sy_ = 0;
    // Cells in each bucket in increasing order.
    start_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int64_t> fill;
      if (pass == 1) {
        for (size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
        if (start_.back() > (int64_t(1) << 26)) return false;
        items_.resize(static_cast<size_t>(start_.back()));
        fill.assign(start_.begin(), start_.end() - 1);
      }
      for (int32_t i = 0; i < n; ++i) {
        const double* b = box_.data() + 4 * static_cast<size_t>(i);
        const int32_t bx0 = column(b[0]), bx1 = column(b[2]);
        const int32_t by0 = row(b[1]), by1 = row(b[3]);
        for (int32_t by = by0; by <= by1; ++by)
          for (int32_t bx = bx0; bx <= bx1; ++bx) {
            const size_t at = static_cast<size_t>(by) * nx_ + bx;
            if (pass == 0)
              ++start_[at + 1];
            else
              items_[static_cast<size_t>(fill[at]++)] = i;
          }
      }
    }
    stamp_.assign(static_cast<size_t>(n), 0u);
    return true;
  }

  // Whether bucket column c, row r holds no cell.
  bool emptyBucket(int32_t c, int32_t r) const {
    const size_t at = static_cast<size_t>(r) * nx_ + c;
    return start_[at] == start_[at + 1];
  }

  // The bucket column of x and the bucket row of y; x, y numbers.
  int32_t column(double x) const { return bucketOf(x, ox_, sx_, nx_); }
  int32_t row(double y) const { return bucketOf(y, oy_, sy_, ny_); }

  // f(i) for every cell whose closed box meets the proper box b, whose
  // corners lie in bucket columns pc, qc and rows pr, qr (column(), row()).
  template <class F>
  void visit(const double* b, int32_t pc, int32_t qc, int32_t pr, int32_t qr, F&& f) {
    const int32_t c0 = std::min(pc, qc), c1 = std::max(pc, qc);
    const int32_t r0 = std::min(pr, qr), r1 = std::max(pr, qr);
    if (c0 == c1 && r0 == r1) {
      // One bucket: each cell in it once.
      const size_t at = static_cast<size_t>(r0) * nx_ + c0;
      for (int64_t e = start_[at]; e < start_[at + 1]; ++e) {
        const int32_t i = items_[static_cast<size_t>(e)];
        if (meets(i, b)) f(i);
      }
      return;
    }
    if (++tick_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0u);
      tick_ = 1;
    }
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c) {
        const size_t at = static_cast<size_t>(r) * nx_ + c;
        for (int64_t e = start_[at]; e < start_[at + 1]; ++e) {
          const int32_t i = items_[static_cast<size_t>(e)];
          if (stamp_[static_cast<size_t>(i)] == tick_) continue;
          stamp_[static_cast<size_t>(i)] = tick_;
          if (meets(i, b)) f(i);
        }
      }
  }

 private:
  // Buckets along an axis of the given span for cells `side` wide: two to
  // a cell, one when the span or the side gives no count.
  static int32_t buckets(double span, double side) {
    if (!(span > 0) || !(side > 0)) return 1;
    const double k = std::ceil(2 * span / side);
    return k >= 4096 ? 4096 : k < 1 ? 1 : static_cast<int32_t>(k);
  }
  // (v - origin) x scale held within 0 .. n - 1 and truncated: a monotone
  // function of v (a NaN goes to 0), formed without a branch.
  static int32_t bucketOf(double v, double origin, double scale, int32_t n) {
    const double t = (v - origin) * scale;
    const double low = t > 0 ? t : 0;
    const double last = n - 1;
    return static_cast<int32_t>(low < last ? low : last);
  }
  // Closed boxes: the cell's and b share a point.
  bool meets(int32_t i, const double* b) const {
    const double* c = box_.data() + 4 * static_cast<size_t>(i);
    return !(b[0] > c[2]) & !(b[2] < c[0]) & !(b[1] > c[3]) & !(b[3] < c[1]);
  }

  int32_t nx_ = 1, ny_ = 1;
  double ox_ = 0, oy_ = 0, sx_ = 0, sy_ = 0;
  std::vector<double> box_;
  std::vector<int64_t> start_;
  std::vector<int32_t> items_;
  std::vector<uint32_t> stamp_;
  uint32_t tick_ = 0;
};

// The pieces given to the cells in segment order, each with its cell, so
// that each cell gets those cellPieces gives it: every piece whose box
// meets the cell's, and every piece with a coordinate that is not a number
// (the cells' boxes are all proper here, or found through the cell index
// that visits improper ones). False when they would grow past `limit`
// entries in all.
bool viewCellPieces(const LineView& view, const double* xc, const double* yc, int32_t n,
                    double dx, double dy, int64_t limit, GivenPieces& given) {
  const FrameVectors& fv = *view.fv;
  int64_t entries = 0;
  uint32_t pieces = 0;
  ChosenCells chosen;
  const bool table = chosen.init(xc, yc, n, dx, dy);
  CellIndex cells(CellBoxes{xc, yc, dx, dy}, table ? 0 : n);
  if (!table) cells.build();
  // The bucket column and row of the last segment's second vertex, which
  // the next segment of its part starts from.
  int64_t kept = -1;
  int32_t keptCol = 0, keptRow = 0;
  forEachViewSegment(view, [&](int32_t k, int64_t v) {
    if (entries > limit) return;
    if ((++pieces & 63) == 0) hooks::interruptPoint();
    auto give = [&](int32_t i) {
      given.add(CellPiece{fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], k, i});
      ++entries;
    };
    double b[4];
    // A sum that is a number has no term that is not (one that is not may
    // also come of infinities of both signs: then the ends are read).
    const bool numbers = !std::isnan(fv.x[v] + fv.y[v] + fv.x[v + 1] + fv.y[v + 1]);
    if (numbers) {
      b[0] = std::min(fv.x[v], fv.x[v + 1]);
      b[1] = std::min(fv.y[v], fv.y[v + 1]);
      b[2] = std::max(fv.x[v], fv.x[v + 1]);
      b[3] = std::max(fv.y[v], fv.y[v + 1]);
    } else if (!viewSegmentBox(fv, v, b)) {
      if (table) {
        for (int32_t i = 0; i < n; ++i) give(i);
        return;
      }
      b[0] = b[1] = b[2] = b[3] = NAN;
    }
    if (!table) return cells.visit(b[0], b[1], b[2], b[3], give);
    const int32_t pc = kept == v ? keptCol : chosen.column(fv.x[v]);
    const int32_t pr = kept == v ? keptRow : chosen.row(fv.y[v]);
    const int32_t qc = chosen.column(fv.x[v + 1]), qr = chosen.row(fv.y[v + 1]);
    kept = v + 1, keptCol = qc, keptRow = qr;
    // Both ends in one bucket that holds no cell: no cell meets the piece.
    if (pc == qc && pr == qr && chosen.emptyBucket(qc, qr)) return;
    chosen.visit(b, pc, qc, pr, qr, give);
  });
  return entries <= limit;
}

}  // namespace

quadrix::Status sampleLineView(const LineView& view, const double* xc, const double* yc, int32_t n,
                               double dx, double dy, const IdIndex& index, const double* weights,
                               PlacedPoints& out) {
  const FrameVectors& fv = *view.fv;
  {
    GivenPieces given;
    int64_t vertices = 0;
    for (int32_t k = 0; k < view.m; ++k) {
      const int32_t r = view.ids[k] - 1;
      if (!fv.empty(r)) vertices += fv.partEnd(fv.record[r + 1] - 1) - fv.part[fv.record[r]];
    }
    // The limit of the copied frame, which holds these vertices.
    const int64_t limit = 4 * vertices + (int64_t(1) << 20);
    if (viewCellPieces(view, xc, yc, n, dx, dy, limit, given)) {
      std::vector<int64_t> start;
      std::vector<CellPiece> sorted;
      given.byCell(n, start, sorted);
      given = GivenPieces();
      // One list reused for every cell, its pieces read newest first.
      SegmentList pieces;
      for (int32_t i = 0; i < n; ++i) {
        hooks::interruptPoint();
        const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
        pieces.reset();
        for (int64_t j = start[static_cast<size_t>(i)]; j < start[static_cast<size_t>(i) + 1]; ++j) {
          const CellPiece& e = sorted[static_cast<size_t>(j)];
          if (!pieces.addClipped(e.x1, e.y1, e.x2, e.y2, rect, view.ids[e.k], weights[e.k])) {
            printError(text::allocatingGrtslin);
            return quadrix::Status::Failed;
          }
        }
        drawCellPoint(pieces, index, weights, i, out);
      }
      return quadrix::Status::Ok;
    }
  }
  // Lists too long: the copied frame's index of pieces.
  Frame frame;
  fillFrame(fv, nullptr, view.ids, view.m, frame);
  return sampleFrameCells(frame, xc, yc, n, dx, dy, index, weights, out);
}

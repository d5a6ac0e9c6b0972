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
#include "base/rcall.h"

// R's generator; its header turns short names into macros, so it comes last.
#include <Rmath.h>

namespace {

// The lines this unit prints. The texts, the other unit's name included, are
// part of the library's interface: callers and tests match them exactly.
struct Messages {
  const char* allocating = "Error: Allocating memory in grtslin\n";
};
const Messages msg;

// Nondecreasing finite values along one axis of cells (their right edges,
// or their left edges formed as right - width) and the first index at which
// a value reaches a coordinate. The search starts from a bucket of the
// values' span and is then checked against the values themselves, so the
// answer is the one a bisection gives; the buckets only set the time.
class SortedAxis {
 public:
  explicit SortedAxis(std::vector<double> v) : v_(std::move(v)) {
    n_ = static_cast<int32_t>(v_.size());
    padded_.reserve(v_.size() + 2);
    padded_.push_back(-INFINITY);
    padded_.insert(padded_.end(), v_.begin(), v_.end());
    padded_.push_back(INFINITY);
    const double span = v_[n_ - 1] - v_[0];
    const int32_t buckets = 4 * n_ + 4;
    scale_ = span > 0 && std::isfinite(span) ? buckets / span : 0;
    if (!std::isfinite(scale_)) scale_ = 0;
    // Bucket b starts at the first value whose bucket is not below b: every
    // value before it lies below any coordinate of bucket b.
    start_.assign(static_cast<size_t>(buckets) + 1, n_);
    int32_t j = 0;
    for (int32_t b = 0; b <= buckets; ++b) {
      while (j < n_ && (v_[j] - v_[0]) * scale_ < b) ++j;
      start_[static_cast<size_t>(b)] = j;
    }
  }

  // The first j with v[j] >= t, or size(); t a number.
  int32_t firstAtLeast(double t) const {
    return first(t, [t](double v) { return v >= t; });
  }
  // The first j with v[j] > t, or size(); t a number.
  int32_t firstAbove(double t) const {
    return first(t, [t](double v) { return v > t; });
  }
  // firstAbove(t), tried at `hint` and hint + 1 (hint in 0 .. size())
  // against the values before any search.
  int32_t firstAboveNear(double t, int32_t hint) const {
    const double* p = padded_.data() + 1;
    if ((p[hint] > t) & !(p[hint - 1] > t)) return hint;
    if (hint < n_ && (p[hint + 1] > t) & !(p[hint] > t)) return hint + 1;
    return firstAbove(t);
  }
  double operator[](int32_t j) const { return v_[static_cast<size_t>(j)]; }
  int32_t size() const { return n_; }

 private:
  template <class P>
  int32_t first(double t, P&& holds) const {
    const double g = (t - v_[0]) * scale_;
    int32_t i = 0;
    if (g > 0) i = g < static_cast<double>(start_.size() - 1) ? start_[static_cast<size_t>(g)] : n_;
    // One step forward without a branch, then the answer checked: padded_
    // holds the values between -inf and +inf, which a finite t never and
    // always reaches. Anything else walks.
    const double* p = padded_.data() + 1;
    if (std::isfinite(t)) {
      i += i < n_ && !holds(p[i]);
      if (holds(p[i]) & !holds(p[i - 1])) return i;
    }
    while (i < n_ && !holds(v_[i])) ++i;
    while (i > 0 && holds(v_[i - 1])) --i;
    return i;
  }

  std::vector<double> v_, padded_;
  std::vector<int32_t> start_;
  int32_t n_ = 0;
  double scale_ = 0;
};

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

// The right and left edges of a regular grid's columns and rows, the left
// ones formed as the cell weights form them (xc - w).
struct GridAxes {
  SortedAxis right, left, top, bottom;
};

GridAxes gridAxes(const double* xc, const double* yc, double w, double h, int32_t side) {
  std::vector<double> xr(static_cast<size_t>(side)), xl(xr.size()), yt(xr.size()), yb(xr.size());
  for (int64_t c = 0; c < side; ++c) {
    xr[c] = xc[c];
    xl[c] = xc[c] - w;
    yt[c] = yc[c * side];
    yb[c] = yc[c * side] - h;
  }
  return GridAxes{SortedAxis(std::move(xr)), SortedAxis(std::move(xl)), SortedAxis(std::move(yt)),
                  SortedAxis(std::move(yb))};
}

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
      if ((++segments & 63) == 0) rcall::interruptPoint();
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
  const GridAxes g = gridAxes(xc, yc, w, h, side);
  // The first column with xc >= x and the first row with yc >= y of the
  // segment's second vertex, kept for the next segment, which starts there.
  int64_t kept = -1;
  int32_t keptCol = 0, keptRow = 0;
  forEachViewSegment(view, [&](int32_t k, int64_t v) {
    if ((++segments & 63) == 0) rcall::interruptPoint();
    const double wt = wts[k];
    double b[4];
    if (!std::isfinite(wt) || !viewSegmentBox(fv, v, b)) return all(v, wt);
    // Columns with xc >= xmin and xc - w <= xmax; rows likewise. The first
    // column at or right of xmin is the first of the two ends' (the search
    // is monotone in its value); the columns past xmax start near the last.
    const int32_t pc = kept == v ? keptCol : g.right.firstAtLeast(fv.x[v]);
    const int32_t pr = kept == v ? keptRow : g.top.firstAtLeast(fv.y[v]);
    const int32_t qc = g.right.firstAtLeast(fv.x[v + 1]), qr = g.top.firstAtLeast(fv.y[v + 1]);
    kept = v + 1, keptCol = qc, keptRow = qr;
    const int32_t c0 = std::min(pc, qc), c1 = g.left.firstAboveNear(b[2], std::max(pc, qc));
    const int32_t r0 = std::min(pr, qr), r1 = g.bottom.firstAboveNear(b[3], std::max(pr, qr));
    for (int32_t r = r0; r < r1; ++r)
      for (int32_t c = c0; c < c1; ++c) {
        const double rect[4] = {g.left[c], g.bottom[r], g.right[c], g.top[r]};
        celWts[static_cast<int64_t>(r) * side + c] +=
            cellLength(fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], rect) * wt;
      }
  });
  return quadrix::Status::Ok;
}

namespace {

// A piece given to a cell: the segment's ends (copied while the vertices
// are read in order, so the cells' clipping reads no vertex again) and the
// view's record k.
struct CellPiece {
  double x1, y1, x2, y2;
  int32_t k;
};

// The chosen cells by their column and row among the distinct corners, when
// every cell is a proper box (finite corners, dx and dy finite and not
// negative) and the table of columns x rows stays small: a piece then finds
// the cells its box meets from its columns and rows.
class ChosenCells {
 public:
  bool init(const double* xc, const double* yc, int32_t n, double dx, double dy) {
    if (n <= 0 || !std::isfinite(dx) || !std::isfinite(dy) || !(dx >= 0) || !(dy >= 0))
      return false;
    for (int32_t i = 0; i < n; ++i)
      if (!std::isfinite(xc[i]) || !std::isfinite(yc[i])) return false;
    std::vector<double> xs(xc, xc + n), ys(yc, yc + n);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    nx_ = static_cast<int32_t>(xs.size());
    if (static_cast<int64_t>(xs.size()) * static_cast<int64_t>(ys.size()) > (int64_t(1) << 22))
      return false;
    head_.assign(xs.size() * ys.size(), -1);
    next_.assign(static_cast<size_t>(n), -1);
    // Cells at one place chain in increasing order.
    for (int32_t i = n - 1; i >= 0; --i) {
      const int64_t c = std::lower_bound(xs.begin(), xs.end(), xc[i]) - xs.begin();
      const int64_t r = std::lower_bound(ys.begin(), ys.end(), yc[i]) - ys.begin();
      int32_t& h = head_[static_cast<size_t>(r * nx_ + c)];
      next_[static_cast<size_t>(i)] = h;
      h = i;
    }
    std::vector<double> xl(xs.size()), yb(ys.size());
    for (size_t j = 0; j < xs.size(); ++j) xl[j] = xs[j] - dx;
    for (size_t j = 0; j < ys.size(); ++j) yb[j] = ys[j] - dy;
    right_.reset(new SortedAxis(std::move(xs)));
    left_.reset(new SortedAxis(std::move(xl)));
    top_.reset(new SortedAxis(std::move(ys)));
    bottom_.reset(new SortedAxis(std::move(yb)));
    return true;
  }

  // The first column whose right edge is at or right of x, and the first
  // row whose top is at or above y; x, y numbers.
  int32_t column(double x) const { return right_->firstAtLeast(x); }
  int32_t row(double y) const { return top_->firstAtLeast(y); }

  // f(i) for every cell whose closed box meets the proper box b, whose
  // corners lie in columns pc, qc and rows pr, qr (column(), row()): the
  // first column met is the first of the two (the search is monotone in its
  // value), and the columns past b[2] start next to the last.
  template <class F>
  void visit(const double* b, int32_t pc, int32_t qc, int32_t pr, int32_t qr, F&& f) const {
    const int32_t c0 = std::min(pc, qc), c1 = left_->firstAboveNear(b[2], std::max(pc, qc));
    if (c0 >= c1) return;
    const int32_t r0 = std::min(pr, qr), r1 = bottom_->firstAboveNear(b[3], std::max(pr, qr));
    for (int32_t r = r0; r < r1; ++r)
      for (int32_t c = c0; c < c1; ++c)
        for (int32_t i = head_[static_cast<size_t>(r) * nx_ + c]; i >= 0; i = next_[i]) f(i);
  }

 private:
  int32_t nx_ = 0;
  std::vector<int32_t> head_, next_;
  std::unique_ptr<SortedAxis> right_, left_, top_, bottom_;
};

// The pieces of each cell in segment order, as cellPieces gives them: every
// piece whose box meets the cell's, and every piece with a coordinate that
// is not a number (the cells' boxes are all proper here, or found through
// the cell index that visits improper ones). False when the lists would
// grow past `limit` entries in all.
bool viewCellPieces(const LineView& view, const double* xc, const double* yc, int32_t n,
                    double dx, double dy, int64_t limit,
                    std::vector<std::vector<CellPiece>>& lists) {
  lists.assign(static_cast<size_t>(n), std::vector<CellPiece>());
  const FrameVectors& fv = *view.fv;
  int64_t entries = 0;
  uint32_t pieces = 0;
  ChosenCells chosen;
  const bool table = chosen.init(xc, yc, n, dx, dy);
  CellIndex cells(CellBoxes{xc, yc, dx, dy}, table ? 0 : n);
  if (!table) cells.build();
  // The column and row of the last segment's second vertex, which the next
  // segment of its part starts from.
  int64_t kept = -1;
  int32_t keptCol = 0, keptRow = 0;
  forEachViewSegment(view, [&](int32_t k, int64_t v) {
    if (entries > limit) return;
    if ((++pieces & 63) == 0) rcall::interruptPoint();
    auto give = [&](int32_t i) {
      lists[static_cast<size_t>(i)].push_back(CellPiece{fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], k});
      ++entries;
    };
    double b[4];
    if (!viewSegmentBox(fv, v, b)) {
      if (table) {
        for (int32_t i = 0; i < n; ++i) give(i);
        return;
      }
      b[0] = b[1] = b[2] = b[3] = NAN;
    }
    if (table) {
      const int32_t pc = kept == v ? keptCol : chosen.column(fv.x[v]);
      const int32_t pr = kept == v ? keptRow : chosen.row(fv.y[v]);
      const int32_t qc = chosen.column(fv.x[v + 1]), qr = chosen.row(fv.y[v + 1]);
      kept = v + 1, keptCol = qc, keptRow = qr;
      chosen.visit(b, pc, qc, pr, qr, give);
    } else
      cells.visit(b[0], b[1], b[2], b[3], give);
  });
  return entries <= limit;
}

}  // namespace

quadrix::Status sampleLineView(const LineView& view, const double* xc, const double* yc, int32_t n,
                               double dx, double dy, const IdIndex& index, const double* weights,
                               PlacedPoints& out) {
  const FrameVectors& fv = *view.fv;
  {
    std::vector<std::vector<CellPiece>> lists;
    int64_t vertices = 0;
    for (int32_t k = 0; k < view.m; ++k) {
      const int32_t r = view.ids[k] - 1;
      if (!fv.empty(r)) vertices += fv.partEnd(fv.record[r + 1] - 1) - fv.part[fv.record[r]];
    }
    // The limit of the copied frame, which holds these vertices.
    const int64_t limit = 4 * vertices + (int64_t(1) << 20);
    if (viewCellPieces(view, xc, yc, n, dx, dy, limit, lists)) {
      // One list reused for every cell, its pieces read newest first.
      SegmentList pieces;
      for (int32_t i = 0; i < n; ++i) {
        rcall::interruptPoint();
        const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
        pieces.reset();
        for (const CellPiece& e : lists[static_cast<size_t>(i)]) {
          if (!pieces.addClipped(e.x1, e.y1, e.x2, e.y2, rect, view.ids[e.k], weights[e.k])) {
            printError(msg.allocating);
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

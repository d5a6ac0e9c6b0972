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

#include "base/hooks.h"
#include "base/messages.h"
#include "base/threads.h"
#include "design/cellIndex.h"

// R's generator; its header turns short names into macros, so it comes last.

namespace {

// Calls f(k, v) for every segment of the view's records, in record order and
// within a record in vertex order: the segment of record k from vertex v to
// v + 1, both in one part.
template <class F>
void forEachViewSegment(const LineView& view, int32_t k0, int32_t k1, F&& f) {
  const FrameVectors& fv = *view.fv;
  for (int32_t k = k0; k < k1; ++k) {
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
  [[gnu::always_inline]] int32_t first(double x) const {
    const double* r = right_.data() + 1;
    // Between the edges of c - 1 and c, (x - origin) / step lies near
    // (c - 1, c]: the answer is the guess or one of its neighbours, read
    // from two edges at once.
    const double t = (x - origin_) * perStep_;
    const int32_t g = t > -1 ? (t < n_ ? static_cast<int32_t>(t) + 1 : n_) : 0;
    // The guess itself, tested on the two edges already read, answers
    // nearly always; one round of reads, not two, on the common path.
    const bool atOrPast = r[g] >= x, before = r[g - 1] >= x;
    if (atOrPast & !before) return g;
    int32_t c = g - ((g > 0) & before) + ((g < n_) & !atOrPast);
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
  [[gnu::always_inline]] void place(double x, Place& p) const {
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

// The extent of view records [k0, k1) in one pass over their vertices:
// `any` when a record holds a vertex, `fails` when a coordinate is not a
// number or a record of parts holds no vertex. Without those the box of the
// records' boxes is the box of their vertices, each bound the first vertex
// (in record and vertex order) that attains it, as the records' boxes grown
// in order give it.
struct RunExtent {
  bool any = false, fails = false;
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  // Grown by the extent of the records after: each bound stays unless the
  // later one passes it, so the first vertex that attains it still gives it.
  void then(const RunExtent& e) {
    fails |= e.fails;
    if (!e.any) return;
    if (!any) {
      *this = RunExtent{true, fails, e.b0, e.b1, e.b2, e.b3};
      return;
    }
    b0 = e.b0 < b0 ? e.b0 : b0;
    b1 = e.b1 < b1 ? e.b1 : b1;
    b2 = e.b2 > b2 ? e.b2 : b2;
    b3 = e.b3 > b3 ? e.b3 : b3;
  }
};

RunExtent runExtent(const LineView& view, int32_t k0, int32_t k1) {
  const FrameVectors& fv = *view.fv;
  RunExtent e;
  bool nan = false;
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t r = view.ids[k] - 1;
    if (fv.empty(r)) continue;
    const int64_t v0 = fv.part[fv.record[r]], v1 = fv.partEnd(fv.record[r + 1] - 1);
    if (v1 <= v0) {
      e.fails = true;
      return e;
    }
    int64_t v = v0;
    if (!e.any) {
      b0 = b2 = fv.x[v];
      b1 = b3 = fv.y[v];
      nan |= std::isnan(b0) | std::isnan(b1);
      e.any = true;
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
  e.fails |= nan;
  e.b0 = b0, e.b1 = b1, e.b2 = b2, e.b3 = b3;
  return e;
}

// The fewest records a thread of the extent is given.
constexpr int64_t kExtentRecordsPerThread = int64_t(1) << 15;

// The extent of the chosen records, runs of them on threads; false when it
// cannot be had from their vertices alone.
bool flatExtent(const LineView& view, double box[4], int threads) {
  const int runs = threads::runs(view.m, kExtentRecordsPerThread, threads);
  std::vector<RunExtent> parts(static_cast<size_t>(runs));
  threads::forRuns(view.m, runs, [&](int t, int64_t k0, int64_t k1) {
    parts[static_cast<size_t>(t)] = runExtent(view, static_cast<int32_t>(k0), static_cast<int32_t>(k1));
  });
  RunExtent all;
  for (const RunExtent& e : parts) all.then(e);
  if (all.fails) return false;
  box[0] = all.b0, box[1] = all.b1, box[2] = all.b2, box[3] = all.b3;
  return true;
}

}  // namespace

void lineViewExtent(const LineView& view, double box[4], int threads) {
  if (flatExtent(view, box, threads)) return;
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

namespace {

// The fewest segments a thread of the cell weights is given: below it the
// thread costs more than it saves.
constexpr int64_t kSegmentsPerThread = int64_t(1) << 16;
// The threads of the line passes take chunks of records in turn, a few
// per thread and not too small, so that a thread slowed by other work on
// the machine leaves its share to the others.
constexpr int kChunksPerThread = 4;
constexpr int64_t kSegmentsPerChunk = int64_t(1) << 14;

// The memo of one design's grid: every segment of the last cell weights
// that lies in the closed box of one cell and of no other, with that cell,
// and every segment that meets the closed boxes of two cells and of no
// other, with those (rangeMemo), so that the placement on the same records
// and grid that follows gives it to its cells without looking for them
// again. R runs one design at a time; the memo is written by the weights
// and taken by the placement.
class LineCellMemo {
 public:
  // Room for the cells of the view's segments (by first vertex), each to be
  // written by the weights: the cell, or -1. The memo is forgotten until
  // keep().
  int32_t* space(const LineView& view) {
    valid_ = false;
    cells_.resize(static_cast<size_t>(view.fv->numVertices));
    return cells_.data();
  }
  // The cells written in space() are those of this view on the grid of
  // these column and row edges (right and top, `side` each) and cell size.
  void keep(const LineView& view, const double* rights, const double* tops, int32_t side, double w,
            double h, int64_t vertices) {
    fv_ = *view.fv;
    vertices_ = vertices;
    ids_.assign(view.ids, view.ids + view.m);
    rights_.assign(rights, rights + side);
    tops_.assign(tops, tops + side);
    w_ = w, h_ = h;
    // Edges that do not rise strictly leave cells of one box twice, which
    // no corner names alone.
    valid_ = strictlyRising(rights_) && strictlyRising(tops_);
  }
  // The grid cell (row x side + column) of each of the n cells whose
  // corners (xc, yc) are those of a cell of the kept grid, when the memo
  // was kept for this view, these sizes and such cells; the memo's cells
  // then, with the view's vertices and the grid's side. Null otherwise.
  // The memo is forgotten either way.
  const int32_t* take(const LineView& view, const double* xc, const double* yc, int32_t n,
                      double dx, double dy, std::vector<int32_t>& gridCell, int64_t& vertices,
                      int32_t& gridSide) {
    const bool same = valid_ && sameVectors(*view.fv) && view.m == static_cast<int32_t>(ids_.size()) &&
                      std::equal(ids_.begin(), ids_.end(), view.ids) && dx == w_ && dy == h_;
    valid_ = false;
    if (!same) return nullptr;
    gridCell.resize(static_cast<size_t>(n));
    const int64_t side = static_cast<int64_t>(rights_.size());
    for (int32_t i = 0; i < n; ++i) {
      const int64_t c = exactly(rights_, xc[i]), r = exactly(tops_, yc[i]);
      if (c < 0 || r < 0) return nullptr;
      gridCell[static_cast<size_t>(i)] = static_cast<int32_t>(r * side + c);
    }
    vertices = vertices_;
    gridSide = static_cast<int32_t>(side);
    return cells_.data();
  }
  void forget() { valid_ = false; }
  // Gives back the memory of a large memo once it is taken.
  void releaseLarge() {
    if (cells_.capacity() * sizeof(int32_t) > kKept) cells_ = std::vector<int32_t>();
  }

 private:
  static constexpr size_t kKept = size_t(64) << 20;
  static bool strictlyRising(const std::vector<double>& v) {
    for (size_t i = 1; i < v.size(); ++i)
      if (!(v[i - 1] < v[i])) return false;
    return !v.empty();
  }
  // The place of `x` among the edges, when it is one of them; else -1.
  static int64_t exactly(const std::vector<double>& edges, double x) {
    const auto it = std::lower_bound(edges.begin(), edges.end(), x);
    return it != edges.end() && *it == x ? it - edges.begin() : -1;
  }
  bool sameVectors(const FrameVectors& fv) const {
    return fv.type == fv_.type && fv.x == fv_.x && fv.y == fv_.y && fv.numVertices == fv_.numVertices &&
           fv.part == fv_.part && fv.numParts == fv_.numParts && fv.record == fv_.record &&
           fv.numRecords == fv_.numRecords;
  }
  FrameVectors fv_;
  std::vector<int32_t> ids_, cells_;
  std::vector<double> rights_, tops_;
  double w_ = 0, h_ = 0;
  int64_t vertices_ = 0;
  bool valid_ = false;
};

// The memo of a segment whose closed box meets the closed boxes of the
// cells of columns [c0, c1) and rows [r0, r1): the cell when there is one,
// -2 - 2 x (the first cell) - (0 for the cell to its right, 1 for the cell
// above it) when there are two, -1 otherwise.
inline int32_t rangeMemo(int32_t c0, int32_t c1, int32_t r0, int32_t r1, int32_t side) {
  if (c0 < 0 || r0 < 0 || c1 > side || r1 > side) return -1;
  const int64_t cell = static_cast<int64_t>(r0) * side + c0;
  const int32_t w = c1 - c0, h = r1 - r0;
  if (w == 1 && h == 1) return static_cast<int32_t>(cell);
  if (w == 2 && h == 1) return static_cast<int32_t>(-2 - 2 * cell);
  if (w == 1 && h == 2) return static_cast<int32_t>(-3 - 2 * cell);
  return -1;
}

LineCellMemo& lineCellMemo() {
  static LineCellMemo memo;
  return memo;
}

// The additions to the cells' weights of view records [k0, k1), in
// segment order, handed to `sink`: add(row, cell, value) for one cell, and
// every(v, wt) for a segment (from vertex v) that adds to every cell, in
// cell order. `memo` (per first vertex) gets the cell of every segment that
// lies in the closed box of one cell and of no other, and -1 for every other
// segment. `interrupts` on the host's thread only.
// Returns the vertices of the records.
template <class Sink>
int64_t weighRecords(const LineView& view, const double* wts, const EdgeAxis& cols,
                     const EdgeAxis& rows, int32_t side, int32_t k0, int32_t k1, int32_t* memo,
                     bool interrupts, Sink& sink) {
  int64_t vertices = 0;
  const FrameVectors& fv = *view.fv;
  const double* x = fv.x;
  const double* y = fv.y;
  uint32_t segments = 0;
  // Part by part: each vertex's column and row (first with xc >= x, first
  // with yc >= y) are found once and serve both of its segments; a vertex
  // in the column and row of the one before needs no search.
  EdgeAxis::Place pcol{}, prow{};
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t r = view.ids[k] - 1;
    const double wt = wts[k];
    const bool finite = std::isfinite(wt);
    for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
      const int64_t end = fv.partEnd(p);
      int64_t v = fv.part[p];
      vertices += end - v;
      if (v + 1 >= end) continue;
      cols.place(x[v], pcol);
      rows.place(y[v], prow);
      bool alone = pcol.alone(x[v]) & prow.alone(y[v]);
      for (; v + 1 < end; ++v) {
        if (interrupts && (++segments & 63) == 0) hooks::interruptPoint();
        const double x1 = x[v], y1 = y[v], x2 = x[v + 1], y2 = y[v + 1];
        const bool nextAlone = pcol.alone(x2) & prow.alone(y2);
        if (alone & nextAlone & pcol.holds(x2) & prow.holds(y2) & finite) {
          // Both ends inside the one cell's box: cellLength is the distance.
          const int64_t cell = static_cast<int64_t>(prow.c) * side + pcol.c;
          memo[v] = static_cast<int32_t>(cell);
          sink.add(prow.c, cell, std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)) * wt);
          continue;
        }
        memo[v] = -1;
        const int32_t pc = pcol.c, pr = prow.c;
        cols.place(x2, pcol);
        rows.place(y2, prow);
        alone = pcol.alone(x2) & prow.alone(y2);
        if (!finite || std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) {
          sink.every(v, wt);
          continue;
        }
        // Columns with xc >= xmin and xc - w <= xmax; rows likewise. The
        // first column at or right of xmin is the first of the two ends'
        // (the search is monotone in its value); the columns past xmax
        // start just after the last end's.
        const int32_t qc = pcol.c, qr = prow.c;
        const int32_t c0 = std::min(pc, qc), c1 = cols.past(std::max(x1, x2), std::max(pc, qc) + 1);
        const int32_t r0 = std::min(pr, qr), r1 = rows.past(std::max(y1, y2), std::max(pr, qr) + 1);
        memo[v] = rangeMemo(c0, c1, r0, r1, side);
        for (int32_t row = r0; row < r1; ++row)
          for (int32_t c = c0; c < c1; ++c) {
            const double rect[4] = {cols.left(c), rows.left(row), cols.right(c), rows.right(row)};
            sink.add(row, static_cast<int64_t>(row) * side + c, cellLength(x1, y1, x2, y2, rect) * wt);
          }
      }
    }
  }
  return vertices;
}

// A segment that adds to every cell: lineLength in each cell x the weight,
// in cell order.
// Cells [from, to), or every cell when `to` is negative.
struct EveryCell {
  double* celWts;
  const double* xc;
  const double* yc;
  double w, h;
  int32_t N;
  const FrameVectors* fv;
  int64_t from = 0, to = -1;
  void operator()(int64_t v, double wt) const {
    const double* x = fv->x;
    const double* y = fv->y;
    for (int64_t k = from, end = to < 0 ? N : to; k < end; ++k) {
      const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
      celWts[k] += lineLength(x[v], y[v], x[v + 1], y[v + 1], rect, nullptr) * wt;
    }
  }
};

// The additions made in place, as they come.
struct DirectSink {
  double* celWts;
  const EveryCell& everyCell;
  void add(int32_t, int64_t cell, double value) { celWts[cell] += value; }
  void every(int64_t v, double wt) { everyCell(v, wt); }
};

// The additions of one chunk of records kept in order, to be made after the
// chunks before it: a cell and its value, or (cell -1) a segment that adds
// to every cell, its first vertex and weight in the entry after.
// Twelve bytes, unpadded: the lists are written and read once per level,
// and a cell number and a vertex both fit in 32 bits.
struct __attribute__((packed)) Addition {
  int32_t cell;
  double value;
};
// One list of additions on a cache line of its own (the lists of several
// threads grow at once). Its room is left as it is allocated, not cleared:
// only what a walk writes is read.
struct alignas(64) KeptList {
  std::unique_ptr<Addition[]> room;
  size_t capacity = 0, size = 0;
  // Room for at least `want` additions, keeping the first `keep` written.
  void reserve(size_t want, size_t keep) {
    if (want <= capacity) return;
    std::unique_ptr<Addition[]> more(new Addition[want]);
    std::copy(room.get(), room.get() + keep, more.get());
    room = std::move(more);
    capacity = want;
  }
};
// A chunk's additions by band of rows: the additions to the cells of band b
// go to bands[b], in order, and a segment that adds to every cell to every
// band.
// The lists are written through a cursor per band, held here rather than
// in the lists, over room sized ahead (what the list held at the level
// before, or an even share of `expected`) and doubled when it runs out;
// done() records what was written.
struct KeptSink {
  static constexpr int kMostBands = 64;
  KeptList* bands;
  int count;
  const int32_t* bandOfRow;
  Addition* at[kMostBands];
  Addition* end[kMostBands];
  KeptSink(KeptList* lists, int n, const int32_t* rowBands, int64_t expected)
      : bands(lists), count(n), bandOfRow(rowBands) {
    const size_t share = static_cast<size_t>(expected / n) + 1024;
    for (int b = 0; b < count; ++b) {
      KeptList& list = bands[b];
      list.reserve(share, 0);
      list.size = 0;
      at[b] = list.room.get();
      end[b] = list.room.get() + list.capacity;
    }
  }
  void put(int b, Addition a) {
    if (at[b] == end[b]) {
      KeptList& list = bands[b];
      const size_t used = list.capacity;
      list.reserve(2 * used, used);
      at[b] = list.room.get() + used;
      end[b] = list.room.get() + list.capacity;
    }
    *at[b]++ = a;
  }
  void add(int32_t row, int64_t cell, double value) {
    put(bandOfRow[row], Addition{static_cast<int32_t>(cell), value});
  }
  void every(int64_t v, double wt) {
    for (int b = 0; b < count; ++b) {
      put(b, Addition{-1, wt});
      put(b, Addition{static_cast<int32_t>(v), 0});
    }
  }
  void done() {
    for (int b = 0; b < count; ++b) bands[b].size = static_cast<size_t>(at[b] - bands[b].room.get());
  }
};

// The kept additions of each chunk by band, kept from one level to the
// next: chunk c's of band b at [c * bands + b].
std::vector<KeptList>& keptAdditions() {
  static std::vector<KeptList> kept;
  return kept;
}

}  // namespace

// Each cell adds weight x clipped length of its segments in segment order,
// as lintFrame does, visiting the same cells: every cell for an infinite or
// NaN weight and for a segment with a coordinate that is not a number, else
// the cells whose closed box meets the segment's (any other cell would add
// a length of 0). On the regular grid the refinement lays out, a segment's
// columns and rows follow from its box. Threads take runs of records and
// keep their additions, which are then made run after run: every cell gets
// its additions in segment order, as from one thread.
quadrix::Status lineViewWeights(double* celWts, const double* xc, const double* yc, double w,
                                double h, int32_t N, const LineView& view, const double* wts,
                                int threads) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  const FrameVectors& fv = *view.fv;
  LineCellMemo& memo = lineCellMemo();
  RegularCellGrid regular;
  if (!regular.init(xc, yc, w, h, N)) {
    memo.forget();
    uint32_t segments = 0;
    auto all = [&](int64_t v, double wt) {
      for (int32_t k = 0; k < N; ++k) {
        const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
        celWts[k] += lineLength(fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], rect, nullptr) * wt;
      }
    };
    CellFinder cells(xc, yc, w, h, N);
    forEachViewSegment(view, 0, view.m, [&](int32_t k, int64_t v) {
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
  int32_t* cells = memo.space(view);
  // The threads are sized by the segments the records hold on average; the
  // walks count the chosen records' vertices.
  const double perRecord = fv.numRecords > 0 ? static_cast<double>(fv.numVertices) / fv.numRecords : 0;
  const int runs = threads::runs(static_cast<int64_t>(perRecord * view.m), kSegmentsPerThread, threads);
  const EveryCell everyCell{celWts, xc, yc, w, h, N, &fv};
  int64_t vertices = 0;
  if (runs == 1) {
    DirectSink sink{celWts, everyCell};
    vertices = weighRecords(view, wts, cols, rows, side, 0, view.m, cells, true, sink);
  } else {
    // Chunks of records taken by the threads in turn, each chunk keeping
    // its additions by band of rows; then each band's additions, chunk
    // after chunk, on a thread of its own: every cell gets its additions in
    // the order one walk makes them.
    const int chunks = threads::runs(static_cast<int64_t>(perRecord * view.m), kSegmentsPerChunk,
                                     kChunksPerThread * runs);
    const int bands = std::min<int>(std::min(runs, KeptSink::kMostBands), side);
    std::vector<int32_t> bandOfRow(static_cast<size_t>(side));
    for (int32_t r = 0; r < side; ++r)
      bandOfRow[static_cast<size_t>(r)] = static_cast<int32_t>(static_cast<int64_t>(r) * bands / side);
    std::vector<KeptList>& kept = keptAdditions();
    kept.resize(static_cast<size_t>(chunks) * static_cast<size_t>(bands));
    std::vector<int64_t> counted(static_cast<size_t>(chunks), 0);
    threads::forChunks(view.m, chunks, runs, [&](int t, int c, int64_t k0, int64_t k1) {
      KeptList* mine = kept.data() + static_cast<size_t>(c) * static_cast<size_t>(bands);
      KeptSink sink(mine, bands, bandOfRow.data(), static_cast<int64_t>(perRecord * (k1 - k0)));
      counted[static_cast<size_t>(c)] = weighRecords(view, wts, cols, rows, side, static_cast<int32_t>(k0),
                                                     static_cast<int32_t>(k1), cells, t == 0, sink);
      sink.done();
    });
    for (int64_t c : counted) vertices += c;
    hooks::interruptPoint();
    threads::forRuns(bands, bands, [&](int b, int64_t, int64_t) {
      // The band's cells: rows from the first of band b up to the first of the next.
      int32_t rowLo = 0;
      while (rowLo < side && bandOfRow[static_cast<size_t>(rowLo)] < b) ++rowLo;
      int32_t rowHi = rowLo;
      while (rowHi < side && bandOfRow[static_cast<size_t>(rowHi)] == b) ++rowHi;
      const EveryCell band{celWts, xc, yc, w, h, N, &fv, static_cast<int64_t>(rowLo) * side,
                           static_cast<int64_t>(rowHi) * side};
      for (int c = 0; c < chunks; ++c) {
        const KeptList& list = kept[static_cast<size_t>(c) * bands + b];
        const Addition* a = list.room.get();
        const Addition* end = a + list.size;
        for (; a < end; ++a) {
          if (a->cell >= 0) {
            celWts[a->cell] += a->value;
          } else {
            band(a[1].cell, a->value);
            ++a;
          }
        }
      }
    });
    // Room of a large frame is given back; a small one's serves the next level.
    size_t size = 0;
    for (const KeptList& k : kept) size += k.capacity;
    if (size * sizeof(Addition) > (size_t(64) << 20)) kept = std::vector<KeptList>();
  }
  std::vector<double> tops(static_cast<size_t>(side));
  for (int32_t c = 0; c < side; ++c) tops[static_cast<size_t>(c)] = yc[static_cast<int64_t>(c) * side];
  memo.keep(view, xc, tops.data(), side, w, h, vertices);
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

// The chosen cells on each cell of the memo's grid, in increasing order:
// the grid cells that hold any are the set bits of `held_`, and the g-th
// of them (counted by the bits below it, or read from groupOf_ on a grid
// of few cells) holds onCell_[group_[g] .. group_[g + 1]).
class GridCellLookup {
 public:
  GridCellLookup(const std::vector<int32_t>& gridCell, int32_t n) {
    onCell_.reserve(static_cast<size_t>(n));
    int32_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
      onCell_.emplace_back(gridCell[static_cast<size_t>(i)], i);
      most = std::max(most, gridCell[static_cast<size_t>(i)]);
    }
    std::sort(onCell_.begin(), onCell_.end());
    held_.assign(static_cast<size_t>(most) / 64 + 1, 0);
    for (size_t j = 0; j < onCell_.size(); ++j) {
      const int32_t c = onCell_[j].first;
      if (j == 0 || c != onCell_[j - 1].first) group_.push_back(static_cast<int32_t>(j));
      held_[static_cast<size_t>(c) / 64] |= uint64_t(1) << (c % 64);
    }
    group_.push_back(n);
    below_.resize(held_.size());
    int32_t count = 0;
    for (size_t w = 0; w < held_.size(); ++w) {
      below_[w] = count;
      count += __builtin_popcountll(held_[w]);
    }
    // A grid of few cells has its groups in a table, one read a segment.
    if (most < kMostTabled) {
      groupOf_.assign(static_cast<size_t>(most) + 1, -1);
      for (size_t g = 0; g + 1 < group_.size(); ++g)
        groupOf_[static_cast<size_t>(onCell_[static_cast<size_t>(group_[g])].first)] = static_cast<int32_t>(g);
    }
  }
  // f(i) for every chosen cell i on grid cell c, in increasing order.
  template <class F>
  void forCells(int32_t c, F&& f) const {
    if (!groupOf_.empty()) {
      if (static_cast<size_t>(c) >= groupOf_.size()) return;
      const int32_t g = groupOf_[static_cast<size_t>(c)];
      if (g < 0) return;
      for (int32_t j = group_[static_cast<size_t>(g)]; j < group_[static_cast<size_t>(g) + 1]; ++j)
        f(onCell_[static_cast<size_t>(j)].second);
      return;
    }
    const size_t w = static_cast<size_t>(c) / 64;
    if (w >= held_.size()) return;
    const uint64_t bits = held_[w];
    const int bit = c % 64;
    if (!((bits >> bit) & 1)) return;
    const int32_t g = below_[w] + __builtin_popcountll(bits & ((uint64_t(1) << bit) - 1));
    for (int32_t j = group_[static_cast<size_t>(g)]; j < group_[static_cast<size_t>(g) + 1]; ++j)
      f(onCell_[static_cast<size_t>(j)].second);
  }

 private:
  static constexpr int32_t kMostTabled = int32_t(1) << 20;
  std::vector<std::pair<int32_t, int32_t>> onCell_;
  std::vector<uint64_t> held_;
  std::vector<int32_t> below_, group_, groupOf_;
};

// What one thread of the placement finds the chosen cells by, built once
// for all the chunks it takes: the buckets over the cells' boxes when every
// box is proper (`table`), else the cell index.
struct PlacementCells {
  ChosenCells chosen;
  bool table;
  CellIndex cells;
  PlacementCells(const double* xc, const double* yc, int32_t n, double dx, double dy)
      : table(chosen.init(xc, yc, n, dx, dy)), cells(CellBoxes{xc, yc, dx, dy}, table ? 0 : n) {
    if (!table) cells.build();
  }
};

// The pieces of view records [k0, k1) given to the cells in segment order,
// each with its cell, so that each cell gets those cellPieces gives it:
// every piece whose box meets the cell's, and every piece with a coordinate
// that is not a number (the cells' boxes are all proper here, or found
// through the cell index that visits improper ones). With `lookup` (the
// chosen cells on the cells of the grid whose memo `memo` is), a segment
// the memo gives a grid cell (or two, on a grid of `gridSide` columns) goes
// to the cells on it and to no other: it meets the closed box of that grid
// cell alone, and every cell here is one of the grid's. Returns the entries
// given, stopping once they pass
// `limit`. `interrupts` on the host's thread only; `near` finds the n
// chosen cells.
int64_t viewCellPieces(const LineView& view, int32_t k0, int32_t k1, int32_t n, int64_t limit,
                       GivenPieces& given, const int32_t* memo, const GridCellLookup* lookup,
                       int32_t gridSide, bool interrupts, PlacementCells& near) {
  const FrameVectors& fv = *view.fv;
  int64_t entries = 0;
  uint32_t pieces = 0;
  ChosenCells& chosen = near.chosen;
  const bool table = near.table;
  CellIndex& cells = near.cells;
  // The bucket column and row of the last segment's second vertex, which
  // the next segment of its part starts from.
  int64_t kept = -1;
  int32_t keptCol = 0, keptRow = 0;
  forEachViewSegment(view, k0, k1, [&](int32_t k, int64_t v) {
    if (entries > limit) return;
    if (interrupts && (++pieces & 63) == 0) hooks::interruptPoint();
    auto give = [&](int32_t i) {
      given.add(CellPiece{fv.x[v], fv.y[v], fv.x[v + 1], fv.y[v + 1], k, i});
      ++entries;
    };
    if (memo && memo[v] >= 0) return lookup->forCells(memo[v], give);
    if (memo && memo[v] <= -2) {
      // The two grid cells the segment meets, in the order of the cells.
      const int32_t code = -2 - memo[v];
      const int32_t cell = code / 2;
      lookup->forCells(cell, give);
      return lookup->forCells(code % 2 ? cell + gridSide : cell + 1, give);
    }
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
  return entries;
}

// The fewest segments a thread of the placement walks: below it the
// thread costs more than it saves.
constexpr int64_t kPlacementSegmentsPerThread = int64_t(1) << 16;

}  // namespace

quadrix::Status sampleLineView(const LineView& view, const double* xc, const double* yc, int32_t n,
                               double dx, double dy, const IdIndex& index, const double* weights,
                               PlacedPoints& out, int threads) {
  const FrameVectors& fv = *view.fv;
  {
    // The cells the grid's weights found for the segments, when these are
    // that grid's cells on the same records, and the records' vertices.
    LineCellMemo& memo = lineCellMemo();
    std::vector<int32_t> gridCell;
    int64_t vertices = 0;
    int32_t gridSide = 0;
    const int32_t* memoCells = memo.take(view, xc, yc, n, dx, dy, gridCell, vertices, gridSide);
    if (!memoCells)
      for (int32_t k = 0; k < view.m; ++k) {
        const int32_t r = view.ids[k] - 1;
        if (!fv.empty(r)) vertices += fv.partEnd(fv.record[r + 1] - 1) - fv.part[fv.record[r]];
      }
    // The limit of the copied frame, which holds these vertices.
    const int64_t limit = 4 * vertices + (int64_t(1) << 20);
    std::unique_ptr<GridCellLookup> lookup;
    if (memoCells) lookup.reset(new GridCellLookup(gridCell, n));
    // Chunks of records taken by the threads in turn, each giving its
    // pieces and then putting them in order of cell, clipped to their
    // cells: chunk c's pieces of cell i are cellPieces[c][first[c][i] ..
    // first[c][i + 1]), in the order given (a piece clipped to nothing
    // leaves its slot empty). The chunks' pieces of a cell, chunk after
    // chunk, are those of one walk.
    const int runs = threads::runs(vertices, kPlacementSegmentsPerThread, threads);
    const int chunks = runs > 1 ? threads::runs(vertices, kSegmentsPerChunk, kChunksPerThread * runs) : 1;
    std::vector<int64_t> entries(static_cast<size_t>(chunks), 0);
    std::vector<std::vector<Segment>> cellPieces(static_cast<size_t>(chunks));
    std::vector<std::vector<int64_t>> first(static_cast<size_t>(chunks));
    std::vector<std::unique_ptr<PlacementCells>> near(static_cast<size_t>(runs));
    threads::forChunks(view.m, chunks, runs, [&](int t, int c, int64_t k0, int64_t k1) {
      std::unique_ptr<PlacementCells>& mine = near[static_cast<size_t>(t)];
      if (!mine) mine.reset(new PlacementCells(xc, yc, n, dx, dy));
      GivenPieces given;
      const int64_t e = viewCellPieces(view, static_cast<int32_t>(k0), static_cast<int32_t>(k1), n, limit,
                                       given, memoCells, lookup.get(), gridSide, t == 0, *mine);
      entries[static_cast<size_t>(c)] = e;
      if (e > limit) return;
      std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
      for (int64_t j = 0; j < given.size(); ++j) ++start[static_cast<size_t>(given[j].cell) + 1];
      for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
      std::vector<int64_t> next(start.begin(), start.end() - 1);
      std::vector<Segment> pieces(static_cast<size_t>(given.size()));
      for (int64_t j = 0; j < given.size(); ++j) {
        const CellPiece& p = given[j];
        const size_t i = static_cast<size_t>(p.cell);
        const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
        Segment& slot = pieces[static_cast<size_t>(next[i]++)];
        if (!clipPiece(p.x1, p.y1, p.x2, p.y2, rect, view.ids[p.k], weights[p.k], slot))
          slot.number = kNoPiece;
      }
      cellPieces[static_cast<size_t>(c)].swap(pieces);
      first[static_cast<size_t>(c)].swap(start);
    });
    memo.releaseLarge();
    int64_t total = 0;
    for (int64_t e : entries) total += e;
    if (total <= limit) {
      std::vector<PieceSpan> spans(static_cast<size_t>(n) * static_cast<size_t>(chunks));
      for (int32_t i = 0; i < n; ++i) {
        for (int c = 0; c < chunks; ++c) {
          const Segment* base = cellPieces[static_cast<size_t>(c)].data();
          const std::vector<int64_t>& at = first[static_cast<size_t>(c)];
          spans[static_cast<size_t>(i) * chunks + c] =
              PieceSpan{base + at[static_cast<size_t>(i)], base + at[static_cast<size_t>(i) + 1]};
        }
      }
      drawCellPoints(spans.data(), chunks, n, index, weights, out, threads);
      return quadrix::Status::Ok;
    }
  }
  // Lists too long: the copied frame's index of pieces.
  Frame frame;
  fillFrame(fv, nullptr, view.ids, view.m, frame);
  return sampleFrameCells(frame, xc, yc, n, dx, dy, index, weights, out);
}

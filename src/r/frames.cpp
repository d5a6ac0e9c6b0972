// Entry points on a frame held in memory. Each fills the library's `Frame`
// of chosen records from the R vectors and runs the same grid refinement,
// cell weights, placement and box code as its file counterpart, so that
// the same records in the same order give the same results bit for bit.
#include "r/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "design/cellIndex.h"
#include "design/frameSource.h"
#include "r/frameArgs.h"
#include "design/grts.h"
#include "r/design.h"
#include "design/grtsarea.h"
#include "design/grtslin.h"
#include "design/grtspts.h"
#include "design/lineFrame.h"
#include "base/rcall.h"

#include <Rmath.h>

namespace {

// The messages of this unit. The texts, the file units' names in the allocation
// lines included, are part of the library's interface: callers and tests match
// them exactly.
struct Messages {
  const char* linesOrPolygons = "must be a frame of lines or polygons";
  const char* points = "must be a frame of points";
  const char* squareGrid = "must hold the cells of a square grid";
  const char* cellNumbers = "must hold cell numbers of the grid";
  const char* pointsOnly = "may be NULL only for a frame of points";
  const char* pointList = "must be a list of numeric points";
  const char* allocatingArea = "Error: Allocating memory in grtsarea\n";
  const char* allocatingGrts = "Error: Allocating memory in grts.\n";
  const char* allocatingLin = "Error: Allocating memory in grtslin\n";
  const char* allocatingPts = "Error: Allocating memory in grtspts\n";
};
const Messages msg;

// The length of readShapeFrame's failure list.
const int kShapeFrameFailure = 2;

// Sums the lengths of the segments within each part, in vertex order, into
// one running total: no segment joins the end of a part to the next start.
double lineLength(const FrameVectors& fv, int32_t r) {
  double length = 0;
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p)
    for (int64_t i = fv.part[p]; i + 1 < fv.partEnd(p); ++i) {
      const double dx = fv.x[i + 1] - fv.x[i];
      const double dy = fv.y[i + 1] - fv.y[i];
      length += std::sqrt(dx * dx + dy * dy);
    }
  return length;
}

// The signed areas of the rings summed: outer rings (clockwise) less holes.
double netArea(const FrameVectors& fv, int32_t r, std::vector<ShpPoint>& ring) {
  double area = 0;
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
    ring.clear();
    for (int64_t i = fv.part[p]; i < fv.partEnd(p); ++i) ring.push_back(ShpPoint{fv.x[i], fv.y[i]});
    area += calcArea(ring.data(), 0, static_cast<int32_t>(ring.size()) - 1);
  }
  return area;
}

// Placement on points is not offered: lines and polygons only.
void requireLinesOrPolygons(const FrameVectors& fv, const char* arg) {
  if (fv.points()) rcall::argError(arg, msg.linesOrPolygons);
}

// Fills `frame` with the chosen records (points in place when they can be),
// printing `allocLine` when they
// cannot be held; false then.
bool chosenRecords(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame,
                   const char* allocLine) {
  if (viewPoints(fv, ids, m, frame)) return true;
  try {
    // Strictly increasing ids need no index.
    bool sorted = true;
    for (int32_t i = 1; sorted && i < m; ++i) sorted = ids[i - 1] < ids[i];
    if (sorted) {
      fillFrame(fv, nullptr, ids, m, frame);
    } else {
      const IdIndex index(ids, m);
      fillFrame(fv, &index, ids, m, frame);
    }
    return true;
  } catch (std::bad_alloc&) {
    frame = Frame();
    printError(allocLine);
    return false;
  }
}


// The ids of an entry point on points, or null for NULL: every record.
const int32_t* optionalIds(SEXP ids, const FrameVectors& fv, const char* arg) {
  if (ids == R_NilValue) {
    if (!fv.points()) rcall::argError(arg, msg.pointsOnly);
    return nullptr;
  }
  checkFrameIds(ids, fv, arg);
  return INTEGER(ids);
}

// One weight per id, or null for NULL: weight 1 each.
const double* optionalWeights(SEXP weights, const FrameVectors& fv, int m, const char* arg,
                              const char* other) {
  if (weights == R_NilValue) {
    if (!fv.points()) rcall::argError(arg, msg.pointsOnly);
    return nullptr;
  }
  rcall::requireDouble(weights, arg);
  rcall::requireMinLength(weights, m, arg, other);
  return REAL(weights);
}

// ---- Points in polygons ----------------------------------------------------------

// The boxes of the chosen records, four doubles each.
struct ChosenBoxes {
  const double* box;
  void operator()(int32_t k, double* b) const {
    for (int i = 0; i < 4; ++i) b[i] = box[4 * static_cast<size_t>(k) + i];
  }
};

// Every record's turn at every point, in frame order: the literal walk.
bool scanPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                const double* x, const double* y, int32_t n, double* values, int32_t* numbers,
                const char* allocLine) {
  Frame chosen;
  if (!chosenRecords(fv, ids, m, chosen, allocLine)) return false;
  for (int32_t r = 0; r < chosen.size(); ++r)
    claimRecordPoints(chosen.box.data() + 4 * static_cast<size_t>(r), chosen.vertices(r),
                      chosen.numPoints(r), chosen.partStarts(r), chosen.numParts(r),
                      chosen.number[r], &wts[chosen.position[r]], values, numbers, x, y, n);
  return true;
}

// Chosen records of a frame of polygons with their boxes, in frame order,
// for points located one at a time. A point gets the value and number the
// walk of every chosen record gives it, as long as no weight is negative or
// NaN: an unclaimed point then holds +0 or -0 (weights of -0 and 0 claim
// nothing), and the turn of a record whose box does not hold it changes
// neither its value nor its number. So only the records whose box can hold
// the point need their turns, in frame order as in the walk, and none after
// one has claimed it. A point with a coordinate that is not a number is in
// no box. The vertices of a record are copied only for the points its box
// holds.
class PolygonRecords {
 public:
  explicit PolygonRecords(const FrameVectors& fv) : fv_(fv) {}

  // Keeps record r (0-based) at id position `position`, its box b; its
  // number among the kept records.
  int32_t add(int32_t r, int32_t position, const double* b) {
    record_.push_back(r);
    position_.push_back(position);
    box_.insert(box_.end(), b, b + 4);
    return static_cast<int32_t>(record_.size()) - 1;
  }
  int32_t size() const { return static_cast<int32_t>(record_.size()); }
  const double* boxes() const { return box_.data(); }

  // The turns of kept records ks[0 .. count), increasing, at (px, py).
  void claim(const int32_t* ks, size_t count, double px, double py, const double* wts,
             double& value, int32_t& number) {
    for (size_t i = 0; i < count; ++i) {
      if (value > 0) break;
      const int32_t k = ks[i];
      const double* b = box_.data() + 4 * static_cast<size_t>(k);
      // A proper box that does not hold the point fails the box test, as
      // the buckets of ChosenPolygons take it to.
      if (cellindex::properBox(b) && !(b[0] <= px && px <= b[2] && b[1] <= py && py <= b[3]))
        continue;
      if (!insideRecordBox(b, px, py)) continue;
      const int32_t r = record_[k];
      const int32_t p0 = fv_.record[r], p1 = fv_.record[r + 1];
      const int64_t v0 = fv_.part[p0], v1 = fv_.partEnd(p1 - 1);
      ring_.clear();
      for (int64_t v = v0; v < v1; ++v) ring_.push_back(Vertex{fv_.x[v], fv_.y[v]});
      parts_.clear();
      for (int32_t p = p0; p < p1; ++p) parts_.push_back(static_cast<int32_t>(fv_.part[p] - v0));
      claimRecordPoint(b, ring_.data(), static_cast<int32_t>(ring_.size()), parts_.data(),
                       p1 - p0, r + 1, &wts[position_[k]], value, &number, px, py);
    }
  }

 private:
  const FrameVectors& fv_;
  std::vector<int32_t> record_, position_;
  std::vector<double> box_;
  std::vector<int32_t> parts_;
  std::vector<Vertex> ring_;
};

// Calls f(r, position, box) for every chosen record with geometry, in frame
// order: r 0-based, position its first among the ids.
template <class F>
void forEachChosenPolygon(const FrameVectors& fv, const int32_t* ids, int32_t m, F&& f) {
  const IdIndex index(ids, m);
  for (int32_t r = 0; r < fv.numRecords; ++r) {
    if ((r & 0xffff) == 0) rcall::interruptPoint();
    if (fv.empty(r)) continue;
    const int32_t at = index.find(r + 1);
    if (at < 0) continue;
    double b[4];
    recordBox(fv, r, b);
    f(r, at, b);
  }
}

// Every chosen record, bucketed by its box once: a point takes the turns of
// the records whose box meets it.
class ChosenPolygons {
 public:
  // Throws std::bad_alloc when the records or their buckets cannot be held.
  ChosenPolygons(const FrameVectors& fv, const int32_t* ids, int32_t m) : records_(fv) {
    forEachChosenPolygon(fv, ids, m,
                         [&](int32_t r, int32_t at, const double* b) { records_.add(r, at, b); });
    boxes_.reset(new BoxIndex<ChosenBoxes>(ChosenBoxes{records_.boxes()}, records_.size()));
    boxes_->build();
  }

  // The turns of the records at (px, py), value and number as the walk
  // leaves them from the value and number given.
  void locate(double px, double py, const double* wts, double& value, int32_t& number) {
    if (std::isnan(px) || std::isnan(py)) return;
    boxes_->collect(px, py, px, py, found_);
    records_.claim(found_.data(), found_.size(), px, py, wts, value, number);
  }

 private:
  PolygonRecords records_;
  std::unique_ptr<BoxIndex<ChosenBoxes>> boxes_;
  std::vector<int32_t> found_;
};

// Proper closed boxes of about one size (the cells of a grid), bucketed on
// a grid of buckets at least as large as the largest box, so that a box
// lies in at most two buckets along each axis. A bucket number comes from
// one monotone function of a coordinate, for boxes and queries alike, so
// two boxes that meet share a bucket whatever the rounding.
class SizedBoxes {
 public:
  // Buckets the proper boxes of finite bounds among boxes[0 .. count); the
  // others are met by no query.
  SizedBoxes(const double* boxes, int32_t count) : boxes_(boxes), stamp_(count, 0u) {
    double ex0 = INFINITY, ey0 = INFINITY, ex1 = -INFINITY, ey1 = -INFINITY;
    double wide = 0, tall = 0;
    std::vector<int32_t> proper;
    for (int32_t k = 0; k < count; ++k) {
      if (!bucketed(k)) continue;
      const double* b = box(k);
      proper.push_back(k);
      ex0 = std::min(ex0, b[0]), ex1 = std::max(ex1, b[2]);
      ey0 = std::min(ey0, b[1]), ey1 = std::max(ey1, b[3]);
      wide = std::max(wide, b[2] - b[0]), tall = std::max(tall, b[3] - b[1]);
    }
    if (proper.empty()) {
      start_.assign(2, 0);
      return;
    }
    ox_ = ex0, oy_ = ey0;
    // Buckets of the largest box's size, fewer when that would make more
    // than about four per box.
    const double cap = 4.0 * static_cast<double>(proper.size()) + 16;
    double fx = wide > 0 ? (ex1 - ex0) / wide : 1, fy = tall > 0 ? (ey1 - ey0) / tall : 1;
    fx = std::max(1.0, std::min(fx, cap)), fy = std::max(1.0, std::min(fy, cap));
    if (fx * fy > cap) {
      const double f = std::sqrt(cap / (fx * fy));
      fx = std::max(1.0, fx * f), fy = std::max(1.0, fy * f);
    }
    nx_ = static_cast<int32_t>(fx), ny_ = static_cast<int32_t>(fy);
    scaleX_ = nx_ > 1 && ex1 > ex0 ? nx_ / (ex1 - ex0) : 0;
    scaleY_ = ny_ > 1 && ey1 > ey0 ? ny_ / (ey1 - ey0) : 0;
    if (!std::isfinite(scaleX_) || scaleX_ == 0) nx_ = 1, scaleX_ = 0;
    if (!std::isfinite(scaleY_) || scaleY_ == 0) ny_ = 1, scaleY_ = 0;
    start_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
    auto each = [&](int32_t k, auto&& f) {
      const double* b = box(k);
      for (int32_t by = bucket(b[1], oy_, scaleY_, ny_); by <= bucket(b[3], oy_, scaleY_, ny_); ++by)
        for (int32_t bx = bucket(b[0], ox_, scaleX_, nx_); bx <= bucket(b[2], ox_, scaleX_, nx_);
             ++bx)
          f(static_cast<size_t>(by) * nx_ + bx);
    };
    for (int32_t k : proper) each(k, [&](size_t e) { ++start_[e + 1]; });
    for (size_t e = 1; e < start_.size(); ++e) start_[e] += start_[e - 1];
    items_.resize(static_cast<size_t>(start_.back()));
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (int32_t k : proper) each(k, [&](size_t e) { items_[fill[e]++] = k; });
  }

  bool bucketed(int32_t k) const {
    const double* b = box(k);
    return cellindex::properBox(b) && std::isfinite(b[0]) && std::isfinite(b[1]) &&
           std::isfinite(b[2]) && std::isfinite(b[3]);
  }

  // Calls f(k) once for every bucketed box k that meets the closed query
  // box (proper, finite or not).
  template <class F>
  void visit(const double* q, F&& f) {
    if (++tick_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0u);
      tick_ = 1;
    }
    const int32_t bx0 = bucket(q[0], ox_, scaleX_, nx_), bx1 = bucket(q[2], ox_, scaleX_, nx_);
    const int32_t by0 = bucket(q[1], oy_, scaleY_, ny_), by1 = bucket(q[3], oy_, scaleY_, ny_);
    for (int32_t by = by0; by <= by1; ++by)
      for (int32_t bx = bx0; bx <= bx1; ++bx) {
        const size_t e = static_cast<size_t>(by) * nx_ + bx;
        for (int32_t i = start_[e]; i < start_[e + 1]; ++i) {
          const int32_t k = items_[i];
          if (stamp_[k] == tick_) continue;
          stamp_[k] = tick_;
          if (cellindex::meets(box(k), q)) f(k);
        }
      }
  }

 private:
  const double* box(int32_t k) const { return boxes_ + 4 * static_cast<size_t>(k); }
  static int32_t bucket(double v, double origin, double scale, int32_t n) {
    if (n <= 1) return 0;
    const double t = std::floor((v - origin) * scale);
    if (!(t > 0)) return 0;
    if (t >= n - 1) return n - 1;
    return static_cast<int32_t>(t);
  }

  const double* boxes_;
  double ox_ = 0, oy_ = 0, scaleX_ = 0, scaleY_ = 0;
  int32_t nx_ = 1, ny_ = 1;
  std::vector<int32_t> start_, items_;
  std::vector<uint32_t> stamp_;
  uint32_t tick_ = 0;
};

// The chosen records met by a few cells (upper-right corners xc, yc; width
// w, height h), each cell with the list of the records whose box meets its
// closed box, in frame order. A point inside the closed box of its cell
// can only be held by records of that list; any other point (or a cell
// that is not a proper box) is located among every chosen record, bucketed
// the first time one is met.
class CellPolygons {
 public:
  // Throws std::bad_alloc when the records or their lists cannot be held.
  CellPolygons(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* xc,
               const double* yc, int32_t n, double w, double h)
      : fv_(fv), ids_(ids), m_(m), records_(fv) {
    // One list per distinct cell; sites of one cell share it.
    cellOf_.resize(static_cast<size_t>(n));
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    auto same = [&](int32_t a, int32_t b) {
      return bitsOf(xc[a]) == bitsOf(xc[b]) && bitsOf(yc[a]) == bitsOf(yc[b]);
    };
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      if (bitsOf(xc[a]) != bitsOf(xc[b])) return bitsOf(xc[a]) < bitsOf(xc[b]);
      if (bitsOf(yc[a]) != bitsOf(yc[b])) return bitsOf(yc[a]) < bitsOf(yc[b]);
      return a < b;
    });
    for (int32_t i = 0; i < n; ++i) {
      const int32_t site = order[i];
      if (i == 0 || !same(order[i - 1], site)) {
        const double b[4] = {xc[site] - w, yc[site] - h, xc[site], yc[site]};
        cellBox_.insert(cellBox_.end(), b, b + 4);
      }
      cellOf_[site] = static_cast<int32_t>(cellBox_.size() / 4) - 1;
    }
    const int32_t cells = static_cast<int32_t>(cellBox_.size() / 4);
    SizedBoxes index(cellBox_.data(), cells);
    listed_.resize(static_cast<size_t>(cells));
    for (int32_t c = 0; c < cells; ++c) listed_[c] = index.bucketed(c);
    // (cell, record) pairs in frame order, then one list per cell. A record
    // whose box is not proper may pass the box test anywhere: it joins every
    // list.
    std::vector<int32_t> pairCell, pairRecord;
    forEachChosenPolygon(fv, ids, m, [&](int32_t r, int32_t at, const double* b) {
      int32_t k = -1;
      auto join = [&](int32_t c) {
        if (k < 0) k = records_.add(r, at, b);
        pairCell.push_back(c);
        pairRecord.push_back(k);
      };
      if (cellindex::properBox(b))
        index.visit(b, join);
      else
        for (int32_t c = 0; c < cells; ++c) join(c);
    });
    start_.assign(static_cast<size_t>(cells) + 1, 0);
    for (int32_t c : pairCell) ++start_[static_cast<size_t>(c) + 1];
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    list_.resize(pairCell.size());
    std::vector<size_t> fill(start_.begin(), start_.end() - 1);
    for (size_t e = 0; e < pairCell.size(); ++e) list_[fill[pairCell[e]]++] = pairRecord[e];
  }

  // locate() of ChosenPolygons for a point of the cell of `site`.
  void locate(int32_t site, double px, double py, const double* wts, double& value,
              int32_t& number) {
    const int32_t c = cellOf_[site];
    const double* b = cellBox_.data() + 4 * static_cast<size_t>(c);
    if (listed_[c] && b[0] <= px && px <= b[2] && b[1] <= py && py <= b[3]) {
      records_.claim(list_.data() + start_[c], start_[c + 1] - start_[c], px, py, wts, value,
                     number);
      return;
    }
    if (!all_) all_.reset(new ChosenPolygons(fv_, ids_, m_));
    all_->locate(px, py, wts, value, number);
  }

 private:
  static uint64_t bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  }

  const FrameVectors& fv_;
  const int32_t* ids_;
  int32_t m_;
  PolygonRecords records_;
  std::vector<int32_t> cellOf_;
  std::vector<double> cellBox_;
  std::vector<char> listed_;  // whether the cell's list holds its records
  std::vector<size_t> start_;
  std::vector<int32_t> list_;
  std::unique_ptr<ChosenPolygons> all_;
};

// Whether the weights allow the located points of ChosenPolygons: none
// negative or NaN.
bool locatable(const double* wts, int32_t m) {
  for (int32_t i = 0; i < m; ++i)
    if (!(wts[i] >= 0)) return false;
  return true;
}

// The walk's values and numbers, each point located through the records'
// boxes (weights neither negative nor NaN).
void indexedPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                   const double* x, const double* y, int32_t n, double* values,
                   int32_t* numbers) {
  ChosenPolygons polygons(fv, ids, m);
  for (int32_t i = 0; i < n; ++i) {
    if ((i & 63) == 0) rcall::interruptPoint();
    polygons.locate(x[i], y[i], wts, values[i], numbers[i]);
  }
}

// pointInPolygonFile on the frame's chosen records: list(mdm, id). The
// index serves whenever it gives the walk's results; `reference` walks.
SEXP pointsInFrame(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights, bool reference) {
  const FrameVectors fv = frameArgument(frame, "frame");
  requireLinesOrPolygons(fv, "frame");
  rcall::requireDouble(x, "x");
  rcall::requireDouble(y, "y");
  checkFrameIds(ids, fv, "ids");
  rcall::requireDouble(weights, "weights");
  const int n = rcall::length32(x, "x");
  const int m = rcall::length32(ids, "ids");
  rcall::requireMinLength(y, n, "y", "x");
  rcall::requireMinLength(weights, m, "weights", "ids");
  const char* allocLine = msg.allocatingArea;
  std::vector<double> values;
  std::vector<int32_t> numbers;
  {
    try {
      values.assign(static_cast<size_t>(n), 0.0);
      numbers.assign(static_cast<size_t>(n), -1);
    } catch (std::bad_alloc&) {
      printError(allocLine);
      return rcall::failureList(1);
    }
    const double* wts = REAL(weights);
    bool indexed = !reference && locatable(wts, m);
    if (indexed) {
      try {
        indexedPoints(fv, INTEGER(ids), m, wts, REAL(x), REAL(y), n, values.data(),
                      numbers.data());
      } catch (std::bad_alloc&) {
        // Nothing drawn, nothing printed: the walk starts afresh.
        indexed = false;
        std::fill(values.begin(), values.end(), 0.0);
        std::fill(numbers.begin(), numbers.end(), -1);
      }
    }
    if (!indexed && !scanPoints(fv, INTEGER(ids), m, wts, REAL(x), REAL(y), n, values.data(),
                                numbers.data(), allocLine))
      return rcall::failureList(1);
  }
  return inPolygonList(values, numbers);
}

// ---- Sites in polygons -----------------------------------------------------------

// The rounds of the polygon placement. Round r draws k candidates for every
// site still open (k = 4, doubled each round up to 4096), as three runs of
// uniform draws on (0, 1) over all of them, site by site and k per site:
// the x offsets, the y offsets, the acceptance draws. Candidate j of site s
// is (xc[s] - w u, yc[s] - h v); it is accepted when it lies in a record
// (value > 0, the record's weight) and its acceptance draw is at most value
// / the largest weight, and the site takes its first accepted candidate.
// After 40 rounds the sites still open are left unplaced.
struct PolygonSites {
  std::vector<double> x, y;
  std::vector<int32_t> id;
  int32_t open = 0;
};

const int kMaxRounds = 40;
const int32_t kFirstBatch = 4, kLastBatch = 4096;

// False when the walk's records could not be held (its line printed);
// std::bad_alloc when the candidates cannot.
bool placeInPolygons(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                     const double* xc, const double* yc, int32_t n, double w, double h,
                     PolygonSites& out) {
  out.x.assign(static_cast<size_t>(n), NA_REAL);
  out.y.assign(static_cast<size_t>(n), NA_REAL);
  out.id.assign(static_cast<size_t>(n), NA_INTEGER);
  // The largest weight, as max() gives it: not a number when one is not.
  double top = -INFINITY;
  for (int32_t i = 0; i < m; ++i) {
    if (std::isnan(wts[i])) {
      top = wts[i];
      break;
    }
    if (wts[i] > top) top = wts[i];
  }
  // Records that cannot be bucketed are walked instead, to the same values.
  bool indexed = locatable(wts, m);
  std::unique_ptr<CellPolygons> polygons;
  if (indexed) {
    try {
      polygons.reset(new CellPolygons(fv, ids, m, xc, yc, n, w, h));
    } catch (std::bad_alloc&) {
      indexed = false;
    }
  }
  std::vector<int32_t> open(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) open[i] = i;
  std::vector<double> u, v, keep, px, py, values;
  std::vector<int32_t> numbers;
  int32_t batch = kFirstBatch;
  for (int round = 1; !open.empty() && round <= kMaxRounds; ++round) {
    const size_t k = static_cast<size_t>(batch);
    const size_t count = open.size() * k;
    if (count > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    u.resize(count);
    v.resize(count);
    keep.resize(count);
    rcall::unwindProtect([&] {
      for (size_t t = 0; t < count; ++t) u[t] = Rf_runif(0.0, 1.0);
      for (size_t t = 0; t < count; ++t) v[t] = Rf_runif(0.0, 1.0);
      for (size_t t = 0; t < count; ++t) keep[t] = Rf_runif(0.0, 1.0);
      return R_NilValue;
    });
    px.resize(count);
    py.resize(count);
    for (size_t j = 0; j < open.size(); ++j)
      for (size_t c = 0; c < k; ++c) {
        const size_t t = j * k + c;
        px[t] = xc[open[j]] - w * u[t];
        py[t] = yc[open[j]] - h * v[t];
      }
    // Without the index every record takes its turn at every candidate.
    if (!indexed) {
      values.assign(count, 0.0);
      numbers.assign(count, -1);
      if (!scanPoints(fv, ids, m, wts, px.data(), py.data(), static_cast<int32_t>(count),
                      values.data(), numbers.data(), msg.allocatingArea))
        return false;
    }
    size_t still = 0;
    for (size_t j = 0; j < open.size(); ++j) {
      const int32_t site = open[j];
      bool placed = false;
      for (size_t c = 0; c < k && !placed; ++c) {
        if ((c & 63) == 0) rcall::interruptPoint();
        const size_t t = j * k + c;
        double value = 0;
        int32_t number = -1;
        if (indexed) {
          polygons->locate(site, px[t], py[t], wts, value, number);
        } else {
          value = values[t];
          number = numbers[t];
        }
        if (value > 0 && keep[t] <= value / top) {
          out.x[site] = px[t];
          out.y[site] = py[t];
          out.id[site] = number;
          placed = true;
        }
      }
      if (!placed) open[still++] = site;
    }
    open.resize(still);
    Rprintf("Sites placed: %d of %d\n", n - static_cast<int32_t>(still), n);
    if (batch < kLastBatch) batch = std::min(batch * 2, kLastBatch);
  }
  out.open = static_cast<int32_t>(open.size());
  return true;
}

}  // namespace


SEXP frameLevels(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                 SEXP weights) {
  return rcall::entry("frameLevels", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    const LevelArgs a = levelArgs(sampleSize, shift, startLev, maxLev);
    // NULL ids and weights on points: every record (an empty one holds no
    // cell and widens no box), weight 1 each, read where they lie.
    const int32_t* pick = optionalIds(ids, fv, "ids");
    const int m = pick ? rcall::length32(ids, "ids") : fv.numRecords;
    const double* wts = optionalWeights(weights, fv, m, "weights", "ids");
    Grid g;
    quadrix::Status status = quadrix::Status::Failed;
    {
      Frame chosen;
      LineView lines;
      if (lineView(fv, pick, m, lines)) chosen.lines = &lines;
      if (chosen.lines || chosenRecords(fv, pick, m, chosen, msg.allocatingGrts)) {
        // The header the working shapefile of these records would have.
        ShpHeader h{};
        h.shapeType = fv.type;
        double box[4];
        if (chosen.lines)
          lineViewExtent(lines, box);
        else
          frameExtent(chosen, box);
        h.xmin = box[0], h.ymin = box[1], h.xmax = box[2], h.ymax = box[3];
        status = drawGrid(nullptr, h, a, nullptr, wts, m, &chosen, nullptr, g);
      }
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return gridList(g);
  });
}

SEXP frameBox(SEXP frame, SEXP ids) {
  return rcall::entry("frameBox", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    checkFrameIds(ids, fv, "ids");
    const int m = rcall::length32(ids, "ids");
    double box[4];
    {
      Frame chosen;
      if (!chosenRecords(fv, INTEGER(ids), m, chosen, msg.allocatingGrts))
        return rcall::failureList(1);
      frameExtent(chosen, box);
    }
    return boxList(box);
  });
}

SEXP frameLinSample(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return rcall::entry("frameLinSample", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { checkFrameIds(ids, fv, "ids"); });
    const int n = a.n, m = a.m;
    const double w = a.w, h = a.h;
    PlacedPoints out;
    quadrix::Status status = quadrix::Status::Failed;
    {
      const char* allocLine = msg.allocatingLin;
      Frame chosen;
      LineView lines;
      const bool inPlace = lineView(fv, INTEGER(ids), m, lines);
      if (!inPlace && !chosenRecords(fv, INTEGER(ids), m, chosen, allocLine))
        return rcall::failureList(1);
      if (!out.allocate(n)) {
        printError(allocLine);
        return rcall::failureList(1);
      }
      const IdIndex index(INTEGER(ids), m);
      rcall::getRNGstate();
      try {
        status = inPlace ? sampleLineView(lines, REAL(xc), REAL(yc), n, w, h, index, REAL(weights), out)
                         : sampleFrameCells(chosen, REAL(xc), REAL(yc), n, w, h, index, REAL(weights), out);
      } catch (std::bad_alloc&) {
        printError(allocLine);
      }
      rcall::putRNGstate();
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return placedPoints(out);
  });
}

SEXP framePointCells(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP cells) {
  return rcall::entry("framePointCells", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    if (!fv.points()) rcall::argError("frame", msg.points);
    rcall::requireDouble(xc, "xc");
    rcall::requireDouble(yc, "yc");
    const double w = rcall::scalarDouble(dx, "dx");
    const double h = rcall::scalarDouble(dy, "dy");
    checkFrameIds(ids, fv, "ids");
    rcall::requireInteger(cells, "cells");
    const int N = rcall::length32(xc, "xc");
    rcall::requireMinLength(yc, N, "yc", "xc");
    const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(N))));
    if (static_cast<int64_t>(side) * side != N)
      rcall::argError("xc", msg.squareGrid);
    const int m = rcall::length32(ids, "ids");
    const int k = rcall::length32(cells, "cells");
    const int32_t* sel = INTEGER(cells);
    for (int i = 0; i < k; ++i)
      if (sel[i] < 1 || sel[i] > N) rcall::argError("cells", msg.cellNumbers);
    std::vector<int32_t> point, cell;
    {
      std::vector<char> chosen;
      try {
        chosen.assign(static_cast<size_t>(N), 0);
        for (int i = 0; i < k; ++i) chosen[static_cast<size_t>(sel[i] - 1)] = 1;
        pointCells(REAL(xc), REAL(yc), side, w, h, fv.x, fv.y, INTEGER(ids), m, chosen, point,
                   cell);
      } catch (std::bad_alloc&) {
        printError(msg.allocatingPts);
        return rcall::failureList(1);
      }
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
      SEXP p = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(point.size()));
      SET_VECTOR_ELT(res, 0, p);
      std::copy(point.begin(), point.end(), INTEGER(p));
      SEXP c = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cell.size()));
      SET_VECTOR_ELT(res, 1, c);
      std::copy(cell.begin(), cell.end(), INTEGER(c));
      rcall::setNames(res, {"point", "cell"});
      UNPROTECT(1);
      return res;
    });
  });
}

SEXP framePlacePoints(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP sint, SEXP ids,
                      SEXP weights, SEXP cells, SEXP offsets) {
  return rcall::entry("framePlacePoints", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    if (!fv.points()) rcall::argError("frame", msg.points);
    rcall::requireDouble(xc, "xc");
    rcall::requireDouble(yc, "yc");
    const double w = rcall::scalarDouble(dx, "dx");
    const double h = rcall::scalarDouble(dy, "dy");
    const double interval = rcall::scalarDouble(sint, "sint");
    const int32_t* pick = optionalIds(ids, fv, "ids");
    const int m = pick ? rcall::length32(ids, "ids") : fv.numRecords;
    const double* wts = optionalWeights(weights, fv, m, "weights", "ids");
    rcall::requireInteger(cells, "cells");
    const int N = rcall::length32(xc, "xc");
    rcall::requireMinLength(yc, N, "yc", "xc");
    const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(N))));
    if (static_cast<int64_t>(side) * side != N) rcall::argError("xc", msg.squareGrid);
    const int k = rcall::length32(cells, "cells");
    const int32_t* sel = INTEGER(cells);
    for (int i = 0; i < k; ++i)
      if (sel[i] < 1 || sel[i] > N) rcall::argError("cells", msg.cellNumbers);
    rcall::requireDouble(offsets, "offsets");
    rcall::requireMinLength(offsets, k, "offsets", "cells");
    std::vector<int32_t> site;
    bool fits = false;
    {
      const PointSiteFrame f{REAL(xc), REAL(yc), side, w, h, fv.x, fv.y, pick, m, wts, interval};
      bool failed = false;
      rcall::getRNGstate();
      try {
        placePointSites(f, sel, REAL(offsets), k, site, fits);
      } catch (std::bad_alloc&) {
        failed = true;
      }
      rcall::putRNGstate();
      if (failed) {
        printError(msg.allocatingPts);
        return rcall::failureList(1);
      }
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
      SEXP id = Rf_allocVector(INTSXP, k);
      SET_VECTOR_ELT(res, 0, id);
      int* out = INTEGER(id);
      for (int s = 0; s < k; ++s) {
        const int32_t p = site[static_cast<size_t>(s)];
        out[s] = p < 0 ? NA_INTEGER : pick ? pick[p] : p + 1;
      }
      SET_VECTOR_ELT(res, 1, Rf_ScalarLogical(fits ? TRUE : FALSE));
      rcall::setNames(res, {"id", "fits"});
      UNPROTECT(1);
      return res;
    });
  });
}

SEXP framePointInPolygonCall(const char* entryName, bool reference, SEXP frame, SEXP x, SEXP y,
                             SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    return pointsInFrame(frame, x, y, ids, weights, reference);
  });
}

SEXP framePointInPolygon(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights) {
  return framePointInPolygonCall("framePointInPolygon", false, frame, x, y, ids, weights);
}

SEXP framePlacePolygons(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids,
                        SEXP weights) {
  return rcall::entry("framePlacePolygons", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { checkFrameIds(ids, fv, "ids"); });
    PolygonSites sites;
    bool ok = false;
    {
      rcall::getRNGstate();
      try {
        ok = placeInPolygons(fv, INTEGER(ids), a.m, REAL(weights), REAL(xc), REAL(yc), a.n, a.w,
                             a.h, sites);
      } catch (std::bad_alloc&) {
        printError(msg.allocatingArea);
      }
      rcall::putRNGstate();
    }
    if (!ok) return rcall::failureList(1);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
      SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sites.x.size()));
      SET_VECTOR_ELT(res, 0, x);
      std::copy(sites.x.begin(), sites.x.end(), REAL(x));
      SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sites.y.size()));
      SET_VECTOR_ELT(res, 1, y);
      std::copy(sites.y.begin(), sites.y.end(), REAL(y));
      SEXP id = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(sites.id.size()));
      SET_VECTOR_ELT(res, 2, id);
      std::copy(sites.id.begin(), sites.id.end(), INTEGER(id));
      SET_VECTOR_ELT(res, 3, Rf_ScalarInteger(sites.open));
      rcall::setNames(res, {"x", "y", "id", "open"});
      UNPROTECT(1);
      return res;
    });
  });
}

SEXP frameSizes(SEXP frame) {
  return rcall::entry("frameSizes", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    // A point measures 1, or 0 when empty: written straight into the result.
    if (fv.points())
      return rcall::unwindProtect([&] {
        SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(fv.numRecords));
        double* out = REAL(res);
        for (int32_t r = 0; r < fv.numRecords; ++r) out[r] = fv.empty(r) ? 0.0 : 1.0;
        return res;
      });
    std::vector<double> sizes(static_cast<size_t>(fv.numRecords), 0.0);
    {
      std::vector<ShpPoint> ring;
      for (int32_t r = 0; r < fv.numRecords; ++r) {
        if ((r & 0xffff) == 0) rcall::interruptPoint();
        if (fv.empty(r)) continue;
        sizes[r] = fv.type == ShapeType::Point ? 1.0 : fv.type == ShapeType::PolyLine ? lineLength(fv, r) : netArea(fv, r, ring);
      }
    }
    return rcall::unwindProtect([&] {
      SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sizes.size()));
      std::copy(sizes.begin(), sizes.end(), REAL(res));
      return res;
    });
  });
}

SEXP sfPointCoordinates(SEXP points) {
  return rcall::entry("sfPointCoordinates", [&]() -> SEXP {
    if (TYPEOF(points) != VECSXP) rcall::argError("points", msg.pointList);
    const R_xlen_t n = XLENGTH(points);
    bool numeric = true;
    SEXP res = rcall::unwindProtect([&] {
      SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
      SEXP xs = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(out, 0, xs);
      SEXP ys = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(out, 1, ys);
      double* x = REAL(xs);
      double* y = REAL(ys);
      // Every point is an object of its own, far from the others: each is
      // fetched into the cache some points ahead of its reading (its header
      // and, 48 bytes on, its coordinates).
      const R_xlen_t ahead = 32;
      for (R_xlen_t i = 0; i < n; ++i) {
#if defined(__GNUC__)
        if (i + ahead < n) {
          const char* next = reinterpret_cast<const char*>(VECTOR_ELT(points, i + ahead));
          __builtin_prefetch(next);
          __builtin_prefetch(next + 48);
        }
#endif
        const SEXP p = VECTOR_ELT(points, i);
        const R_xlen_t len = XLENGTH(p);
        x[i] = y[i] = NA_REAL;
        if (TYPEOF(p) == REALSXP) {
          if (len >= 2) x[i] = REAL(p)[0], y[i] = REAL(p)[1];
        } else if (TYPEOF(p) == INTSXP) {
          const int* v = INTEGER(p);
          if (len >= 2 && v[0] != NA_INTEGER && v[1] != NA_INTEGER) x[i] = v[0], y[i] = v[1];
        } else {
          numeric = false;
          break;
        }
      }
      rcall::setNames(out, {"x", "y"});
      UNPROTECT(1);
      return out;
    });
    if (!numeric) rcall::argError("points", msg.pointList);
    return res;
  });
}

SEXP readShapeFrame(SEXP path) {
  return rcall::entry("readShapeFrame", [&]() -> SEXP {
    rcall::requireString(path, "path");
    FrameData d;
    const quadrix::Status status = readFrameFile(rcall::firstString(path), d);
    // readShapeFrame fails as the readers do, with two NULL elements.
    if (!quadrix::ok(status)) return rcall::failureList(kShapeFrameFailure);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 7));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(d.type));
      auto real = [&](int k, const std::vector<double>& v) {
        SEXP s = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
        SET_VECTOR_ELT(res, k, s);
        std::copy(v.begin(), v.end(), REAL(s));
      };
      auto integer = [&](int k, const std::vector<int32_t>& v) {
        SEXP s = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
        SET_VECTOR_ELT(res, k, s);
        std::copy(v.begin(), v.end(), INTEGER(s));
      };
      real(1, d.x);
      real(2, d.y);
      if (d.type != ShapeType::Point) {
        integer(3, d.part);
        integer(4, d.record);
      }
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 5, box);
      std::copy(d.box, d.box + 4, REAL(box));
      SET_VECTOR_ELT(res, 6, Rf_ScalarInteger(d.turned));
      rcall::setNames(res, {"type", "x", "y", "part", "record", "box", "turned"});
      UNPROTECT(1);
      return res;
    });
  });
}


// Points located in the polygons of a frame held in memory, and the sites
// placed in them: the walk of every chosen record, the located form through
// the records' boxes that gives the same values, and the rounds of the
// polygon placement.
#include "design/framePolygons.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "design/cellIndex.h"
#include "design/grtsarea.h"
#include "base/hooks.h"
#include "base/missing.h"
#include "base/messages.h"


namespace {

// ---- Points in polygons ----------------------------------------------------------

// The boxes of the chosen records, four doubles each.
struct ChosenBoxes {
  const double* box;
  void operator()(int32_t k, double* b) const {
    for (int i = 0; i < 4; ++i) b[i] = box[4 * static_cast<size_t>(k) + i];
  }
};

}  // namespace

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

namespace {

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
      // A site's candidates mostly meet the same record: its vertices are
      // copied once for them.
      if (r != copied_) {
        const int64_t v0 = fv_.part[p0], v1 = fv_.partEnd(p1 - 1);
        ring_.clear();
        for (int64_t v = v0; v < v1; ++v) ring_.push_back(Vertex{fv_.x[v], fv_.y[v]});
        parts_.clear();
        for (int32_t p = p0; p < p1; ++p) parts_.push_back(static_cast<int32_t>(fv_.part[p] - v0));
        copied_ = r;
      }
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
  int32_t copied_ = -1;  // the record whose vertices ring_ and parts_ hold
};

// Calls f(r, position, box) for every chosen record with geometry, in frame
// order: r 0-based, position its first among the ids.
template <class F>
void forEachChosenPolygon(const FrameVectors& fv, const int32_t* ids, int32_t m, F&& f) {
  const IdIndex index(ids, m);
  for (int32_t r = 0; r < fv.numRecords; ++r) {
    if ((r & 0xffff) == 0) hooks::interruptPoint();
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

}  // namespace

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
    if ((i & 63) == 0) hooks::interruptPoint();
    polygons.locate(x[i], y[i], wts, values[i], numbers[i]);
  }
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

const int kMaxRounds = 40;
const int32_t kFirstBatch = 4, kLastBatch = 4096;

// False when the walk's records could not be held (its line printed);
// std::bad_alloc when the candidates cannot.
bool placeInPolygons(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                     const double* xc, const double* yc, int32_t n, double w, double h,
                     PolygonSites& out) {
  out.x.assign(static_cast<size_t>(n), quadrix::naReal());
  out.y.assign(static_cast<size_t>(n), quadrix::naReal());
  out.id.assign(static_cast<size_t>(n), quadrix::kNaInteger);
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
    hooks::drawing([&] {
      for (size_t t = 0; t < count; ++t) u[t] = hooks::uniform(0.0, 1.0);
      for (size_t t = 0; t < count; ++t) v[t] = hooks::uniform(0.0, 1.0);
      for (size_t t = 0; t < count; ++t) keep[t] = hooks::uniform(0.0, 1.0);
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
                      values.data(), numbers.data(), text::allocatingGrtsarea))
        return false;
    }
    size_t still = 0;
    size_t tried = 0;
    for (size_t j = 0; j < open.size(); ++j) {
      const int32_t site = open[j];
      bool placed = false;
      for (size_t c = 0; c < k && !placed; ++c) {
        if ((tried++ & 63) == 0) hooks::interruptPoint();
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
    hooks::printf(text::sitesPlaced, n - static_cast<int32_t>(still), n);
    if (batch < kLastBatch) batch = std::min(batch * 2, kLastBatch);
  }
  out.open = static_cast<int32_t>(open.size());
  return true;
}


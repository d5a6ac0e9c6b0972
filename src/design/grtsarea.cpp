// Polygon cell weights (Sutherland-Hodgman clipping), point-in-polygon and
// polygon cell weights by integration. The R entry points pointInPolygonObj
// and pointInPolygonFile are in r/design.cpp.
#include "design/grtsarea.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "design/cellIndex.h"
#include "design/vectors.h"
#include "design/working.h"
#include "design/grtslin.h"
#include "geom/geom.h"
#include "base/hooks.h"
#include "base/messages.h"

namespace {

// The lines of insideShape when a record cannot be read.
const WalkLines insideShapeLines = {text::allocatingGrtsarea, text::readingGrtsarea};

}  // namespace


namespace {

// The box beyond which the clipped area of a ring is exactly 0, or a box
// that is not a number when that cannot be told. A cell left or right of the
// ring's vertices is emptied by the first two passes without a new vertex. A
// cell above or below is emptied by the last two when every vertex of the
// first two passes lies beyond it; their crossing points lie between the two
// ends of a ring edge but for rounding, which is bounded by a few units in
// the last place of the largest coordinate M as long as no slope overflows:
// every edge clipped there has |dx| at least the narrowest nonzero |dx| of
// the ring (the closing join of the first pass, last vertex to second,
// included) or the narrowest cell width.
//
// What the query needs of the ring is kept in its figures, the same at
// every level: its box, M (not a number when a coordinate is not finite)
// and the narrowest nonzero |dx|.
struct RingFigure {
  double box[4];
  double M, minDx;
  double area;  // withinRingArea of the ring
};

void ringFigure(const Vertex* v, int32_t n, RingFigure& f) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  double M = 0, minDx = INFINITY;
  f.area = withinRingArea(v, 0, n - 1);
  for (int32_t i = 0; i < n; ++i) {
    const double x = v[i].x, y = v[i].y;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      f.box[0] = f.box[1] = f.box[2] = f.box[3] = NAN;
      f.M = f.minDx = NAN;
      return;
    }
    // Plain comparisons on finite values: the extremes std::min and
    // std::max would give.
    if (x < x0) x0 = x;
    if (x1 < x) x1 = x;
    if (y < y0) y0 = y;
    if (y1 < y) y1 = y;
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double a = ax < ay ? ay : ax;
    if (M < a) M = a;
    if (i + 1 < n) {
      const double dx = std::fabs(v[i + 1].x - x);
      if (dx > 0 && dx < minDx) minDx = dx;
    }
  }
  f.box[0] = x0, f.box[1] = y0, f.box[2] = x1, f.box[3] = y1;
  if (n >= 2) {
    const double dx = std::fabs(v[1].x - v[n - 1].x);
    if (dx > 0 && dx < minDx) minDx = dx;
  }
  f.M = M, f.minDx = minDx;
}

// The ring's query for cells of the narrowest width cellWidth.
void ringQuery(const RingFigure& f, double cellWidth, double* q) {
  const double M = f.M, minDx = f.minDx;
  const double D = cellWidth < minDx ? cellWidth : minDx;
  if (!(M <= 0x1p1000) || !(D > 0) || !(M < D * 0x1p998)) {
    q[0] = q[1] = q[2] = q[3] = NAN;
    return;
  }
  const double margin = M * 0x1p-40 + 0x1p-1000;
  q[0] = f.box[0], q[1] = f.box[1] - margin, q[2] = f.box[2], q[3] = f.box[3] + margin;
}

// Adds weight x clipped area of every ring of one record to the cells, each
// ring visiting only the cells where its area can differ from 0; 0 x an
// infinite weight is not a number, and then every cell is visited.
class AreaWeights {
 public:
  AreaWeights(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N)
      : celWts_(celWts), xc_(xc), yc_(yc), w_(w), h_(h), N_(N),
        cells_(xc, yc, w, h, N),
        acc_(static_cast<size_t>(N > 0 ? N : 0)),
        touched_(acc_.size()) {}

  // The rings of a record: all its vertices when it has one part (whatever
  // its part start says), else part by part.
  template <class F>
  static void forEachRing(const Vertex* pts, int32_t numPoints, const int32_t* parts,
                          int32_t numParts, F&& f) {
    if (numParts <= 1) {
      f(pts, numPoints);
      return;
    }
    for (int32_t p = 0; p < numParts; ++p) {
      const int32_t begin = parts[p];
      const int32_t end = p + 1 < numParts ? parts[p + 1] : numPoints;
      f(pts + begin, end - begin);
    }
  }

  // `figures` holds one RingFigure per ring of the record, in ring order,
  // or is null (they are then found here).
  void add(const Vertex* pts, int32_t numPoints, const int32_t* parts, int32_t numParts,
           double wt, const RingFigure* figures = nullptr) {
    if (!figures) {
      own_.clear();
      forEachRing(pts, numPoints, parts, numParts, [&](const Vertex* v, int32_t n) {
        own_.emplace_back();
        ringFigure(v, n, own_.back());
      });
      figures = own_.data();
    }
    int32_t at = 0;
    auto figure = [&](const Vertex*, int32_t) -> const RingFigure& { return figures[at++]; };
    if (std::isfinite(wt) &&
        oneCell(figures, numParts <= 1 ? 1 : numParts, wt, pts, numPoints, parts, numParts))
      return;
    if (numParts <= 1) {
      ring(pts, numPoints, wt, figure(pts, numPoints), [&](int32_t k, double a) { celWts_[k] += a; });
      return;
    }
    // Several rings: the signed areas of all rings are summed per cell
    // before the sign is tested, so holes subtract from the rings around
    // them and a cell with a net of 0 or less is left unchanged. Cells no
    // ring reaches keep a net of 0.
    list_.clear();
    forEachRing(pts, numPoints, parts, numParts, [&](const Vertex* v, int32_t n) {
      ring(v, n, wt, figure(v, n), [&](int32_t k, double a) {
        if (!touched_[k]) {
          touched_[k] = 1;
          list_.push_back(k);
        }
        acc_[k] += a;
      });
    });
    for (int32_t k : list_) {
      if (acc_[k] > 0) celWts_[k] += acc_[k];
      acc_[k] = 0;
      touched_[k] = 0;
    }
  }

 private:
  // The record's rings when the box of all their queries meets one cell
  // alone: a ring's query lies in that box, so it meets that cell or none,
  // and the record adds to that cell what the rings' own visits add. False,
  // with nothing added, when the box meets more cells or none, or a query
  // is not a proper box (it then meets every cell).
  bool oneCell(const RingFigure* figures, int32_t rings, double wt, const Vertex* pts,
               int32_t numPoints, const int32_t* parts, int32_t numParts) {
    double all[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    queries_.resize(4 * static_cast<size_t>(rings));
    for (int32_t i = 0; i < rings; ++i) {
      double* q = &queries_[4 * static_cast<size_t>(i)];
      ringQuery(figures[i], cells_.minWidth(), q);
      if (!cellindex::properBox(q)) return false;
      if (q[0] < all[0]) all[0] = q[0];
      if (q[1] < all[1]) all[1] = q[1];
      if (q[2] > all[2]) all[2] = q[2];
      if (q[3] > all[3]) all[3] = q[3];
    }
    int32_t met = 0, cell = -1;
    cells_.visit(all[0], all[1], all[2], all[3], [&](int32_t k) {
      ++met;
      cell = k;
    });
    if (met != 1) return false;
    const double rect[4] = {xc_[cell] - w_, yc_[cell] - h_, xc_[cell], yc_[cell]};
    auto area = [&](const Vertex* v, int32_t n, const RingFigure& f) {
      return cellArea(cell, v, n, f) * wt;
    };
    // The cells a query visits: those whose closed box meets it, and every
    // cell that is not a proper box.
    auto meets = [&](int32_t i) {
      return !cellindex::properBox(rect) ||
             cellindex::meets(rect, &queries_[4 * static_cast<size_t>(i)]);
    };
    if (numParts <= 1) {
      if (meets(0)) celWts_[cell] += area(pts, numPoints, figures[0]);
      return true;
    }
    double acc = 0;
    int32_t at = 0;
    forEachRing(pts, numPoints, parts, numParts, [&](const Vertex* v, int32_t n) {
      const int32_t i = at++;
      if (meets(i)) acc += area(v, n, figures[i]);
    });
    if (acc > 0) celWts_[cell] += acc;
    return true;
  }

  // The area of a ring in cell k. When its vertices are all finite, a cell
  // that holds the ring's box holds every vertex, and the clipped area
  // there is the figure's own, found without the clipping. A large ring
  // against many cells is long: a check every 64 clips costs nothing beside
  // the clipping.
  double cellArea(int32_t k, const Vertex* v, int32_t n, const RingFigure& f) {
    if ((++clips_ & 63) == 0) hooks::interruptPoint();
    const double rect[4] = {xc_[k] - w_, yc_[k] - h_, xc_[k], yc_[k]};
    const double* box = f.box;
    const bool within = box[0] >= rect[0] && box[2] <= rect[2] && box[1] >= rect[1] &&
                        box[3] <= rect[3];
    return within ? f.area : clipPolygonArea(rect, v, 0, n - 1, lists_);
  }

  template <class F>
  void ring(const Vertex* v, int32_t n, double wt, const RingFigure& f, F&& addTo) {
    auto clip = [&](int32_t k) { addTo(k, cellArea(k, v, n, f) * wt); };
    if (!std::isfinite(wt)) {
      for (int32_t k = 0; k < N_; ++k) clip(k);
      return;
    }
    double q[4];
    ringQuery(f, cells_.minWidth(), q);
    cells_.visit(q[0], q[1], q[2], q[3], clip);
  }

  double* celWts_;
  const double *xc_, *yc_;
  double w_, h_;
  int32_t N_;
  CellFinder cells_;
  std::vector<double> acc_;
  std::vector<char> touched_;
  std::vector<int32_t> list_;
  std::vector<RingFigure> own_;
  std::vector<double> queries_;  // the ring queries of oneCell's record
  ClipLists lists_;
  uint32_t clips_ = 0;
};

}  // namespace

quadrix::Status areaIntersection(double* celWts, const double* xc, const double* yc, double w,
                                 double h, int32_t N, const ShpHeader* header, FILE* fp,
                                 const int32_t* ids, const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    AreaWeights area(celWts, xc, yc, w, h, N);
    const IdIndex index(ids, m);
    return walkChosen(fp, *header, Layout::Poly, &index, cellWalkLines,
                      Keep::WithGeometry, [&](const WalkRecord& rec, int32_t i) {
                        area.add(rec.points.data(), rec.numPoints(), rec.parts.data(),
                                 rec.numParts(), wts[i]);
                        return quadrix::Status::Ok;
                      });
  } catch (std::bad_alloc&) {
    hooks::printf("%s", text::allocatingGrtslin);
    return quadrix::Status::Failed;
  }
}

// The figures of every ring of a frame's records, built at the first level
// and kept with the frame for the next ones; `first[r]` is the first ring
// of record r. `points` and `count` tell the frame they were built from.
struct RingFigures {
  const Vertex* points = nullptr;
  size_t count = 0;
  std::vector<int64_t> first;
  std::vector<RingFigure> rings;
};

void RingFiguresHolder::reset(RingFigures* figures) noexcept {
  delete held_;
  held_ = figures;
}

namespace {

const RingFigures* frameFigures(const Frame& frame) {
  const RingFigures* held = frame.ringFigures.get();
  if (held && held->points == frame.points.data() && held->count == frame.points.size() &&
      held->first.size() == static_cast<size_t>(frame.size()) + 1)
    return held;
  frame.ringFigures.reset();
  try {
    std::unique_ptr<RingFigures> f(new RingFigures);
    f->points = frame.points.data();
    f->count = frame.points.size();
    f->first.reserve(static_cast<size_t>(frame.size()) + 1);
    f->rings.reserve(static_cast<size_t>(frame.firstPart.back()) + 1);
    f->first.push_back(0);
    for (int32_t r = 0; r < frame.size(); ++r) {
      AreaWeights::forEachRing(frame.vertices(r), frame.numPoints(r), frame.partStarts(r),
                               frame.numParts(r), [&](const Vertex* v, int32_t n) {
                                 f->rings.emplace_back();
                                 ringFigure(v, n, f->rings.back());
                               });
      f->first.push_back(static_cast<int64_t>(f->rings.size()));
    }
    frame.ringFigures.reset(f.release());
  } catch (std::bad_alloc&) {
    // Without figures every level finds them again.
    return nullptr;
  }
  return frame.ringFigures.get();
}

}  // namespace

quadrix::Status areaFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                          int32_t N, const Frame& frame, const double* wts) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    AreaWeights area(celWts, xc, yc, w, h, N);
    const RingFigures* figures = frameFigures(frame);
    for (int32_t r = 0; r < frame.size(); ++r)
      area.add(frame.vertices(r), frame.numPoints(r), frame.partStarts(r), frame.numParts(r),
               wts[frame.position[r]], figures ? &figures->rings[figures->first[r]] : nullptr);
  } catch (std::bad_alloc&) {
    hooks::printf("%s", text::allocatingGrtslin);
    return quadrix::Status::Failed;
  }
  return quadrix::Status::Ok;
}

// ---- Point-in-polygon -------------------------------------------------------------------

namespace {

// The stored record box as a ring: the box test holds exactly when
// xmin < px <= xmax and ymin < py <= ymax.
void boxRing(const double* b, Vertex ring[5]) {
  ring[0] = {b[0], b[1]};
  ring[1] = {b[0], b[3]};
  ring[2] = {b[2], b[3]};
  ring[3] = {b[2], b[1]};
  ring[4] = {b[0], b[1]};
}

// One record's turn at one point not yet claimed (value not positive): the
// point is tested against the record's box ring and then its rings, and
// takes the record's weight (1 without ids, `weight` null) when it lies in
// an odd number of them.
inline void claimOne(const Vertex* box, const Vertex* pts, int32_t numPoints, const int32_t* parts,
                     int32_t numParts, int32_t number, const double* weight, double& value,
                     int32_t* numberOut, double px, double py) {
  if (insidePolygon(box, 5, px, py)) {
    if (numParts < 2) {
      value += insidePolygon(pts, numPoints, px, py);
    } else {
      for (int32_t k = 0; k < numParts; ++k) {
        const int32_t first = parts[k];
        const int32_t last = k + 1 < numParts ? parts[k + 1] : numPoints;
        value += insidePolygon(pts + first, last - first, px, py);
      }
    }
  }
  // Even-odd over the record's rings, so holes and overlapping parts
  // cancel.
  value = std::fmod(std::trunc(value), 2.0);
  if (weight && value == 1) value = *weight;
  if (numberOut) *numberOut = value > 0 ? number : -1;
}

// One record's turn at every point, in point order.
void claimPoints(const double* b, const Vertex* pts, int32_t numPoints, const int32_t* parts,
                 int32_t numParts, int32_t number, const double* weight, double* values,
                 int32_t* numbers, const double* x, const double* y, int32_t n) {
  Vertex box[5];
  boxRing(b, box);
  for (int32_t i = 0; i < n; ++i) {
    // Many points against a ring of many vertices is long: a check every
    // 64 points costs nothing beside the tests.
    if ((i & 63) == 0) hooks::interruptPoint();
    // A positive value means an earlier record has claimed the point.
    if (values[i] > 0) continue;
    claimOne(box, pts, numPoints, parts, numParts, number, weight, values[i],
             numbers ? &numbers[i] : nullptr, x[i], y[i]);
  }
}

}  // namespace

void claimRecordPoints(const double* box, const Vertex* pts, int32_t numPoints,
                       const int32_t* parts, int32_t numParts, int32_t number,
                       const double* weight, double* values, int32_t* numbers, const double* x,
                       const double* y, int32_t n) {
  claimPoints(box, pts, numPoints, parts, numParts, number, weight, values, numbers, x, y, n);
}

bool insideRecordBox(const double* b, double px, double py) {
  Vertex box[5];
  boxRing(b, box);
  return insidePolygon(box, 5, px, py) != 0;
}

void claimRecordPoint(const double* b, const Vertex* pts, int32_t numPoints, const int32_t* parts,
                      int32_t numParts, int32_t number, const double* weight, double& value,
                      int32_t* numberOut, double px, double py) {
  if (value > 0) return;
  Vertex box[5];
  boxRing(b, box);
  claimOne(box, pts, numPoints, parts, numParts, number, weight, value, numberOut, px, py);
}

quadrix::Status insideShape(double* values, int32_t* numbers, const double* x, const double* y,
                            int32_t n, const ShpHeader* header, FILE* fp, const int32_t* ids,
                            const double* weights, int32_t m) {
  for (int32_t i = 0; i < n; ++i) values[i] = 0;
  const IdIndex index(ids, ids ? m : 0);
  return walkChosen(fp, *header, Layout::Poly, ids ? &index : nullptr, insideShapeLines,
                    Keep::NonNull, [&](const WalkRecord& rec, int32_t j) {
                      claimPoints(rec.box, rec.points.data(), rec.numPoints(), rec.parts.data(),
                                  rec.numParts(), rec.number, ids ? &weights[j] : nullptr, values,
                                  numbers, x, y, n);
                      return quadrix::Status::Ok;
                    });
}

// Points against the chosen records of the named file (source given) or of
// every "*.shp" file.
quadrix::Status locatePoints(const std::string* source, const double* x, const double* y, int32_t n,
                             const int32_t* ids, const double* weights, int32_t m,
                             std::vector<double>& values, std::vector<int32_t>& numbers) {
  PlacementFile file;
  if (!quadrix::ok(file.open(source, ids, m, text::occuredPointInPolygonFile))) return quadrix::Status::Failed;
  try {
    values.assign(static_cast<size_t>(n), 0.0);
    numbers.assign(static_cast<size_t>(n), -1);
  } catch (std::bad_alloc&) {
    printError(text::allocatingGrtsarea);
    return quadrix::Status::Failed;
  }
  if (insideShape(values.data(), numbers.data(), x, y, n, &file.header(), file.file(), ids,
                  weights, m) != quadrix::Status::Ok) {
    printError(text::insideShapeCall);
    return quadrix::Status::Failed;
  }
  return quadrix::Status::Ok;
}

// ---- Polygon cell weights by integration ------------------------------------------------

namespace {

struct RecordBoxes {
  const double* box;
  void operator()(int32_t k, double* b) const {
    for (int i = 0; i < 4; ++i) b[i] = box[4 * static_cast<size_t>(k) + i];
  }
};

// The smallest and largest of v[0 .. n-1], or not a number when one is not.
void extent(const double* v, int32_t n, double* lo, double* hi) {
  *lo = INFINITY, *hi = -INFINITY;
  for (int32_t j = 0; j < n; ++j) {
    if (std::isnan(v[j])) {
      *lo = *hi = NAN;
      return;
    }
    *lo = std::min(*lo, v[j]), *hi = std::max(*hi, v[j]);
  }
}

// Without `hold`, every cell has insideShape read the whole file. Else,
// when no weight is negative and the chosen records fit in memory, they are
// read once, and each cell puts its lattice only to the records whose
// stored box meets it, in file order. A point outside a record's box comes
// out of that record's turn with the value it had (0, or a weight that is
// not a number) unless the value was negative, which only a negative weight
// can make; so the values, and the cell weights, are those of the full walk.
quadrix::Status integrate(double* celWts, const double* xc, const double* yc, int32_t a, double w,
                          double h, int32_t N, const ShpHeader* header, FILE* fp,
                          const int32_t* ids, const double* wts, int32_t m, bool hold) {
  int32_t n = a % 2 != 0 ? a : a + 1;
  if (n < 5) n = 5;
  // insideShape takes the n x n lattice points as one 32-bit count.
  const int64_t points = static_cast<int64_t>(n) * n;
  std::vector<double> xlo, ylo, s, xs, ys, latX, latY, vals, rows;
  try {
    if (points > INT32_MAX) throw std::bad_alloc();
    xlo.resize(N > 0 ? static_cast<size_t>(N) : 0);
    ylo.resize(xlo.size());
    s.resize(static_cast<size_t>(n));
    xs.resize(s.size());
    ys.resize(s.size());
    rows.resize(s.size());
    latX.resize(static_cast<size_t>(points));
    latY.resize(latX.size());
    vals.resize(latX.size());
  } catch (std::bad_alloc&) {
    hooks::printf("%s", text::allocatingGrtsarea);
    return quadrix::Status::Failed;
  }
  for (int32_t i = 0; i < N; ++i) {
    xlo[i] = xc[i] - w;
    ylo[i] = yc[i] - h;
  }
  // Simpson coefficients 1, 4, 2, 4, ..., 2, 4, 1.
  for (int32_t j = 0; j < n; ++j) s[j] = (j == 0 || j == n - 1) ? 1 : (j % 2 == 1 ? 4 : 2);

  bool inMemory = hold && N > 0;
  for (int32_t i = 0; inMemory && ids && i < m; ++i)
    if (wts[i] < 0) inMemory = false;
  Frame frame;
  std::vector<int32_t> found;
  if (inMemory) {
    try {
      const IdIndex index(ids, ids ? m : 0);
      inMemory = quadrix::ok(loadFrame(fp, *header, Layout::Poly, ids ? &index : nullptr, frame));
      // visit() names each record at most once, so `found` never grows.
      if (inMemory) found.reserve(static_cast<size_t>(frame.size()));
    } catch (std::bad_alloc&) {
      inMemory = false;
    }
    if (!inMemory) frame = Frame();
  }
  BoxIndex<RecordBoxes> records(RecordBoxes{frame.box.data()}, frame.size());
  if (inMemory) records.build();

  for (int32_t i = 0; i < N; ++i) {
    const double hx = (xc[i] - xlo[i]) / (n - 1);
    const double hy = (yc[i] - ylo[i]) / (n - 1);
    for (int32_t j = 0; j < n; ++j) {
      xs[j] = xlo[i] + j * hx;
      ys[j] = ylo[i] + j * hy;
    }
    // Lattice point l * n + j is (x_j, y_l): x runs fastest.
    grid::rep(latX.data(), xs.data(), n, 0.0);
    grid::rep2(latY.data(), ys.data(), n, 0.0);
    if (inMemory) {
      double q[4];
      extent(xs.data(), n, &q[0], &q[2]);
      extent(ys.data(), n, &q[1], &q[3]);
      records.collect(q[0], q[1], q[2], q[3], found);
      std::fill(vals.begin(), vals.end(), 0.0);
      for (int32_t r : found)
        claimPoints(&frame.box[4 * static_cast<size_t>(r)], frame.vertices(r), frame.numPoints(r),
                    frame.partStarts(r), frame.numParts(r), frame.number[r],
                    ids ? &wts[frame.position[r]] : nullptr, vals.data(), nullptr, latX.data(),
                    latY.data(), static_cast<int32_t>(points));
    } else if (insideShape(vals.data(), nullptr, latX.data(), latY.data(),
                           static_cast<int32_t>(points), header, fp, ids, wts, m) !=
               quadrix::Status::Ok) {
      printError(text::insideShapeFcn);
      printError(text::occurredGrtsarea);
      return quadrix::Status::Failed;
    }
    for (int32_t l = 0; l < n; ++l) {
      rows[l] = 0;
      for (int32_t j = 0; j < n; ++j) rows[l] += s[j] * vals[static_cast<size_t>(l) * n + j];
    }
    double total = 0;
    for (int32_t l = 0; l < n; ++l) total += s[l] * rows[l];
    celWts[i] = total * hx * hy / 9;
  }
  return quadrix::Status::Ok;
}

}  // namespace

quadrix::Status pintFcnWalk(double* celWts, const double* xc, const double* yc, int32_t a, double w,
                            double h, int32_t N, const ShpHeader* header, FILE* fp,
                            const int32_t* ids, const double* wts, int32_t m) {
  return integrate(celWts, xc, yc, a, w, h, N, header, fp, ids, wts, m, false);
}

quadrix::Status pintFcn(double* celWts, const double* xc, const double* yc, int32_t a, double w,
                        double h, int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                        const double* wts, int32_t m) {
  return integrate(celWts, xc, yc, a, w, h, N, header, fp, ids, wts, m, true);
}

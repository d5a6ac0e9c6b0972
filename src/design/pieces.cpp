// Line pieces and the points placed on them (see pieces.h).
#include "design/pieces.h"

#include <cmath>
#include <new>
#include <vector>

#include "base/hooks.h"
#include "base/missing.h"
#include "base/threads.h"
#include "geom/geom.h"

// R's generator and sign. Its header turns short names (sign, runif, dt, pt,
// ...) into macros, so it comes after every other header.

bool clipCrossing(double x1, double y1, double x2, double y2, const double* rect, int32_t number,
                  double weight, Segment& out) {
  double c[4];
  const double len = lineLength(x1, y1, x2, y2, rect, c);
  if (!(len > 0)) return false;
  out = Segment{c[0], c[1], c[2], c[3], number, len * weight};
  return true;
}

bool addSegment(SegmentList& list, const Segment& piece) {
  return list.add(piece.x1, piece.y1, piece.x2, piece.y2, piece.number, piece.measure);
}

void deallocateSegments(SegmentList& list) { list.clear(); }

const Segment* findSegment(const SegmentList& list, double target, double* sum) {
  double c = 0;
  const Segment* hit = nullptr;
  list.forEachNewestFirst([&](const Segment& s) {
    if (hit) return;
    c += s.measure;
    if (c > target) hit = &s;
  });
  *sum = c;
  return hit;
}

namespace {

// The sign of x as R's sign() gives it: -1, 0 or 1, a NaN as it is.
double sign(double x) {
  if (std::isnan(x)) return x;
  return x > 0 ? 1 : (x == 0 ? 0 : -1);
}

}  // namespace

// Vertical pieces move along y only; others along x by the share of t that
// the slope leaves to x, then along the line. The arithmetic is kept as it
// is: placed points are reproduced bit for bit.
void pointOnSegment(const Segment* s, double t, double* x, double* y) {
  const double dx = s->x2 - s->x1;
  const double dy = s->y2 - s->y1;
  if (dx == 0) {
    *x = s->x1;
    *y = s->y1 + sign(dy) * t;
  } else {
    *x = s->x1 + sign(dx) * std::sqrt(t * t / (dy * dy / (dx * dx) + 1));
    *y = s->y1 + (dy / dx) * (*x - s->x1);
  }
}

bool PlacedPoints::allocate(int32_t n) {
  try {
    x.assign(static_cast<size_t>(n), quadrix::naReal());
    y.assign(static_cast<size_t>(n), quadrix::naReal());
    lid.assign(static_cast<size_t>(n), quadrix::kNaInteger);
  } catch (std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

double uniform(double a, double b) {
  double u = 0;
  hooks::drawing([&] { u = hooks::uniform(a, b); });
  return u;
}

// The total measure of a cell's pieces, newest first as eachNewestFirst(f)
// hands them to f (which returns true to stop).
template <class Each>
double cellTotal(Each&& eachNewestFirst) {
  double total = 0;
  eachNewestFirst([&](const Segment& s) {
    total += s.measure;
    return false;
  });
  return total;
}

// The point of cell i at the draw u of its total: the first piece at which
// the running sum passes u (findSegment).
template <class Each>
void placeDrawn(Each&& eachNewestFirst, double u, const IdIndex& index, const double* weights,
                int32_t i, PlacedPoints& out) {
  double c = 0;
  const Segment* hit = nullptr;
  eachNewestFirst([&](const Segment& s) {
    c += s.measure;
    if (c > u) hit = &s;
    return hit != nullptr;
  });
  if (!hit) return;  // nothing to draw from, or rounding left u past the last piece
  const double t = (c - u) / weights[index.find(hit->number)];
  pointOnSegment(hit, t, &out.x[i], &out.y[i]);
  out.lid[i] = hit->number;
}

// Draws the point of cell i from its pieces. The draw is made even when the
// total is 0 (R then returns 0 without using the generator), so the draws
// follow the cells one for one.
template <class Each>
void drawPoint(Each&& eachNewestFirst, const IdIndex& index, const double* weights, int32_t i,
               PlacedPoints& out) {
  const double u = uniform(0, cellTotal(eachNewestFirst));
  placeDrawn(eachNewestFirst, u, index, weights, i, out);
}

// The pieces of `count` spans, newest first.
auto spanPieces(const PieceSpan* spans, int count) {
  return [spans, count](auto&& f) {
    for (int k = count; k-- > 0;)
      for (const Segment* s = spans[k].end; s != spans[k].first;) {
        --s;
        if (s->number != kNoPiece && f(*s)) return;
      }
  };
}

// The fewest cells a thread of the placement's draws is given.
constexpr int64_t kCellsPerThread = 128;

}  // namespace

void drawCellPoint(const SegmentList& list, const IdIndex& index, const double* weights,
                   int32_t i, PlacedPoints& out) {
  drawPoint(
      [&](auto&& f) {
        bool done = false;
        list.forEachNewestFirst([&](const Segment& s) {
          if (!done) done = f(s);
        });
      },
      index, weights, i, out);
}

void drawCellPoint(const PieceSpan* spans, int count, const IdIndex& index, const double* weights,
                   int32_t i, PlacedPoints& out) {
  drawPoint(spanPieces(spans, count), index, weights, i, out);
}

void drawCellPoints(const PieceSpan* spans, int count, int32_t n, const IdIndex& index,
                    const double* weights, PlacedPoints& out, int threads) {
  std::vector<double> drawn(static_cast<size_t>(n));
  const int runs = threads::runs(n, kCellsPerThread, threads);
  threads::forRuns(n, runs, [&](int, int64_t i0, int64_t i1) {
    for (int64_t i = i0; i < i1; ++i)
      drawn[static_cast<size_t>(i)] = cellTotal(spanPieces(spans + i * count, count));
  });
  hooks::interruptPoint();
  // The draws of uniform(0, total), cell after cell, as drawCellPoint makes them.
  hooks::drawing([&] {
    for (int32_t i = 0; i < n; ++i) drawn[static_cast<size_t>(i)] = hooks::uniform(0, drawn[static_cast<size_t>(i)]);
  });
  threads::forRuns(n, runs, [&](int, int64_t i0, int64_t i1) {
    for (int64_t i = i0; i < i1; ++i)
      placeDrawn(spanPieces(spans + i * count, count), drawn[static_cast<size_t>(i)], index, weights,
                 static_cast<int32_t>(i), out);
  });
}

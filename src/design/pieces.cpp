// Line pieces and the points placed on them (see pieces.h).
#include "design/pieces.h"

#include <cmath>
#include <new>

#include "base/hooks.h"
#include "base/missing.h"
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

// Draws the point of cell i from its pieces, newest first as
// eachNewestFirst(f) hands them to f (which returns true to stop). The draw
// is made even when the total is 0 (R then returns 0 without using the
// generator), so the draws follow the cells one for one.
template <class Each>
void drawPoint(Each&& eachNewestFirst, const IdIndex& index, const double* weights, int32_t i,
               PlacedPoints& out) {
  double total = 0;
  eachNewestFirst([&](const Segment& s) {
    total += s.measure;
    return false;
  });
  const double u = uniform(0, total);
  // The first piece at which the running sum passes u (findSegment).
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
  drawPoint(
      [&](auto&& f) {
        for (int k = count; k-- > 0;)
          for (const Segment* s = spans[k].end; s != spans[k].first;) {
            --s;
            if (s->number != kNoPiece && f(*s)) return;
          }
      },
      index, weights, i, out);
}

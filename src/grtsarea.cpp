// Polygon cell weights (Sutherland-Hodgman clipping), point-in-polygon and
// polygon cell weights by integration.
#include "grtsarea.h"

#include <algorithm>
#include <new>
#include <vector>

#include "rcall.h"

// ---- Polygon clipping and cell weights -------------------------------------------------

extern "C" {

double polygonArea(const Vertex* v, int32_t count) {
  // Shoelace sum with the sign turned. The clockwise unit square (0,0), (0,1), (1,1), (1,0) sums
  // to -2 and gives an area of 1.
  double s = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const Vertex& a = v[i];
    // The modulo joins the last vertex to the first. If the ring already repeats its first vertex,
    // that extra edge has zero length and adds nothing, so closed and open lists give the same
    // area.
    const Vertex& b = v[(i + 1) % count];
    s += a.x * b.y - b.x * a.y;
  }
  return -0.5 * s;
}

int inside(const double* rect, const Vertex* v, int edge) {
  // Edge numbers do not follow the order of rect: edges 1 to 4 read rect[0], rect[2], rect[1] and
  // rect[3]. The comparisons include equality, so a vertex on the edge is kept.
  switch (edge) {
    case 1:
      return v->x >= rect[0];
    case 2:
      return v->x <= rect[2];
    case 3:
      return v->y >= rect[1];
    case 4:
      return v->y <= rect[3];
    default:
      return 1;
  }
}

void intersect(const double* rect, const Vertex* s, const Vertex* p, int edge, Vertex* out) {
  // For s = (0,0) and p = (4,2) the slope is 0.5: the left edge x = 1 is met at y = 2 + 0.5 * (1 -
  // 4) = 0.5, the bottom edge y = 1 at x = 4 + (1 - 2) / 0.5 = 2. A vertical segment gets slope 0
  // to avoid a division by zero.
  const double m = p->x != s->x ? (p->y - s->y) / (p->x - s->x) : 0.0;
  switch (edge) {
    case 1:
    case 2: {
      const double x = edge == 1 ? rect[0] : rect[2];
      // The coordinate on the edge is copied from the rectangle, not computed, so rounding cannot
      // put the new vertex outside that edge.
      out->x = x;
      out->y = p->y + m * (x - p->x);
      break;
    }
    case 3:
    case 4: {
      const double y = edge == 3 ? rect[1] : rect[3];
      // A vertical segment keeps its x; its slope was set to 0 above and must not be divided by.
      out->x = s->x == p->x ? p->x : p->x + (y - p->y) / m;
      out->y = y;
      break;
    }
    default:
      break;
  }
}

// Sutherland-Hodgman: the ring is clipped against the left, right, bottom
// and top edge in turn; each pass walks the closed list of the previous one
// and closes its own list by repeating its first vertex.
double clipPolygonArea(const double* rect, const Vertex* v, int32_t first, int32_t last) {
  if (last < first) return 0.0;
  std::vector<Vertex> work(v + first, v + last + 1);
  std::vector<Vertex> next;
  // A closed list of n + 1 vertices has n edges. A ring of a single vertex has none, so the first
  // pass leaves nothing and the area is 0.
  size_t edges = static_cast<size_t>(last - first);
  for (int b = 1; b <= 4; ++b) {
    next.clear();
    // At most two vertices per edge, and the closing copy.
    next.reserve(2 * edges + 1);
    for (size_t i = 0; i < edges; ++i) {
      const Vertex& s = work[i];
      const Vertex& p = work[i + 1];
      const bool sIn = inside(rect, &s, b) != 0;
      const bool pIn = inside(rect, &p, b) != 0;
      // An entering edge adds the crossing and p, an edge staying inside adds p, a leaving edge
      // adds the crossing. s needs no push, having been the p of the edge before. Clipping the
      // square (0,0), (0,2), (2,2), (2,0) at the left edge x = 1 gives (1,2), (2,2), (2,0), (1,0),
      // with area 2.
      if (pIn) {
        if (!sIn) {
          Vertex q;
          intersect(rect, &s, &p, b, &q);
          next.push_back(q);
        }
        next.push_back(p);
      } else if (sIn) {
        Vertex q;
        intersect(rect, &s, &p, b, &q);
        next.push_back(q);
      }
    }
    // Nothing left on the inner side: every later pass is empty too.
    if (next.empty()) return 0.0;
    // Taken before the closing copy is added, so it counts the edges of the new closed list.
    edges = next.size();
    const Vertex closing = next.front();
    next.push_back(closing);
    // Swapping hands the new list to the next pass and lets the old storage be filled again.
    work.swap(next);
  }
  return polygonArea(work.data(), static_cast<int32_t>(edges + 1));
}

int areaIntersection(double* celWts, const double* xc, const double* yc, double w, double h,
                     int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                     const double* wts, int32_t m) {
  // The weights are reset before anything can fail. After a return of -1 they hold whatever had
  // been added up to that point.
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    std::vector<double> acc(static_cast<size_t>(N > 0 ? N : 0));
    const IdIndex index(ids, m);
    RecordWalk walk(fp, *header, Layout::Poly);
    WalkRecord rec;
    std::vector<Vertex> ring;
    for (;;) {
      const int status = walk.next(rec);
      if (status == WALK_END) return 1;
      if (status == WALK_TYPE) {
        printError("Error: Unrecognized shape type.\n");
        return -1;
      }
      if (status == WALK_ALLOC) {
        Rprintf("Error: Allocating memory in grtslin\n");
        return -1;
      }
      if (status != WALK_OK) {
        Rprintf("Error: reading shape file in grtslin\n");
        return -1;
      }
      if (!rec.hasGeometry()) continue;
      // The index gives the position of the record number among the ids, and the weight is taken
      // from the same position in wts. A negative result means the record was not chosen.
      const int32_t i = index.find(rec.number);
      if (i < 0) continue;
      const Vertex* pts = rec.points.data();
      const int32_t numPoints = rec.numPoints();
      if (rec.numParts() <= 1) {
        // One ring: all vertices, whatever its part start says.
        for (int32_t k = 0; k < N; ++k) {
          // (xc, yc) is the upper right corner of a cell, which extends w to the left and h
          // downwards from it.
          const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
          celWts[k] += clipPolygonArea(rect, pts, 0, numPoints - 1) * wts[i];
        }
        continue;
      }
      // Several rings: the signed areas of all rings are summed per cell
      // before the sign is tested, so holes subtract from the rings around
      // them and a cell with a net of 0 or less is left unchanged.
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int32_t p = 0; p < rec.numParts(); ++p) {
        const int32_t begin = rec.parts[p];
        // A part ends where the next one starts, and the last ends with the points. An empty part
        // leads to a last index of -1, for which clipPolygonArea() returns 0.
        const int32_t end = p + 1 < rec.numParts() ? rec.parts[p + 1] : numPoints;
        try {
          // This copy has its own handler because its message differs; a failed allocation inside
          // the clipping goes to the outer one.
          ring.assign(pts + begin, pts + end);
        } catch (std::bad_alloc&) {
          Rprintf("Error: Allocating memory in shapeParser\n");
          return -1;
        }
        const int32_t n = end - begin;
        for (int32_t k = 0; k < N; ++k) {
          const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
          acc[k] += clipPolygonArea(rect, ring.data(), 0, n - 1) * wts[i];
        }
      }
      for (int32_t k = 0; k < N; ++k)
        if (acc[k] > 0) celWts[k] += acc[k];
    }
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in grtslin\n");
    return -1;
  }
}

SEXP quadrix_clipPolygonArea(SEXP rect, SEXP x, SEXP y) {
  return rcall::entry("quadrix_clipPolygonArea", [&]() -> SEXP {
    rcall::requireDouble(rect, "rect");
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    if (XLENGTH(rect) != 4) rcall::argError("rect", "must hold xmin, ymin, xmax, ymax");
    const int n = rcall::length32(x, "x");
    if (XLENGTH(y) != n) rcall::argError("y", "must be as long as 'x'");
    double res[2];
    {
      std::vector<Vertex> v(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) v[i] = Vertex{REAL(x)[i], REAL(y)[i]};
      // The clipping expects a closed ring, so x and y should repeat the first vertex at the end.
      // The second result is the unclipped area for comparison.
      res[0] = clipPolygonArea(REAL(rect), v.data(), 0, n - 1);
      res[1] = polygonArea(v.data(), n);
    }
    // The new vector needs no protection, as nothing allocates in R between here and the return.
    SEXP out = rcall::unwindProtect([] { return Rf_allocVector(REALSXP, 2); });
    REAL(out)[0] = res[0];
    REAL(out)[1] = res[1];
    return out;
  });
}

SEXP quadrix_clipEdge(SEXP rect, SEXP s, SEXP p, SEXP edge) {
  return rcall::entry("quadrix_clipEdge", [&]() -> SEXP {
    rcall::requireDouble(rect, "rect");
    rcall::requireDouble(s, "s");
    rcall::requireDouble(p, "p");
    if (XLENGTH(rect) != 4) rcall::argError("rect", "must hold xmin, ymin, xmax, ymax");
    if (XLENGTH(s) != 2) rcall::argError("s", "must hold x, y");
    if (XLENGTH(p) != 2) rcall::argError("p", "must hold x, y");
    const int b = rcall::scalarInteger(edge, "edge");
    const Vertex vs{REAL(s)[0], REAL(s)[1]};
    const Vertex vp{REAL(p)[0], REAL(p)[1]};
    // intersect() writes nothing for an edge number outside 1 to 4, so the crossing then comes
    // back as NA, with both inside flags at 1.
    Vertex q{NA_REAL, NA_REAL};
    intersect(REAL(rect), &vs, &vp, b, &q);
    const double res[4] = {static_cast<double>(inside(REAL(rect), &vs, b)),
                           static_cast<double>(inside(REAL(rect), &vp, b)), q.x, q.y};
    SEXP out = rcall::unwindProtect([] { return Rf_allocVector(REALSXP, 4); });
    for (int i = 0; i < 4; ++i) REAL(out)[i] = res[i];
    return out;
  });
}

}  // extern "C"



// ---- Point-in-polygon -------------------------------------------------------------------

extern "C" {

SEXP pointInPolygonObj(SEXP a0, SEXP a1, SEXP a2, SEXP a3) {
  (void)a0, (void)a1, (void)a2, (void)a3;
  Rf_error("pointInPolygonObj: not built yet");
}

SEXP pointInPolygonFile(SEXP a0, SEXP a1, SEXP a2, SEXP a3, SEXP a4) {
  (void)a0, (void)a1, (void)a2, (void)a3, (void)a4;
  Rf_error("pointInPolygonFile: not built yet");
}

}  // extern "C"



// ---- Polygon cell weights by integration ------------------------------------------------



// Plane geometry (see geom.h).
#include "geom/geom.h"

#include <cmath>
#include <vector>

namespace {

// One edge's term of the shoelace sum; every area of this unit sums these
// terms, so that the same edges in the same order give the same bits.
inline double crossTerm(const Vertex& a, const Vertex& b) { return a.x * b.y - b.x * a.y; }

}  // namespace

double polygonArea(const Vertex* v, int32_t count) {
  return 0.5 * ringArea2(count, [v](int64_t i) { return v[i]; });
}

namespace clip {

int inside(const double* rect, const Vertex* v, int edge) {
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
  const double m = p->x != s->x ? (p->y - s->y) / (p->x - s->x) : 0.0;
  switch (edge) {
    case 1:
    case 2: {
      const double x = edge == 1 ? rect[0] : rect[2];
      out->x = x;
      out->y = p->y + m * (x - p->x);
      break;
    }
    case 3:
    case 4: {
      const double y = edge == 3 ? rect[1] : rect[3];
      out->x = s->x == p->x ? p->x : p->x + (y - p->y) / m;
      out->y = y;
      break;
    }
    default:
      break;
  }
}

}  // namespace clip

// Sutherland-Hodgman: the ring is clipped against the left, right, bottom
// and top edge in turn; each pass walks the closed list of the previous one
// and closes its own list by repeating its first vertex.
double clipPolygonArea(const double* rect, const Vertex* v, int32_t first, int32_t last) {
  ClipLists lists;
  return clipPolygonArea(rect, v, first, last, lists);
}

namespace {

// The extremes of a list of vertices, or `any` false when a coordinate is
// not a number (no vertex is then known to be inside).
struct ListBox {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = true;
  void add(const Vertex& p) {
    if (std::isnan(p.x) || std::isnan(p.y)) any = false;
    if (p.x < x0) x0 = p.x;
    if (p.x > x1) x1 = p.x;
    if (p.y < y0) y0 = p.y;
    if (p.y > y1) y1 = p.y;
  }
  // Whether every vertex passes clip::inside for the edge.
  bool inside(const double* rect, int edge) const {
    if (!any) return false;
    switch (edge) {
      case 1:
        return x0 >= rect[0];
      case 2:
        return x1 <= rect[2];
      case 3:
        return y0 >= rect[1];
      case 4:
        return y1 <= rect[3];
      default:
        return true;
    }
  }
};

}  // namespace

double clipPolygonArea(const double* rect, const Vertex* v, int32_t first, int32_t last,
                       ClipLists& lists) {
  if (last < first) return 0.0;
  std::vector<Vertex>& work = lists.work;
  std::vector<Vertex>& next = lists.next;
  std::vector<char>& in = lists.inside;
  work.assign(v + first, v + last + 1);
  // The extremes of the list, or of a list it was cut down from: when they
  // lie inside an edge, so does every vertex of the list.
  ListBox box;
  for (const Vertex& p : work) box.add(p);
  size_t edges = static_cast<size_t>(last - first);
  for (int b = 1; b <= 4; ++b) {
    next.clear();
    // At most two vertices per edge, and the closing copy.
    next.reserve(2 * edges + 1);
    if (box.inside(rect, b)) {
      // Every edge keeps its end: the list from its second vertex on.
      next.insert(next.end(), work.begin() + 1, work.begin() + edges + 1);
    } else {
      // Each vertex is tested once; the edge from work[i] to work[i + 1]
      // reads the tests of its two ends.
      in.resize(edges + 1);
      for (size_t i = 0; i <= edges; ++i) in[i] = clip::inside(rect, &work[i], b) != 0;
      box = ListBox();
      for (size_t i = 0; i < edges; ++i) {
        const Vertex& s = work[i];
        const Vertex& p = work[i + 1];
        const bool sIn = in[i] != 0;
        const bool pIn = in[i + 1] != 0;
        if (pIn) {
          if (!sIn) {
            Vertex q;
            clip::intersect(rect, &s, &p, b, &q);
            next.push_back(q);
            box.add(q);
          }
          next.push_back(p);
          box.add(p);
        } else if (sIn) {
          Vertex q;
          clip::intersect(rect, &s, &p, b, &q);
          next.push_back(q);
          box.add(q);
        }
      }
    }
    // Nothing left on the inner side: every later pass is empty too.
    if (next.empty()) return 0.0;
    edges = next.size();
    const Vertex closing = next.front();
    next.push_back(closing);
    work.swap(next);
  }
  return polygonArea(work.data(), static_cast<int32_t>(edges + 1));
}

// With every vertex inside, each pass keeps the vertices 1 .. e of the list
// before it and closes the list with its new first vertex: the passes only
// turn the ring, and after four of them the list is v[first + 1 .. last]
// started at its vertex 3 mod e and closed by a copy of that vertex. The
// area is polygonArea's of that list, its terms summed in its order (the
// last, of the closing copy with the first vertex, included).
double withinRingArea(const Vertex* v, int32_t first, int32_t last) {
  const int32_t e = last - first;
  if (e < 1) return 0.0;
  const Vertex* c = v + first + 1;  // the e vertices the passes turn
  const int32_t start = 3 % e;
  double s = 0.0;
  int32_t i = start;
  for (int32_t k = 0; k < e; ++k) {
    const int32_t j = i + 1 < e ? i + 1 : 0;
    s += crossTerm(c[i], c[j]);
    i = j;
  }
  s += crossTerm(c[start], c[start]);
  return -0.5 * s;
}



namespace {

// The ring test is defined by plain comparisons; std::fmin and std::fmax
// would pass over a bound that is not a number instead.
inline double lesser(double a, double b) { return a < b ? a : b; }
inline double greater(double a, double b) { return a > b ? a : b; }

}  // namespace

int insidePolygon(const Vertex* ring, int32_t n, double px, double py) {
  int32_t crossings = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const Vertex& p1 = ring[i - 1];
    const Vertex& p2 = ring[i % n];
    // Every comparison fails for a coordinate that is not a number, so such
    // a point is never inside; horizontal edges never count.
    if (py > lesser(p1.y, p2.y) && py <= greater(p1.y, p2.y) && px <= greater(p1.x, p2.x) &&
        p1.y != p2.y) {
      if (p1.x == p2.x) {
        ++crossings;
      } else {
        const double xi = (py - p1.y) * (p2.x - p1.x) / (p2.y - p1.y) + p1.x;
        if (px <= xi) ++crossings;
      }
    }
  }
  return crossings % 2 == 1 ? 1 : 0;
}

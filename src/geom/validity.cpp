// Coordinate and ring checks (geom/validity.h).
#include "geom/validity.h"

#include <algorithm>
#include <cmath>

namespace validity {

namespace {

using Edge = Workspace::Edge;

// Twice the signed area of the triangle p, q, r: positive when r lies left
// of the line from p to q.
double orient(const Vertex& p, const Vertex& q, const Vertex& r) {
  return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

bool same(const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y; }

// Whether r, collinear with p and q, lies on the closed segment p-q.
bool onSegment(const Vertex& p, const Vertex& q, const Vertex& r) {
  return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
         r.y <= std::max(p.y, q.y);
}

enum class Contact { None, Touch, Proper, Overlap };

Contact contact(const Edge& e, const Edge& f) {
  const double d1 = orient(e.a, e.b, f.a), d2 = orient(e.a, e.b, f.b);
  const double d3 = orient(f.a, f.b, e.a), d4 = orient(f.a, f.b, e.b);
  if (d1 == 0 && d2 == 0) {
    // Collinear: the overlap of the two along the longer axis of e.
    const bool alongX = std::fabs(e.b.x - e.a.x) >= std::fabs(e.b.y - e.a.y);
    const double e0 = alongX ? std::min(e.a.x, e.b.x) : std::min(e.a.y, e.b.y);
    const double e1 = alongX ? std::max(e.a.x, e.b.x) : std::max(e.a.y, e.b.y);
    const double f0 = alongX ? std::min(f.a.x, f.b.x) : std::min(f.a.y, f.b.y);
    const double f1 = alongX ? std::max(f.a.x, f.b.x) : std::max(f.a.y, f.b.y);
    const double lo = std::max(e0, f0), hi = std::min(e1, f1);
    if (lo < hi) return Contact::Overlap;
    return lo == hi ? Contact::Touch : Contact::None;
  }
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return Contact::Proper;
  if ((d1 == 0 && onSegment(e.a, e.b, f.a)) || (d2 == 0 && onSegment(e.a, e.b, f.b)) ||
      (d3 == 0 && onSegment(f.a, f.b, e.a)) || (d4 == 0 && onSegment(f.a, f.b, e.b)))
    return Contact::Touch;
  return Contact::None;
}

// Where p lies against the ring v[0 .. k-1] (closed from the last vertex to
// the first): 1 inside, 0 on its boundary, -1 outside.
int locate(const Vertex* v, int64_t k, const Vertex& p) {
  bool inside = false;
  for (int64_t i = 0; i < k; ++i) {
    const Vertex& a = v[i];
    const Vertex& b = v[i + 1 < k ? i + 1 : 0];
    const double d = orient(a, b, p);
    if (d == 0 && onSegment(a, b, p)) return 0;
    if (a.y <= p.y && p.y < b.y && d > 0) inside = !inside;
    if (b.y <= p.y && p.y < a.y && d < 0) inside = !inside;
  }
  return inside ? 1 : -1;
}

// The neighbours of p along the ring of edge e, p lying on e: the vertices
// before and after it (the ends of e when p is inside it).
void around(const Workspace& w, const Edge& e, const Vertex& p, Vertex& before, Vertex& after) {
  const int64_t b = w.ringStart[e.ring], k = w.ringStart[e.ring + 1] - b;
  const Vertex* v = w.vertices.data() + b;
  before = e.a, after = e.b;
  if (same(p, e.a))
    before = v[(e.index + k - 1) % k];
  else if (same(p, e.b))
    after = v[(e.index + 2) % k];
}

constexpr double kTwoPi = 6.283185307179586476925286766559;

// The angle from the ray p-r to the ray p-q, counter-clockwise, in (0, 2 pi].
double angleFrom(const Vertex& p, const Vertex& r, const Vertex& q) {
  const double rx = r.x - p.x, ry = r.y - p.y, qx = q.x - p.x, qy = q.y - p.y;
  const double t = std::atan2(rx * qy - ry * qx, rx * qx + ry * qy);
  return t <= 0 ? t + kTwoPi : t;
}

// Whether the rings of e and f, which touch at a point and share no stretch
// of edge, cross there: f's ring comes into the point on one side of e's
// ring and leaves it on the other.
bool crossAtTouch(const Workspace& w, const Edge& e, const Edge& f) {
  Vertex p;
  if (orient(e.a, e.b, f.a) == 0 && onSegment(e.a, e.b, f.a))
    p = f.a;
  else if (orient(e.a, e.b, f.b) == 0 && onSegment(e.a, e.b, f.b))
    p = f.b;
  else if (orient(f.a, f.b, e.a) == 0 && onSegment(f.a, f.b, e.a))
    p = e.a;
  else
    p = e.b;
  Vertex a0, a1, b0, b1;
  around(w, e, p, a0, a1);
  around(w, f, p, b0, b1);
  const double ta = angleFrom(p, a0, a1), t0 = angleFrom(p, a0, b0), t1 = angleFrom(p, a0, b1);
  // A ray of one along a ray of the other is a shared stretch of edge,
  // judged as such where it lies.
  if (t0 == ta || t1 == ta || t0 == kTwoPi || t1 == kTwoPi) return false;
  return (t0 < ta) != (t1 < ta);
}

}  // namespace

Fault checkPolygonRecord(const RecordRings& rec, Workspace& w) {
  w.vertices.clear();
  w.ringStart.clear();
  w.area.clear();
  w.box.clear();
  bool flat = false;
  // Each ring as its distinct vertices in order: repeated vertices and the
  // closing one left out.
  for (int32_t p = rec.first; p < rec.end; ++p) {
    const int64_t s = rec.start[p];
    const int64_t e = p + 1 < rec.numParts ? rec.start[p + 1] : rec.numVertices;
    const int64_t begin = static_cast<int64_t>(w.vertices.size());
    w.ringStart.push_back(begin);
    for (int64_t i = s; i < e; ++i) {
      const Vertex v{rec.x[i], rec.y[i]};
      if (static_cast<int64_t>(w.vertices.size()) > begin && same(w.vertices.back(), v)) continue;
      w.vertices.push_back(v);
    }
    while (static_cast<int64_t>(w.vertices.size()) > begin + 1 && same(w.vertices.back(), w.vertices[begin]))
      w.vertices.pop_back();
    const int64_t k = static_cast<int64_t>(w.vertices.size()) - begin;
    if (k < 3) return Fault::NoArea;
    // The shoelace sum about the ring's first vertex, which keeps the
    // products as small as the ring.
    const Vertex* v = w.vertices.data() + begin;
    double twice = 0;
    double box[4] = {v[0].x, v[0].y, v[0].x, v[0].y};
    for (int64_t i = 1; i + 1 < k; ++i)
      twice += (v[i].x - v[0].x) * (v[i + 1].y - v[0].y) - (v[i + 1].x - v[0].x) * (v[i].y - v[0].y);
    for (int64_t i = 1; i < k; ++i) {
      box[0] = std::min(box[0], v[i].x), box[1] = std::min(box[1], v[i].y);
      box[2] = std::max(box[2], v[i].x), box[3] = std::max(box[3], v[i].y);
    }
    if (twice == 0) {
      // A ring on one line encloses nothing; one of zero net area that
      // does not lie on a line crosses itself, as the edges will show.
      bool line = true;
      for (int64_t i = 2; line && i < k; ++i) line = orient(v[0], v[1], v[i]) == 0;
      if (line) return Fault::NoArea;
      flat = true;
    }
    // Clockwise (an outer ring) positive, as the frame's areas count it.
    w.area.push_back(-twice / 2);
    w.box.insert(w.box.end(), box, box + 4);
  }
  const int32_t rings = static_cast<int32_t>(w.ringStart.size());
  w.ringStart.push_back(static_cast<int64_t>(w.vertices.size()));

  w.edges.clear();
  for (int32_t r = 0; r < rings; ++r) {
    const int64_t b = w.ringStart[r], k = w.ringStart[r + 1] - b;
    for (int64_t i = 0; i < k; ++i) {
      const Vertex& a = w.vertices[b + i];
      const Vertex& c = w.vertices[b + (i + 1 < k ? i + 1 : 0)];
      w.edges.push_back(Edge{a, c, std::min(a.x, c.x), std::max(a.x, c.x), std::min(a.y, c.y),
                             std::max(a.y, c.y), r, static_cast<int32_t>(i)});
    }
  }
  Fault fault = Fault::None;
  // The fault two edges make, if any.
  auto judge = [&](const Edge& e, const Edge& f) {
    if (f.ymax < e.ymin || e.ymax < f.ymin || f.xmax < e.xmin || e.xmax < f.xmin) return Fault::None;
    const Contact c = contact(e, f);
    if (c == Contact::None) return Fault::None;
    // Rings of one record may touch at a point, never cross (there or
    // elsewhere) or share an edge.
    if (e.ring != f.ring)
      return c == Contact::Touch && !crossAtTouch(w, e, f) ? Fault::None : Fault::RingsCross;
    const int64_t k = w.ringStart[e.ring + 1] - w.ringStart[e.ring];
    const int32_t lo = std::min(e.index, f.index), hi = std::max(e.index, f.index);
    const bool adjacent = hi - lo == 1 || (lo == 0 && hi == k - 1);
    // Neighbouring edges meet at their vertex; only doubling back on each
    // other (a spike) is a fault.
    if (adjacent && c != Contact::Overlap) return Fault::None;
    return Fault::SelfCrossing;
  };
  const size_t E = w.edges.size();
  // A few edges are tried pair by pair; more are swept in order of their
  // left ends, each against the edges whose x range reaches it. The
  // self-crossing of a ring is named before a crossing of rings.
  const size_t kPairwise = 32;
  if (E <= kPairwise) {
    for (size_t a = 0; a < E; ++a)
      for (size_t b = a + 1; b < E; ++b) {
        const Fault f = judge(w.edges[a], w.edges[b]);
        if (f == Fault::SelfCrossing) return f;
        if (f != Fault::None) fault = f;
      }
  } else {
    w.order.resize(E);
    for (size_t i = 0; i < E; ++i) w.order[i] = static_cast<int32_t>(i);
    std::sort(w.order.begin(), w.order.end(),
              [&](int32_t a, int32_t b) { return w.edges[a].xmin < w.edges[b].xmin; });
    w.active.clear();
    for (const int32_t i : w.order) {
      const Edge& e = w.edges[i];
      size_t kept = 0;
      for (const int32_t j : w.active)
        if (w.edges[j].xmax >= e.xmin) w.active[kept++] = j;
      w.active.resize(kept);
      for (const int32_t j : w.active) {
        const Fault f = judge(e, w.edges[j]);
        if (f == Fault::SelfCrossing) return f;
        if (f != Fault::None) fault = f;
      }
      w.active.push_back(i);
    }
  }
  if (fault != Fault::None) return fault;
  if (flat) return Fault::NoArea;
  if (rings < 2) return w.area[0] > 0 ? Fault::None : Fault::HoleOutside;

  // No ring crosses another: each lies wholly inside or outside each other
  // one. The innermost ring holding a ring must be of the other kind, and a
  // ring held by none an outer ring: the signed areas then add up to the
  // even-odd region.
  for (int32_t i = 0; i < rings; ++i) {
    const double* bi = &w.box[4 * static_cast<size_t>(i)];
    const Vertex* vi = w.vertices.data() + w.ringStart[i];
    const int64_t ki = w.ringStart[i + 1] - w.ringStart[i];
    int32_t holder = -1;
    for (int32_t j = 0; j < rings; ++j) {
      if (j == i) continue;
      const double* bj = &w.box[4 * static_cast<size_t>(j)];
      if (bi[0] < bj[0] || bi[1] < bj[1] || bi[2] > bj[2] || bi[3] > bj[3]) continue;
      if (std::fabs(w.area[j]) <= std::fabs(w.area[i])) continue;
      const Vertex* vj = w.vertices.data() + w.ringStart[j];
      const int64_t kj = w.ringStart[j + 1] - w.ringStart[j];
      // A vertex of ring i off ring j's boundary, or the middle of an edge
      // when every vertex touches it.
      int where = 0;
      for (int64_t t = 0; t < ki && where == 0; ++t) where = locate(vj, kj, vi[t]);
      if (where == 0) {
        const Vertex mid{(vi[0].x + vi[1].x) / 2, (vi[0].y + vi[1].y) / 2};
        where = locate(vj, kj, mid);
      }
      if (where < 0) continue;
      if (holder < 0 || std::fabs(w.area[j]) < std::fabs(w.area[holder])) holder = j;
    }
    const bool outer = w.area[i] > 0;
    if (holder < 0) {
      if (!outer) return Fault::HoleOutside;
    } else if ((w.area[holder] > 0) == outer) {
      return outer ? Fault::NestedShell : Fault::HoleOutside;
    }
  }
  return Fault::None;
}

}  // namespace validity

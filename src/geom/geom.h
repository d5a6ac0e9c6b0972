// Plane geometry on vertices: ring areas, clipping of segments and rings to
// rectangles, point in polygon. Knows no file and no R.
#ifndef QUADRIX_GEOM_GEOM_H
#define QUADRIX_GEOM_GEOM_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "shp/shp.h"

// ---- Rings and their clipping to rectangles

// Rectangles are four doubles xmin, ymin, xmax, ymax, closed: a point on an
// edge is inside. Edges are numbered as the clipping visits them: 1 left,
// 2 right, 3 bottom, 4 top.
// Signed area of v[0 .. count-1], the edge from the last vertex back to the
// first included: positive for clockwise rings (outer rings), negative for
// counter-clockwise ones (holes).
double polygonArea(const Vertex* v, int32_t count);

// The edge tests of the ring clipping, in a namespace of their own: their
// short names would clash with any other library's.
namespace clip {

// 1 when v lies on the inner side of the edge or on it; 1 for an edge number
// other than 1 to 4.
int inside(const double* rect, const Vertex* v, int edge);

// Where the line through s and p meets the line of the edge; out is left
// unwritten for an edge number other than 1 to 4.
void intersect(const double* rect, const Vertex* s, const Vertex* p, int edge, Vertex* out);

}  // namespace clip

// Signed area of the ring v[first .. last] (closed: its last vertex repeats
// its first) clipped to rect. Throws std::bad_alloc when its working lists
// cannot be held.
double clipPolygonArea(const double* rect, const Vertex* v, int32_t first, int32_t last);

// The working lists of the clipping, kept by a caller that clips many rings
// so that their storage is reused.
struct ClipLists {
  std::vector<Vertex> work, next;
  std::vector<char> inside;
};

// The same area with the working lists in `lists`.
double clipPolygonArea(const double* rect, const Vertex* v, int32_t first, int32_t last,
                       ClipLists& lists);

// clipPolygonArea of a ring whose every vertex lies in the closed rectangle,
// bit for bit, without the clipping: every pass keeps every vertex.
double withinRingArea(const Vertex* v, int32_t first, int32_t last);

// ---- Segments clipped to rectangles

// Region code of (x, y) against rect = xmin, ymin, xmax, ymax: 1 below,
// 2 above, 4 left, 8 right; 0 inside the closed rectangle.
inline int compOutCode(double x, double y, const double* rect) {
  int code = 0;
  if (y > rect[3])
    code = 2;
  else if (y < rect[1])
    code = 1;
  if (x > rect[2])
    code += 8;
  else if (x < rect[0])
    code += 4;
  return code;
}

// Length of the part of (x1, y1)-(x2, y2) inside the closed rectangle; when
// `clipped` is given and the segment is not rejected, the clipped end points
// x1, y1, x2, y2 are stored there. An inverted rectangle (xmin > xmax or
// ymin > ymax) rejects every segment. Inline: the cell weights of lines
// clip a segment against every cell it crosses.
inline double lineLength(double x1, double y1, double x2, double y2, const double* rect,
                         double* clipped) {
  // A rectangle whose minimum lies above its maximum (a negative cell width
  // or height) holds no point; clipping against it would move an end point
  // from one side to the other for ever.
  if (rect[0] > rect[2] || rect[1] > rect[3]) return 0.0;
  int c1 = compOutCode(x1, y1, rect);
  int c2 = compOutCode(x2, y2, rect);
  while (c1 != 0 || c2 != 0) {
    if (c1 & c2) return 0.0;
    const bool first = c1 != 0;
    const int c = first ? c1 : c2;
    double x, y;
    // The bits are tested in this order, always from the current end points.
    if (c & 1) {
      y = rect[1];
      x = x1 + (x2 - x1) * (rect[1] - y1) / (y2 - y1);
    } else if (c & 2) {
      y = rect[3];
      x = x1 + (x2 - x1) * (rect[3] - y1) / (y2 - y1);
    } else if (c & 8) {
      x = rect[2];
      y = y1 + (y2 - y1) * (rect[2] - x1) / (x2 - x1);
    } else {
      x = rect[0];
      y = y1 + (y2 - y1) * (rect[0] - x1) / (x2 - x1);
    }
    if (first) {
      x1 = x, y1 = y;
      c1 = compOutCode(x1, y1, rect);
    } else {
      x2 = x, y2 = y;
      c2 = compOutCode(x2, y2, rect);
    }
  }
  if (clipped) {
    clipped[0] = x1, clipped[1] = y1, clipped[2] = x2, clipped[3] = y2;
  }
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

// ---- Point in polygon

// 1 when (px, py) lies inside the ring of n vertices, closed implicitly from
// the last vertex back to the first, by the even-odd crossing rule: a point
// on a lower or left boundary is outside, on an upper or right one inside.
int insidePolygon(const Vertex* ring, int32_t n, double px, double py);

#endif

// Checks of a frame's vertices before any design reads them: coordinates
// that are numbers the arithmetic can hold, and polygon records whose rings
// describe the region the placement samples. Knows no file and no R.
#ifndef QUADRIX_GEOM_VALIDITY_H
#define QUADRIX_GEOM_VALIDITY_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "shp/shp.h"

namespace validity {

// The largest magnitude of a coordinate. The design sums products of
// coordinates (ring areas over up to 2^31 vertices, squared distances, cell
// areas): below 1e100 each product stays under 1e201 and no sum of them
// overflows, where 1e300 would give Inf at the first square.
constexpr double kCoordinateLimit = 1e100;

// Whether x and y are both numbers of magnitude at most kCoordinateLimit
// (inline: the frame checks ask it of every vertex).
inline bool finiteVertex(double x, double y) {
  return std::fabs(x) <= kCoordinateLimit && std::fabs(y) <= kCoordinateLimit;
}

// What makes a polygon record unfit for a design: its signed net area (the
// density the cells weigh) differs from the region its rings enclose by the
// even-odd rule (where the placement puts the sites), or the record has no
// region at all.
enum class Fault : int32_t {
  None = 0,
  NoArea = 1,         // a ring of fewer than three distinct vertices, or collinear
  SelfCrossing = 2,   // a ring crosses or touches itself
  RingsCross = 3,     // two rings cross, or share a stretch of edge
  HoleOutside = 4,    // a hole inside no outer ring (or directly inside another hole)
  NestedShell = 5     // an outer ring directly inside another outer ring
};

// The rings of one polygon record: parts first .. end - 1 of the frame,
// part p holding vertices start[p] .. (p + 1 < numParts ? start[p + 1] :
// numVertices) - 1. A ring is closed by its last vertex repeating its first
// or, when it does not, by the edge back to the first. Outer rings run
// clockwise, holes counter-clockwise, as the frame stores them.
struct RecordRings {
  const double* x;
  const double* y;
  const int32_t* start;
  int32_t numParts;
  int64_t numVertices;
  int32_t first, end;
};

// Working space of the check, kept by a caller that checks many records.
struct Workspace {
  struct Edge {
    Vertex a, b;
    double xmin, xmax, ymin, ymax;
    int32_t ring, index;
  };
  std::vector<Vertex> vertices;
  std::vector<int64_t> ringStart;
  std::vector<Edge> edges;
  std::vector<int32_t> order, active;
  std::vector<double> area;
  std::vector<double> box;
};

// The first fault found in the record, or Fault::None. Every vertex must
// be finite (finiteVertex).
Fault checkPolygonRecord(const RecordRings& rec, Workspace& work);

}  // namespace validity

#endif

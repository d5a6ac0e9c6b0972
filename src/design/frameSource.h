// The frame held in R vectors: its check, the chosen records as a `Frame`
// (the same records in memory that the file path reads from the working
// shapefile), and a main file read straight into such vectors.
//
// The frame is an R list: "type" (1 points, 3 lines, 5 polygons); "x", "y"
// the vertices; for lines and polygons "part" (0-based index into x of each
// part's first vertex) and "record" (N + 1 values, 0-based index into part
// of each record's first part). Record r (1-based) of a point frame is
// (x[r], y[r]), empty when either is NA; of the others, parts record[r - 1]
// .. record[r] - 1, empty without any part. Records are numbered by their
// position 1..N.
#ifndef QUADRIX_FRAMESOURCE_H
#define QUADRIX_FRAMESOURCE_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "base/status.h"

#include "design/cellIndex.h"
#include "shp/records.h"

// A checked frame (r/frameArgs.h checks the list): pointers into the R
// vectors of the list, which the caller keeps alive.
struct FrameVectors {
  int32_t type = 1;
  const double* x = nullptr;
  const double* y = nullptr;
  int64_t numVertices = 0;
  const int32_t* part = nullptr;
  int32_t numParts = 0;
  const int32_t* record = nullptr;
  int32_t numRecords = 0;

  bool points() const { return type == ShapeType::Point; }
  // Vertices of part p (0-based): part[p] .. partEnd(p).
  int64_t partEnd(int32_t p) const { return p + 1 < numParts ? part[p + 1] : numVertices; }
  // Whether record r (0-based) has no geometry.
  bool empty(int32_t r) const {
    return points() ? std::isnan(x[r]) || std::isnan(y[r]) : record[r] == record[r + 1];
  }
};

// The chosen records with geometry, in frame order, as loadFrame holds the
// chosen records of a file: numbered by position, with the first position of
// the number among the ids (every record, position -1, when `index` is
// null), and for lines and polygons each record's box of its vertices.
// `ids` (m of them, or null) are those `index` was built from.
void fillFrame(const FrameVectors& fv, const IdIndex* index, const int32_t* ids, int32_t m,
               Frame& frame);

// The chosen points of a point frame read in place (Frame::view), without a
// copy, when the ids are strictly increasing: the records fillFrame would
// hold then come in the ids' order at positions 0, 1, ..., and the empty
// ones among them count for nothing. Null ids choose the first m records,
// read without a pick. False, with `frame` untouched, otherwise. The ids and
// the frame's vectors must outlive `frame`.
bool viewPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame);

// The box of line or polygon record r (0-based, not empty) as a writer
// stores it: the extremes of its vertices, grown from the first by plain
// comparisons (a vertex that is not a number after the first is passed
// over).
void recordBox(const FrameVectors& fv, int32_t r, double b[4]);

// The box of the records of a frame as the working shapefile's header holds
// it: grown record by record in order from the first (points by their
// coordinates, others by their boxes); 0, 0, 0, 0 without any record.
void frameExtent(const Frame& frame, double box[4]);

// The length of line record r (0-based): its parts' segments summed in
// vertex order into one running total, no segment joining one part to the
// next.
double frameLineLength(const FrameVectors& fv, int32_t r);

// The net area of polygon record r (0-based): the signed areas of its rings
// summed, outer rings (clockwise) less holes; `ring` is working space.
double frameNetArea(const FrameVectors& fv, int32_t r, std::vector<ShpPoint>& ring);

// Fills `frame` with the chosen records (points in place when they can be),
// printing `allocLine` when they cannot be held; false then.
bool chosenRecords(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame,
                   const char* allocLine);

// ---- A main file read into frame vectors

struct FrameData {
  int32_t type = 0;  // 2-D shape type: 1, 3 or 5
  std::vector<double> x, y;
  std::vector<int32_t> part, record;
  double box[4] = {0, 0, 0, 0};
  int32_t turned = 0;
  // The points of a point file may be read straight into the caller's
  // space: `space(n, x, y)`, when set, is called once with the most points
  // the file can hold as point records and gives room for n values in x
  // and y. inSpace then tells that every point went there (`count` of
  // them); otherwise (more records than room, Null records being shorter)
  // they are all in the vectors above.
  std::function<void(int64_t, double*&, double*&)> space;
  bool inSpace = false;
  int64_t count = 0;
  // The points of a point file that are empty (a coordinate not a number).
  int64_t empties = 0;
  // A line file's record lengths (frameLineLength's), and whether every
  // coordinate is a finite number of magnitude at most the design's bound.
  std::vector<double> sizes;
  bool finite = true;
};

// Reads the main file at `path` (Point, PolyLine, Polygon and their Z and M
// types, Z and M dropped) in one pass. Ok, or Failed with the fault (the file
// and the record) in `issues`; warnings (records with vertices but no part)
// are added there too. Prints nothing.
quadrix::Status readFrameFile(const std::string& path, FrameData& out, Issues& issues);

// The box (xmin, ymin, xmax, ymax) of points given one at a time, and the
// count of the empty ones (a coordinate that is not a number): the first
// point with coordinates is taken as it is; 0s while there is none.
struct PointBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t empties = 0;
  bool any = false;
  void add(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) {
      ++empties;
      return;
    }
    if (!any) {
      x0 = x1 = x, y0 = y1 = y;
      any = true;
      return;
    }
    if (x < x0) x0 = x;
    if (y < y0) y0 = y;
    if (x > x1) x1 = x;
    if (y > y1) y1 = y;
  }
  void get(double* box) const { box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1; }
};

// Widens `box` (xmin, ymin, xmax, ymax) to hold b; the first box (any
// false) is taken as it is.
inline void widenBox(double* box, const double* b, bool& any) {
  if (!any) {
    for (int i = 0; i < 4; ++i) box[i] = b[i];
    any = true;
    return;
  }
  if (b[0] < box[0]) box[0] = b[0];
  if (b[1] < box[1]) box[1] = b[1];
  if (b[2] > box[2]) box[2] = b[2];
  if (b[3] > box[3]) box[3] = b[3];
}

#endif

// Independent random line sampling: positions on one measuring scale, on
// which the chosen records lie end to end, become points on the records.
#include "design/irslin.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "design/working.h"
#include "design/grtslin.h"
#include "base/hooks.h"
#include "base/messages.h"

namespace {

// The lines of linSampleIRS when a record cannot be read.
const WalkLines irsLines = {text::allocatingIrslin, text::readingShapefileC};

}  // namespace


// Record j occupies [C[j-1], C[j]) on the scale, at weight w[j] per unit of
// length (L[j] the sum of its parts' lengths); a position there lies at
// L[j] - (C[j] - u) / w[j] from the record's last vertex, measured back along
// its pieces.
quadrix::Status placeOnScale(const std::string* source, const double* C, const double* U, int32_t n,
                             const int32_t* ids, const double* L, const double* w, int32_t m,
                             PlacedPoints& out) {
  std::vector<int32_t> sid;
  std::vector<double> pos;
  try {
    sid.resize(static_cast<size_t>(n));
    pos.resize(static_cast<size_t>(n));
    if (!out.allocate(n)) throw std::bad_alloc();
  } catch (std::bad_alloc&) {
    printError(text::allocatingIrslin);
    return quadrix::Status::Failed;
  }
  // Both sequences ascend: a merge. A position equal to C[j] goes to the next
  // record; positions from `assigned` on belong to no record.
  int32_t k = 0;
  for (int32_t j = 0; j < m && k < n; ++j) {
    while (k < n && U[k] < C[j]) {
      sid[k] = ids[j];
      pos[k] = L[j] - (C[j] - U[k]) / w[j];
      ++k;
    }
  }
  const int32_t assigned = k;

  WorkingShapefile ws;
  ShpHeader header;
  FILE* in = ws.build(source, ids, m, header, shapefileLines);
  if (!in) return quadrix::Status::Failed;

  // One pass over the records; the samples of a record are placed while its
  // pieces are held. A sample whose record has passed before its turn stops
  // the placing: it and every later sample keep NA.
  RecordWalk walk(in, header, Layout::Poly);
  WalkRecord rec;
  k = 0;
  while (k < n) {
    const quadrix::Status status = walk.next(rec, irsLines);
    if (status == quadrix::Status::End) break;
    if (!quadrix::ok(status)) return quadrix::Status::Failed;
    if (rec.isNull() || k >= assigned || sid[k] != rec.number) continue;
    // The pieces are the segments inside each part (the step between two
    // parts is not on the line, nor in L); read newest first, the list runs
    // from the record's last piece to its first.
    SegmentList list;
    bool added = true;
    forEachPartSegment(rec.parts.data(), rec.numParts(), rec.numPoints(), [&](int32_t s) {
      const Vertex& p = rec.points[s];
      const Vertex& q = rec.points[s + 1];
      const double dx = q.x - p.x;
      const double dy = q.y - p.y;
      if (added) added = list.add(p.x, p.y, q.x, q.y, rec.number, std::sqrt(dx * dx + dy * dy));
    });
    if (!added) {
      printError(text::allocatingIrslin);
      return quadrix::Status::Failed;
    }
    for (; k < assigned && sid[k] == rec.number; ++k) {
      double c;
      const Segment* hit = findSegment(list, pos[k], &c);
      if (!hit) continue;  // the walk ran off the record's pieces: NA
      pointOnSegment(hit, c - pos[k], &out.x[k], &out.y[k]);
      out.lid[k] = hit->number;
    }
  }
  return quadrix::Status::Ok;
}

// Independent random line sampling: positions on one measuring scale, on
// which the chosen records lie end to end, become points on the records.
#include "design/irslin.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "design/working.h"
#include "design/grtslin.h"
#include "base/rcall.h"

// The lines of linSampleIRS when a record cannot be read.
static const WalkLines irsLines = {
    "Error: Allocating memory in irslin\n",
    "Error: Reading shapefile in C function.\n"};

namespace {

// Record j occupies [C[j-1], C[j]) on the scale, at weight w[j] per unit of
// length (L[j] the sum of its parts' lengths); a position there lies at
// L[j] - (C[j] - u) / w[j] from the record's last vertex, measured back along
// its pieces. Returns 1, or -1 after printing the lines of the failure;
// throws the R error of a failed build.
int placeOnScale(const std::string* source, const double* C, const double* U, int32_t n,
                 const int32_t* ids, const double* L, const double* w, int32_t m, PlacedPoints& out) {
  std::vector<int32_t> sid;
  std::vector<double> pos;
  try {
    sid.resize(static_cast<size_t>(n));
    pos.resize(static_cast<size_t>(n));
    if (!out.allocate(n)) throw std::bad_alloc();
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in irslin\n");
    return -1;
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
  if (!in) return -1;

  // One pass over the records; the samples of a record are placed while its
  // pieces are held. A sample whose record has passed before its turn stops
  // the placing: it and every later sample keep NA.
  RecordWalk walk(in, header, Layout::Poly);
  WalkRecord rec;
  k = 0;
  while (k < n) {
    const int status = walk.next(rec, irsLines);
    if (status == WALK_END) break;
    if (status != WALK_OK) return -1;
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
      printError("Error: Allocating memory in irslin\n");
      return -1;
    }
    for (; k < assigned && sid[k] == rec.number; ++k) {
      double c;
      const Segment* hit = findSegment(list, pos[k], &c);
      if (!hit) continue;  // the walk ran off the record's pieces: NA
      pointOnSegment(hit, c - pos[k], &out.x[k], &out.y[k]);
      out.lid[k] = hit->number;
    }
  }
  return 1;
}

}  // namespace

// Positions U (ascending) on the scale of the chosen records (upper ends C,
// lengths L, weights w, in the records' file order) become points on the
// records. A position assigned to no record, one whose record comes before
// its turn, and one whose walk runs past the record's pieces give NA
// coordinates and NA as the record number.
SEXP linSampleIRS(SEXP fileNamePrefix, SEXP C, SEXP U, SEXP ids, SEXP L, SEXP w) {
  return rcall::entry("linSampleIRS", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireDouble(C, "C");
    rcall::requireDouble(U, "U");
    rcall::requireInteger(ids, "ids");
    rcall::requireDouble(L, "L");
    rcall::requireDouble(w, "w");
    const int n = rcall::length32(U, "U");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(C, m, "C", "ids");
    rcall::requireMinLength(L, m, "L", "ids");
    rcall::requireMinLength(w, m, "w", "ids");
    PlacedPoints out;
    int status;
    {
      std::string source;
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = placeOnScale(fileNamePrefix != R_NilValue ? &source : nullptr, REAL(C), REAL(U), n,
                            INTEGER(ids), REAL(L), REAL(w), m, out);
    }
    if (status != 1) return rcall::failureList(1);
    return placedPoints(out);
  });
}

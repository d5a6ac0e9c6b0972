// Line cell weights (Cohen-Sutherland clipping) and line sampling. The R
// entry point linSample is in r/design.cpp.
#include "design/grtslin.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "design/cellIndex.h"
#include "design/working.h"
#include "geom/geom.h"
#include "base/hooks.h"
#include "base/messages.h"

namespace {

// The lines of linSample when a record cannot be read.
const WalkLines linSampleLines = {text::allocatingGrtslin, text::readingShapeFileC};

}  // namespace

// The lines of the line and polygon cell weights when a record cannot be read.
extern const WalkLines cellWalkLines = {text::allocatingGrtslin, text::readingGrtslinCells};



// ---- Line cell weights -----------------------------------------------------------

namespace {

// The box of a segment, or a box that is not a number when one of its
// coordinates is not (its clipped length is then not known to be 0 anywhere).
void segmentBox(const Vertex& p, const Vertex& q, double* b) {
  if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(q.x) || std::isnan(q.y)) {
    b[0] = b[1] = b[2] = b[3] = NAN;
    return;
  }
  b[0] = std::min(p.x, q.x);
  b[1] = std::min(p.y, q.y);
  b[2] = std::max(p.x, q.x);
  b[3] = std::max(p.y, q.y);
}

// Adds weight x clipped length of every segment of one record to the cells;
// segments lie inside parts (forEachPartSegment). A segment whose box does not meet a cell has both
// end points beyond one side of it and is rejected at its first outcodes with length 0; times a
// finite weight that adds nothing, so only the cells meeting the box are
// visited. 0 x an infinite weight is not a number, and then every cell is.
void addLine(double* celWts, CellFinder& cells, const double* xc, const double* yc, double w,
             double h, int32_t N, const Vertex* p, int32_t numPoints, const int32_t* parts,
             int32_t numParts, double wt, uint32_t& segments) {
  const bool finite = std::isfinite(wt);
  // Segments outside, cells inside: each cell sums its pieces in segment
  // order, and that order fixes the rounding of every cell weight.
  forEachPartSegment(parts, numParts, numPoints, [&](int32_t j) {
    // A check every 64 segments, counted across records.
    if ((++segments & 63) == 0) hooks::interruptPoint();
    const Vertex& a = p[j];
    const Vertex& b = p[j + 1];
    auto add = [&](int32_t k) {
      const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
      celWts[k] += lineLength(a.x, a.y, b.x, b.y, rect, nullptr) * wt;
    };
    if (!finite) {
      for (int32_t k = 0; k < N; ++k) add(k);
      return;
    }
    double box[4];
    segmentBox(a, b, box);
    cells.visit(box[0], box[1], box[2], box[3], add);
  });
}

}  // namespace

quadrix::Status lintFcn(double* celWts, const double* xc, const double* yc, double w, double h,
                        int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                        const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    CellFinder cells(xc, yc, w, h, N);
    uint32_t segments = 0;
    return walkChosen(fp, *header, Layout::Poly, &index, cellWalkLines,
                      Keep::WithGeometry, [&](const WalkRecord& rec, int32_t i) {
                        addLine(celWts, cells, xc, yc, w, h, N, rec.points.data(),
                                rec.numPoints(), rec.parts.data(), rec.numParts(),
                                wts[i], segments);
                        return quadrix::Status::Ok;
                      });
  } catch (std::bad_alloc&) {
    hooks::printf("%s", text::allocatingGrtslin);
    return quadrix::Status::Failed;
  }
}

quadrix::Status lintFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                          int32_t N, const Frame& frame, const double* wts) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  CellFinder cells(xc, yc, w, h, N);
  uint32_t segments = 0;
  for (int32_t r = 0; r < frame.size(); ++r)
    addLine(celWts, cells, xc, yc, w, h, N, frame.vertices(r), frame.numPoints(r),
            frame.partStarts(r), frame.numParts(r), wts[frame.position[r]], segments);
  return quadrix::Status::Ok;
}

// ---- Line sampling ---------------------------------------------------------------

// R's generator and sign. Its header turns short names (sign, runif, dt, pt,
// ...) into macros, so it is included here, below the sections that do not
// need it.


namespace {

// The pieces of the chosen records in memory, in file order and, within a
// record, in vertex order: piece k runs from vertex start[k] to the next.
struct Pieces {
  std::vector<int64_t> start;
  std::vector<int32_t> record;
};

struct PieceBoxes {
  const Vertex* points;
  const int64_t* start;
  void operator()(int32_t k, double* b) const {
    segmentBox(points[start[k]], points[start[k] + 1], b);
  }
};

// The pieces of each cell, found by walking the pieces once in file order
// and giving each to the cells its box meets (and to every cell when its box
// is not proper, or when the cell's is not): cell i's list is then the
// pieces collect() would give for its rectangle, in file order. False when
// the lists would grow past `limit` entries in all (cells chosen many times
// over, or pieces long beside the cells).
bool cellPieces(const Frame& frame, const double* xc, const double* yc, int32_t n, double dx,
                double dy, int64_t limit, std::vector<std::vector<int64_t>>& lists) {
  CellIndex cells(CellBoxes{xc, yc, dx, dy}, n);
  cells.build();
  lists.assign(static_cast<size_t>(n), std::vector<int64_t>());
  int64_t entries = 0;
  uint32_t pieces = 0;
  for (int32_t r = 0; r < frame.size() && entries <= limit; ++r) {
    const int64_t base = frame.first[r];
    forEachPartSegment(frame.partStarts(r), frame.numParts(r), frame.numPoints(r), [&](int32_t j) {
      if (entries > limit) return;
      if ((++pieces & 63) == 0) hooks::interruptPoint();
      double b[4];
      segmentBox(frame.points[base + j], frame.points[base + j + 1], b);
      cells.visit(b[0], b[1], b[2], b[3], [&](int32_t i) {
        lists[i].push_back(base + j);
        ++entries;
      });
    });
  }
  return entries <= limit;
}

// The record of each vertex's piece: the record whose vertices hold it.
int32_t recordOf(const Frame& frame, int64_t vertex) {
  return static_cast<int32_t>(std::upper_bound(frame.first.begin(), frame.first.end(), vertex) -
                              frame.first.begin()) - 1;
}

// Adds the piece of the frame from vertex v (of record r) clipped to rect;
// false after printing the line of a piece that cannot be held.
bool addFramePiece(SegmentList& list, const Frame& frame, int64_t v, int32_t r,
                   const double* rect, const double* weights) {
  const Vertex& p = frame.points[v];
  const Vertex& q = frame.points[v + 1];
  if (list.addClipped(p.x, p.y, q.x, q.y, rect, frame.number[r], weights[frame.position[r]]))
    return true;
  printError(text::allocatingGrtslin);
  return false;
}

// Draws the cells' points from their pieces, in cell order: each piece
// clipped to the cell, newest first in the list as before.
quadrix::Status drawCells(const Frame& frame, const std::vector<std::vector<int64_t>>& lists,
                          const double* xc, const double* yc, int32_t n, double dx, double dy,
                          const IdIndex& index, const double* weights, PlacedPoints& out) {
  for (int32_t i = 0; i < n; ++i) {
    hooks::interruptPoint();
    const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
    SegmentList list;
    int32_t r = -1;
    for (int64_t v : lists[i]) {
      // Pieces come in file order: the record only moves forward.
      if (r < 0 || v >= frame.first[r + 1]) r = recordOf(frame, v);
      if (!addFramePiece(list, frame, v, r, rect, weights)) return quadrix::Status::Failed;
    }
    drawCellPoint(list, index, weights, i, out);
  }
  return quadrix::Status::Ok;
}

// The cells' points from the records in memory: each cell clips only the
// pieces whose box meets it, in the order of the walk over the file. Any
// other piece has clipped length 0 there and would be dropped. The pieces
// are given to the cells in one walk when their lists stay within a few
// times the pieces; otherwise each cell asks an index of the pieces.
quadrix::Status sampleFrame(const Frame& frame, const double* xc, const double* yc, int32_t n,
                            double dx, double dy, const IdIndex& index, const double* weights,
                            PlacedPoints& out) {
  {
    std::vector<std::vector<int64_t>> lists;
    const int64_t limit = 4 * static_cast<int64_t>(frame.points.size()) + (int64_t(1) << 20);
    if (cellPieces(frame, xc, yc, n, dx, dy, limit, lists))
      return drawCells(frame, lists, xc, yc, n, dx, dy, index, weights, out);
  }
  Pieces pieces;
  for (int32_t r = 0; r < frame.size(); ++r)
    forEachPartSegment(frame.partStarts(r), frame.numParts(r), frame.numPoints(r), [&](int32_t j) {
      pieces.start.push_back(frame.first[r] + j);
      pieces.record.push_back(r);
    });
  if (pieces.start.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  BoxIndex<PieceBoxes> boxes(PieceBoxes{frame.points.data(), pieces.start.data()},
                             static_cast<int32_t>(pieces.start.size()));
  boxes.build();
  std::vector<int32_t> found;
  found.reserve(pieces.start.size() < 1024 ? pieces.start.size() : 1024);
  for (int32_t i = 0; i < n; ++i) {
    hooks::interruptPoint();
    const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
    SegmentList list;
    // Draws have begun: from here a lack of memory ends the call.
    try {
      boxes.collect(rect[0], rect[1], rect[2], rect[3], found);
    } catch (std::bad_alloc&) {
      printError(text::allocatingGrtslin);
      return quadrix::Status::Failed;
    }
    for (int32_t k : found) {
      if (!addFramePiece(list, frame, pieces.start[k], pieces.record[k], rect, weights))
        return quadrix::Status::Failed;
    }
    drawCellPoint(list, index, weights, i, out);
  }
  return quadrix::Status::Ok;
}

// The cells' points walking the whole file once per cell.
quadrix::Status sampleWalk(const PlacementFile& file, const double* xc, const double* yc, int32_t n,
                           double dx, double dy, const IdIndex& index, const double* weights,
                           PlacedPoints& out) {
  for (int32_t i = 0; i < n; ++i) {
    const double rect[4] = {xc[i] - dx, yc[i] - dy, xc[i], yc[i]};
    SegmentList list;
    const quadrix::Status walked = walkChosen(
        file.file(), file.header(), Layout::Poly, &index, linSampleLines, Keep::NonNull,
        [&](const WalkRecord& rec, int32_t j) {
          // The pieces are the segments inside each part, as the line cell
          // weights measure them: the step between two parts is not on the line.
          for (int32_t part = 0; part < rec.numParts(); ++part) {
            const int32_t end = part + 1 < rec.numParts() ? rec.parts[part + 1] : rec.numPoints();
            for (int32_t s = rec.parts[part]; s + 1 < end; ++s) {
              const Vertex& p = rec.points[s];
              const Vertex& q = rec.points[s + 1];
              if (!list.addClipped(p.x, p.y, q.x, q.y, rect, rec.number, weights[j])) {
                printError(text::allocatingGrtslin);
                return quadrix::Status::Failed;
              }
            }
          }
          return quadrix::Status::Ok;
        });
    if (!quadrix::ok(walked)) return quadrix::Status::Failed;
    drawCellPoint(list, index, weights, i, out);
  }
  return quadrix::Status::Ok;
}

// One point per cell, in cell order, one draw per cell. `rng` is set once
// the generator state is loaded, so the caller saves it back on every path.
// With `hold`, the chosen records are read once into memory when they fit;
// a file that cannot be read so is walked once per cell, which reports its
// fault.
quadrix::Status sampleCells(const std::string* source, const double* xc, const double* yc,
                            int32_t n, double dx, double dy, const int32_t* ids,
                            const double* weights, int32_t m, bool hold, bool& rng,
                            PlacedPoints& out) {
  PlacementFile file;
  if (!quadrix::ok(file.open(source, ids, m, text::occuredLinSample))) return quadrix::Status::Failed;
  if (!out.allocate(n)) {
    printError(text::allocatingGrtslin);
    return quadrix::Status::Failed;
  }
  const IdIndex index(ids, m);
  hooks::loadDraws();
  rng = true;
  if (hold && n > 0) {
    try {
      Frame frame;
      if (quadrix::ok(loadFrame(file.file(), file.header(), Layout::Poly, &index, frame)))
        return sampleFrame(frame, xc, yc, n, dx, dy, index, weights, out);
    } catch (std::bad_alloc&) {
      // Only before the first draw: the file is then walked per cell.
    }
  }
  return sampleWalk(file, xc, yc, n, dx, dy, index, weights, out);
}

}  // namespace

quadrix::Status sampleFrameCells(const Frame& frame, const double* xc, const double* yc, int32_t n,
                                 double dx, double dy, const IdIndex& index, const double* weights,
                                 PlacedPoints& out) {
  return sampleFrame(frame, xc, yc, n, dx, dy, index, weights, out);
}

namespace {

// sampleCells with the generator state saved back on every path.
quadrix::Status placeCells(const std::string* source, const double* xc, const double* yc,
                           int32_t n, double dx, double dy, const int32_t* ids,
                           const double* weights, int32_t m, bool hold, PlacedPoints& out) {
  bool rng = false;
  const quadrix::Status status =
      sampleCells(source, xc, yc, n, dx, dy, ids, weights, m, hold, rng, out);
  if (rng) hooks::saveDraws();
  return status;
}

}  // namespace

quadrix::Status lineSampleCells(const std::string* source, const double* xc, const double* yc,
                                int32_t n, double dx, double dy, const int32_t* ids,
                                const double* weights, int32_t m, PlacedPoints& out) {
  return placeCells(source, xc, yc, n, dx, dy, ids, weights, m, true, out);
}

quadrix::Status lineSampleWalk(const std::string* source, const double* xc, const double* yc,
                               int32_t n, double dx, double dy, const int32_t* ids,
                               const double* weights, int32_t m, PlacedPoints& out) {
  return placeCells(source, xc, yc, n, dx, dy, ids, weights, m, false, out);
}

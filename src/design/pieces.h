// Line pieces and the points placed on them: what the line samplers of files
// and of frames in memory share.
#ifndef QUADRIX_DESIGN_PIECES_H
#define QUADRIX_DESIGN_PIECES_H

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "shp/shp.h"

// One piece of a polyline, from (x1, y1) toward (x2, y2), with the number of
// its record and a measure.
struct Segment {
  double x1, y1, x2, y2;
  int32_t number;
  double measure;
};

// The part of segment (x1, y1)-(x2, y2) inside rect (xmin, ymin, xmax,
// ymax) as a piece of record `number`, measured as its clipped length x
// weight; false, with `out` unset, when that length is not positive. Every
// line sampler clips its pieces through here, so that files and frames
// give the same pieces.
bool clipCrossing(double x1, double y1, double x2, double y2, const double* rect, int32_t number,
                  double weight, Segment& out);
inline bool clipPiece(double x1, double y1, double x2, double y2, const double* rect, int32_t number,
                      double weight, Segment& out) {
  // Both ends at or inside the rectangle's edges (comparisons true, so no
  // coordinate is NaN and the rectangle is proper): the clipping would
  // change nothing and measure the ends' distance, formed as it is here.
  if (x1 >= rect[0] && x1 <= rect[2] && y1 >= rect[1] && y1 <= rect[3] && x2 >= rect[0] &&
      x2 <= rect[2] && y2 >= rect[1] && y2 <= rect[3]) {
    const double len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (!(len > 0)) return false;
    out = Segment{x1, y1, x2, y2, number, len * weight};
    return true;
  }
  return clipCrossing(x1, y1, x2, y2, rect, number, weight, out);
}

// The pieces of one cell or record, read newest first: the draws walk them
// from the last piece added to the first, an order that must not change
// (placed points are reproduced bit for bit).
class SegmentList {
 public:
  // Adds a piece in front; false when it cannot be held.
  bool add(double x1, double y1, double x2, double y2, int32_t number, double measure) {
    try {
      pieces_.push_back(Segment{x1, y1, x2, y2, number, measure});
    } catch (std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Adds the part of segment (x1, y1)-(x2, y2) inside rect (xmin, ymin,
  // xmax, ymax), measured as its clipped length x weight, when that length is
  // positive; false when it cannot be held. Every line sampler clips its
  // pieces through here, so that files and frames give the same pieces.
  bool addClipped(double x1, double y1, double x2, double y2, const double* rect, int32_t number,
                  double weight) {
    Segment piece;
    return !clipPiece(x1, y1, x2, y2, rect, number, weight, piece) ||
           add(piece.x1, piece.y1, piece.x2, piece.y2, piece.number, piece.measure);
  }
  // f(segment) for every piece, newest first.
  template <class F>
  void forEachNewestFirst(F&& f) const {
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) f(*it);
  }
  void clear() { pieces_ = std::vector<Segment>(); }
  // Empties the list, keeping its room for the next cell's pieces.
  void reset() { pieces_.clear(); }

 private:
  std::vector<Segment> pieces_;
};

// The list's named operations: a piece added in front, every piece released.
bool addSegment(SegmentList& list, const Segment& piece);
void deallocateSegments(SegmentList& list);

// The first piece, newest first, at which the running sum of the measures
// exceeds `target`, with that sum in *sum; null when none does.
const Segment* findSegment(const SegmentList& list, double target, double* sum);

// The point at distance t from the start of the piece toward its end.
void pointOnSegment(const Segment* s, double t, double* x, double* y);

// Points placed on lines, with the number of the record each lies on; a
// point not placed keeps NA coordinates and NA as its number.
struct PlacedPoints {
  std::vector<double> x, y;
  std::vector<int32_t> lid;
  // n points not placed yet; false when they cannot be allocated.
  bool allocate(int32_t n);
};


// The point of cell i drawn from its pieces in `list` (one draw of the
// generator, even with nothing to draw from), each record's weight found by
// its number in `index`.
void drawCellPoint(const SegmentList& list, const IdIndex& index, const double* weights,
                   int32_t i, PlacedPoints& out);

// A cell's pieces in the order added, where a piece of record number
// kNoPiece is none (the clipping left nothing of it).
constexpr int32_t kNoPiece = 0;
struct PieceSpan {
  const Segment* first;
  const Segment* end;
};
// drawCellPoint from the pieces of `count` spans, one after another (the
// newest last), the same draw.
void drawCellPoint(const PieceSpan* spans, int count, const IdIndex& index, const double* weights,
                   int32_t i, PlacedPoints& out);
// drawCellPoint for cells 0 .. n - 1, cell i from spans[i * count ..
// (i + 1) * count): the same draws in the same order, made in one batch
// between the totals of the cells and the points they give, each found on
// up to `threads` threads (the points do not depend on it).
void drawCellPoints(const PieceSpan* spans, int count, int32_t n, const IdIndex& index,
                    const double* weights, PlacedPoints& out, int threads = 1);

#endif

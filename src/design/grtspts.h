// Point cell weights.
#ifndef QUADRIX_GRTSPTS_H
#define QUADRIX_GRTSPTS_H

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/status.h"
#include "shp/records.h"

// The cell-weight functions (cWtFcn here, lintFcn, areaIntersection) share
// one argument list. Cell k is the rectangle (xc[k] - w, yc[k] - h) to
// (xc[k], yc[k]); celWts[0 .. N-1] receives, for every cell, the sum over the
// records whose number is among ids[0 .. m-1] of wts[i] (i the first position
// of the number) times the record's measure in the cell. Only the header's
// fileLength is used; the stream is walked from byte 100. Ok, or Failed
// after printing the reason (celWts then holds what was added so far).
//
// Points count in a cell when xc[k] - w < x <= xc[k] and yc[k] - h < y <= yc[k].
quadrix::Status cWtFcn(double* celWts, const double* xc, const double* yc, double w, double h,
                       int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                       const double* wts, int32_t m);

struct Frame;

// cWtFcn over chosen point records held in memory; wts is indexed by each
// record's id position, and null gives every record weight 1. `laidOut` says
// the cells are those of a grid as the refinement builds them: side * side
// cells, cell i * side + j with corner (xc[j], yc[i * side]). Returns Ok.
//
// With `cell` (one entry per point of a frame read in place), cell[r]
// receives the cell (0-based) that the placement gives point r of the
// view, where the weights pass proved it on the way (every point away from
// the cell edges), and -1 where it did not (placePointSites then finds it).
//
// Points of weight 1 on such a grid may be counted on up to `threads`
// threads (large frames only); the weights are the same for any number.
// `oneWeight` says wts holds one weight, wts[0], that every point has.
//
// `leftOut` (numLeftOut points, rising, 0-based) are points of a view of
// every record (no pick) that the weights leave out, as if they were not
// there, on points of weight 1 (null wts) or of one weight only; their
// entries of `cell` are still written.
quadrix::Status cWtFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                         int32_t N, const Frame& frame, const double* wts, bool laidOut = false,
                         int32_t* cell = nullptr, int threads = 1, bool oneWeight = false,
                         const int32_t* leftOut = nullptr, int32_t numLeftOut = 0);

// The points (k + 1 for point k) and cells (1-based) of the points lying in
// chosen cells of a grid laid out as `laidOut` says, in point order; point k
// is (x[pick[k] - 1], y[pick[k] - 1]).
// `chosen` flags the cells (0-based). A point takes its first cell by
// column and row: the first column whose xc is not below its x and the first
// row whose yc is not below its y, kept when xc - w < x and yc - h < y there.
// Returns 1.
int pointCells(const double* xc, const double* yc, int32_t side, double w, double h,
               const double* x, const double* y, const int32_t* pick, int32_t m,
               const std::vector<char>& chosen, std::vector<int32_t>& point,
               std::vector<int32_t>& cell);

// The points a design places its sites on, and the grid they were drawn on.
// Point k (0 <= k < m) is (x[pick[k] - 1], y[pick[k] - 1]), or (x[k], y[k])
// when pick is null, and weighs wts[k] (1 when wts is null); the grid is laid
// out as for pointCells, `side` cells a side, with sampling interval sint.
// `known`, when not null, holds for every point k its cell (0-based) as the
// weights pass of this grid recorded it (cWtFrame's `cell`), -1 where the
// cell is to be found from the coordinates.
struct PointSiteFrame {
  const double* xc;
  const double* yc;
  int32_t side;
  double w, h;
  const double* x;
  const double* y;
  const int32_t* pick;
  int32_t m;
  const double* wts;
  double sint;
  const int32_t* known = nullptr;
  // Threads the pass over the points may use (a large frame's only).
  int threads = 1;
  // wts holds one weight, wts[0], that every point has.
  bool oneWeight = false;
  // Points left out (numLeftOut of them, rising, 0-based), with no pick:
  // they hold no site and take no draw, as if they were not there.
  const int32_t* leftOut = nullptr;
  int32_t numLeftOut = 0;
};

// One point per site: site s lies in cell cells[s] (1-based) at offset
// offsets[s] from the cell's start on the line of cells, in sampling
// intervals. The points of the chosen cells (each in its one cell, as
// pointCells finds it) take one uniform draw each in point order; they are
// laid end to end by cell number and, within a cell, by draw (equal draws in
// point order), each as long as its weight over sint, their running sum
// taken in extended precision in that order as R's cumsum takes it. A
// site's point is the one whose stretch holds the cell's start plus the
// offset: the cell's first point plus the number of the cell's ends not
// above that value, at most the cell's last point.
//
// site[s] receives the point k chosen for site s, -1 when the value is not a
// number. `fits` is false when a chosen cell holds no point or two sites
// take one point (two values not numbers count as one point). Throws
// std::bad_alloc when the points cannot be held; the draws are made under R's generator state, which the
// caller loads before and saves after.
void placePointSites(const PointSiteFrame& f, const int32_t* cells, const double* offsets,
                     int32_t n, std::vector<int32_t>& site, bool& fits);

// The cells of the points of the last grid drawn over a frame of points
// read in place, as its weights pass recorded them (cWtFrame's `cell`),
// kept for the placement on that grid: the placement then reads them
// instead of locating every point again. The space is kept from one design
// to the next, so that a design does not take megabytes of fresh memory
// (given page by page by the system at every call). A memo is used once:
// take() forgets it, and it is found only for the very points (the same
// vectors, picked by the same ids) and the very grid it was made on.
class PointCellMemo {
 public:
  // Space for the cells of m points; the memo is forgotten until keep().
  int32_t* space(int32_t m);
  // The cells written in space() are those of point k = (x[pick[k] - 1],
  // y[pick[k] - 1]) (pick null: (x[k], y[k])), k < m, on the grid laid out
  // as for pointCells with corners xc, yc, `side` cells a side, of w by h.
  void keep(const double* x, const double* y, const int32_t* pick, int32_t m, const double* xc,
            const double* yc, int32_t side, double w, double h);
  // The cells, when kept for these points on this grid, else null; the
  // memo is forgotten either way. They stay readable until space() is
  // called again.
  const int32_t* take(const double* x, const double* y, const int32_t* pick, int32_t m,
                      const double* xc, const double* yc, int32_t side, double w, double h);
  void forget() { valid_ = false; }
  // The memory the memo holds, and its release (the memo is forgotten).
  size_t heldBytes() const;
  void release();

 private:
  std::vector<int32_t> cells_;
  std::vector<double> xs_, ys_;
  const double* x_ = nullptr;
  const double* y_ = nullptr;
  const int32_t* pick_ = nullptr;
  int32_t m_ = 0, side_ = 0;
  double w_ = 0, h_ = 0;
  bool valid_ = false;
};

// The one memo of the library (R runs one design at a time).
PointCellMemo& pointCellMemo();

// The working space of the point placement and the memo are kept from one
// design to the next up to this many bytes together (frames of up to about
// five million points); past it they are given back after the placement,
// where the fresh memory of the next design is a small part of its time.
constexpr size_t kKeptPointWork = size_t(64) << 20;

// Gives back the placement's working space and the memo's when together
// they hold more than kKeptPointWork. Call it once a placement is done
// with the memo's cells.
void releaseLargePointWork();

// The sum of `count` terms v added one after another in precision T
// from 0, as a loop of `T sum = 0; sum += v` makes it, bit for bit, without
// the loop. Between two powers of 2 the sum's unit in the last place u is
// fixed, and adding v to a multiple of u rounds to the same step (v to
// the nearest multiple of u) every time; when v lies halfway between two
// multiples, every time after the first (which leaves an even last digit,
// as do the later ones). The terms of a run of one step are added as one
// product, exact as long as the sum stays below the next power of 2.
template <class T>
T repeatedSum(double v, int64_t count) {
  T s = 0;
  if (count <= 0) return s;
  if (!(v > 0) || !std::isfinite(v)) {
    // 0 adds nothing; infinity or not a number are the sum after one term.
    s += v;
    return s;
  }
  const T lv = v;
  constexpr int digits = std::numeric_limits<T>::digits;
  int64_t i = 0;
  while (i < count) {
    const T t = s + lv;
    if (s == 0) {
      s = t;
      ++i;
      continue;
    }
    int e = 0;
    std::frexp(s, &e);
    // s lies in [2^(e - 1), 2^e), in steps of u.
    const T top = std::ldexp(T(1), e);
    const T half = std::ldexp(T(1), e - digits - 1);
    T step = t - s;
    if (step == 0) break;  // every later term rounds away too
    if (!(t < top)) {
      s = t;
      ++i;
      continue;
    }
    if (lv - step == half || step - lv == half) {
      // Halfway: the term rounds to an even last digit, and from an even
      // last digit every later term below 2^e rounds by one same step.
      s = t;
      if (++i == count) break;
      const T next = s + lv;
      if (!(next < top)) continue;
      step = next - s;
    }
    const T room = std::floor((top - s) / step);
    int64_t k = room < static_cast<T>(count - i) ? static_cast<int64_t>(room) : count - i;
    while (k > 0 && !(s + static_cast<T>(k) * step < top)) --k;
    if (k == 0) {
      s = t;
      ++i;
      continue;
    }
    s += static_cast<T>(k) * step;
    i += k;
  }
  return s;
}

// ---- Reference


// The lines of the point cell weights when a record cannot be read.
extern const WalkLines pointWalkLines;

#endif

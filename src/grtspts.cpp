// Point cell weights.
#include "grtspts.h"

#include <cmath>
#include <new>

#include "cellIndex.h"
#include "rcall.h"

#define R_NO_REMAP
#include <R.h>

// The lines of the point cell weights when a record cannot be read.
static const WalkLines pointWalkLines = {
    "Error: Allocating memory in grtspts\n",
    "Error: Reading .shp file in grtspts\n"};

namespace {

// Adds the weight of one point to every cell that holds it. The cells come
// from the index; the membership test is the one every cell is put to.
void addPoint(double* celWts, CellIndex& cells, const double* xc, const double* yc, double w,
              double h, double x, double y, double wt) {
  // A coordinate that is not a number fails every comparison: no cell.
  if (std::isnan(x) || std::isnan(y)) return;
  cells.visit(x, y, x, y, [&](int32_t k) {
    // Both bounds of every cell are formed as xc[k] - w and yc[k] - h, so a
    // point on a shared edge may count in both neighbours or in neither.
    if (xc[k] - w < x && x <= xc[k] && yc[k] - h < y && y <= yc[k]) celWts[k] += wt;
  });
}

}  // namespace

extern "C" {

int cWtFcn(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
           const ShpHeader* header, FILE* fp, const int32_t* ids, const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    CellIndex cells(CellBoxes{xc, yc, w, h}, N);
    cells.build();
    RecordWalk walk(fp, *header, Layout::Point);
    WalkRecord rec;
    for (;;) {
      const int status = walk.next(rec, pointWalkLines);
      if (status == WALK_END) return 1;
      if (status != WALK_OK) return -1;
      if (rec.isNull()) continue;
      const int32_t i = index.find(rec.number);
      if (i < 0) continue;
      addPoint(celWts, cells, xc, yc, w, h, rec.x, rec.y, wts[i]);
    }
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in grtspts\n");
    return -1;
  }
}

}  // extern "C"

int cWtFrame(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
             const Frame& frame, const double* wts) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  CellIndex cells(CellBoxes{xc, yc, w, h}, N);
  cells.build();
  for (int32_t r = 0; r < frame.size(); ++r) {
    if ((r & 1023) == 0) rcall::interruptPoint();
    const Vertex& p = frame.points[r];
    addPoint(celWts, cells, xc, yc, w, h, p.x, p.y, wts[frame.position[r]]);
  }
  return 1;
}

// ---- Reference -------------------------------------------------------------------

int cWtFcnReference(double* celWts, const double* xc, const double* yc, double w, double h,
                    int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                    const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    RecordWalk walk(fp, *header, Layout::Point);
    WalkRecord rec;
    for (;;) {
      const int status = walk.next(rec, pointWalkLines);
      if (status == WALK_END) return 1;
      if (status != WALK_OK) return -1;
      if (rec.isNull()) continue;
      const int32_t i = index.find(rec.number);
      if (i < 0) continue;
      for (int32_t k = 0; k < N; ++k)
        if (xc[k] - w < rec.x && rec.x <= xc[k] && yc[k] - h < rec.y && rec.y <= yc[k])
          celWts[k] += wts[i];
    }
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in grtspts\n");
    return -1;
  }
}

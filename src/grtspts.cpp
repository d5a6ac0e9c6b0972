// Point cell weights.
#include "grtspts.h"

#include <new>

#define R_NO_REMAP
#include <R.h>

extern "C" {

int cWtFcn(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
           const ShpHeader* header, FILE* fp, const int32_t* ids, const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    RecordWalk walk(fp, *header, Layout::Point);
    WalkRecord rec;
    for (;;) {
      const int status = walk.next(rec);
      if (status == WALK_END) return 1;
      if (status == WALK_TYPE) {
        printError("Error: Unrecognized shape type.\n");
        return -1;
      }
      if (status == WALK_ALLOC) {
        Rprintf("Error: Allocating memory in grtspts\n");
        return -1;
      }
      if (status != WALK_OK) {
        Rprintf("Error: Reading .shp file in grtspts\n");
        return -1;
      }
      if (rec.isNull()) continue;
      const int32_t i = index.find(rec.number);
      if (i < 0) continue;
      // Both bounds of every cell are formed as xc[k] - w and yc[k] - h, so a
      // point on a shared edge may count in both neighbours or in neither.
      for (int32_t k = 0; k < N; ++k)
        if (xc[k] - w < rec.x && rec.x <= xc[k] && yc[k] - h < rec.y && rec.y <= yc[k])
          celWts[k] += wts[i];
    }
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in grtspts\n");
    return -1;
  }
}

}  // extern "C"

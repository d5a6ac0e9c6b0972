// The consumers of the header-typed walk on any bytes: the three cell-weight
// functions over a grid laid on the header's box, and the point-in-polygon
// test at the cell corners, as the grid and placement calls run them.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "design/grtsarea.h"
#include "design/grtslin.h"
#include "design/grtspts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FilePtr f = memoryStream(data, size);
  if (!f) return 0;
  ShpHeader h;
  if (!ok(parseHeader(f.get(), &h))) return 0;
  // A 4 x 4 grid over the stored box, whatever numbers it holds: the
  // functions must survive NaN, infinite and degenerate cells as well.
  const int32_t side = 4, N = side * side;
  const double w = (h.xmax - h.xmin) / side, hgt = (h.ymax - h.ymin) / side;
  double xc[N], yc[N], celWts[N], values[N];
  int32_t numbers[N];
  for (int32_t k = 0; k < N; ++k) {
    xc[k] = h.xmin + (k % side + 1) * w;
    yc[k] = h.ymin + (k / side + 1) * hgt;
  }
  int32_t ids[N];
  double wts[N];
  for (int32_t k = 0; k < N; ++k) ids[k] = k + 1, wts[k] = 1.0 + k;
  cWtFcn(celWts, xc, yc, w, hgt, N, &h, f.get(), ids, wts, N);
  lintFcn(celWts, xc, yc, w, hgt, N, &h, f.get(), ids, wts, N);
  areaIntersection(celWts, xc, yc, w, hgt, N, &h, f.get(), ids, wts, N);
  insideShape(values, numbers, xc, yc, N, &h, f.get(), ids, wts, N);
  insideShape(values, nullptr, xc, yc, N, &h, f.get(), nullptr, nullptr, 0);
  return 0;
}

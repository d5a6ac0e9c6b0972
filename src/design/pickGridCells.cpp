// Grid cell selection: cumulative counts per cell to the cell of every
// sample point.
#include "design/pickGridCells.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/rcall.h"

namespace {

// Fills cells[0 .. n-1]. The search position only moves forward, so the
// result is non-decreasing even where v is not. Counts are compared as
// unsigned 32-bit numbers: a negative count stops the search where it
// stands. Returns 0, or the sample point whose search would run past the
// end of v.
int32_t searchCells(const int* v, int32_t m, int32_t n, int32_t* cells) {
  int32_t j = 0;
  for (int32_t k = 1; k <= n; ++k) {
    while (j < m && static_cast<uint32_t>(v[j]) < static_cast<uint32_t>(k)) ++j;
    if (j == m) return k;
    cells[k - 1] = j;
  }
  return 0;
}

}  // namespace

SEXP pickGridCells(SEXP n, SEXP v) {
  return rcall::entry("pickGridCells", [&]() -> SEXP {
    const int32_t count = rcall::scalarInteger(n, "n");
    if (count < 0) rcall::argError("n", "must not be negative");
    rcall::requireInteger(v, "v");
    const int32_t m = rcall::length32(v, "v");

    std::unique_ptr<int32_t[]> cells(new (std::nothrow) int32_t[count > 0 ? count : 1]);
    if (!cells) {
      Rprintf("Error: Allocating memory in pickGridCells.\n");
      return rcall::failureList(1);
    }
    const int32_t unreached = searchCells(INTEGER(v), m, count, cells.get());
    if (unreached != 0)
      throw rcall::RError{"argument 'v' never reaches sample point " + std::to_string(unreached) +
                          ": its counts must end at n or above"};
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(INTSXP, count));
      if (count > 0) std::memcpy(INTEGER(res), cells.get(), sizeof(int32_t) * count);
      return res;
    });
  });
}

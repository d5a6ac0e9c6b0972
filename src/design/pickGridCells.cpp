// Grid cell selection: cumulative counts per cell to the cell of every
// sample point. The R entry point pickGridCells is in r/design.cpp.
#include "design/pickGridCells.h"

#include <cstdint>

int32_t searchCells(const int* v, int32_t m, int32_t n, int32_t* cells) {
  int32_t j = 0;
  for (int32_t k = 1; k <= n; ++k) {
    while (j < m && static_cast<uint32_t>(v[j]) < static_cast<uint32_t>(k)) ++j;
    if (j == m) return k;
    cells[k - 1] = j;
  }
  return 0;
}

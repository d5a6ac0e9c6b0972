// Grid cell selection.
#ifndef QUADRIX_PICKGRIDCELLS_H
#define QUADRIX_PICKGRIDCELLS_H

#include <cstdint>

// For sample points k = 1 .. n, cells[k - 1] becomes the 0-based index of
// the cell whose cumulative count in v[0 .. m-1] first reaches k. The search
// position only moves forward, so the result is non-decreasing even where v
// is not. Counts are compared as unsigned 32-bit numbers: a negative count
// stops the search where it stands. Returns 0, or the sample point whose
// search would run past the end of v.
int32_t searchCells(const int* v, int32_t m, int32_t n, int32_t* cells);

#endif

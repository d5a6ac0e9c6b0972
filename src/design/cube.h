// The local cube method: a sample with the stated inclusion probabilities
// whose Horvitz-Thompson estimates of the totals of the balancing variables
// are (nearly) exact, spread in space. Each step takes an undecided unit at
// random with its nearest undecided neighbours, one more unit than there are
// constraints, and moves their probabilities along a direction that keeps
// every balancing total, until one of them is decided. When too few units
// are left for all the constraints, the last is dropped and the walk goes on
// (the landing); the fixed size, the first constraint, is dropped last.
#ifndef QUADRIX_DESIGN_CUBE_H
#define QUADRIX_DESIGN_CUBE_H

#include <vector>

#include "design/lpm.h"

namespace quadrix {
namespace design {

// The outcome of each unit (1 in, 0 out) for probabilities `p` at points
// (x[k], y[k]), balanced on the columns of `balance` (column-major, one row
// per unit, `columns` columns) and on the sample size. Draws per step: one
// for the unit (more when it lands on a decided one), one for the direction.
std::vector<unsigned char> localCube(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& p, const std::vector<double>& balance,
                                     int columns, const Uniform& uniform, const Poll& poll,
                                     int threads = 1);

// A vector u (not 0) with B u = 0, for B of `rows` rows and rows + 1 columns
// (row-major, reduced in place): Gauss-Jordan elimination with the largest
// pivot of each column, rows first scaled to their largest entry, a column
// with no pivot left above `tolerance` taken as free. `pivots` is room the
// caller keeps from one call to the next.
void nullVector(std::vector<double>& b, int rows, std::vector<double>& u, std::vector<int>& pivots,
                double tolerance = 1e-9);

}  // namespace design
}  // namespace quadrix

#endif

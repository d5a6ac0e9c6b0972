#include "design/cube.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "design/undecided.h"
#include "index/kdtree.h"

namespace quadrix {
namespace design {

namespace {

// nullVector's elimination on rows x (rows + 1) numbers at b, the vector
// into u (rows + 1), for `Fixed` rows known here (then every loop has a
// known length and no room is asked for) or, with Fixed 0, for `rows`. The
// arithmetic is the same either way, step for step.
template <int Fixed>
void eliminate(double* b, int rows, double* u, int* pivotCol, double tolerance) {
  const int n = Fixed > 0 ? Fixed : rows;
  const int cols = n + 1;
  auto at = [&](int r, int c) -> double& { return b[r * cols + c]; };
  for (int r = 0; r < n; ++r) {
    double top = 0;
    for (int c = 0; c < cols; ++c) top = std::max(top, std::fabs(at(r, c)));
    if (top > 0)
      for (int c = 0; c < cols; ++c) at(r, c) /= top;
  }
  for (int r = 0; r < n; ++r) pivotCol[r] = -1;
  int row = 0;
  int freeCol = -1;
  for (int c = 0; c < cols && row <= n; ++c) {
    int best = -1;
    double size = tolerance;
    for (int r = row; r < n; ++r)
      if (std::fabs(at(r, c)) > size) size = std::fabs(at(r, c)), best = r;
    if (best < 0) {
      if (freeCol < 0) freeCol = c;
      continue;
    }
    for (int k = 0; k < cols; ++k) std::swap(at(row, k), at(best, k));
    const double d = at(row, c);
    for (int k = 0; k < cols; ++k) at(row, k) /= d;
    for (int r = 0; r < n; ++r) {
      if (r == row || at(r, c) == 0) continue;
      const double f = at(r, c);
      for (int k = 0; k < cols; ++k) at(r, k) -= f * at(row, k);
    }
    pivotCol[row] = c;
    ++row;
  }
  // Fewer pivots than columns always: rows < cols.
  if (freeCol < 0) freeCol = cols - 1;
  for (int c = 0; c < cols; ++c) u[c] = 0;
  u[freeCol] = 1;
  for (int r = 0; r < row; ++r)
    if (pivotCol[r] >= 0 && pivotCol[r] != freeCol) u[pivotCol[r]] = -at(r, freeCol);
}

// The elimination for any number of rows: the common few by a loop of
// known length.
void solve(double* b, int rows, double* u, int* pivots, double tolerance) {
  switch (rows) {
    case 1: return eliminate<1>(b, rows, u, pivots, tolerance);
    case 2: return eliminate<2>(b, rows, u, pivots, tolerance);
    case 3: return eliminate<3>(b, rows, u, pivots, tolerance);
    case 4: return eliminate<4>(b, rows, u, pivots, tolerance);
    case 5: return eliminate<5>(b, rows, u, pivots, tolerance);
    default: return eliminate<0>(b, rows, u, pivots, tolerance);
  }
}

}  // namespace

void nullVector(std::vector<double>& b, int rows, std::vector<double>& u, std::vector<int>& pivots,
                double tolerance) {
  u.resize(rows + 1);
  pivots.resize(rows);
  solve(b.data(), rows, u.data(), pivots.data(), tolerance);
}

std::vector<unsigned char> localCube(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& p, const std::vector<double>& balance,
                                     int columns, const Uniform& uniform, const Poll& poll,
                                     int threads) {
  const int n = static_cast<int>(p.size());
  std::vector<unsigned char> chosen(n, 0);
  Undecided open(x, y, p, chosen, threads);
  // Constraint 0 is the size (each unit's value p / p = 1), constraint c the
  // balancing column c - 1 over p: the values of each undecided unit side by
  // side, in the order of their first numbers (near ones near in memory).
  const int m0 = open.count();
  std::vector<double> values(static_cast<size_t>(m0) * columns);
  for (int i = 0; i < m0; ++i) {
    const int k = open.unit(i);
    for (int c = 0; c < columns; ++c)
      values[static_cast<size_t>(i) * columns + c] = balance[static_cast<size_t>(c) * n + k] / p[k];
  }
  auto value = [&](int c, int i) {
    return c == 0 ? 1.0 : values[static_cast<size_t>(open.origin(i)) * columns + (c - 1)];
  };
  int rows = columns + 1;
  std::vector<index::Neighbour> near;
  // Room for the largest step, kept from one step to the next.
  const int most = rows + 1;
  std::vector<int> units(most), pivots(rows);
  std::vector<double> b(static_cast<size_t>(rows) * most), u(most), q(most);
  long step = 0;
  while (open.count() > 1 && rows > 0) {
    if (open.count() < rows + 1) {
      --rows;
      continue;
    }
    if ((++step & 4095) == 0) poll();
    const int a = open.pick(uniform(), uniform);
    open.tree().neighbours(a, rows, near);
    const int m = rows + 1;
    units[0] = a;
    for (int s = 1; s < m; ++s) units[s] = near[s - 1].index;
    for (int s = 0; s < m; ++s) q[s] = open.p(units[s]);
    for (int s = 0; s < m; ++s) b[s] = 1.0;
    for (int c = 1; c < rows; ++c)
      for (int s = 0; s < m; ++s) b[static_cast<size_t>(c) * m + s] = value(c, units[s]);
    solve(b.data(), rows, u.data(), pivots.data(), 1e-9);
    // The longest steps along u and against it that keep every probability
    // in [0, 1]; the unit that reaches its bound first is set to it.
    // u has a component 1, so both are finite.
    double up = std::numeric_limits<double>::infinity(), down = up;
    int upAt = 0, downAt = 0;
    for (int s = 0; s < m; ++s) {
      if (u[s] > 0) {
        const double lu = (1 - q[s]) / u[s], ld = q[s] / u[s];
        if (lu < up) up = lu, upAt = s;
        if (ld < down) down = ld, downAt = s;
      } else if (u[s] < 0) {
        const double lu = q[s] / -u[s], ld = (1 - q[s]) / -u[s];
        if (lu < up) up = lu, upAt = s;
        if (ld < down) down = ld, downAt = s;
      }
    }
    const bool forward = uniform() * (up + down) < down;
    const double step_ = forward ? up : -down;
    const int hit = forward ? upAt : downAt;
    for (int s = 0; s < m; ++s) q[s] += step_ * u[s];
    q[hit] = (forward ? u[hit] > 0 : u[hit] < 0) ? 1 : 0;
    for (int s = 0; s < m; ++s) open.set(units[s], std::min(1.0, std::max(0.0, q[s])));
  }
  open.finish(uniform);
  return chosen;
}

}  // namespace design
}  // namespace quadrix

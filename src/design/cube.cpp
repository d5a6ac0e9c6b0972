#include "design/cube.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "design/undecided.h"
#include "index/kdtree.h"

namespace quadrix {
namespace design {

void nullVector(std::vector<double>& b, int rows, std::vector<double>& u, std::vector<int>& pivots,
                double tolerance) {
  const int cols = rows + 1;
  auto at = [&](int r, int c) -> double& { return b[static_cast<size_t>(r) * cols + c]; };
  for (int r = 0; r < rows; ++r) {
    double top = 0;
    for (int c = 0; c < cols; ++c) top = std::max(top, std::fabs(at(r, c)));
    if (top > 0)
      for (int c = 0; c < cols; ++c) at(r, c) /= top;
  }
  std::vector<int>& pivotCol = pivots;
  pivotCol.assign(rows, -1);
  int row = 0;
  int freeCol = -1;
  for (int c = 0; c < cols && row <= rows; ++c) {
    int best = -1;
    double size = tolerance;
    for (int r = row; r < rows; ++r)
      if (std::fabs(at(r, c)) > size) size = std::fabs(at(r, c)), best = r;
    if (best < 0) {
      if (freeCol < 0) freeCol = c;
      continue;
    }
    for (int k = 0; k < cols; ++k) std::swap(at(row, k), at(best, k));
    const double d = at(row, c);
    for (int k = 0; k < cols; ++k) at(row, k) /= d;
    for (int r = 0; r < rows; ++r) {
      if (r == row || at(r, c) == 0) continue;
      const double f = at(r, c);
      for (int k = 0; k < cols; ++k) at(r, k) -= f * at(row, k);
    }
    pivotCol[row] = c;
    ++row;
  }
  // Fewer pivots than columns always: rows < cols.
  if (freeCol < 0) freeCol = cols - 1;
  u.assign(cols, 0.0);
  u[freeCol] = 1;
  for (int r = 0; r < row; ++r)
    if (pivotCol[r] >= 0 && pivotCol[r] != freeCol) u[pivotCol[r]] = -at(r, freeCol);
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
  // side, in the order of their numbers (near ones near in memory).
  const int m0 = open.count();
  std::vector<double> values(static_cast<size_t>(m0) * columns);
  for (int i = 0; i < m0; ++i) {
    const int k = open.unit(i);
    for (int c = 0; c < columns; ++c)
      values[static_cast<size_t>(i) * columns + c] = balance[static_cast<size_t>(c) * n + k] / p[k];
  }
  auto value = [&](int c, int i) {
    return c == 0 ? 1.0 : values[static_cast<size_t>(i) * columns + (c - 1)];
  };
  int rows = columns + 1;
  std::vector<index::Neighbour> near;
  std::vector<int> units;
  std::vector<double> b, pu, u;
  std::vector<int> pivots;
  long step = 0;
  while (open.count() > 1 && rows > 0) {
    if (open.count() < rows + 1) {
      --rows;
      continue;
    }
    if ((++step & 4095) == 0) poll();
    const int a = open.pick(uniform(), uniform);
    open.tree().neighbours(a, rows, near);
    units.assign(1, a);
    for (const index::Neighbour& nb : near) units.push_back(nb.index);
    const int m = rows + 1;
    b.assign(static_cast<size_t>(rows) * m, 0.0);
    for (int c = 0; c < rows; ++c)
      for (int s = 0; s < m; ++s) b[static_cast<size_t>(c) * m + s] = value(c, units[s]);
    nullVector(b, rows, u, pivots);
    // The longest steps along u and against it that keep every probability
    // in [0, 1]; the unit that reaches its bound first is set to it.
    // u has a component 1, so both are finite.
    double up = std::numeric_limits<double>::infinity(), down = up;
    int upAt = 0, downAt = 0;
    for (int s = 0; s < m; ++s) {
      const double q = open.p(units[s]);
      if (u[s] > 0) {
        const double lu = (1 - q) / u[s], ld = q / u[s];
        if (lu < up) up = lu, upAt = s;
        if (ld < down) down = ld, downAt = s;
      } else if (u[s] < 0) {
        const double lu = q / -u[s], ld = (1 - q) / -u[s];
        if (lu < up) up = lu, upAt = s;
        if (ld < down) down = ld, downAt = s;
      }
    }
    const bool forward = uniform() * (up + down) < down;
    const double step_ = forward ? up : -down;
    const int hit = forward ? upAt : downAt;
    pu.assign(m, 0.0);
    for (int s = 0; s < m; ++s) pu[s] = open.p(units[s]) + step_ * u[s];
    pu[hit] = (forward ? u[hit] > 0 : u[hit] < 0) ? 1 : 0;
    for (int s = 0; s < m; ++s) open.set(units[s], std::min(1.0, std::max(0.0, pu[s])));
  }
  open.finish(uniform);
  return chosen;
}

}  // namespace design
}  // namespace quadrix

// The local pivotal method: a sample of fixed size (when the probabilities sum
// to a whole number) with the stated inclusion probabilities, spread in
// space. Each step picks an undecided unit at random and its nearest
// undecided neighbour, and moves probability between the two until one is
// decided (0 or 1); nearby units so rarely both enter the sample.
#ifndef QUADRIX_DESIGN_LPM_H
#define QUADRIX_DESIGN_LPM_H

#include <functional>
#include <vector>

namespace quadrix {
namespace design {

// Uniform draws on [0, 1), from the caller's generator; and a call made now
// and then in long loops (the caller's interrupt check, which may throw).
using Uniform = std::function<double()>;
using Poll = std::function<void()>;

// A probability this close to 0 or 1 is taken as decided: the sums of the
// pivots drift by rounding, far less than this, over millions of steps.
constexpr double DecidedWithin = 1e-10;

// The outcome of each unit (1 in the sample, 0 not) for probabilities `p`
// at points (x[k], y[k]). Units of probability 0 or 1 are decided as given;
// the others need finite coordinates. Draws per step: one for the unit (made
// a step ahead, and more when it lands on a decided one), one among equally
// near neighbours when there are several, one for the pivot.
std::vector<unsigned char> localPivotal(const std::vector<double>& x, const std::vector<double>& y,
                                        std::vector<double> p, const Uniform& uniform,
                                        const Poll& poll, int threads = 1);

// The pivot of two probabilities, u a uniform draw: afterwards one of them
// is 0 or 1 and their sum is unchanged.
inline void pivot(double& a, double& b, double u) {
  const double s = a + b;
  if (s < 1) {
    if (u * s < b) a = 0, b = s;
    else a = s, b = 0;
  } else {
    if (u * (2 - s) < 1 - b) a = 1, b = s - 1;
    else a = s - 1, b = 1;
  }
}

}  // namespace design
}  // namespace quadrix

#endif

// Inclusion probabilities lowered around legacy sites: each legacy site is
// in the sample for certain, and the excess it brings (1 - its probability)
// is taken from the nearest other records, nearest first, each down to 0
// before the next is touched, so that every region keeps its expected
// number of sites.
#ifndef QUADRIX_DESIGN_LEGACY_H
#define QUADRIX_DESIGN_LEGACY_H

#include <cstdint>
#include <vector>

#include "index/kdtree.h"

namespace quadrix {
namespace design {

// Lowers the probabilities p[0 .. tree.count() - 1] around the legacy sites
// `legacy` (places in p, rising) and gives each legacy site probability 1.
// The tree holds every record at its place in p, each with finite
// coordinates (x, y). Legacy sites are taken in their order; the excess of each is
// 1 minus its own probability as given, and it is taken from its nearest
// other records that are not legacy sites, in the order of the tree's
// answers (ties by place), with the arithmetic of a running sum in extended
// precision:
//   before_i = double(held_1 + ... + held_i) - held_i
//   p_i = max(0, held_i - max(0, excess - before_i)).
// The first `window` of those records (then twice as many, and so on, up to
// every other record) are lowered so, until a window's values hold the
// excess: the records of that window alone are written, the rest keep their
// values. The search itself grows only as far as the values still change;
// with `wholeWindows` it walks every record of the window, for values that
// hold a negative zero (which the formula turns into 0). The searches may
// run on up to `threads` threads; the values are the same for any number.
// Returns the change in the count of positive values.
int64_t lowerAroundLegacy(const index::KdTree& tree, const double* x, const double* y, double* p,
                          const std::vector<int32_t>& legacy, double window, bool wholeWindows,
                          int threads = 1);

// One pass over n probabilities: how many are positive and how many are a
// negative zero, and their sum in order in extended precision (as R's
// sum() adds them).
struct ValueCounts {
  int64_t positive = 0;
  int64_t negativeZeros = 0;
  long double sum = 0;
};
ValueCounts countValues(const double* p, int64_t n);

// The positive values of p[0 .. n - 1] and their places (from 1), in order,
// into `values` and `places` (as many as there are); returns the sum of all
// the values in order in extended precision.
long double keepPositive(const double* p, int64_t n, int32_t* places, double* values);

}  // namespace design
}  // namespace quadrix

#endif

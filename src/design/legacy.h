// Inclusion probabilities lowered around legacy sites: each legacy site is
// in the sample for certain, and the excess it brings (1 - its probability)
// is taken from the nearest other records, nearest first, each down to 0
// before the next is touched, so that every region keeps its expected
// number of sites.
#ifndef QUADRIX_DESIGN_LEGACY_H
#define QUADRIX_DESIGN_LEGACY_H

#include <cstdint>
#include <functional>
#include <vector>

#include "index/kdtree.h"

namespace quadrix {
namespace design {

// The first window of nearest records lowered for a legacy site: `floor`,
// at most the window, known at once, and `exact()`, the window itself,
// asked only when a walk reaches the floor (at most once).
struct LegacyWindow {
  double floor;
  std::function<double()> exact;
};

// Lowers the probabilities p[0 .. tree.count() - 1] around the legacy sites
// `legacy` (places in p, rising) and gives each legacy site probability 1.
// The tree holds every record at its place in p, each with finite
// coordinates (x, y). Legacy sites are taken in their order; the excess of
// each is 1 minus its own probability as given, and it is taken from its
// nearest other records that are not legacy sites, in the order of the
// tree's answers (ties by place), with the arithmetic of a running sum in
// extended precision:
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
                          const std::vector<int32_t>& legacy, const LegacyWindow& window,
                          bool wholeWindows, int threads = 1);

// The first window of a legacy site: twice as many as hold an excess of 1
// at the others' mean probability, and 8, up to all of them, from the sum
// of all n probabilities and that of the L legacy sites' (each rounded to
// double, as sum() gives them).
double legacyWindow(double all, double onLegacy, int64_t n, int64_t L);

// One pass over n probabilities: how many are positive and how many are a
// negative zero, and their sum in double, near their sum in order (within
// a millionth of it).
struct ValueCounts {
  int64_t positive = 0;
  int64_t negativeZeros = 0;
  double sum = 0;
};
ValueCounts countValues(const double* p, int64_t n);

// The sum of the values in order in extended precision, as R's sum() adds
// them.
long double orderedSum(const double* p, int64_t n);
// The same of n values c.
long double orderedSum(double c, int64_t n);

// The positive values of p[0 .. n - 1] and their places (from 1), in order,
// into `values` and `places` (as many as there are); returns the sum of all
// the values in order in extended precision. Up to `threads` threads; the
// same for any number.
long double keepPositive(const double* p, int64_t n, int32_t* places, double* values,
                         int threads = 1);

}  // namespace design
}  // namespace quadrix

#endif

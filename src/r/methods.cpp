/*
 * Draws samples of units placed in the plane, by the local pivotal and the local cube method, for
 * calls from R. Both entry points copy and check their arguments first, then run the design
 * between loading and saving R's generator, and turn the design's flags, one per unit, into row
 * numbers.
 */
#include "r/methods.h"

#include <cmath>
#include <vector>

#include <R_ext/Random.h>

#include "base/rcall.h"
#include "design/cube.h"
#include "design/lpm.h"
#include "r/design.h"

namespace {

struct Units {
  std::vector<double> x, y, p;
};

// x, y and p of equal length, p in [0, 1], and coordinates finite wherever
// the probability is not 0.
Units checkedUnits(SEXP x, SEXP y, SEXP p) {
  rcall::requireDouble(x, "x");
  rcall::requireDouble(y, "y");
  rcall::requireDouble(p, "p");
  const int n = rcall::length32(p, "p");
  // Checked before the copies below, which read n values from each of the three vectors.
  if (XLENGTH(x) != n || XLENGTH(y) != n)
    throw rcall::RError{"arguments 'x', 'y' and 'p' must have the same length"};
  Units u;
  u.x.assign(REAL(x), REAL(x) + n);
  u.y.assign(REAL(y), REAL(y) + n);
  u.p.assign(REAL(p), REAL(p) + n);
  for (int k = 0; k < n; ++k) {
    // Written as a negated range test so that NaN and NA fail it too.
    if (!(u.p[k] >= 0 && u.p[k] <= 1)) rcall::argError("p", "must hold probabilities from 0 to 1");
    if (u.p[k] > 0 && !(std::isfinite(u.x[k]) && std::isfinite(u.y[k])))
      rcall::argError("x", "must be finite where 'p' is not 0");
  }
  return u;
}

SEXP chosenRows(const std::vector<unsigned char>& chosen) {
  R_xlen_t m = 0;
  // The sum sizes the result while the loop below writes one row per nonzero flag, so each flag
  // must be 0 or 1. Flags 0, 1, 1 give m = 2 and rows 2, 3.
  for (unsigned char c : chosen) m += c;
  return rcall::build([&](rcall::Protect& p) {
    SEXP out = p(Rf_allocVector(INTSXP, m));
    int* o = INTEGER(out);
    for (size_t k = 0; k < chosen.size(); ++k)
      if (chosen[k]) *o++ = static_cast<int>(k) + 1;
    return out;
  });
}

}  // namespace

SEXP quadrix_localPivotal(SEXP x, SEXP y, SEXP p) {
  return rcall::entry("localPivotal", [&]() -> SEXP {
    const Units u = checkedUnits(x, y, p);
    // The tree's builds may use threads; the sample is the same for any number.
    const int threads = designThreads();
    // R's generator, loaded for the whole design and saved after it; an
    // interrupt leaves it where it was.
    rcall::getRNGstate();
    const std::vector<unsigned char> chosen = quadrix::design::localPivotal(
        u.x, u.y, u.p, [] { return unif_rand(); }, [] { rcall::interruptPoint(); }, threads);
    rcall::putRNGstate();
    return chosenRows(chosen);
  });
}

SEXP quadrix_localCube(SEXP x, SEXP y, SEXP p, SEXP balance) {
  return rcall::entry("localCube", [&]() -> SEXP {
    const Units u = checkedUnits(x, y, p);
    rcall::requireDouble(balance, "balance");
    const int n = static_cast<int>(u.p.size());
    SEXP dim = Rf_getAttrib(balance, R_DimSymbol);
    // A plain vector has a NULL dim, which the type test stops before INTEGER reads it.
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != n)
      rcall::argError("balance", "must be a matrix of one row per unit");
    const int columns = INTEGER(dim)[1];
    const double* b = REAL(balance);
    // Values stay in R's column order: unit k (from 0) of column j is at k + j * n. The cast comes
    // before the product, which could overflow an int.
    std::vector<double> values(b, b + static_cast<size_t>(n) * columns);
    for (double v : values)
      if (!std::isfinite(v)) rcall::argError("balance", "must hold finite numbers");
    const int threads = designThreads();
    // Loaded after the last argument check, so a rejected argument leaves the generator's state
    // alone.
    rcall::getRNGstate();
    const std::vector<unsigned char> chosen = quadrix::design::localCube(
        u.x, u.y, u.p, values, columns, [] { return unif_rand(); },
        [] { rcall::interruptPoint(); }, threads);
    rcall::putRNGstate();
    return chosenRows(chosen);
  });
}

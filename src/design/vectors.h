// Vector helpers of the grid refinement (defined in grts.cpp).
#ifndef QUADRIX_DESIGN_VECTORS_H
#define QUADRIX_DESIGN_VECTORS_H

#include <cstdint>

// Vector helpers of the grid refinement, on plain double arrays, in a
// namespace of their own: their short names would clash with any other
// library's.
namespace grid {
int seq(double* out, double a, double b, int32_t k);
int rep(double* out, const double* v, int32_t k, double u);
int rep2(double* out, const double* v, int32_t k, double u);
int any(const double* v, int32_t count, double s, int32_t t);
double sum(const double* v, int32_t count);
double maxWt(const double* v, int32_t count);
}  // namespace grid

#endif

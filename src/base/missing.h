// Missing values of the library's results: R's own NA of a double (the NaN
// whose low word is 1954) and of an integer, bit for bit, so that what the
// layers below src/r write needs no mapping at the boundary.
#ifndef QUADRIX_BASE_MISSING_H
#define QUADRIX_BASE_MISSING_H

#include <cstdint>
#include <cstring>

namespace quadrix {

inline double naReal() {
  const uint64_t bits = 0x7FF00000000007A2ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

constexpr int32_t kNaInteger = INT32_MIN;
// A missing logical value is the integer's.
constexpr int32_t kNaLogical = kNaInteger;

}  // namespace quadrix

#endif

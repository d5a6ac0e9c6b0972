// parsePointsZ on any bytes.
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parseInput(data, size, parsePointsZ, true);
  return 0;
}

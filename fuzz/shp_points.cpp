// parsePoints on any bytes.
#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parseInput(data, size, parsePoints, true);
  return 0;
}

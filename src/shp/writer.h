// Writing point shapefiles: the main file and its index, and the copy of a
// projection file. The writers print nothing: a failure is told in a
// WriteFault (the step, the file, the system's reason), which each caller
// reports in its own words.
#ifndef QUADRIX_SHP_WRITER_H
#define QUADRIX_SHP_WRITER_H

#include <cstdint>
#include <string>

#include "shp/shp.h"

// The main file's length in 16-bit words, 50 + 14 n, is a 32-bit field.
constexpr int64_t kMaxPoints = (INT32_MAX - 50) / 14;

// base.shp and base.shx of n Point records, through `out`. Returns Ok, or
// Failed with the fault.
Status writePoints(const double* x, const double* y, int32_t n, const std::string& base, Outputs& out,
                   WriteFault& fault);

// A byte-for-byte copy of a projection file, through `out`. Returns Ok, or
// Failed with the fault (Step::Read for the source).
Status copyProjection(const std::string& from, const std::string& to, Outputs& out, WriteFault& fault);

#endif

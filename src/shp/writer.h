// Writing point shapefiles: the main file and its index, and the copy of a
// projection file.
#ifndef QUADRIX_SHP_WRITER_H
#define QUADRIX_SHP_WRITER_H

#include <cstdint>
#include <string>

#include "shp/shp.h"

// The main file's length in 16-bit words, 50 + 14 n, is a 32-bit field.
constexpr int64_t kMaxPoints = (INT32_MAX - 50) / 14;

// base.shp and base.shx of n Point records. Returns Ok, or Failed after
// the lines of the failure.
Status writePoints(const double* x, const double* y, int32_t n, const std::string& base);

// A byte-for-byte copy of a projection file. Returns Ok, or Failed after
// the lines of the failure.
Status copyProjection(const std::string& from, const std::string& to);

#endif

// The body of the record-parser targets: the input read as a main file by
// one parser, twice into the same ShpFile (as the readers do with several
// files), then every record measured as the readers measure it.
#ifndef QUADRIX_FUZZ_RECORDS_H
#define QUADRIX_FUZZ_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

using Parser = Status (*)(FILE*, ShpFile*);

// A point parser counts one part for every record it appends, a polyline or
// polygon parser the parts of every record with geometry.
inline void parseInput(const uint8_t* data, size_t size, Parser parser, bool pointParser) {
  ShpFile shp;
  for (int pass = 0; pass < 2; ++pass) {
    FilePtr f = memoryStream(data, size);
    if (!f || !ok(parseHeader(f.get(), &shp)) || !ok(parser(f.get(), &shp))) break;
  }
  int32_t count = 0;
  int64_t parts = 0;
  for (const ShpRecord& r : shp.records) {
    ++count;
    if (pointParser) ++parts;
    if (!r.isPoly()) continue;
    const ShpPoly g = shp.poly(r);
    // What the readers take for granted of a stored geometry.
    if (g.numParts < 1 || g.numPoints < 1 ||
        r.firstPart + g.numParts > static_cast<int64_t>(shp.parts.size()) ||
        shp.ringDir.size() != shp.parts.size() ||
        r.firstPoint + g.numPoints > static_cast<int64_t>(shp.points.size()))
      __builtin_trap();
    for (int32_t k = 0; k < g.numParts; ++k)
      if (g.parts[k] < 0 || g.parts[k] >= g.numPoints || (k > 0 && g.parts[k] <= g.parts[k - 1]))
        __builtin_trap();
    if (r.geometry == Geometry::PolyZ && (shp.z.size() < static_cast<size_t>(r.firstPoint + g.numPoints) ||
                                          shp.m.size() < static_cast<size_t>(r.firstPoint + g.numPoints)))
      __builtin_trap();
    parts += g.numParts;
    volatile double sink = recordLength(g);
    for (int32_t k = 0; k < g.numParts; ++k) sink = partArea(g, k);
    (void)sink;
  }
  if (count != shp.recordCount || parts != shp.partCount) __builtin_trap();
  printShape(&shp);
}

#endif

// A main file read straight into frame vectors, then the frame's own steps
// over what was read: the chosen-record fill, the extent and the record
// measures, on whatever geometry the bytes hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "design/frameSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile src(data, size);
  if (!src.ok()) return 0;
  FrameData d;
  Issues issues;
  if (!ok(readFrameFile(src.path(), d, issues))) {
    if (!issues.failed()) __builtin_trap();  // a failure always says why
    return 0;
  }
  // The vectors hold what the frame list promises its readers.
  if (d.x.size() != d.y.size()) __builtin_trap();
  FrameVectors fv;
  fv.type = d.type;
  fv.x = d.x.data();
  fv.y = d.y.data();
  fv.numVertices = static_cast<int64_t>(d.x.size());
  if (d.type == ShapeType::Point) {
    if (!d.part.empty() || !d.record.empty()) __builtin_trap();
    fv.numRecords = static_cast<int32_t>(d.x.size());
  } else {
    if (d.record.empty() || d.record.front() != 0) __builtin_trap();
    for (size_t p = 0; p < d.part.size(); ++p)
      if (d.part[p] < 0 || d.part[p] >= fv.numVertices || (p > 0 && d.part[p] <= d.part[p - 1]))
        __builtin_trap();
    for (size_t r = 1; r < d.record.size(); ++r)
      if (d.record[r] < d.record[r - 1] || d.record[r] > static_cast<int32_t>(d.part.size()))
        __builtin_trap();
    fv.part = d.part.data();
    fv.numParts = static_cast<int32_t>(d.part.size());
    fv.record = d.record.data();
    fv.numRecords = static_cast<int32_t>(d.record.size()) - 1;
  }
  Frame frame;
  std::vector<int32_t> ids;
  for (int32_t r = fv.numRecords; r >= 1 && ids.size() < 64; r -= 1 + r / 8) ids.push_back(r);
  if (!chosenRecords(fv, ids.data(), static_cast<int32_t>(ids.size()), frame, "")) return 0;
  double box[4];
  frameExtent(frame, box);
  std::vector<ShpPoint> ring;
  for (int32_t r = 0; r < fv.numRecords && r < 4096; ++r) {
    if (fv.empty(r)) continue;
    if (fv.type == ShapeType::PolyLine) frameLineLength(fv, r);
    if (fv.type == ShapeType::Polygon) frameNetArea(fv, r, ring);
  }
  return 0;
}

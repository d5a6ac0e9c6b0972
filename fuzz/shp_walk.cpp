// Main-file header and the header-typed record walk, then the working
// shapefile builder over the same bytes as its source file.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "design/grts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FilePtr f = memoryStream(data, size);
    if (!f) return 0;
    ShpHeader h;
    if (!ok(parseHeader(f.get(), &h))) return 0;
    // Both layouts, whatever the header says: a file of one type is read
    // with the other's layout when a caller trusts a wrong header.
    for (Layout layout : {Layout::Point, Layout::Poly}) {
      RecordWalk walk(f.get(), h, layout);
      WalkRecord rec;
      int64_t steps = 0;
      while (walk.next(rec) == Status::Ok) {
        // Every record consumed advances the walk: no loop without end.
        if (++steps > static_cast<int64_t>(size)) __builtin_trap();
        for (int32_t k = 0; k < rec.numParts(); ++k)
          if (rec.parts[k] < 0 || rec.parts[k] >= rec.numPoints()) __builtin_trap();
      }
    }
  }
  MemoryFile src(data, size);
  FilePtr out = memoryOutput();
  if (!src.ok() || !out) return 0;
  int32_t ids[] = {1, 2, 3, 5, 8, 13, -1, 0, 2147483647};
  createNewTempShpFile(out.get(), src.path().c_str(), ids, 9);
  return 0;
}

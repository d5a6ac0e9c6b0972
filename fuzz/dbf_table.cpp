// The dBASE reading core on any bytes: header, descriptors and records, then
// every value read back and the table dumped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbf/dbf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FilePtr f = memoryStream(data, size);
  if (!f) return 0;
  DbfTable table;
  if (ok(parseDbfHeader(f.get(), &table)) && ok(parseFields(f.get(), &table))) {
    if (table.numFields != static_cast<int32_t>(table.fields.size())) __builtin_trap();
    // Every record is kept; every value is a text of at most its field's
    // length without a zero byte.
    if (table.records.size() != static_cast<size_t>(table.numRecords) * table.recordSize) __builtin_trap();
    for (size_t j = 0; j < table.fields.size(); ++j)
      for (uint32_t r = 0; r < table.numRecords; ++r) {
        const DbfText v = table.value(r, j);
        if (v.size > static_cast<size_t>(table.fields[j].length) || std::memchr(v.data, 0, v.size))
          __builtin_trap();
      }
    FilePtr sink(std::fopen("/dev/null", "w"));
    if (sink) printDbfTo(sink.get(), table);
  }
  deallocateDbf(&table);
  return 0;
}

// The dBASE reading core on any bytes: header, descriptors and records, then
// every value read back and the table dumped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbfFileParser.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FilePtr f = memoryStream(data, size);
  if (!f) return 0;
  DbfTable table;
  if (parseDbfHeader(f.get(), &table) == 1 && parseFields(f.get(), &table) == 1) {
    if (table.numFields != static_cast<int32_t>(table.fields.size())) __builtin_trap();
    // Every value is a terminated text of at most its field's length.
    for (const DbfField& field : table.fields)
      for (uint32_t r = 0; r < table.numRecords; ++r)
        if (std::strlen(field.value(r)) > static_cast<size_t>(field.length)) __builtin_trap();
    FilePtr sink(std::fopen("/dev/null", "w"));
    if (sink) printDbfTo(sink.get(), table);
  }
  deallocateDbf(&table);
  return 0;
}

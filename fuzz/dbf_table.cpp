// The dBASE reading core on any bytes: header, descriptors and records, then
// every value read back and the table dumped; and the product reading of the
// same bytes as a file: the table opened and checked, every record it says
// is there read again, each value through the number and date readers.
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

  MemoryFile src(data, size);
  if (!src.ok()) return 0;
  DbfTable checked;
  Issues issues;
  if (!ok(openTableChecked(src.path(), checked, issues))) {
    if (!issues.failed()) __builtin_trap();  // a failure always says why
    return 0;
  }
  DbfRecordFile records;
  if (!records.open(checked)) return 0;
  uint64_t seen = 0;
  for (uint32_t got; (got = records.next()) > 0; seen += got)
    for (uint32_t r = 0; r < got; ++r)
      for (const DbfField& field : checked.fields) {
        const DbfText v = dbfValue(records.block() + static_cast<size_t>(r) * checked.recordSize, field);
        double number, date;
        dbfNumberChecked(v.data, v.size, &number);
        dbfDate(v.data, v.size, &date);
      }
  // The records counted are the records there.
  if (!ok(records.finish()) || seen != checked.numRecords) __builtin_trap();
  return 0;
}

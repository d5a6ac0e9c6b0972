// dBASE tables: the reading core, the attribute table entry points, writing.
#include "dbfFileParser.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "rcall.h"
#include "shapeParser.h"

// ---- dBASE reading core --------------------------------------------------------------

extern "C" {

// Header, 32 bytes: version, year since 1900, month, day (one byte each), the
// number of records (4), the header length (2), the record length (2), then
// 20 reserved bytes. The header length counts the descriptors and their
// terminator, so anything below 33 cannot be a table.
int parseDbfHeader(FILE* fp, DbfTable* table) {
  unsigned char h[32];
  if (!readExact(fp, h, sizeof h)) return -1;
  table->version = h[0];
  table->year = h[1];
  table->month = h[2];
  table->day = h[3];
  table->numRecords = static_cast<uint32_t>(readLittleEndian(h + 4, 4));
  table->headerLength = static_cast<uint32_t>(readLittleEndian(h + 8, 2));
  table->recordLength = static_cast<uint32_t>(readLittleEndian(h + 10, 2));
  if (table->headerLength < 33) return -1;
  return 1;
}

// Descriptors of 32 bytes (name 11, type 1, reserved 4, length 1, decimal
// count 1, reserved 14) follow the header up to the 0x0D terminator; some
// writers leave more bytes before the records, which start at headerLength.
// Each record is a deletion flag and the field values side by side.
int parseFields(FILE* fp, DbfTable* table) {
  try {
    table->fields.clear();
    table->numFields = 0;
    const uint32_t maxFields = (table->headerLength - 33) / 32;
    unsigned char d[32];
    while (static_cast<uint32_t>(table->fields.size()) < maxFields) {
      if (!readExact(fp, d, 1)) return -1;
      if (d[0] == 0x0D) break;
      if (!readExact(fp, d + 1, 31)) return -1;
      DbfField f;
      std::memcpy(f.name, d, 11);
      f.name[11] = '\0';
      f.type = static_cast<char>(d[11]);
      f.length = d[16];
      table->fields.push_back(std::move(f));
    }
    table->numFields = static_cast<int32_t>(table->fields.size());
    if (std::fseek(fp, static_cast<long>(table->headerLength), SEEK_SET) != 0) return -1;

    size_t recordSize = 1;
    for (const DbfField& f : table->fields) recordSize += static_cast<size_t>(f.length);
    // The count is a claim: room is made only for the records the file can hold.
    const int64_t size = fileSize(fp);
    uint64_t room = 0;
    if (size > static_cast<int64_t>(table->headerLength))
      room = static_cast<uint64_t>(size - table->headerLength) / recordSize;
    if (room > table->numRecords) room = table->numRecords;
    for (DbfField& f : table->fields)
      if (f.length > 0)
        f.values.reserve(static_cast<size_t>(room) * (static_cast<size_t>(f.length) + 1));

    std::vector<unsigned char> record(recordSize);
    for (uint32_t r = 0; r < table->numRecords; ++r) {
      if (!readExact(fp, record.data(), recordSize)) return -1;
      if (record[0] != ' ') printError("Warning: Encountered deleted record.\n");
      const char* p = reinterpret_cast<const char*>(record.data()) + 1;
      for (DbfField& f : table->fields) {
        const size_t len = static_cast<size_t>(f.length);
        const void* zero = std::memchr(p, 0, len);
        size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : len;
        while (end > 0 && p[end - 1] == ' ') --end;
        size_t begin = 0;
        while (begin < end && p[begin] == ' ') ++begin;
        if (len > 0) {
          f.values.append(p + begin, end - begin);
          f.values.append(len + 1 - (end - begin), '\0');
        }
        p += len;
      }
    }
    return 1;
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in dbfFileParser\n");
    return -1;
  }
}

void deallocateDbf(DbfTable* table) {
  std::vector<DbfField>().swap(table->fields);
  table->numFields = 0;
}

void printDbf(const DbfTable* table) { printDbfTo(stdout, *table); }

}  // extern "C"

void printDbfTo(FILE* out, const DbfTable& t) {
  std::fprintf(out, "Version: %d\n", static_cast<int>(t.version));
  std::fprintf(out, "Year: %d\n", static_cast<int>(t.year));
  std::fprintf(out, "Month: %d\n", static_cast<int>(t.month));
  std::fprintf(out, "Day: %d\n", static_cast<int>(t.day));
  std::fprintf(out, "Num of Records: %d\n", static_cast<int>(t.numRecords));
  std::fprintf(out, "Header length: %d\n", static_cast<int>(t.headerLength));
  std::fprintf(out, "Record length: %d\n", static_cast<int>(t.recordLength));
  std::fprintf(out, "\n");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    std::fprintf(out, "%d - Name: %s\n", static_cast<int>(i + 1), t.fields[i].name);
    std::fprintf(out, "  Type: %c\n", t.fields[i].type);
    std::fprintf(out, "  Length: %d\n", static_cast<int>(t.fields[i].length));
  }
  for (uint32_t r = 0; r < t.numRecords; ++r) {
    std::fprintf(out, "NEW RECORD:\n");
    for (const DbfField& f : t.fields) std::fprintf(out, "%s\n", f.value(r));
  }
}

namespace {

bool validNative(const char* text) {
  bool ascii = true;
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) > 0x7F) {
      ascii = false;
      break;
    }
  if (ascii) return true;
  std::mbstate_t state{};
  const char* p = text;
  return std::mbsrtowcs(nullptr, &p, 0, &state) != static_cast<size_t>(-1);
}

}  // namespace

SEXP dbfText(const char* text) {
  return Rf_mkCharCE(text, validNative(text) ? CE_NATIVE : CE_LATIN1);
}

// For tests: list(header, fields, version, year, month, day, numRecords,
// headerLength, recordLength, numFields, table); table is a list of
// list(name, type, length, values), one per field.
extern "C" SEXP quadrix_parseDbf(SEXP path, SEXP dumpTo) {
  return rcall::entry("quadrix_parseDbf", [&]() -> SEXP {
    rcall::requireString(path, "path");
    if (dumpTo != R_NilValue) rcall::requireString(dumpTo, "dumpTo");
    DbfTable t;
    int header = -1, fields = NA_INTEGER;
    {
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{"cannot open 'path'"};
      header = parseDbfHeader(f.get(), &t);
      if (header == 1) fields = parseFields(f.get(), &t);
    }
    if (dumpTo != R_NilValue && fields == 1) {
      FilePtr out = openFile(rcall::firstString(dumpTo), "wb");
      if (!out) throw rcall::RError{"cannot create 'dumpTo'"};
      printDbfTo(out.get(), t);
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 11));
      const int ints[10] = {header,
                            fields,
                            static_cast<int>(t.version),
                            static_cast<int>(t.year),
                            static_cast<int>(t.month),
                            static_cast<int>(t.day),
                            static_cast<int>(t.numRecords),
                            static_cast<int>(t.headerLength),
                            static_cast<int>(t.recordLength),
                            t.numFields};
      for (int i = 0; i < 10; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarInteger(ints[i]));
      SEXP table = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(t.fields.size()));
      SET_VECTOR_ELT(res, 10, table);
      // Values exist only for a table whose fields were read whole.
      const uint32_t rows = fields == 1 ? t.numRecords : 0;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const DbfField& f = t.fields[i];
        SEXP e = Rf_allocVector(VECSXP, 4);
        SET_VECTOR_ELT(table, static_cast<R_xlen_t>(i), e);
        SET_VECTOR_ELT(e, 0, Rf_ScalarString(dbfText(f.name)));
        const char type[2] = {f.type, '\0'};
        SET_VECTOR_ELT(e, 1, Rf_mkString(type));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(f.length));
        SEXP v = Rf_allocVector(STRSXP, rows);
        SET_VECTOR_ELT(e, 3, v);
        for (uint32_t r = 0; r < rows; ++r) SET_STRING_ELT(v, r, dbfText(f.value(r)));
        rcall::setNames(e, {"name", "type", "length", "values"});
      }
      rcall::setNames(res, {"header", "fields", "version", "year", "month", "day", "numRecords",
                            "headerLength", "recordLength", "numFields", "table"});
      UNPROTECT(1);
      return res;
    });
  });
}

// ---- Attribute table entry points ------------------------------------------------------

extern "C" {

SEXP readDbfFile(SEXP a0) {
  (void)a0;
  Rf_error("readDbfFile: not built yet");
}

SEXP readDbfFileOLD(SEXP a0) {
  (void)a0;
  Rf_error("readDbfFileOLD: not built yet");
}

}  // extern "C"



// ---- dBASE writing ---------------------------------------------------------------------



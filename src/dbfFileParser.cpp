// dBASE tables: the reading core, the attribute table entry points, writing.
#include "dbfFileParser.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

void printDbf(const DbfTable* table) { printDbfTo(nullptr, *table); }

}  // extern "C"

namespace {

// A line of the dump: to the stream, or to R's console when there is none.
void dumpLine(FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (out)
    std::vfprintf(out, format, args);
  else
    Rvprintf(format, args);
  va_end(args);
}

}  // namespace

void printDbfTo(FILE* out, const DbfTable& t) {
  dumpLine(out, "Version: %d\n", static_cast<int>(t.version));
  dumpLine(out, "Year: %d\n", static_cast<int>(t.year));
  dumpLine(out, "Month: %d\n", static_cast<int>(t.month));
  dumpLine(out, "Day: %d\n", static_cast<int>(t.day));
  dumpLine(out, "Num of Records: %d\n", static_cast<int>(t.numRecords));
  dumpLine(out, "Header length: %d\n", static_cast<int>(t.headerLength));
  dumpLine(out, "Record length: %d\n", static_cast<int>(t.recordLength));
  dumpLine(out, "\n");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    dumpLine(out, "%d - Name: %s\n", static_cast<int>(i + 1), t.fields[i].name);
    dumpLine(out, "  Type: %c\n", t.fields[i].type);
    dumpLine(out, "  Length: %d\n", static_cast<int>(t.fields[i].length));
  }
  for (uint32_t r = 0; r < t.numRecords; ++r) {
    dumpLine(out, "NEW RECORD:\n");
    for (const DbfField& f : t.fields) dumpLine(out, "%s\n", f.value(r));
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

void DbfChain::append(std::unique_ptr<DbfTable> table) {
  table->next = nullptr;
  if (!tables_.empty()) tables_.back()->next = table.get();
  tables_.push_back(std::move(table));
}

Join joinCheck(const DbfTable& first, const DbfTable& table) {
  if (table.numFields != first.numFields) return Join::FieldCount;
  for (int32_t i = 0; i < first.numFields; ++i)
    if (std::strcmp(first.fields[i].name, table.fields[i].name) != 0) return Join::FieldNames;
  return Join::Ok;
}

int appendTable(FILE* fp, DbfChain& tables, const char* context, const char* joinContext) {
  std::unique_ptr<DbfTable> t(new DbfTable);
  if (parseDbfHeader(fp, t.get()) != 1) {
    printError("Error: Reading dbf file header in C function.\n");
    if (context) printError(context);
    return -1;
  }
  if (parseFields(fp, t.get()) != 1) {
    printError("Error: Reading dbf fields in C function.\n");
    if (context) printError(context);
    return -1;
  }
  if (const DbfTable* first = tables.first()) {
    switch (joinCheck(*first, *t)) {
      case Join::FieldCount:
        printError("Error: Multiple .dbf files have varying number of fields.\n");
        printError(joinContext);
        return -1;
      case Join::FieldNames:
        printError("Error: Multiple .dbf files have varying field names.\n");
        printError(joinContext);
        return -1;
      case Join::Ok:
        break;
    }
  }
  tables.append(std::move(t));
  return 1;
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

uint64_t chainRows(const DbfTable* first) {
  uint64_t rows = 0;
  for (const DbfTable* t = first; t; t = t->next) rows += t->numRecords;
  return rows;
}

std::vector<double> measureColumn(bool have, const std::vector<double>& sizes,
                                  const std::vector<bool>& hasGeometry, uint64_t rows) {
  std::vector<double> column(static_cast<size_t>(rows), NA_REAL);
  if (!have) return column;
  for (size_t k = 0; k < column.size() && k < sizes.size(); ++k)
    if (hasGeometry[k]) column[k] = sizes[k];
  return column;
}

void setDataFrame(SEXP frame, uint64_t rows) {
  SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(rows)));
  char buf[32];
  for (uint64_t r = 0; r < rows; ++r) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(r + 1));
    SET_STRING_ELT(names, static_cast<R_xlen_t>(r), Rf_mkChar(buf));
  }
  Rf_setAttrib(frame, R_RowNamesSymbol, names);
  SEXP cls = PROTECT(Rf_mkString("data.frame"));
  Rf_classgets(frame, cls);
  UNPROTECT(2);
}

SEXP attributeFrame(const DbfTable* first, const DbfTable* types, const char* measureName,
                    const std::vector<double>* measures) {
  const uint64_t rows = chainRows(first);
  const R_xlen_t n = static_cast<R_xlen_t>(rows);
  const int32_t m = types ? types->numFields : 0;
  const int32_t width = m + (measureName ? 1 : 0);
  SEXP frame = PROTECT(Rf_allocVector(VECSXP, width));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, width));
  for (int32_t j = 0; j < m; ++j) {
    const DbfField& field = types->fields[j];
    SET_STRING_ELT(names, j, dbfText(field.name));
    const bool numeric = field.type == 'F' || field.type == 'N';
    SEXP col = Rf_allocVector(numeric ? REALSXP : STRSXP, n);
    SET_VECTOR_ELT(frame, j, col);
    R_xlen_t row = 0;
    for (const DbfTable* t = first; t; t = t->next) {
      const DbfField* f = j < t->numFields ? &t->fields[j] : nullptr;
      for (uint32_t r = 0; r < t->numRecords; ++r, ++row) {
        if (numeric)
          REAL(col)[row] = f ? std::atof(f->value(r)) : NA_REAL;
        else
          SET_STRING_ELT(col, row, f ? dbfText(f->value(r)) : NA_STRING);
      }
    }
  }
  if (measureName) {
    SET_STRING_ELT(names, m, Rf_mkChar(measureName));
    SEXP col = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(frame, m, col);
    for (R_xlen_t r = 0; r < n; ++r)
      REAL(col)[r] = static_cast<size_t>(r) < measures->size() ? (*measures)[r] : NA_REAL;
  }
  Rf_setAttrib(frame, R_NamesSymbol, names);
  setDataFrame(frame, rows);
  UNPROTECT(2);
  return frame;
}

namespace {

const char* const inReadDbf = "Error: Occured in readDbfFile().\n";
const char* const joinContext = "Error: Occured in readDbfFile() in dbfFileParser\n";

// readDbfFile's reading: the header of every main file (one named, or every
// "*.shp" of the working directory) and the table beside it. Returns 0, or
// the failure list length.
int readAttributeTables(const std::string* name, DbfChain& tables, int32_t& firstType) {
  const std::vector<std::string> names = mainFileNames(name);
  if (names.empty()) {
    printError("Error: Couldn't find any .shp file in current directory.\n");
    printError(inReadDbf);
    return 2;
  }
  const std::vector<std::string> dbfNames = name ? std::vector<std::string>() : listDirectory(".dbf");
  for (size_t i = 0; i < names.size(); ++i) {
    {
      FilePtr shp = openFile(names[i], "rb");
      if (!shp) {
        printError("Error: Opening shape file in C function.\n");
        printError("Error: Make sure there is a corresponding .shp file for the specified .dbf file.\n");
        printError(inReadDbf);
        return 2;
      }
      ShpHeader h;
      if (parseHeader(shp.get(), &h) != 1) {
        printError("Error: Reading .shp file header in C function.\n");
        printError(inReadDbf);
        return 2;
      }
      if (i == 0) {
        firstType = h.shapeType;
      } else if (h.shapeType != firstType) {
        printError("Error: Multiple shape files have different shape types.\n");
        printError(inReadDbf);
        return 2;
      }
      if (h.shapeType != 1 && h.shapeType != 3 && h.shapeType != 5) {
        printError("Error: Unrecognized shape type.\n");
        printError(inReadDbf);
        return 2;
      }
    }
    const std::string dbfName = names[i].substr(0, names[i].size() - 3) + "dbf";
    if (!name && std::find(dbfNames.begin(), dbfNames.end(), dbfName) == dbfNames.end()) {
      Rprintf("Error: Couldn't find .dbf file for %s\n", names[i].c_str());
      return 2;
    }
    FilePtr dbf = openFile(dbfName, "rb");
    if (!dbf) {
      if (name) {
        Rprintf("Error: Couldn't find .dbf file for %s\n", names[i].c_str());
      } else {
        printError("Error: Opening dbf file in C function.\n");
        printError(inReadDbf);
      }
      return 1;
    }
    if (appendTable(dbf.get(), tables, inReadDbf, joinContext) != 1) return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

SEXP readDbfFile(SEXP fileNamePrefix) {
  return rcall::entry("readDbfFile", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const bool named = fileNamePrefix != R_NilValue;
    const std::string name = named ? rcall::firstString(fileNamePrefix) + ".shp" : std::string();
    DbfChain tables;
    int32_t type = 0;
    const int status = readAttributeTables(named ? &name : nullptr, tables, type);
    if (status != 0) return rcall::failureList(status);
    const char* measureName = type == 5 ? "area_mdm" : type == 3 ? "length_mdm" : nullptr;
    std::vector<double> measures;
    if (measureName) {
      std::vector<double> sizes;
      std::vector<bool> hasGeometry;
      const int s = recordShapeSizes(named ? &name : nullptr, sizes, hasGeometry);
      measures = measureColumn(s == 0, sizes, hasGeometry, chainRows(tables.first()));
    }
    return rcall::unwindProtect(
        [&] { return attributeFrame(tables.first(), tables.last(), measureName, &measures); });
  });
}

// Every value as text, one character vector per field, named after the
// fields of the last table; no row names, no class.
SEXP readDbfFileOLD(SEXP fileNamePrefix) {
  return rcall::entry("readDbfFileOLD", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    std::vector<std::string> names;
    if (fileNamePrefix != R_NilValue)
      names.push_back(rcall::firstString(fileNamePrefix) + ".dbf");
    else
      names = listDirectory(".dbf");
    if (names.empty()) {
      printError("Error: Couldn't find a .dbf file.\n");
      return rcall::failureList(2);
    }
    DbfChain tables;
    for (const std::string& n : names) {
      FilePtr f = openFile(n, "rb");
      if (!f) {
        printError("Error: Opening dbf file in C function.\n");
        return rcall::failureList(2);
      }
      if (appendTable(f.get(), tables, nullptr, joinContext) != 1) return rcall::failureList(1);
    }
    return rcall::unwindProtect([&] {
      const DbfTable* last = tables.last();
      const R_xlen_t rows = static_cast<R_xlen_t>(chainRows(tables.first()));
      SEXP res = PROTECT(Rf_allocVector(VECSXP, last->numFields));
      SEXP nm = PROTECT(Rf_allocVector(STRSXP, last->numFields));
      for (int32_t j = 0; j < last->numFields; ++j) {
        SET_STRING_ELT(nm, j, dbfText(last->fields[j].name));
        SEXP col = Rf_allocVector(STRSXP, rows);
        SET_VECTOR_ELT(res, j, col);
        R_xlen_t row = 0;
        for (const DbfTable* t = tables.first(); t; t = t->next)
          for (uint32_t r = 0; r < t->numRecords; ++r, ++row)
            SET_STRING_ELT(col, row, dbfText(t->fields[j].value(r)));
      }
      Rf_setAttrib(res, R_NamesSymbol, nm);
      UNPROTECT(2);
      return res;
    });
  });
}

}  // extern "C"



// ---- dBASE writing ---------------------------------------------------------------------

namespace {

constexpr size_t kMaxWidth = 255;      // one descriptor byte
constexpr R_xlen_t kMaxFields = 2046;  // 32 x 2046 + 33 is the largest 16-bit header length
constexpr int64_t kMaxRecord = 65535;  // a 16-bit record length

bool validUtf8(const unsigned char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t k = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (k == 0 || i + k > n) return false;
    for (size_t j = 1; j < k; ++j)
      if ((s[i + j] & 0xC0) != 0x80) return false;
    i += k;
  }
  return true;
}

// How many of the n bytes of an R string fit in max bytes. A UTF-8 text is cut
// before a character, never inside one, so that what is written stays text.
size_t fittingBytes(SEXP ch, const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  const cetype_t enc = Rf_getCharCE(ch);
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  size_t k = max;
  if (enc != CE_LATIN1 && enc != CE_BYTES && validUtf8(u, n))
    while (k > 0 && (u[k] & 0xC0) == 0x80) --k;
  return k;
}

DbfColumnType columnType(SEXP col) {
  // R's type tests exclude each other; a factor is integer storage but not
  // an integer column.
  if (Rf_isInteger(col)) return DbfColumnType::Integer;
  if (Rf_isReal(col)) return DbfColumnType::Double;
  if (Rf_isComplex(col)) return DbfColumnType::Complex;
  if (Rf_isString(col)) return DbfColumnType::String;
  if (Rf_isLogical(col)) return DbfColumnType::Logical;
  return DbfColumnType::Invalid;
}

char typeByte(DbfColumnType t) {
  switch (t) {
    case DbfColumnType::Integer: return 'N';
    case DbfColumnType::Double:
    case DbfColumnType::Complex: return 'F';
    case DbfColumnType::String: return 'C';
    case DbfColumnType::Logical: return 'L';
    default: return 0;
  }
}

// The text of one value before its padding blanks, and the width it counts.
struct ValueText {
  char buf[400];  // "%.15f" of the largest double takes 326 characters
  const char* text = buf;
  size_t length = 0;
  size_t width = 0;
};

// Doubles are written with 15 decimals. A magnitude whose fixed text would
// not fit a field takes the shortest exponent form that reads back as the
// same number. A non-finite value is left blank (readers take it as
// missing) and counts one blank, so that a column of such values still has a
// field to be read.
void doubleText(double v, ValueText& t) {
  if (!std::isfinite(v)) {
    t.length = 0;
    t.width = 1;
    return;
  }
  int n = std::snprintf(t.buf, sizeof t.buf, "%.15f", v);
  if (n > static_cast<int>(kMaxWidth)) {
    for (int digits = 15; digits <= 17; ++digits) {
      n = std::snprintf(t.buf, sizeof t.buf, "%.*g", digits, v);
      if (std::strtod(t.buf, nullptr) == v) break;
    }
  }
  t.length = t.width = static_cast<size_t>(n);
}

void valueText(const DbfColumn& c, R_xlen_t r, ValueText& t) {
  t.text = t.buf;
  switch (c.type) {
    case DbfColumnType::Integer:
      t.length = t.width = static_cast<size_t>(
          std::snprintf(t.buf, sizeof t.buf, "%d", static_cast<const int*>(c.data)[r]));
      return;
    case DbfColumnType::Double:
      doubleText(static_cast<const double*>(c.data)[r], t);
      return;
    case DbfColumnType::String: {
      // NA is written as the two characters R prints for it.
      SEXP ch = static_cast<const SEXP*>(c.data)[r];
      const char* s = R_CHAR(ch);
      t.text = s;
      t.length = t.width = fittingBytes(ch, s, std::strlen(s), kMaxWidth);
      return;
    }
    case DbfColumnType::Logical: {
      // The first character of the "%d" text: 1 is true, 0 false, NA's text
      // (a minus sign first) unknown.
      char d[16];
      std::snprintf(d, sizeof d, "%d", static_cast<const int*>(c.data)[r]);
      t.buf[0] = d[0] == '1' ? 'T' : d[0] == '0' ? 'F' : '?';
      t.length = t.width = 1;
      return;
    }
    default:
      t.length = t.width = 0;
      return;
  }
}

// The decimal count of a double column: the characters after the first "."
// of its last value's text, at most 15; a text without "." counts 15.
int32_t decimalCount(const ValueText& t) {
  const void* dot = std::memchr(t.text, '.', t.length);
  if (!dot) return 15;
  const size_t after = t.length - (static_cast<const char*>(dot) - t.text) - 1;
  return static_cast<int32_t>(after < 15 ? after : 15);
}

void putLittle16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLittle32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void checkDbfArguments(SEXP names, SEXP columns) {
  if (TYPEOF(names) != STRSXP) rcall::argError("names", "must be a character vector");
  if (TYPEOF(columns) != VECSXP) rcall::argError("columns", "must be a list");
  if (XLENGTH(columns) < 1) rcall::argError("columns", "must hold at least one column");
  if (XLENGTH(names) != XLENGTH(columns))
    rcall::argError("names", "must hold one name per column of 'columns'");
  const R_xlen_t rows = XLENGTH(VECTOR_ELT(columns, 0));
  if (rows > UINT32_MAX) rcall::argError("columns", "holds more rows than a dbf file can hold");
  for (R_xlen_t j = 1; j < XLENGTH(columns); ++j)
    if (XLENGTH(VECTOR_ELT(columns, j)) != rows)
      rcall::argError("columns", "must hold columns of one length");
}

int planDbfFile(SEXP names, SEXP columns, DbfPlan* plan) {
  const R_xlen_t k = XLENGTH(columns);
  if (k > kMaxFields) {
    printError("Error: Too many fields for dbf file.\n");
    printError("Error: Occurred in dbfFileParser\n");
    return -1;
  }
  try {
    plan->columns.assign(static_cast<size_t>(k), DbfColumn{});
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in dbfFileParser\n");
    return -1;
  }
  // Type tests and element pointers in one pass that R may interrupt: a
  // column R holds in a compact form is expanded here, so the walks below
  // read plain arrays.
  DbfColumn* cols = plan->columns.data();
  rcall::unwindProtect([&] {
    for (R_xlen_t j = 0; j < k; ++j) {
      SEXP col = VECTOR_ELT(columns, j);
      DbfColumn& c = cols[j];
      c.values = col;
      c.type = columnType(col);
      if (c.type != DbfColumnType::Complex && c.type != DbfColumnType::Invalid)
        c.data = DATAPTR_RO(col);
      SEXP nm = STRING_ELT(names, j);
      const char* s = R_CHAR(nm);
      std::memset(c.name, 0, sizeof c.name);
      std::memcpy(c.name, s, fittingBytes(nm, s, std::strlen(s), 10));
    }
    return R_NilValue;
  });

  const R_xlen_t rows = XLENGTH(cols[0].values);
  plan->numRecords = static_cast<uint32_t>(rows);
  int64_t recordLength = 1;
  ValueText t;
  for (DbfColumn& c : plan->columns) {
    size_t width = 0;
    if (c.type != DbfColumnType::Complex && c.type != DbfColumnType::Invalid) {
      for (R_xlen_t r = 0; r < rows; ++r) {
        valueText(c, r, t);
        if (t.width > width) width = t.width;
      }
    }
    c.width = static_cast<int32_t>(width);
    c.decimals = c.type == DbfColumnType::Double && rows > 0 ? decimalCount(t) : 0;
    recordLength += c.width;
  }
  if (recordLength > kMaxRecord) {
    printError("Error: Records too long for dbf file.\n");
    printError("Error: Occurred in dbfFileParser\n");
    return -1;
  }
  plan->headerLength = static_cast<uint16_t>(32 * k + 33);
  plan->recordLength = static_cast<uint16_t>(recordLength);
  return 1;
}

// Header (32 bytes), one 32-byte descriptor per field, the terminator 0x0D,
// the records (a blank deletion flag, then each value left-aligned and
// padded with blanks to its field's width), and the end-of-file byte 0x1A.
int writeDbfPlan(const DbfPlan& plan, const std::string& path) {
  FilePtr f = openFile(path, "wb");
  if (!f) {
    printError("Error: Creating dbf file to write to in C function.\n");
    printError("Error: Occured in shapeParser\n");
    return -1;
  }
  FileWriter w(std::move(f));

  unsigned char head[32] = {0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  head[0] = 3;
  head[1] = static_cast<unsigned char>(local.tm_year);
  head[2] = static_cast<unsigned char>(local.tm_mon + 1);
  head[3] = static_cast<unsigned char>(local.tm_mday);
  putLittle32(head + 4, plan.numRecords);
  putLittle16(head + 8, plan.headerLength);
  putLittle16(head + 10, plan.recordLength);
  head[29] = 27;
  w.bytes(head, sizeof head);

  for (const DbfColumn& c : plan.columns) {
    unsigned char d[32] = {0};
    std::memcpy(d, c.name, 10);
    d[11] = static_cast<unsigned char>(typeByte(c.type));
    d[16] = static_cast<unsigned char>(c.width);
    d[17] = static_cast<unsigned char>(c.decimals);
    if (c.type == DbfColumnType::Invalid) {
      printError("Error: Invalid field type for dbf file.\n");
      printError("Error: Occurred in dbfFileParser\n");
    }
    w.bytes(d, sizeof d);
  }
  const unsigned char terminator = 0x0D;
  w.bytes(&terminator, 1);

  std::vector<unsigned char> record;
  try {
    record.resize(plan.recordLength);
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in dbfFileParser\n");
    w.close();
    return -1;
  }
  ValueText t;
  for (uint32_t r = 0; r < plan.numRecords && w.ok(); ++r) {
    std::memset(record.data(), ' ', record.size());
    size_t at = 1;
    for (const DbfColumn& c : plan.columns) {
      if (c.width > 0) {
        valueText(c, r, t);
        std::memcpy(record.data() + at, t.text, t.length);
      }
      at += static_cast<size_t>(c.width);
    }
    w.bytes(record.data(), record.size());
  }
  const unsigned char eof = 0x1A;
  w.bytes(&eof, 1);
  if (!w.close()) {
    printError("Error: Writing dbf file in dbfFileParser\n");
    return -1;
  }
  return 1;
}

extern "C" void writeDbfFile(SEXP names, SEXP columns, SEXP base) {
  DbfPlan plan;
  if (planDbfFile(names, columns, &plan) < 0) return;
  std::string path;
  try {
    path = rcall::firstString(base) + ".dbf";
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in dbfFileParser\n");
    return;
  }
  writeDbfPlan(plan, path);
}

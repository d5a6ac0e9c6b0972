// dBASE tables: the reading core, the attribute table entry points, writing.
#include "dbfFileParser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

#include <R_ext/Riconv.h>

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
  table->languageDriver = h[29];
  if (table->headerLength < 33) return -1;
  return 1;
}

}  // extern "C"

DbfText dbfValue(const unsigned char* record, const DbfField& f) {
  const char* p = reinterpret_cast<const char*>(record) + f.offset;
  const size_t len = static_cast<size_t>(f.length);
  const void* zero = std::memchr(p, 0, len);
  size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : len;
  while (end > 0 && p[end - 1] == ' ') --end;
  size_t begin = 0;
  while (begin < end && p[begin] == ' ') ++begin;
  return DbfText{p + begin, end - begin};
}

namespace {

// Whole records of a table from the stream standing at its first record, a
// block at a time (about 1 MB, at least one record).
class DbfRecordReader {
 public:
  DbfRecordReader(FILE* fp, const DbfTable& t)
      : fp_(fp), size_(t.recordSize), left_(t.numRecords) {
    const size_t per = std::max<size_t>(1, (size_t{1} << 20) / size_);
    block_ = static_cast<uint32_t>(std::min<uint64_t>(per, left_));
  }
  // The next records into buf: their count (0 at the end); `short_` when the
  // stream ended inside the records (the whole records before the end are
  // returned first).
  uint32_t next(std::vector<unsigned char>& buf) {
    if (left_ == 0 || short_) return 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(block_, left_));
    buf.resize(static_cast<size_t>(want) * size_);
    const size_t got = std::fread(buf.data(), 1, buf.size(), fp_);
    const uint32_t whole = static_cast<uint32_t>(got / size_);
    if (whole < want) short_ = true;
    left_ -= whole;
    return whole;
  }
  bool shortRead() const { return short_; }

 private:
  FILE* fp_;
  size_t size_;
  uint64_t left_;
  uint32_t block_ = 1;
  bool short_ = false;
};

// Descriptors of 32 bytes (name 11, type 1, reserved 4, length 1, decimal
// count 1, reserved 14) follow the header up to the 0x0D terminator; some
// writers leave more bytes before the records, which start at headerLength.
// Each record is a deletion flag and the field values side by side. The
// records are read through, each deleted one reported in order, and kept
// in `records` with `keep`.
int readFields(FILE* fp, DbfTable* table, bool keep) {
  try {
    table->fields.clear();
    table->records.clear();
    table->numFields = 0;
    const uint32_t maxFields = (table->headerLength - 33) / 32;
    unsigned char d[32];
    size_t offset = 1;
    while (static_cast<uint32_t>(table->fields.size()) < maxFields) {
      if (!readExact(fp, d, 1)) return -1;
      if (d[0] == 0x0D) break;
      if (!readExact(fp, d + 1, 31)) return -1;
      DbfField f;
      std::memcpy(f.name, d, 11);
      f.name[11] = '\0';
      f.type = static_cast<char>(d[11]);
      f.length = d[16];
      f.offset = offset;
      offset += static_cast<size_t>(f.length);
      table->fields.push_back(f);
    }
    table->numFields = static_cast<int32_t>(table->fields.size());
    table->recordSize = offset;
    if (std::fseek(fp, static_cast<long>(table->headerLength), SEEK_SET) != 0) return -1;

    // The count is a claim: room is made only for the records the file can hold.
    if (keep) {
      const int64_t size = fileSize(fp);
      uint64_t room = 0;
      if (size > static_cast<int64_t>(table->headerLength))
        room = static_cast<uint64_t>(size - table->headerLength) / table->recordSize;
      if (room > table->numRecords) room = table->numRecords;
      table->records.reserve(static_cast<size_t>(room) * table->recordSize);
    }
    DbfRecordReader reader(fp, *table);
    std::vector<unsigned char> block;
    for (uint32_t got; (got = reader.next(block)) > 0;) {
      for (uint32_t r = 0; r < got; ++r)
        if (block[static_cast<size_t>(r) * table->recordSize] != ' ')
          printError("Warning: Encountered deleted record.\n");
      if (keep) table->records.insert(table->records.end(), block.begin(),
                                      block.begin() + static_cast<size_t>(got) * table->recordSize);
    }
    if (reader.shortRead()) return -1;
    return 1;
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in dbfFileParser\n");
    return -1;
  }
}

}  // namespace

extern "C" {

int parseFields(FILE* fp, DbfTable* table) { return readFields(fp, table, true); }

void deallocateDbf(DbfTable* table) {
  std::vector<DbfField>().swap(table->fields);
  std::vector<unsigned char>().swap(table->records);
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
  const uint32_t kept = static_cast<uint32_t>(t.records.size() / t.recordSize);
  for (uint32_t r = 0; r < t.numRecords && r < kept; ++r) {
    dumpLine(out, "NEW RECORD:\n");
    for (size_t j = 0; j < t.fields.size(); ++j) {
      const DbfText v = t.value(r, j);
      dumpLine(out, "%.*s\n", static_cast<int>(v.size), v.data);
    }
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

namespace {

void* const kNoConverter = reinterpret_cast<void*>(-1);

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

bool ascii(const char* s, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return any < 0x80;
}

bool ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) > 0x7F) return false;
  return true;
}

}  // namespace

DbfDecoder::~DbfDecoder() {
  if (cd_) Riconv_close(cd_);
}

bool DbfDecoder::open(const std::string& codePage) {
  if (cd_) Riconv_close(cd_);
  cd_ = nullptr;
  mode_ = Mode::AsStored;
  if (codePage == "UTF-8") {
    mode_ = Mode::Utf8;
    return true;
  }
  void* cd = Riconv_open("UTF-8", codePage.c_str());
  if (cd == kNoConverter) return false;
  cd_ = cd;
  mode_ = Mode::Convert;
  return true;
}

SEXP DbfDecoder::asStored(const char* s, size_t n) const {
  if (ascii(s, n)) return Rf_mkCharLenCE(s, static_cast<int>(n), CE_NATIVE);
  buf_.assign(s, n);
  return dbfText(buf_.c_str());
}

SEXP DbfDecoder::text(const char* s) const { return text(s, std::strlen(s)); }

SEXP DbfDecoder::text(const char* s, size_t n) const {
  // ASCII is ASCII in every code page read here, save those that switch
  // character sets by escape sequences.
  if (mode_ == Mode::AsStored || (ascii(s, n) && !std::memchr(s, 0x1B, n))) return asStored(s, n);
  if (mode_ == Mode::Utf8) {
    if (validUtf8(reinterpret_cast<const unsigned char*>(s), n))
      return Rf_mkCharLenCE(s, static_cast<int>(n), CE_UTF8);
    return asStored(s, n);
  }
  // One byte of a code page gives at most 4 bytes of UTF-8; the room grows
  // should a converter give more.
  for (size_t room = 4 * n + 4;; room *= 2) {
    buf_.resize(room);
    Riconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const char* in = s;
    size_t inLeft = n;
    char* out = &buf_[0];
    size_t outLeft = room - 1;
    const size_t done = Riconv(cd_, &in, &inLeft, &out, &outLeft);
    if (done != static_cast<size_t>(-1) &&
        Riconv(cd_, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1)) {
      *out = '\0';
      const size_t length = static_cast<size_t>(out - buf_.data());
      // A converter that gives a zero byte would cut the text; keep it as stored.
      if (std::strlen(buf_.data()) != length) return asStored(s, n);
      return Rf_mkCharLenCE(buf_.data(), static_cast<int>(length), CE_UTF8);
    }
    if (errno != E2BIG || room > (static_cast<size_t>(1) << 20)) return asStored(s, n);
  }
}

std::string cpgCodePage(const std::string& content) {
  size_t b = 0, e = content.size();
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) b = 3;  // a byte-order mark
  while (b < e && std::isspace(static_cast<unsigned char>(content[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(content[e - 1]))) --e;
  std::string u = content.substr(b, e - b);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (const char* prefix : {"ANSI ", "ANSI_", "OEM ", "OEM_"}) {
    const size_t k = std::strlen(prefix);
    if (u.compare(0, k, prefix) == 0 && digits(u.substr(k))) {
      u = u.substr(k);
      break;
    }
  }
  if (u == "UTF8") return "UTF-8";
  if (!digits(u)) return u;
  if (u.size() > 4 && u.compare(0, 4, "8859") == 0) return "ISO-8859-" + u.substr(4);
  if (u.size() > 6) return u;  // not a code page number
  const long n = std::strtol(u.c_str(), nullptr, 10);
  switch (n) {
    case 65001: return "UTF-8";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    default: break;
  }
  if (n >= 28591 && n <= 28599) return "ISO-8859-" + std::to_string(n - 28590);
  return "CP" + std::to_string(n);
}

const char* languageDriverCodePage(uint32_t ldid) {
  // 0x1B is the byte this library's writer has always put there, with
  // text of any encoding; it names no code page here.
  static const struct {
    unsigned char ldid;
    const char* codePage;
  } table[] = {
      {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x08, "CP865"},  {0x09, "CP437"},
      {0x0A, "CP850"},  {0x0B, "CP437"},  {0x0D, "CP437"},  {0x0E, "CP850"},  {0x0F, "CP437"},
      {0x10, "CP850"},  {0x11, "CP437"},  {0x12, "CP850"},  {0x13, "CP932"},  {0x14, "CP850"},
      {0x15, "CP437"},  {0x16, "CP850"},  {0x17, "CP865"},  {0x18, "CP437"},  {0x19, "CP437"},
      {0x1A, "CP850"},  {0x1C, "CP863"},  {0x1D, "CP850"},  {0x1F, "CP852"},  {0x22, "CP852"},
      {0x23, "CP852"},  {0x24, "CP860"},  {0x25, "CP850"},  {0x26, "CP866"},  {0x37, "CP850"},
      {0x40, "CP852"},  {0x4D, "CP936"},  {0x4E, "CP949"},  {0x4F, "CP950"},  {0x50, "CP874"},
      {0x58, "CP1252"}, {0x59, "CP1252"}, {0x64, "CP852"},  {0x65, "CP866"},  {0x66, "CP865"},
      {0x67, "CP861"},  {0x6A, "CP737"},  {0x6B, "CP857"},  {0x6C, "CP863"},  {0x78, "CP950"},
      {0x79, "CP949"},  {0x7A, "CP936"},  {0x7B, "CP932"},  {0x7C, "CP874"},  {0x86, "CP737"},
      {0x87, "CP852"},  {0x88, "CP857"},  {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCA, "CP1254"},
      {0xCB, "CP1253"}, {0xCC, "CP1257"}};
  for (const auto& e : table)
    if (e.ldid == ldid) return e.codePage;
  return nullptr;
}

namespace {

// The `.cpg` beside a table: its base name with the extension "cpg", each
// letter in the case of the table's extension ("roads.DBF" -> "roads.CPG").
std::string cpgPath(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".cpg";
  std::string ext = path.substr(dot + 1);
  const char* cpg = "cpg";
  std::string out = path.substr(0, dot + 1);
  for (size_t i = 0; i < 3; ++i) {
    const bool upper = i < ext.size() && std::isupper(static_cast<unsigned char>(ext[i]));
    out += upper ? static_cast<char>(std::toupper(cpg[i])) : cpg[i];
  }
  return out;
}

// A code page as it may be printed: at most 40 characters, each printable.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return out;
}

}  // namespace

void chooseCodePage(DbfTable& table, const std::string& path) {
  std::string named;  // as the file names it, for the warning
  std::string codePage;
  if (FilePtr f = openFile(cpgPath(path), "rb")) {
    char buf[256];
    const size_t got = std::fread(buf, 1, sizeof buf, f.get());
    const std::string content(buf, got);
    codePage = cpgCodePage(content);
    named = content;
  }
  if (codePage.empty()) {
    if (const char* cp = languageDriverCodePage(table.languageDriver)) named = codePage = cp;
  }
  if (codePage.empty()) return;
  if (!table.decoder.open(codePage)) {
    size_t b = 0, e = named.size();
    while (b < e && std::isspace(static_cast<unsigned char>(named[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(named[e - 1]))) --e;
    Rprintf("Warning: Cannot convert text of code page %s in %s; it is read as it stands.\n",
            printable(named.substr(b, e - b)).c_str(), path.c_str());
  }
}

void warnRowCount(const std::string& table, uint64_t rows, uint64_t records) {
  if (rows == records) return;
  Rprintf("Warning: %s has %llu rows but the main file has %llu records.\n", table.c_str(),
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(records));
}

Join joinCheck(const DbfTable& first, const DbfTable& table) {
  if (table.numFields != first.numFields) return Join::FieldCount;
  for (int32_t i = 0; i < first.numFields; ++i)
    if (std::strcmp(first.fields[i].name, table.fields[i].name) != 0) return Join::FieldNames;
  return Join::Ok;
}

int appendTable(FILE* fp, const std::string& path, DbfChain& tables, const char* context,
                const char* joinContext) {
  std::unique_ptr<DbfTable> t(new DbfTable);
  if (parseDbfHeader(fp, t.get()) != 1) {
    printError("Error: Reading dbf file header in C function.\n");
    if (context) printError(context);
    return -1;
  }
  if (readFields(fp, t.get(), false) != 1) {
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
  chooseCodePage(*t, path);
  t->path = path;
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
        for (uint32_t r = 0; r < rows; ++r) {
          const DbfText text = t.value(r, i);
          SET_STRING_ELT(v, r, t.decoder.text(text.data, text.size));
        }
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

uint64_t chainRows(const DbfChain& tables) {
  uint64_t rows = 0;
  for (size_t i = 0; i < tables.size(); ++i) rows += tables[i].numRecords;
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
  SEXP names;
  if (rows <= static_cast<uint64_t>(INT_MAX)) {
    // as.character(seq_len(n)): R keeps the texts "1" .. n deferred and
    // makes each one when it is first looked at.
    SEXP n = PROTECT(Rf_ScalarInteger(static_cast<int>(rows)));
    SEXP call = PROTECT(Rf_lang2(Rf_install("seq_len"), n));
    SEXP seq = PROTECT(Rf_eval(call, R_BaseEnv));
    names = Rf_coerceVector(seq, STRSXP);
    UNPROTECT(3);
    PROTECT(names);
  } else {
    names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(rows)));
    char buf[32];
    for (uint64_t r = 0; r < rows; ++r) {
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(r + 1));
      SET_STRING_ELT(names, static_cast<R_xlen_t>(r), Rf_mkChar(buf));
    }
  }
  Rf_setAttrib(frame, R_RowNamesSymbol, names);
  SEXP cls = PROTECT(Rf_mkString("data.frame"));
  Rf_classgets(frame, cls);
  UNPROTECT(2);
}

double dbfNumber(const char* text, size_t n) {
  size_t stars = 0;
  while (stars < n && text[stars] == '*') ++stars;
  if (stars == n) return NA_REAL;
  // Plain decimal texts are read by from_chars, which rounds as strtod does
  // (both give the nearest double); anything it reads otherwise or not at all
  // (a sign '+', hexadecimal, "inf", a number out of range, leading white
  // space) goes to atof itself.
  const char* p = text;
  const char* end = text + n;
  const char* q = p < end && *p == '-' ? p + 1 : p;
  const bool plain = q < end && ((*q >= '0' && *q <= '9') || *q == '.') &&
                     !(q + 1 < end && *q == '0' && (q[1] == 'x' || q[1] == 'X'));
  if (plain) {
    double v = 0;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc()) return v;
  }
  char buf[256];  // a field is at most 255 bytes
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return std::atof(buf);
}

namespace {

// Column j of the frame, rows [row, row + got), from a block of records of
// table t: numbers through dbfNumber, texts through t's decoder; NA where t
// has no field j or where `records` is null (rows a changed file no longer
// holds).
void fillColumn(SEXP col, bool numeric, const DbfTable& t, int32_t j, const unsigned char* records,
                R_xlen_t row, uint32_t got) {
  const DbfField* field = j < t.numFields && records ? &t.fields[j] : nullptr;
  if (numeric) {
    double* out = REAL(col) + row;
    for (uint32_t r = 0; r < got; ++r) {
      if (!field) {
        out[r] = NA_REAL;
        continue;
      }
      const DbfText v = dbfValue(records + static_cast<size_t>(r) * t.recordSize, *field);
      out[r] = dbfNumber(v.data, v.size);
    }
    return;
  }
  for (uint32_t r = 0; r < got; ++r) {
    if (!field) {
      SET_STRING_ELT(col, row + r, NA_STRING);
      continue;
    }
    const DbfText v = dbfValue(records + static_cast<size_t>(r) * t.recordSize, *field);
    SET_STRING_ELT(col, row + r, t.decoder.text(v.data, v.size));
  }
}

// The first m columns of `frame`, rows [row, row + t.numRecords), converted
// as t's records are read again from its file, a block at a time; `text`
// makes every column text, else the field types of `types` decide. Holds
// nothing that needs destroying: the file and the block are the chain's.
void fillRows(SEXP frame, int32_t m, const DbfTable& t, const DbfTable& types, bool text,
              R_xlen_t row, DbfChain::Scratch& scratch) {
  scratch.close();
  scratch.file = std::fopen(t.path.c_str(), "rb");
  bool ok = scratch.file && std::fseek(scratch.file, static_cast<long>(t.headerLength), SEEK_SET) == 0;
  uint32_t done = 0;
  if (ok) {
    DbfRecordReader reader(scratch.file, t);
    for (uint32_t got; (got = reader.next(scratch.block)) > 0; row += got, done += got) {
      rcall::interruptPoint();
      for (int32_t j = 0; j < m; ++j) {
        const char type = types.fields[j].type;
        fillColumn(VECTOR_ELT(frame, j), !text && (type == 'F' || type == 'N'), t, j,
                   scratch.block.data(), row, got);
      }
    }
    ok = !reader.shortRead();
  }
  scratch.close();
  if (ok) return;
  printError("Error: Reading dbf fields in C function.\n");
  for (int32_t j = 0; j < m; ++j) {
    const char type = types.fields[j].type;
    fillColumn(VECTOR_ELT(frame, j), !text && (type == 'F' || type == 'N'), t, j, nullptr, row,
               t.numRecords - done);
  }
}

}  // namespace

SEXP attributeFrame(DbfChain& tables, const DbfTable* types, const char* measureName,
                    const std::vector<double>* measures) {
  const uint64_t rows = chainRows(tables);
  const R_xlen_t n = static_cast<R_xlen_t>(rows);
  const int32_t m = types ? types->numFields : 0;
  const int32_t width = m + (measureName ? 1 : 0);
  SEXP frame = PROTECT(Rf_allocVector(VECSXP, width));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, width));
  for (int32_t j = 0; j < m; ++j) {
    const DbfField& field = types->fields[j];
    SET_STRING_ELT(names, j, types->decoder.text(field.name));
    const bool numeric = field.type == 'F' || field.type == 'N';
    SET_VECTOR_ELT(frame, j, Rf_allocVector(numeric ? REALSXP : STRSXP, n));
  }
  if (m > 0) {
    R_xlen_t row = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
      fillRows(frame, m, tables[i], *types, false, row, tables.scratch);
      row += static_cast<R_xlen_t>(tables[i].numRecords);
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
int readAttributeTables(const std::string* name, DbfChain& tables, int32_t& firstType,
                        std::string& tableName) {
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
    if (appendTable(dbf.get(), dbfName, tables, inReadDbf, joinContext) != 1) return 1;
    tableName = dbfName;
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
    std::string tableName;
    const int status = readAttributeTables(named ? &name : nullptr, tables, type, tableName);
    if (status != 0) return rcall::failureList(status);
    const char* measureName = type == 5 ? "area_mdm" : type == 3 ? "length_mdm" : nullptr;
    std::vector<double> measures;
    if (measureName) {
      std::vector<double> sizes;
      std::vector<bool> hasGeometry;
      const int s = recordShapeSizes(named ? &name : nullptr, sizes, hasGeometry);
      const uint64_t rows = chainRows(tables);
      // The records are counted only where they are read for the measures:
      // one table against its main file, or every table against every main file.
      if (s == 0) {
        if (tables.first() == tables.last())
          warnRowCount(tableName, rows, sizes.size());
        else if (rows != sizes.size())
          Rprintf("Warning: The .dbf files have %llu rows but the main files have %llu records.\n",
                  static_cast<unsigned long long>(rows), static_cast<unsigned long long>(sizes.size()));
      }
      measures = measureColumn(s == 0, sizes, hasGeometry, rows);
    }
    return rcall::unwindProtect(
        [&] { return attributeFrame(tables, tables.last(), measureName, &measures); });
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
      if (appendTable(f.get(), n, tables, nullptr, joinContext) != 1) return rcall::failureList(1);
    }
    return rcall::unwindProtect([&] {
      const DbfTable* last = tables.last();
      const R_xlen_t rows = static_cast<R_xlen_t>(chainRows(tables));
      SEXP res = PROTECT(Rf_allocVector(VECSXP, last->numFields));
      SEXP nm = PROTECT(Rf_allocVector(STRSXP, last->numFields));
      for (int32_t j = 0; j < last->numFields; ++j) {
        SET_STRING_ELT(nm, j, last->decoder.text(last->fields[j].name));
        SET_VECTOR_ELT(res, j, Rf_allocVector(STRSXP, rows));
      }
      R_xlen_t row = 0;
      for (size_t i = 0; i < tables.size(); ++i) {
        fillRows(res, last->numFields, tables[i], *last, true, row, tables.scratch);
        row += static_cast<R_xlen_t>(tables[i].numRecords);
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

// How many of the n bytes of a text fit in max bytes. A UTF-8 text is cut
// before a character, never inside one, so that what is written stays text.
size_t fittingBytes(const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  size_t k = max;
  if (validUtf8(u, n))
    while (k > 0 && (u[k] & 0xC0) == 0x80) --k;
  return k;
}

// The bytes of an R string as UTF-8: the string itself when it is ASCII or
// UTF-8 already, else its translation (which lives until the call returns).
// A string marked "bytes" has no known encoding and is refused.
const char* utf8Text(SEXP ch, const char* column) {
  const char* s = R_CHAR(ch);
  if (Rf_getCharCE(ch) == CE_BYTES && !ascii(s))
    throw rcall::RError{std::string("argument 'columns' holds text of unknown (\"bytes\") encoding in '") +
                        column + "': it cannot be written as UTF-8"};
  return Rf_translateCharUTF8(ch);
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
  // to_chars with a precision gives the digits "%.15f" gives: the exact
  // value rounded to 15 decimals, ties to even.
  int n = static_cast<int>(
      std::to_chars(t.buf, t.buf + sizeof t.buf, v, std::chars_format::fixed, 15).ptr - t.buf);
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
    case DbfColumnType::Integer: {
      // NA is a blank field, dBASE's missing number.
      const int v = static_cast<const int*>(c.data)[r];
      t.length = t.width =
          v == NA_INTEGER ? 0 : static_cast<size_t>(std::to_chars(t.buf, t.buf + sizeof t.buf, v).ptr - t.buf);
      return;
    }
    case DbfColumnType::Double:
      doubleText(static_cast<const double*>(c.data)[r], t);
      return;
    case DbfColumnType::String: {
      // NA is a blank field; every text is UTF-8 by now.
      SEXP ch = static_cast<const SEXP*>(c.data)[r];
      const char* s = !c.utf8.empty() ? c.utf8[static_cast<size_t>(r)].c_str()
                      : ch == NA_STRING ? ""
                                        : R_CHAR(ch);
      t.text = s;
      t.length = t.width = fittingBytes(s, std::strlen(s), kMaxWidth);
      return;
    }
    case DbfColumnType::Logical: {
      // TRUE and FALSE as "T" and "F"; NA as a blank field, which readers
      // take as missing (a "?" some of them read as the text "?").
      const int v = static_cast<const int*>(c.data)[r];
      t.buf[0] = v == NA_LOGICAL ? ' ' : v ? 'T' : 'F';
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

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Field names as written: the UTF-8 name cut to 10 bytes, before a
// character. A name that an earlier field already has (letter case aside,
// as readers compare them) takes the suffix "_1", "_2", ... in place of its
// last bytes, the first that makes it unique: "population_2010" and
// "population_2020" become "population" and "populati_1".
void uniqueNames(std::vector<std::string>& names) {
  std::vector<std::string> taken;
  taken.reserve(names.size());
  for (std::string& full : names) {
    std::string name = full.substr(0, fittingBytes(full.c_str(), full.size(), 10));
    const auto used = [&](const std::string& n) {
      return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return sameName(t, n); });
    };
    for (unsigned k = 1; used(name); ++k) {
      const std::string suffix = "_" + std::to_string(k);
      name = full.substr(0, fittingBytes(full.c_str(), full.size(), 10 - suffix.size())) + suffix;
    }
    taken.push_back(name);
    full = name;
  }
}

}  // namespace

int planDbfFile(SEXP names, SEXP columns, DbfPlan* plan) {
  const R_xlen_t k = XLENGTH(columns);
  if (k > kMaxFields) {
    printError("Error: Too many fields for dbf file.\n");
    printError("Error: Occurred in dbfFileParser\n");
    return -1;
  }
  std::vector<std::string> fieldNames;
  try {
    plan->columns.assign(static_cast<size_t>(k), DbfColumn{});
    fieldNames.resize(static_cast<size_t>(k));
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in dbfFileParser\n");
    return -1;
  }
  // Type tests, element pointers and UTF-8 texts in one pass that R may
  // interrupt: a column R holds in a compact form is expanded here, so the
  // walks below read plain arrays.
  DbfColumn* cols = plan->columns.data();
  std::string* nameTexts = fieldNames.data();
  rcall::unwindProtect([&] {
    for (R_xlen_t j = 0; j < k; ++j) {
      SEXP col = VECTOR_ELT(columns, j);
      DbfColumn& c = cols[j];
      c.values = col;
      c.type = columnType(col);
      if (c.type != DbfColumnType::Complex && c.type != DbfColumnType::Invalid)
        c.data = DATAPTR_RO(col);
      nameTexts[j] = utf8Text(STRING_ELT(names, j), "names");
      if (c.type != DbfColumnType::String) continue;
      const SEXP* v = static_cast<const SEXP*>(c.data);
      const R_xlen_t n = XLENGTH(col);
      R_xlen_t r = 0;
      for (; r < n; ++r)
        if (v[r] != NA_STRING && utf8Text(v[r], R_CHAR(STRING_ELT(names, j))) != R_CHAR(v[r])) break;
      if (r == n) continue;  // UTF-8 or ASCII as it stands
      c.utf8.resize(static_cast<size_t>(n));
      for (r = 0; r < n; ++r)
        if (v[r] != NA_STRING) c.utf8[static_cast<size_t>(r)] = utf8Text(v[r], R_CHAR(STRING_ELT(names, j)));
    }
    return R_NilValue;
  });
  uniqueNames(fieldNames);

  // A column of a type the format has no field for stops the table before
  // any file is made.
  bool invalid = false;
  for (size_t j = 0; j < plan->columns.size(); ++j) {
    DbfColumn& c = plan->columns[j];
    std::memset(c.name, 0, sizeof c.name);
    std::memcpy(c.name, fieldNames[j].data(), fieldNames[j].size());
    if (c.type == DbfColumnType::Invalid) {
      printError("Error: Invalid field type for dbf file.\n");
      printError("Error: Occurred in dbfFileParser\n");
      invalid = true;
    }
  }
  if (invalid) return -1;

  const R_xlen_t rows = XLENGTH(cols[0].values);
  plan->numRecords = static_cast<uint32_t>(rows);
  int64_t recordLength = 1;
  ValueText t;
  for (DbfColumn& c : plan->columns) {
    // Every field is at least one byte wide (a field of width 0 is no
    // field), and its decimal count leaves room for a digit and the point.
    size_t width = 1;
    const bool number = c.type == DbfColumnType::Integer || c.type == DbfColumnType::Double;
    try {
      if (number) {
        c.lengths.resize(static_cast<size_t>(rows));
        c.texts.reserve(static_cast<size_t>(rows) * (c.type == DbfColumnType::Double ? 20 : 6));
      }
      if (c.type != DbfColumnType::Complex) {
        for (R_xlen_t r = 0; r < rows; ++r) {
          valueText(c, r, t);
          if (t.width > width) width = t.width;
          if (number) {
            c.texts.append(t.text, t.length);
            c.lengths[static_cast<size_t>(r)] = static_cast<uint8_t>(t.length);
          }
        }
      }
    } catch (std::bad_alloc&) {
      printError("Error: Allocating memory in dbfFileParser\n");
      return -1;
    }
    c.width = static_cast<int32_t>(width);
    c.decimals = c.type == DbfColumnType::Double && rows > 0 ? decimalCount(t) : 0;
    if (c.decimals > c.width - 2) c.decimals = c.width > 2 ? c.width - 2 : 0;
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

namespace {

// The texts of a written table are UTF-8, and the `.cpg` beside it says so.
int writeCpgFile(const std::string& path) {
  FilePtr f = openFile(path, "wb");
  if (!f) {
    printError("Error: Creating .cpg file to write to in C function.\n");
    printError("Error: Occurred in dbfFileParser\n");
    return -1;
  }
  FileWriter w(std::move(f));
  static const char utf8[] = "UTF-8";
  w.bytes(reinterpret_cast<const unsigned char*>(utf8), sizeof utf8 - 1);
  if (!w.close()) {
    printError("Error: Writing .cpg file in dbfFileParser\n");
    return -1;
  }
  return 1;
}

}  // namespace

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
    w.bytes(d, sizeof d);
  }
  const unsigned char terminator = 0x0D;
  w.bytes(&terminator, 1);

  // Records are laid out a block (about 1 MB) at a time and written with one
  // call each; number texts come from the plan, read in order.
  const size_t recordSize = plan.recordLength;
  const uint32_t perBlock = static_cast<uint32_t>(std::max<size_t>(1, (size_t{1} << 20) / recordSize));
  std::vector<unsigned char> block;
  std::vector<size_t> at(plan.columns.size(), 0);  // next text of each number column
  try {
    block.resize(static_cast<size_t>(std::min<uint32_t>(perBlock, std::max<uint32_t>(plan.numRecords, 1))) *
                 recordSize);
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in dbfFileParser\n");
    w.close();
    return -1;
  }
  ValueText t;
  for (uint32_t first = 0; first < plan.numRecords && w.ok(); first += perBlock) {
    const uint32_t count = std::min<uint32_t>(perBlock, plan.numRecords - first);
    std::memset(block.data(), ' ', static_cast<size_t>(count) * recordSize);
    size_t offset = 1;
    for (size_t j = 0; j < plan.columns.size(); ++j) {
      const DbfColumn& c = plan.columns[j];
      unsigned char* out = block.data() + offset;
      if (!c.lengths.empty()) {
        const char* texts = c.texts.data();
        size_t pos = at[j];
        for (uint32_t r = 0; r < count; ++r, out += recordSize) {
          const size_t n = c.lengths[first + r];
          std::memcpy(out, texts + pos, n);
          pos += n;
        }
        at[j] = pos;
      } else if (c.type != DbfColumnType::Complex) {
        for (uint32_t r = 0; r < count; ++r, out += recordSize) {
          valueText(c, static_cast<R_xlen_t>(first + r), t);
          std::memcpy(out, t.text, t.length);
        }
      }
      offset += static_cast<size_t>(c.width);
    }
    w.bytes(block.data(), static_cast<size_t>(count) * recordSize);
  }
  const unsigned char eof = 0x1A;
  w.bytes(&eof, 1);
  if (!w.close()) {
    printError("Error: Writing dbf file in dbfFileParser\n");
    return -1;
  }
  return writeCpgFile(cpgPath(path));
}

extern "C" void writeDbfFile(SEXP names, SEXP columns, SEXP base) {
  // Laying out the table may raise an R error (a text that cannot be made
  // UTF-8); the entry wrapper hands it to R once the plan is gone.
  rcall::entry("writeDbfFile", [&]() -> SEXP {
    DbfPlan plan;
    if (planDbfFile(names, columns, &plan) < 0) return R_NilValue;
    writeDbfPlan(plan, rcall::firstString(base) + ".dbf");
    return R_NilValue;
  });
}

// The dBASE format in bytes and C++ values: reading tables (headers,
// descriptors, records a block at a time, code pages, missing values) and
// laying out and writing tables from typed column views. R objects are made
// and read in the R glue (r/tables.h).
#ifndef QUADRIX_DBF_DBF_H
#define QUADRIX_DBF_DBF_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "io/io.h"

using quadrix::Status;

// ---- dBASE reading core --------------------------------------------------------------

// One field descriptor. Its value in a record is the `length` bytes at
// `offset` (the deletion flag is byte 0), read as text trimmed of blanks up
// to the first zero byte (see dbfValue).
struct DbfField {
  char name[12] = {0};
  char type = 0;
  int32_t length = 0;
  size_t offset = 0;
};

// Bytes of a text: a field value pointing into its record, or a text to be
// written. The readers' texts hold no zero byte.
struct DbfText {
  const char* data;
  size_t size;
};

// The text of a field in one record: from its first to its last non-blank
// byte before any zero byte. Points into the record. Inline: the frame
// builders call it once per value.
inline DbfText dbfValue(const unsigned char* record, const DbfField& f) {
  const char* p = reinterpret_cast<const char*>(record) + f.offset;
  const size_t len = static_cast<size_t>(f.length);
  const void* zero = std::memchr(p, 0, len);
  size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : len;
  while (end > 0 && p[end - 1] == ' ') --end;
  size_t begin = 0;
  while (begin < end && p[begin] == ' ') ++begin;
  return DbfText{p + begin, end - begin};
}

// Whether the n bytes at s are all ASCII. Inline: the decoder asks it of
// every text.
inline bool ascii(const char* s, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return any < 0x80;
}

// How a text read from a table is to be taken: in the session's native
// encoding (ASCII, or valid there), as latin1 (kept as it stands but not
// valid natively), or as UTF-8 (valid UTF-8, or converted to it).
enum class TextMark { Native, Latin1, Utf8 };

// A text as the decoder gives it: the bytes (the caller's own, or the
// decoder's buffer until its next call) and how to take them.
struct DecodedText {
  const char* data;
  size_t size;
  TextMark mark;
};

// A text as it stands: Native when it is ASCII or valid in the session's
// encoding, else Latin1. `s` holds n bytes, none of them zero.
TextMark storedMark(const char* s, size_t n);

// Turns the texts of one table into UTF-8 or stored bytes. Without a code
// page a text is kept as it stands (see storedMark). With one, each text is
// converted from it to UTF-8; a text that is not valid in the code page is
// kept as if there were none.
class DbfDecoder {
 public:
  DbfDecoder() = default;
  ~DbfDecoder();
  DbfDecoder(const DbfDecoder&) = delete;
  DbfDecoder& operator=(const DbfDecoder&) = delete;
  // Takes the code page by its converter name ("UTF-8", "CP1251", ...);
  // Failed when no converter from it can be had (the decoder stays without).
  Status open(const std::string& codePage);
  bool converts() const { return mode_ != Mode::AsStored; }
  // The text of the n bytes at s (no zero byte among them). The result
  // points into s, or into the decoder's buffer until its next call. Inline
  // for the common text, ASCII, which every code page read here keeps as it
  // is, save those that switch character sets by escape sequences.
  DecodedText decode(const char* s, size_t n) const {
    if (ascii(s, n) && (mode_ == Mode::AsStored || !std::memchr(s, 0x1B, n)))
      return DecodedText{s, n, TextMark::Native};
    return decodeOther(s, n);
  }

 private:
  DecodedText decodeOther(const char* s, size_t n) const;
  DecodedText asStored(const char* s, size_t n) const;
  enum class Mode { AsStored, Utf8, Convert };
  Mode mode_ = Mode::AsStored;
  void* cd_ = nullptr;
  mutable std::string buf_;
};

// A parsed table: header, descriptors and, where the records are read
// again to be converted, the file they are in. `records` holds the records
// only as parseFields reads them (the test routine and the dumps); the entry
// points convert values straight from the file and keep none.
struct DbfTable {
  uint32_t version = 0;
  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t numRecords = 0;
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
  uint32_t languageDriver = 0;  // header byte 29
  int32_t numFields = 0;
  std::vector<DbfField> fields;
  size_t recordSize = 1;  // the deletion flag and every field's bytes
  std::vector<unsigned char> records;
  std::string path;
  DbfDecoder decoder;
  // Field j of record r of `records`.
  DbfText value(uint32_t r, size_t j) const {
    return dbfValue(records.data() + static_cast<size_t>(r) * recordSize, fields[j]);
  }
};

Status parseDbfHeader(FILE* fp, DbfTable* table);
Status parseFields(FILE* fp, DbfTable* table);
void deallocateDbf(DbfTable* table);
void printDbf(const DbfTable* table);

// printDbf's dump, to any stream; with none, to the console as printDbf.
void printDbfTo(FILE* out, const DbfTable& table);

// Whole records of a table from a stream standing at its first record, a
// block at a time (about 1 MB, at least one record). Does not own the stream.
class DbfRecordReader {
 public:
  DbfRecordReader() = default;
  DbfRecordReader(FILE* fp, const DbfTable& t);
  // The next records into buf: their count (0 at the end); shortRead() when
  // the stream ended inside the records (the whole records before the end
  // are returned first).
  uint32_t next(std::vector<unsigned char>& buf);
  bool shortRead() const { return short_; }

 private:
  FILE* fp_ = nullptr;
  size_t size_ = 1;
  uint64_t left_ = 0;
  uint32_t block_ = 1;
  bool short_ = false;
};

// A table's records read again from its file into block(). Owns the file and
// the block, so that a builder that R may jump out of holds no C++ object of
// its own: this lives outside it (in the chain) and closes on every path.
class DbfRecordFile {
 public:
  DbfRecordFile() = default;
  ~DbfRecordFile() { close(); }
  DbfRecordFile(const DbfRecordFile&) = delete;
  DbfRecordFile& operator=(const DbfRecordFile&) = delete;
  // From the next open() on, reads only the records at `rows` (0-based, in
  // that order, each below the table's record count; ascending reads the
  // file forwards), each where it lies: records are of one width, so a row
  // is one positioned read, and rows that follow one another in the file
  // are read together. An empty list reads every record again.
  void choose(std::vector<uint32_t> rows);
  // Opens the file of `t` at its first record; false when it cannot be
  // opened or positioned.
  bool open(const DbfTable& t);
  // The next records into block(): their count (0 at the end, or once the
  // file ended inside the records, after the whole records before the end).
  uint32_t next();
  const unsigned char* block() const { return block_.data(); }
  // The number in the file (1-based) of the k-th record read (0-based).
  int64_t recordNumber(int64_t k) const {
    return rows_.empty() ? k + 1 : static_cast<int64_t>(rows_[static_cast<size_t>(k)]) + 1;
  }
  // Closes the file. Ok when it was opened and held every record of the
  // table; else prints "Reading dbf fields" and returns Failed (the file
  // changed since the table was read, or cannot be opened again).
  Status finish();
  void close();

 private:
  uint32_t nextChosen();
  FILE* file_ = nullptr;
  bool opened_ = false;
  std::vector<unsigned char> block_;
  DbfRecordReader reader_;
  // The chosen rows, the next of them to read, and what reading them needs.
  std::vector<uint32_t> rows_;
  size_t at_ = 0;
  bool short_ = false;
  size_t recordSize_ = 1;
  uint64_t headerLength_ = 0;
};

// What tells a table's file from a later one under the same name: its size
// and the time of its last change, in nanoseconds. Failed when the file
// cannot be looked at.
struct DbfStamp {
  int64_t size = -1;
  int64_t changed = 0;
  bool operator==(const DbfStamp& o) const { return size == o.size && changed == o.changed; }
};
Status dbfStamp(const std::string& path, DbfStamp& stamp);

// The tables of one call in reading order, owned here so that every path out
// of the call releases them.
class DbfChain {
 public:
  bool empty() const { return tables_.empty(); }
  size_t size() const { return tables_.size(); }
  const DbfTable& operator[](size_t i) const { return *tables_[i]; }
  DbfTable& operator[](size_t i) { return *tables_[i]; }
  DbfTable* first() const { return tables_.empty() ? nullptr : tables_.front().get(); }
  DbfTable* last() const { return tables_.empty() ? nullptr : tables_.back().get(); }
  void append(std::unique_ptr<DbfTable> table) { tables_.push_back(std::move(table)); }

  // What the frame builders read the records with, held here so that an R
  // error while a frame is built skips no destructor.
  DbfRecordFile scratch;

 private:
  std::vector<std::unique_ptr<DbfTable>> tables_;
};

// Rows of a chain: the sum of its tables' record counts.
uint64_t chainRows(const DbfChain& tables);

// How a table joins the first one of a chain: it must have as many fields,
// named alike position by position.
enum class Join { Ok, FieldCount, FieldNames };
Join joinCheck(const DbfTable& first, const DbfTable& table);

// The converter name of the code page a `.cpg` file names ("1251", "ANSI
// 1251", "CP1251", "windows-1251" all give "CP1251"; "65001" and "UTF8"
// give "UTF-8"); empty when the content names none.
std::string cpgCodePage(const std::string& content);

// The converter name of the code page a language-driver byte names, or
// nullptr for 0, for "ANSI" (0x57: the writer's own system's) and for
// bytes not in the table.
const char* languageDriverCodePage(uint32_t ldid);

// Gives a table read from `path` its code page: the one the `.cpg` beside
// it names (the base name with ".cpg", in the letter case of the table's
// extension), else the one of its language-driver byte, else none. A code
// page that cannot be converted prints a warning line naming it and the
// file, and the texts are kept as they stand.
// With `issues`, the warning goes there instead of to the console.
void chooseCodePage(DbfTable& table, const std::string& path, Issues* issues = nullptr);

// Reads one table (the stream at byte 0, read from `path`) and appends it to
// the chain once it joins the first table, with its code page chosen. Its
// records are read through (the deleted ones reported, a short file
// refused) but not kept: the frame builders read them again from `path`. On
// failure prints "Reading dbf file header" or "Reading dbf fields" (each
// followed by `context`, if any), or the join lines followed by
// `joinContext`, and returns Failed; else Ok.
Status appendTable(FILE* fp, const std::string& path, DbfChain& tables, const char* context,
                const char* joinContext);

// The line telling that a table's row count differs from its main file's
// record count, or nothing when they agree.
void warnRowCount(const std::string& table, uint64_t rows, uint64_t records);

// Texts as the writer and the decoder test them: valid UTF-8; all ASCII
// (see the decoder above).
bool validUtf8(const unsigned char* s, size_t n);
bool ascii(const char* s);

// The `.cpg` beside a table: its base name with the extension "cpg", each
// letter in the case of the table's extension ("roads.DBF" -> "roads.CPG").
std::string cpgPath(const std::string& path);

// The value of a numeric field's text: NA for a blank field or one of '*'
// only (dBASE's missing number), else the number the C library's atof reads
// from it.
double dbfNumber(const char* text, size_t n);

// Field j of `count` records of table t (one after another at `records`),
// each through dbfNumber, into out[0 .. count); NA where t has no field j or
// where `records` is null (rows a changed file no longer holds).
void dbfNumbers(const DbfTable& t, int32_t j, const unsigned char* records, uint32_t count,
                double* out);

// ---- The product reading of a table ----------------------------------------------

// Opens the table at `path` for the product readers: its header and
// descriptors read, its code page chosen, a field of a type it does not read
// warned of (it reads as text), and a record count above what the file holds
// cut to the records there, with a warning. Ok, or Failed with the fault in
// `issues` (the table cannot be opened, or is not a table). Prints nothing.
Status openTableChecked(const std::string& path, DbfTable& table, Issues& issues);

// A numeric field's value, read only when the whole text is one number
// ([+-]digits[.digits][e[+-]digits]): true with the value (NA for a blank
// field or one of '*' only); false, with NA, for any other text.
bool dbfNumberChecked(const char* text, size_t n, double* out);

// A date field's value as days since 1970-01-01: YYYYMMDD (or YYYY-MM-DD,
// YYYY/MM/DD). True with the days, or NA for a blank field or 00000000;
// false, with NA, for a text that is no date.
bool dbfDate(const char* text, size_t n, double* out);

// ---- dBASE writing ---------------------------------------------------------------------

// The kinds of column a table is written from. Integer, Double and Logical
// read their values from the column's arrays; Complex is written as blank
// 'F' fields; Invalid has no field type and stops the table.
enum class DbfColumnType { Integer, Double, Complex, String, Logical, Invalid };

// One column to write: its name (UTF-8, as given) and a typed view of its
// values, which must outlive the plan. Missing values: NA_INTEGER (Integer),
// NA_LOGICAL (Logical), a non-finite double, a text with null data; each is
// written as a blank field.
struct DbfColumn {
  DbfColumnType type = DbfColumnType::Invalid;
  std::string name;
  const int* integers = nullptr;  // Integer and Logical
  const double* doubles = nullptr;  // Double
  // String: each value's UTF-8 bytes. `utf8` holds the texts that the
  // caller converted, where `texts` may point.
  std::vector<DbfText> texts;
  std::vector<std::string> utf8;

  // Laid out by planDbfColumns:
  char fieldName[11] = {0};  // at most 10 bytes of the name, zero-padded, unique
  // A number column's values as written, each formatted once while the
  // widths are found: the texts one after another, with their lengths (at
  // most 255 each; 0 for a blank field).
  std::string formatted;
  std::vector<uint8_t> lengths;
  int32_t width = 0;
  int32_t decimals = 0;
};

// A table laid out for writing: every width is known and the header, the
// descriptors and the records agree (widths of at most 255, records of at
// most 65535 bytes, at most 2046 fields).
struct DbfPlan {
  std::vector<DbfColumn> columns;
  uint32_t numRecords = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
};

// Makes room for k columns in the plan (each Invalid, to be filled in by the
// caller). Prints its lines and returns Failed when the format cannot hold k
// fields or memory runs out.
Status startDbfPlan(size_t k, DbfPlan* plan);

// The texts of a column cut to the 255 bytes a field holds: how many, and
// the first (its row, 1-based).
struct DbfCut {
  size_t column = 0;
  int64_t count = 0;
  int64_t row = 0;
};

// Lays out the filled-in columns of `rows` values each: unique field names,
// types, widths, every number formatted once; with `cuts`, the columns whose
// texts are cut are told there. Prints its lines and returns Failed when the
// table cannot be written.
Status planDbfColumns(uint32_t rows, DbfPlan* plan, std::vector<DbfCut>* cuts = nullptr);

// Writes a laid-out table to path, and the `.cpg` beside it, through `out`.
// Returns Ok, or Failed with the fault; prints nothing.
Status writeDbfPlan(const DbfPlan& plan, const std::string& path, Outputs& out, WriteFault& fault);

#endif

// The dBASE format: reading tables (code pages, missing values), the
// attribute data frame built from them, and writing tables.
#ifndef QUADRIX_DBF_DBF_H
#define QUADRIX_DBF_DBF_H

#include <cstdint>
#include <string>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdio>
#include <memory>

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

// The text of a field in one record: from its first to its last non-blank
// byte before any zero byte. Points into the record.
struct DbfText {
  const char* data;
  size_t size;
};
DbfText dbfValue(const unsigned char* record, const DbfField& field);

// Turns the texts of one table into R strings. Without a code page a text
// is kept as it stands: as native when it is ASCII or valid in the session's
// encoding, else marked latin1. With one, each text is converted from it to
// UTF-8 and marked so; a text that is not valid in the code page is kept as
// if there were none.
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
  // Allocates: call it where an R error may jump, with nothing to destroy in
  // between. The text holds no zero byte.
  SEXP text(const char* s, size_t n) const;
  SEXP text(const char* s) const;

 private:
  SEXP asStored(const char* s, size_t n) const;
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

// printDbf's dump, to any stream; with none, to R's console as printDbf.
void printDbfTo(FILE* out, const DbfTable& table);

// A text of a table as an R string: as it stands in the file, marked latin1
// when it is not valid in the session's native encoding. Call it where an R
// error may jump (it allocates).
SEXP dbfText(const char* text);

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

  // What attributeFrame reads the records with, held here so that an R error
  // while the frame is built skips no destructor.
  struct Scratch {
    FILE* file = nullptr;
    std::vector<unsigned char> block;
    void close() {
      if (file) std::fclose(file);
      file = nullptr;
    }
    ~Scratch() { close(); }
  };
  Scratch scratch;

 private:
  std::vector<std::unique_ptr<DbfTable>> tables_;
};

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
void chooseCodePage(DbfTable& table, const std::string& path);

// Reads one table (the stream at byte 0, read from `path`) and appends it to
// the chain once it joins the first table, with its code page chosen. Its
// records are read through (the deleted ones reported, a short file
// refused) but not kept: attributeFrame reads them again from `path`. On
// failure prints "Reading dbf file header" or "Reading dbf fields" (each
// followed by `context`, if any), or the join lines followed by
// `joinContext`, and returns Failed; else Ok.
Status appendTable(FILE* fp, const std::string& path, DbfChain& tables, const char* context,
                const char* joinContext);

// The line telling that a table's row count differs from its main file's
// record count, or nothing when they agree.
void warnRowCount(const std::string& table, uint64_t rows, uint64_t records);

// Texts as the writer and the decoder test them: valid UTF-8; all ASCII.
bool validUtf8(const unsigned char* s, size_t n);
bool ascii(const char* s, size_t n);
bool ascii(const char* s);

// The `.cpg` beside a table: its base name with the extension "cpg", each
// letter in the case of the table's extension ("roads.DBF" -> "roads.CPG").
std::string cpgPath(const std::string& path);

// ---- Attribute data frames -----------------------------------------------------------

// Rows of a chain: the sum of its tables' record counts.
uint64_t chainRows(const DbfChain& tables);

// The measure column of an attribute data frame: row k takes the k-th record
// measure when the measures could be had (`have`) and record k has geometry;
// otherwise, and for rows past the last record, NA.
std::vector<double> measureColumn(bool have, const std::vector<double>& sizes,
                                  const std::vector<bool>& hasGeometry, uint64_t rows);

// The value of a numeric field's text: NA for a blank field or one of '*'
// only (dBASE's missing number), else the number the C library's atof reads
// from it.
double dbfNumber(const char* text, size_t n);

// The attribute data frame of a chain of tables: one column per field of
// `types` (double for types 'F' and 'N', read by dbfNumber; text otherwise,
// each table's texts through its decoder), named after those fields, rows
// table after table, each value converted as its record is read from the
// table's file; then, with a measure name, the measure column. Row names
// "1" .. n, class "data.frame". A table whose file no longer holds its
// records (changed since it was read) prints "Error: Reading dbf fields in C
// function.\n" and leaves its missing rows NA. Reads through tables.scratch. Allocates: call it where an
// R error may jump, with nothing to destroy in between. The result is not
// protected.
SEXP attributeFrame(DbfChain& tables, const DbfTable* types, const char* measureName,
                    const std::vector<double>* measures);

// Sets "row.names" "1" .. n and class "data.frame" on a list of columns. The
// row names are a character vector whose texts R makes only when they are
// looked at.
void setDataFrame(SEXP frame, uint64_t rows);

// Every value of a chain as text, one character vector per field, named
// after the fields of the last table; no row names, no class. Allocates:
// call it where an R error may jump. The result is not protected.
SEXP textColumns(DbfChain& tables);

// Row names "1".."n" as as.character(seq_len(n)) gives them: a character
// vector whose texts R makes as they are first read, so that a frame of a
// million rows does not make a million CHARSXPs before anyone looks.
// Returned protected (one protection for the caller to release).
SEXP rowNameTexts(R_xlen_t n);

// ---- dBASE writing ---------------------------------------------------------------------

// How an R column is written, told apart by R's type tests.
enum class DbfColumnType { Integer, Double, Complex, String, Logical, Invalid };

struct DbfColumn {
  SEXP values = R_NilValue;
  const void* data = nullptr;  // the column's elements, for the written types
  DbfColumnType type = DbfColumnType::Invalid;
  char name[11] = {0};  // at most 10 bytes of the name, zero-padded, unique
  // A text column that holds text in another encoding than UTF-8: every
  // value converted to UTF-8 (NA as the empty text). Empty for the others,
  // whose strings are written as R holds them.
  std::vector<std::string> utf8;
  // A number column's values as written, each formatted once while the
  // widths are found: the texts one after another, with their lengths (at
  // most 255 each; 0 for a blank field).
  std::string texts;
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

// Checks names and columns as the table writer needs them, raising an R error
// (rcall::RError) that names the argument: a character vector of one name per
// column, a list of at least one column, all of one length. Call inside
// rcall::entry.
void checkDbfArguments(SEXP names, SEXP columns);

// Lays out the table of checked names and columns; prints its lines and
// returns Failed when the table cannot be written. Call inside rcall::entry.
Status planDbfFile(SEXP names, SEXP columns, DbfPlan* plan);

// Writes a laid-out table to path; prints its lines and returns Failed on
// failure.
Status writeDbfPlan(const DbfPlan& plan, const std::string& path);

#endif

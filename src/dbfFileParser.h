// dBASE tables: reading core, attribute table entry points, writing.
#ifndef QUADRIX_DBFFILEPARSER_H
#define QUADRIX_DBFFILEPARSER_H

#include <cstdint>
#include <string>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

// ---- dBASE reading core --------------------------------------------------------------

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One field descriptor with the values of its column. Values are texts
// whatever the type, trimmed of blanks, each at most `length` characters.
struct DbfField {
  char name[12] = {0};
  char type = 0;
  int32_t length = 0;
  // Value r is the terminated text at offset r * (length + 1): one block per
  // column, so a table costs about what its file holds. A field of length 0
  // stores nothing; its values are all the empty text.
  std::string values;
  const char* value(uint32_t r) const {
    if (length == 0) return "";
    return values.data() + static_cast<size_t>(r) * (static_cast<size_t>(length) + 1);
  }
};

// A parsed table. `next` links the tables of several files, in reading order;
// it does not own.
struct DbfTable {
  uint32_t version = 0;
  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t numRecords = 0;
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
  int32_t numFields = 0;
  std::vector<DbfField> fields;
  DbfTable* next = nullptr;
};

extern "C" {
int parseDbfHeader(FILE* fp, DbfTable* table);
int parseFields(FILE* fp, DbfTable* table);
void deallocateDbf(DbfTable* table);
void printDbf(const DbfTable* table);
}

// printDbf's dump, to any stream.
void printDbfTo(FILE* out, const DbfTable& table);

// A text of a table as an R string: as it stands in the file, marked latin1
// when it is not valid in the session's native encoding. Call it where an R
// error may jump (it allocates).
SEXP dbfText(const char* text);

// For tests: one table as parseDbfHeader and parseFields read it; with a
// path in `dumpTo`, printDbf's dump written there.
extern "C" SEXP quadrix_parseDbf(SEXP path, SEXP dumpTo);

extern "C" {
SEXP readDbfFile(SEXP);
SEXP readDbfFileOLD(SEXP);
}

// ---- dBASE writing ---------------------------------------------------------------------

// How an R column is written, told apart by R's type tests.
enum class DbfColumnType { Integer, Double, Complex, String, Logical, Invalid };

struct DbfColumn {
  SEXP values = R_NilValue;
  const void* data = nullptr;  // the column's elements, for the written types
  DbfColumnType type = DbfColumnType::Invalid;
  char name[11] = {0};  // at most 10 bytes of the name, zero-padded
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
// returns -1 when the table cannot be written. Call inside rcall::entry.
int planDbfFile(SEXP names, SEXP columns, DbfPlan* plan);

// Writes a laid-out table to path; prints its lines and returns -1 on failure.
int writeDbfPlan(const DbfPlan& plan, const std::string& path);

extern "C" {
// Writes base + ".dbf" from names and columns that checkDbfArguments accepts.
// Failures are printed on the console.
void writeDbfFile(SEXP names, SEXP columns, SEXP base);
}

#endif

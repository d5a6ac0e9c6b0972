// dBASE tables: reading core, attribute table entry points, writing.
#ifndef QUADRIX_DBFFILEPARSER_H
#define QUADRIX_DBFFILEPARSER_H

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

#endif

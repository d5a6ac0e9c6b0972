// dBASE tables: reading core, attribute table entry points, writing.
#ifndef QUADRIX_DBFFILEPARSER_H
#define QUADRIX_DBFFILEPARSER_H

#include <cstdint>
#include <string>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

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

// Attribute tables between R and the dBASE layer: the data frames and text
// columns built from read tables, the R strings of their texts, and the R
// columns of a table to write read into the writer's typed views.
#ifndef QUADRIX_R_TABLES_H
#define QUADRIX_R_TABLES_H

#include <cstdint>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

#include "base/rcall.h"
#include "dbf/dbf.h"

// ---- Reading ---------------------------------------------------------------------------

// A decoded text as an R string, marked as the decoder says (native, latin1
// or UTF-8). Allocates: call it where an R error may jump.
SEXP tableText(const DecodedText& text);
// A text of a table through its decoder, as an R string. Allocates.
SEXP tableText(const DbfDecoder& decoder, const char* s, size_t n);

// A text of a table as an R string: as it stands in the file, marked latin1
// when it is not valid in the session's native encoding. Call it where an R
// error may jump (it allocates).
SEXP dbfText(const char* text);

// The measure column of an attribute data frame: row k takes the k-th record
// measure when the measures could be had (`have`) and record k has geometry;
// otherwise, and for rows past the last record, NA.
std::vector<double> measureColumn(bool have, const std::vector<double>& sizes,
                                  const std::vector<bool>& hasGeometry, uint64_t rows);

// The attribute data frame of a chain of tables: one column per field of
// `types` (double for types 'F' and 'N', read by dbfNumber; text otherwise,
// each table's texts through its decoder), named after those fields, rows
// table after table, each value converted as its record is read from the
// table's file; then, with a measure name, the measure column. Row names
// "1" .. n, class "data.frame". A table whose file no longer holds its
// records (changed since it was read) prints "Error: Reading dbf fields in C
// function.\n" and leaves its missing rows NA. Reads through tables.scratch.
// Builds under `p`, the guard of rcall::build (its parts and the result stay
// held there).
SEXP attributeFrame(rcall::Protect& p, DbfChain& tables, const DbfTable* types, const char* measureName,
                    const std::vector<double>* measures);

// Sets "row.names" "1" .. n and class "data.frame" on a list of columns. The
// row names are a character vector whose texts R makes only when they are
// looked at.
void setDataFrame(rcall::Protect& p, SEXP frame, uint64_t rows);

// Every value of a chain as text, one character vector per field, named
// after the fields of the last table; no row names, no class. Builds under
// `p`, the guard of rcall::build.
SEXP textColumns(rcall::Protect& p, DbfChain& tables);

// Row names "1".."n" as as.character(seq_len(n)) gives them: a character
// vector whose texts R makes as they are first read, so that a frame of a
// million rows does not make a million CHARSXPs before anyone looks.
// Held by `p`, the guard of rcall::build.
SEXP rowNameTexts(rcall::Protect& p, R_xlen_t n);

// ---- The product reading ----------------------------------------------------------------

// The data frame of one table opened by openTableChecked, for the product
// readers: numeric fields (N, F) as doubles, NA where the text is not one
// number; date fields (D) as Date, NA where blank, zero or not a date; every
// other field as text, NA where blank. Values not read, and records marked
// deleted (kept as rows), are warned of in `issues` with their field and
// first record (numbered as `records` reads them: in the file). Reads through
// `records`, every record or the chosen ones. Builds under `p`, the guard of
// rcall::build.
SEXP productTable(rcall::Protect& p, const DbfTable& t, DbfRecordFile& records, Issues& issues);

// ---- Writing ---------------------------------------------------------------------------

// Checks names and columns as the table writer needs them, raising an R error
// (rcall::RError) that names the argument: a character vector of one name per
// column, a list of at least one column, all of one length. Call inside
// rcall::entry.
void checkDbfArguments(SEXP names, SEXP columns);

// Lays out the table of checked names and columns: each column read into the
// writer's typed views (integers, doubles, logicals as R holds them, texts
// as UTF-8 bytes), then planDbfColumns. Prints its lines and returns Failed
// when the table cannot be written; a name or text that cannot be had as
// UTF-8 raises an R error naming its argument. The plan reads the columns'
// memory: keep them alive while it is written. Call inside rcall::entry.
Status planDbfFile(SEXP names, SEXP columns, DbfPlan* plan, std::vector<DbfCut>* cuts = nullptr);

#endif

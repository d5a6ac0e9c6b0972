// Attribute tables read as they are needed: a design frame of a shapefile
// holds its table as columns that stand for the fields of the .dbf file and
// read it only when they are looked at. A column asked for whole (the
// weights, strata or categories of a design) is read once and kept; a few
// of its elements, or the rows of a design's sites, are read from those
// rows only (records are of one width: a row is one positioned read). Values
// come as the product reading gives them (numbers, dates as Date, texts in
// the table's code page, NA for blanks), with its warnings about the values
// read. A file changed since the table was opened is refused, not read.
#ifndef QUADRIX_R_TABLECOLUMNS_H
#define QUADRIX_R_TABLECOLUMNS_H

#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "dbf/dbf.h"

// Registers the column classes (R_init_quadrix).
void registerTableClasses(DllInfo* dll);

// The table at `path` as a data frame of such columns, one per field, named
// and typed as the product reading names and types them, with the warnings
// of opening it (a field of an unknown type, fewer records than the header
// counts, a code page that cannot be converted) raised; a fault (the file
// cannot be opened, is not a table) raised as its error.
SEXP tableColumns(SEXP path);

// For a column of tableColumns not yet read whole: list(source, field), the
// table it stands for and its field (0-based); NULL for any other vector.
SEXP tableColumnSource(SEXP column);

// The fields `fields` (0-based) of the records `rows` (0-based, ascending,
// each once) of the table `source` (of tableColumnSource), as the product
// reading gives them: a data frame, the warnings of the values read raised;
// a fault (the file is gone, or changed since it was opened) raised as its
// error.
SEXP tableRows(SEXP source, SEXP fields, SEXP rows);

#endif

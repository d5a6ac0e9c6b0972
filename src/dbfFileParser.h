// dBASE tables: reading core, attribute table entry points, writing.
#ifndef QUADRIX_DBFFILEPARSER_H
#define QUADRIX_DBFFILEPARSER_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
SEXP readDbfFile(SEXP);
SEXP readDbfFileOLD(SEXP);
}

#endif

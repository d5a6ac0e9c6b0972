// dBASE tables: reading core, attribute table entry points, writing.
#include "dbfFileParser.h"

extern "C" {

SEXP readDbfFile(SEXP a0) {
  (void)a0;
  Rf_error("readDbfFile: not built yet");
}

SEXP readDbfFileOLD(SEXP a0) {
  (void)a0;
  Rf_error("readDbfFileOLD: not built yet");
}

}  // extern "C"

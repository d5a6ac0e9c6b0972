// dBASE tables: the reading core, the attribute table entry points, writing.
#include "dbfFileParser.h"

// ---- dBASE reading core --------------------------------------------------------------



// ---- Attribute table entry points ------------------------------------------------------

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



// ---- dBASE writing ---------------------------------------------------------------------



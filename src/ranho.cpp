// Hierarchical addresses and randomized hierarchical order.
#include "ranho.h"

extern "C" {

SEXP constructAddr(SEXP a0, SEXP a1, SEXP a2, SEXP a3, SEXP a4) {
  (void)a0;
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  Rf_error("constructAddr: not built yet");
}

void ranho(char** addresses, int* n) {
  (void)addresses;
  (void)n;
}

}  // extern "C"

// Independent random line sampling.
#include "irslin.h"

extern "C" {

SEXP linSampleIRS(SEXP a0, SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5) {
  (void)a0;
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  (void)a5;
  Rf_error("linSampleIRS: not built yet");
}

}  // extern "C"

// What the fuzz targets need of R: R is linked for its symbols but never
// started, so its console and its top-level context must not be reached.
// These definitions take the place of R's own. The library's lines go
// nowhere, and an interrupt check finds no interrupt.
#include <cstdarg>
#include <cstdio>

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" void Rprintf(const char*, ...) {}
extern "C" void REprintf(const char*, ...) {}
extern "C" void Rvprintf(const char*, va_list) {}
extern "C" void REvprintf(const char*, va_list) {}

// The unwind path: the protected function simply runs, since nothing here
// can jump, and the interrupt check finds no interrupt.
extern "C" SEXP R_MakeUnwindCont(void) { return nullptr; }
extern "C" void R_PreserveObject(SEXP) {}
extern "C" SEXP SETCAR(SEXP, SEXP value) { return value; }
extern "C" SEXP R_UnwindProtect(SEXP (*fun)(void*), void* data, void (*)(void*, Rboolean), void*,
                                SEXP) {
  return fun(data);
}
extern "C" void R_CheckUserInterrupt(void) {}

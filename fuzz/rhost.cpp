// What the fuzz targets need of R: R is linked for its symbols but never
// started, so its console and its top-level context must not be reached.
// These definitions take the place of R's own. The library's lines go
// nowhere, and an interrupt check finds no interrupt.
#include <cstdarg>
#include <cstdio>

extern "C" void Rprintf(const char*, ...) {}
extern "C" void REprintf(const char*, ...) {}
extern "C" void Rvprintf(const char*, va_list) {}
extern "C" void REvprintf(const char*, va_list) {}

// R_ToplevelExec runs its function and returns TRUE (1) when nothing jumped.
extern "C" int R_ToplevelExec(void (*)(void*), void*) { return 1; }

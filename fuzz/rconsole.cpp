// The R console for the fuzz targets: the library's lines go nowhere. These
// definitions take the place of R's own, which need a running R.
#include <cstdarg>
#include <cstdio>

extern "C" void Rprintf(const char*, ...) {}
extern "C" void REprintf(const char*, ...) {}
extern "C" void Rvprintf(const char*, va_list) {}
extern "C" void REvprintf(const char*, va_list) {}

// The host of the fuzz targets: the layers below the R glue, linked on their
// own, reach it through base/hooks.h. What they print goes nowhere, there is
// never an interrupt to check for, and text is converted between encodings
// by the C library's iconv(3), so that the code-page paths of the readers
// are fuzzed too.
#include <iconv.h>

#include <thread>

#include "base/hooks.h"

namespace {

void swallow(const char*) {}

void* openConverter(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  return cd == reinterpret_cast<iconv_t>(-1) ? hooks::noConverter() : static_cast<void*>(cd);
}

size_t convert(void* cd, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
  return iconv(static_cast<iconv_t>(cd), const_cast<char**>(in), inLeft, out, outLeft);
}

void closeConverter(void* cd) { iconv_close(static_cast<iconv_t>(cd)); }

// Filled before the first input is read.
const bool installed = [] {
  hooks::Hooks& h = hooks::installed();
  h.print = swallow;
  h.openConverter = openConverter;
  h.convert = convert;
  h.closeConverter = closeConverter;
  h.hostThread = std::this_thread::get_id();
  return true;
}();

}  // namespace

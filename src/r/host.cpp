// R's side of the hooks (base/hooks.h).
#include "r/host.h"

#include <string>
#include <thread>

#include "base/hooks.h"
#include "base/rcall.h"

#include <R_ext/Riconv.h>
#include <Rmath.h>

namespace {

void printText(const char* text) { Rprintf("%s", text); }

// The body runs where R may jump: under the unwind protection, so that the
// jump becomes an exception past the C++ frames.
void guarded(void (*body)(void*), void* data) {
  rcall::unwindProtect([&] {
    body(data);
    return R_NilValue;
  });
}

double uniform(double a, double b) { return Rf_runif(a, b); }
double unitDraw() { return unif_rand(); }

// Text conversion by R's own converter, the one R's functions use.
void* openConverter(const char* to, const char* from) { return Riconv_open(to, from); }
size_t convert(void* cd, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
  return Riconv(cd, in, inLeft, out, outLeft);
}
void closeConverter(void* cd) { Riconv_close(cd); }

}  // namespace

void installHostHooks() {
  hooks::Hooks& h = hooks::installed();
  h.checkInterrupt = rcall::checkInterrupt;
  h.print = printText;
  h.guarded = guarded;
  h.loadDraws = rcall::getRNGstate;
  h.saveDraws = rcall::putRNGstate;
  h.uniform = uniform;
  h.unitDraw = unitDraw;
  h.tempDir = rcall::sessionTempDir;
  h.openConverter = openConverter;
  h.convert = convert;
  h.closeConverter = closeConverter;
  h.hostThread = std::this_thread::get_id();
}

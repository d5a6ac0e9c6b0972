// R's side of the hooks (base/hooks.h).
#include "r/host.h"

#include <cstdint>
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
// R's Mersenne-Twister generator (kind 3 of .Random.seed's first entry)
// holds its state in .Random.seed as the place of the next word and the 624
// words; unif_rand() turns each word y, tempered, into y / 2^32, or half of
// 1 / (2^32 - 1) for y = 0, which is never 0 or 1.
constexpr int kMersenneKind = 3;
constexpr int kMersenneWords = 624;
constexpr int kMersenneShift = 397;
constexpr uint32_t kMersenneMatrix = 0x9908b0dfU;
constexpr uint32_t kUpperBit = 0x80000000U;
constexpr uint32_t kLowerBits = 0x7fffffffU;
constexpr uint32_t kTemperB = 0x9d2c5680U;
constexpr uint32_t kTemperC = 0xefc60000U;
constexpr double kWordUnit = 2.3283064365386963e-10;      // 1 / 2^32
constexpr double kInverseWordsLess1 = 2.328306437080797e-10;  // 1 / (2^32 - 1)

// The next 624 words of the state, as the generator makes them once it has
// handed out the last.
void mersenneRefill(uint32_t* mt) {
  auto twist = [](uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t y = (a & kUpperBit) | (b & kLowerBits);
    return c ^ (y >> 1) ^ ((y & 1U) ? kMersenneMatrix : 0U);
  };
  int k = 0;
  for (; k < kMersenneWords - kMersenneShift; ++k)
    mt[k] = twist(mt[k], mt[k + 1], mt[k + kMersenneShift]);
  for (; k < kMersenneWords - 1; ++k)
    mt[k] = twist(mt[k], mt[k + 1], mt[k + kMersenneShift - kMersenneWords]);
  mt[kMersenneWords - 1] = twist(mt[kMersenneWords - 1], mt[0], mt[kMersenneShift - 1]);
}

// The draws of R's Mersenne-Twister made here, on the state R saves in
// .Random.seed, which is loaded back once they are made: the same values,
// and the same state after them, as `count` calls of unif_rand(), at a
// fraction of a call's cost each. False, with the generator untouched,
// where the generator is another or its state is not one this reads.
bool mersenneDraws(double* out, int64_t count) {
  // The state as R holds it, in a vector of its own (R makes a new one).
  PutRNGstate();
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
  if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != kMersenneWords + 2) return false;
  int* const s = INTEGER(seed);
  if (s[0] == NA_INTEGER || s[0] < 0 || s[0] % 100 != kMersenneKind) return false;
  int next = s[1];
  if (next < 0 || next > kMersenneWords) return false;
  uint32_t* const mt = reinterpret_cast<uint32_t*>(s + 2);
  for (int64_t i = 0; i < count; ++i) {
    if (next >= kMersenneWords) {
      mersenneRefill(mt);
      next = 0;
    }
    uint32_t y = mt[next++];
    y ^= y >> 11;
    y ^= (y << 7) & kTemperB;
    y ^= (y << 15) & kTemperC;
    y ^= y >> 18;
    out[i] = y ? static_cast<double>(y) * kWordUnit : 0.5 * kInverseWordsLess1;
  }
  s[1] = next;
  GetRNGstate();
  return true;
}

void unitDraws(double* out, int64_t count) {
  if (count > 0 && mersenneDraws(out, count)) return;
  for (int64_t i = 0; i < count; ++i) {
    double u;
    do u = unif_rand();
    while (u <= 0 || u >= 1);
    out[i] = u;
  }
}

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
  h.unitDraws = unitDraws;
  h.tempDir = rcall::sessionTempDir;
  h.openConverter = openConverter;
  h.convert = convert;
  h.closeConverter = closeConverter;
  h.hostThread = std::this_thread::get_id();
}

// What the layers below src/r need of their host, as a small table of
// functions that src/r fills with R's when the library is loaded: the
// user-interrupt check, the console, the random generator, the session's
// temporary directory and the conversion of text between encodings. Nothing here includes R, so that the design units
// (and any layer that reports through here) build without it.
#ifndef QUADRIX_BASE_HOOKS_H
#define QUADRIX_BASE_HOOKS_H

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace hooks {

// An error that ends an entry point with its message once the C++ frames are
// gone; `argument` names the argument at fault, when one is.
struct Error {
  Error(std::string what, std::string arg = std::string())
      : message(std::move(what)), argument(std::move(arg)) {}
  std::string message;
  std::string argument;
};

struct Hooks {
  // Checks for a user interrupt; on one, it unwinds the C++ frames (by an
  // exception) on its way to the host's handler.
  void (*checkInterrupt)() = nullptr;
  // Prints text on the console, as given.
  void (*print)(const char* text) = nullptr;
  // Runs body(data) where the host may jump out (an error or an interrupt
  // inside a draw), turning the jump into an exception past the C++ frames.
  void (*guarded)(void (*body)(void*), void* data) = nullptr;
  // The generator's state loaded before a call's draws and saved after.
  void (*loadDraws)() = nullptr;
  void (*saveDraws)() = nullptr;
  // One uniform draw on (a, b), and one on (0, 1) as the generator gives it
  // (0 and 1 included): called only inside `guarded`.
  double (*uniform)(double a, double b) = nullptr;
  double (*unitDraw)() = nullptr;
  // The session's temporary directory, where working files live.
  std::string (*tempDir)() = nullptr;
  // Conversion of text between encodings, in the manner of iconv(3):
  // openConverter gives a converter from `from` to `to`, or (void*)-1 when
  // there is none; convert() converts what it can and returns (size_t)-1
  // with errno set when it stops short (with null input it resets the
  // converter, or writes what ends the output); closeConverter releases it.
  void* (*openConverter)(const char* to, const char* from) = nullptr;
  size_t (*convert)(void* cd, const char** in, size_t* inLeft, char** out,
                    size_t* outLeft) = nullptr;
  void (*closeConverter)(void* cd) = nullptr;
  // The thread the host runs on, the only one that may call it.
  std::thread::id hostThread;
  // `count` draws on (0, 1), written in order to out[0 .. count - 1], as a
  // loop of unitDraw() makes them when it draws again on a 0 or a 1 (one
  // call for a batch); only inside `guarded`. Null: that loop is run here.
  void (*unitDraws)(double* out, int64_t count) = nullptr;
};

// The table in use: one for the whole library.
inline Hooks& installed() {
  static Hooks table;
  return table;
}

// ---- The console, or the notes of a call ----------------------------------------

// While a Notes lives, what the library prints is kept in it instead of
// reaching the console: an entry point of the design path hands its lines
// back with its result, for the caller to show or not. Notes nest; the
// innermost keeps the lines.
class Notes {
 public:
  Notes() : outer_(active()) { active() = this; }
  ~Notes() { active() = outer_; }
  Notes(const Notes&) = delete;
  Notes& operator=(const Notes&) = delete;
  const std::string& text() const { return text_; }
  static Notes*& active() {
    static Notes* current = nullptr;
    return current;
  }
  void add(const char* text) { text_ += text; }

 private:
  std::string text_;
  Notes* outer_;
};

// Prints text as given: into the notes of the call when it keeps them, on
// the console otherwise.
inline void print(const char* text) {
  if (Notes* notes = Notes::active()) {
    notes->add(text);
  } else if (installed().print) {
    installed().print(text);
  }
}

// print() of a line formatted from a list of arguments.
inline void vprintf(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    print(small);
    return;
  }
  std::string big(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  print(big.c_str());
}

// print() of a formatted line.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

// A warning: the line "Warning: <text>" as the older routines print theirs;
// a routine of the design path hands it back as a warning of its own
// (rcall::Printed sorts the lines it kept).
inline void warning(const char* text) {
  print("Warning: ");
  print(text);
  const size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') print("\n");
}

// ---- Interrupts -------------------------------------------------------------------

// At a safe point of a long loop: a check for a user interrupt at most every
// 50 ms, so that it costs one reading of the clock between checks. One clock
// for the whole library, so that loops that restart (a walk per cell) still
// reach a check. Only the host's thread may call the host: a loop run on
// another thread that reached here would be a fault of the library, and is
// refused with std::logic_error.
inline void interruptPoint() {
  const Hooks& h = installed();
  // Without a host (a layer built on its own, as the fuzz targets build the
  // readers) there is nobody to ask.
  if (!h.checkInterrupt) return;
  if (std::this_thread::get_id() != h.hostThread)
    throw std::logic_error("an interrupt check off the host's thread");
  static std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(50)) return;
  last = now;
  if (h.checkInterrupt) h.checkInterrupt();
}

// ---- Random draws -----------------------------------------------------------------

// The generator's state, loaded and saved once per drawing call.
inline void loadDraws() {
  if (installed().loadDraws) installed().loadDraws();
}
inline void saveDraws() {
  if (installed().saveDraws) installed().saveDraws();
}

// Runs body() (of no value) where uniform() and unitDraw() may be called: a
// batch of draws under one guard.
template <class F>
void drawing(F&& body) {
  using Body = typename std::remove_reference<F>::type;
  installed().guarded([](void* data) { (*static_cast<Body*>(data))(); }, &body);
}

// One draw on (a, b) as the host's uniform generator makes it; only inside
// drawing().
inline double uniform(double a, double b) { return installed().uniform(a, b); }
// The generator's next value on [0, 1]; only inside drawing().
inline double unitDraw() { return installed().unitDraw(); }
// `count` draws on (0, 1) in order, each drawn again while it is 0 or 1, as
// R's runif(count) makes them; only inside drawing().
inline void unitDraws(double* out, int64_t count) {
  if (installed().unitDraws) {
    installed().unitDraws(out, count);
    return;
  }
  for (int64_t i = 0; i < count; ++i) {
    double u;
    do u = unitDraw();
    while (u <= 0 || u >= 1);
    out[i] = u;
  }
}

// One draw on (a, b) with its own guard.
inline double drawUniform(double a, double b) {
  double u = 0;
  drawing([&] { u = uniform(a, b); });
  return u;
}

// ---- Text encodings ---------------------------------------------------------------

// What openConverter() gives when no converter can be had.
inline void* noConverter() { return reinterpret_cast<void*>(-1); }

// A converter from `from` to `to`, or noConverter(): without a host, there
// is none.
inline void* openConverter(const char* to, const char* from) {
  return installed().openConverter ? installed().openConverter(to, from) : noConverter();
}

// One step of a conversion by a converter openConverter() gave.
inline size_t convert(void* cd, const char** in, size_t* inLeft, char** out, size_t* outLeft) {
  return installed().convert(cd, in, inLeft, out, outLeft);
}

inline void closeConverter(void* cd) {
  if (cd && cd != noConverter() && installed().closeConverter) installed().closeConverter(cd);
}

// ---- Files ------------------------------------------------------------------------

inline std::string sessionTempDir() {
  return installed().tempDir ? installed().tempDir() : std::string(".");
}

}  // namespace hooks

#endif

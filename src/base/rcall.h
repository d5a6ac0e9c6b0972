// Glue between the C++ work of an entry point and R's C interface.
//
// R reports errors and user interrupts by longjmp, which skips C++
// destructors. Every entry point therefore runs its body through `entry`,
// and every R API call that can jump while C++ objects are alive goes
// through `unwindProtect`: R's jump becomes a C++ exception that unwinds the
// C++ frames (closing files, removing the working shapefile) and is handed
// back to R, to continue as R's own error or interrupt, only once they are
// gone.
#ifndef QUADRIX_RCALL_H
#define QUADRIX_RCALL_H

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <cstdio>
#include <initializer_list>
#include <type_traits>
#include <utility>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

namespace rcall {

// Thrown to end an entry point with an R error once the C++ frames are gone.
struct RError {
  std::string message;
};

// Thrown when R itself jumped out of an unwind-protected call.
struct Unwind {};

inline SEXP unwindToken() {
  static SEXP token = [] {
    SEXP t = R_MakeUnwindCont();
    R_PreserveObject(t);
    return t;
  }();
  return token;
}

// Runs fun (which may call any R API function) so that an R error inside it
// unwinds the C++ frames above it before R continues its own unwinding.
// fun itself must hold only trivially destructible locals: R's jump leaves it
// without running destructors. A C++ exception from fun must not cross R's
// own frames either: it is caught there and thrown again from here.
template <class F>
SEXP unwindProtect(F&& fun) {
  using Fn = typename std::remove_reference<F>::type;
  struct Call {
    Fn* fn;
    std::exception_ptr thrown;
  } call{&fun, nullptr};
  std::jmp_buf here;
  if (setjmp(here)) throw Unwind{};
  SEXP res = R_UnwindProtect(
      [](void* d) -> SEXP {
        Call* c = static_cast<Call*>(d);
        try {
          return (*c->fn)();
        } catch (...) {
          c->thrown = std::current_exception();
          return R_NilValue;
        }
      },
      &call,
      [](void* j, Rboolean jump) {
        if (jump) std::longjmp(*static_cast<std::jmp_buf*>(j), 1);
      },
      &here, unwindToken());
  SETCAR(unwindToken(), R_NilValue);
  if (call.thrown) std::rethrow_exception(call.thrown);
  return res;
}

// At a safe point of a long loop: if the user has pressed Ctrl-C, R's
// interrupt runs here under unwindProtect, so it unwinds the C++ frames
// (closing files, removing the working shapefile) and then goes on as R's
// own interrupt, to the caller's handler or the top level.
inline void checkInterrupt() {
  unwindProtect([] {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
}

// checkInterrupt at most every 50 ms, for the steps of loops however short:
// between checks it costs one reading of the clock. One clock for the whole
// library, so loops that restart (a walk per cell) still reach a check.
inline void interruptPoint() {
  static std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(50)) return;
  last = now;
  checkInterrupt();
}

// Holds the R objects given to it under PROTECT and releases all of them
// when it goes out of scope:
//   rcall::Protect p; SEXP v = p(Rf_allocVector(REALSXP, n));
// R's jump skips destructors, so a guard never lives in a frame R can jump
// out of (the body of unwindProtect): there, use the one `build` hands out.
class Protect {
 public:
  Protect() = default;
  Protect(const Protect&) = delete;
  Protect& operator=(const Protect&) = delete;
  ~Protect() {
    if (count_ > 0) UNPROTECT(count_);
  }
  SEXP operator()(SEXP x) {
    PROTECT(x);
    ++count_;
    return x;
  }

 private:
  template <class F>
  friend SEXP build(F&& body);
  int count_ = 0;
};

// Builds an R result: runs body(Protect&) under unwindProtect with a guard
// that outlives R's jump. When R jumps, the jump has already dropped what
// the guard held, so it releases nothing. The result comes back unprotected:
// return it to R, or protect it, before anything else allocates.
template <class F>
SEXP build(F&& body) {
  Protect p;
  try {
    return unwindProtect([&] { return body(p); });
  } catch (Unwind&) {
    p.count_ = 0;
    throw;
  }
}

// Runs the body of an entry point. C++ exceptions never reach R: an RError
// becomes an R error, an unwind continues R's jump (an R error or a user
// interrupt), an allocation failure becomes an R error naming the entry
// point. Each happens only after every C++ frame of the body is gone.
template <class F>
SEXP entry(const char* name, F&& body) {
  enum { None, Jump, Error } what = None;
  static char message[8192];
  {
    try {
      return body();
    } catch (Unwind&) {
      what = Jump;
    } catch (RError& e) {
      what = Error;
      std::snprintf(message, sizeof message, "%s", e.message.c_str());
    } catch (std::bad_alloc&) {
      what = Error;
      std::snprintf(message, sizeof message, "%s: out of memory", name);
    } catch (std::exception& e) {
      what = Error;
      std::snprintf(message, sizeof message, "%s: %s", name, e.what());
    } catch (...) {
      what = Error;
      std::snprintf(message, sizeof message, "%s: internal error", name);
    }
  }
  if (what == Jump) R_ContinueUnwind(unwindToken());
  Rf_error("%s", message);
}

[[noreturn]] inline void argError(const char* arg, const char* what) {
  throw RError{std::string("argument '") + arg + "' " + what};
}

// Argument checks. Each names the argument in its error.
inline void requireNameOrNull(SEXP x, const char* arg) {
  if (x == R_NilValue) return;
  if (TYPEOF(x) != STRSXP || XLENGTH(x) < 1 || STRING_ELT(x, 0) == NA_STRING)
    argError(arg, "must be NULL or a character vector naming a shapefile");
}
inline void requireString(SEXP x, const char* arg) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) < 1 || STRING_ELT(x, 0) == NA_STRING)
    argError(arg, "must be a non-empty character vector");
}
inline void requireInteger(SEXP x, const char* arg) {
  if (TYPEOF(x) != INTSXP || Rf_inherits(x, "factor"))
    argError(arg, "must be an integer vector");
}
inline void requireDouble(SEXP x, const char* arg) {
  if (TYPEOF(x) != REALSXP) argError(arg, "must be a double vector");
}
inline void requireMinLength(SEXP x, R_xlen_t n, const char* arg, const char* other) {
  if (XLENGTH(x) < n)
    throw RError{std::string("argument '") + arg + "' must be at least as long as '" +
                 other + "'"};
}
// Vectors whose length becomes a 32-bit count.
inline int length32(SEXP x, const char* arg) {
  if (XLENGTH(x) > INT32_MAX) argError(arg, "is too long");
  return static_cast<int>(XLENGTH(x));
}

// A scalar coerced as R's `as.integer` would, first element; may raise.
inline int scalarInteger(SEXP x, const char* arg) {
  if (XLENGTH(x) < 1 || !(Rf_isNumeric(x) || Rf_isLogical(x)) || Rf_isFactor(x))
    argError(arg, "must be a number");
  SEXP v = unwindProtect([&] { return Rf_coerceVector(x, INTSXP); });
  int r = INTEGER(v)[0];
  if (r == NA_INTEGER) argError(arg, "must not be NA");
  return r;
}
inline double scalarDouble(SEXP x, const char* arg) {
  if (XLENGTH(x) < 1 || !(Rf_isNumeric(x) || Rf_isLogical(x)) || Rf_isFactor(x))
    argError(arg, "must be a number");
  SEXP v = unwindProtect([&] { return Rf_coerceVector(x, REALSXP); });
  return REAL(v)[0];
}

// The first string of a character argument, as bytes.
inline std::string firstString(SEXP x) { return std::string(R_CHAR(STRING_ELT(x, 0))); }

// The list of `length` NULL elements by which a failing entry point answers.
inline SEXP failureList(int length) {
  return build([&](Protect&) { return Rf_allocVector(VECSXP, length); });
}

// R's session temporary directory, where working files live.
inline std::string sessionTempDir() {
  SEXP dir = build([](Protect& p) {
    SEXP call = p(Rf_lang1(Rf_install("tempdir")));
    return Rf_eval(call, R_BaseEnv);
  });
  return std::string(R_CHAR(STRING_ELT(dir, 0)));
}

// R's generator state, loaded and saved once per drawing call.
inline void getRNGstate() {
  unwindProtect([] {
    GetRNGstate();
    return R_NilValue;
  });
}
inline void putRNGstate() {
  unwindProtect([] {
    PutRNGstate();
    return R_NilValue;
  });
}

// A names attribute from a list of C strings. Called inside result builders,
// so it holds its one protection by hand rather than by a guard.
inline void setNames(SEXP x, std::initializer_list<const char*> names) {
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
  R_xlen_t i = 0;
  for (const char* s : names) SET_STRING_ELT(nm, i++, Rf_mkChar(s));
  Rf_setAttrib(x, R_NamesSymbol, nm);
  UNPROTECT(1);
}

}  // namespace rcall

#endif

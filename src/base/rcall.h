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

#include <algorithm>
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
#include <vector>

#include "base/hooks.h"
#include "base/issues.h"

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

namespace rcall {

// Thrown to end an entry point with an R error once the C++ frames are gone
// (the layers below src/r throw the same type).
using RError = hooks::Error;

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
//
// Calls nest (a build whose body checks for an interrupt): R's jump out of
// an inner call leaves its target and its value (what a tryCatch() handler
// receives) in the one token, and the outer call, which sees only the C++
// exception, returns normally to R, which stores that return in the token's
// value. The outer call therefore hands back the token's value as it found
// it, and leaves it there for R_ContinueUnwind.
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
          return CAR(unwindToken());
        }
      },
      &call,
      [](void* j, Rboolean jump) {
        if (jump) std::longjmp(*static_cast<std::jmp_buf*>(j), 1);
      },
      &here, unwindToken());
  if (call.thrown) std::rethrow_exception(call.thrown);
  SETCAR(unwindToken(), R_NilValue);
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

// checkInterrupt at most every 50 ms, on R's thread only (hooks.h).
inline void interruptPoint() { hooks::interruptPoint(); }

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
  // How many objects it holds, and a release back to that many: what was
  // protected since is dropped, so keep it in an object still held. Builders
  // of many parts release each part once it is in place.
  int held() const { return count_; }
  void releaseTo(int n) {
    if (count_ > n) {
      UNPROTECT(count_ - n);
      count_ = n;
    }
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
  throw RError{std::string("argument '") + arg + "' " + what, arg};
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
// requireDouble() of each argument, in order.
inline void requireDoubles(std::initializer_list<std::pair<SEXP, const char*>> args) {
  for (const auto& a : args) requireDouble(a.first, a.second);
}
inline void requireMinLength(SEXP x, R_xlen_t n, const char* arg, const char* other) {
  if (XLENGTH(x) < n)
    throw RError{std::string("argument '") + arg + "' must be at least as long as '" +
                 other + "'", arg};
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

// A names attribute from a list of C strings, under the guard of the result
// being built.
inline void setNames(Protect& p, SEXP x, std::initializer_list<const char*> names) {
  SEXP nm = p(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
  R_xlen_t i = 0;
  for (const char* s : names) SET_STRING_ELT(nm, i++, Rf_mkChar(s));
  Rf_setAttrib(x, R_NamesSymbol, nm);
}

// A double or integer vector holding `v`, under the guard.
inline SEXP doubles(Protect& p, const std::vector<double>& v) {
  SEXP out = p(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size())));
  std::copy(v.begin(), v.end(), REAL(out));
  return out;
}
inline SEXP integers(Protect& p, const std::vector<int32_t>& v) {
  SEXP out = p(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size())));
  std::copy(v.begin(), v.end(), INTEGER(out));
  return out;
}

// A named list of the given elements (vectors made under the same guard),
// in order: the columns of a result.
inline SEXP namedList(Protect& p, std::initializer_list<std::pair<const char*, SEXP>> elements) {
  SEXP out = p(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(elements.size())));
  SEXP nm = p(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(elements.size())));
  R_xlen_t i = 0;
  for (const auto& e : elements) {
    SET_VECTOR_ELT(out, i, e.second);
    SET_STRING_ELT(nm, i++, Rf_mkChar(e.first));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  return out;
}

// The same for builders that hold no guard: its one protection is released
// before it returns.
inline void setNames(SEXP x, std::initializer_list<const char*> names) {
  Protect p;
  setNames(p, x, names);
}

// ---- The entry points of the product path ------------------------------------------

// The lines of `text`, one to an element, without their newlines.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// What a call of the product path printed, sorted: a failure's lines (that
// begin "Error: ", or "Erro: " as some do, the prefix taken off), warnings
// ("Warning: ", likewise) and notes (the rest: progress such as "Initial
// number of levels: 3 "). Every line as printed, too.
struct Printed {
  std::vector<std::string> all, errors, warnings, notes;
  explicit Printed(const std::string& text) : all(linesOf(text)) {
    for (const std::string& line : all) {
      if (line.compare(0, 7, "Error: ") == 0)
        errors.push_back(line.substr(7));
      else if (line.compare(0, 6, "Erro: ") == 0)
        errors.push_back(line.substr(6));
      else if (line.compare(0, 9, "Warning: ") == 0)
        warnings.push_back(line.substr(9));
      else
        notes.push_back(line);
    }
  }
};

// A character vector of the strings, under the guard.
inline SEXP strings(Protect& p, const std::vector<std::string>& v) {
  SEXP out = p(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(v.size())));
  for (size_t i = 0; i < v.size(); ++i)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i), Rf_mkCharCE(v[i].c_str(), CE_NATIVE));
  return out;
}

// Why a call of the product path failed when no issue of its own says so:
// the message of an error it threw, the argument at fault and the subclass
// of quadrix_error that says what kind of failure it is.
struct Failure {
  std::string message;
  std::string argument;
  const char* subclass = nullptr;
};

// The outcome of a call of the product path, made in r/issues.cpp (the one
// place where what a call reports becomes R's value and conditions), and
// settled once every C++ frame of the call is gone. outcome() answers the
// calls to evaluate, kept where nothing needs to protect them: with a value,
// that value (its notes attached) after the warnings of the call; without
// one (`failure` given), the warnings and then the error, from the call's
// fault or, without a fault, from its printed failure lines and `failure`.
SEXP outcome(const char* name, SEXP value, const std::string& printed, const Issues& issues,
             const Failure* failure);
// Evaluates the calls of outcome(): raises the warnings, then the error or
// answers the value.
SEXP settle(SEXP calls);

// Runs the body of an entry point of the product path, which prints nothing:
// what its work prints is kept (hooks::Notes) and what it reports goes into
// the call's Issues (a body that takes an Issues& is handed it). body()
// returns the value, or null after a fault or the printed lines of a
// failure. Each warning becomes an R warning and a failure an R error of
// class quadrix_error (with the subclass the fault names, and its file,
// record and field; quadrix_argument_error for a wrong argument,
// quadrix_memory_error for a lack of memory), raised once every C++ frame of
// the body is gone; an interrupt or an R error inside goes on as R's own.
template <class F>
SEXP productEntry(const char* name, F&& body) {
  bool jumped = false;
  SEXP calls = R_NilValue;
  {
    hooks::Notes notes;
    Issues issues;
    Failure failure;
    bool failed = false;
    try {
      SEXP value;
      if constexpr (std::is_invocable_v<F&, Issues&>)
        value = body(issues);
      else
        value = body();
      if (value && !issues.failed() && Printed(notes.text()).errors.empty())
        calls = outcome(name, value, notes.text(), issues, nullptr);
      else
        failed = true;
    } catch (Unwind&) {
      jumped = true;
    } catch (RError& e) {
      failed = true;
      failure.message = e.message;
      failure.argument = e.argument;
      if (!e.argument.empty()) failure.subclass = "quadrix_argument_error";
    } catch (std::bad_alloc&) {
      failed = true;
      failure.message = std::string(name) + ": out of memory";
      failure.subclass = "quadrix_memory_error";
    } catch (std::exception& e) {
      failed = true;
      failure.message = std::string(name) + ": " + e.what();
    } catch (...) {
      failed = true;
      failure.message = std::string(name) + ": internal error";
    }
    if (failed) {
      try {
        calls = outcome(name, R_NilValue, notes.text(), issues, &failure);
      } catch (Unwind&) {
        jumped = true;
      } catch (...) {
        calls = R_NilValue;
      }
    }
  }
  if (jumped) R_ContinueUnwind(unwindToken());
  if (calls == R_NilValue) Rf_error("%s: out of memory", name);
  return settle(calls);
}

}  // namespace rcall

#endif

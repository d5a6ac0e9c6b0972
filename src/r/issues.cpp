// What a call of the product path reports, as R's value and conditions.
//
// Every product routine runs through rcall::productEntry: its faults and
// warnings (Issues, with file, record and field), the lines its work printed
// (failure lines, warnings, notes) and an error it threw come here, and
// leave as one list: the value, then the calls that raise the warnings and,
// for a failure, the error. productEntry evaluates them (settle) only once
// every C++ frame of the call is gone.
#include "r/issues.h"

#include <string>
#include <utility>
#include <vector>

namespace rcall {

namespace {

// Where the outcome waits between the call's end and its settling: kept
// from the collector, so nothing needs to protect it there.
SEXP slot() {
  static SEXP s = [] {
    SEXP c = Rf_cons(R_NilValue, R_NilValue);
    R_PreserveObject(c);
    return c;
  }();
  return s;
}

using Fields = std::vector<std::pair<const char*, SEXP>>;

// A condition: the list `fields` (message first, then call, which is NULL)
// of class c(<subclass>, <base>, <kind>, "condition") when a subclass is
// named, else c(<base>, <kind>, "condition").
SEXP condition(Protect& p, const Fields& fields, const std::string& subclass, const char* base,
               const char* kind) {
  const R_xlen_t n = static_cast<R_xlen_t>(fields.size());
  SEXP cond = p(Rf_allocVector(VECSXP, n));
  SEXP names = p(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_VECTOR_ELT(cond, i, fields[static_cast<size_t>(i)].second);
    SET_STRING_ELT(names, i, Rf_mkChar(fields[static_cast<size_t>(i)].first));
  }
  Rf_setAttrib(cond, R_NamesSymbol, names);
  std::vector<std::string> classes;
  if (!subclass.empty()) classes.push_back(subclass);
  for (const char* c : {base, kind, "condition"}) classes.push_back(c);
  Rf_setAttrib(cond, R_ClassSymbol, strings(p, classes));
  return cond;
}

// The fields file, record, field, expected and found of an issue, each only
// where it names one.
void addWhere(Protect& p, Fields& fields, const Issue& issue) {
  if (!issue.file.empty()) fields.emplace_back("file", strings(p, {issue.file}));
  if (issue.record > 0) fields.emplace_back("record", p(Rf_ScalarReal(static_cast<double>(issue.record))));
  if (!issue.field.empty()) fields.emplace_back("field", strings(p, {issue.field}));
  if (issue.expected >= 0) fields.emplace_back("expected", p(Rf_ScalarReal(issue.expected)));
  if (issue.found >= 0) fields.emplace_back("found", p(Rf_ScalarReal(issue.found)));
}

// The call warning(<condition>) or stop(<condition>).
SEXP raising(Protect& p, const char* fun, SEXP cond) { return p(Rf_lang2(Rf_install(fun), cond)); }

// The calls that raise the warnings of a call, in order: the lines it
// printed as warnings, then its issues' warnings; each put in `out` from
// element `at` on, where it is held, so that any number of warnings costs
// the guard nothing.
void warningCalls(Protect& p, SEXP out, R_xlen_t at, const char* name, const Printed& printed,
                  const Issues& issues) {
  const int mark = p.held();
  for (const std::string& w : printed.warnings) {
    Fields f{{"message", strings(p, {w})}, {"call", R_NilValue}, {"entry", strings(p, {name})}};
    SET_VECTOR_ELT(out, at++, raising(p, "warning", condition(p, f, std::string(), "quadrix_warning", "warning")));
    p.releaseTo(mark);
  }
  for (const Issue& i : issues.all()) {
    if (!i.warning) continue;
    Fields f{{"message", strings(p, {i.message})}, {"call", R_NilValue}, {"entry", strings(p, {name})}};
    addWhere(p, f, i);
    SET_VECTOR_ELT(out, at++, raising(p, "warning", condition(p, f, i.cls, "quadrix_warning", "warning")));
    p.releaseTo(mark);
  }
}

// The call that raises the failure of a call: from its fault, with the
// fault's class, file, record and field; without one, the failure's lines
// and the error it threw, one to a line, with the argument at fault. Both
// carry the entry and every line printed, sorted (lines, notes, warnings).
SEXP failureCall(Protect& p, const char* name, const Printed& printed, const Issues& issues,
                 const Failure& failure) {
  std::string message, subclass;
  if (issues.failed()) {
    message = issues.fault().message;
    subclass = issues.fault().cls;
  } else {
    std::vector<std::string> lines = printed.errors;
    for (std::string& l : linesOf(failure.message)) lines.push_back(std::move(l));
    for (const std::string& l : lines) message += (message.empty() ? "" : "\n") + l;
    if (message.empty()) message = std::string(name) + "() failed without a message";
    if (failure.subclass) subclass = failure.subclass;
  }
  Fields f{{"message", strings(p, {message})}, {"call", R_NilValue}, {"entry", strings(p, {name})},
           {"lines", strings(p, printed.all)}, {"notes", strings(p, printed.notes)},
           {"warnings", strings(p, printed.warnings)}};
  if (issues.failed()) addWhere(p, f, issues.fault());
  else if (!failure.argument.empty()) f.emplace_back("argument", strings(p, {failure.argument}));
  return raising(p, "stop", condition(p, f, subclass, "quadrix_error", "error"));
}

}  // namespace

SEXP outcome(const char* name, SEXP value, const std::string& text, const Issues& issues,
             const Failure* failure) {
  const Printed printed(text);
  R_xlen_t warnings = static_cast<R_xlen_t>(printed.warnings.size());
  for (const Issue& i : issues.all()) warnings += i.warning;
  return build([&](Protect& p) {
    if (value != R_NilValue) p(value);
    SEXP out = p(Rf_allocVector(VECSXP, 1 + warnings + (failure ? 1 : 0)));
    warningCalls(p, out, 1, name, printed, issues);
    if (failure) {
      SET_VECTOR_ELT(out, 1 + warnings, failureCall(p, name, printed, issues, *failure));
    } else {
      // The value, with its notes as the attribute "notes" when there are some.
      if (!printed.notes.empty() && value != R_NilValue)
        Rf_setAttrib(value, Rf_install("notes"), strings(p, printed.notes));
      SET_VECTOR_ELT(out, 0, value);
    }
    SETCAR(slot(), out);
    return out;
  });
}

// The calls are held by R's own protection, not a guard: a warning may end
// the call as an error (options(warn = 2)), and R's jump restores the stack
// itself, where a guard's destructor would be skipped. Held here rather than
// in the slot, which a handler calling another routine would reuse.
SEXP settle(SEXP calls) {
  PROTECT(calls);
  SETCAR(slot(), R_NilValue);
  for (R_xlen_t i = 1; i < XLENGTH(calls); ++i) Rf_eval(VECTOR_ELT(calls, i), R_BaseEnv);
  SEXP value = VECTOR_ELT(calls, 0);
  UNPROTECT(1);
  return value;
}

}  // namespace rcall

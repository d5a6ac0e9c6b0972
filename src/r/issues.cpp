// Issues as R objects (see issues.h).
#include "r/issues.h"

#include "base/rcall.h"

namespace {

SEXP issueObject(const Issue& issue) {
  SEXP x = PROTECT(Rf_allocVector(VECSXP, 6));
  SET_VECTOR_ELT(x, 0, Rf_mkString(issue.message.c_str()));
  SET_VECTOR_ELT(x, 1, Rf_mkString(issue.cls.c_str()));
  SET_VECTOR_ELT(x, 2, issue.file.empty() ? R_NilValue : Rf_mkString(issue.file.c_str()));
  SET_VECTOR_ELT(x, 3, issue.record > 0 ? Rf_ScalarReal(static_cast<double>(issue.record)) : R_NilValue);
  SET_VECTOR_ELT(x, 4, issue.field.empty() ? R_NilValue : Rf_mkString(issue.field.c_str()));
  SET_VECTOR_ELT(x, 5, Rf_ScalarLogical(issue.warning));
  rcall::setNames(x, {"message", "class", "file", "record", "field", "warning"});
  SEXP cls = PROTECT(Rf_mkString("quadrix_status"));
  Rf_classgets(x, cls);
  UNPROTECT(2);
  return x;
}

// The warnings of `issues` as a list; R_NilValue without any.
SEXP warningList(const Issues& issues) {
  R_xlen_t n = 0;
  for (const Issue& i : issues.all()) n += i.warning;
  if (n == 0) return R_NilValue;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  R_xlen_t k = 0;
  for (const Issue& i : issues.all())
    if (i.warning) SET_VECTOR_ELT(list, k++, issueObject(i));
  UNPROTECT(1);
  return list;
}

void setIssues(SEXP x, SEXP list) {
  if (list == R_NilValue) return;
  PROTECT(list);
  Rf_setAttrib(x, Rf_install("quadrix_issues"), list);
  UNPROTECT(1);
}

}  // namespace

SEXP statusObject(const Issues& issues) {
  SEXP x = PROTECT(issueObject(issues.fault()));
  setIssues(x, warningList(issues));
  UNPROTECT(1);
  return x;
}

SEXP withIssues(SEXP value, const Issues& issues) {
  setIssues(value, warningList(issues));
  return value;
}

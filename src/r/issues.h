// Issues of the product readers and writers as R objects: a fault as a
// status list of class "quadrix_status", warnings as the attribute
// "quadrix_issues" of a value. R (R/readers.R, native_result()) raises them
// as conditions of the classes they name, with their file, record and field.
#ifndef QUADRIX_R_ISSUES_H
#define QUADRIX_R_ISSUES_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "io/io.h"

// The fault of `issues` as a status list (with the warnings before it in its
// "quadrix_issues" attribute). Allocates: call it inside rcall::build or
// unwindProtect. Unprotected.
SEXP statusObject(const Issues& issues);

// `value` with the warnings of `issues` as its "quadrix_issues" attribute
// (none set when there are none). Allocates; `value` must be protected.
SEXP withIssues(SEXP value, const Issues& issues);

#endif

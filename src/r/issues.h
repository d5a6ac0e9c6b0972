// The one place where what a call of the product path reports becomes R's
// value and conditions: rcall::outcome() and rcall::settle(), declared in
// base/rcall.h beside productEntry, which calls them. Nothing to include
// here for the entry points: they report through their Issues and the lines
// they print.
#ifndef QUADRIX_R_ISSUES_H
#define QUADRIX_R_ISSUES_H

#include "base/rcall.h"

#endif

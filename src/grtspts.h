// Point cell weights.
#ifndef QUADRIX_GRTSPTS_H
#define QUADRIX_GRTSPTS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
}

#endif

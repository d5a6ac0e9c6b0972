// Point cell weights.
#include "grtspts.h"

extern "C" {

}  // extern "C"

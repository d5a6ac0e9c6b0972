// Kept for the units of the frame source until they move into the layers.
#include "base/rcall.h"

// Kept for the units of the frame source until they move into the layers:
// the main-file layers under their former name.
#ifndef QUADRIX_SHAPEPARSER_H
#define QUADRIX_SHAPEPARSER_H
#include "dbf/dbf.h"
#include "shp/records.h"
#endif

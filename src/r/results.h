// R results built from what the format layers read: the Map of readShapeFile.
#ifndef QUADRIX_R_RESULTS_H
#define QUADRIX_R_RESULTS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "r/tables.h"
#include "shp/records.h"

// The Map of readShapeFile from the record list and the chain of attribute
// tables; `fileNamePrefix` is readShapeFile's argument (the measure column
// comes from the records in shp). Returned unprotected: return it to R, or
// protect it, before anything else allocates.
SEXP convertToR(ShpFile* shp, DbfChain& tables, SEXP fileNamePrefix);

#endif

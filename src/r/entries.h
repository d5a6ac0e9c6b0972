// The entry points of the reading and writing areas, as init.cpp registers
// them. R reaches them through the registration table only, so they need no
// C linkage.
#ifndef QUADRIX_R_ENTRIES_H
#define QUADRIX_R_ENTRIES_H

#define R_NO_REMAP
#include <Rinternals.h>

// Shapefiles and tables into R (readers.cpp).
SEXP readShapeFile(SEXP fileNamePrefix);
SEXP readShapeMap(SEXP fileNamePrefix, SEXP dir);
SEXP readShapeFilePts(SEXP fileNamePrefix);
SEXP getRecordShapeSizes(SEXP fileNamePrefix);
SEXP getPartAreas(void);
SEXP readDbfFile(SEXP fileNamePrefix);
// readDbfFile without the measure column ("length_mdm", "area_mdm").
SEXP readDbfTable(SEXP fileNamePrefix);
SEXP readDbfFileOLD(SEXP fileNamePrefix);
// The product reading of one table: a path in, a data frame with typed
// columns out (Date, NA for blanks), warnings and faults as statuses.
SEXP readAttributeTable(SEXP path);

// Point shapefiles and tables from R (writers.cpp). writeDbfFile writes
// base + ".dbf" from names and columns that checkDbfArguments accepts;
// failures are printed on the console.
SEXP writeShapeFile(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base);
// writeShapeFile's files for write_sample(): all or none, a failure as a
// status naming the path and the system's reason, texts cut as warnings.
SEXP writePointFiles(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base);
void writeDbfFile(SEXP names, SEXP columns, SEXP base);

#endif

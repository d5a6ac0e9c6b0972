// Test-only routines (testhooks.cpp), registered in init.cpp.
#ifndef QUADRIX_TESTHOOKS_H
#define QUADRIX_TESTHOOKS_H

#define R_NO_REMAP
#include <Rinternals.h>

// The byte-order readers on 4 raw bytes, and parseHeader on a file.
SEXP quadrix_readEndian(SEXP bytes);
SEXP quadrix_parseHeader(SEXP path);
// The record list of main files read one after another; with dump, printShape's lines.
SEXP quadrix_parseRecords(SEXP paths, SEXP dump);
// One table as parseDbfHeader and parseFields read it; with a path in
// `dumpTo`, printDbf's dump written there.
SEXP quadrix_parseDbf(SEXP path, SEXP dumpTo);

// For tests: the clipped area of the ring (x, y) against rect and the area
// of the ring itself, as c(clipPolygonArea, polygonArea).
SEXP quadrix_clipPolygonArea(SEXP rect, SEXP x, SEXP y);
// For tests: c(inside(rect, s, edge), inside(rect, p, edge), intersect(rect,
// s, p, edge)); the crossing point is NA where intersect leaves it unwritten.
SEXP quadrix_clipEdge(SEXP rect, SEXP s, SEXP p, SEXP edge);
// For tests: lineLength of segment (x1, y1, x2, y2) against rect, as
// c(length, clipped x1, y1, x2, y2); the clipped points are NA when rejected.
SEXP quadrix_lineLength(SEXP segment, SEXP rect);
// For tests: the permutation table as a character vector.
SEXP quadrix_perms();
// For tests: builds the working shapefile of the given records at `path`.
SEXP quadrix_buildWorkingShapefile(SEXP fileNamePrefix, SEXP ids, SEXP path);
// For tests: holds a working shapefile while waiting for an interrupt.
SEXP quadrix_holdWorkingShapefile(SEXP rounds);

// For tests: numLevels with the cell-weight functions that visit every cell
// for every record, reading the working shapefile at every level.
SEXP quadrix_numLevelsReference(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev,
                                SEXP maxLev, SEXP ids, SEXP weights);
// For tests: runs the cell-weight function named by `kind` ("cWtFcn",
// "lintFcn", "areaIntersection") on the main file at `path`, as
// list(status, cel.wt).
SEXP quadrix_cellWeights(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h, SEXP ids,
                         SEXP weights);
// For tests: the same with the cell-weight functions that visit every cell.
SEXP quadrix_cellWeightsReference(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h,
                                  SEXP ids, SEXP weights);
// For tests: linSample walking the file once per cell and clipping every
// piece against every cell.
SEXP quadrix_linSampleReference(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy,
                                SEXP ids, SEXP weights);
// For tests: pintFcn on a named main file; list(status, weights). The
// reference has insideShape walk the whole file for every cell.
SEXP quadrix_pintFcn(SEXP path, SEXP xc, SEXP yc, SEXP a, SEXP w, SEXP h, SEXP ids, SEXP wts);
SEXP quadrix_pintFcnReference(SEXP path, SEXP xc, SEXP yc, SEXP a, SEXP w, SEXP h, SEXP ids,
                              SEXP wts);
// For tests: framePointInPolygon by the walk of every chosen record over
// every point, for the tests to hold the indexed one against.
SEXP quadrix_framePointInPolygonReference(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights);

// For tests: TRUE when an interrupt check made on a thread of its own is
// refused (only R's thread may call R).
SEXP quadrix_interruptOffThread();

// For tests: a routine of the design path that notes a line and warns, then
// answers 1, or fails with fail = 1.
SEXP quadrix_designNotes(SEXP fail);

#endif

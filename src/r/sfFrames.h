// The lines and polygons of an sf geometry column read into the frame list
// the design entry points take (design/frameSource.h), without an R object
// per vertex or per record.
#ifndef QUADRIX_R_SFFRAMES_H
#define QUADRIX_R_SFFRAMES_H

#define R_NO_REMAP
#include <Rinternals.h>

// list(type, x, y, part, record) of the features of `geometry`, a list of
// sf LINESTRINGs and MULTILINESTRINGs (`polygons` FALSE) or POLYGONs and
// MULTIPOLYGONs (`polygons` TRUE), one record per feature in order: every
// non-empty line or ring a part, vertices in order, Z and M left out; an
// empty feature, line or polygon adds nothing. Rings are turned, as
// shapefiles store them, so that the first ring of each polygon runs
// clockwise and the others counter-clockwise, the direction judged by the
// ring's signed area on the vertices less the smallest x and y of all.
// Lines whose every coordinate is one a design takes come with the box of
// their vertices, each record's length and whether it is empty (box, sizes,
// empty; NULL otherwise, and for polygons). The coordinates are copied on
// up to designThreads() threads; the list does not depend on their number.
SEXP sfFrameCoordinates(SEXP geometry, SEXP polygons);

// list(types, full) of the features of `geometry`, a list of sf features of
// any classes: each feature's shape (the second of its classes, as
// "LINESTRING", or NA when it has fewer) and whether it holds anything (of
// some length, and a point with both coordinates).
SEXP sfFeatureKinds(SEXP geometry);

#endif

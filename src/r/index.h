// Entry points on the spatial index: the k nearest points and the points
// within a radius, for R's own searches (R/index.R).
#ifndef QUADRIX_R_INDEX_H
#define QUADRIX_R_INDEX_H

#define R_NO_REMAP
#include <Rinternals.h>

// The k nearest of the ref points (refX, refY) to each query point:
// list(query, index, rank, distance), 1-based rows, ordered by query then
// rank. With `ties`, every point at the k-th distance too; with
// `excludeSelf` (query is ref), each query point's own row left out.
SEXP quadrix_nearestPoints(SEXP refX, SEXP refY, SEXP queryX, SEXP queryY, SEXP k, SEXP ties,
                           SEXP excludeSelf);
// The ref points within distance r of each query point, the same columns,
// ordered by query then distance then ref row.
SEXP quadrix_withinRadius(SEXP refX, SEXP refY, SEXP queryX, SEXP queryY, SEXP r);

#endif

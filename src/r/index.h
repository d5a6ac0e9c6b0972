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


// A tree over the points (x, y), held by an external pointer: built once and
// asked many times (a frame keeps one for all its designs).
SEXP quadrix_pointTree(SEXP x, SEXP y);
// Whether `tree` is live and was built from the very vectors x and y (held
// beside it as heldX and heldY, so that R copies them before any change).
SEXP quadrix_treeFits(SEXP tree, SEXP heldX, SEXP heldY, SEXP x, SEXP y);
// Whether every point of the tree has finite coordinates.
SEXP quadrix_treeAllFinite(SEXP tree);
// The k nearest points of the tree to each query point, leaving out the
// points numbered in `excluded` (from 1; NULL for none): the columns of
// quadrix_nearestPoints, ties by point number, as a tree over the other
// points alone would answer them.
SEXP quadrix_treeNearest(SEXP tree, SEXP queryX, SEXP queryY, SEXP k, SEXP excluded);
// The probabilities `ip` of the points of `tree`, built from x and y (NULL:
// of a tree built over them here), lowered around the legacy sites numbered in `legacy` (from 1,
// rising), the first search window `window` records (NA: twice as many as
// hold a legacy site's excess at the others' mean probability, and 8)
// (quadrix::design::lowerAroundLegacy): list(ip, used, total, keep,
// weights), with the count and the sum of the positive values and, with
// `chosen` and some value 0, the numbers and values of the positive ones
// (NULL otherwise).
SEXP quadrix_legacyLower(SEXP tree, SEXP x, SEXP y, SEXP ip, SEXP legacy, SEXP window, SEXP chosen);

#endif

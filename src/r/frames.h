// Entry points on a frame held in memory (the list described in
// frameSource.h): the grid levels, the box, line placement, point-in-polygon
// and the record sizes, each as its file counterpart gives them for the same
// records; and a main file read straight into such a list.
#ifndef QUADRIX_FRAMES_H
#define QUADRIX_FRAMES_H

#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstdint>

#include "design/frameSource.h"

// numLevels on the frame's records chosen by `ids` (positions 1..N). On
// points, NULL ids choose every record and NULL weights weigh each 1.
SEXP frameLevels(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                 SEXP weights);
// getShapeBox: list(xmin, ymin, xmax, ymax) of the chosen records.
SEXP frameBox(SEXP frame, SEXP ids);
// linSample: list(x, y, lid), with the same draws.
SEXP frameLinSample(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights);
// The points among `ids` lying in the grid cells `cells` (1-based), each in
// its one cell by column and row: list(point, cell), point k for ids[k].
SEXP framePointCells(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP cells);
// The site of each of the cells `cells` (1-based, a cell once per site) at
// its offset, as placePointSites places them on the points `ids` (NULL:
// every record) of weights `weights` (NULL: 1 each) for the sampling
// interval `sint`: list(id, fits), id the record of each site (NA for an
// offset that is not a number), fits FALSE when a cell has fewer points
// than sites. The draws are R's, one per point of the cells, in point order.
SEXP framePlacePoints(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP sint, SEXP ids,
                      SEXP weights, SEXP cells, SEXP offsets);
// frameLevels on points, the box of every record given (`box`: NULL, or
// xmin, ymin, xmax, ymax as frameBox gives them, with NULL ids only). The
// cells its last weights pass proved for the points are kept for the next
// framePlacePoints on this grid and these points (PointCellMemo).
SEXP framePointGrid(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                    SEXP weights, SEXP box);
// pointInPolygonFile: list(mdm, id).
SEXP framePointInPolygon(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights);
// How framePointInPolygon locates the points: scanPoints' contract (the
// library's uses the records' boxes where they give the walk's results; the
// tests give the walk itself).
using FramePointsWork = bool (*)(const FrameVectors& fv, const int32_t* ids, int32_t m,
                                 const double* wts, const double* x, const double* y, int32_t n,
                                 double* values, int32_t* numbers, const char* allocLine);
// framePointInPolygon under the name `entryName`, its points located by `work`.
SEXP framePointInPolygonCall(const char* entryName, FramePointsWork work, SEXP frame, SEXP x,
                             SEXP y, SEXP ids, SEXP weights);
// The x and y of the points of an sfc of POINTs: list(x, y, box, empties),
// NA for an empty point; Z and M values are left out; box as frameBox gives
// it for every point (0s when none has coordinates); empties the number of
// empty points.
SEXP sfPointCoordinates(SEXP points);
// The sites of polygon cells: for the cell of each site (upper-right corners
// xc, yc; width dx, height dy), uniform candidates of the cell drawn in
// rounds, each accepted where it lies in a chosen record with probability
// that record's weight over the largest weight, as pointInPolygonFile
// locates it. list(x, y, id, open): the sites (NA when not placed) and the
// number of sites left unplaced after the last round.
SEXP framePlacePolygons(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids,
                        SEXP weights);
// One size per record: 1 for a point, the length of a line record (its
// parts' lengths summed), the net area of a polygon record; 0 when empty.
SEXP frameSizes(SEXP frame);
// The numbers (1-based, rising) of the records whose weight is above 0 and
// whose `empty` flag is not TRUE: which(weights > 0 & !empty), in one pass.
SEXP framePositiveRecords(SEXP weights, SEXP empty);
// A double or logical vector (as `value` is) of `length` elements all
// `value`, held as the two until its memory is asked for.
SEXP constantVector(SEXP value, SEXP length);
// The one value of a double vector made by constantVector and not yet
// written out, else NULL.
SEXP constantValueOf(SEXP x);
// Registers the vector classes of this unit (R_init_quadrix).
void registerFrameClasses(DllInfo* dll);
// The frame list of one main file, plus "box", "turned" and, for points,
// "empties" (the number of empty points); the failure list
// of length 2 after the reader's lines.
SEXP readShapeFrame(SEXP path);

#endif

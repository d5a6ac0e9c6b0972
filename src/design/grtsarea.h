// Polygon cell weights (Sutherland-Hodgman clipping), point-in-polygon and
// polygon cell weights by integration.
#ifndef QUADRIX_GRTSAREA_H
#define QUADRIX_GRTSAREA_H

#include <cstdint>
#include <cstdio>

#include "shp/records.h"

#include <string>
#include <vector>

#include "base/status.h"

// ---- Polygon clipping and cell weights

// The cell-weight function of polygon files (argument list as cWtFcn's): the
// measure of a record in a cell is the signed area of its rings inside the
// cell, holes subtracting.
quadrix::Status areaIntersection(double* celWts, const double* xc, const double* yc, double w,
                                 double h, int32_t N, const ShpHeader* header, FILE* fp,
                                 const int32_t* ids, const double* wts, int32_t m);

struct Frame;

// areaIntersection over chosen polygon records held in memory; wts is
// indexed by each record's id position. Ok, or Failed after printing the
// reason.
quadrix::Status areaFrame(double* celWts, const double* xc, const double* yc, double w, double h,
                          int32_t N, const Frame& frame, const double* wts);

// ---- Point-in-polygon

// For each of the n points, values[i] becomes the weight of the first record
// in file order that holds it (1 when ids is null: no filter), or 0; numbers,
// when given, the number of that record or -1. Records are read from byte 100
// of the open main file with the PolyLine/Polygon layout. Ok, or Failed
// after printing its lines; the arrays then hold what was computed so far.
quadrix::Status insideShape(double* values, int32_t* numbers, const double* x, const double* y,
                            int32_t n, const ShpHeader* header, FILE* fp, const int32_t* ids,
                            const double* weights, int32_t m);

// pointInPolygonFile's work: the points against the chosen records of
// `source` (as WorkingShapefile::build takes it), values and numbers as
// insideShape gives them, one of each per point. Ok, or Failed after
// printing the lines of the failure.
quadrix::Status locatePoints(const std::string* source, const double* x, const double* y, int32_t n,
                             const int32_t* ids, const double* weights, int32_t m,
                             std::vector<double>& values, std::vector<int32_t>& numbers);

// insideShape's turn of one record at the points: every point not yet
// claimed (value not positive) is tested against the record's box and then
// its rings, and takes *weight (1 when weight is null) when it lies in an odd
// number of them; numbers[i] becomes `number` or -1.
void claimRecordPoints(const double* box, const Vertex* pts, int32_t numPoints,
                       const int32_t* parts, int32_t numParts, int32_t number,
                       const double* weight, double* values, int32_t* numbers, const double* x,
                       const double* y, int32_t n);

// The same turn at the one point (px, py): nothing when value is positive.
// Outside the record's box (insideRecordBox false) the turn leaves a value
// of +0 or -0 and the number -1 as they are, so a caller whose weights are
// neither negative nor NaN may pass over such records.
void claimRecordPoint(const double* box, const Vertex* pts, int32_t numPoints,
                      const int32_t* parts, int32_t numParts, int32_t number,
                      const double* weight, double& value, int32_t* numberOut, double px,
                      double py);

// Whether (px, py) passes the box test of a record's turn: xmin < px <= xmax
// and ymin < py <= ymax, false when any of them is not a number.
bool insideRecordBox(const double* box, double px, double py);

// ---- Polygon cell weights by integration

// Weight of the chosen polygons inside each of the N cells (upper-right
// corners xc, yc; width w, height h) by the composite Simpson rule over an
// n x n lattice, n the odd number from a (at least 5). Stores every cell's
// weight; Ok, or Failed after printing its lines.
quadrix::Status pintFcn(double* celWts, const double* xc, const double* yc, int32_t a, double w,
                        double h, int32_t N, const ShpHeader* header, FILE* fp, const int32_t* ids,
                        const double* wts, int32_t m);

// pintFcn having insideShape walk the whole file for every cell, as it does
// when the chosen records cannot be held: the same weights bit for bit.
quadrix::Status pintFcnWalk(double* celWts, const double* xc, const double* yc, int32_t a, double w,
                            double h, int32_t N, const ShpHeader* header, FILE* fp,
                            const int32_t* ids, const double* wts, int32_t m);

#endif

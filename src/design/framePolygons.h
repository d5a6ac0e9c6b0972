// Points located in the polygons of a frame held in memory, and the sites
// placed in them, as pointInPolygonFile and the file placement give them for
// the same records.
#ifndef QUADRIX_FRAMEPOLYGONS_H
#define QUADRIX_FRAMEPOLYGONS_H

#include <cstdint>
#include <vector>

#include "design/frameSource.h"

// The value (the weight of the record that claims the point, 0 for none) and
// number (the record's, -1 for none) of each point (x[i], y[i]), i < n, as
// the walk of every chosen record in frame order gives them; `ids` and `wts`
// (m of each) choose and weigh the records. False, after `allocLine`, when
// the chosen records cannot be held.
bool scanPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                const double* x, const double* y, int32_t n, double* values, int32_t* numbers,
                const char* allocLine);

// Whether the weights allow the located form of the walk: none negative or
// NaN.
bool locatable(const double* wts, int32_t m);

// The walk's values and numbers, each point located through the records'
// boxes (weights neither negative nor NaN); std::bad_alloc when the boxes
// cannot be held.
void indexedPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                   const double* x, const double* y, int32_t n, double* values,
                   int32_t* numbers);

struct PolygonSites {
  std::vector<double> x, y;
  std::vector<int32_t> id;
  int32_t open = 0;
};

// The sites of the n cells with upper-right corners (xc[s], yc[s]), w wide
// and h high, drawn in the rounds described in framePolygons.cpp. False when
// the walk's records could not be held (its line printed); std::bad_alloc
// when the candidates cannot.
bool placeInPolygons(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                     const double* xc, const double* yc, int32_t n, double w, double h,
                     PolygonSites& out);

#endif

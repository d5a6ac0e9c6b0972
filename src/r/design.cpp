// The grid design's entry points: each checks its arguments, runs the work of
// design/ and builds the R result.
#include "r/design.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/rcall.h"
#include "design/grtsarea.h"
#include "design/grtslin.h"
#include "geom/geom.h"

namespace {

// The messages of this unit. The texts are part of the library's
// interface: callers and tests match them exactly.
struct Messages {
  const char* sampleSizeMin = "must be at least 1";
  const char* startLevRange = "must be NULL or a level from 0 to 30";
  const char* maxLevRange = "must be a level from 0 to 30";
  const char* allocatingArea = "Error: Allocating memory in grtsarea\n";
};
const Messages msg;

// The main file named by a fileNamePrefix argument, or none for NULL.
struct Source {
  std::string path;
  const std::string* get() const { return path.empty() ? nullptr : &path; }
};

Source sourceOf(SEXP fileNamePrefix) {
  Source s;
  if (fileNamePrefix != R_NilValue) s.path = rcall::firstString(fileNamePrefix) + ".shp";
  return s;
}

}  // namespace

// ---- Shape box -----------------------------------------------------------------

SEXP boxList(const double box[4]) {
  return rcall::unwindProtect([&] {
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
    for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarReal(box[i]));
    rcall::setNames(res, {"xmin", "ymin", "xmax", "ymax"});
    UNPROTECT(1);
    return res;
  });
}

SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids) {
  return rcall::entry("getShapeBox", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireInteger(ids, "ids");
    const int n = rcall::length32(ids, "ids");
    double box[4];
    quadrix::Status status;
    {
      std::vector<int32_t> idv(INTEGER(ids), INTEGER(ids) + n);
      const Source source = sourceOf(fileNamePrefix);
      status = shapeBox(source.get(), idv, box);
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return boxList(box);
  });
}

// ---- Grid levels -------------------------------------------------------------------

// Levels are 0 to 30 and the sample size at least 1, else an R error naming
// the argument before any file is made. A starting level (given, or computed
// from the sample size) above the maximum level builds no grid: the call
// prints "Error: Initial number of levels <L> is above the maximum of <Lmax>
// in numLevels()" and "Error: Occured in grts" and answers list(NULL).
SEXP gridCall(const char* entryName, bool reference, SEXP fileNamePrefix, SEXP sampleSize,
              SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const LevelArgs a = levelArgs(sampleSize, shift, startLev, maxLev);
    rcall::requireInteger(ids, "ids");
    rcall::requireDouble(weights, "weights");
    const int numIds = rcall::length32(ids, "ids");
    rcall::requireMinLength(weights, numIds, "weights", "ids");

    Grid g;
    quadrix::Status status;
    {
      const Source source = sourceOf(fileNamePrefix);
      status = gridLevels(source.get(), INTEGER(ids), REAL(weights), numIds, a, reference, g);
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return gridList(g);
  });
}

LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev) {
  LevelArgs a;
  a.n = rcall::scalarInteger(sampleSize, "sampleSize");
  if (a.n < 1) rcall::argError("sampleSize", msg.sampleSizeMin);
  a.shift = rcall::scalarInteger(shift, "shift");
  a.fromN = startLev == R_NilValue;
  a.startLev = 0;
  if (!a.fromN) {
    a.startLev = rcall::scalarInteger(startLev, "startLev");
    if (a.startLev < 0 || a.startLev > kMaxLevel) rcall::argError("startLev", msg.startLevRange);
  }
  a.maxLev = rcall::scalarInteger(maxLev, "maxLev");
  if (a.maxLev < 0 || a.maxLev > kMaxLevel) rcall::argError("maxLev", msg.maxLevRange);
  return a;
}

SEXP gridList(const Grid& g) {
  return rcall::unwindProtect([&] {
    const R_xlen_t cells = static_cast<R_xlen_t>(g.celWt.size());
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 7));
    SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(g.nlev));
    SET_VECTOR_ELT(res, 1, Rf_ScalarReal(g.d));
    SET_VECTOR_ELT(res, 2, Rf_ScalarReal(g.d));
    const std::vector<double>* arrays[3] = {&g.xc, &g.yc, &g.celWt};
    for (int i = 0; i < 3; ++i) {
      SEXP v = Rf_allocVector(REALSXP, cells);
      SET_VECTOR_ELT(res, 3 + i, v);
      std::copy(arrays[i]->begin(), arrays[i]->end(), REAL(v));
    }
    SET_VECTOR_ELT(res, 6, Rf_ScalarReal(g.sint));
    rcall::setNames(res, {"nlev", "dx", "dy", "xc", "yc", "cel.wt", "sint"});
    UNPROTECT(1);
    return res;
  });
}

SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights) {
  return gridCall("numLevels", false, fileNamePrefix, sampleSize, shift, startLev, maxLev, ids,
                  weights);
}

// ---- Line sampling -------------------------------------------------------------

SEXP lineSampleCall(const char* entryName, bool reference, SEXP fileNamePrefix, SEXP xc, SEXP yc,
                    SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { rcall::requireInteger(ids, "ids"); });
    PlacedPoints out;
    quadrix::Status status;
    {
      const Source source = sourceOf(fileNamePrefix);
      status = lineSampleCells(source.get(), REAL(xc), REAL(yc), a.n, a.w, a.h, INTEGER(ids),
                               REAL(weights), a.m, reference, out);
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return placedPoints(out);
  });
}

// One random point on the chosen lines inside each listed cell: the piece is
// chosen with probability weight x clipped length over the cell's total, the
// point uniformly along it. A cell with nothing to draw from (no chosen line
// with a piece of positive length there, or a weight total that is not a
// positive number), and a draw that rounding leaves past the last piece, give
// NA coordinates and NA as the record number.
SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return lineSampleCall("linSample", false, fileNamePrefix, xc, yc, dx, dy, ids, weights);
}

// ---- Point in polygon ----------------------------------------------------------

SEXP pointInPolygonObj(SEXP x, SEXP y, SEXP polyX, SEXP polyY) {
  return rcall::entry("pointInPolygonObj", [&]() -> SEXP {
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    rcall::requireDouble(polyX, "polyX");
    rcall::requireDouble(polyY, "polyY");
    const int n = rcall::length32(x, "x");
    const int nv = rcall::length32(polyX, "polyX");
    rcall::requireMinLength(y, n, "y", "x");
    rcall::requireMinLength(polyY, nv, "polyY", "polyX");
    std::vector<Vertex> ring;
    try {
      ring.resize(static_cast<size_t>(nv));
    } catch (std::bad_alloc&) {
      printError(msg.allocatingArea);
      return rcall::failureList(1);
    }
    for (int k = 0; k < nv; ++k) ring[k] = {REAL(polyX)[k], REAL(polyY)[k]};
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(REALSXP, n));
      const double* px = REAL(x);
      const double* py = REAL(y);
      for (int i = 0; i < n; ++i) REAL(res)[i] = insidePolygon(ring.data(), nv, px[i], py[i]);
      return res;
    });
  });
}

SEXP pointInPolygonFile(SEXP fileNamePrefix, SEXP x, SEXP y, SEXP ids, SEXP weights) {
  return rcall::entry("pointInPolygonFile", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    rcall::requireInteger(ids, "ids");
    rcall::requireDouble(weights, "weights");
    const int n = rcall::length32(x, "x");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(y, n, "y", "x");
    rcall::requireMinLength(weights, m, "weights", "ids");
    // An empty id vector is still a filter (it chooses nothing), so the
    // pointer handed on must not be null.
    static const int32_t noIds = 0;
    const int32_t* idp = m > 0 ? INTEGER(ids) : &noIds;
    std::vector<double> values;
    std::vector<int32_t> numbers;
    const Source source = sourceOf(fileNamePrefix);
    const quadrix::Status status =
        locatePoints(source.get(), REAL(x), REAL(y), n, idp, REAL(weights), m, values, numbers);
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return inPolygonList(values, numbers);
  });
}

SEXP inPolygonList(const std::vector<double>& values, const std::vector<int32_t>& numbers) {
  return rcall::build([&](rcall::Protect& p) {
    const R_xlen_t n = static_cast<R_xlen_t>(values.size());
    SEXP res = p(Rf_allocVector(VECSXP, 2));
    SEXP mdm = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(res, 0, mdm);
    SEXP id = Rf_allocVector(INTSXP, n);
    SET_VECTOR_ELT(res, 1, id);
    for (R_xlen_t i = 0; i < n; ++i) {
      REAL(mdm)[i] = values[i];
      INTEGER(id)[i] = numbers[i];
    }
    rcall::setNames(res, {"mdm", "id"});
    return res;
  });
}

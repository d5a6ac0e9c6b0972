// The grid design's entry points: each checks its arguments, runs the work of
// design/ and builds the R result.
#include "r/design.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/rcall.h"
#include "design/grtsarea.h"
#include "design/grtslin.h"
#include "design/irslin.h"
#include "design/pickGridCells.h"
#include "design/ranho.h"
#include "geom/geom.h"
#include "base/messages.h"

namespace {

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

int designThreads() {
  SEXP v = Rf_GetOption1(Rf_install("quadrix.threads"));
  if (v != R_NilValue) {
    const bool number = (TYPEOF(v) == INTSXP || TYPEOF(v) == REALSXP) && XLENGTH(v) == 1 &&
                        !Rf_inherits(v, "factor");
    const double k = number ? Rf_asReal(v) : NA_REAL;
    if (!(k >= 1 && k <= 64 && k == std::floor(k))) throw rcall::RError{text::threadsOption};
    return static_cast<int>(k);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  int k = std::max(1, std::min(4, static_cast<int>(cores / 2)));
  const char* limit = std::getenv("_R_CHECK_LIMIT_CORES_");
  if (limit && *limit && std::strcmp(limit, "false") != 0 && std::strcmp(limit, "FALSE") != 0)
    k = std::min(k, 2);
  // The limit a user sets for the threads of every library in the process.
  const char* most = std::getenv("OMP_THREAD_LIMIT");
  if (most && *most) {
    char* end = nullptr;
    const long cap = std::strtol(most, &end, 10);
    if (*end == '\0' && cap >= 1) k = static_cast<int>(std::min<long>(k, cap));
  }
  return k;
}

// ---- Shape box -----------------------------------------------------------------

SEXP boxList(const double box[4]) {
  return rcall::build([&](rcall::Protect& guard) {
    SEXP res = guard(Rf_allocVector(VECSXP, 4));
    for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarReal(box[i]));
    rcall::setNames(guard, res, {"xmin", "ymin", "xmax", "ymax"});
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
SEXP gridCall(const char* entryName, GridWork work, SEXP fileNamePrefix, SEXP sampleSize,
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
      status = work(source.get(), INTEGER(ids), REAL(weights), numIds, a, g);
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return gridList(g);
  });
}

LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev) {
  LevelArgs a;
  a.n = rcall::scalarInteger(sampleSize, "sampleSize");
  if (a.n < 1) rcall::argError("sampleSize", text::sampleSizeMin);
  a.shift = rcall::scalarInteger(shift, "shift");
  a.fromN = startLev == R_NilValue;
  a.startLev = 0;
  if (!a.fromN) {
    a.startLev = rcall::scalarInteger(startLev, "startLev");
    if (a.startLev < 0 || a.startLev > kMaxLevel) rcall::argError("startLev", text::startLevRange);
  }
  a.maxLev = rcall::scalarInteger(maxLev, "maxLev");
  if (a.maxLev < 0 || a.maxLev > kMaxLevel) rcall::argError("maxLev", text::maxLevRange);
  a.threads = designThreads();
  return a;
}

SEXP gridList(const Grid& g) {
  return rcall::build([&](rcall::Protect& guard) {
    const R_xlen_t cells = static_cast<R_xlen_t>(g.celWt.size());
    SEXP res = guard(Rf_allocVector(VECSXP, 7));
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
    rcall::setNames(guard, res, {"nlev", "dx", "dy", "xc", "yc", "cel.wt", "sint"});
    return res;
  });
}

SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights) {
  return gridCall("numLevels", gridLevels, fileNamePrefix, sampleSize, shift, startLev, maxLev, ids,
                  weights);
}

// ---- Placed points ---------------------------------------------------------------

SEXP placedPoints(const PlacedPoints& points) {
  return rcall::build([&](rcall::Protect& p) {
    return rcall::namedList(p, {{"x", rcall::doubles(p, points.x)},
                                {"y", rcall::doubles(p, points.y)},
                                {"lid", rcall::integers(p, points.lid)}});
  });
}

// ---- Line sampling -------------------------------------------------------------

SEXP lineSampleCall(const char* entryName, LineSampleWork work, SEXP fileNamePrefix, SEXP xc,
                    SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { rcall::requireInteger(ids, "ids"); });
    PlacedPoints out;
    quadrix::Status status;
    {
      const Source source = sourceOf(fileNamePrefix);
      status = work(source.get(), REAL(xc), REAL(yc), a.n, a.w, a.h, INTEGER(ids), REAL(weights),
                    a.m, out);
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
  return lineSampleCall("linSample", lineSampleCells, fileNamePrefix, xc, yc, dx, dy, ids, weights);
}

// ---- Point in polygon ----------------------------------------------------------

SEXP pointInPolygonObj(SEXP x, SEXP y, SEXP polyX, SEXP polyY) {
  return rcall::entry("pointInPolygonObj", [&]() -> SEXP {
    rcall::requireDoubles({{x, "x"}, {y, "y"}, {polyX, "polyX"}, {polyY, "polyY"}});
    const int n = rcall::length32(x, "x");
    const int nv = rcall::length32(polyX, "polyX");
    rcall::requireMinLength(y, n, "y", "x");
    rcall::requireMinLength(polyY, nv, "polyY", "polyX");
    std::vector<Vertex> ring;
    try {
      ring.resize(static_cast<size_t>(nv));
    } catch (std::bad_alloc&) {
      printError(text::allocatingGrtsarea);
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
    const PointArgs a = pointArgs(x, y, ids, weights, [&] { rcall::requireInteger(ids, "ids"); });
    const int n = a.n, m = a.m;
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
    return rcall::namedList(p, {{"mdm", rcall::doubles(p, values)}, {"id", rcall::integers(p, numbers)}});
  });
}

// ---- Independent random line sampling ------------------------------------------

// Positions U (ascending) on the scale of the chosen records (upper ends C,
// lengths L, weights w, in the records' file order) become points on the
// records. A position assigned to no record, one whose record comes before
// its turn, and one whose walk runs past the record's pieces give NA
// coordinates and NA as the record number.
SEXP linSampleIRS(SEXP fileNamePrefix, SEXP C, SEXP U, SEXP ids, SEXP L, SEXP w) {
  return rcall::entry("linSampleIRS", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireDoubles({{C, "C"}, {U, "U"}});
    rcall::requireInteger(ids, "ids");
    rcall::requireDoubles({{L, "L"}, {w, "w"}});
    const int n = rcall::length32(U, "U");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(C, m, "C", "ids");
    rcall::requireMinLength(L, m, "L", "ids");
    rcall::requireMinLength(w, m, "w", "ids");
    PlacedPoints out;
    quadrix::Status status;
    {
      const Source source = sourceOf(fileNamePrefix);
      status = placeOnScale(source.get(), REAL(C), REAL(U), n, INTEGER(ids), REAL(L), REAL(w), m,
                            out);
    }
    if (!quadrix::ok(status)) return rcall::failureList(1);
    return placedPoints(out);
  });
}

// ---- Grid cell selection -------------------------------------------------------

SEXP pickGridCells(SEXP n, SEXP v) {
  return rcall::entry("pickGridCells", [&]() -> SEXP {
    const int32_t count = rcall::scalarInteger(n, "n");
    if (count < 0) rcall::argError("n", text::notNegative);
    rcall::requireInteger(v, "v");
    const int32_t m = rcall::length32(v, "v");

    std::unique_ptr<int32_t[]> cells(new (std::nothrow) int32_t[count > 0 ? count : 1]);
    if (!cells) {
      Rprintf("%s", text::allocatingCells);
      return rcall::failureList(1);
    }
    const int32_t unreached = searchCells(INTEGER(v), m, count, cells.get());
    if (unreached != 0)
      throw rcall::RError{text::neverReaches + std::to_string(unreached) + text::countsEnd};
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(INTSXP, count));
      if (count > 0) std::memcpy(INTEGER(res), cells.get(), sizeof(int32_t) * count);
      return res;
    });
  });
}

// ---- Addresses and their randomized order --------------------------------------

namespace {

double firstDouble(SEXP x, const char* arg) {
  rcall::requireDouble(x, arg);
  if (XLENGTH(x) < 1) rcall::argError(arg, text::notEmpty);
  return REAL(x)[0];
}

}  // namespace

SEXP constructAddr(SEXP x, SEXP y, SEXP dx, SEXP dy, SEXP nlev) {
  return rcall::entry("constructAddr", [&]() -> SEXP {
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    rcall::requireMinLength(y, XLENGTH(x), "y", "x");
    const double w = firstDouble(dx, "dx");
    const double h = firstDouble(dy, "dy");
    rcall::requireInteger(nlev, "nlev");
    if (XLENGTH(nlev) < 1) rcall::argError("nlev", text::notEmpty);
    const int32_t L = INTEGER(nlev)[0];
    if (L == NA_INTEGER) rcall::argError("nlev", text::notNA);
    if (L < 0) rcall::argError("nlev", text::notNegative);
    const R_xlen_t n = XLENGTH(x);

    std::unique_ptr<char[]> buf(new (std::nothrow) char[static_cast<size_t>(L) + 1]);
    if (!buf) {
      Rprintf("%s", text::allocatingRanho);
      return rcall::failureList(1);
    }
    char* address = buf.get();
    const double* xs = REAL(x);
    const double* ys = REAL(y);
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(STRSXP, n));
      for (R_xlen_t i = 0; i < n; ++i) {
        pointAddress(xs[i] / w, ys[i] / h, L, address);
        SET_STRING_ELT(res, i, Rf_mkCharLenCE(address, L, CE_NATIVE));
      }
      return res;
    });
  });
}

// Runs as every entry point does, so that an R error or interrupt in a draw
// unwinds the relabelling's lists first. Without an address there is nothing
// to relabel and the generator is left untouched.
void ranho(char** addresses, int* n) {
  if (!addresses || !n || *n <= 0) return;
  rcall::entry("ranho", [&]() -> SEXP {
    rcall::getRNGstate();
    relabelAddresses(addresses, *n);
    rcall::putRNGstate();
    return R_NilValue;
  });
}

SEXP hierarchicalCellOrder(SEXP cells, SEXP side) {
  return rcall::productEntry("hierarchicalCellOrder", [&]() -> SEXP {
    rcall::requireInteger(cells, "cells");
    const int n = rcall::length32(cells, "cells");
    const int k = rcall::scalarInteger(side, "side");
    if (k < 2) rcall::argError("side", text::sideMin);
    const int* cell = INTEGER(cells);
    const int64_t count = static_cast<int64_t>(k) * k;
    std::vector<int32_t> col(static_cast<size_t>(n)), row(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      if (cell[i] == NA_INTEGER || cell[i] < 1 || cell[i] > count)
        rcall::argError("cells", text::cellsInGrid);
      col[static_cast<size_t>(i)] = (cell[i] - 1) % k;
      row[static_cast<size_t>(i)] = (cell[i] - 1) / k;
    }
    // As many levels as the largest index has bits.
    int32_t levels = 1;
    while (levels < 31 && (int64_t(1) << levels) <= k - 1) ++levels;
    std::vector<int32_t> order;
    if (n > 0) {
      rcall::getRNGstate();
      order = hierarchicalOrder(col.data(), row.data(), n, levels);
      rcall::putRNGstate();
    }
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(INTSXP, n));
      for (int i = 0; i < n; ++i) INTEGER(res)[i] = order[static_cast<size_t>(i)] + 1;
      return res;
    });
  });
}

SEXP designThreadCount() {
  return rcall::productEntry("designThreadCount", [&]() -> SEXP {
    const int k = designThreads();
    return rcall::build([&](rcall::Protect&) { return Rf_ScalarInteger(k); });
  });
}

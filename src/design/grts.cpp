// Grid design: the grid refinement (numLevels) with its vector helpers, and
// the shape box.
#include "design/grts.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "design/cellIndex.h"
#include "design/grtsarea.h"
#include "design/grtslin.h"
#include "design/lineFrame.h"
#include "design/grtspts.h"
#include "base/rcall.h"

#include <Rmath.h>

// ---- Vector helpers --------------------------------------------------------------


namespace grid {

int seq(double* out, double a, double b, int32_t k) {
  if (a > b || k < 1) return -1;
  const double step = k > 1 ? (b - a) / (k - 1) : 0.0;
  out[0] = a;
  for (int32_t i = 1; i < k; ++i) out[i] = out[i - 1] + step;
  return 1;
}

int rep(double* out, const double* v, int32_t k, double u) {
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < k; ++j) out[i * k + j] = v[j] + u;
  return 1;
}

int rep2(double* out, const double* v, int32_t k, double u) {
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < k; ++j) out[i * k + j] = v[i] + u;
  return 1;
}

int any(const double* v, int32_t count, double s, int32_t t) {
  if (!v) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (v[i] / s > t) return 1;
  return 0;
}

double sum(const double* v, int32_t count) {
  if (!v || count < 0) return 0;
  double total = 0;
  for (int32_t i = 0; i < count; ++i) total += v[i];
  return total;
}

double maxWt(const double* v, int32_t count) {
  double m = v[0];
  for (int32_t i = 1; i < count; ++i)
    if (v[i] > m) m = v[i];
  return m;
}

}  // namespace grid


// ---- Shape box -----------------------------------------------------------------

extern const WorkingShapefile::Lines shapefileLines = {
    "Error: Creating temporary shapefile %s.\n", "Error: Occured in numLevels() in grts\n",
    "Error: Creating temporary shapefile.\n", "Error: Combining multiple shapefiles.\n",
    "Error: Opening shapefile in C function.\n"};

namespace {

// Box of the chosen records: the header box of the working shapefile.
// Returns 1 with the box, or the length of the failure list after printing
// its lines; throws the R error of a failed build.
int shapeBox(const std::string* source, const std::vector<int32_t>& ids, double box[4]) {
  WorkingShapefile ws;
  ShpHeader h;
  if (!ws.build(source, ids.data(), static_cast<int32_t>(ids.size()), h, shapefileLines)) return -1;
  box[0] = h.xmin, box[1] = h.ymin, box[2] = h.xmax, box[3] = h.ymax;
  return 1;
}

}  // namespace

SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids) {
  return rcall::entry("getShapeBox", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireInteger(ids, "ids");
    const int n = rcall::length32(ids, "ids");
    double box[4];
    int status;
    {
      std::vector<int32_t> idv(INTEGER(ids), INTEGER(ids) + n);
      std::string source;
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = shapeBox(fileNamePrefix != R_NilValue ? &source : nullptr, idv, box);
    }
    if (status != 1) return rcall::failureList(1);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
      for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarReal(box[i]));
      rcall::setNames(res, {"xmin", "ymin", "xmax", "ymax"});
      UNPROTECT(1);
      return res;
    });
  });
}

// ---- Test routine ------------------------------------------------------------------

// ---- Grid levels -------------------------------------------------------------------

namespace {

// Levels run from 0 to 30: 2^L cells must fit a 32-bit count along a side.
const int32_t kMaxLevel = 30;

using CellWeightFcn = int (*)(double*, const double*, const double*, double, double, int32_t,
                              const ShpHeader*, FILE*, const int32_t*, const double*, int32_t);

// The cell-weight function of a main file's shape type, with the name its
// failure line gives; null for a type that has none. The references visit
// every cell for every record.
CellWeightFcn cellWeightFcn(int32_t shapeType, const char** name, bool reference = false) {
  switch (shapeType) {
    case ShapeType::Point:
      *name = "cWtFcn";
      return reference ? cWtFcnReference : cWtFcn;
    case ShapeType::PolyLine:
      *name = "lintFcn";
      return reference ? lintFcnReference : lintFcn;
    case ShapeType::Polygon:
      *name = "areaIntersection";
      return reference ? areaIntersectionReference : areaIntersection;
    default:
      *name = nullptr;
      return nullptr;
  }
}

// The same cell weights from the chosen records held in memory, on the cells
// of a grid as refineGrid lays them out.
int frameCellWeights(int32_t shapeType, const Frame& frame, double* celWt, const double* xc,
                     const double* yc, double d, int32_t count, const double* wts) {
  switch (shapeType) {
    case ShapeType::Point:
      return cWtFrame(celWt, xc, yc, d, d, count, frame, wts, true);
    case ShapeType::PolyLine:
      // A frame of lines read in place is measured where it lies.
      if (frame.lines) return lineViewWeights(celWt, xc, yc, d, d, count, *frame.lines, wts);
      return lintFrame(celWt, xc, yc, d, d, count, frame, wts);
    default:
      return areaFrame(celWt, xc, yc, d, d, count, frame, wts);
  }
}

// Refines the grid over the records of the open working shapefile, level by
// level, until no cell weighs more than the sampling interval, the heaviest
// cell is unchanged or the maximum level is passed. Returns 1 with the last
// grid, or -1 after printing the reason. Every step keeps the order and the
// arithmetic by which the grid and its weights are reproduced bit for bit.
//
// With `frame`, the cell weights come from the records held there, read
// once; otherwise the cell-weight function walks the file at every level.
int refineGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
               const double* wts, int32_t numIds, const Frame* frame, bool reference, Grid& g) {
  const double R = std::max(h.xmax - h.xmin, h.ymax - h.ymin);
  const double X0 = h.xmin - 0.04 * R;
  const double Y0 = h.ymin - 0.04 * R;
  const double X1 = X0 + 1.08 * R;
  const double Y1 = Y0 + 1.08 * R;

  // The single weight 2.0 against sint 1.0 and prevMax 3.0 lets the first
  // iteration run whenever the starting level is within the maximum.
  std::vector<double> celWt(1, 2.0), xc, yc;
  int32_t count = 1;
  double sint = 1.0;
  double prevMax = 3.0;
  double d = 0.0;

  int32_t L = 0;
  if (a.fromN) {
    L = static_cast<int32_t>(std::ceil(std::log(static_cast<double>(a.n)) / std::log(4.0)));
    if (L == 0) L = 1;
  } else {
    L = a.startLev;
  }
  Rprintf("Initial number of levels: %i \n", L);
  // No grid would be built; a grid beyond the maximum level is not offered.
  if (L > a.maxLev) {
    Rprintf("Error: Initial number of levels %i is above the maximum of %i in numLevels()\n", L,
            a.maxLev);
    printError("Error: Occured in grts\n");
    return -1;
  }

  for (;;) {
    rcall::interruptPoint();
    if (grid::any(celWt.data(), count, sint, 1) == 0) break;
    if (grid::maxWt(celWt.data(), count) == prevMax) break;
    if (L > a.maxLev) break;

    Rprintf("Current number of levels: %i \n", L);
    prevMax = grid::maxWt(celWt.data(), count);
    const int32_t m = static_cast<int32_t>(std::pow(2.0, L));
    d = (1.08 * R) / m;
    // The cell count is held in 32 bits by the cell-weight functions.
    const int64_t side = static_cast<int64_t>(m) + 1;
    const int64_t cells = side * side;
    if (cells > INT32_MAX) {
      printError("Error: Allocating memory in grts.\n");
      return -1;
    }
    std::vector<double> xs(static_cast<size_t>(side)), ys(static_cast<size_t>(side));
    if (grid::seq(xs.data(), X0, X1, static_cast<int32_t>(side)) != 1 ||
        grid::seq(ys.data(), Y0, Y1, static_cast<int32_t>(side)) != 1) {
      // Only an inverted box (from corrupt record boxes) gets here.
      printError("Error: Invalid shape box in numLevels()\n");
      printError("Error: Occured in grts\n");
      return -1;
    }
    double ux = 0.0, uy = 0.0;
    if (a.shift == 1) {
      // A draw may warn, and a warning may be an error: through the unwind path.
      rcall::unwindProtect([&] {
        ux = Rf_runif(0.0, d);
        uy = Rf_runif(0.0, d);
        return R_NilValue;
      });
    }
    // The previous grid goes before the next is allocated.
    celWt = std::vector<double>();
    xc = std::vector<double>();
    yc = std::vector<double>();
    xc.resize(static_cast<size_t>(cells));
    yc.resize(static_cast<size_t>(cells));
    grid::rep(xc.data(), xs.data(), static_cast<int32_t>(side), ux);
    grid::rep2(yc.data(), ys.data(), static_cast<int32_t>(side), uy);
    count = static_cast<int32_t>(cells);
    celWt.resize(static_cast<size_t>(cells));

    const char* name = nullptr;
    CellWeightFcn fcn = cellWeightFcn(h.shapeType, &name, reference);
    if (!fcn) {
      printError("Error: Invalid shape type in numLevels()\n");
      printError("Error: Occured in grts\n");
      return -1;
    }
    const int status =
        frame ? frameCellWeights(h.shapeType, *frame, celWt.data(), xc.data(), yc.data(), d, count,
                                 wts)
              : fcn(celWt.data(), xc.data(), yc.data(), d, d, count, &h, in, ids, wts, numIds);
    if (status != 1) {
      Rprintf("Error: In %s() in grts\n", name);
      return -1;
    }
    sint = grid::sum(celWt.data(), count) / a.n;

    int32_t increment = 1;
    if (L < a.maxLev) {
      for (int32_t k = 0; k < count; ++k) {
        if (!(celWt[k] > 0)) continue;
        const double q = celWt[k] / sint;
        const double c = std::ceil(std::log(q) / std::log(4.0));
        // A quotient that is not finite (sint 0 or negative, which only
        // negative weights can bring) gives no level of its own.
        if (std::isfinite(c) && c > increment) increment = static_cast<int32_t>(c);
      }
    }
    L += increment;
  }

  Rprintf("Final number of levels: %i \n", L - 1);
  g.nlev = L;
  g.d = d;
  g.xc = std::move(xc);
  g.yc = std::move(yc);
  g.celWt = std::move(celWt);
  g.sint = sint;
  return 1;
}

}  // namespace

int drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
             const double* wts, int32_t numIds, const Frame* frame, bool reference, Grid& g) {
  rcall::getRNGstate();
  int status;
  try {
    status = refineGrid(in, h, a, ids, wts, numIds, frame, reference, g);
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in grts.\n");
    status = -1;
  }
  rcall::putRNGstate();
  return status;
}

namespace {

// The working shapefile of the chosen records, and the grid over it. Returns
// 1 or -1 (the failure list, after printing its lines); throws the R error of
// a failed build once the working shapefile is gone.
int gridLevels(const std::string* source, const int32_t* ids, const double* wts, int32_t numIds,
               const LevelArgs& a, bool reference, Grid& g) {
  static const WorkingShapefile::Lines lines = {
      "Error: Creating temporary .shp file %s.\n", "Error: Occured in numLevels() in grts\n",
      "Error: Creating new shape temp shape file.\n", "Error: Combining multiple shape files.\n",
      "Error: Opening shape file in C function.\n"};
  WorkingShapefile ws;
  ShpHeader h;
  // The chosen records are kept as the working shapefile is written. When
  // they could not be kept there they are read back once, and a file that
  // cannot be read so is walked at every level, which reports its fault.
  HeldRecords held;
  FILE* in = ws.build(source, ids, numIds, h, lines, reference ? nullptr : &held);
  if (!in) return -1;
  Layout layout;
  if (!reference && !held.held && (h.shapeType == ShapeType::Point || h.shapeType == ShapeType::PolyLine ||
                                    h.shapeType == ShapeType::Polygon) &&
      layoutOf(h.shapeType, &layout)) {
    try {
      const IdIndex index(ids, numIds);
      held.held = loadFrame(in, h, layout, &index, held.frame) == WALK_OK;
    } catch (std::bad_alloc&) {
      held.frame = Frame();
    }
  }
  return drawGrid(in, h, a, ids, wts, numIds, held.held ? &held.frame : nullptr, reference, g);
}

}  // namespace

// numLevels(fileNamePrefix, sampleSize, shift, startLev, maxLev, ids, weights)
// returns list(nlev, dx, dy, xc, yc, cel.wt, sint) for the last grid, or
// list(NULL) after printing the reason. Levels are 0 to 30 and the sample
// size at least 1, else an R error naming the argument before any file is
// made. A starting level (given, or computed from the sample size) above the
// maximum level builds no grid: the call prints
// "Error: Initial number of levels <L> is above the maximum of <Lmax> in
// numLevels()" and "Error: Occured in grts" and answers list(NULL).
namespace {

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
    int status;
    {
      std::string source;
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = gridLevels(fileNamePrefix != R_NilValue ? &source : nullptr, INTEGER(ids),
                          REAL(weights), numIds, a, reference, g);
    }
    if (status != 1) return rcall::failureList(1);
    return gridList(g);
  });
}

}  // namespace

LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev) {
  LevelArgs a;
  a.n = rcall::scalarInteger(sampleSize, "sampleSize");
  if (a.n < 1) rcall::argError("sampleSize", "must be at least 1");
  a.shift = rcall::scalarInteger(shift, "shift");
  a.fromN = startLev == R_NilValue;
  a.startLev = 0;
  if (!a.fromN) {
    a.startLev = rcall::scalarInteger(startLev, "startLev");
    if (a.startLev < 0 || a.startLev > kMaxLevel)
      rcall::argError("startLev", "must be NULL or a level from 0 to 30");
  }
  a.maxLev = rcall::scalarInteger(maxLev, "maxLev");
  if (a.maxLev < 0 || a.maxLev > kMaxLevel)
    rcall::argError("maxLev", "must be a level from 0 to 30");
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

SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev,
                          SEXP maxLev, SEXP ids, SEXP weights) {
  return gridCall("numLevels", false, fileNamePrefix, sampleSize, shift, startLev, maxLev, ids,
                  weights);
}

SEXP quadrix_numLevelsReference(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift,
                                           SEXP startLev, SEXP maxLev, SEXP ids, SEXP weights) {
  return gridCall("quadrix_numLevelsReference", true, fileNamePrefix, sampleSize, shift,
                  startLev, maxLev, ids, weights);
}

// ---- Test routine: cell weights ---------------------------------------------------

namespace {

SEXP cellWeightsCall(const char* entryName, bool reference, SEXP path, SEXP kind, SEXP xc,
                     SEXP yc, SEXP w, SEXP h, SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    rcall::requireString(path, "path");
    rcall::requireString(kind, "kind");
    rcall::requireDouble(xc, "xc");
    rcall::requireDouble(yc, "yc");
    const int N = rcall::length32(xc, "xc");
    rcall::requireMinLength(yc, N, "yc", "xc");
    const double cw = rcall::scalarDouble(w, "w");
    const double ch = rcall::scalarDouble(h, "h");
    rcall::requireInteger(ids, "ids");
    rcall::requireDouble(weights, "weights");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(weights, m, "weights", "ids");
    const std::string k = rcall::firstString(kind);
    const char* name = nullptr;
    CellWeightFcn fcn = k == "cWtFcn"             ? cellWeightFcn(1, &name, reference)
                        : k == "lintFcn"          ? cellWeightFcn(3, &name, reference)
                        : k == "areaIntersection" ? cellWeightFcn(5, &name, reference)
                                                  : nullptr;
    if (!fcn) rcall::argError("kind", "must be \"cWtFcn\", \"lintFcn\" or \"areaIntersection\"");
    std::vector<double> celWt(static_cast<size_t>(N));
    int status;
    {
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{"cannot open 'path'"};
      ShpHeader hd;
      if (parseHeader(f.get(), &hd) != 1) throw rcall::RError{"cannot read the header of 'path'"};
      status = fcn(celWt.data(), REAL(xc), REAL(yc), cw, ch, N, &hd, f.get(), INTEGER(ids),
                   REAL(weights), m);
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SEXP v = Rf_allocVector(REALSXP, N);
      SET_VECTOR_ELT(res, 1, v);
      std::copy(celWt.begin(), celWt.end(), REAL(v));
      rcall::setNames(res, {"status", "cel.wt"});
      UNPROTECT(1);
      return res;
    });
  });
}

}  // namespace

SEXP quadrix_cellWeights(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h,
                                    SEXP ids, SEXP weights) {
  return cellWeightsCall("quadrix_cellWeights", false, path, kind, xc, yc, w, h, ids, weights);
}

SEXP quadrix_cellWeightsReference(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w,
                                             SEXP h, SEXP ids, SEXP weights) {
  return cellWeightsCall("quadrix_cellWeightsReference", true, path, kind, xc, yc, w, h, ids,
                         weights);
}

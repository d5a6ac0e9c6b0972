// Grid design: the grid refinement (numLevels) with its vector helpers, and
// the shape box. The R entry points are in r/design.cpp.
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
#include "base/hooks.h"
#include "base/messages.h"

// The working shapefile's lines of numLevels.
extern const WorkingShapefile::Lines gridShapefileLines = {
    text::creatingTemporaryShpFile, text::occuredNumLevels, text::creatingTempShapeFile,
    text::combiningShapeFiles, text::openingShapeFile};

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

// The working shapefile's lines of getShapeBox and linSampleIRS (texts are
// interface, as above).
extern const WorkingShapefile::Lines shapefileLines = {
    text::creatingTemporaryShapefile, text::occuredNumLevels, text::creatingShapefileBox,
    text::combiningShapefiles, text::openingShapefileC};

quadrix::Status shapeBox(const std::string* source, const std::vector<int32_t>& ids,
                         double box[4]) {
  WorkingShapefile ws;
  ShpHeader h;
  if (!ws.build(source, ids.data(), static_cast<int32_t>(ids.size()), h, shapefileLines))
    return quadrix::Status::Failed;
  box[0] = h.xmin, box[1] = h.ymin, box[2] = h.xmax, box[3] = h.ymax;
  return quadrix::Status::Ok;
}

// ---- Grid levels -------------------------------------------------------------------

CellWeightFcn cellWeightFcn(int32_t shapeType, const char** name) {
  switch (shapeType) {
    case ShapeType::Point:
      *name = "cWtFcn";
      return cWtFcn;
    case ShapeType::PolyLine:
      *name = "lintFcn";
      return lintFcn;
    case ShapeType::Polygon:
      *name = "areaIntersection";
      return areaIntersection;
    default:
      *name = nullptr;
      return nullptr;
  }
}

namespace {

// The same cell weights from the chosen records held in memory, on the cells
// of a grid as refineGrid lays them out; `pointCell` as cWtFrame's `cell`.
quadrix::Status frameCellWeights(int32_t shapeType, const Frame& frame, double* celWt,
                                 const double* xc, const double* yc, double d, int32_t count,
                                 const double* wts, int32_t* pointCell, const LevelArgs& a) {
  switch (shapeType) {
    case ShapeType::Point:
      return cWtFrame(celWt, xc, yc, d, d, count, frame, wts, true, pointCell, a.threads,
                      a.oneWeight, a.leftOut, a.numLeftOut);
    case ShapeType::PolyLine:
      // A frame of lines read in place is measured where it lies.
      if (frame.lines) return lineViewWeights(celWt, xc, yc, d, d, count, *frame.lines, wts, a.threads);
      return lintFrame(celWt, xc, yc, d, d, count, frame, wts);
    default:
      return areaFrame(celWt, xc, yc, d, d, count, frame, wts);
  }
}

// Refines the grid over the records, level by level, until no cell weighs
// more than the sampling interval, the heaviest cell is unchanged or the
// maximum level is passed. Ok with the last grid, or Failed after printing
// the reason. Every step keeps the order and the arithmetic by which the grid
// and its weights are reproduced bit for bit.
quadrix::Status refineGrid(const ShpHeader& h, const LevelArgs& a, const CellWeigher& weigher,
                           Grid& g) {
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
  if (a.levelLines) hooks::printf(text::initialLevels, L);
  // No grid would be built; a grid beyond the maximum level is not offered.
  if (L > a.maxLev) {
    hooks::printf(text::aboveMaximum, L, a.maxLev);
    printError(text::occuredGrts);
    return quadrix::Status::Failed;
  }

  for (;;) {
    hooks::interruptPoint();
    if (grid::any(celWt.data(), count, sint, 1) == 0) break;
    if (grid::maxWt(celWt.data(), count) == prevMax) break;
    if (L > a.maxLev) break;

    if (a.levelLines) hooks::printf(text::currentLevels, L);
    prevMax = grid::maxWt(celWt.data(), count);
    const int32_t m = static_cast<int32_t>(std::pow(2.0, L));
    d = (1.08 * R) / m;
    // The cell count is held in 32 bits by the cell-weight functions.
    const int64_t side = static_cast<int64_t>(m) + 1;
    const int64_t cells = side * side;
    if (cells > INT32_MAX) {
      printError(text::allocatingGrts);
      return quadrix::Status::Failed;
    }
    std::vector<double> xs(static_cast<size_t>(side)), ys(static_cast<size_t>(side));
    if (grid::seq(xs.data(), X0, X1, static_cast<int32_t>(side)) != 1 ||
        grid::seq(ys.data(), Y0, Y1, static_cast<int32_t>(side)) != 1) {
      // Only an inverted box (from corrupt record boxes) gets here.
      printError(text::invalidShapeBox);
      printError(text::occuredGrts);
      return quadrix::Status::Failed;
    }
    double ux = 0.0, uy = 0.0;
    if (a.shift == 1) {
      // A draw may warn, and a warning may be an error: through the unwind path.
      hooks::drawing([&] {
        ux = hooks::uniform(0.0, d);
        uy = hooks::uniform(0.0, d);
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

    if (!weigher.weigh) {
      printError(text::invalidShapeTypeLevels);
      printError(text::occuredGrts);
      return quadrix::Status::Failed;
    }
    const quadrix::Status status = weigher.weigh(celWt.data(), xc.data(), yc.data(), d, count);
    if (!quadrix::ok(status)) {
      hooks::printf(text::inGrtsFunction, weigher.name);
      return quadrix::Status::Failed;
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

  if (a.levelLines) hooks::printf(text::finalLevels, L - 1);
  g.nlev = L;
  g.d = d;
  g.xc = std::move(xc);
  g.yc = std::move(yc);
  g.celWt = std::move(celWt);
  g.sint = sint;
  return quadrix::Status::Ok;
}

}  // namespace

quadrix::Status refineLevels(const ShpHeader& h, const LevelArgs& a, const CellWeigher& weigher,
                             Grid& g) {
  if (a.ownDraws) hooks::loadDraws();
  quadrix::Status status;
  try {
    status = refineGrid(h, a, weigher, g);
  } catch (std::bad_alloc&) {
    printError(text::allocatingGrts);
    status = quadrix::Status::Failed;
  }
  if (a.ownDraws) hooks::saveDraws();
  return status;
}

quadrix::Status drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
                         const double* wts, int32_t numIds, const Frame* frame, Grid& g,
                         int32_t* pointCell) {
  CellWeigher weigher;
  const CellWeightFcn fcn = cellWeightFcn(h.shapeType, &weigher.name);
  if (fcn && frame) {
    // Every level's pass over a frame of points writes `pointCell`, so that
    // it holds the cells of the last grid, the one returned.
    weigher.weigh = [&](double* celWt, const double* xc, const double* yc, double d, int32_t count) {
      return frameCellWeights(h.shapeType, *frame, celWt, xc, yc, d, count, wts, pointCell, a);
    };
  } else if (fcn) {
    weigher.weigh = [&](double* celWt, const double* xc, const double* yc, double d, int32_t count) {
      return fcn(celWt, xc, yc, d, d, count, &h, in, ids, wts, numIds);
    };
  }
  return refineLevels(h, a, weigher, g);
}

quadrix::Status gridLevels(const std::string* source, const int32_t* ids, const double* wts,
                           int32_t numIds, const LevelArgs& a, Grid& g) {
  WorkingShapefile ws;
  ShpHeader h;
  // The chosen records are kept as the working shapefile is written. When
  // they could not be kept there they are read back once, and a file that
  // cannot be read so is walked at every level, which reports its fault.
  HeldRecords held;
  FILE* in = ws.build(source, ids, numIds, h, gridShapefileLines, &held);
  if (!in) return quadrix::Status::Failed;
  Layout layout;
  if (!held.held &&
      (h.shapeType == ShapeType::Point || h.shapeType == ShapeType::PolyLine ||
       h.shapeType == ShapeType::Polygon) &&
      layoutOf(h.shapeType, &layout)) {
    try {
      const IdIndex index(ids, numIds);
      held.held = quadrix::ok(loadFrame(in, h, layout, &index, held.frame));
    } catch (std::bad_alloc&) {
      held.frame = Frame();
    }
  }
  return drawGrid(in, h, a, ids, wts, numIds, held.held ? &held.frame : nullptr, g);
}

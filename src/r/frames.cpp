// Entry points on a frame held in memory. Each fills the library's `Frame`
// of chosen records from the R vectors and runs the same grid refinement,
// cell weights, placement and box code as its file counterpart, so that
// the same records in the same order give the same results bit for bit.
#include "r/frames.h"

#include <R_ext/Altrep.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "base/rcall.h"
#include "design/cellIndex.h"
#include "design/framePolygons.h"
#include "design/frameSource.h"
#include "design/grts.h"
#include "design/grtslin.h"
#include "design/grtspts.h"
#include "design/lineFrame.h"
#include "r/design.h"
#include "r/frameArgs.h"
#include "r/issues.h"
#include "base/messages.h"

namespace {

// Placement on points is not offered: lines and polygons only.
void requireLinesOrPolygons(const FrameVectors& fv, const char* arg) {
  if (fv.points()) rcall::argError(arg, text::linesOrPolygonsFrame);
}

// The side of the square grid whose N cells have corners xc, yc (yc at least
// as long as xc).
int32_t gridSide(SEXP xc, SEXP yc, int& N) {
  N = rcall::length32(xc, "xc");
  rcall::requireMinLength(yc, N, "yc", "xc");
  const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(N))));
  if (static_cast<int64_t>(side) * side != N) rcall::argError("xc", text::squareGrid);
  return side;
}

// The k cell numbers of `cells` (an integer vector), each 1..N.
const int32_t* cellNumbers(SEXP cells, int N, int& k) {
  k = rcall::length32(cells, "cells");
  const int32_t* sel = INTEGER(cells);
  for (int i = 0; i < k; ++i)
    if (sel[i] < 1 || sel[i] > N) rcall::argError("cells", text::cellNumbers);
  return sel;
}

// The ids of an entry point on points, or null for NULL: every record.
const int32_t* optionalIds(SEXP ids, const FrameVectors& fv, const char* arg) {
  if (ids == R_NilValue) {
    if (!fv.points()) rcall::argError(arg, text::pointsOnly);
    return nullptr;
  }
  checkFrameIds(ids, fv, arg);
  return INTEGER(ids);
}

// One weight per id, or null for NULL: weight 1 each.
const double* optionalWeights(SEXP weights, const FrameVectors& fv, int m, const char* arg,
                              const char* other) {
  if (weights == R_NilValue) {
    if (!fv.points()) rcall::argError(arg, text::pointsOnly);
    return nullptr;
  }
  rcall::requireDouble(weights, arg);
  rcall::requireMinLength(weights, m, arg, other);
  return REAL(weights);
}

// The ids and their weights of an entry point that takes NULL for both on
// points: pick (null for every record), their count, the weights (null for
// 1 each).
//
// A point entry (`oneWeight` true) also takes one weight, a vector of
// length 1, for every point: then `one` says that wts[0] is each point's.
//
// A point entry also takes ids all negative, as R's negative indices: every
// record but those, with no weights or one weight. The records left out
// (-ids, rising) are then in `leftOut`, 0-based, and the records are read
// in place without a pick.
struct ChosenIds {
  const int32_t* pick;
  int m;
  const double* wts;
  bool one = false;
  std::vector<int32_t> leftOut;
};

// Whether ids (an integer vector whose first id is negative) are negated
// records, rising and each 1..N: then `out` holds the records, 0-based.
std::vector<int32_t> leftOutIds(SEXP ids, const FrameVectors& fv) {
  const int k = rcall::length32(ids, "ids");
  const int32_t* v = INTEGER(ids);
  std::vector<int32_t> out(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    // NA is below every negated record: it is refused with the others.
    if (v[i] == NA_INTEGER || v[i] >= 0 || -v[i] > fv.numRecords || (i > 0 && !(-v[i] > -v[i - 1])))
      rcall::argError("ids", text::leftOutIds);
    out[static_cast<size_t>(i)] = -v[i] - 1;
  }
  return out;
}

ChosenIds chosenIds(SEXP ids, SEXP weights, const FrameVectors& fv, bool oneWeight = false) {
  if (oneWeight && fv.points() && TYPEOF(ids) == INTSXP && XLENGTH(ids) > 0 && INTEGER(ids)[0] < 0) {
    std::vector<int32_t> leftOut = leftOutIds(ids, fv);
    const int m = fv.numRecords;
    if (weights != R_NilValue && !(TYPEOF(weights) == REALSXP && XLENGTH(weights) == 1))
      rcall::argError("weights", text::leftOutWeights);
    // A weight given is every record's.
    const double* wts = weights == R_NilValue ? nullptr : REAL(weights);
    return ChosenIds{nullptr, m, wts, wts != nullptr, std::move(leftOut)};
  }
  const int32_t* pick = optionalIds(ids, fv, "ids");
  const int m = pick ? rcall::length32(ids, "ids") : fv.numRecords;
  if (oneWeight && fv.points() && m > 1 && TYPEOF(weights) == REALSXP && XLENGTH(weights) == 1)
    return ChosenIds{pick, m, REAL(weights), true, {}};
  return ChosenIds{pick, m, optionalWeights(weights, fv, m, "weights", "ids"), false, {}};
}

// The frame of points and the grid of a point entry, each checked as the
// entry's argument in this order: the frame list (of points), the corners
// xc and yc, the cell width dx and height dy.
struct PointGrid {
  FrameVectors fv;
  double w, h;
};

PointGrid pointGridArguments(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy) {
  FrameVectors fv = frameArgument(frame, "frame");
  if (!fv.points()) rcall::argError("frame", text::pointsFrame);
  rcall::requireDouble(xc, "xc");
  rcall::requireDouble(yc, "yc");
  const double w = rcall::scalarDouble(dx, "dx");
  const double h = rcall::scalarDouble(dy, "dy");
  return PointGrid{fv, w, h};
}

// pointInPolygonFile on the frame's chosen records, located by `work`:
// list(mdm, id).
SEXP pointsInFrame(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights, FramePointsWork work) {
  const FrameVectors fv = frameArgument(frame, "frame");
  requireLinesOrPolygons(fv, "frame");
  const PointArgs a = pointArgs(x, y, ids, weights, [&] { checkFrameIds(ids, fv, "ids"); });
  const int n = a.n, m = a.m;
  std::vector<double> values;
  std::vector<int32_t> numbers;
  {
    try {
      values.assign(static_cast<size_t>(n), 0.0);
      numbers.assign(static_cast<size_t>(n), -1);
    } catch (std::bad_alloc&) {
      printError(text::allocatingGrtsarea);
      return nullptr;
    }
    if (!work(fv, INTEGER(ids), m, REAL(weights), REAL(x), REAL(y), n, values.data(),
              numbers.data(), text::allocatingGrtsarea))
      return nullptr;
  }
  return inPolygonList(values, numbers);
}

// The library's location: by the index whenever it gives the walk's
// results, else by the walk of every chosen record over every point.
bool locateFramePoints(const FrameVectors& fv, const int32_t* ids, int32_t m, const double* wts,
                       const double* x, const double* y, int32_t n, double* values,
                       int32_t* numbers, const char* allocLine) {
  if (locatable(wts, m)) {
    try {
      indexedPoints(fv, ids, m, wts, x, y, n, values, numbers);
      return true;
    } catch (std::bad_alloc&) {
      // Nothing drawn, nothing printed: the walk starts afresh.
      std::fill(values, values + n, 0.0);
      std::fill(numbers, numbers + n, -1);
    }
  }
  return scanPoints(fv, ids, m, wts, x, y, n, values, numbers, allocLine);
}

}  // namespace


namespace {

// Whether the chosen points are read where they lie (Frame::view): ids
// strictly increasing, or none.
bool pointsInPlace(const FrameVectors& fv, const ChosenIds& picked) {
  Frame probe;
  return viewPoints(fv, picked.pick, picked.m, probe);
}

// The box of every record of a frame of points read in place (`view`)
// but those left out (rising, 0-based), as frameExtent grows it over the
// records kept: `box`, the box of every record, when no point left out
// lies on its edge (each edge is then held by a point kept), else the
// kept records' own.
void leftOutExtent(const FrameVectors& fv, const Frame& view, const std::vector<int32_t>& leftOut,
                   const double* box, double extent[4]) {
  bool edge = box == nullptr;
  for (size_t i = 0; !edge && i < leftOut.size(); ++i) {
    const double x = fv.x[leftOut[i]], y = fv.y[leftOut[i]];
    edge = x == box[0] || y == box[1] || x == box[2] || y == box[3];
  }
  if (!edge) {
    std::copy(box, box + 4, extent);
    return;
  }
  if (leftOut.size() == static_cast<size_t>(view.view.count)) {
    extent[0] = extent[1] = extent[2] = extent[3] = 0;
    return;
  }
  std::vector<int32_t> kept;
  kept.reserve(static_cast<size_t>(view.view.count) - leftOut.size());
  size_t next = 0;
  for (int32_t r = 0; r < view.view.count; ++r) {
    if (next < leftOut.size() && leftOut[next] == r) {
      ++next;
      continue;
    }
    kept.push_back(r + 1);
  }
  Frame chosen;
  viewPoints(fv, kept.data(), static_cast<int32_t>(kept.size()), chosen);
  frameExtent(chosen, extent);
}

// The grid over the chosen records of a frame (frameLevels' work). `box`,
// when not null, is the box of every record of a point frame read without
// ids, as frameExtent would grow it; `pointCell` (m entries) as drawGrid's,
// written only when the points are read in place. Ok with the grid, or
// Failed after printing the reason.
quadrix::Status frameGrid(const FrameVectors& fv, const LevelArgs& a, const ChosenIds& picked,
                          const double* box, int32_t* pointCell, Grid& g) {
  const int32_t* pick = picked.pick;
  const int m = picked.m;
  Frame chosen;
  LineView lines;
  if (lineView(fv, pick, m, lines)) chosen.lines = &lines;
  if (!chosen.lines && !chosenRecords(fv, pick, m, chosen, text::allocatingGrts))
    return quadrix::Status::Failed;
  if (!chosen.inPlace()) pointCell = nullptr;
  // The header the working shapefile of these records would have.
  ShpHeader h{};
  h.shapeType = fv.type;
  double extent[4];
  if (!picked.leftOut.empty()) {
    leftOutExtent(fv, chosen, picked.leftOut, box, extent);
  } else if (box)
    std::copy(box, box + 4, extent);
  else if (chosen.lines)
    lineViewExtent(lines, extent, a.threads);
  else
    frameExtent(chosen, extent);
  h.xmin = extent[0], h.ymin = extent[1], h.xmax = extent[2], h.ymax = extent[3];
  return drawGrid(nullptr, h, a, nullptr, picked.wts, m, &chosen, g, pointCell);
}

}  // namespace

SEXP frameLevels(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                 SEXP weights) {
  return rcall::productEntry("frameLevels", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    const LevelArgs a = levelArgs(sampleSize, shift, startLev, maxLev);
    // NULL ids and weights on points: every record (an empty one holds no
    // cell and widens no box), weight 1 each, read where they lie.
    const ChosenIds picked = chosenIds(ids, weights, fv);
    Grid g;
    if (!quadrix::ok(frameGrid(fv, a, picked, nullptr, nullptr, g))) return nullptr;
    return gridList(g);
  });
}

SEXP framePointGrid(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                    SEXP weights, SEXP box) {
  return rcall::productEntry("framePointGrid", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    if (!fv.points()) rcall::argError("frame", text::pointsFrame);
    LevelArgs a = levelArgs(sampleSize, shift, startLev, maxLev);
    const ChosenIds picked = chosenIds(ids, weights, fv, true);
    a.oneWeight = picked.one;
    a.leftOut = picked.leftOut.data();
    a.numLeftOut = static_cast<int32_t>(picked.leftOut.size());
    const double* extent = nullptr;
    if (box != R_NilValue) {
      if (TYPEOF(box) != REALSXP || XLENGTH(box) != 4) rcall::argError("box", text::boxOfFour);
      if (picked.pick) rcall::argError("box", text::boxWithoutIds);
      extent = REAL(box);
    }
    // The cells of the points, written level after level, are kept with
    // the last grid for its placement.
    PointCellMemo& memo = pointCellMemo();
    int32_t* cells = memo.space(picked.m);
    Grid g;
    if (!quadrix::ok(frameGrid(fv, a, picked, extent, cells, g))) return nullptr;
    const int32_t side = static_cast<int32_t>(std::llround(std::sqrt(static_cast<double>(g.xc.size()))));
    if (!pointsInPlace(fv, picked)) {
      memo.forget();
    } else {
      memo.keep(fv.x, fv.y, picked.pick, picked.m, g.xc.data(), g.yc.data(), side, g.d, g.d);
    }
    return gridList(g);
  });
}

SEXP frameBox(SEXP frame, SEXP ids) {
  return rcall::productEntry("frameBox", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    checkFrameIds(ids, fv, "ids");
    const int m = rcall::length32(ids, "ids");
    double box[4];
    {
      Frame chosen;
      if (!chosenRecords(fv, INTEGER(ids), m, chosen, text::allocatingGrts))
        return nullptr;
      frameExtent(chosen, box);
    }
    return boxList(box);
  });
}

SEXP frameLinSample(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return rcall::productEntry("frameLinSample", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { checkFrameIds(ids, fv, "ids"); });
    const int n = a.n, m = a.m;
    const double w = a.w, h = a.h;
    PlacedPoints out;
    quadrix::Status status = quadrix::Status::Failed;
    {
      const char* allocLine = cellWalkLines.alloc;
      Frame chosen;
      LineView lines;
      const bool inPlace = lineView(fv, INTEGER(ids), m, lines);
      if (!inPlace && !chosenRecords(fv, INTEGER(ids), m, chosen, allocLine))
        return nullptr;
      if (!out.allocate(n)) {
        printError(allocLine);
        return nullptr;
      }
      const IdIndex index(INTEGER(ids), m);
      const int threads = designThreads();
      rcall::getRNGstate();
      try {
        status = inPlace ? sampleLineView(lines, REAL(xc), REAL(yc), n, w, h, index, REAL(weights), out, threads)
                         : sampleFrameCells(chosen, REAL(xc), REAL(yc), n, w, h, index, REAL(weights), out);
      } catch (std::bad_alloc&) {
        printError(allocLine);
      }
      rcall::putRNGstate();
    }
    if (!quadrix::ok(status)) return nullptr;
    return placedPoints(out);
  });
}

SEXP framePointCells(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP cells) {
  return rcall::productEntry("framePointCells", [&]() -> SEXP {
    const PointGrid grid = pointGridArguments(frame, xc, yc, dx, dy);
    const FrameVectors& fv = grid.fv;
    const double w = grid.w, h = grid.h;
    checkFrameIds(ids, fv, "ids");
    rcall::requireInteger(cells, "cells");
    int N = 0;
    const int32_t side = gridSide(xc, yc, N);
    const int m = rcall::length32(ids, "ids");
    int k = 0;
    const int32_t* sel = cellNumbers(cells, N, k);
    std::vector<int32_t> point, cell;
    {
      std::vector<char> chosen;
      try {
        chosen.assign(static_cast<size_t>(N), 0);
        for (int i = 0; i < k; ++i) chosen[static_cast<size_t>(sel[i] - 1)] = 1;
        pointCells(REAL(xc), REAL(yc), side, w, h, fv.x, fv.y, INTEGER(ids), m, chosen, point,
                   cell);
      } catch (std::bad_alloc&) {
        printError(pointWalkLines.alloc);
        return nullptr;
      }
    }
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 2));
      SEXP p = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(point.size()));
      SET_VECTOR_ELT(res, 0, p);
      std::copy(point.begin(), point.end(), INTEGER(p));
      SEXP c = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cell.size()));
      SET_VECTOR_ELT(res, 1, c);
      std::copy(cell.begin(), cell.end(), INTEGER(c));
      rcall::setNames(guard, res, {"point", "cell"});
      return res;
    });
  });
}

SEXP framePlacePoints(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP sint, SEXP ids,
                      SEXP weights, SEXP cells, SEXP offsets) {
  return rcall::productEntry("framePlacePoints", [&]() -> SEXP {
    const PointGrid grid = pointGridArguments(frame, xc, yc, dx, dy);
    const FrameVectors& fv = grid.fv;
    const double w = grid.w, h = grid.h;
    const double interval = rcall::scalarDouble(sint, "sint");
    const ChosenIds picked = chosenIds(ids, weights, fv, true);
    const int32_t* pick = picked.pick;
    const int m = picked.m;
    const double* wts = picked.wts;
    rcall::requireInteger(cells, "cells");
    int N = 0;
    const int32_t side = gridSide(xc, yc, N);
    int k = 0;
    const int32_t* sel = cellNumbers(cells, N, k);
    rcall::requireDouble(offsets, "offsets");
    rcall::requireMinLength(offsets, k, "offsets", "cells");
    // The cells framePointGrid kept, when this is its grid on these points.
    const int32_t* pointCell =
        pointCellMemo().take(fv.x, fv.y, pick, m, REAL(xc), REAL(yc), side, w, h);
    std::vector<int32_t> site;
    bool fits = false;
    {
      const PointSiteFrame f{REAL(xc), REAL(yc), side, w, h, fv.x, fv.y, pick, m, wts, interval,
                             pointCell, designThreads(), picked.one, picked.leftOut.data(),
                             static_cast<int32_t>(picked.leftOut.size())};
      bool failed = false;
      rcall::getRNGstate();
      try {
        placePointSites(f, sel, REAL(offsets), k, site, fits);
      } catch (std::bad_alloc&) {
        failed = true;
      }
      rcall::putRNGstate();
      releaseLargePointWork();
      if (failed) {
        printError(pointWalkLines.alloc);
        return nullptr;
      }
    }
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 2));
      SEXP id = Rf_allocVector(INTSXP, k);
      SET_VECTOR_ELT(res, 0, id);
      int* out = INTEGER(id);
      for (int s = 0; s < k; ++s) {
        const int32_t p = site[static_cast<size_t>(s)];
        out[s] = p < 0 ? NA_INTEGER : pick ? pick[p] : p + 1;
      }
      SET_VECTOR_ELT(res, 1, Rf_ScalarLogical(fits ? TRUE : FALSE));
      rcall::setNames(guard, res, {"id", "fits"});
      return res;
    });
  });
}

SEXP framePointInPolygonCall(const char* entryName, FramePointsWork work, SEXP frame, SEXP x,
                             SEXP y, SEXP ids, SEXP weights) {
  return rcall::productEntry(entryName, [&]() -> SEXP {
    return pointsInFrame(frame, x, y, ids, weights, work);
  });
}

SEXP framePointInPolygon(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights) {
  return framePointInPolygonCall("framePointInPolygon", locateFramePoints, frame, x, y, ids,
                                 weights);
}

SEXP framePlacePolygons(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids,
                        SEXP weights) {
  return rcall::productEntry("framePlacePolygons", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    const PlacementArgs a = placementArgs(xc, yc, dx, dy, ids, weights,
                                          [&] { checkFrameIds(ids, fv, "ids"); });
    PolygonSites sites;
    bool ok = false;
    {
      rcall::getRNGstate();
      try {
        ok = placeInPolygons(fv, INTEGER(ids), a.m, REAL(weights), REAL(xc), REAL(yc), a.n, a.w,
                             a.h, sites);
      } catch (std::bad_alloc&) {
        printError(text::allocatingGrtsarea);
      }
      rcall::putRNGstate();
    }
    if (!ok) return nullptr;
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 4));
      SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sites.x.size()));
      SET_VECTOR_ELT(res, 0, x);
      std::copy(sites.x.begin(), sites.x.end(), REAL(x));
      SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sites.y.size()));
      SET_VECTOR_ELT(res, 1, y);
      std::copy(sites.y.begin(), sites.y.end(), REAL(y));
      SEXP id = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(sites.id.size()));
      SET_VECTOR_ELT(res, 2, id);
      std::copy(sites.id.begin(), sites.id.end(), INTEGER(id));
      SET_VECTOR_ELT(res, 3, Rf_ScalarInteger(sites.open));
      rcall::setNames(guard, res, {"x", "y", "id", "open"});
      return res;
    });
  });
}

SEXP frameSizes(SEXP frame) {
  return rcall::productEntry("frameSizes", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    // A point measures 1, or 0 when empty: written straight into the result.
    if (fv.points())
      return rcall::build([&](rcall::Protect&) {
        SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(fv.numRecords));
        double* out = REAL(res);
        for (int32_t r = 0; r < fv.numRecords; ++r) out[r] = fv.empty(r) ? 0.0 : 1.0;
        return res;
      });
    std::vector<double> sizes(static_cast<size_t>(fv.numRecords), 0.0);
    {
      std::vector<ShpPoint> ring;
      for (int32_t r = 0; r < fv.numRecords; ++r) {
        if ((r & 0xffff) == 0) rcall::interruptPoint();
        if (fv.empty(r)) continue;
        sizes[r] = fv.type == ShapeType::PolyLine ? frameLineLength(fv, r) : frameNetArea(fv, r, ring);
      }
    }
    return rcall::build([&](rcall::Protect&) {
      SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sizes.size()));
      std::copy(sizes.begin(), sizes.end(), REAL(res));
      return res;
    });
  });
}

SEXP sfPointCoordinates(SEXP points) {
  return rcall::productEntry("sfPointCoordinates", [&]() -> SEXP {
    if (TYPEOF(points) != VECSXP) rcall::argError("points", text::pointList);
    const R_xlen_t n = XLENGTH(points);
    bool numeric = true;
    SEXP res = rcall::build([&](rcall::Protect& guard) {
      SEXP out = guard(Rf_allocVector(VECSXP, 4));
      SEXP xs = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(out, 0, xs);
      SEXP ys = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(out, 1, ys);
      SEXP bs = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(out, 2, bs);
      double* x = REAL(xs);
      double* y = REAL(ys);
      // The box of the points grown in the same pass, as frameExtent grows
      // it over every record: from the first point whose coordinates are
      // both numbers, by the same comparisons in the same order.
      PointBox box;
      // Every point is an object of its own, far from the others: each is
      // fetched into the cache some points ahead of its reading (its header
      // and, 48 bytes on, its coordinates).
      // The elements are read from the list's memory, each point's type,
      // length and values by one call apiece.
      const R_xlen_t ahead = 32;
      const SEXP* elts = static_cast<const SEXP*>(DATAPTR_RO(points));
      for (R_xlen_t i = 0; i < n; ++i) {
#if defined(__GNUC__)
        if (i + ahead < n) {
          const char* next = reinterpret_cast<const char*>(elts[i + ahead]);
          __builtin_prefetch(next);
          __builtin_prefetch(next + 48);
        }
#endif
        const SEXP p = elts[i];
        const int type = TYPEOF(p);
        const R_xlen_t len = XLENGTH(p);
        x[i] = y[i] = NA_REAL;
        if (type == REALSXP) {
          if (len >= 2) {
            const double* v = REAL_RO(p);
            x[i] = v[0], y[i] = v[1];
          }
        } else if (type == INTSXP) {
          const int* v = INTEGER(p);
          if (len >= 2 && v[0] != NA_INTEGER && v[1] != NA_INTEGER) x[i] = v[0], y[i] = v[1];
        } else {
          numeric = false;
          break;
        }
        box.add(x[i], y[i]);
      }
      box.get(REAL(bs));
      SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(static_cast<int>(box.empties)));
      rcall::setNames(guard, out, {"x", "y", "box", "empties"});
      return out;
    });
    if (!numeric) rcall::argError("points", text::pointList);
    return res;
  });
}

// ---- A vector of one value

namespace {

// A double or logical vector whose every element is one value, held as the
// value and the length (data1: c(value, length), doubles) until something
// asks for its memory: then it is written out once (data2) and read from
// there. A frame of points without an empty one keeps such vectors of its
// sizes and emptiness, and a design of its inclusion probabilities: most
// uses read a few elements or a region at a time, and a vector of a million
// values would be written at every reading and every design.
R_altrep_class_t constantReal, constantLogical;

R_xlen_t constantLength(SEXP x) {
  return static_cast<R_xlen_t>(REAL(R_altrep_data1(x))[1]);
}

double constantValue(SEXP x) { return REAL(R_altrep_data1(x))[0]; }

// The memory of a written-out vector of either type.
template <class T>
T* valuesOf(SEXP v);
template <>
double* valuesOf<double>(SEXP v) { return REAL(v); }
template <>
int* valuesOf<int>(SEXP v) { return LOGICAL(v); }

// The vector's value as an element of type T: NA of a logical is held as
// NA_real_.
template <class T>
T constantAs(double value) {
  return std::is_same<T, int>::value && std::isnan(value) ? static_cast<T>(NA_LOGICAL)
                                                          : static_cast<T>(value);
}

template <int Type, class T>
T* constantFull(SEXP x) {
  SEXP full = R_altrep_data2(x);
  if (full == R_NilValue) {
    const R_xlen_t n = constantLength(x);
    full = Rf_allocVector(Type, n);
    R_set_altrep_data2(x, full);
    std::fill(valuesOf<T>(full), valuesOf<T>(full) + n, constantAs<T>(constantValue(x)));
  }
  return valuesOf<T>(full);
}

const void* constantDataOrNull(SEXP x) {
  SEXP full = R_altrep_data2(x);
  return full == R_NilValue ? nullptr : DATAPTR_RO(full);
}

template <class T>
T constantElt(SEXP x, R_xlen_t i) {
  SEXP full = R_altrep_data2(x);
  if (full != R_NilValue) return valuesOf<T>(full)[i];
  return constantAs<T>(constantValue(x));
}

// A region at a time (sum(), any() and the like read so): the value looked
// up once.
template <class T>
R_xlen_t constantRegion(SEXP x, R_xlen_t i, R_xlen_t n, T* buf) {
  const R_xlen_t len = constantLength(x);
  const R_xlen_t k = i < len ? std::min(n, len - i) : 0;
  SEXP full = R_altrep_data2(x);
  if (full != R_NilValue)
    std::copy(valuesOf<T>(full) + i, valuesOf<T>(full) + i + k, buf);
  else
    std::fill(buf, buf + k, constantElt<T>(x, i));
  return k;
}

// The least or the largest of a double vector of one value (R's min() and
// max() ask so before reading it): the value itself, unless the vector is
// written out, empty or of a value that is not a number, which R's own
// reading then takes.
SEXP constantExtreme(SEXP x, Rboolean) {
  const double v = constantValue(x);
  if (R_altrep_data2(x) != R_NilValue || constantLength(x) == 0 || std::isnan(v)) return nullptr;
  return Rf_ScalarReal(v);
}

// The sum of a double vector of one value, as R's sum() takes it: the
// value added element after element in extended precision, an overflow
// infinite (the same exceptions as constantExtreme's).
SEXP constantSum(SEXP x, Rboolean) {
  const double v = constantValue(x);
  if (R_altrep_data2(x) != R_NilValue || std::isnan(v)) return nullptr;
  const long double s = repeatedSum<long double>(v, static_cast<int64_t>(constantLength(x)));
  const long double most = std::numeric_limits<double>::max();
  return Rf_ScalarReal(s > most ? R_PosInf : s < -most ? R_NegInf : static_cast<double>(s));
}

}  // namespace

namespace {

// The methods the two classes share: the length, the memory (written out
// on first use) and the memory when already written.
template <int Type, class T>
void setConstantMethods(R_altrep_class_t cls) {
  R_set_altrep_Length_method(cls, constantLength);
  R_set_altvec_Dataptr_method(cls, [](SEXP x, Rboolean) -> void* { return constantFull<Type, T>(x); });
  R_set_altvec_Dataptr_or_null_method(cls, constantDataOrNull);
}

}  // namespace

void registerFrameClasses(DllInfo* dll) {
  constantReal = R_make_altreal_class("constant_real", "quadrix", dll);
  setConstantMethods<REALSXP, double>(constantReal);
  R_set_altreal_Elt_method(constantReal, constantElt<double>);
  R_set_altreal_Get_region_method(constantReal, constantRegion<double>);
  R_set_altreal_Min_method(constantReal, constantExtreme);
  R_set_altreal_Max_method(constantReal, constantExtreme);
  R_set_altreal_Sum_method(constantReal, constantSum);
  constantLogical = R_make_altlogical_class("constant_logical", "quadrix", dll);
  setConstantMethods<LGLSXP, int>(constantLogical);
  R_set_altlogical_Elt_method(constantLogical, constantElt<int>);
  R_set_altlogical_Get_region_method(constantLogical, constantRegion<int>);
}

SEXP constantVector(SEXP value, SEXP length) {
  return rcall::productEntry("constantVector", [&]() -> SEXP {
    const bool logical = TYPEOF(value) == LGLSXP;
    if (!(logical || TYPEOF(value) == REALSXP) || XLENGTH(value) != 1)
      rcall::argError("value", text::oneValue);
    const double v = logical ? (LOGICAL(value)[0] == NA_LOGICAL ? NA_REAL : LOGICAL(value)[0])
                             : REAL(value)[0];
    const double n = rcall::scalarDouble(length, "length");
    // Lengths are whole numbers a double holds exactly.
    if (!(n >= 0 && n <= 4503599627370496.0 && n == std::floor(n)))
      rcall::argError("length", text::wholeLength);
    return rcall::build([&](rcall::Protect& p) {
      SEXP state = p(Rf_allocVector(REALSXP, 2));
      REAL(state)[0] = v;
      REAL(state)[1] = n;
      return R_new_altrep(logical ? constantLogical : constantReal, state, R_NilValue);
    });
  });
}

SEXP constantValueOf(SEXP x) {
  return rcall::productEntry("constantValueOf", [&]() -> SEXP {
    const bool held = TYPEOF(x) == REALSXP && ALTREP(x) && R_altrep_inherits(x, constantReal) &&
                      R_altrep_data2(x) == R_NilValue;
    if (!held) return R_NilValue;
    const double v = constantValue(x);
    return rcall::build([&](rcall::Protect&) { return Rf_ScalarReal(v); });
  });
}

SEXP framePositiveRecords(SEXP weights, SEXP empty) {
  return rcall::productEntry("framePositiveRecords", [&]() -> SEXP {
    rcall::requireDouble(weights, "weights");
    const int32_t n = rcall::length32(weights, "weights");
    if (TYPEOF(empty) != LGLSXP || XLENGTH(empty) != n) rcall::argError("empty", text::flagPerWeight);
    const double* w = REAL(weights);
    const int* e = LOGICAL(empty);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) m += (w[i] > 0) & (e[i] != TRUE);
    return rcall::build([&](rcall::Protect& p) {
      SEXP keep = p(Rf_allocVector(INTSXP, m));
      int* k = INTEGER(keep);
      for (int32_t i = 0, j = 0; i < n; ++i)
        if ((w[i] > 0) & (e[i] != TRUE)) k[j++] = i + 1;
      return keep;
    });
  });
}

SEXP readShapeFrame(SEXP path) {
  return rcall::productEntry("readShapeFrame", [&](Issues& issues) -> SEXP {
    rcall::requireString(path, "path");
    FrameData d;
    // The points of a point file are read into the R vectors themselves,
    // sized for as many point records as the file can hold.
    rcall::Protect held;
    SEXP xs = R_NilValue, ys = R_NilValue;
    d.space = [&](int64_t n, double*& x, double*& y) {
      auto vector = [&] {
        return held(rcall::unwindProtect([&] { return Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)); }));
      };
      xs = vector();
      ys = vector();
      x = REAL(xs);
      y = REAL(ys);
    };
    const quadrix::Status status = readFrameFile(rcall::firstString(path), d, issues);
    if (!quadrix::ok(status)) return nullptr;
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 10));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(d.type));
      // The points read into their R vectors, cut to the records read.
      auto spaced = [&](int k, SEXP v) {
        if (XLENGTH(v) == d.count) {
          SET_VECTOR_ELT(res, k, v);
          return;
        }
        SEXP s = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(d.count));
        SET_VECTOR_ELT(res, k, s);
        std::copy(REAL(v), REAL(v) + d.count, REAL(s));
      };
      auto real = [&](int k, const std::vector<double>& v) {
        SEXP s = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
        SET_VECTOR_ELT(res, k, s);
        std::copy(v.begin(), v.end(), REAL(s));
      };
      auto integer = [&](int k, const std::vector<int32_t>& v) {
        SEXP s = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
        SET_VECTOR_ELT(res, k, s);
        std::copy(v.begin(), v.end(), INTEGER(s));
      };
      if (d.inSpace) {
        spaced(1, xs);
        spaced(2, ys);
      } else {
        real(1, d.x);
        real(2, d.y);
      }
      if (d.type != ShapeType::Point) {
        integer(3, d.part);
        integer(4, d.record);
      }
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 5, box);
      std::copy(d.box, d.box + 4, REAL(box));
      SET_VECTOR_ELT(res, 6, Rf_ScalarInteger(d.turned));
      if (d.type == ShapeType::Point) SET_VECTOR_ELT(res, 7, Rf_ScalarInteger(static_cast<int>(d.empties)));
      // A line file's record lengths, when every coordinate is one a design
      // takes: the frame needs no other walk of the vertices.
      if (d.type == ShapeType::PolyLine && d.finite) {
        real(8, d.sizes);
        SEXP e = Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(d.sizes.size()));
        SET_VECTOR_ELT(res, 9, e);
        int* empty = LOGICAL(e);
        for (size_t r = 0; r < d.sizes.size(); ++r) empty[r] = d.record[r] == d.record[r + 1];
      }
      rcall::setNames(p, res, {"type", "x", "y", "part", "record", "box", "turned", "empties", "sizes", "empty"});
      return res;
    });
  });
}


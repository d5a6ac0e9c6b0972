// Entry points on a frame held in memory. Each fills the library's `Frame`
// of chosen records from the R vectors and runs the same grid refinement,
// cell weights, placement and box code as its file counterpart, so that
// the same records in the same order give the same results bit for bit.
#include "frames.h"

#include <cmath>
#include <new>
#include <vector>

#include "cellIndex.h"
#include "frameSource.h"
#include "grts.h"
#include "grtsarea.h"
#include "grtslin.h"
#include "rcall.h"

namespace {

// Sums the lengths of the segments within each part, in vertex order, into
// one running total: no segment joins the end of a part to the next start.
double lineLength(const FrameVectors& fv, int32_t r) {
  double length = 0;
  // The vector fv.record holds the index of a record's first part, so record r owns the parts from
  // record[r] up to, but not including, record[r + 1]. With record = {0, 2, 3}, record 0 has parts
  // 0 and 1 and record 1 has part 2.
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p)
    for (int64_t i = fv.part[p]; i + 1 < fv.partEnd(p); ++i) {
      const double dx = fv.x[i + 1] - fv.x[i];
      const double dy = fv.y[i + 1] - fv.y[i];
      length += std::sqrt(dx * dx + dy * dy);
    }
  return length;
}

// The signed areas of the rings summed: outer rings (clockwise) less holes.
double netArea(const FrameVectors& fv, int32_t r, std::vector<ShpPoint>& ring) {
  double area = 0;
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
    // Clearing keeps the capacity, so the buffer the caller lends is reused from ring to ring and
    // from record to record.
    ring.clear();
    for (int64_t i = fv.part[p]; i < fv.partEnd(p); ++i) ring.push_back(ShpPoint{fv.x[i], fv.y[i]});
    // The last argument is the index of the final vertex, not a count: a ring of five vertices
    // passes 0 and 4. An outer ring of area 10 adds 10 and a hole of area 3 adds -3, which leaves
    // 7.
    area += calcArea(ring.data(), 0, static_cast<int32_t>(ring.size()) - 1);
  }
  return area;
}

// The order of box is fixed: xmin, ymin, xmax, ymax, as frameExtent fills it. The R allocations
// run inside unwindProtect because R reports a failure by a jump, which would otherwise skip C++
// destructors.
SEXP boxList(const double box[4]) {
  return rcall::unwindProtect([&] {
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
    // The new scalar goes straight into the protected list with no allocation in between, so it
    // needs no PROTECT of its own.
    for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarReal(box[i]));
    rcall::setNames(res, {"xmin", "ymin", "xmax", "ymax"});
    UNPROTECT(1);
    return res;
  });
}

// Placement on points is not offered: lines and polygons only.
void requireLinesOrPolygons(const FrameVectors& fv, const char* arg) {
  if (fv.points()) rcall::argError(arg, "must be a frame of lines or polygons");
}

// Fills `frame` with the chosen records, printing `allocLine` when they
// cannot be held; false then.
bool chosenRecords(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame,
                   const char* allocLine) {
  try {
    // The index is gone when this function returns, so whatever callers need from it must already
    // be in the frame, such as the id positions that framePointInPolygon uses to find weights.
    const IdIndex index(ids, m);
    fillFrame(fv, &index, frame);
    return true;
  } catch (std::bad_alloc&) {
    // A fill that stopped halfway leaves a partial frame; replacing it gives that memory back and
    // keeps callers from seeing some of the records.
    frame = Frame();
    printError(allocLine);
    return false;
  }
}

}  // namespace

extern "C" {

// Validates the arguments, copies the chosen records, and lets drawGrid refine the grid over them
// into g. Weights are matched to ids by position, so there must be at least as many weights as
// ids.
SEXP frameLevels(SEXP frame, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev, SEXP ids,
                 SEXP weights) {
  return rcall::entry("frameLevels", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    const LevelArgs a = levelArgs(sampleSize, shift, startLev, maxLev);
    checkFrameIds(ids, fv, "ids");
    rcall::requireDouble(weights, "weights");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(weights, m, "weights", "ids");
    Grid g;
    // Stays -1 when the records cannot be held, so the single test after the block catches that
    // case as well as a drawGrid result other than 1.
    int status = -1;
    {
      Frame chosen;
      if (chosenRecords(fv, INTEGER(ids), m, chosen, "Error: Allocating memory in grts.\n")) {
        // The header the working shapefile of these records would have.
        ShpHeader h{};
        // Just the shape type and the box are filled in; the other header fields keep the zeros of
        // h{}.
        h.shapeType = fv.type;
        double box[4];
        // The extent covers the chosen records, not the whole frame, so other ids on the same
        // frame can give the grid another starting box.
        frameExtent(chosen, box);
        h.xmin = box[0], h.ymin = box[1], h.xmax = box[2], h.ymax = box[3];
        status = drawGrid(nullptr, h, a, nullptr, REAL(weights), m, &chosen, false, g);
      }
    }
    if (status != 1) return rcall::failureList(1);
    return gridList(g);
  });
}

// Takes the same steps as frameLevels up to the extent, so for the same frame and ids it returns
// the box that frameLevels puts in its header.
SEXP frameBox(SEXP frame, SEXP ids) {
  return rcall::entry("frameBox", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    checkFrameIds(ids, fv, "ids");
    const int m = rcall::length32(ids, "ids");
    // Declared outside the block so that it outlives the copied records, which are freed before
    // the R list is allocated.
    double box[4];
    {
      Frame chosen;
      if (!chosenRecords(fv, INTEGER(ids), m, chosen, "Error: Allocating memory in grts.\n"))
        return rcall::failureList(1);
      frameExtent(chosen, box);
    }
    return boxList(box);
  });
}

SEXP frameLinSample(SEXP frame, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids, SEXP weights) {
  return rcall::entry("frameLinSample", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    rcall::requireDouble(xc, "xc");
    rcall::requireDouble(yc, "yc");
    const double w = rcall::scalarDouble(dx, "dx");
    const double h = rcall::scalarDouble(dy, "dy");
    checkFrameIds(ids, fv, "ids");
    rcall::requireDouble(weights, "weights");
    const int n = rcall::length32(xc, "xc");
    const int m = rcall::length32(ids, "ids");
    // The length of xc sets the number of cells; a longer yc is accepted and its surplus values
    // are not counted in n.
    rcall::requireMinLength(yc, n, "yc", "xc");
    rcall::requireMinLength(weights, m, "weights", "ids");
    PlacedPoints out;
    int status = -1;
    {
      const char* allocLine = "Error: Allocating memory in grtslin\n";
      Frame chosen;
      if (!chosenRecords(fv, INTEGER(ids), m, chosen, allocLine)) return rcall::failureList(1);
      // Room for the results is taken before the generator state is loaded, so running out of
      // memory here leaves R's random stream untouched.
      if (!out.allocate(n)) {
        printError(allocLine);
        return rcall::failureList(1);
      }
      const IdIndex index(INTEGER(ids), m);
      // R's generator state has to be loaded before the first draw and stored after the last one.
      rcall::getRNGstate();
      // Catching bad_alloc between the two state calls lets control still reach putRNGstate;
      // status is then still -1 and the call ends in the failure list.
      try {
        status = sampleFrameCells(chosen, REAL(xc), REAL(yc), n, w, h, index, REAL(weights), out);
      } catch (std::bad_alloc&) {
        printError(allocLine);
      }
      rcall::putRNGstate();
    }
    if (status != 1) return rcall::failureList(1);
    return placedPoints(out);
  });
}

SEXP framePointInPolygon(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights) {
  return rcall::entry("framePointInPolygon", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    requireLinesOrPolygons(fv, "frame");
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    checkFrameIds(ids, fv, "ids");
    rcall::requireDouble(weights, "weights");
    const int n = rcall::length32(x, "x");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(y, n, "y", "x");
    rcall::requireMinLength(weights, m, "weights", "ids");
    const char* allocLine = "Error: Allocating memory in grtsarea\n";
    std::vector<double> values;
    std::vector<int32_t> numbers;
    {
      Frame chosen;
      if (!chosenRecords(fv, INTEGER(ids), m, chosen, allocLine)) return rcall::failureList(1);
      try {
        // These starting values are the answer for a point that no record claims: mdm 0 and id -1.
        values.assign(static_cast<size_t>(n), 0.0);
        numbers.assign(static_cast<size_t>(n), -1);
      } catch (std::bad_alloc&) {
        printError(allocLine);
        return rcall::failureList(1);
      }
      // Records in frame order, each claiming the points it holds first.
      const double* wts = REAL(weights);
      // The box vector holds four doubles per record, so record 3 starts at index 12. The weight
      // is found through position[r], not r: with ids {7, 2}, record 2 has position 1 and takes
      // wts[1], even if it comes first in the frame.
      for (int32_t r = 0; r < chosen.size(); ++r)
        claimRecordPoints(chosen.box.data() + 4 * static_cast<size_t>(r), chosen.vertices(r),
                          chosen.numPoints(r), chosen.partStarts(r), chosen.numParts(r),
                          chosen.number[r], &wts[chosen.position[r]], values.data(),
                          numbers.data(), REAL(x), REAL(y), n);
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
      SEXP mdm = Rf_allocVector(REALSXP, n);
      // Storing the vector in the protected list at once keeps it alive through the next
      // allocation, which may run the garbage collector.
      SET_VECTOR_ELT(res, 0, mdm);
      SEXP id = Rf_allocVector(INTSXP, n);
      SET_VECTOR_ELT(res, 1, id);
      std::copy(values.begin(), values.end(), REAL(mdm));
      std::copy(numbers.begin(), numbers.end(), INTEGER(id));
      rcall::setNames(res, {"mdm", "id"});
      UNPROTECT(1);
      return res;
    });
  });
}

// Returns one size per record of the whole frame, in record order: 1 for a point, the length for
// lines, and the net area otherwise. Empty records keep the initial 0, so the result lines up with
// the record numbers.
SEXP frameSizes(SEXP frame) {
  return rcall::entry("frameSizes", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    std::vector<double> sizes(static_cast<size_t>(fv.numRecords), 0.0);
    {
      std::vector<ShpPoint> ring;
      for (int32_t r = 0; r < fv.numRecords; ++r) {
        // True for r = 0, 65536, 131072 and so on, which lets a user interrupt a long run without
        // paying for the check at each record.
        if ((r & 0xffff) == 0) rcall::interruptPoint();
        if (fv.empty(r)) continue;
        sizes[r] = fv.type == 1 ? 1.0 : fv.type == 3 ? lineLength(fv, r) : netArea(fv, r, ring);
      }
    }
    return rcall::unwindProtect([&] {
      // Nothing is allocated after this vector, so it can go without PROTECT.
      SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(sizes.size()));
      std::copy(sizes.begin(), sizes.end(), REAL(res));
      return res;
    });
  });
}

SEXP readShapeFrame(SEXP path) {
  return rcall::entry("readShapeFrame", [&]() -> SEXP {
    rcall::requireString(path, "path");
    FrameData d;
    const int status = readFrameFile(rcall::firstString(path), d);
    // Success is 0 here, unlike the 1 that drawGrid and sampleFrameCells return, and a nonzero
    // status is handed on to the failure list as it is.
    if (status != 0) return rcall::failureList(status);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 7));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(d.type));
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
      real(1, d.x);
      real(2, d.y);
      // For points, elements 3 and 4 keep the NULL that a new R list starts with. The list still
      // has seven elements, so the names below fit both cases.
      if (d.type != 1) {
        integer(3, d.part);
        integer(4, d.record);
      }
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 5, box);
      std::copy(d.box, d.box + 4, REAL(box));
      SET_VECTOR_ELT(res, 6, Rf_ScalarInteger(d.turned));
      rcall::setNames(res, {"type", "x", "y", "part", "record", "box", "turned"});
      UNPROTECT(1);
      return res;
    });
  });
}

}  // extern "C"

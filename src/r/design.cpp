// The grid design's entry points: each checks its arguments, runs the work of
// design/ and builds the R result.
#include "r/design.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/rcall.h"
#include "design/grtsarea.h"
#include "design/grtspts.h"
#include "design/grtslin.h"
#include "design/irslin.h"
#include "design/pickGridCells.h"
#include "design/ranho.h"
#include "design/strata.h"
#include "geom/geom.h"
#include "index/kdtree.h"
#include "base/hooks.h"
#include "base/messages.h"
#include "r/frameArgs.h"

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

// ---- Strata ---------------------------------------------------------------------

namespace {

// The stratum code (1-based, 0 for none) of every CHARSXP met, by its
// address: R keeps one CHARSXP per string and encoding, so a string met
// again is found without reading it. Open addressing on a table at most
// half full.
class CodeTable {
 public:
  explicit CodeTable(size_t expected) {
    size_t size = 16;
    while (size < 2 * expected) size <<= 1;
    keys_.assign(size, nullptr);
    codes_.assign(size, 0);
  }
  // The slot of `key`: its own, or the empty one where it would go.
  size_t slot(SEXP key) const {
    const size_t mask = keys_.size() - 1;
    size_t i = (reinterpret_cast<uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull >> 20 & mask;
    while (keys_[i] && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }
  bool has(size_t i) const { return keys_[i] != nullptr; }
  int32_t code(size_t i) const { return codes_[i]; }
  void put(size_t i, SEXP key, int32_t code) {
    keys_[i] = key;
    codes_[i] = code;
    if (2 * ++held_ > keys_.size()) grow();
  }

 private:
  void grow() {
    std::vector<SEXP> keys;
    std::vector<int32_t> codes;
    keys.swap(keys_);
    codes.swap(codes_);
    keys_.assign(2 * keys.size(), nullptr);
    codes_.assign(2 * keys.size(), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i]) continue;
      const size_t j = slot(keys[i]);
      keys_[j] = keys[i];
      codes_[j] = codes[i];
    }
  }
  std::vector<SEXP> keys_;
  std::vector<int32_t> codes_;
  size_t held_ = 0;
};

// A vector of n values of `type` put at place `at` of `list`, where the
// list protects it (inside a result's build).
SEXP listVector(SEXP list, int at, SEXPTYPE type, R_xlen_t n) {
  SEXP v = Rf_allocVector(type, n);
  SET_VECTOR_ELT(list, at, v);
  return v;
}

// A string's text in UTF-8, as match() compares strings of different
// encodings.
std::string utf8Text(SEXP ch) {
  const char* text = nullptr;
  rcall::unwindProtect([&] {
    text = Rf_translateCharUTF8(ch);
    return R_NilValue;
  });
  return text;
}

// The over-sample's records when every record weighs `w`: the N records
// but the k taken ones (1..N), each of probability w * (n / total), total
// the sum of w over the records left. The sums are taken as a pass over
// the records in extended precision takes them (the same value added as
// many times as records are left), without reading a record. The records
// kept are returned as the taken ones negated and rising, every record but
// those (none kept: none), with the one probability, the factor and the sum
// of the kept ones' probabilities; NULL when the probability passes 1.
SEXP oneWeightLeft(double w, const int32_t* taken, int k, int n, int N) {
  std::vector<int32_t> out(taken, taken + k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  const int32_t left = N - static_cast<int32_t>(out.size());
  const long double sum = repeatedSum<long double>(w, left);
  const double factor = n / static_cast<double>(sum);
  const double p = w * factor;
  const int32_t kept = p > 0 ? left : 0;
  const double top = kept ? p : 0;
  if (!(top <= 1 + 1e-12)) return R_NilValue;
  const long double total = repeatedSum<long double>(p, kept);
  return rcall::build([&](rcall::Protect& guard) {
    SEXP res = guard(Rf_allocVector(VECSXP, 5));
    const R_xlen_t listed = kept ? static_cast<R_xlen_t>(out.size()) : 0;
    int* const keep = INTEGER(listVector(res, 0, INTSXP, listed));
    for (R_xlen_t i = 0; i < listed; ++i) keep[i] = -out[static_cast<size_t>(i)];
    double* const probability = REAL(listVector(res, 1, REALSXP, kept ? 1 : 0));
    if (kept) probability[0] = p;
    SET_VECTOR_ELT(res, 2, Rf_ScalarReal(factor));
    SET_VECTOR_ELT(res, 3, Rf_ScalarReal(static_cast<double>(total)));
    SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(kept));
    rcall::setNames(guard, res, {"keep", "weights", "factor", "total", "used"});
    return res;
  });
}

}  // namespace

SEXP strataGroups(SEXP stratum, SEXP names, SEXP weights, SEXP measure, SEXP sizes, SEXP scale) {
  return rcall::productEntry("strataGroups", [&]() -> SEXP {
    if (TYPEOF(stratum) != STRSXP) rcall::argError("stratum", text::stratumValues);
    if (TYPEOF(names) != STRSXP) rcall::argError("names", text::stratumNames);
    const int N = rcall::length32(stratum, "stratum");
    const int H = rcall::length32(names, "names");
    for (int h = 0; h < H; ++h)
      if (STRING_ELT(names, h) == NA_STRING) rcall::argError("names", text::stratumNames);
    if (weights != R_NilValue) {
      rcall::requireDouble(weights, "weights");
      if (XLENGTH(weights) != N) rcall::argError("weights", text::recordWeights);
    }
    if (measure != R_NilValue) {
      rcall::requireDouble(measure, "measure");
      if (XLENGTH(measure) != N) rcall::argError("measure", text::recordWeights);
    }
    if (sizes != R_NilValue) {
      rcall::requireDouble(sizes, "sizes");
      if (XLENGTH(sizes) != H) rcall::argError("sizes", text::groupSizes);
    }
    if (scale != R_NilValue) {
      rcall::requireDouble(scale, "scale");
      if (XLENGTH(scale) != N) rcall::argError("scale", text::recordWeights);
    }
    const double* w = weights == R_NilValue ? nullptr : REAL(weights);
    const double* size = measure == R_NilValue ? nullptr : REAL(measure);

    // The codes are written into their R vector as they are found.
    rcall::Protect held;
    SEXP codes = held(rcall::unwindProtect([&] { return Rf_allocVector(INTSXP, N); }));
    int32_t* const code = INTEGER(codes);
    std::vector<int32_t> starts;
    // The values named by no stratum, in order of their first appearance.
    std::vector<SEXP> unnamed;
    {
      CodeTable table(static_cast<size_t>(H) + 16);
      std::unordered_map<std::string, int32_t> byText;
      for (int h = 0; h < H; ++h) {
        const SEXP ch = STRING_ELT(names, h);
        const size_t i = table.slot(ch);
        if (!table.has(i)) table.put(i, ch, h + 1);
        byText.emplace(utf8Text(ch), h + 1);
      }
      SEXP last = nullptr;
      int32_t lastCode = 0;
      // The strings read in place (an ALTREP vector is written out first).
      const SEXP* value = nullptr;
      rcall::unwindProtect([&] {
        value = STRING_PTR_RO(stratum);
        return R_NilValue;
      });
      for (int r = 0; r < N; ++r) {
        const SEXP ch = value[r];
        if (ch != last) {
          const size_t i = table.slot(ch);
          if (table.has(i)) {
            lastCode = table.code(i);
          } else {
            const auto found = byText.find(utf8Text(ch));
            if (found != byText.end()) {
              lastCode = found->second;
            } else {
              // A string of no stratum takes its own negative code: equal
              // texts in other encodings share it.
              const auto seen = byText.emplace(utf8Text(ch), -static_cast<int32_t>(unnamed.size()) - 1);
              if (seen.second) unnamed.push_back(ch);
              lastCode = seen.first->second;
            }
            table.put(table.slot(ch), ch, lastCode);
          }
          last = ch;
        }
        code[r] = lastCode;
      }
    }
    for (int r = 0; r < N; ++r)
      if (code[r] < 0) code[r] = 0;
    const std::vector<StratumSums> sums = stratumSums(code, N, H, w, size);
    starts.assign(static_cast<size_t>(H) + 1, 0);
    for (int h = 0; h < H; ++h) starts[static_cast<size_t>(h) + 1] = starts[static_cast<size_t>(h)] + sums[static_cast<size_t>(h)].records;
    // With sizes, every record's density: the size of its group over the
    // group's sum (taken as "sum" is, 0 for a sum of none), times its scale;
    // one value for every record held as that value ("one") when there is
    // no scale and every group of records has the same, and the largest.
    std::vector<double> share;
    bool same = sizes != R_NilValue && scale == R_NilValue && unnamed.empty() && N > 0;
    // The share of the first group of records, which the others match when
    // `same` holds.
    double one = 0;
    bool first = true;
    double top = -std::numeric_limits<double>::infinity();
    if (sizes != R_NilValue) {
      share.assign(static_cast<size_t>(H), 0.0);
      for (int h = 0; h < H; ++h) {
        const StratumSums& sum = sums[static_cast<size_t>(h)];
        const double value = sum.plainMass > 0 ? REAL(sizes)[h] / sum.plainMass : 0;
        share[static_cast<size_t>(h)] = value;
        if (sum.records == 0) continue;
        if (first) one = value, first = false;
        if (value != one) same = false;
      }
    }
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 10));
      if (sizes != R_NilValue) {
        const double* const by = scale == R_NilValue ? nullptr : REAL(scale);
        if (same) {
          SET_VECTOR_ELT(res, 8, Rf_ScalarReal(one));
          top = one;
        } else {
          double* const density = REAL(listVector(res, 7, REALSXP, N));
          for (int r = 0; r < N; ++r) {
            const double d = code[r] > 0 ? share[static_cast<size_t>(code[r] - 1)] : 0.0;
            density[r] = by ? d * by[r] : d;
            if (density[r] > top) top = density[r];
          }
        }
        SET_VECTOR_ELT(res, 9, Rf_ScalarReal(top));
      }
      SET_VECTOR_ELT(res, 0, codes);
      std::copy(starts.begin(), starts.end(), INTEGER(listVector(res, 1, INTSXP, H + 1)));
      int* const count = INTEGER(listVector(res, 2, INTSXP, H));
      double* const mass = REAL(listVector(res, 3, REALSXP, H));
      double* const top = REAL(listVector(res, 4, REALSXP, H));
      double* const plain = REAL(listVector(res, 6, REALSXP, H));
      for (int h = 0; h < H; ++h) {
        const StratumSums& sum = sums[static_cast<size_t>(h)];
        count[h] = sum.positive;
        mass[h] = sum.mass;
        top[h] = sum.top;
        plain[h] = sum.plainMass;
      }
      SEXP missing = listVector(res, 5, STRSXP, static_cast<R_xlen_t>(unnamed.size()));
      for (size_t i = 0; i < unnamed.size(); ++i) SET_STRING_ELT(missing, static_cast<R_xlen_t>(i), unnamed[i]);
      rcall::setNames(guard, res, {"code", "starts", "positive", "mass", "top", "unnamed", "sum", "density",
                                   "one", "densityTop"});
      return res;
    });
  });
}

SEXP frameStrataSites(SEXP frame, SEXP code, SEXP starts, SEXP weights, SEXP sizes, SEXP maxLev,
                      SEXP first, SEXP last) {
  return rcall::productEntry("frameStrataSites", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    if (!fv.points()) rcall::argError("frame", text::pointsFrame);
    rcall::requireInteger(code, "code");
    rcall::requireInteger(starts, "starts");
    if (weights != R_NilValue) rcall::requireDouble(weights, "weights");
    rcall::requireInteger(sizes, "sizes");
    const int H = rcall::length32(sizes, "sizes");
    if (XLENGTH(code) != fv.numRecords) rcall::argError("code", text::recordCodes);
    if (weights != R_NilValue && XLENGTH(weights) != fv.numRecords) rcall::argError("weights", text::frameWeights);
    if (XLENGTH(starts) != static_cast<R_xlen_t>(H) + 1) rcall::argError("starts", text::groupStarts);
    const int32_t* at = INTEGER(starts);
    if (at[0] != 0 || at[H] == NA_INTEGER || at[H] > fv.numRecords) rcall::argError("starts", text::groupStarts);
    for (int h = 0; h < H; ++h)
      if (at[h] == NA_INTEGER || at[h + 1] < at[h]) rcall::argError("starts", text::groupStarts);
    const int32_t* n = INTEGER(sizes);
    for (int h = 0; h < H; ++h)
      if (n[h] == NA_INTEGER || n[h] < 1) rcall::argError("sizes", text::siteSizes);
    const int32_t maxLevel = rcall::scalarInteger(maxLev, "maxLev");
    if (maxLevel < 0 || maxLevel > kMaxLevel) rcall::argError("maxLev", text::maxLevRange);
    const int from = rcall::scalarInteger(first, "first");
    const int to = rcall::scalarInteger(last, "last");
    if (from < 1 || to < from || to > H) rcall::argError("first", text::strataRange);
    int64_t sites = 0;
    for (int h = from - 1; h < to; ++h) sites += n[h];
    if (sites > INT32_MAX) rcall::argError("sizes", text::siteSizes);

    PointStrata s;
    s.frame = &fv;
    s.code = INTEGER(code);
    s.starts = at;
    s.weights = weights == R_NilValue ? nullptr : REAL(weights);
    s.sizes = n;
    s.maxLevel = maxLevel;
    s.threads = designThreads();
    std::vector<int32_t> ids(static_cast<size_t>(sites));
    std::vector<StratumGrid> grids(static_cast<size_t>(to - from + 1));
    const StrataOutcome outcome = drawPointStrata(s, from - 1, to, ids.data(), grids.data());
    if (!quadrix::ok(outcome.status)) return nullptr;
    if (outcome.fault == StrataFault::Codes) rcall::argError("code", text::recordCodes);
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 7));
      std::copy(ids.begin(), ids.end(), INTEGER(listVector(res, 0, INTSXP, static_cast<R_xlen_t>(sites))));
      const R_xlen_t k = static_cast<R_xlen_t>(grids.size());
      int* const level = INTEGER(listVector(res, 1, INTSXP, k));
      double* const cell = REAL(listVector(res, 2, REALSXP, k));
      double* const sint = REAL(listVector(res, 3, REALSXP, k));
      for (R_xlen_t h = 0; h < k; ++h) {
        const StratumGrid& g = grids[static_cast<size_t>(h)];
        level[h] = g.level;
        cell[h] = g.cell;
        sint[h] = g.sint;
      }
      // Where the draws stopped: the fault (0 none, 1 too few points, 2 no
      // cell holding weight, 3 a cell given more sites than points), the
      // stratum (1-based) and its points of positive weight.
      SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(static_cast<int>(outcome.fault)));
      SET_VECTOR_ELT(res, 5, Rf_ScalarInteger(outcome.stratum + 1));
      SET_VECTOR_ELT(res, 6, Rf_ScalarInteger(outcome.used));
      rcall::setNames(guard, res, {"id", "level", "cell", "sint", "fault", "stratum", "used"});
      return res;
    });
  });
}

SEXP strataDensities(SEXP weights, SEXP code, SEXP sint) {
  return rcall::productEntry("strataDensities", [&]() -> SEXP {
    if (weights != R_NilValue) rcall::requireDouble(weights, "weights");
    rcall::requireInteger(code, "code");
    rcall::requireDouble(sint, "sint");
    const R_xlen_t N = weights == R_NilValue ? XLENGTH(code) : XLENGTH(weights);
    if (XLENGTH(code) != N) rcall::argError("code", text::recordCodes);
    const int H = rcall::length32(sint, "sint");
    const int32_t* c = INTEGER(code);
    for (R_xlen_t r = 0; r < N; ++r)
      if (c[r] == NA_INTEGER || c[r] < 1 || c[r] > H) rcall::argError("code", text::recordCodes);
    const double* w = weights == R_NilValue ? nullptr : REAL(weights);
    const double* interval = REAL(sint);
    return rcall::build([&](rcall::Protect& guard) {
      SEXP ip = guard(Rf_allocVector(REALSXP, N));
      double* out = REAL(ip);
      for (R_xlen_t r = 0; r < N; ++r) out[r] = (w ? w[r] : 1.0) / interval[c[r] - 1];
      return ip;
    });
  });
}

SEXP overSampleWeights(SEXP rel, SEXP taken, SEXP size, SEXP records) {
  return rcall::productEntry("overSampleWeights", [&]() -> SEXP {
    rcall::requireDouble(rel, "rel");
    rcall::requireInteger(taken, "taken");
    const int k = rcall::length32(taken, "taken");
    const int n = rcall::scalarInteger(size, "size");
    if (n < 1) rcall::argError("size", text::sampleSizeMin);
    const int N = rcall::scalarInteger(records, "records");
    // One weight stands for every record's.
    const bool one = XLENGTH(rel) == 1;
    if (N < 0 || (!one && XLENGTH(rel) != N)) rcall::argError("rel", text::frameWeights);
    const double* const weights = REAL(rel);
    for (int i = 0; i < k; ++i) {
      const int r = INTEGER(taken)[i];
      if (r == NA_INTEGER || r < 1 || r > N) rcall::argError("taken", text::takenRecords);
    }
    if (one) return oneWeightLeft(weights[0], INTEGER(taken), k, n, N);
    auto w = [&](int r) { return weights[r]; };
    std::vector<char> out(static_cast<size_t>(N), 0);
    for (int i = 0; i < k; ++i) out[static_cast<size_t>(INTEGER(taken)[i] - 1)] = 1;
    // The sum of the weights left, in record order and extended precision
    // (the taken ones add 0, as R's sum() of the vector with them set to 0
    // adds them), and each left one's probability w * (n / total).
    long double sum = 0;
    int32_t kept = 0;
    for (int r = 0; r < N; ++r)
      if (!out[static_cast<size_t>(r)]) sum += w(r);
    const double factor = n / static_cast<double>(sum);
    double top = 0;
    for (int r = 0; r < N; ++r) {
      if (out[static_cast<size_t>(r)]) continue;
      const double p = w(r) * factor;
      if (p > 0) ++kept;
      if (p > top) top = p;
    }
    // A point that would pass 1 is left to the steps of certainty.
    if (!(top <= 1 + 1e-12)) return R_NilValue;
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 4));
      int* const keep = INTEGER(listVector(res, 0, INTSXP, kept));
      double* const probability = REAL(listVector(res, 1, REALSXP, kept));
      int32_t j = 0;
      long double total = 0;
      for (int r = 0; r < N; ++r) {
        if (out[static_cast<size_t>(r)] || !(w(r) * factor > 0)) continue;
        keep[j] = r + 1;
        const double p = w(r) * factor;
        probability[j] = p;
        total += p;
        ++j;
      }
      SET_VECTOR_ELT(res, 2, Rf_ScalarReal(factor));
      SET_VECTOR_ELT(res, 3, Rf_ScalarReal(static_cast<double>(total)));
      rcall::setNames(guard, res, {"keep", "weights", "factor", "total"});
      return res;
    });
  });
}

SEXP spacedWalk(SEXP x, SEXP y, SEXP kx, SEXP ky, SEXP minDist, SEXP need) {
  return rcall::productEntry("spacedWalk", [&]() -> SEXP {
    rcall::requireDoubles({{x, "x"}, {y, "y"}, {kx, "kx"}, {ky, "ky"}});
    const int n = rcall::length32(x, "x");
    if (XLENGTH(y) != n) rcall::argError("y", text::asLongAsX);
    const int k = rcall::length32(kx, "kx");
    if (XLENGTH(ky) != k) rcall::argError("ky", text::asLongAsKx);
    const double d = rcall::scalarDouble(minDist, "minDist");
    const int wanted = rcall::scalarInteger(need, "need");
    const double* const px = REAL(x);
    const double* const py = REAL(y);
    const double* const qx = REAL(kx);
    const double* const qy = REAL(ky);
    // Closer than d: the squared distance below d * d, each difference
    // squared and the two added in this order.
    const double d2 = d * d;
    auto close = [&](double ax, double ay, double bx, double by) {
      const double dx = ax - bx, dy = ay - by;
      return dx * dx + dy * dy < d2;
    };
    std::vector<int32_t> pick;
    {
      const quadrix::index::KdTree tree(px, py, n);
      std::vector<quadrix::index::Neighbour> found;
      std::vector<char> blocked(static_cast<size_t>(n), 0);
      // The index finds every point within d (squared distance at most d2);
      // the test above then keeps those closer.
      for (int t = 0; t < k; ++t) {
        tree.withinSquared(qx[t], qy[t], d2, found);
        for (const quadrix::index::Neighbour& f : found)
          if (close(px[f.index], py[f.index], qx[t], qy[t])) blocked[static_cast<size_t>(f.index)] = 1;
      }
      for (int i = 0; i < n; ++i) {
        if ((i & 1023) == 0) hooks::interruptPoint();
        if (blocked[static_cast<size_t>(i)]) continue;
        pick.push_back(i + 1);
        if (static_cast<int>(pick.size()) == wanted) break;
        tree.withinSquared(px[i], py[i], d2, found);
        for (const quadrix::index::Neighbour& f : found)
          if (f.index != i && close(px[i], py[i], px[f.index], py[f.index]))
            blocked[static_cast<size_t>(f.index)] = 1;
      }
    }
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(pick.size())));
      std::copy(pick.begin(), pick.end(), INTEGER(res));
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

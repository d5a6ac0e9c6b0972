// sf lines and polygons into the frame list (r/sfFrames.h).
//
// An sf feature is an R object: a LINESTRING a numeric matrix (a column
// per coordinate, x first, then y, then Z or M), a MULTILINESTRING or a
// POLYGON a list of such matrices, a MULTIPOLYGON a list of POLYGONs. The
// walk reads them twice: once to count the vertices and parts (and find
// the smallest x and y, which the ring directions are judged from), once to
// write them into the result's vectors.
#include "r/sfFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/rcall.h"
#include "base/room.h"
#include "geom/validity.h"
#include "shp/shp.h"
#include "base/messages.h"

namespace {

// The coordinates of one line or ring: x[0 .. n-1] and y[0 .. n-1] (its
// matrix's first two columns), doubles or integers.
struct Coordinates {
  const double* dx = nullptr;
  const int* ix = nullptr;
  R_xlen_t n = 0;
  double x(R_xlen_t i) const { return dx ? dx[i] : whole(ix[i]); }
  double y(R_xlen_t i) const { return dx ? dx[n + i] : whole(ix[n + i]); }
  static double whole(int v) { return v == NA_INTEGER ? NA_REAL : static_cast<double>(v); }
};

// The features whose vertices and parts size the room made for all.
constexpr R_xlen_t kSampledFeatures = 1024;

// The matrix of a line or ring, or false when `m` is none.
bool coordinates(SEXP m, Coordinates& c) {
  const int type = TYPEOF(m);
  if (type != REALSXP && type != INTSXP) return false;
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return false;
  const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
  if (cols < 2 && rows > 0) return false;
  c.n = rows;
  c.dx = type == REALSXP ? REAL(m) : nullptr;
  c.ix = type == INTSXP ? INTEGER(m) : nullptr;
  return true;
}

// Calls f(matrix, first) for every line of a line feature or every ring of
// a polygon feature in order, `first` telling the first ring of each
// polygon; false when the feature is of neither shape.
template <class F>
bool eachPart(SEXP g, bool polygons, F&& f) {
  if (!polygons) {
    if (TYPEOF(g) != VECSXP) return f(g, true);  // a LINESTRING
    for (R_xlen_t i = 0; i < XLENGTH(g); ++i)
      if (!f(VECTOR_ELT(g, i), true)) return false;
    return true;
  }
  if (TYPEOF(g) != VECSXP) return false;
  const R_xlen_t k = XLENGTH(g);
  // A POLYGON holds matrices, a MULTIPOLYGON lists of them.
  bool multi = false;
  for (R_xlen_t i = 0; i < k; ++i) {
    if (TYPEOF(VECTOR_ELT(g, i)) == VECSXP) multi = true;
  }
  auto polygon = [&](SEXP p) {
    if (TYPEOF(p) != VECSXP) return false;
    for (R_xlen_t r = 0; r < XLENGTH(p); ++r)
      if (!f(VECTOR_ELT(p, r), r == 0)) return false;
    return true;
  };
  if (!multi) return polygon(g);
  for (R_xlen_t i = 0; i < k; ++i)
    if (!polygon(VECTOR_ELT(g, i))) return false;
  return true;
}

// Step `level` (0 to 3) of fetching feature g into the cache ahead of its
// reading: g itself; the headers of its first lines or rings (a matrix is
// its own); their attribute lists; the dimensions held there. Each step
// reads only what the step before fetched.
void fetchAhead(SEXP g, int level) {
#if defined(__GNUC__)
  if (level == 0) {
    const char* p = reinterpret_cast<const char*>(g);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    return;
  }
  const R_xlen_t most = 4;
  SEXP leaves[most];
  R_xlen_t k = 0;
  if (TYPEOF(g) == VECSXP) {
    for (R_xlen_t j = 0; j < XLENGTH(g) && k < most; ++j) leaves[k++] = VECTOR_ELT(g, j);
  } else {
    leaves[k++] = g;
  }
  for (R_xlen_t j = 0; j < k; ++j) {
    const SEXP m = leaves[j];
    if (level == 1) {
      __builtin_prefetch(m);
    } else if (TYPEOF(m) != VECSXP) {
      const SEXP a = ATTRIB(m);
      if (level == 2)
        __builtin_prefetch(a);
      else if (a != R_NilValue)
        __builtin_prefetch(CAR(a));
    }
  }
#else
  (void)g;
  (void)level;
#endif
}

}  // namespace

SEXP sfFrameCoordinates(SEXP geometry, SEXP polygons) {
  return rcall::entry("sfFrameCoordinates", [&]() -> SEXP {
    if (TYPEOF(geometry) != VECSXP) rcall::argError("geometry", text::geometryList);
    if (TYPEOF(polygons) != LGLSXP || XLENGTH(polygons) != 1 || LOGICAL(polygons)[0] == NA_LOGICAL)
      rcall::argError("polygons", text::polygonsFlag);
    const bool poly = LOGICAL(polygons)[0] != 0;
    const R_xlen_t N = XLENGTH(geometry);
    if (N >= std::numeric_limits<int32_t>::max()) rcall::argError("geometry", text::tooManyParts);

    // The one walk over the features, each an object of its own far from
    // the others: their vertices copied in order, with each part's start,
    // whether it is the first ring of its polygon, and each record's first
    // part. A feature is fetched into the cache some features ahead of its
    // reading, and its first element (matrix or list) a few features after.
    std::vector<double> vx, vy;
    std::vector<int64_t> start;
    std::vector<char> first;
    std::vector<int32_t> record(static_cast<size_t>(N) + 1, 0);
    const SEXP* elts = static_cast<const SEXP*>(DATAPTR_RO(geometry));
    // Each step of the chain from a feature to its coordinates is fetched
    // some features before the next one needs it: the feature (its header
    // and first values), the headers of its lines or rings, their
    // attributes, then the dimensions of their matrices.
    const R_xlen_t step = 8;
    for (R_xlen_t i = 0; i < N; ++i) {
      if ((i & 0xffff) == 0) rcall::interruptPoint();
      // Room for the vertices and parts the features hold at the rate of
      // the first ones, and a little more: the vectors are then seldom
      // copied as they grow. Only a saving, given up when refused.
      if (i == kSampledFeatures && i < N) {
        const double scale = 1.125 * static_cast<double>(N) / static_cast<double>(i);
        room::ahead(
            [&] {
              vx.reserve(static_cast<size_t>(scale * static_cast<double>(vx.size())));
              vy.reserve(vx.capacity());
              start.reserve(static_cast<size_t>(scale * static_cast<double>(start.size())));
              first.reserve(start.capacity());
            },
            vx, vy, start, first);
      }
#if defined(__GNUC__)
      for (int level = 0; level < 4; ++level) {
        const R_xlen_t at = i + step * (4 - level);
        if (at < N) fetchAhead(elts[at], level);
      }
#endif
      const bool fits = eachPart(elts[i], poly, [&](SEXP m, bool outer) {
        Coordinates c;
        if (!coordinates(m, c)) return false;
        if (!c.n) return true;
        start.push_back(static_cast<int64_t>(vx.size()));
        first.push_back(outer);
        if (c.dx) {
          // A matrix of doubles holds x and y as two runs.
          vx.insert(vx.end(), c.dx, c.dx + c.n);
          vy.insert(vy.end(), c.dx + c.n, c.dx + 2 * c.n);
        } else {
          for (R_xlen_t v = 0; v < c.n; ++v) {
            vx.push_back(c.x(v));
            vy.push_back(c.y(v));
          }
        }
        return true;
      });
      if (!fits) rcall::argError("geometry", text::geometryList);
      if (start.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        rcall::argError("geometry", text::tooManyParts);
      record[static_cast<size_t>(i) + 1] = static_cast<int32_t>(start.size());
    }
    const int64_t vertices = static_cast<int64_t>(vx.size());
    const int64_t parts = static_cast<int64_t>(start.size());
    if (vertices > std::numeric_limits<int32_t>::max()) rcall::argError("geometry", text::tooManyVertices);

    // The smallest x and y as R's min() gives them: not a number when any
    // vertex is not, which leaves every ring as it is (the frame's checks
    // refuse its record).
    double xmin = R_PosInf, ymin = R_PosInf;
    for (int64_t v = 0; v < vertices; ++v) {
      if (std::isnan(vx[v]) || std::isnan(vy[v])) {
        xmin = ymin = NA_REAL;
        break;
      }
      if (vx[v] < xmin) xmin = vx[v];
      if (vy[v] < ymin) ymin = vy[v];
    }

    // Lines whose every coordinate is one a design takes: the box of their
    // vertices (grown in order, as the frame's check grows it) and each
    // record's length (summed as frameSizes sums it) and whether it is
    // empty, so that the frame walks the vertices no more.
    bool checked = !poly;
    double box[4] = {0, 0, 0, 0};
    std::vector<double> sizes;
    if (checked) {
      for (int64_t v = 0; v < vertices && checked; ++v) checked = validity::finiteVertex(vx[v], vy[v]);
    }
    if (checked && vertices > 0) {
      box[0] = box[2] = vx[0], box[1] = box[3] = vy[0];
      for (int64_t v = 1; v < vertices; ++v) {
        if (vx[v] < box[0]) box[0] = vx[v];
        if (vy[v] < box[1]) box[1] = vy[v];
        if (vx[v] > box[2]) box[2] = vx[v];
        if (vy[v] > box[3]) box[3] = vy[v];
      }
    }
    if (checked) {
      sizes.assign(static_cast<size_t>(N), 0.0);
      for (R_xlen_t r = 0; r < N; ++r) {
        double length = 0;
        for (int32_t k = record[static_cast<size_t>(r)]; k < record[static_cast<size_t>(r) + 1]; ++k) {
          const int64_t e = k + 1 < parts ? start[k + 1] : vertices;
          for (int64_t i = start[k]; i + 1 < e; ++i) {
            const double dx = vx[i + 1] - vx[i];
            const double dy = vy[i + 1] - vy[i];
            length += std::sqrt(dx * dx + dy * dy);
          }
        }
        sizes[static_cast<size_t>(r)] = length;
      }
    }

    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 8));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(poly ? ShapeType::Polygon : ShapeType::PolyLine));
      SEXP xs = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(vertices));
      SET_VECTOR_ELT(res, 1, xs);
      SEXP ys = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(vertices));
      SET_VECTOR_ELT(res, 2, ys);
      SEXP ps = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(parts));
      SET_VECTOR_ELT(res, 3, ps);
      SEXP rs = Rf_allocVector(INTSXP, N + 1);
      SET_VECTOR_ELT(res, 4, rs);
      double* x = REAL(xs);
      double* y = REAL(ys);
      std::copy(record.begin(), record.end(), INTEGER(rs));
      int* part = INTEGER(ps);
      if (!poly) {
        // Lines are never turned: their vertices go across in one copy.
        std::copy(vx.begin(), vx.end(), x);
        std::copy(vy.begin(), vy.end(), y);
        for (int64_t k = 0; k < parts; ++k) part[k] = static_cast<int32_t>(start[k]);
      }
      for (int64_t k = 0; poly && k < parts; ++k) {
        const int64_t b = start[k], e = k + 1 < parts ? start[k + 1] : vertices;
        part[k] = static_cast<int32_t>(b);
        // Twice the ring's signed area, positive counter-clockwise: the
        // cross products of its vertex pairs, on the vertices less the
        // smallest x and y, summed in order.
        bool turn = false;
        if (poly) {
          double area = 0;
          for (int64_t j = b; j + 1 < e; ++j) {
            const double x0 = vx[j] - xmin, y0 = vy[j] - ymin;
            const double x1 = vx[j + 1] - xmin, y1 = vy[j + 1] - ymin;
            const double a = x0 * y1;
            const double c = x1 * y0;
            area += a - c;
          }
          turn = (first[k] && area > 0) || (!first[k] && area < 0);
        }
        if (turn) {
          std::reverse_copy(vx.begin() + b, vx.begin() + e, x + b);
          std::reverse_copy(vy.begin() + b, vy.begin() + e, y + b);
        } else {
          std::copy(vx.begin() + b, vx.begin() + e, x + b);
          std::copy(vy.begin() + b, vy.begin() + e, y + b);
        }
      }
      if (checked) {
        SEXP b = Rf_allocVector(REALSXP, 4);
        SET_VECTOR_ELT(res, 5, b);
        std::copy(box, box + 4, REAL(b));
        SEXP z = Rf_allocVector(REALSXP, N);
        SET_VECTOR_ELT(res, 6, z);
        std::copy(sizes.begin(), sizes.end(), REAL(z));
        SEXP e = Rf_allocVector(LGLSXP, N);
        SET_VECTOR_ELT(res, 7, e);
        int* empty = LOGICAL(e);
        for (R_xlen_t r = 0; r < N; ++r) empty[r] = record[static_cast<size_t>(r)] == record[static_cast<size_t>(r) + 1];
      }
      rcall::setNames(res, {"type", "x", "y", "part", "record", "box", "sizes", "empty"});
      return res;
    });
  });
}

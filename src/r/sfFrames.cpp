// sf lines and polygons into the frame list (r/sfFrames.h).
//
// An sf feature is an R object: a LINESTRING a numeric matrix (a column
// per coordinate, x first, then y, then Z or M), a MULTILINESTRING or a
// POLYGON a list of such matrices, a MULTIPOLYGON a list of POLYGONs. The
// features are scattered over R's heap, so the work is cut in two. The walk,
// on R's thread (the only one that may call R), follows each feature's
// objects to its matrices and notes where each line or ring's coordinates
// lie and how many vertices it has, reading none of them; the result's
// vectors are then made at their final sizes, and the copy of the
// coordinates into them, with the box, the lengths and the rings'
// directions, runs on plain pointers, features cut into runs over a few
// threads. Every vertex is read once by the copy, and every number comes
// out as one pass in order would give it.
#include "r/sfFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/messages.h"
#include "base/rcall.h"
#include "base/room.h"
#include "base/threads.h"
#include "geom/validity.h"
#include "r/design.h"
#include "shp/shp.h"

namespace {

// One line or ring as the walk found it: its matrix's first two columns
// (x[0 .. rows-1], then y), doubles or integers, and where its vertices
// go in the result.
struct Part {
  const void* data = nullptr;
  int64_t start = 0;
  int32_t rows = 0;
  bool ints = false;
  bool outer = false;
};

// The features one thread copies at the least: fewer are not worth a
// thread's start.
constexpr int64_t kFeaturesPerThread = 4096;
// How many lines or rings ahead of its copy a part's coordinates are
// fetched into the cache.
constexpr int64_t kPartsAhead = 8;
// How many features apart the steps of the walk's fetching are.
constexpr R_xlen_t kWalkStep = 3;

// The matrix of a line or ring into `p` (its vertices and where they lie),
// or false when `m` is none.
bool coordinates(SEXP m, Part& p) {
  const int type = TYPEOF(m);
  if (type != REALSXP && type != INTSXP) return false;
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return false;
  const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
  if (cols < 2 && rows > 0) return false;
  p.rows = rows;
  p.ints = type == INTSXP;
  p.data = rows == 0 ? nullptr : p.ints ? static_cast<const void*>(INTEGER(m)) : static_cast<const void*>(REAL(m));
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
// walk, each step reading only what the step before fetched: g itself;
// then, for a matrix, its attribute list and the dimensions held there,
// and for a list, the headers of its first lines or rings, their attribute
// lists and their dimensions. The coordinates are left to the copy.
void fetchAhead(SEXP g, int level) {
#if defined(__GNUC__)
  if (level == 0) {
    __builtin_prefetch(g);
    return;
  }
  if (TYPEOF(g) != VECSXP) {
    if (level == 3) return;
    const SEXP a = ATTRIB(g);
    if (level == 1)
      __builtin_prefetch(a);
    else if (a != R_NilValue)
      __builtin_prefetch(CAR(a));
    return;
  }
  // The elements of a list follow its header, those past the first few in
  // the header's next line.
  const R_xlen_t k = std::min<R_xlen_t>(XLENGTH(g), 4);
  if (level == 1 && k > 1) __builtin_prefetch(reinterpret_cast<const char*>(g) + 64);
  for (R_xlen_t j = 0; j < k; ++j) {
    const SEXP m = VECTOR_ELT(g, j);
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

// Fetches the coordinates of part p into the cache: the first lines of
// its x and of its y (a longer run the processor's own fetching follows).
void fetchCoordinates(const Part& p) {
#if defined(__GNUC__)
  if (!p.data) return;
  const char* x = static_cast<const char*>(p.data);
  const size_t bytes = static_cast<size_t>(p.rows) * (p.ints ? sizeof(int) : sizeof(double));
  __builtin_prefetch(x);
  __builtin_prefetch(x + bytes);
  if (bytes > 64) {
    __builtin_prefetch(x + 64);
    __builtin_prefetch(x + bytes + 64);
  }
#else
  (void)p;
#endif
}

double whole(int v) { return v == NA_INTEGER ? NA_REAL : static_cast<double>(v); }

// The coordinates of part p into x and y at its start.
void copyPart(const Part& p, double* x, double* y) {
  if (!p.rows) return;
  double* px = x + p.start;
  double* py = y + p.start;
  if (!p.ints) {
    // A matrix of doubles holds x and y as two runs.
    const double* d = static_cast<const double*>(p.data);
    std::copy(d, d + p.rows, px);
    std::copy(d + p.rows, d + 2 * static_cast<int64_t>(p.rows), py);
  } else {
    const int* d = static_cast<const int*>(p.data);
    for (int32_t v = 0; v < p.rows; ++v) {
      px[v] = whole(d[v]);
      py[v] = whole(d[p.rows + v]);
    }
  }
}

// What one run of features found of its vertices, in order: for lines
// whether every vertex is finite and their box grown in order; for polygons
// their smallest x and y and whether any coordinate is not a number.
struct RunFound {
  bool any = false;
  bool finite = true;
  bool nan = false;
  double box[4] = {0, 0, 0, 0};
  double xmin = std::numeric_limits<double>::infinity();
  double ymin = std::numeric_limits<double>::infinity();
};

// The vertices [v0, v1), already copied into x and y, grown into
// the box of `found` as one pass in order grows it.
void growBox(const double* x, const double* y, int64_t v0, int64_t v1, RunFound& found) {
  for (int64_t v = v0; v < v1; ++v) {
    if (!validity::finiteVertex(x[v], y[v])) found.finite = false;
    if (!found.any) {
      found.box[0] = found.box[2] = x[v], found.box[1] = found.box[3] = y[v];
      found.any = true;
      continue;
    }
    if (x[v] < found.box[0]) found.box[0] = x[v];
    if (y[v] < found.box[1]) found.box[1] = y[v];
    if (x[v] > found.box[2]) found.box[2] = x[v];
    if (y[v] > found.box[3]) found.box[3] = y[v];
  }
}

// The runs' boxes joined in order: the strict comparisons keep, of equal
// values (0 and -0), the first, as one pass in order would.
bool joinBoxes(const std::vector<RunFound>& runs, double box[4]) {
  bool finite = true, any = false;
  for (const RunFound& r : runs) {
    finite = finite && r.finite;
    if (!r.any) continue;
    if (!any) {
      std::copy(r.box, r.box + 4, box);
      any = true;
      continue;
    }
    if (r.box[0] < box[0]) box[0] = r.box[0];
    if (r.box[1] < box[1]) box[1] = r.box[1];
    if (r.box[2] > box[2]) box[2] = r.box[2];
    if (r.box[3] > box[3]) box[3] = r.box[3];
  }
  return finite;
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
    const int threads = designThreads();

    // The walk over the features, each an object of its own far from the
    // others: each line or ring with where its coordinates lie and where
    // they go, whether it is the first ring of its polygon, and each
    // record's first part. Each step of the chain from a feature to its
    // dimensions (the feature, the headers of its lines or rings, their
    // attributes, the dimensions) is fetched into the cache some features
    // before the next step needs it.
    std::vector<Part> parts;
    room::ahead([&] { parts.reserve(static_cast<size_t>(N) * (poly ? 2 : 1)); }, parts);
    std::vector<int32_t> record(static_cast<size_t>(N) + 1, 0);
    const SEXP* elts = static_cast<const SEXP*>(DATAPTR_RO(geometry));
    int64_t vertices = 0;
    for (R_xlen_t i = 0; i < N; ++i) {
      if ((i & 0xffff) == 0) rcall::interruptPoint();
      for (int level = 0; level < 4; ++level) {
        const R_xlen_t at = i + kWalkStep * (4 - level);
        if (at < N) fetchAhead(elts[at], level);
      }
      const bool fits = eachPart(elts[i], poly, [&](SEXP m, bool outer) {
        Part p;
        if (!coordinates(m, p)) return false;
        if (!p.rows) return true;
        p.start = vertices;
        p.outer = outer;
        vertices += p.rows;
        parts.push_back(p);
        return true;
      });
      if (!fits) rcall::argError("geometry", text::geometryList);
      if (parts.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        rcall::argError("geometry", text::tooManyParts);
      record[static_cast<size_t>(i) + 1] = static_cast<int32_t>(parts.size());
    }
    const int64_t nparts = static_cast<int64_t>(parts.size());
    if (vertices > std::numeric_limits<int32_t>::max()) rcall::argError("geometry", text::tooManyVertices);

    const int runs = threads::runs(N, kFeaturesPerThread, threads);
    std::vector<RunFound> found(static_cast<size_t>(runs));
    // The vertices of the parts of features [r0, r1).
    auto vertexRange = [&](int64_t r0, int64_t r1) {
      const int32_t k0 = record[static_cast<size_t>(r0)], k1 = record[static_cast<size_t>(r1)];
      if (k0 == k1) return std::pair<int64_t, int64_t>(0, 0);
      return std::pair<int64_t, int64_t>(parts[k0].start, parts[k1 - 1].start + parts[k1 - 1].rows);
    };

    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 8));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(poly ? ShapeType::Polygon : ShapeType::PolyLine));
      SEXP xs = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(vertices));
      SET_VECTOR_ELT(res, 1, xs);
      SEXP ys = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(vertices));
      SET_VECTOR_ELT(res, 2, ys);
      SEXP ps = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(nparts));
      SET_VECTOR_ELT(res, 3, ps);
      SEXP rs = Rf_allocVector(INTSXP, N + 1);
      SET_VECTOR_ELT(res, 4, rs);
      double* x = REAL(xs);
      double* y = REAL(ys);
      int* part = INTEGER(ps);
      std::copy(record.begin(), record.end(), INTEGER(rs));
      // Lines also get their box and each record's length (summed as
      // frameSizes sums it) when every vertex is one a design takes: the
      // frame then walks them no more.
      SEXP zs = R_NilValue;
      double* sizes = nullptr;
      if (!poly) {
        zs = Rf_allocVector(REALSXP, N);
        SET_VECTOR_ELT(res, 6, zs);
        sizes = REAL(zs);
      }

      // The copy, each run of features on a thread of its own, the
      // coordinates of a part fetched some parts ahead of its copy.
      threads::forRuns(N, runs, [&](int t, int64_t r0, int64_t r1) {
        RunFound& f = found[static_cast<size_t>(t)];
        const int32_t k0 = record[static_cast<size_t>(r0)], k1 = record[static_cast<size_t>(r1)];
        for (int32_t k = k0; k < k1; ++k) {
          if (k + kPartsAhead < k1) fetchCoordinates(parts[k + kPartsAhead]);
          copyPart(parts[k], x, y);
          part[k] = static_cast<int32_t>(parts[k].start);
        }
        const std::pair<int64_t, int64_t> v = vertexRange(r0, r1);
        if (!poly) {
          growBox(x, y, v.first, v.second, f);
          for (int64_t r = r0; r < r1; ++r) {
            double length = 0;
            for (int32_t k = record[static_cast<size_t>(r)]; k < record[static_cast<size_t>(r) + 1]; ++k) {
              const int64_t e = parts[k].start + parts[k].rows;
              for (int64_t i = parts[k].start; i + 1 < e; ++i) {
                const double dx = x[i + 1] - x[i];
                const double dy = y[i + 1] - y[i];
                length += std::sqrt(dx * dx + dy * dy);
              }
            }
            sizes[r] = length;
          }
          return;
        }
        // The smallest x and y as R's min() gives them: not a number when
        // any vertex is not.
        for (int64_t i = v.first; i < v.second && !f.nan; ++i) {
          if (std::isnan(x[i]) || std::isnan(y[i])) {
            f.nan = true;
            break;
          }
          if (x[i] < f.xmin) f.xmin = x[i];
          if (y[i] < f.ymin) f.ymin = y[i];
        }
      });

      if (poly) {
        // Rings are turned, as shapefiles store them, by their signed
        // areas on the vertices less the smallest x and y of all: not a
        // number when any vertex is not, which leaves every ring as it is
        // (the frame's checks refuse its record).
        double xmin = R_PosInf, ymin = R_PosInf;
        for (const RunFound& f : found) {
          if (f.nan) {
            xmin = ymin = NA_REAL;
            break;
          }
          if (f.xmin < xmin) xmin = f.xmin;
          if (f.ymin < ymin) ymin = f.ymin;
        }
        threads::forRuns(N, runs, [&](int, int64_t r0, int64_t r1) {
          const int32_t k0 = record[static_cast<size_t>(r0)], k1 = record[static_cast<size_t>(r1)];
          for (int32_t k = k0; k < k1; ++k) {
            const int64_t b = parts[k].start, e = b + parts[k].rows;
            // Twice the ring's signed area, positive counter-clockwise:
            // the cross products of its vertex pairs, on the vertices less
            // the smallest x and y, summed in order.
            double area = 0;
            for (int64_t j = b; j + 1 < e; ++j) {
              const double x0 = x[j] - xmin, y0 = y[j] - ymin;
              const double x1 = x[j + 1] - xmin, y1 = y[j + 1] - ymin;
              const double a = x0 * y1;
              const double c = x1 * y0;
              area += a - c;
            }
            const bool outer = parts[k].outer;
            if ((outer && area > 0) || (!outer && area < 0)) {
              std::reverse(x + b, x + e);
              std::reverse(y + b, y + e);
            }
          }
        });
      } else {
        double box[4] = {0, 0, 0, 0};
        if (joinBoxes(found, box)) {
          SEXP b = Rf_allocVector(REALSXP, 4);
          SET_VECTOR_ELT(res, 5, b);
          std::copy(box, box + 4, REAL(b));
          SEXP e = Rf_allocVector(LGLSXP, N);
          SET_VECTOR_ELT(res, 7, e);
          int* empty = LOGICAL(e);
          for (R_xlen_t r = 0; r < N; ++r)
            empty[r] = record[static_cast<size_t>(r)] == record[static_cast<size_t>(r) + 1];
        } else {
          SET_VECTOR_ELT(res, 6, R_NilValue);
        }
      }
      rcall::setNames(res, {"type", "x", "y", "part", "record", "box", "sizes", "empty"});
      return res;
    });
  });
}

namespace {

// Step `level` (0 to 3) of fetching feature g's classes into the cache
// ahead of their reading, each step reading only what the step before
// fetched: g; its attribute list; the first attribute's value and the
// next attribute; the class vector when it is the second attribute (a
// matrix holds its dimensions first).
void fetchClasses(SEXP g, int level) {
#if defined(__GNUC__)
  if (level == 0) {
    __builtin_prefetch(g);
    return;
  }
  const SEXP a = ATTRIB(g);
  if (a == R_NilValue) return;
  if (level == 1) {
    __builtin_prefetch(a);
  } else if (level == 2) {
    __builtin_prefetch(CAR(a));
    __builtin_prefetch(CDR(a));
  } else if (TAG(a) != R_ClassSymbol && CDR(a) != R_NilValue) {
    __builtin_prefetch(CAR(CDR(a)));
  }
#else
  (void)g;
  (void)level;
#endif
}

}  // namespace

SEXP sfFeatureKinds(SEXP geometry) {
  return rcall::entry("sfFeatureKinds", [&]() -> SEXP {
    if (TYPEOF(geometry) != VECSXP) rcall::argError("geometry", text::featureList);
    const R_xlen_t N = XLENGTH(geometry);
    return rcall::build([&](rcall::Protect& p) {
      SEXP types = p(Rf_allocVector(STRSXP, N));
      SEXP full = p(Rf_allocVector(LGLSXP, N));
      int* holds = LOGICAL(full);
      // Class names are held once each in R's cache of strings: a class is
      // "POINT" when it is that string.
      const SEXP pointClass = p(Rf_mkChar("POINT"));
      for (R_xlen_t i = 0; i < N; ++i) {
        if ((i & 0xffff) == 0) rcall::interruptPoint();
        for (int level = 0; level < 4; ++level) {
          const R_xlen_t at = i + kWalkStep * (4 - level);
          if (at < N) fetchClasses(VECTOR_ELT(geometry, at), level);
        }
        const SEXP g = VECTOR_ELT(geometry, i);
        const SEXP cls = Rf_getAttrib(g, R_ClassSymbol);
        const bool named = TYPEOF(cls) == STRSXP;
        const R_xlen_t classes = named ? XLENGTH(cls) : 0;
        SET_STRING_ELT(types, i, classes >= 2 ? STRING_ELT(cls, 1) : NA_STRING);
        bool point = false;
        for (R_xlen_t c = 0; c < classes && !point; ++c) point = STRING_ELT(cls, c) == pointClass;
        // A point without coordinates is empty, as any feature of length 0.
        bool missing = false;
        const R_xlen_t n = Rf_xlength(g);
        if (point && TYPEOF(g) == REALSXP) {
          const double* v = REAL(g);
          for (R_xlen_t k = 0; k < n && !missing; ++k) missing = std::isnan(v[k]);
        } else if (point && TYPEOF(g) == INTSXP) {
          const int* v = INTEGER(g);
          for (R_xlen_t k = 0; k < n && !missing; ++k) missing = v[k] == NA_INTEGER;
        } else if (point && TYPEOF(g) == LGLSXP) {
          const int* v = LOGICAL(g);
          for (R_xlen_t k = 0; k < n && !missing; ++k) missing = v[k] == NA_LOGICAL;
        }
        holds[i] = n > 0 && !missing;
      }
      SEXP res = p(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(res, 0, types);
      SET_VECTOR_ELT(res, 1, full);
      rcall::setNames(res, {"types", "full"});
      return res;
    });
  });
}

#include "r/index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/rcall.h"
#include "design/legacy.h"
#include "index/kdtree.h"
#include "r/design.h"

namespace {

using quadrix::index::KdTree;
using quadrix::index::Neighbour;

// The answers of every query, in query order, before they become R vectors.
struct Answers {
  std::vector<int> query, index, rank;
  std::vector<double> distance;
  void add(int q, const std::vector<Neighbour>& found) {
    for (size_t j = 0; j < found.size(); ++j) {
      query.push_back(q + 1);
      index.push_back(found[j].index + 1);
      rank.push_back(static_cast<int>(j) + 1);
      distance.push_back(std::sqrt(found[j].d2));
    }
  }
};

void requirePairs(SEXP x, SEXP y, const char* xArg, const char* yArg) {
  rcall::requireDouble(x, xArg);
  rcall::requireDouble(y, yArg);
  rcall::length32(x, xArg);
  if (XLENGTH(x) != XLENGTH(y))
    throw rcall::RError{std::string("arguments '") + xArg + "' and '" + yArg +
                        "' must have the same length"};
}

SEXP answersList(const Answers& a) {
  return rcall::build([&](rcall::Protect& p) {
    return rcall::namedList(p, {{"query", rcall::integers(p, a.query)},
                                {"index", rcall::integers(p, a.index)},
                                {"rank", rcall::integers(p, a.rank)},
                                {"distance", rcall::doubles(p, a.distance)}});
  });
}

// Runs search(q, x, y, found) for every query point, in order, and answers
// what each found.
template <class Search>
SEXP answerEach(SEXP queryX, SEXP queryY, Search&& search) {
  const int m = static_cast<int>(XLENGTH(queryX));
  const double* qx = REAL(queryX);
  const double* qy = REAL(queryY);
  Answers a;
  std::vector<Neighbour> found;
  for (int q = 0; q < m; ++q) {
    search(q, qx[q], qy[q], found);
    a.add(q, found);
    if ((q & 1023) == 0) rcall::interruptPoint();
  }
  return answersList(a);
}

// The tree an external pointer holds; an error when the pointer is not a
// tree's or was cleared (a frame read back from a file).
constexpr const char* TreeTag = "quadrix_point_tree";

const KdTree* heldTree(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP || TYPEOF(R_ExternalPtrTag(ptr)) != SYMSXP ||
      std::strcmp(R_CHAR(PRINTNAME(R_ExternalPtrTag(ptr))), TreeTag) != 0 || !R_ExternalPtrAddr(ptr))
    rcall::argError("tree", "must be a point tree built in this session");
  return static_cast<const KdTree*>(R_ExternalPtrAddr(ptr));
}

void finalizeTree(SEXP ptr) {
  delete static_cast<KdTree*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

// Beyond this many, the k nearest come faster from a search within a
// radius than from one that keeps the best k as it goes: the radius holds
// about k points, from the distance of the nearest few and the density
// they show around the query.
constexpr int ManyNearest = 64;
constexpr int FewFirst = 16;
constexpr double RadiusMargin = 1.5;

// Drops the points of `found` (in the order of `closer`) that are `out`,
// keeping the first k of the rest in `kept`; whether k were kept.
bool keepOpen(const std::vector<Neighbour>& found, const std::vector<char>& out, int k,
              std::vector<Neighbour>& kept) {
  kept.clear();
  for (const Neighbour& nb : found) {
    if (out[nb.index]) continue;
    kept.push_back(nb);
    if (static_cast<int>(kept.size()) == k) return true;
  }
  return false;
}

// The k nearest points to (x, y) that are not `out`, in the order of
// `closer`, ties by index: what a tree over the other points alone answers.
// A search for k plus a few is widened, twice as many each time, until k
// are left once the excluded are dropped or the tree has no more. Many are
// found within a radius, widened alike: every point within it comes, in
// the order of `closer`, and every point beyond lies farther, so its first
// k open points are the k nearest.
void nearestOpen(const KdTree& tree, double x, double y, int k, const std::vector<char>& out,
                 int excluded, std::vector<Neighbour>& found, std::vector<Neighbour>& kept) {
  kept.clear();
  if (k <= 0) return;
  if (k > ManyNearest) {
    tree.nearest(x, y, FewFirst, found);
    if (static_cast<int>(found.size()) < FewFirst) {
      keepOpen(found, out, k, kept);
      return;
    }
    double d2 = found.back().d2 * (static_cast<double>(k) + std::min(excluded, k)) / FewFirst * RadiusMargin;
    if (d2 > 0 && std::isfinite(d2)) {
      for (;;) {
        tree.withinSquared(x, y, d2, found);
        if (keepOpen(found, out, k, kept) || static_cast<int>(found.size()) >= tree.size()) return;
        d2 *= 2;
        if (!std::isfinite(d2)) break;
      }
    }
  }
  const int64_t size = tree.size();
  int64_t ask = std::min<int64_t>(size, static_cast<int64_t>(k) + std::min<int64_t>(excluded, 4 + k / 4));
  for (;;) {
    tree.nearest(x, y, static_cast<int>(ask), found);
    if (keepOpen(found, out, k, kept) || ask >= size) return;
    ask = std::min<int64_t>(size, 2 * ask);
  }
}

}  // namespace

SEXP quadrix_pointTree(SEXP x, SEXP y) {
  return rcall::entry("point_tree", [&]() -> SEXP {
    requirePairs(x, y, "x", "y");
    auto tree = std::make_unique<KdTree>(REAL(x), REAL(y), static_cast<int>(XLENGTH(x)), designThreads());
    return rcall::build([&](rcall::Protect& p) {
      SEXP ptr = p(R_MakeExternalPtr(tree.get(), Rf_install(TreeTag), R_NilValue));
      tree.release();
      R_RegisterCFinalizerEx(ptr, finalizeTree, TRUE);
      return ptr;
    });
  });
}

SEXP quadrix_treeFits(SEXP tree, SEXP heldX, SEXP heldY, SEXP x, SEXP y) {
  return rcall::entry("tree_fits", [&]() -> SEXP {
    const bool live = TYPEOF(tree) == EXTPTRSXP && R_ExternalPtrAddr(tree) != nullptr;
    bool fits = live && heldX == x && heldY == y && TYPEOF(x) == REALSXP && TYPEOF(y) == REALSXP &&
                XLENGTH(x) == XLENGTH(y);
    if (fits) fits = heldTree(tree)->count() == XLENGTH(x);
    return Rf_ScalarLogical(fits);
  });
}

SEXP quadrix_treeAllFinite(SEXP tree) {
  return rcall::entry("tree_all_finite", [&]() -> SEXP {
    const KdTree* t = heldTree(tree);
    return Rf_ScalarLogical(t->size() == t->count());
  });
}

SEXP quadrix_treeNearest(SEXP tree, SEXP queryX, SEXP queryY, SEXP k, SEXP excluded) {
  return rcall::entry("tree_nearest", [&]() -> SEXP {
    const KdTree& t = *heldTree(tree);
    requirePairs(queryX, queryY, "queryX", "queryY");
    const int kk = rcall::scalarInteger(k, "k");
    if (kk < 0) rcall::argError("k", "must not be negative");
    const int n = t.count();
    std::vector<char> out(static_cast<size_t>(n), 0);
    int count = 0;
    if (!Rf_isNull(excluded)) {
      rcall::requireInteger(excluded, "excluded");
      const int* e = INTEGER(excluded);
      for (R_xlen_t j = 0; j < XLENGTH(excluded); ++j) {
        if (e[j] == NA_INTEGER || e[j] < 1 || e[j] > n)
          rcall::argError("excluded", "must hold point numbers from 1 to the number of points");
        if (!out[e[j] - 1]) out[e[j] - 1] = 1, ++count;
      }
    }
    std::vector<Neighbour> found;
    return answerEach(queryX, queryY, [&](int, double x, double y, std::vector<Neighbour>& kept) {
      if (count == 0) t.nearest(x, y, kk, kept);
      else nearestOpen(t, x, y, kk, out, count, found, kept);
    });
  });
}

SEXP quadrix_nearestPoints(SEXP refX, SEXP refY, SEXP queryX, SEXP queryY, SEXP k, SEXP ties,
                           SEXP excludeSelf) {
  return rcall::entry("nearest_points", [&]() -> SEXP {
    requirePairs(refX, refY, "refX", "refY");
    requirePairs(queryX, queryY, "queryX", "queryY");
    const int kk = rcall::scalarInteger(k, "k");
    if (kk < 0) rcall::argError("k", "must not be negative");
    const bool withTies = rcall::scalarInteger(ties, "ties") != 0;
    const bool self = rcall::scalarInteger(excludeSelf, "excludeSelf") != 0;
    const int n = static_cast<int>(XLENGTH(refX));
    const int m = static_cast<int>(XLENGTH(queryX));
    if (self && m != n) rcall::argError("excludeSelf", "needs the query points to be the ref points");
    const KdTree tree(REAL(refX), REAL(refY), n, designThreads());
    return answerEach(queryX, queryY, [&](int q, double x, double y, std::vector<Neighbour>& found) {
      // A point's own neighbours are searched from its leaf up.
      if (self) tree.neighbours(q, kk, found, withTies);
      else tree.nearest(x, y, kk, found, withTies);
    });
  });
}

SEXP quadrix_withinRadius(SEXP refX, SEXP refY, SEXP queryX, SEXP queryY, SEXP r) {
  return rcall::entry("within_radius", [&]() -> SEXP {
    requirePairs(refX, refY, "refX", "refY");
    requirePairs(queryX, queryY, "queryX", "queryY");
    const double rr = rcall::scalarDouble(r, "r");
    if (!(rr >= 0)) rcall::argError("r", "must be a number not below 0");
    const int n = static_cast<int>(XLENGTH(refX));
    const KdTree tree(REAL(refX), REAL(refY), n, designThreads());
    return answerEach(queryX, queryY, [&](int, double x, double y, std::vector<Neighbour>& found) {
      tree.within(x, y, rr, found);
    });
  });
}

SEXP quadrix_legacyLower(SEXP tree, SEXP x, SEXP y, SEXP ip, SEXP legacy, SEXP window, SEXP chosen) {
  return rcall::entry("legacy_lower", [&]() -> SEXP {
    // The frame's own tree, built from x and y, or one built over them here.
    requirePairs(x, y, "x", "y");
    std::unique_ptr<KdTree> own;
    const KdTree* t = nullptr;
    if (Rf_isNull(tree)) {
      own = std::make_unique<KdTree>(REAL(x), REAL(y), static_cast<int>(XLENGTH(x)), designThreads());
      t = own.get();
    } else {
      t = heldTree(tree);
    }
    const int n = t->count();
    if (XLENGTH(x) != n) rcall::argError("x", "must hold the coordinates of the points of the tree");
    if (t->size() != n) rcall::argError("x", "must hold finite coordinates only");
    rcall::requireDouble(ip, "ip");
    // One value stands for every point's.
    const bool one = XLENGTH(ip) == 1;
    if (!one && XLENGTH(ip) != n)
      rcall::argError("ip", "must hold one probability per point of the tree, or one for all");
    rcall::requireInteger(legacy, "legacy");
    const int L = rcall::length32(legacy, "legacy");
    std::vector<int32_t> at(static_cast<size_t>(L));
    const int* lg = INTEGER(legacy);
    for (int j = 0; j < L; ++j) {
      if (lg[j] == NA_INTEGER || lg[j] < 1 || lg[j] > n || (j > 0 && lg[j] <= lg[j - 1]))
        rcall::argError("legacy", "must hold rising point numbers from 1 to the number of points");
      at[static_cast<size_t>(j)] = lg[j] - 1;
    }
    const double given = rcall::scalarDouble(window, "window");
    if (!(given >= 1) && !ISNA(given)) rcall::argError("window", "must be NA or at least 1");
    const bool keep = rcall::scalarInteger(chosen, "chosen") != 0;

    rcall::Protect held;
    SEXP out = held(rcall::unwindProtect([&] { return Rf_allocVector(REALSXP, n); }));
    double* p = REAL(out);
    const double* original = one ? nullptr : static_cast<const double*>(DATAPTR_OR_NULL(ip));
    quadrix::design::ValueCounts counts;
    const double c = one ? REAL(ip)[0] : 0;
    if (one) {
      std::fill(p, p + n, c);
      uint64_t bits;
      std::memcpy(&bits, &c, sizeof bits);
      counts.positive = c > 0 ? n : 0;
      counts.negativeZeros = bits == (uint64_t(1) << 63) ? n : 0;
      counts.sum = c * n;
    } else {
      if (original) std::copy(original, original + n, p);
      else REAL_GET_REGION(ip, 0, n, p);
      counts = quadrix::design::countValues(p, n);
    }
    int64_t positive = counts.positive;
    long double onLegacy = 0;
    for (int32_t l : at) onLegacy += p[l];
    // The window from the sums in order (R's sum()), only when a walk
    // needs it; before, a floor from the sum in double, which lies within
    // a millionth of it.
    quadrix::design::LegacyWindow w;
    auto exact = [&, n, L]() {
      const long double all =
          one ? quadrix::design::orderedSum(c, n) : quadrix::design::orderedSum(original, n);
      return quadrix::design::legacyWindow(static_cast<double>(all), static_cast<double>(onLegacy), n, L);
    };
    if (!ISNA(given)) {
      w.floor = given;
      w.exact = [given] { return given; };
    } else if (!one && !original) {
      w.floor = quadrix::design::legacyWindow(
          static_cast<double>(quadrix::design::orderedSum(p, n)), static_cast<double>(onLegacy), n, L);
      const double fixed = w.floor;
      w.exact = [fixed] { return fixed; };
    } else {
      const double others = static_cast<double>(n - L);
      const double high = (counts.sum * (1 + 1e-6) - static_cast<double>(onLegacy)) / std::max(others, 1.0);
      const double fewest = 1 / std::max(high, 1e-12);
      w.floor = std::max(1.0, std::min(others, 2 * std::ceil(fewest * (1 - 1e-9)) + 8) - 4);
      w.exact = exact;
    }
    const int threads = designThreads();
    positive += quadrix::design::lowerAroundLegacy(*t, REAL(x), REAL(y), p, at, w,
                                                   counts.negativeZeros > 0, threads);
    own.reset();
    const int used = static_cast<int>(positive);

    // What the draw would find again by passes over the values: how many
    // are positive, their sum (in R's order and precision) and, for the
    // draw on the positive ones alone, their records and values.
    long double total = 0;
    return rcall::build([&](rcall::Protect& g) {
      SEXP ids = R_NilValue, values = R_NilValue;
      if (keep && used < n) {
        ids = g(Rf_allocVector(INTSXP, used));
        values = g(Rf_allocVector(REALSXP, used));
        total = quadrix::design::keepPositive(p, n, INTEGER(ids), REAL(values), threads);
      } else {
        total = quadrix::design::orderedSum(p, n);
      }
      return rcall::namedList(g, {{"ip", out},
                                  {"used", g(Rf_ScalarInteger(used))},
                                  {"total", g(Rf_ScalarReal(static_cast<double>(total)))},
                                  {"keep", ids},
                                  {"weights", values}});
    });
  });
}

#include "r/index.h"

#include <cmath>
#include <vector>

#include "base/rcall.h"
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
    const R_xlen_t m = static_cast<R_xlen_t>(a.query.size());
    SEXP out = p(Rf_allocVector(VECSXP, 4));
    SEXP q = Rf_allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 0, q);
    SEXP i = Rf_allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 1, i);
    SEXP r = Rf_allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 2, r);
    SEXP d = Rf_allocVector(REALSXP, m);
    SET_VECTOR_ELT(out, 3, d);
    std::copy(a.query.begin(), a.query.end(), INTEGER(q));
    std::copy(a.index.begin(), a.index.end(), INTEGER(i));
    std::copy(a.rank.begin(), a.rank.end(), INTEGER(r));
    std::copy(a.distance.begin(), a.distance.end(), REAL(d));
    rcall::setNames(out, {"query", "index", "rank", "distance"});
    return out;
  });
}

}  // namespace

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
    const double* qx = REAL(queryX);
    const double* qy = REAL(queryY);
    Answers a;
    std::vector<Neighbour> found;
    for (int q = 0; q < m; ++q) {
      // A point's own neighbours are searched from its leaf up.
      if (self) tree.neighbours(q, kk, found, withTies);
      else tree.nearest(qx[q], qy[q], kk, found, withTies);
      a.add(q, found);
      if ((q & 1023) == 0) rcall::interruptPoint();
    }
    return answersList(a);
  });
}

SEXP quadrix_withinRadius(SEXP refX, SEXP refY, SEXP queryX, SEXP queryY, SEXP r) {
  return rcall::entry("within_radius", [&]() -> SEXP {
    requirePairs(refX, refY, "refX", "refY");
    requirePairs(queryX, queryY, "queryX", "queryY");
    const double rr = rcall::scalarDouble(r, "r");
    if (!(rr >= 0)) rcall::argError("r", "must be a number not below 0");
    const int n = static_cast<int>(XLENGTH(refX));
    const int m = static_cast<int>(XLENGTH(queryX));
    const KdTree tree(REAL(refX), REAL(refY), n, designThreads());
    const double* qx = REAL(queryX);
    const double* qy = REAL(queryY);
    Answers a;
    std::vector<Neighbour> found;
    for (int q = 0; q < m; ++q) {
      tree.within(qx[q], qy[q], rr, found);
      a.add(q, found);
      if ((q & 1023) == 0) rcall::interruptPoint();
    }
    return answersList(a);
  });
}

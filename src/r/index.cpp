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

#include "design/legacy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/hooks.h"
#include "base/threads.h"

namespace quadrix {
namespace design {

namespace {

using index::KdTree;
using index::Neighbour;

// Once the running sum of the values met passes the excess by this much,
// every later record of the window has before_i >= excess (the two roundings
// of before_i lose far less), so it keeps its value: the walk may stop.
constexpr double PassedBy = 1e-9;
// The first search asks for the records a mean value would need to hold the
// excess (half the first window), a tenth more and a few; a search that
// falls short is asked again for twice as many.
constexpr double SearchMargin = 1.1;
constexpr double FewMore = 16;
// Many nearest come faster from a search within a radius than from one
// that keeps the best so far: the radius is gauged from the distance of the
// nearest few, as holding a quarter more than asked at their density.
constexpr int FewFirst = 32;
constexpr double RadiusMargin = 1.25;
// The searches of this many legacy sites at once run side by side, before
// the walks, which run in order.
constexpr int SitesAtOnce = 256;
constexpr int64_t SitesPerThread = 4;
// The values a thread of the pass that keeps the positive ones reads at
// least.
constexpr int64_t PositivePerThread = int64_t(1) << 17;
// How far ahead of the walk its values are fetched.
constexpr size_t Ahead = 16;

inline void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// At least the first `ask` answers of the tree to (x, y), point `self` left
// out, in the order of `closer` (fewer when the tree holds fewer): a prefix
// of the order every search of the tree gives.
void nearestFirst(const KdTree& tree, double x, double y, int32_t self, int64_t ask,
                  std::vector<Neighbour>& found) {
  const int64_t reachable = static_cast<int64_t>(tree.size()) - 1;
  ask = std::min(ask, reachable);
  if (ask <= 0) {
    found.clear();
    return;
  }
  if (ask > 4 * FewFirst) {
    tree.nearest(x, y, FewFirst, found, false, self);
    double d2 = found.back().d2 * (static_cast<double>(ask) / FewFirst) * RadiusMargin;
    // Every point within the radius comes, and every point beyond lies
    // farther: they are the first answers.
    while (d2 > 0 && std::isfinite(d2)) {
      tree.withinSquared(x, y, d2, found, self);
      if (static_cast<int64_t>(found.size()) >= ask) return;
      d2 *= 2;
    }
  }
  tree.nearest(x, y, static_cast<int>(ask), found, false, self);
}

}  // namespace

double legacyWindow(double all, double onLegacy, int64_t n, int64_t L) {
  const double others = static_cast<double>(n - L);
  const double mean = (all - onLegacy) / std::max(others, 1.0);
  return std::max(1.0, std::min(others, 2 * std::ceil(1 / std::max(mean, 1e-12)) + 8));
}

int64_t lowerAroundLegacy(const KdTree& tree, const double* x, const double* y, double* p,
                          const std::vector<int32_t>& legacy, const LegacyWindow& w,
                          bool wholeWindows, int threads) {
  int64_t positive = 0;
  const int n = tree.count();
  std::vector<char> isLegacy(static_cast<size_t>(n), 0);
  std::vector<double> excess(legacy.size());
  for (size_t j = 0; j < legacy.size(); ++j) {
    isLegacy[static_cast<size_t>(legacy[j])] = 1;
    excess[j] = 1 - p[legacy[j]];
  }
  for (int32_t l : legacy) {
    positive += !(p[l] > 0);
    p[l] = 1;
  }
  const int64_t others = n - static_cast<int64_t>(legacy.size());
  if (others <= 0) return positive;
  const int64_t reachable = n - 1;
  // The window is asked for once a walk reaches its floor.
  double window = w.floor;
  bool known = false;
  const double half = window / 2 * SearchMargin;
  auto firstAsk = [&](size_t j) {
    const double need = std::ceil(excess[j] * half) + FewMore;
    return need < static_cast<double>(reachable) ? static_cast<int64_t>(need) : reachable;
  };
  const size_t L = legacy.size();
  std::vector<std::vector<Neighbour>> found(std::min<size_t>(L, SitesAtOnce));
  for (size_t from = 0; from < L; from += SitesAtOnce) {
    const size_t to = std::min(L, from + SitesAtOnce);
    // The searches depend on the points alone, not on the values the walks
    // change: they are made first, side by side.
    const int runs = threads::runs(static_cast<int64_t>(to - from), SitesPerThread, threads);
    threads::forRuns(static_cast<int64_t>(to - from), runs, [&](int, int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) {
        const size_t j = from + static_cast<size_t>(i);
        std::vector<Neighbour>& f = found[static_cast<size_t>(i)];
        if (excess[j] > 0) nearestFirst(tree, x[legacy[j]], y[legacy[j]], legacy[j], firstAsk(j), f);
        else f.clear();
      }
    });
    for (size_t j = from; j < to; ++j) {
      const double e = excess[j];
      if (!(e > 0)) continue;
      hooks::interruptPoint();
      const int32_t l = legacy[j];
      std::vector<Neighbour>& f = found[j - from];
      size_t at = 0;
      long double sum = 0;
      int64_t count = 0;
      double last = window;  // the end of the current window, or the floor
      for (;;) {
        if (at == f.size()) {
          if (static_cast<int64_t>(f.size()) >= reachable) break;
          // The nearer answers come again first, in the same order; a search
          // that found none asks for one, so that the walk always moves on.
          nearestFirst(tree, x[l], y[l], l, std::max<int64_t>(1, 2 * static_cast<int64_t>(f.size())), f);
          if (f.empty()) break;
          continue;
        }
        // The records near a site lie anywhere in the frame's order: their
        // values are asked for a few steps ahead of the walk.
        if (at + Ahead < f.size()) {
          prefetch(&p[f[at + Ahead].index]);
          prefetch(&isLegacy[static_cast<size_t>(f[at + Ahead].index)]);
        }
        const int32_t r = f[at++].index;
        if (isLegacy[static_cast<size_t>(r)]) continue;
        const double held = p[r];
        sum += held;
        const double before = static_cast<double>(sum) - held;
        const double gap = e - before;
        const double take = gap > 0 ? gap : 0;
        const double value = held - take;
        p[r] = value > 0 ? value : 0;
        positive -= held > 0 && !(value > 0);
        ++count;
        if (static_cast<double>(count) == last && !known) {
          window = w.exact();
          known = true;
          last = window;
        }
        if (static_cast<double>(count) == last) {
          if (!(static_cast<double>(sum) < e) || last >= static_cast<double>(others)) break;
          last = std::min(static_cast<double>(others), 2 * last);
        }
        if (!wholeWindows && sum >= e + PassedBy) break;
      }
    }
  }
  return positive;
}

// The passes over every value stay apart from the entry points, whose
// unwinding keeps their locals in memory.
ValueCounts countValues(const double* p, int64_t n) {
  // A negative zero has the sign bit alone.
  constexpr uint64_t NegativeZero = uint64_t(1) << 63;
  ValueCounts c;
  int64_t positive = 0, negativeZeros = 0;
  // Four sums side by side: each loses at most n / 4 roundings of the
  // total.
  double s[4] = {0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      uint64_t bits;
      std::memcpy(&bits, p + i + k, sizeof bits);
      negativeZeros += bits == NegativeZero;
      positive += p[i + k] > 0;
      s[k] += p[i + k];
    }
  }
  for (; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, p + i, sizeof bits);
    negativeZeros += bits == NegativeZero;
    positive += p[i] > 0;
    s[0] += p[i];
  }
  c.positive = positive;
  c.negativeZeros = negativeZeros;
  c.sum = (s[0] + s[1]) + (s[2] + s[3]);
  return c;
}

long double orderedSum(const double* p, int64_t n) {
  long double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

long double orderedSum(double c, int64_t n) {
  long double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += c;
  return sum;
}

long double keepPositive(const double* p, int64_t n, int32_t* places, double* values, int threads) {
  // The runs count their positive values, then each writes them from its
  // own first place on; the sum in order is made beside them, as a task of
  // its own.
  const int runs = threads::runs(n, PositivePerThread, threads);
  std::vector<int64_t> starts(static_cast<size_t>(runs) + 1, 0);
  auto bounds = [&](int64_t t, int64_t& begin, int64_t& end) {
    begin = n * t / runs;
    end = n * (t + 1) / runs;
  };
  threads::forRuns(runs, runs, [&](int, int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      int64_t begin, end, count = 0;
      bounds(t, begin, end);
      for (int64_t i = begin; i < end; ++i) count += p[i] > 0;
      starts[static_cast<size_t>(t) + 1] = count;
    }
  });
  for (int t = 0; t < runs; ++t) starts[static_cast<size_t>(t) + 1] += starts[static_cast<size_t>(t)];
  long double sum = 0;
  threads::forRuns(runs + 1, runs + 1, [&](int, int64_t first, int64_t last) {
    for (int64_t task = first; task < last; ++task) {
      if (task == 0) {
        sum = orderedSum(p, n);
        continue;
      }
      int64_t begin, end;
      bounds(task - 1, begin, end);
      int64_t k = starts[static_cast<size_t>(task) - 1];
      for (int64_t i = begin; i < end; ++i) {
        if (!(p[i] > 0)) continue;
        places[k] = static_cast<int32_t>(i + 1);
        values[k++] = p[i];
      }
    }
  });
  return sum;
}

}  // namespace design
}  // namespace quadrix

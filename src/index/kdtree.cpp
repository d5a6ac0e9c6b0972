#include "index/kdtree.h"

#include "base/threads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quadrix {
namespace index {

namespace {
constexpr double Infinity = std::numeric_limits<double>::infinity();
// `closer` as a type of its own, so that the heap and sort calls inline it.
struct Closer {
  bool operator()(const Neighbour& a, const Neighbour& b) const { return closer(a, b); }
};
}

KdTree::KdTree(const double* x, const double* y, int n, int threads)
    : n_(n < 0 ? 0 : n), threads_(threads < 1 ? 1 : threads) {
  std::vector<Slot> slots;
  slots.reserve(n_);
  for (int i = 0; i < n_; ++i)
    if (std::isfinite(x[i]) && std::isfinite(y[i])) slots.push_back(Slot{x[i], y[i], i});
  finite_ = static_cast<int>(slots.size());
  place_.assign(n_, Place{-1, -1});
  buildOn(std::move(slots));
}

KdTree::KdTree(const std::vector<double>& x, const std::vector<double>& y, int threads)
    : KdTree(x.data(), y.data(), static_cast<int>(std::min(x.size(), y.size())), threads) {}

namespace {
// Subtrees of at least this many points are worth a thread of their own.
constexpr size_t ThreadedBuild = 1 << 14;
}

// The tree over `slots`, every other point out of it.
void KdTree::buildOn(std::vector<Slot> slots) {
  for (int id : id_) place_[id].slot = -1;
  nodes_.clear();
  region_.clear();
  xy_.clear();
  id_.clear();
  live_ = 0;
  if (slots.empty()) return;
  // A leaf holds up to LeafSize points, so about 2 n / LeafSize nodes.
  nodes_.reserve(2 * (slots.size() / LeafSize + 1));
  region_.reserve(nodes_.capacity());
  nodes_.emplace_back();
  region_.emplace_back();
  // The top levels here, as many as make a subtree per thread (at most
  // four); the subtrees under them on the threads.
  const int depth = threads_ >= 4 ? 2 : threads_ >= 2 ? 1 : 0;
  std::vector<Pending> pending;
  const bool apart = depth > 0 && slots.size() >= ThreadedBuild * 2;
  Region cell{Infinity, Infinity, -Infinity, -Infinity};
  for (const Slot& p : slots) {
    cell.xmin = std::min(cell.xmin, p.x);
    cell.xmax = std::max(cell.xmax, p.x);
    cell.ymin = std::min(cell.ymin, p.y);
    cell.ymax = std::max(cell.ymax, p.y);
  }
  buildNode(slots, nodes_, region_, 0, 0, static_cast<int>(slots.size()), -1,
            Region{-Infinity, -Infinity, Infinity, Infinity}, cell, depth,
            apart ? &pending : nullptr);
  if (!pending.empty()) buildPending(slots, pending);
  tighten();
  live_ = static_cast<int>(slots.size());
  xy_.resize(slots.size());
  id_.resize(slots.size());
  for (int p = 0; p < static_cast<int>(slots.size()); ++p) {
    xy_[p] = Point{slots[p].x, slots[p].y};
    id_[p] = slots[p].index;
    place_[slots[p].index].slot = p;
  }
}

// Each subtree is built in vectors of its own, its root at 0 and its pairs
// of children from 1; appended to nodes_ (whose size is odd: the root and
// pairs), its node l > 0 goes to offset + l - 1 with an odd offset, so that
// every left child stays at an odd place.
void KdTree::buildPending(std::vector<Slot>& slots, const std::vector<Pending>& pending) {
  const int count = static_cast<int>(pending.size());
  std::vector<std::vector<Node>> built(pending.size());
  std::vector<std::vector<Region>> regions(pending.size());
  threads::forRuns(count, std::min(count, threads_), [&](int, int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      const Pending& q = pending[t];
      std::vector<Node>& sub = built[t];
      sub.reserve(2 * ((q.end - q.begin) / LeafSize + 1));
      regions[t].reserve(sub.capacity());
      sub.emplace_back();
      regions[t].emplace_back();
      buildNode(slots, sub, regions[t], 0, q.begin, q.end, q.parent, q.region, q.cell, 0, nullptr);
    }
  });
  for (int t = 0; t < count; ++t) {
    const Pending& q = pending[t];
    std::vector<Node>& sub = built[t];
    const int offset = static_cast<int>(nodes_.size());
    auto global = [&](int l) { return l == 0 ? q.id : offset + l - 1; };
    for (size_t l = 0; l < sub.size(); ++l) {
      Node& node = sub[l];
      if (node.left >= 0) node.left = global(node.left);
      node.parent = l == 0 ? q.parent : global(node.parent);
    }
    nodes_[q.id] = sub[0];
    region_[q.id] = regions[t][0];
    nodes_.insert(nodes_.end(), sub.begin() + 1, sub.end());
    region_.insert(region_.end(), regions[t].begin() + 1, regions[t].end());
    for (int p = q.begin; p < q.end; ++p) {
      Place& place = place_[slots[p].index];
      place.leaf = global(place.leaf);
    }
    std::vector<Node>().swap(sub);
    std::vector<Region>().swap(regions[t]);
  }
}

namespace {
// Ranges of at least this many points split at the median of a sample of
// SplitSample of them, by one pass; smaller ones at their own median.
constexpr int SampledSplit = 128;
constexpr int SplitSample = 31;
}  // namespace

namespace {
// The points of slots[begin, end) for which `low` holds first: each point
// trades places with the first of the others whether it is low or not, so
// that the loop has no branch to guess (a guess fails for half the points).
template <class Low>
int lomuto(std::vector<KdTree::Slot>& slots, int begin, int end, Low low) {
  int mid = begin;
  for (int p = begin; p < end; ++p) {
    const KdTree::Slot e = slots[p];
    const bool below = low(e);
    slots[p] = slots[mid];
    slots[mid] = e;
    mid += below;
  }
  return mid;
}
}  // namespace

// Parts slots[begin, end) (at least two points, not all at one place) on
// x or y: every point before the place returned is at most `split`, every
// one from it on at least it, and neither part is empty.
int KdTree::partition(std::vector<Slot>& slots, int begin, int end, bool onX, double& split) {
  auto key = [onX](const Slot& a) { return onX ? a.x : a.y; };
  if (end - begin >= SampledSplit) {
    double sample[SplitSample];
    const double gap = static_cast<double>(end - begin) / SplitSample;
    for (int j = 0; j < SplitSample; ++j) sample[j] = key(slots[begin + static_cast<int>(j * gap)]);
    std::nth_element(sample, sample + SplitSample / 2, sample + SplitSample);
    split = sample[SplitSample / 2];
    // Below the split, then the rest; or, when no point lies below it (the
    // split is the least value), up to it and above.
    int mid = lomuto(slots, begin, end, [&](const Slot& a) { return key(a) < split; });
    if (mid > begin) return mid;
    mid = lomuto(slots, begin, end, [&](const Slot& a) { return key(a) <= split; });
    if (mid < end) return mid;
  }
  const int mid = begin + (end - begin) / 2;
  std::nth_element(slots.begin() + begin, slots.begin() + mid, slots.begin() + end,
                   [&](const Slot& a, const Slot& b) { return key(a) < key(b); });
  split = key(slots[mid]);
  return mid;
}

// Splits at (about) the median of the wider side of the node's cell (its part of
// the plane, within the box of every point); the order of the points within
// a node does not matter to any answer, nor does the shape of the tree, as
// long as each split parts the points. The two children are made side by
// side, so that a node's sibling is next to it in memory. Only a leaf's box
// is measured here; every other one is the union of its children's
// (tighten()).
void KdTree::buildNode(std::vector<Slot>& slots, std::vector<Node>& nodes,
                       std::vector<Region>& regions, int id, int begin, int end, int parent,
                       const Region& region, const Region& cell, int depth,
                       std::vector<Pending>* pending) {
  if (pending && depth == 0) {
    pending->push_back(Pending{id, begin, end, parent, region, cell});
    return;
  }
  Node node{};
  node.begin = begin;
  node.end = end;
  node.left = -1;
  node.parent = parent;
  node.live = end - begin;
  regions[id] = region;
  const double width = cell.xmax - cell.xmin, height = cell.ymax - cell.ymin;
  // Duplicates beyond a leaf's size make a cell of no extent: it stays a
  // leaf (a long one) rather than splitting them by count.
  if (end - begin <= LeafSize || (width == 0 && height == 0)) {
    node.xmin = node.ymin = Infinity;
    node.xmax = node.ymax = -Infinity;
    for (int p = begin; p < end; ++p) {
      node.xmin = std::min(node.xmin, slots[p].x);
      node.xmax = std::max(node.xmax, slots[p].x);
      node.ymin = std::min(node.ymin, slots[p].y);
      node.ymax = std::max(node.ymax, slots[p].y);
      place_[slots[p].index].leaf = id;
    }
    nodes[id] = node;
    return;
  }
  const bool onX = width >= height;
  double split;
  const int mid = partition(slots, begin, end, onX, split);
  const int left = static_cast<int>(nodes.size());
  node.left = left;
  node.live = 2;
  nodes[id] = node;
  nodes.emplace_back();
  nodes.emplace_back();
  regions.emplace_back();
  regions.emplace_back();
  Region low = region, high = region, lowCell = cell, highCell = cell;
  if (onX) low.xmax = high.xmin = lowCell.xmax = highCell.xmin = split;
  else low.ymax = high.ymin = lowCell.ymax = highCell.ymin = split;
  buildNode(slots, nodes, regions, left, begin, mid, id, low, lowCell, depth - 1, pending);
  buildNode(slots, nodes, regions, left + 1, mid, end, id, high, highCell, depth - 1, pending);
}

// Children come after their parent in nodes_, so one pass from the end
// sets every box from those of the children.
void KdTree::tighten() {
  for (int id = static_cast<int>(nodes_.size()) - 1; id >= 0; --id) {
    Node& node = nodes_[id];
    if (node.left < 0) continue;
    const Node& a = nodes_[node.left];
    const Node& b = nodes_[node.left + 1];
    node.xmin = std::min(a.xmin, b.xmin);
    node.ymin = std::min(a.ymin, b.ymin);
    node.xmax = std::max(a.xmax, b.xmax);
    node.ymax = std::max(a.ymax, b.ymax);
  }
}

int KdTree::slotOf(int index) const { return contains(index) ? place_[index].slot : -1; }

bool KdTree::contains(int index) const {
  if (index < 0 || index >= n_ || place_[index].slot < 0) return false;
  const Node& leaf = nodes_[place_[index].leaf];
  return place_[index].slot < leaf.begin + leaf.live;
}

// Never more than the squared distance of any point of the box: each term is
// rounded the same way as the point's own, on a difference no larger.
double KdTree::boxDistance(const Node& node, double qx, double qy) {
  double dx = 0, dy = 0;
  if (qx < node.xmin) dx = node.xmin - qx;
  else if (qx > node.xmax) dx = qx - node.xmax;
  if (qy < node.ymin) dy = node.ymin - qy;
  else if (qy > node.ymax) dy = qy - node.ymax;
  return dx * dx + dy * dy;
}

// The least squared distance from (qx, qy), inside the node's part of the
// plane, to any point outside it: never more than such a point's own, by the
// argument of boxDistance.
double KdTree::edgeDistance(const Region& region, double qx, double qy) {
  const double d = std::min(std::min(qx - region.xmin, region.xmax - qx),
                            std::min(qy - region.ymin, region.ymax - qy));
  return d * d;
}

namespace {
inline double squaredDistance(double x, double y, double qx, double qy) {
  const double dx = x - qx;
  const double dy = y - qy;
  return dx * dx + dy * dy;
}

// The best k found so far: for a few, kept in the order of `closer` by
// insertion (the worst last); for more, a heap with the worst on top.
constexpr int FewNearest = 16;

inline const Neighbour& worstOf(const std::vector<Neighbour>& best, int k) {
  return k <= FewNearest ? best.back() : best.front();
}

inline void keep(std::vector<Neighbour>& best, int k, const Neighbour& nb) {
  if (k <= FewNearest) {
    if (static_cast<int>(best.size()) < k) best.push_back(nb);
    else best.back() = nb;
    // The new one moves down past every kept one farther than it.
    for (size_t j = best.size() - 1; j > 0 && closer(nb, best[j - 1]); --j) std::swap(best[j], best[j - 1]);
    return;
  }
  if (static_cast<int>(best.size()) < k) {
    best.push_back(nb);
    std::push_heap(best.begin(), best.end(), Closer());
  } else {
    std::pop_heap(best.begin(), best.end(), Closer());
    best.back() = nb;
    std::push_heap(best.begin(), best.end(), Closer());
  }
}
}  // namespace

void KdTree::scanLeaf(const Node& leaf, double qx, double qy, int k, int skip,
                      std::vector<Neighbour>& best) const {
  const Point* xy = xy_.data();
  const int* ids = id_.data();
  const int end = leaf.begin + leaf.live;
  // The distance to beat, in a register: the worst kept once k are.
  int kept = static_cast<int>(best.size());
  double worst = kept == k ? worstOf(best, k).d2 : Infinity;
  for (int p = leaf.begin; p < end; ++p) {
    const double d2 = squaredDistance(xy[p].x, xy[p].y, qx, qy);
    if (d2 > worst || p == skip) continue;
    const Neighbour nb{ids[p], d2};
    if (kept == k && !closer(nb, worstOf(best, k))) continue;
    keep(best, k, nb);
    kept = static_cast<int>(best.size());
    if (kept == k) worst = worstOf(best, k).d2;
  }
}

void KdTree::searchNearest(int id, double qx, double qy, int k, int skip,
                           std::vector<Neighbour>& best) const {
  const Node& node = nodes_[id];
  if (node.live == 0) return;
  const bool full = static_cast<int>(best.size()) == k;
  // A box at the same distance as the worst kept may still hold a lower index.
  if (full && boxDistance(node, qx, qy) > worstOf(best, k).d2) return;
  if (node.left < 0) {
    scanLeaf(node, qx, qy, k, skip, best);
    return;
  }
  const double dl = boxDistance(nodes_[node.left], qx, qy);
  const double dr = boxDistance(nodes_[node.left + 1], qx, qy);
  const int first = dl <= dr ? node.left : node.left + 1;
  searchNearest(first, qx, qy, k, skip, best);
  searchNearest(first == node.left ? node.left + 1 : node.left, qx, qy, k, skip, best);
}

// The nearest points, every one at the least distance: `best` the least
// squared distance so far, `out` the points at it. A leaf is scanned for its
// least distance first; its points are listed only when that is as near as
// the best, and one by one only when two of them share it.
void KdTree::searchTied(int id, double qx, double qy, int skip, double& best,
                        std::vector<Neighbour>& out) const {
  const Node& node = nodes_[id];
  if (node.live == 0 || boxDistance(node, qx, qy) > best) return;
  if (node.left < 0) {
    const Point* xy = xy_.data();
    double least = Infinity;
    int at = -1;
    bool tied = false;
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      if (p == skip) continue;
      const double d2 = squaredDistance(xy[p].x, xy[p].y, qx, qy);
      if (d2 < least || at < 0) least = d2, at = p, tied = false;
      else if (d2 == least) tied = true;
    }
    if (at < 0 || least > best) return;
    if (least < best) {
      out.clear();
      best = least;
    }
    if (!tied) {
      out.push_back(Neighbour{id_[at], least});
      return;
    }
    for (int p = at; p < node.begin + node.live; ++p)
      if (p != skip && squaredDistance(xy[p].x, xy[p].y, qx, qy) == least)
        out.push_back(Neighbour{id_[p], least});
    return;
  }
  const double dl = boxDistance(nodes_[node.left], qx, qy);
  const double dr = boxDistance(nodes_[node.left + 1], qx, qy);
  const int first = dl <= dr ? node.left : node.left + 1;
  searchTied(first, qx, qy, skip, best, out);
  searchTied(first == node.left ? node.left + 1 : node.left, qx, qy, skip, best, out);
}

void KdTree::searchWithin(int id, double qx, double qy, double d2max, int skip,
                          std::vector<Neighbour>& out) const {
  const Node& node = nodes_[id];
  if (node.live == 0 || boxDistance(node, qx, qy) > d2max) return;
  if (node.left < 0) {
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      const double d2 = squaredDistance(xy_[p].x, xy_[p].y, qx, qy);
      if (d2 <= d2max && p != skip) out.push_back(Neighbour{id_[p], d2});
    }
    return;
  }
  searchWithin(node.left, qx, qy, d2max, skip, out);
  searchWithin(node.left + 1, qx, qy, d2max, skip, out);
}

// The answers of a search for the k nearest in the order of `closer`.
static void ordered(std::vector<Neighbour>& best, int k) {
  if (k > FewNearest) std::sort_heap(best.begin(), best.end(), Closer());
}

void KdTree::nearest(double qx, double qy, int k, std::vector<Neighbour>& out, bool ties,
                     int skip) const {
  out.clear();
  if (k <= 0 || nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy)) return;
  const int index = skip;
  skip = slotOf(index);
  // The nearest with their ties in one pass.
  if (k == 1 && ties) {
    double best = Infinity;
    searchTied(0, qx, qy, skip, best, out);
    std::sort(out.begin(), out.end(), Closer());
    return;
  }
  out.reserve(static_cast<size_t>(std::min(k, live())));
  searchNearest(0, qx, qy, k, skip, out);
  ordered(out, k);
  // Every point at the k-th distance: those beyond the k kept lie no nearer,
  // so a search within that distance finds exactly the k and their ties.
  if (ties && static_cast<int>(out.size()) == k) withinSquared(qx, qy, out.back().d2, out, index);
}

void KdTree::neighbours(int index, int k, std::vector<Neighbour>& out, bool ties) const {
  searchFrom(index, k, out, ties, true);
}

void KdTree::nearestTied(int index, std::vector<Neighbour>& out) const {
  searchFrom(index, 1, out, true, false);
}

void KdTree::searchFrom(int index, int k, std::vector<Neighbour>& out, bool ties,
                        bool sortTies) const {
  out.clear();
  if (k <= 0 || !contains(index)) return;
  const int self = place_[index].slot;
  const double qx = xy_[self].x, qy = xy_[self].y;
  const bool tied = k == 1 && ties;
  double best = Infinity;
  int id = place_[index].leaf;
  if (tied) searchTied(id, qx, qy, self, best, out);
  else scanLeaf(nodes_[id], qx, qy, k, self, out);
  // Climb while a point outside the node searched may still be as near as
  // the k-th found (or fewer than k are found), searching the other child of
  // each node passed.
  for (; nodes_[id].parent >= 0; id = nodes_[id].parent) {
    const double worst = tied ? best
                       : static_cast<int>(out.size()) == k ? worstOf(out, k).d2
                                                           : Infinity;
    if (edgeDistance(region_[id], qx, qy) > worst) break;
    // The sibling: children come in pairs, the left one at an odd place.
    const int other = (id & 1) ? id + 1 : id - 1;
    if (tied) searchTied(other, qx, qy, self, best, out);
    else searchNearest(other, qx, qy, k, self, out);
  }
  if (tied) {
    if (sortTies && out.size() > 1) std::sort(out.begin(), out.end(), Closer());
    return;
  }
  ordered(out, k);
  if (ties && static_cast<int>(out.size()) == k) withinSquared(qx, qy, out.back().d2, out, index);
}

void KdTree::withinSquared(double qx, double qy, double d2max, std::vector<Neighbour>& out,
                           int skip) const {
  out.clear();
  if (nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy) || std::isnan(d2max)) return;
  searchWithin(0, qx, qy, d2max, slotOf(skip), out);
  std::sort(out.begin(), out.end(), Closer());
}

void KdTree::within(double qx, double qy, double r, std::vector<Neighbour>& out) const {
  if (!(r >= 0)) {
    out.clear();
    return;
  }
  withinSquared(qx, qy, r * r, out);
}

// The point trades places with the last live one of its leaf, so that a leaf's
// live points stay in front and a scan never meets a removed one.
void KdTree::remove(int index) {
  if (!contains(index)) return;
  const int leaf = place_[index].leaf;
  const int p = place_[index].slot;
  const int last = nodes_[leaf].begin + nodes_[leaf].live - 1;
  std::swap(xy_[p], xy_[last]);
  std::swap(id_[p], id_[last]);
  place_[id_[p]].slot = p;
  place_[index].slot = last;
  --live_;
  // A node above the leaves counts its children that hold a point: only a
  // leaf left empty tells its parent, and so on up.
  for (int id = leaf; --nodes_[id].live == 0 && nodes_[id].parent >= 0;) id = nodes_[id].parent;
  const size_t built = xy_.size();
  if (built > 4 * LeafSize && static_cast<size_t>(live_) * 2 < built) {
    std::vector<Slot> rest;
    rest.reserve(live_);
    for (const Node& node : nodes_)
      if (node.left < 0)
        for (int q = node.begin; q < node.begin + node.live; ++q)
          rest.push_back(Slot{xy_[q].x, xy_[q].y, id_[q]});
    buildOn(std::move(rest));
  }
}

}  // namespace index
}  // namespace quadrix

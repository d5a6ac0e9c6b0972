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
constexpr size_t ThreadedBuild = 1 << 16;
}

// The tree over `slots`, every other point out of it.
void KdTree::buildOn(std::vector<Slot> slots) {
  for (const Slot& s : slots_) place_[s.index].slot = -1;
  slots_ = std::move(slots);
  nodes_.clear();
  if (slots_.empty()) return;
  // A leaf holds up to LeafSize points, so about 2 n / LeafSize nodes.
  nodes_.reserve(2 * (slots_.size() / LeafSize + 1));
  nodes_.emplace_back();
  // The top levels here, as many as make a subtree per thread (at most
  // four); the subtrees under them on the threads.
  const int depth = threads_ >= 4 ? 2 : threads_ >= 2 ? 1 : 0;
  std::vector<Pending> pending;
  const bool apart = depth > 0 && slots_.size() >= ThreadedBuild * 2;
  buildNode(nodes_, 0, 0, static_cast<int>(slots_.size()), -1, -Infinity, -Infinity, Infinity,
            Infinity, depth, apart ? &pending : nullptr);
  if (!pending.empty()) buildPending(pending);
  for (int p = 0; p < static_cast<int>(slots_.size()); ++p) place_[slots_[p].index].slot = p;
}

// Each subtree is built in a vector of its own, its root at 0 and its pairs
// of children from 1; appended to nodes_ (whose size is odd: the root and
// pairs), its node l > 0 goes to offset + l - 1 with an odd offset, so that
// every left child stays at an odd place.
void KdTree::buildPending(const std::vector<Pending>& pending) {
  const int count = static_cast<int>(pending.size());
  std::vector<std::vector<Node>> built(pending.size());
  threads::forRuns(count, std::min(count, threads_), [&](int, int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      const Pending& q = pending[t];
      std::vector<Node>& sub = built[t];
      sub.reserve(2 * ((q.end - q.begin) / LeafSize + 1));
      sub.emplace_back();
      buildNode(sub, 0, q.begin, q.end, q.parent, q.rxmin, q.rymin, q.rxmax, q.rymax, 0, nullptr);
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
    nodes_.insert(nodes_.end(), sub.begin() + 1, sub.end());
    for (int p = q.begin; p < q.end; ++p) {
      Place& place = place_[slots_[p].index];
      place.leaf = global(place.leaf);
    }
    std::vector<Node>().swap(sub);
  }
}

// Splits at the median of the wider side of the node's box; the order of the
// points within a node does not matter to any answer. The two children are
// made side by side, so that a node's sibling is next to it in memory.
void KdTree::buildNode(std::vector<Node>& nodes, int id, int begin, int end, int parent,
                       double rxmin, double rymin, double rxmax, double rymax, int depth,
                       std::vector<Pending>* pending) {
  if (pending && depth == 0) {
    pending->push_back(Pending{id, begin, end, parent, rxmin, rymin, rxmax, rymax});
    return;
  }
  Node node{};
  node.begin = begin;
  node.end = end;
  node.left = -1;
  node.parent = parent;
  node.live = end - begin;
  node.rxmin = rxmin, node.rymin = rymin, node.rxmax = rxmax, node.rymax = rymax;
  node.xmin = node.ymin = Infinity;
  node.xmax = node.ymax = -Infinity;
  for (int p = begin; p < end; ++p) {
    node.xmin = std::min(node.xmin, slots_[p].x);
    node.xmax = std::max(node.xmax, slots_[p].x);
    node.ymin = std::min(node.ymin, slots_[p].y);
    node.ymax = std::max(node.ymax, slots_[p].y);
  }
  // Duplicates beyond a leaf's size make a box of no extent: it stays a leaf
  // (a long one) rather than splitting without end.
  const bool flat = node.xmax == node.xmin && node.ymax == node.ymin;
  if (end - begin <= LeafSize || flat) {
    for (int p = begin; p < end; ++p) place_[slots_[p].index].leaf = id;
    nodes[id] = node;
    return;
  }
  const bool onX = node.xmax - node.xmin >= node.ymax - node.ymin;
  const int mid = begin + (end - begin) / 2;
  if (onX) {
    std::nth_element(slots_.begin() + begin, slots_.begin() + mid, slots_.begin() + end,
                     [](const Slot& a, const Slot& b) { return a.x < b.x; });
  } else {
    std::nth_element(slots_.begin() + begin, slots_.begin() + mid, slots_.begin() + end,
                     [](const Slot& a, const Slot& b) { return a.y < b.y; });
  }
  // Every point before mid is at most the split, every one from mid on at
  // least it: the two parts of the plane meet on the split line.
  const double split = onX ? slots_[mid].x : slots_[mid].y;
  const int left = static_cast<int>(nodes.size());
  node.left = left;
  nodes[id] = node;
  nodes.emplace_back();
  nodes.emplace_back();
  if (onX) {
    buildNode(nodes, left, begin, mid, id, rxmin, rymin, split, rymax, depth - 1, pending);
    buildNode(nodes, left + 1, mid, end, id, split, rymin, rxmax, rymax, depth - 1, pending);
  } else {
    buildNode(nodes, left, begin, mid, id, rxmin, rymin, rxmax, split, depth - 1, pending);
    buildNode(nodes, left + 1, mid, end, id, rxmin, split, rxmax, rymax, depth - 1, pending);
  }
}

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
double KdTree::edgeDistance(const Node& node, double qx, double qy) {
  const double d = std::min(std::min(qx - node.rxmin, node.rxmax - qx),
                            std::min(qy - node.rymin, node.rymax - qy));
  return d * d;
}

namespace {
inline double squaredDistance(double x, double y, double qx, double qy) {
  const double dx = x - qx;
  const double dy = y - qy;
  return dx * dx + dy * dy;
}
}  // namespace

// `heap` holds the best k so far with the farthest (by `closer`) on top.
void KdTree::scanLeaf(const Node& leaf, double qx, double qy, int k, int skip,
                      std::vector<Neighbour>& heap) const {
  for (int p = leaf.begin; p < leaf.begin + leaf.live; ++p) {
    const Slot& s = slots_[p];
    if (s.index == skip) continue;
    const Neighbour nb{s.index, squaredDistance(s.x, s.y, qx, qy)};
    if (static_cast<int>(heap.size()) < k) {
      heap.push_back(nb);
      std::push_heap(heap.begin(), heap.end(), Closer());
    } else if (closer(nb, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), Closer());
      heap.back() = nb;
      std::push_heap(heap.begin(), heap.end(), Closer());
    }
  }
}

void KdTree::searchNearest(int id, double qx, double qy, int k, int skip,
                           std::vector<Neighbour>& heap) const {
  const Node& node = nodes_[id];
  if (node.live == 0) return;
  const bool full = static_cast<int>(heap.size()) == k;
  // A box at the same distance as the worst kept may still hold a lower index.
  if (full && boxDistance(node, qx, qy) > heap.front().d2) return;
  if (node.left < 0) {
    scanLeaf(node, qx, qy, k, skip, heap);
    return;
  }
  const double dl = boxDistance(nodes_[node.left], qx, qy);
  const double dr = boxDistance(nodes_[node.left + 1], qx, qy);
  const int first = dl <= dr ? node.left : node.left + 1;
  searchNearest(first, qx, qy, k, skip, heap);
  searchNearest(first == node.left ? node.left + 1 : node.left, qx, qy, k, skip, heap);
}

// The nearest points, every one at the least distance: `best` the least
// squared distance so far, `out` the points at it.
void KdTree::searchTied(int id, double qx, double qy, int skip, double& best,
                        std::vector<Neighbour>& out) const {
  const Node& node = nodes_[id];
  if (node.live == 0 || boxDistance(node, qx, qy) > best) return;
  if (node.left < 0) {
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      const Slot& s = slots_[p];
      if (s.index == skip) continue;
      const double d2 = squaredDistance(s.x, s.y, qx, qy);
      if (d2 < best) {
        out.clear();
        best = d2;
      }
      if (d2 == best) out.push_back(Neighbour{s.index, d2});
    }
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
      const Slot& s = slots_[p];
      if (s.index == skip) continue;
      const double d2 = squaredDistance(s.x, s.y, qx, qy);
      if (d2 <= d2max) out.push_back(Neighbour{s.index, d2});
    }
    return;
  }
  searchWithin(node.left, qx, qy, d2max, skip, out);
  searchWithin(node.left + 1, qx, qy, d2max, skip, out);
}

void KdTree::nearest(double qx, double qy, int k, std::vector<Neighbour>& out, bool ties,
                     int skip) const {
  out.clear();
  if (k <= 0 || nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy)) return;
  // The nearest with their ties in one pass.
  if (k == 1 && ties) {
    double best = Infinity;
    searchTied(0, qx, qy, skip, best, out);
    std::sort(out.begin(), out.end(), Closer());
    return;
  }
  out.reserve(static_cast<size_t>(std::min(k, live())));
  searchNearest(0, qx, qy, k, skip, out);
  std::sort_heap(out.begin(), out.end(), Closer());
  // Every point at the k-th distance: those beyond the k kept lie no nearer,
  // so a search within that distance finds exactly the k and their ties.
  if (ties && static_cast<int>(out.size()) == k) withinSquared(qx, qy, out.back().d2, out, skip);
}

void KdTree::neighbours(int index, int k, std::vector<Neighbour>& out, bool ties) const {
  out.clear();
  if (k <= 0 || !contains(index)) return;
  const double qx = slots_[place_[index].slot].x, qy = slots_[place_[index].slot].y;
  const bool tied = k == 1 && ties;
  double best = Infinity;
  int id = place_[index].leaf;
  if (tied) searchTied(id, qx, qy, index, best, out);
  else scanLeaf(nodes_[id], qx, qy, k, index, out);
  // Climb while a point outside the node searched may still be as near as
  // the k-th found (or fewer than k are found), searching the other child of
  // each node passed.
  for (; nodes_[id].parent >= 0; id = nodes_[id].parent) {
    const double worst = tied ? best
                       : static_cast<int>(out.size()) == k ? out.front().d2
                                                           : Infinity;
    if (edgeDistance(nodes_[id], qx, qy) > worst) break;
    // The sibling: children come in pairs, the left one at an odd place.
    const int other = (id & 1) ? id + 1 : id - 1;
    if (tied) searchTied(other, qx, qy, index, best, out);
    else searchNearest(other, qx, qy, k, index, out);
  }
  if (tied) {
    std::sort(out.begin(), out.end(), Closer());
    return;
  }
  std::sort_heap(out.begin(), out.end(), Closer());
  if (ties && static_cast<int>(out.size()) == k) withinSquared(qx, qy, out.back().d2, out, index);
}

void KdTree::withinSquared(double qx, double qy, double d2max, std::vector<Neighbour>& out,
                           int skip) const {
  out.clear();
  if (nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy) || std::isnan(d2max)) return;
  searchWithin(0, qx, qy, d2max, skip, out);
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
  std::swap(slots_[p], slots_[last]);
  place_[slots_[p].index].slot = p;
  place_[index].slot = last;
  for (int id = leaf; id >= 0; id = nodes_[id].parent) --nodes_[id].live;
  const size_t built = slots_.size();
  if (built > 4 * LeafSize && static_cast<size_t>(nodes_[0].live) * 2 < built) {
    std::vector<Slot> rest;
    rest.reserve(nodes_[0].live);
    for (const Node& node : nodes_)
      if (node.left < 0)
        rest.insert(rest.end(), slots_.begin() + node.begin, slots_.begin() + node.begin + node.live);
    buildOn(std::move(rest));
  }
}

}  // namespace index
}  // namespace quadrix

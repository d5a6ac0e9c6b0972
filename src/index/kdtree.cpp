#include "index/kdtree.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quadrix {
namespace index {

KdTree::KdTree(const double* x, const double* y, int n) : n_(n < 0 ? 0 : n) { build(x, y); }

KdTree::KdTree(const std::vector<double>& x, const std::vector<double>& y)
    : n_(static_cast<int>(std::min(x.size(), y.size()))) {
  build(x.data(), y.data());
}

void KdTree::build(const double* x, const double* y) {
  x_.assign(x, x + n_);
  y_.assign(y, y + n_);
  where_.assign(n_, -1);
  leaf_.assign(n_, -1);
  perm_.reserve(n_);
  for (int i = 0; i < n_; ++i)
    if (std::isfinite(x_[i]) && std::isfinite(y_[i])) perm_.push_back(i);
  if (perm_.empty()) return;
  // A leaf holds up to LeafSize points, so about 2 n / LeafSize nodes.
  nodes_.reserve(2 * (perm_.size() / LeafSize + 1));
  buildNode(0, static_cast<int>(perm_.size()), -1, 0);
  for (int p = 0; p < static_cast<int>(perm_.size()); ++p) where_[perm_[p]] = p;
}

// Splits at the median of the wider side of the node's box; the order of the
// points within a node does not matter to any answer.
int KdTree::buildNode(int begin, int end, int parent, int depth) {
  const int id = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{});
  Node node{};
  node.begin = begin;
  node.end = end;
  node.parent = parent;
  node.live = end - begin;
  node.left = node.right = -1;
  node.xmin = node.ymin = std::numeric_limits<double>::infinity();
  node.xmax = node.ymax = -std::numeric_limits<double>::infinity();
  for (int p = begin; p < end; ++p) {
    const int i = perm_[p];
    node.xmin = std::min(node.xmin, x_[i]);
    node.xmax = std::max(node.xmax, x_[i]);
    node.ymin = std::min(node.ymin, y_[i]);
    node.ymax = std::max(node.ymax, y_[i]);
  }
  // Duplicates beyond a leaf's size make a box of no extent: it stays a leaf
  // (a long one) rather than splitting without end.
  const bool flat = node.xmax == node.xmin && node.ymax == node.ymin;
  if (end - begin <= LeafSize || flat) {
    for (int p = begin; p < end; ++p) leaf_[perm_[p]] = id;
    nodes_[id] = node;
    return id;
  }
  const bool onX = node.xmax - node.xmin >= node.ymax - node.ymin;
  const int mid = begin + (end - begin) / 2;
  const std::vector<double>& c = onX ? x_ : y_;
  std::nth_element(perm_.begin() + begin, perm_.begin() + mid, perm_.begin() + end,
                   [&c](int a, int b) { return c[a] < c[b]; });
  nodes_[id] = node;
  const int left = buildNode(begin, mid, id, depth + 1);
  const int right = buildNode(mid, end, id, depth + 1);
  nodes_[id].left = left;
  nodes_[id].right = right;
  return id;
}

bool KdTree::contains(int index) const {
  if (index < 0 || index >= n_ || where_[index] < 0) return false;
  const Node& leaf = nodes_[leaf_[index]];
  return where_[index] < leaf.begin + leaf.live;
}

// Never more than the squared distance of any point of the box: each term is
// rounded the same way as the point's own, on a difference no larger.
double KdTree::boxDistance(const Node& node, double qx, double qy) const {
  double dx = 0, dy = 0;
  if (qx < node.xmin) dx = node.xmin - qx;
  else if (qx > node.xmax) dx = qx - node.xmax;
  if (qy < node.ymin) dy = node.ymin - qy;
  else if (qy > node.ymax) dy = qy - node.ymax;
  return dx * dx + dy * dy;
}

double KdTree::pointDistance(int index, double qx, double qy) const {
  const double dx = x_[index] - qx;
  const double dy = y_[index] - qy;
  return dx * dx + dy * dy;
}

// `heap` holds the best k so far with the farthest (by `closer`) on top.
void KdTree::searchNearest(int id, double qx, double qy, int k, int skip,
                           std::vector<Neighbour>& heap) const {
  const Node& node = nodes_[id];
  if (node.live == 0) return;
  const bool full = static_cast<int>(heap.size()) == k;
  // A box at the same distance as the worst kept may still hold a lower index.
  if (full && boxDistance(node, qx, qy) > heap.front().d2) return;
  if (node.left < 0) {
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      const int i = perm_[p];
      if (i == skip) continue;
      const Neighbour nb{i, pointDistance(i, qx, qy)};
      if (static_cast<int>(heap.size()) < k) {
        heap.push_back(nb);
        std::push_heap(heap.begin(), heap.end(), closer);
      } else if (closer(nb, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), closer);
        heap.back() = nb;
        std::push_heap(heap.begin(), heap.end(), closer);
      }
    }
    return;
  }
  const double dl = boxDistance(nodes_[node.left], qx, qy);
  const double dr = boxDistance(nodes_[node.right], qx, qy);
  if (dl <= dr) {
    searchNearest(node.left, qx, qy, k, skip, heap);
    searchNearest(node.right, qx, qy, k, skip, heap);
  } else {
    searchNearest(node.right, qx, qy, k, skip, heap);
    searchNearest(node.left, qx, qy, k, skip, heap);
  }
}

// The nearest points, every one at the least distance: `best` the least
// squared distance so far, `out` the points at it.
void KdTree::searchTied(int id, double qx, double qy, int skip, double& best,
                        std::vector<Neighbour>& out) const {
  const Node& node = nodes_[id];
  if (node.live == 0 || boxDistance(node, qx, qy) > best) return;
  if (node.left < 0) {
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      const int i = perm_[p];
      if (i == skip) continue;
      const double d2 = pointDistance(i, qx, qy);
      if (d2 < best) {
        out.clear();
        best = d2;
      }
      if (d2 == best) out.push_back(Neighbour{i, d2});
    }
    return;
  }
  const double dl = boxDistance(nodes_[node.left], qx, qy);
  const double dr = boxDistance(nodes_[node.right], qx, qy);
  const int first = dl <= dr ? node.left : node.right;
  searchTied(first, qx, qy, skip, best, out);
  searchTied(first == node.left ? node.right : node.left, qx, qy, skip, best, out);
}

void KdTree::searchWithin(int id, double qx, double qy, double d2max, int skip,
                          std::vector<Neighbour>& out) const {
  const Node& node = nodes_[id];
  if (node.live == 0 || boxDistance(node, qx, qy) > d2max) return;
  if (node.left < 0) {
    for (int p = node.begin; p < node.begin + node.live; ++p) {
      const int i = perm_[p];
      if (i == skip) continue;
      const double d2 = pointDistance(i, qx, qy);
      if (d2 <= d2max) out.push_back(Neighbour{i, d2});
    }
    return;
  }
  searchWithin(node.left, qx, qy, d2max, skip, out);
  searchWithin(node.right, qx, qy, d2max, skip, out);
}

void KdTree::nearest(double qx, double qy, int k, std::vector<Neighbour>& out, bool ties,
                     int skip) const {
  out.clear();
  if (k <= 0 || nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy)) return;
  // The nearest with their ties in one pass: the search a design makes at
  // every step.
  if (k == 1 && ties) {
    double best = std::numeric_limits<double>::infinity();
    searchTied(0, qx, qy, skip, best, out);
    std::sort(out.begin(), out.end(), closer);
    return;
  }
  out.reserve(static_cast<size_t>(std::min(k, live())));
  searchNearest(0, qx, qy, k, skip, out);
  std::sort_heap(out.begin(), out.end(), closer);
  // Every point at the k-th distance: those beyond the k kept lie no nearer,
  // so a search within that distance finds exactly the k and their ties.
  if (ties && static_cast<int>(out.size()) == k) {
    const double d2max = out.back().d2;
    withinSquared(qx, qy, d2max, out, skip);
  }
}

void KdTree::withinSquared(double qx, double qy, double d2max, std::vector<Neighbour>& out,
                           int skip) const {
  out.clear();
  if (nodes_.empty() || !std::isfinite(qx) || !std::isfinite(qy) || std::isnan(d2max)) return;
  searchWithin(0, qx, qy, d2max, skip, out);
  std::sort(out.begin(), out.end(), closer);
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
  const int leafId = leaf_[index];
  Node& leaf = nodes_[leafId];
  const int p = where_[index];
  const int last = leaf.begin + leaf.live - 1;
  const int other = perm_[last];
  perm_[p] = other;
  where_[other] = p;
  perm_[last] = index;
  where_[index] = last;
  for (int id = leafId; id >= 0; id = nodes_[id].parent) --nodes_[id].live;
}

}  // namespace index
}  // namespace quadrix

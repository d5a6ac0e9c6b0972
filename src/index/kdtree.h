// The one spatial index of the library: a k-d tree over points in the plane,
// queried for the k nearest points or for every point within a radius.
//
// Built once from x and y arrays; points whose coordinates are not finite are
// kept out of it and never answer a query. Points may be removed (a design
// that decides units one by one searches only the undecided ones); a removed
// point never comes back.
//
// Answers are exact and ordered: by squared distance, then by point index,
// so that equal distances (lattices, duplicates) always come out the same way.
#ifndef QUADRIX_INDEX_KDTREE_H
#define QUADRIX_INDEX_KDTREE_H

#include <algorithm>
#include <vector>

namespace quadrix {
namespace index {

// A point of the tree (its position in the arrays it was built from) and its
// squared distance to the query.
struct Neighbour {
  int index;
  double d2;
};

// The order of answers: nearer first, the lower index first at equal distance.
inline bool closer(const Neighbour& a, const Neighbour& b) {
  return a.d2 < b.d2 || (a.d2 == b.d2 && a.index < b.index);
}

class KdTree {
 public:
  // Points at most this many to a leaf: the scan of a leaf is cheaper than
  // another level of boxes below that.
  static constexpr int LeafSize = 32;
  // No point to leave out of a query.
  static constexpr int NoSkip = -1;

  // `threads` (at least 1) may build the subtrees of a large tree side by
  // side; the tree and every answer are the same for any number.
  KdTree(const double* x, const double* y, int n, int threads = 1);
  KdTree(const std::vector<double>& x, const std::vector<double>& y, int threads = 1);

  // Points given, points put in the tree (finite), points still in it.
  int count() const { return n_; }
  int size() const { return finite_; }
  int live() const { return live_; }
  bool contains(int index) const;
  // Asks the processor for what a search from point `index` reads first:
  // its place; then, once that has come (a step later), its leaf's node and
  // points.
  void prefetch(int index) const {
#if defined(__GNUC__)
    __builtin_prefetch(&place_[index]);
#else
    (void)index;
#endif
  }
  void prefetchLeaf(int index) const {
#if defined(__GNUC__)
    const Place& place = place_[index];
    if (place.slot < 0) return;
    __builtin_prefetch(&nodes_[place.leaf]);
    // The leaf's points lie around the point's own.
    const int from = place.slot > LeafSize / 2 ? place.slot - LeafSize / 2 : 0;
    const int to = std::min(from + LeafSize, static_cast<int>(xy_.size()));
    for (int p = from; p < to; p += 64 / static_cast<int>(sizeof(Point))) __builtin_prefetch(&xy_[p]);
#else
    (void)index;
#endif
  }

  // The k nearest points to (qx, qy) in `out` (cleared first), in the order
  // of `closer`; fewer when the tree holds fewer. With `ties`, every point at
  // the distance of the k-th is included too, so `out` may hold more than k.
  // `skip`, when not NoSkip, is a point left out (a point's own neighbours).
  void nearest(double qx, double qy, int k, std::vector<Neighbour>& out, bool ties = false,
               int skip = NoSkip) const;
  // The k nearest other points to point `index` of the tree (with `ties`,
  // every one at the k-th distance too), as nearest() at its coordinates
  // with `skip` = index gives them; nothing when the point is not in the
  // tree. The search starts at the point's own leaf and climbs only as far
  // as the k found may be beaten, which a design that asks for the
  // neighbours of each of its points in turn needs.
  void neighbours(int index, int k, std::vector<Neighbour>& out, bool ties = false) const;
  // neighbours(index, 1, out, true) but in no order: every nearest other
  // point, for a caller that needs one of them (many, on duplicated points).
  void nearestTied(int index, std::vector<Neighbour>& out) const;
  // Every point within distance r of (qx, qy) (d2 <= r * r), in the order of
  // `closer`.
  void within(double qx, double qy, double r, std::vector<Neighbour>& out) const;
  // Every point at squared distance <= d2max, in the order of `closer`.
  void withinSquared(double qx, double qy, double d2max, std::vector<Neighbour>& out,
                     int skip = NoSkip) const;

  // Takes a point out of every later answer; removing one not in the tree
  // (or already removed) does nothing. Once half the points a tree was built
  // on are gone it is built again on the rest, so that the searches of a
  // design that removes nearly every point stay as short as on a full tree:
  // each point takes part in a logarithmic number of builds at most.
  void remove(int index);

  // A point with its coordinates, as a build orders them.
  struct Slot {
    double x, y;
    int index;
  };

 private:
  // A point's coordinates, as the leaves hold them; the point's index lies
  // apart (id_), read only for a point near enough to count.
  struct Point {
    double x, y;
  };
  // What every search reads of a node; its part of the plane lies apart
  // (region_), read only by the climb of neighbours().
  struct Node {
    double xmin, ymin, xmax, ymax;  // the box of the node's points
    int begin, end;  // the node's points: xy_[begin, end)
    int left;  // the children are left and left + 1, side by side; -1 at a leaf
    int parent;  // -1 at the root
    // At a leaf, its points not removed: xy_[begin, begin + live); above,
    // its children that hold such a point (0, 1 or 2).
    int live;
  };
  // The node's part of the plane, cut by its ancestors' splits: every point
  // outside it lies no nearer to a point inside than its edges.
  struct Region {
    double xmin, ymin, xmax, ymax;
  };

  // A subtree left to be built on its own: its root's place and the
  // arguments of buildNode for it.
  struct Pending {
    int id, begin, end, parent;
    Region region, cell;
  };

  void buildOn(std::vector<Slot> slots);
  // The node `id` of `nodes` over slots[begin, end) and its subtree, in
  // `region` of the plane, its points within `cell`; the leaves are marked
  // in place_ by their ids in `nodes`. With `pending`, the nodes `depth`
  // levels down are left there instead, to be built apart.
  void buildNode(std::vector<Slot>& slots, std::vector<Node>& nodes, std::vector<Region>& regions,
                 int id, int begin, int end, int parent, const Region& region, const Region& cell,
                 int depth, std::vector<Pending>* pending);
  static int partition(std::vector<Slot>& slots, int begin, int end, bool onX, double& split);
  // The boxes of the nodes above the leaves, from the leaves' boxes.
  void tighten();
  // The subtrees left pending, built on threads, then appended to nodes_.
  void buildPending(std::vector<Slot>& slots, const std::vector<Pending>& pending);
  // neighbours(), the ties at k = 1 in the order of `closer` when
  // `sortTies`.
  void searchFrom(int index, int k, std::vector<Neighbour>& out, bool ties, bool sortTies) const;
  static double boxDistance(const Node& node, double qx, double qy);
  static double edgeDistance(const Region& region, double qx, double qy);
  // The searches below leave out the point at place `skip` of xy_ (-1: none).
  // The place of a point in xy_; -1 when it is not in the tree.
  int slotOf(int index) const;
  void scanLeaf(const Node& leaf, double qx, double qy, int k, int skip,
                std::vector<Neighbour>& best) const;
  void searchNearest(int node, double qx, double qy, int k, int skip,
                     std::vector<Neighbour>& best) const;
  void searchTied(int node, double qx, double qy, int skip, double& best,
                  std::vector<Neighbour>& out) const;
  void searchWithin(int node, double qx, double qy, double d2max, int skip,
                    std::vector<Neighbour>& out) const;

  int n_ = 0;
  int finite_ = 0;
  int threads_ = 1;
  int live_ = 0;  // points not removed
  // The points grouped by node: coordinates, and the index of each.
  std::vector<Point> xy_;
  std::vector<int> id_;
  // By point index, side by side since every search and removal reads both:
  // its place in xy_ (-1 when not in the tree) and the leaf holding it.
  struct Place {
    int slot, leaf;
  };
  std::vector<Place> place_;
  std::vector<Node> nodes_;
  std::vector<Region> region_;
};

}  // namespace index
}  // namespace quadrix

#endif

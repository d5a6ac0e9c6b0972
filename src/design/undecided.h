// The undecided units of a design that decides them one by one (the local
// pivotal and local cube methods): their probabilities, a k-d tree over them
// that loses each unit as it is decided, and a list from which one is picked
// uniformly at random.
#ifndef QUADRIX_DESIGN_UNDECIDED_H
#define QUADRIX_DESIGN_UNDECIDED_H

#include <cstddef>
#include <memory>
#include <vector>

#include "design/lpm.h"
#include "index/kdtree.h"

namespace quadrix {
namespace design {

class Undecided {
 public:
  // Units of probability within DecidedWithin of 0 or 1 are decided at once
  // into `chosen` (as long as p); the tree holds the others, by their
  // position among them.
  Undecided(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& p,
            std::vector<unsigned char>& chosen)
      : chosen_(chosen) {
    const int n = static_cast<int>(p.size());
    std::vector<double> ux, uy;
    for (int k = 0; k < n; ++k) {
      if (p[k] >= 1 - DecidedWithin) {
        chosen_[k] = 1;
      } else if (p[k] > DecidedWithin) {
        unit_.push_back(k);
        ux.push_back(x[k]);
        uy.push_back(y[k]);
        p_.push_back(p[k]);
      }
    }
    tree_ = std::make_unique<index::KdTree>(ux, uy);
    x_ = std::move(ux);
    y_ = std::move(uy);
    list_.resize(unit_.size());
    at_.resize(unit_.size());
    for (size_t i = 0; i < unit_.size(); ++i) list_[i] = at_[i] = static_cast<int>(i);
  }
  Undecided(const Undecided&) = delete;
  Undecided& operator=(const Undecided&) = delete;

  int count() const { return static_cast<int>(list_.size()); }
  const index::KdTree& tree() const { return *tree_; }
  double x(int i) const { return x_[i]; }
  double y(int i) const { return y_[i]; }
  double p(int i) const { return p_[i]; }
  bool open(int i) const { return at_[i] >= 0; }
  // The unit's position among those given.
  int unit(int i) const { return unit_[i]; }

  // An undecided unit, uniformly, for a uniform draw u.
  int pick(double u) const { return list_[draw(u, list_.size())]; }
  // One of m, uniformly, for a uniform draw u.
  static size_t draw(double u, size_t m) {
    size_t k = static_cast<size_t>(u * static_cast<double>(m));
    return k < m ? k : m - 1;
  }

  // The unit's new probability; at 0 or 1 (within DecidedWithin) it is
  // decided and leaves the tree and the list.
  void set(int i, double v) {
    if (v >= 1 - DecidedWithin) {
      decide(i, 1);
    } else if (v <= DecidedWithin) {
      decide(i, 0);
    } else {
      p_[i] = v;
    }
  }
  void decide(int i, unsigned char in) {
    if (at_[i] < 0) return;
    p_[i] = in;
    chosen_[unit_[i]] = in;
    tree_->remove(i);
    const int pos = at_[i];
    const int last = list_.back();
    list_[pos] = last;
    at_[last] = pos;
    list_.pop_back();
    at_[i] = -1;
  }

  // The units left when no step can decide them: each drawn on its own
  // probability (one draw apiece, in the order the list holds them), what is
  // left of a sum that is not a whole number.
  void finish(const Uniform& uniform) {
    while (!list_.empty()) {
      const int i = list_.back();
      decide(i, uniform() < p_[i] ? 1 : 0);
    }
  }

 private:
  std::vector<unsigned char>& chosen_;
  std::vector<int> unit_;  // the frame position of each undecided unit
  std::vector<double> x_, y_, p_;
  std::unique_ptr<index::KdTree> tree_;
  std::vector<int> list_;  // the undecided, in no order
  std::vector<int> at_;  // at_[i]: the place of i in list_, -1 once decided
};

}  // namespace design
}  // namespace quadrix

#endif

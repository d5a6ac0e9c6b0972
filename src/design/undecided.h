// The undecided units of a design that decides them one by one (the local
// pivotal and local cube methods): their probabilities, a k-d tree over them
// that loses each unit as it is decided, and numbers from which one is
// picked uniformly at random (given anew, in order, as the decided become
// half of those numbered).
#ifndef QUADRIX_DESIGN_UNDECIDED_H
#define QUADRIX_DESIGN_UNDECIDED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <memory>
#include <vector>

#include "design/lpm.h"
#include "index/kdtree.h"

namespace quadrix {
namespace design {

class Undecided {
 public:
  // Units of probability within DecidedWithin of 0 or 1 are decided at once
  // into `chosen` (as long as p, all 0); the tree (built on `threads`) holds the
  // others, by their position among them.
  Undecided(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& p,
            std::vector<unsigned char>& chosen, int threads)
      : chosen_(chosen), threads_(threads) {
    const int n = static_cast<int>(p.size());
    for (int k = 0; k < n; ++k) {
      if (p[k] >= 1 - DecidedWithin) chosen_[k] = 1;
      else if (p[k] > DecidedWithin) unit_.push_back(k);
    }
    zOrder(x, y);
    const size_t m = unit_.size();
    p_.resize(m);
    x_.resize(m);
    y_.resize(m);
    origin_.resize(m);
    for (size_t i = 0; i < m; ++i) {
      x_[i] = x[unit_[i]];
      y_[i] = y[unit_[i]];
      p_[i] = p[unit_[i]];
      origin_[i] = static_cast<int>(i);
    }
    tree_ = std::make_unique<index::KdTree>(x_, y_, threads_);
    open_.assign(m, 1);
    count_ = static_cast<int>(m);
    numbered_ = m;
  }
  Undecided(const Undecided&) = delete;
  Undecided& operator=(const Undecided&) = delete;

  int count() const { return count_; }
  const index::KdTree& tree() const { return *tree_; }
  double p(int i) const { return p_[i]; }
  bool open(int i) const { return open_[i] != 0; }
  // The unit's position among those given.
  int unit(int i) const { return unit_[i]; }
  // The unit's number when the design began (its numbers change as the
  // decided are left out, in order).
  int origin(int i) const { return origin_[i]; }

  // An undecided unit, uniformly: unit k for draw u, or when that one is
  // decided, at a new draw, until one is not. The units are numbered 0 to
  // size - 1, every undecided one and at most as many decided ones (those
  // decided since the numbers were last given), so the unit is uniform
  // among the undecided, and unit k of draw u is known before the steps
  // ahead of it are made: prefetch(u) asks for its data while they run.
  int pick(double u, const Uniform& uniform) {
    if (renumber_) leaveOutDecided();
    int i = static_cast<int>(draw(u, p_.size()));
    while (!open_[i]) i = static_cast<int>(draw(uniform(), p_.size()));
    return i;
  }
  void prefetch(double u) const {
#if defined(__GNUC__)
    if (renumber_) return;
    const size_t i = draw(u, p_.size());
    __builtin_prefetch(&p_[i]);
    __builtin_prefetch(&open_[i]);
    tree_->prefetch(static_cast<int>(i));
#else
    (void)u;
#endif
  }
  // The second stage, once the first has come: the unit's leaf in the tree.
  void prefetchLeaf(double u) const {
    if (!renumber_) tree_->prefetchLeaf(static_cast<int>(draw(u, p_.size())));
  }
  // One of m, uniformly, for a uniform draw u.
  static size_t draw(double u, size_t m) {
    size_t k = static_cast<size_t>(u * static_cast<double>(m));
    return k < m ? k : m - 1;
  }

  // The unit's new probability; at 0 or 1 (within DecidedWithin) it is
  // decided and leaves the tree.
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
    if (!open_[i]) return;
    p_[i] = in;
    // `chosen` starts at 0: only the units taken are written, which spares
    // a write far off in memory for nearly every unit.
    if (in) chosen_[unit_[i]] = 1;
    open_[i] = 0;
    --count_;
    // Once the decided are half of those numbered, the units undecided now
    // keep a number and the others lose theirs; the numbers change before
    // the next pick (those of a step's units hold until then). A unit
    // decided meanwhile keeps its number, decided, and need not leave the
    // tree, which is then built anew on the undecided.
    if (static_cast<size_t>(count_) * 2 < numbered_) {
      kept_ = open_;
      numbered_ = static_cast<size_t>(count_);
      renumber_ = true;
    } else if (!renumber_) {
      tree_->remove(i);
    }
  }

  // The units left when no step can decide them: each drawn on its own
  // probability (one draw apiece, in the order of their numbers), what is
  // left of a sum that is not a whole number.
  void finish(const Uniform& uniform) {
    if (renumber_) leaveOutDecided();
    // No search follows: the tree is left as it is.
    renumber_ = true;
    for (size_t i = 0; i < p_.size(); ++i)
      if (open_[i]) decide(static_cast<int>(i), uniform() < p_[i] ? 1 : 0);
  }

 private:
  // The undecided units numbered anew, 0 to count - 1 in the order of their
  // numbers, and the tree built on them: every order of the design (the
  // picks, equal distances, the finish) stays as it was, and what the steps
  // read shrinks with the units left.
  void leaveOutDecided() {
    size_t kept = 0;
    for (size_t i = 0; i < p_.size(); ++i) {
      if (!kept_[i]) continue;
      p_[kept] = p_[i];
      // A unit decided since it kept its number stays out of the tree.
      x_[kept] = open_[i] ? x_[i] : std::numeric_limits<double>::quiet_NaN();
      y_[kept] = y_[i];
      unit_[kept] = unit_[i];
      origin_[kept] = origin_[i];
      open_[kept] = open_[i];
      ++kept;
    }
    for (auto* v : {&p_, &x_, &y_}) v->resize(kept);
    unit_.resize(kept);
    origin_.resize(kept);
    open_.resize(kept);
    std::vector<unsigned char>().swap(kept_);
    tree_ = std::make_unique<index::KdTree>(x_, y_, threads_);
    renumber_ = false;
  }

  // The units numbered along a Z-order curve of their coordinates: a unit's
  // neighbours then have numbers near its own, and what each step reads of
  // them (probability, place in the tree) lies in memory near its own.
  void zOrder(const std::vector<double>& x, const std::vector<double>& y) {
    if (unit_.size() < 2) return;
    double x0 = x[unit_[0]], x1 = x0, y0 = y[unit_[0]], y1 = y0;
    for (int k : unit_) {
      x0 = std::min(x0, x[k]), x1 = std::max(x1, x[k]);
      y0 = std::min(y0, y[k]), y1 = std::max(y1, y[k]);
    }
    const double sx = x1 > x0 ? 65535.0 / (x1 - x0) : 0, sy = y1 > y0 ? 65535.0 / (y1 - y0) : 0;
    auto spread = [](uint64_t v) {
      v &= 0xFFFF;
      v = (v | (v << 8)) & 0x00FF00FF;
      v = (v | (v << 4)) & 0x0F0F0F0F;
      v = (v | (v << 2)) & 0x33333333;
      v = (v | (v << 1)) & 0x55555555;
      return v;
    };
    const size_t m = unit_.size();
    std::vector<Keyed> keyed(m);
    for (size_t i = 0; i < m; ++i) {
      const int k = unit_[i];
      const uint64_t cx = static_cast<uint64_t>((x[k] - x0) * sx);
      const uint64_t cy = static_cast<uint64_t>((y[k] - y0) * sy);
      keyed[i] = {static_cast<uint32_t>(spread(cx) | (spread(cy) << 1)), k};
    }
    // By key, then by unit: the units come in increasing order, and each
    // pass of the radix sort keeps the order of equal digits.
    if (m < RadixFrom) {
      std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key < b.key || (a.key == b.key && a.unit < b.unit);
      });
    } else {
      std::vector<Keyed> other(m);
      for (int shift = 0; shift < 32; shift += RadixBits) {
        std::vector<size_t> start((size_t(1) << RadixBits) + 1, 0);
        const uint32_t mask = (uint32_t(1) << RadixBits) - 1;
        for (const Keyed& e : keyed) ++start[((e.key >> shift) & mask) + 1];
        for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (const Keyed& e : keyed) other[start[(e.key >> shift) & mask]++] = e;
        keyed.swap(other);
      }
    }
    for (size_t i = 0; i < m; ++i) unit_[i] = keyed[i].unit;
  }
  struct Keyed {
    uint32_t key;
    int unit;
  };
  // Frames of this many units or more are sorted by digits of this many bits.
  static constexpr size_t RadixFrom = 1 << 12;
  static constexpr int RadixBits = 8;

  std::vector<unsigned char>& chosen_;
  int threads_;
  std::vector<int> unit_;  // the frame position of each undecided unit
  std::vector<int> origin_;  // its number when the design began
  std::vector<double> p_, x_, y_;
  std::unique_ptr<index::KdTree> tree_;
  // The units' numbers are 0 to numbered_ - 1 (numbered_ the size of the
  // arrays, but for the renumbering to come: the units of kept_).
  size_t numbered_ = 0;
  bool renumber_ = false;
  std::vector<unsigned char> kept_;
  std::vector<unsigned char> open_;  // open_[i]: 1 while i is undecided
  int count_ = 0;  // the undecided
};

}  // namespace design
}  // namespace quadrix

#endif

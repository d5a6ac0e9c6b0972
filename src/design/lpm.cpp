#include "design/lpm.h"

#include <algorithm>
#include <cmath>

#include "design/undecided.h"
#include "index/kdtree.h"

namespace quadrix {
namespace design {

std::vector<unsigned char> localPivotal(const std::vector<double>& x, const std::vector<double>& y,
                                        std::vector<double> p, const Uniform& uniform,
                                        const Poll& poll, int threads) {
  const int n = static_cast<int>(p.size());
  std::vector<unsigned char> chosen(n, 0);
  Undecided open(x, y, p, chosen, threads);
  std::vector<index::Neighbour> near;
  long step = 0;
  // The draw of each step's unit is made a step ahead, so that its data is
  // on its way while the step before it runs.
  double ahead = uniform();
  while (open.count() > 1) {
    if ((++step & 4095) == 0) poll();
    const int a = open.pick(ahead, uniform);
    ahead = uniform();
    open.prefetch(ahead);
    // One of the equally near, in the order of their numbers: the one at
    // the place of the draw, found without ordering the rest.
    open.tree().nearestTied(a, near);
    int b = near[0].index;
    if (near.size() > 1) {
      const size_t j = open.draw(uniform(), near.size());
      std::nth_element(near.begin(), near.begin() + j, near.end(), index::closer);
      b = near[j].index;
    }
    double pa = open.p(a), pb = open.p(b);
    pivot(pa, pb, uniform());
    open.set(a, pa);
    open.set(b, pb);
    open.prefetchLeaf(ahead);
  }
  open.finish(uniform);
  return chosen;
}

}  // namespace design
}  // namespace quadrix

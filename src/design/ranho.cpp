// Hierarchical quadrant addresses (constructAddr) and their randomized
// hierarchical order (ranho), with the lists the relabelling walks. The R
// entry points are in r/design.cpp.
#include "design/ranho.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/hooks.h"
#include "base/messages.h"

// Last: it defines short names of its functions as macros.

const char perms[24][5] = {
    "1234", "1243", "1324", "1342", "1423", "1432", "2134", "2143",
    "2314", "2341", "2413", "2431", "3124", "3142", "3214", "3241",
    "3412", "3421", "4123", "4132", "4213", "4231", "4312", "4321"};


// ---- Address construction ------------------------------------------------------

namespace {

// Column or row index ceil(q), sign dropped. A quotient that does not fit 32
// bits, or is not a number, gives INT32_MIN: it has no positive counterpart,
// so it stays negative and its top bit comes out as an invalid digit value
// (for 32 levels or more).
int32_t cellIndex(double q) {
  const double c = std::ceil(q);
  int32_t i = (c >= -2147483648.0 && c <= 2147483647.0) ? static_cast<int32_t>(c) : INT32_MIN;
  if (i < 0 && i != INT32_MIN) i = -i;
  return i;
}

// Writes the L digits of one point, finest level last. Bit L-1-j of the
// column and row indexes gives the digit at position j: 1 + row bit + 2 x
// column bit. A value outside 1 .. 4 is reported and its position holds '0',
// which is no quadrant digit, so the relabelling leaves the address from
// there on as it is.
void writeAddress(int32_t c, int32_t r, int32_t L, char* out) {
  for (int32_t j = L - 1; j >= 0; --j) {
    const int32_t value = 1 + (r % 2) + 2 * (c % 2);
    if (value >= 1 && value <= 4) {
      out[j] = static_cast<char>('0' + value);
    } else {
      hooks::printf(text::invalidDigit, value);
      out[j] = '0';
    }
    c /= 2;
    r /= 2;
  }
}

}  // namespace

void pointAddress(double qx, double qy, int32_t L, char* out) {
  writeAddress(cellIndex(qx), cellIndex(qy), L, out);
  out[L] = '\0';
}

// ---- Lists -------------------------------------------------------------------------


int addAddrNode(AddrList& list, char* addr) {
  try {
    list.push_back(AddrNode{addr});
  } catch (std::bad_alloc&) {
    return -1;
  }
  return 1;
}

int addColCharNode(ColCharList& list, char digit, char* addr) {
  try {
    list.push_back(ColCharNode{digit, addr});
  } catch (std::bad_alloc&) {
    return -1;
  }
  return 1;
}

void deallocateAddrList(AddrList& list) { list = AddrList(); }

void deallocateColCharList(ColCharList& list) { list = ColCharList(); }

void printAddrList(const AddrList& list) {
  for (const AddrNode& a : list) hooks::printf("%s\n", a.addr);
}

void printColCharList(const ColCharList& list) {
  for (const ColCharNode& c : list) hooks::printf("%c\n", c.digit);
}


// ---- Randomized hierarchical order ------------------------------------------------

namespace {

// The character at `level` of every listed address, in list order. The
// groups are formed from these copies, so relabels made at this level never
// move an address into another group.
bool recordDigits(const AddrList& list, int32_t level, ColCharList& out) {
  ColCharList digits;
  for (const AddrNode& a : list) {
    if (addColCharNode(digits, a.addr[level], a.addr) != 1) return false;
  }
  out = std::move(digits);
  return true;
}

// The addresses whose recorded digit is `digit`, last recorded first.
bool collectGroup(const ColCharList& digits, char digit, AddrList& out) {
  AddrList group;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (it->digit == digit && addAddrNode(group, it->addr) != 1) return false;
  }
  out = std::move(group);
  return true;
}

void relabel(const AddrList& group, int32_t level, char to) {
  for (const AddrNode& a : group) a.addr[level] = to;
}

// A node of the quadrant tree on the path being walked: its permutation, the
// digits its addresses held on entry, the next digit t (0 .. 3) to group by,
// and the group whose subtree is being walked, relabelled once it is done.
struct TreeNode {
  char perm[4];
  int next = 0;
  ColCharList digits;
  AddrList group;
  bool grouped = false;  // group holds the addresses of child t
};

}  // namespace


namespace {

// The permutation a draw u of runif(0, 32767) picks: index u * 24 * 2^-15,
// truncated; u < 32767 keeps it within 0 .. 23.
const char* drawnPerm(double u) {
  const double scaled = u * 24.0 * 3.0517578125e-05;
  const int index = (scaled >= 0.0 && scaled < 24.0) ? static_cast<int>(scaled) : 0;
  return perms[index];
}

}  // namespace

void genPerm(char* perm) {
  // The relabelling's lists are alive here: the draw goes through the
  // unwind path.
  double u = 0.0;
  hooks::drawing([&] { u = hooks::uniform(0.0, 32767.0); });
  std::memcpy(perm, drawnPerm(u), 4);
}

// Depth-first walk of the quadrant tree below `head`, on an explicit stack
// (an address may be as long as R allows, far deeper than the C stack).
// Every node draws its permutation when it is entered, and its children are
// entered in ascending order of their digit: the draws come in pre-order,
// which is what makes the result depend only on the seed and on the set of
// addresses. A node that cannot be allocated is reported and ends its own
// visit; its parent goes on as usual.
void permFcn(int32_t level, int32_t L, const AddrList& head) {
  std::vector<TreeNode> path;
  auto enter = [&](int32_t at, const AddrList& list) {
    if (at >= L) return;
    TreeNode node;
    genPerm(node.perm);
    if (!recordDigits(list, at, node.digits)) {
      hooks::printf("%s", text::allocatingRanho);
      return;
    }
    try {
      path.push_back(std::move(node));
    } catch (std::bad_alloc&) {
      hooks::printf("%s", text::allocatingRanho);
    }
  };

  enter(level, head);
  while (!path.empty()) {
    TreeNode& top = path.back();
    const int32_t at = level + static_cast<int32_t>(path.size() - 1);
    if (top.grouped) {
      relabel(top.group, at, top.perm[top.next - 1]);
      deallocateAddrList(top.group);
      top.grouped = false;
    }
    if (top.next == 4) {
      path.pop_back();
      continue;
    }
    const int t = top.next++;
    if (!collectGroup(top.digits, static_cast<char>('1' + t), top.group)) {
      hooks::printf("%s", text::allocatingRanho);
      path.pop_back();
      continue;
    }
    // May grow `path`, so `top` is not used after it.
    top.grouped = !top.group.empty();
    if (top.grouped) enter(at + 1, top.group);
  }
}


// Everything C++ lives and dies here, between the loading and the saving of
// R's generator state.
void relabelAddresses(char** addresses, int n) {
  // Listed last address first.
  AddrList list;
  for (int i = n - 1; i >= 0; --i)
    if (addAddrNode(list, addresses[i]) != 1) hooks::printf("%s", text::allocatingRanho);
  const size_t length = std::strlen(addresses[0]);
  const int32_t L = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  permFcn(0, L, list);
}

// ---- The order of grid cells --------------------------------------------------------

namespace {

// The digits of a cell's address as one number, two bits a level, coarsest
// level first: digit d (1 to 4) of the address is d - 1 here, so the
// numbers are in the order of the addresses.
uint64_t addressKey(int32_t col, int32_t row, int32_t L) {
  uint64_t key = 0;
  for (int32_t j = 0; j < L; ++j) {
    const int32_t bit = L - 1 - j;
    key = key * 4 + static_cast<uint64_t>(((row >> bit) & 1) + 2 * ((col >> bit) & 1));
  }
  return key;
}

// The level (0 to L - 1) of the first digit in which two keys differ.
int32_t firstDifference(uint64_t a, uint64_t b, int32_t L) {
  const uint64_t x = a ^ b;
  int32_t top = 63;
  while (!((x >> top) & 1)) --top;
  return L - 1 - top / 2;
}

struct Keyed {
  uint64_t key;
  int32_t at;
  bool operator<(const Keyed& o) const { return key < o.key || (key == o.key && at < o.at); }
};

}  // namespace

std::vector<int32_t> hierarchicalOrder(const int32_t* col, const int32_t* row, int32_t n,
                                       int32_t L) {
  std::vector<Keyed> cells(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    cells[static_cast<size_t>(i)] = Keyed{addressKey(col[i], row[i], L), i};
  // The cells in the order of their addresses: the quadrant tree's leaves
  // as the walk of permFcn meets them.
  std::sort(cells.begin(), cells.end());
  // The permutation of the node at each level on the path to the cell at
  // hand. Going from one cell to the next, the nodes below the level where
  // their addresses part are entered, in order of level: the draws come in
  // the walk's pre-order.
  std::vector<const char*> perm(static_cast<size_t>(L), nullptr);
  std::vector<Keyed> relabelled(static_cast<size_t>(n));
  hooks::drawing([&] {
    for (int32_t i = 0; i < n; ++i) {
      const Keyed& c = cells[static_cast<size_t>(i)];
      int32_t from = 0;
      if (i > 0) {
        const uint64_t before = cells[static_cast<size_t>(i) - 1].key;
        from = before == c.key ? L : firstDifference(before, c.key, L) + 1;
      }
      for (int32_t j = from; j < L; ++j)
        perm[static_cast<size_t>(j)] = drawnPerm(hooks::uniform(0.0, 32767.0));
      uint64_t key = 0;
      for (int32_t j = 0; j < L; ++j) {
        const int digit = static_cast<int>((c.key >> (2 * (L - 1 - j))) & 3);
        key = key * 4 + static_cast<uint64_t>(perm[static_cast<size_t>(j)][digit] - '1');
      }
      relabelled[static_cast<size_t>(i)] = Keyed{key, c.at};
    }
  });
  std::sort(relabelled.begin(), relabelled.end());
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    order[static_cast<size_t>(i)] = relabelled[static_cast<size_t>(i)].at;
  return order;
}

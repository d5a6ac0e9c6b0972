// Hierarchical quadrant addresses and their randomized hierarchical order.
#ifndef QUADRIX_RANHO_H
#define QUADRIX_RANHO_H

#include <cstdint>
#include <vector>

// An address of a list; the string belongs to the caller: lists never copy
// or free it.
struct AddrNode {
  char* addr;
};
using AddrList = std::vector<AddrNode>;

// An address with its digit at the level being processed, copied when the
// entry is made.
struct ColCharNode {
  char digit;
  char* addr;
};
using ColCharList = std::vector<ColCharNode>;

// The 24 permutations of "1234" in lexicographic order; permutation p maps
// quadrant digit d to p[d - 1].
extern const char perms[24][5];

// The address of the point whose column and row quotients (x / dx, y / dy)
// are qx, qy: L quadrant digits, coarsest level first, and a terminator in
// out[L].
void pointAddress(double qx, double qy, int32_t L, char* out);

// Relabels the first n (at least 1) addresses in place, the generator state
// loaded by the caller; the number of levels is the length of the first
// address. Everything C++ of the relabelling lives and dies here.
void relabelAddresses(char** addresses, int n);

// Relabels positions level .. L-1 of the listed addresses: every node of the
// quadrant tree below them draws its own permutation.
void permFcn(int32_t level, int32_t L, const AddrList& list);
// Copies the 4 characters of one randomly drawn permutation (no terminator).
void genPerm(char* perm);

// The order of n grid cells (column col[i], row row[i], both below 2^L;
// L from 1 to 31) by their L-digit addresses relabelled in randomized
// hierarchical order: what constructAddr with a unit cell, ranho and a
// sort of the addresses give, with the same draws, made here (the generator
// state loaded by the caller). Equal cells keep their order. Returns the
// positions (0-based) in that order.
std::vector<int32_t> hierarchicalOrder(const int32_t* col, const int32_t* row, int32_t n,
                                       int32_t L);

// The lists' named operations: an entry added at the end (1, or -1 with the
// list unchanged when it cannot be held), every entry released.
int addAddrNode(AddrList& list, char* addr);
int addColCharNode(ColCharList& list, char digit, char* addr);
void deallocateAddrList(AddrList& list);
void deallocateColCharList(ColCharList& list);

// Debugging dumps on R's console.
void printAddrList(const AddrList& list);
void printColCharList(const ColCharList& list);

#endif

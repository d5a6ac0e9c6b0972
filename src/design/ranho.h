// Hierarchical quadrant addresses and their randomized hierarchical order.
#ifndef QUADRIX_RANHO_H
#define QUADRIX_RANHO_H

#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

// One address of a list built by prepending (newest first). The string
// belongs to the caller: lists never copy or free it.
struct AddrNode {
  char* addr;
  AddrNode* next;
};

// An address with its digit at the level being processed, copied when the
// node is made. Lists are built by appending, so they keep insertion order.
struct ColCharNode {
  char digit;
  char* addr;
  ColCharNode* next;
};

// The 24 permutations of "1234" in lexicographic order; permutation p maps
// quadrant digit d to p[d - 1].
extern const char perms[24][5];

// One quadrant digit per level for each point, coarsest level first.
SEXP constructAddr(SEXP x, SEXP y, SEXP dx, SEXP dy, SEXP nlev);

// Relabels the first *n addresses in place; the number of levels is the
// length of the first address.
void ranho(char** addresses, int* n);

// Relabels positions level .. L-1 of the listed addresses: every node of the
// quadrant tree below them draws its own permutation.
void permFcn(int32_t level, int32_t L, AddrNode* head);
// Copies the 4 characters of one randomly drawn permutation (no terminator).
void genPerm(char* perm);

// 1, or -1 (list unchanged) when no node can be allocated.
int addAddrNode(AddrNode** head, char* addr);
int addColCharNode(ColCharNode** head, char digit, char* addr, ColCharNode** tail);
void deallocateAddrList(AddrNode* head);
void deallocateColCharList(ColCharNode* head);

// Debugging dumps on R's console.
void printAddrList(AddrNode* head);
void printColCharList(ColCharNode* head);

// For tests: the permutation table as a character vector.
SEXP quadrix_perms();

#endif

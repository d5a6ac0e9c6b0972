/* The floor for reading a point main file: the whole file read in one
 * block and the coordinates of its records copied into two R vectors, with
 * no checks beyond the file's own lengths. Built by the benchmarks with
 * R CMD SHLIB and called as .Call("plain_read_points", path). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

static int big32(const unsigned char* p) {
  return (int)(((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | p[3]);
}

SEXP plain_read_points(SEXP path) {
  FILE* f = fopen(CHAR(STRING_ELT(path, 0)), "rb");
  if (!f) Rf_error("cannot open the file");
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  rewind(f);
  unsigned char* buf = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
  if (!buf || fread(buf, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    free(buf);
    Rf_error("cannot read the file");
  }
  fclose(f);
  /* Records after the 100-byte header: number and content length (16-bit
   * words) big-endian, then the shape type and x, y little-endian. */
  R_xlen_t n = 0;
  for (long at = 100; at + 8 <= size; at += 8 + 2L * big32(buf + at + 4)) ++n;
  SEXP x = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP y = PROTECT(Rf_allocVector(REALSXP, n));
  R_xlen_t i = 0;
  for (long at = 100; at + 8 <= size && i < n; at += 8 + 2L * big32(buf + at + 4), ++i) {
    memcpy(REAL(x) + i, buf + at + 12, 8);
    memcpy(REAL(y) + i, buf + at + 20, 8);
  }
  free(buf);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(res, 0, x);
  SET_VECTOR_ELT(res, 1, y);
  UNPROTECT(3);
  return res;
}

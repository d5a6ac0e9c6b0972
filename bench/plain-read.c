/* The floor of the main-file readers: the whole file read with one fread,
   the records walked by their content lengths, and the coordinates copied
   into two R vectors allocated at their final size. Points give one x, y per
   record; polylines and polygons every vertex, record after record. Checks
   only what it needs not to read past the buffer: it is a measure of the
   bytes, not a reader of untrusted files. Built at bench time with
   R CMD SHLIB. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>

static unsigned char* slurp(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* buf = malloc(*size > 0 ? (size_t)*size : 1);
  if (buf && fread(buf, 1, (size_t)*size, f) != (size_t)*size) {
    free(buf);
    buf = NULL;
  }
  fclose(f);
  return buf;
}

static int bigEndian(const unsigned char* p) {
  return (int)((unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3]);
}

static int littleEndian(const unsigned char* p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

/* list(x, y): record points, or every vertex of polyline/polygon records. */
SEXP plain_read(SEXP path) {
  long size = 0;
  unsigned char* buf = slurp(CHAR(STRING_ELT(path, 0)), &size);
  if (!buf) Rf_error("cannot read the file");
  const int points = littleEndian(buf + 32) % 10 == 1;
  /* First pass: how many values. */
  R_xlen_t n = 0;
  for (long at = 100; at + 8 <= size;) {
    const long content = 2L * bigEndian(buf + at + 4);
    const unsigned char* c = buf + at + 8;
    if (content <= 0 || at + 8 + content > size) break;
    if (points)
      n += littleEndian(c) != 0;
    else if (littleEndian(c) != 0)
      n += littleEndian(c + 40);
    at += 8 + content;
  }
  SEXP x = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP y = PROTECT(Rf_allocVector(REALSXP, n));
  double* px = REAL(x);
  double* py = REAL(y);
  R_xlen_t k = 0;
  for (long at = 100; at + 8 <= size;) {
    const long content = 2L * bigEndian(buf + at + 4);
    const unsigned char* c = buf + at + 8;
    if (content <= 0 || at + 8 + content > size) break;
    if (littleEndian(c) != 0) {
      if (points) {
        memcpy(px + k, c + 4, 8);
        memcpy(py + k, c + 12, 8);
        ++k;
      } else {
        const int parts = littleEndian(c + 36), verts = littleEndian(c + 40);
        const unsigned char* v = c + 44 + 4L * parts;
        for (int i = 0; i < verts; ++i, ++k) {
          memcpy(px + k, v + 16L * i, 8);
          memcpy(py + k, v + 16L * i + 8, 8);
        }
      }
    }
    at += 8 + content;
  }
  free(buf);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(res, 0, x);
  SET_VECTOR_ELT(res, 1, y);
  UNPROTECT(3);
  return res;
}

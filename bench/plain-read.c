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

/* The objects of readShapeFile's Map of polygons, alone: for each polygon
   record of the file, the shape list a reader of that interface has to
   return (Pstart, a verts matrix of the record's vertices, shp.type, nVerts,
   nParts, bbox, RingDir, areas, and seven attributes), with every part that
   records can share made once (names, small integer scalars, the dim and
   part vectors of a run of records of one layout). Nothing is computed: the
   box is the stored one, ring directions 1 and areas 0. It is the floor of
   any reader that returns this structure, as R allocates and collects it. */
SEXP map_objects(SEXP path) {
  long size = 0;
  unsigned char* buf = slurp(CHAR(STRING_ELT(path, 0)), &size);
  if (!buf) Rf_error("cannot read the file");
  R_xlen_t n = 0;
  for (long at = 100; at + 8 <= size;) {
    const long content = 2L * bigEndian(buf + at + 4);
    if (content <= 0 || at + 8 + content > size) break;
    n += littleEndian(buf + at + 8) == 5;
    at += 8 + content;
  }
  const char* elements[8] = {"Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", "areas"};
  const char* attrs[7] = {"names", "nVerts", "nParts", "shp.type", "bbox", "areas", "RingDir"};
  SEXP tags[7];
  for (int i = 0; i < 7; ++i) tags[i] = Rf_install(attrs[i]);
  SEXP shapes = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 8));
  for (int i = 0; i < 8; ++i) SET_STRING_ELT(names, i, Rf_mkChar(elements[i]));
  SEXP scalars = PROTECT(Rf_allocVector(VECSXP, 1024));
  for (int i = 0; i < 1024; ++i) SET_VECTOR_ELT(scalars, i, Rf_ScalarInteger(i));
  SEXP shared = PROTECT(Rf_allocVector(VECSXP, 3)); /* dim, Pstart, RingDir of the last layout */
  int lastRows = -1, lastParts = -1;
  R_xlen_t k = 0;
  for (long at = 100; at + 8 <= size;) {
    const long content = 2L * bigEndian(buf + at + 4);
    const unsigned char* c = buf + at + 8;
    if (content <= 0 || at + 8 + content > size) break;
    at += 8 + content;
    if (littleEndian(c) != 5) continue;
    const int np = littleEndian(c + 36), nv = littleEndian(c + 40);
    SEXP shape = Rf_allocVector(VECSXP, 8);
    SET_VECTOR_ELT(shapes, k++, shape);
    SEXP last = VECTOR_ELT(shared, 1);
    if (np != lastParts || memcmp(INTEGER(last), c + 44, 4L * np) != 0) {
      SEXP starts = Rf_allocVector(INTSXP, np);
      SET_VECTOR_ELT(shared, 1, starts);
      memcpy(INTEGER(starts), c + 44, 4L * np);
      SEXP dirs = Rf_allocVector(INTSXP, np);
      SET_VECTOR_ELT(shared, 2, dirs);
      for (int i = 0; i < np; ++i) INTEGER(dirs)[i] = 1;
      lastParts = np;
    }
    SET_VECTOR_ELT(shape, 0, VECTOR_ELT(shared, 1));
    SEXP verts = Rf_allocVector(REALSXP, 2L * nv);
    SET_VECTOR_ELT(shape, 1, verts);
    if (nv != lastRows) {
      SEXP dim = Rf_allocVector(INTSXP, 2);
      SET_VECTOR_ELT(shared, 0, dim);
      INTEGER(dim)[0] = nv;
      INTEGER(dim)[1] = 2;
      lastRows = nv;
    }
    SEXP cell = Rf_cons(VECTOR_ELT(shared, 0), R_NilValue);
    SET_TAG(cell, R_DimSymbol);
    SET_ATTRIB(verts, cell);
    double* v = REAL(verts);
    const unsigned char* p = c + 44 + 4L * np;
    for (int i = 0; i < nv; ++i) {
      memcpy(v + i, p + 16L * i, 8);
      memcpy(v + nv + i, p + 16L * i + 8, 8);
    }
    SEXP type = VECTOR_ELT(scalars, 5);
    SET_VECTOR_ELT(shape, 2, type);
    SEXP nVerts = nv < 1024 ? VECTOR_ELT(scalars, nv) : Rf_ScalarInteger(nv);
    SET_VECTOR_ELT(shape, 3, nVerts);
    SEXP nParts = np < 1024 ? VECTOR_ELT(scalars, np) : Rf_ScalarInteger(np);
    SET_VECTOR_ELT(shape, 4, nParts);
    SEXP bbox = Rf_allocVector(REALSXP, 4);
    SET_VECTOR_ELT(shape, 5, bbox);
    memcpy(REAL(bbox), c + 4, 32);
    SEXP dirs = VECTOR_ELT(shared, 2);
    SET_VECTOR_ELT(shape, 6, dirs);
    SEXP areas = Rf_allocVector(REALSXP, np);
    SET_VECTOR_ELT(shape, 7, areas);
    memset(REAL(areas), 0, 8L * np);
    SEXP values[7] = {names, nVerts, nParts, type, bbox, areas, dirs};
    SEXP a = Rf_allocList(7);
    SET_ATTRIB(shape, a);
    for (int i = 0; i < 7; ++i, a = CDR(a)) {
      SETCAR(a, values[i]);
      SET_TAG(a, tags[i]);
    }
  }
  free(buf);
  UNPROTECT(4);
  return shapes;
}

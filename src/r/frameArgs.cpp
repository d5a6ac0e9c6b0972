// Checks of the frame list and of the ids chosen from it.
#include "r/frameArgs.h"

#include <cmath>
#include <cstring>

#include "base/rcall.h"
#include "base/messages.h"

namespace {

// The element of a list by name, or R NULL.
SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  // The first match wins when names repeat, and a missing element looks the same as one that is
  // NULL.
  for (R_xlen_t i = 0; i < XLENGTH(names) && i < XLENGTH(list); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

}  // namespace

FrameVectors frameArgument(SEXP frame, const char* arg) {
  if (TYPEOF(frame) != VECSXP)
    rcall::argError(arg, text::notFrame);
  FrameVectors fv;
  SEXP type = element(frame, "type");
  // NaN equals nothing, so a type that is absent, NA, not numeric or not of length 1 fails the
  // test below along with unknown codes.
  double t = NAN;
  if (TYPEOF(type) == INTSXP && XLENGTH(type) == 1 && INTEGER(type)[0] != NA_INTEGER)
    t = INTEGER(type)[0];
  else if (TYPEOF(type) == REALSXP && XLENGTH(type) == 1)
    t = REAL(type)[0];
  if (!(t == ShapeType::Point || t == ShapeType::PolyLine || t == ShapeType::Polygon))
    rcall::argError(arg, text::frameType);
  fv.type = static_cast<int32_t>(t);

  SEXP x = element(frame, "x"), y = element(frame, "y");
  if (TYPEOF(x) != REALSXP || TYPEOF(y) != REALSXP)
    rcall::argError(arg, text::xyDouble);
  // The vertex count is taken from x alone, so y must match it for every later index to be valid
  // in both.
  if (XLENGTH(x) != XLENGTH(y)) rcall::argError(arg, text::xyLength);
  // Part starts are 32-bit indices into the vertices.
  if (XLENGTH(x) > INT32_MAX) rcall::argError(arg, text::tooManyVertices);
  fv.x = REAL(x);
  fv.y = REAL(y);
  fv.numVertices = XLENGTH(x);

  SEXP part = element(frame, "part"), record = element(frame, "record");
  if (fv.points()) {
    if (part != R_NilValue || record != R_NilValue)
      rcall::argError(arg, text::pointsNoParts);
    // Each vertex is its own record here, and the cast fits because of the INT32_MAX check above.
    fv.numRecords = static_cast<int32_t>(fv.numVertices);
    return fv;
  }
  if (TYPEOF(part) != INTSXP) rcall::argError(arg, text::partInteger);
  if (TYPEOF(record) != INTSXP || XLENGTH(record) < 1)
    rcall::argError(arg, text::recordInteger);
  fv.part = INTEGER(part);
  fv.numParts = rcall::length32(part, arg);
  fv.record = INTEGER(record);
  // The vector has one entry more than there are records: record r owns parts record[r] up to but
  // not including record[r + 1]. With 0, 2, 2, 3 there are three records, holding parts 0 and 1,
  // no part, and part 2.
  fv.numRecords = rcall::length32(record, arg) - 1;
  // Every part holds at least one vertex: starts increase from 0 and stay
  // below the vertex count (NA is below 0).
  for (int32_t p = 0; p < fv.numParts; ++p)
    if (fv.part[p] < 0 || fv.part[p] >= fv.numVertices || (p > 0 && fv.part[p] <= fv.part[p - 1]))
      rcall::argError(arg, text::partIncreasing);
  // The loop includes the closing entry, which may equal numParts. Equal neighbours pass, unlike
  // part starts, because they mark an empty record.
  for (int32_t r = 0; r <= fv.numRecords; ++r)
    if (fv.record[r] < 0 || fv.record[r] > fv.numParts || (r > 0 && fv.record[r] < fv.record[r - 1]))
      rcall::argError(arg, text::recordNondecreasing);
  return fv;
}

// NA is the smallest integer, so the lower bound refuses it too. Order and duplicates are not
// checked.
void checkFrameIds(SEXP ids, const FrameVectors& fv, const char* arg) {
  rcall::requireInteger(ids, arg);
  const int m = rcall::length32(ids, arg);
  const int32_t* v = INTEGER(ids);
  for (int i = 0; i < m; ++i)
    if (v[i] < 1 || v[i] > fv.numRecords)
      rcall::argError(arg, text::recordPositions);
}

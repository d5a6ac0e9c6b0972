// The one status of the library's internal operations.
#ifndef QUADRIX_BASE_STATUS_H
#define QUADRIX_BASE_STATUS_H

namespace quadrix {

// Ok and Failed are the 1 and -1 that operations have always returned; a
// failing operation has printed its own lines, and its caller prints its
// context line and gives up. End is a record walk past its last record.
// Short, Type and Alloc say why a walk stopped, so that each caller prints
// the lines of its own entry point: a short read (or counts the record or the
// file cannot hold), a record whose own layout is not the walk's, a record or
// result too large to hold.
enum class Status : int {
  Ok = 1,
  End = 0,
  Failed = -1,
  Short = -1,
  Type = -2,
  Alloc = -3,
};

inline bool ok(Status s) { return s == Status::Ok; }
inline bool failed(Status s) { return static_cast<int>(s) < 0; }

}  // namespace quadrix

#endif

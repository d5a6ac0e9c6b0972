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
// result too large to hold. Every value has its own number, so that a walk's
// report tells a failure already printed from one still to be printed.
enum class Status : int {
  Ok = 1,
  End = 0,
  Failed = -1,
  Short = -2,
  Type = -3,
  Alloc = -4,
};

inline bool ok(Status s) { return s == Status::Ok; }
inline bool failed(Status s) { return static_cast<int>(s) < 0; }

// The 1, 0 or -1 by which the routines that answer a status code (and the
// tests of the parsers) give a status: every failure is -1, whatever its cause.
inline int code(Status s) { return failed(s) ? -1 : static_cast<int>(s); }

}  // namespace quadrix

#endif

// Files and bytes: opening, sizes, exact reads, byte order, the checked
// writer, the directory listing and the console line of a failure. The
// lowest layer: it knows nothing of any file format.
#ifndef QUADRIX_IO_IO_H
#define QUADRIX_IO_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/issues.h"
#include "base/status.h"

// ---- Files -------------------------------------------------------------------

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a file; a relative path is taken in the Folder of the call, when
// one is set (below), else in the working directory.
FilePtr openFile(const std::string& path, const char* mode);

// Reads exactly n bytes: Ok, or Short on a short read.
quadrix::Status readExact(FILE* f, void* buf, size_t n);

// Size in bytes of an open file, or -1 when it cannot be told.
int64_t fileSize(FILE* f);

// Prints one console line (or part of one) as given: the failure lines of
// every layer go through here.
void printError(const char* message);

// ---- Byte order --------------------------------------------------------------

// The n bytes (n <= 4) as one integer, most significant first (big) or
// last (little).
int32_t readBigEndian(const unsigned char* bytes, int n);
int32_t readLittleEndian(const unsigned char* bytes, int n);

// The four bytes of v, most significant first.
void writeBigEndian(unsigned char* p, int32_t v);

// The 4-byte readers for record loops, inlined.
inline int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}
inline int32_t le32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// ---- The checked writer ------------------------------------------------------

// Writes one file through a stream and remembers the first failure, so that
// a file is known to be complete or known to be incomplete: a short write and
// a failed close (where the last buffered bytes reach the disk) both count.
// After a failure nothing more is written.
class FileWriter {
 public:
  explicit FileWriter(FilePtr f) : f_(std::move(f)) {}
  void bytes(const void* p, size_t n);
  void bigEndian(int32_t v);
  void littleEndian(int32_t v);
  void doubles(const double* v, size_t n);  // raw binary64, as the host stores it
  bool ok() const { return ok_; }
  // The system's error number of the first failure (0 when none was told).
  int error() const { return error_; }
  // Closes the stream: Ok when every byte written so far reached the file,
  // Failed otherwise.
  quadrix::Status close();

 private:
  void failed();
  FilePtr f_;
  bool ok_ = true;
  int error_ = 0;
};

// ---- What went wrong, and where ----------------------------------------------

// printf into a string.
std::string formatText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A count with thousands separated by commas: 1424 -> "1,424".
std::string thousands(int64_t n);

// The last component of a path.
std::string baseName(const std::string& path);

// The system's reason for the last failure of a call (strerror of errno).
std::string systemReason(int error);

// ---- Replacing files whole ------------------------------------------------------

// Files written under temporary names in their own folders and given their
// names only when all of them are written: an existing file is replaced
// whole or left as it was, never cut short. A set not committed (a failure,
// an exception) removes its temporary files on destruction.
class FileSet {
 public:
  FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;
  ~FileSet();
  // Opens a temporary file beside `path` for writing: null when it cannot be
  // made, with errno set.
  FilePtr create(const std::string& path);
  // Renames every temporary file to its final name, in the order created.
  // True when all were; else false with errno set and the final name of the
  // file that could not be renamed in `failed`, the temporary files not yet
  // renamed removed.
  bool commit(std::string& failed);
  // Removes the temporary files.
  void discard();

 private:
  struct Entry {
    std::string target, temp;
  };
  std::vector<Entry> files_;
};

// Where a writer's files go. With `whole`, every file is written under a
// temporary name and all of them take their names at commit(), so that a
// failure leaves the files there as they were. Without, only a file that
// would replace an existing regular file goes under a temporary name (and
// all of those are renamed together at commit()); any other is written in
// place, and stays as far as it was written when a later step fails.
class Outputs {
 public:
  explicit Outputs(bool whole) : whole_(whole) {}
  // The stream to write `path` through; null with errno set.
  FilePtr open(const std::string& path);
  // See FileSet::commit.
  bool commit(std::string& failed) { return set_.commit(failed); }

 private:
  bool whole_;
  FileSet set_;
};

// The first failure of a write: the step, the file (its final name) and
// the system's error number.
struct WriteFault {
  enum class Step { None, Read, Create, Write, Memory };
  Step step = Step::None;
  std::string path;
  int error = 0;
  void set(Step s, const std::string& p, int e) {
    if (step != Step::None) return;
    step = s;
    path = p;
    error = e;
  }
  bool failed() const { return step != Step::None; }
};

// ---- The directory listing ---------------------------------------------------

// Names in the working directory (or the Folder of the call) that a shell
// glob "*<suffix>" would list: regular files, not starting with ".",
// case-sensitive, in byte-wise order so that every enumeration (and so every
// global record number) agrees.
std::vector<std::string> listDirectory(const char* suffix);

// While a Folder lives, the relative names openFile() opens and the names
// listDirectory() lists are those of its directory instead of the working
// directory. A reading routine handed a directory reads the main files and
// tables there, named (and named in its lines) as they would be from within
// it, without changing the working directory of the process. Folders nest;
// the innermost counts. For the thread that reads.
class Folder {
 public:
  explicit Folder(std::string dir) : dir_(std::move(dir)), outer_(active()) { active() = this; }
  ~Folder() { active() = outer_; }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // `name` as opened in the current folder: unchanged when it is absolute
  // or when no folder is set.
  static std::string resolve(const std::string& name) {
    const Folder* f = active();
    if (!f || name.empty() || name[0] == '/') return name;
    return f->dir_ + "/" + name;
  }

 private:
  static const Folder*& active() {
    static thread_local const Folder* current = nullptr;
    return current;
  }
  std::string dir_;
  const Folder* outer_;
};

#endif

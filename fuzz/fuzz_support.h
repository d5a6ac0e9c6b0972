// What every fuzz target shares: the input bytes as a stream and as a file
// in memory (what the library prints goes nowhere: see host.cpp).
#ifndef QUADRIX_FUZZ_SUPPORT_H
#define QUADRIX_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "shp/records.h"

// The input as a read-only stream. fmemopen refuses an empty buffer, so an
// empty input is served from a buffer of one byte with a size of zero.
inline FilePtr memoryStream(const uint8_t* data, size_t size) {
  static char empty[1];
  void* buf = size ? const_cast<uint8_t*>(data) : static_cast<void*>(empty);
  return FilePtr(fmemopen(buf, size, "rb"));
}

// The input as a file in memory with a name that fopen accepts, for the
// operations that open their sources by name. Removed with the object.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("quadrix-fuzz", 0);
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < size) {
      ssize_t k = write(fd_, data + done, size - done);
      if (k <= 0) break;
      done += static_cast<size_t>(k);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// An empty writable stream in memory that can seek, as the builders need.
inline FilePtr memoryOutput() {
  int fd = memfd_create("quadrix-fuzz-out", 0);
  if (fd < 0) return FilePtr();
  FILE* f = fdopen(fd, "w+b");
  if (!f) close(fd);
  return FilePtr(f);
}

#endif

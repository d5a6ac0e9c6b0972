// Files and bytes (see io.h).
#include "io/io.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#define R_NO_REMAP
#include <R.h>

#include "base/hooks.h"

int32_t readBigEndian(const unsigned char* bytes, int n) {
  if (n == 4)
    return static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                uint32_t{bytes[2]} << 8 | bytes[3]);
  uint32_t v = 0;
  for (int i = 0; i < n - 1; ++i) v = (v + bytes[i]) << 8;
  v += bytes[n - 1];
  return static_cast<int32_t>(v);
}

int32_t readLittleEndian(const unsigned char* bytes, int n) {
  if (n == 4)
    return static_cast<int32_t>(uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[1]} << 8 | bytes[0]);
  uint32_t v = 0;
  for (int i = n - 1; i > 0; --i) v = (v + bytes[i]) << 8;
  v += bytes[0];
  return static_cast<int32_t>(v);
}

void printError(const char* message) { hooks::print(message); }

FilePtr openFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

quadrix::Status readExact(FILE* f, void* buf, size_t n) {
  return n == 0 || std::fread(buf, 1, n, f) == n ? quadrix::Status::Ok : quadrix::Status::Short;
}

int64_t fileSize(FILE* f) {
  struct stat st;
  const int fd = fileno(f);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  // A stream without a descriptor of a regular file (in memory, a device):
  // measured by seeking to its end and back, when it can seek at all.
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  if (fseeko(f, here, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(end);
}

void writeBigEndian(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

void FileWriter::bytes(const void* p, size_t n) {
  if (ok_ && n > 0 && (!f_ || std::fwrite(p, 1, n, f_.get()) != n)) ok_ = false;
}

void FileWriter::bigEndian(int32_t v) {
  unsigned char b[4];
  writeBigEndian(b, v);
  bytes(b, 4);
}

void FileWriter::littleEndian(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 24)};
  bytes(b, 4);
}

void FileWriter::doubles(const double* v, size_t n) { bytes(v, 8 * n); }

quadrix::Status FileWriter::close() {
  FILE* f = f_.release();
  if (!f) return quadrix::Status::Failed;
  if (std::fclose(f) != 0) ok_ = false;
  return ok_ ? quadrix::Status::Ok : quadrix::Status::Failed;
}

std::vector<std::string> listDirectory(const char* suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) return names;
  const size_t k = std::strlen(suffix);
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    size_t len = std::strlen(name);
    if (name[0] == '.' || len <= k || std::memcmp(name + len - k, suffix, k) != 0) continue;
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  // std::string compares as memcmp does: byte-wise, unsigned.
  std::sort(names.begin(), names.end());
  return names;
}

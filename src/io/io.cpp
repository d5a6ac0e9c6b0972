// Files and bytes (see io.h).
#include "io/io.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/hooks.h"

// Works for n from 1 to 4; the last byte is read whatever n is, so n must not be 0. Fewer than
// four bytes are not sign-extended: FF FE with n = 2 gives 65534, not -2.
int32_t readBigEndian(const unsigned char* bytes, int n) {
  if (n == 4)
    return static_cast<int32_t>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                uint32_t{bytes[2]} << 8 | bytes[3]);
  uint32_t v = 0;
  // Each round adds a byte and moves the sum up by eight bits, leaving room for the next: 01 02
  // gives (0 + 1) << 8 = 256, then 256 + 2 = 258.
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
  return FilePtr(std::fopen(Folder::resolve(path).c_str(), mode));
}

quadrix::Status readExact(FILE* f, void* buf, size_t n) {
  return n == 0 || std::fread(buf, 1, n, f) == n ? quadrix::Status::Ok : quadrix::Status::Short;
}

int64_t fileSize(FILE* f) {
  struct stat st;
  const int fd = fileno(f);
  // For a regular file the size comes from the descriptor, which leaves the stream's position
  // alone. Bytes still in the stream's write buffer are not counted.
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

void FileWriter::failed() {
  // Only the first failure records errno, so this must run directly after the failing call, before
  // another call can change it.
  if (ok_) error_ = errno;
  ok_ = false;
}

void FileWriter::bytes(const void* p, size_t n) {
  // A null stream counts as a failure at the first non-empty write; a write of no bytes changes
  // nothing.
  if (ok_ && n > 0 && (!f_ || std::fwrite(p, 1, n, f_.get()) != n)) failed();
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
  // Ownership is taken out of the pointer because fclose below frees the stream, and the deleter
  // must not close it again. A second close() finds null and returns Failed.
  FILE* f = f_.release();
  if (!f) return quadrix::Status::Failed;
  if (ok_ && std::fflush(f) != 0) failed();
  // Runs even after an earlier failure, since the stream has to be released either way.
  if (std::fclose(f) != 0) failed();
  return ok_ ? quadrix::Status::Ok : quadrix::Status::Failed;
}

std::vector<std::string> listDirectory(const char* suffix) {
  std::vector<std::string> names;
  const std::string here = Folder::resolve(".");
  DIR* dir = opendir(here.c_str());
  if (!dir) return names;
  const size_t k = std::strlen(suffix);
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    size_t len = std::strlen(name);
    // The length test comes before the comparison, so that len - k cannot wrap below zero. It also
    // drops a name that is nothing but the suffix.
    if (name[0] == '.' || len <= k || std::memcmp(name + len - k, suffix, k) != 0) continue;
    struct stat st;
    // The entry name is relative to the listed folder, so it is resolved before stat. stat follows
    // links, so a link to a regular file is listed.
    if (stat(Folder::resolve(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  // std::string compares as memcmp does: byte-wise, unsigned.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- What went wrong, and where ----------------------------------------------

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string thousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 1424, at i = 1, three are
    // left. The test on i keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemReason(int error) { return std::strerror(error); }

// ---- Replacing files whole ------------------------------------------------------

FileSet::~FileSet() { discard(); }

// The temporary name sits in the target's folder, so that the rename stays
// within one file system and is atomic; it starts with "." so that no
// directory listing of the readers takes it for a shapefile.
FilePtr FileSet::create(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "out/a.shp" the pattern is "out/.a.shp.XXXXXX"; mkstemp replaces the X's in the buffer,
  // which then holds the real name.
  std::string temp = dir + "." + name + ".XXXXXX";
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file readable by its owner alone; a written file gets
  // the permissions a plain fopen would give it.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    // close and remove may overwrite errno, and the caller is to see why fdopen failed.
    const int e = errno;
    close(fd);
    std::remove(buf.data());
    errno = e;
    return nullptr;
  }
  files_.push_back(Entry{path, std::string(buf.data())});
  return FilePtr(f);
}

bool FileSet::commit(std::string& failed) {
  for (size_t i = 0; i < files_.size(); ++i) {
    // Renaming flushes nothing, so the streams from create() must be closed before commit() for
    // the final names to hold complete files.
    if (std::rename(files_[i].temp.c_str(), files_[i].target.c_str()) != 0) {
      const int e = errno;
      failed = files_[i].target;
      // The ones renamed stay; the rest are removed.
      files_.erase(files_.begin(), files_.begin() + static_cast<long>(i));
      discard();
      errno = e;
      return false;
    }
  }
  // Forgetting the entries leaves the destructor nothing to remove.
  files_.clear();
  return true;
}

void FileSet::discard() {
  for (const Entry& e : files_) std::remove(e.temp.c_str());
  files_.clear();
}

FilePtr Outputs::open(const std::string& path) {
  struct stat st;
  // A path that exists but is not a regular file, such as a device, is opened directly unless
  // whole_ is set, because a rename would put a regular file in its place.
  if (whole_ || (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))) return set_.create(path);
  return openFile(path, "wb");
}

// Main-file layout (header, record header, record contents), the byte-order
// readers, the header-typed record walk and the directory enumerator.
#include "shapeParser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dbfFileParser.h"
#include "rcall.h"

#define R_NO_REMAP
#include <R.h>

extern "C" {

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

void printError(const char* message) { Rprintf("%s", message); }

// Bytes 0-35 are nine 32-bit words (file code, five unused, file length in
// words, version, shape type); bytes 36-99 the eight doubles of the ranges.
int parseHeader(FILE* fp, ShpHeader* header) {
  unsigned char word[4];
  int32_t words[9];
  for (int i = 0; i < 9; ++i) {
    if (!readExact(fp, word, 4)) return -1;
    words[i] = (i == 7 || i == 8) ? readLittleEndian(word, 4) : readBigEndian(word, 4);
  }
  header->fileCode = words[0];
  header->fileLength = words[6];
  header->version = words[7];
  header->shapeType = words[8];
  double ranges[8];
  if (!readExact(fp, ranges, sizeof ranges)) {
    printError("Error: Reading shape file in shapeParser\n");
    return -1;
  }
  header->xmin = ranges[0];
  header->ymin = ranges[1];
  header->xmax = ranges[2];
  header->ymax = ranges[3];
  header->zmin = ranges[4];
  header->zmax = ranges[5];
  header->mmin = ranges[6];
  header->mmax = ranges[7];
  return 1;
}

}  // extern "C"

FilePtr openFile(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

bool readExact(FILE* f, void* buf, size_t n) {
  return n == 0 || std::fread(buf, 1, n, f) == n;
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

bool FileWriter::close() {
  FILE* f = f_.release();
  if (!f) return false;
  if (std::fclose(f) != 0) ok_ = false;
  return ok_;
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

bool layoutOf(int32_t shapeType, Layout* layout) {
  switch (shapeType) {
    case 1:
      *layout = Layout::Point;
      return true;
    case 3:
    case 5:
      *layout = Layout::Poly;
      return true;
    default:
      return false;
  }
}

RecordWalk::RecordWalk(FILE* f, const ShpHeader& header, Layout layout)
    : f_(f),
      layout_(layout),
      pos_(100),
      limit_(2 * static_cast<uint64_t>(static_cast<uint32_t>(header.fileLength))),
      size_(fileSize(f)) {
  std::fseek(f_, 100, SEEK_SET);
}

RecordWalk::~RecordWalk() {
  if (readAhead_) fseeko(f_, static_cast<off_t>(pos_), SEEK_SET);
}

// Bytes of the stream through the walk's block; larger reads go straight to
// the stream. False on a short read.
bool RecordWalk::read(unsigned char* dst, size_t n) {
  const size_t have = end_ - at_;
  if (have >= n) {
    std::memcpy(dst, buf_.data() + at_, n);
    at_ += n;
    return true;
  }
  if (have) std::memcpy(dst, buf_.data() + at_, have);
  dst += have;
  n -= have;
  at_ = end_ = 0;
  if (buf_.empty()) buf_.resize(size_t{1} << 16);
  readAhead_ = true;
  if (n >= buf_.size()) return readExact(f_, dst, n);
  end_ = std::fread(buf_.data(), 1, buf_.size(), f_);
  if (end_ < n) {
    at_ = end_;
    return false;
  }
  std::memcpy(dst, buf_.data(), n);
  at_ = n;
  return true;
}

namespace {

double readDouble(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

bool allZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The 8-byte record header due where `due` bytes remain to the stated file
// length, read through `read`. Some writers fill the file after its last
// record with zero bytes up to the stated length: a header that begins with
// zeros where fewer than 8 bytes remain, or that is all zeros, ends the
// records when every byte up to the stated length is there and is zero.
// Returns 1 with the header read, 0 at such padding (consumed), and -1 on a
// short read or zeros that are not padding (a zero content length, which no
// record has).
template <class Read>
int readRecordHead(unsigned char* head, uint64_t due, Read&& read) {
  const size_t first = due < 8 ? static_cast<size_t>(due) : 8;
  if (!read(head, first)) return -1;
  if (!allZero(head, first)) return first == 8 || read(head + first, 8 - first) ? 1 : -1;
  unsigned char block[4096];
  for (uint64_t rest = due - first; rest > 0;) {
    rcall::interruptPoint();
    const size_t k = rest < sizeof block ? static_cast<size_t>(rest) : sizeof block;
    if (!read(block, k) || !allZero(block, k)) return -1;
    rest -= k;
  }
  return 0;
}

}  // namespace

int RecordWalk::next(WalkRecord& rec, const WalkLines& lines) {
  const int status = next(rec);
  if (status == WALK_OK || status == WALK_END) return status;
  printError(status == WALK_TYPE    ? "Error: Unrecognized shape type.\n"
             : status == WALK_ALLOC ? lines.alloc
                                    : lines.shortRead);
  return -1;
}

// Record header: number (big), content length in words (big); then the
// contents, led by the record's own shape type (little). Point contents are
// X, Y; PolyLine/Polygon contents are the box, NumParts, NumPoints, the part
// starts and the vertices (44 + 4 NumParts + 16 NumPoints bytes).
int RecordWalk::next(WalkRecord& rec) {
  if (pos_ >= limit_) return WALK_END;
  // Every walk is a loop that a large file makes long: every 64th record is
  // a point at which the user may stop the call (reading the clock at every
  // record would cost more than reading most records).
  if ((++records_ & 63) == 0) rcall::interruptPoint();
  unsigned char head[8];
  const int framed =
      readRecordHead(head, limit_ - pos_, [this](unsigned char* p, size_t n) { return read(p, n); });
  if (framed < 0) return WALK_SHORT;
  if (framed == 0) {
    pos_ = limit_;
    return WALK_END;
  }
  rec.number = readBigEndian(head, 4);
  rec.contentLength = readBigEndian(head + 4, 4);
  const int64_t content = 2 * static_cast<int64_t>(rec.contentLength);
  const int64_t left = size_ < 0 ? INT64_MAX : size_ - static_cast<int64_t>(pos_) - 8;
  if (rec.contentLength < 2 || content > left) return WALK_SHORT;
  // Of a stream whose size cannot be told, the contents are read in steps,
  // so that the buffer grows only with bytes that are really there.
  const int64_t step = size_ < 0 ? (int64_t{1} << 16) : content;
  try {
    // Of a file whose size is known, the record is held at once (resizing to
    // the same size as the last record's costs nothing).
    rec.bytes.resize(size_ < 0 ? 8 : static_cast<size_t>(8 + content));
    std::memcpy(rec.bytes.data(), head, 8);
    for (int64_t done = 0; done < content;) {
      const int64_t k = std::min(step, content - done);
      if (size_ < 0) rec.bytes.resize(static_cast<size_t>(8 + done + k));
      if (!read(rec.bytes.data() + 8 + done, static_cast<size_t>(k))) return WALK_SHORT;
      done += k;
    }
  } catch (std::bad_alloc&) {
    return WALK_ALLOC;
  }
  pos_ += 8 + static_cast<uint64_t>(content);
  const unsigned char* c = rec.bytes.data() + 8;
  rec.shapeType = readLittleEndian(c, 4);
  rec.parts.clear();
  rec.points.clear();
  rec.x = rec.y = 0;
  for (double& b : rec.box) b = 0;
  if (rec.shapeType == 0 || layout_ == Layout::Framed) return WALK_OK;

  if (layout_ == Layout::Point) {
    if (rec.shapeType != 1) return WALK_TYPE;
    if (content < 20) return WALK_SHORT;
    rec.x = readDouble(c + 4);
    rec.y = readDouble(c + 12);
    return WALK_OK;
  }

  if (rec.shapeType != 3 && rec.shapeType != 5) return WALK_TYPE;
  if (content < 44) return WALK_SHORT;
  for (int i = 0; i < 4; ++i) rec.box[i] = readDouble(c + 4 + 8 * i);
  const int32_t numParts = readLittleEndian(c + 36, 4);
  const int32_t numPoints = readLittleEndian(c + 40, 4);
  if (numParts < 0 || numPoints < 0) return WALK_SHORT;
  if (44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints) > content)
    return WALK_SHORT;
  if (numParts == 0 || numPoints == 0) return WALK_OK;  // kept without geometry
  try {
    rec.parts.resize(static_cast<size_t>(numParts));
    rec.points.resize(static_cast<size_t>(numPoints));
  } catch (std::bad_alloc&) {
    return WALK_ALLOC;
  }
  const unsigned char* p = c + 44;
  for (int32_t k = 0; k < numParts; ++k) {
    int32_t start = readLittleEndian(p + 4 * k, 4);
    if (start < 0 || start >= numPoints || (k > 0 && start <= rec.parts[k - 1])) {
      rec.parts.clear();
      rec.points.clear();
      return WALK_SHORT;
    }
    rec.parts[k] = start;
  }
  std::memcpy(rec.points.data(), p + 4 * static_cast<int64_t>(numParts),
              16 * static_cast<size_t>(numPoints));
  return WALK_OK;
}

// ---- Test routines ---------------------------------------------------------------

extern "C" SEXP quadrix_readEndian(SEXP bytes) {
  if (TYPEOF(bytes) != RAWSXP || XLENGTH(bytes) != 4)
    Rf_error("argument 'bytes' must be a raw vector of length 4");
  SEXP res = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(res)[0] = readBigEndian(RAW(bytes), 4);
  INTEGER(res)[1] = readLittleEndian(RAW(bytes), 4);
  UNPROTECT(1);
  return res;
}

// list(status, fileCode, fileLength, version, shapeType, box[8]).
extern "C" SEXP quadrix_parseHeader(SEXP path) {
  return rcall::entry("quadrix_parseHeader", [&]() -> SEXP {
    rcall::requireString(path, "path");
    ShpHeader h{};
    int status = -1;
    {
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{"cannot open 'path'"};
      status = parseHeader(f.get(), &h);
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 6));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SET_VECTOR_ELT(res, 1, Rf_ScalarInteger(h.fileCode));
      SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(h.fileLength));
      SET_VECTOR_ELT(res, 3, Rf_ScalarInteger(h.version));
      SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(h.shapeType));
      SEXP box = Rf_allocVector(REALSXP, 8);
      SET_VECTOR_ELT(res, 5, box);
      const double v[8] = {h.xmin, h.ymin, h.xmax, h.ymax, h.zmin, h.zmax, h.mmin, h.mmax};
      for (int i = 0; i < 8; ++i) REAL(box)[i] = v[i];
      rcall::setNames(res, {"status", "fileCode", "fileLength", "version", "shapeType", "box"});
      UNPROTECT(1);
      return res;
    });
  });
}

// ---- Record selection by ids ------------------------------------------------------

IdIndex::IdIndex(const int32_t* ids, int32_t m) {
  if (m <= 0) return;
  const auto [lo, hi] = std::minmax_element(ids, ids + m);
  const int64_t span = static_cast<int64_t>(*hi) - *lo + 1;
  if (span <= 4 * static_cast<int64_t>(m) + 1024) {
    dense_ = true;
    low_ = *lo;
    table_.assign(static_cast<size_t>(span), -1);
    // Filled from the back, so the first position of a repeated id wins.
    for (int32_t i = m - 1; i >= 0; --i) table_[static_cast<size_t>(ids[i] - low_)] = i;
    return;
  }
  sorted_.reserve(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) sorted_.emplace_back(ids[i], i);
  // Stable order by id keeps the first position of each id in front.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                sorted_.end());
}

int32_t IdIndex::findSorted(int32_t number) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), number,
                             [](const auto& a, int32_t v) { return a.first < v; });
  return it != sorted_.end() && it->first == number ? it->second : -1;
}

// ---- Record parsing and record list ------------------------------------------------

namespace {

// Which shape types each parser reads; records of other types are kept
// without geometry.
enum class Family { Points, PointsZ, Poly, PolyZ };

bool handles(Family family, int32_t type) {
  switch (family) {
    case Family::Points:
      return type == 1;
    case Family::PointsZ:
      return type == 11;
    case Family::Poly:
      return type == 3 || type == 5;
    case Family::PolyZ:
      return type == 13 || type == 15;
  }
  return false;
}

void printReadError(Family family) {
  if (family == Family::Points || family == Family::PointsZ) {
    printError("Error: Reading shape file.\n");
    printError("Error: Occurred in shapeParser\n");
  } else {
    printError("Error: Reading shape file in shapeParser\n");
  }
}

// The byte-order readers of 4 bytes, for the record loops (inlined).
inline int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}
inline int32_t le32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// A measure below -1e38 is the format's "no data".
double measureValue(double m) { return m < -1e38 ? NA_REAL : m; }

// Contiguous runs of a stream's bytes, read in large blocks so that a record
// costs no call into the stream. A run longer than the block grows the
// buffer only as far as bytes really arrive: a content length is a claim
// until its bytes have been read.
class BlockReader {
 public:
  // `size` is the stream's size when known (-1 otherwise): a small file gets
  // a block no larger than itself.
  BlockReader(FILE* f, int64_t size)
      : f_(f),
        block_(size >= 0 && size < int64_t{4} << 20 ? std::max<size_t>(static_cast<size_t>(size), 4096)
                                                     : size_t{4} << 20) {}
  // The next n bytes, or null on a short read. Valid until the next call.
  const unsigned char* take(size_t n) {
    const unsigned char* p = peek(n);
    if (p) at_ += n;
    return p;
  }
  // The next n bytes without consuming them, or null when fewer remain.
  const unsigned char* peek(size_t n) { return end_ - at_ >= n ? buf_.get() + at_ : fill(n); }
  bool copy(unsigned char* dst, size_t n) {
    const unsigned char* p = take(n);
    if (p) std::memcpy(dst, p, n);
    return p != nullptr;
  }

 private:
  const unsigned char* fill(size_t n) {
    const size_t have = end_ - at_;
    if (!buf_) {
      buf_.reset(new unsigned char[block_]);
      capacity_ = block_;
    }
    if (have && at_) std::memmove(buf_.get(), buf_.get() + at_, have);
    at_ = 0;
    end_ = have;
    for (;;) {
      end_ += std::fread(buf_.get() + end_, 1, capacity_ - end_, f_);
      if (end_ >= n) break;
      if (end_ < capacity_) return nullptr;  // the stream ended first
      grow(std::min(n, 2 * capacity_));
    }
    return buf_.get();
  }
  void grow(size_t capacity) {
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    capacity_ = capacity;
  }

  FILE* f_;
  size_t block_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t capacity_ = 0, at_ = 0, end_ = 0;
};

// Z and M, where a ShpFile holds them, run beside the points; points of
// records without them (of files read before) get NA there.
void alignMeasures(ShpFile& shp) {
  if (shp.z.size() < shp.points.size()) shp.z.resize(shp.points.size(), NA_REAL);
  if (shp.m.size() < shp.points.size()) shp.m.resize(shp.points.size(), NA_REAL);
}

// Polyline and polygon contents after the shape type: box (32), NumParts,
// NumPoints (4 each), the part starts (4 each), the vertices (16 each); for
// the Z types then Zmin, Zmax, Z[NumPoints], and optionally Mmin, Mmax,
// M[NumPoints]. `c` holds the whole contents, shape type included. Every
// count and part start is checked before anything is kept.
// Returns 1, or -1 when the contents cannot hold what the counts claim.
int readPoly(const unsigned char* c, int64_t size, bool withZ, ShpRecord& rec, ShpFile& shp) {
  if (size < 44) return -1;
  const int32_t numParts = le32(c + 36);
  const int32_t numPoints = le32(c + 40);
  if (numParts < 0 || numPoints < 0) return -1;
  const int64_t planar = 44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints);
  const int64_t block = 16 + 8 * static_cast<int64_t>(numPoints);  // a Z or an M block
  if (planar > size || (withZ && planar + block > size)) return -1;
  if (numParts == 0 || numPoints == 0) return 1;  // kept without geometry
  const unsigned char* p = c + 44;
  for (int32_t k = 0, last = -1; k < numParts; ++k) {
    const int32_t start = le32(p + 4 * static_cast<int64_t>(k));
    if (start < 0 || start >= numPoints || (k > 0 && start <= last)) return -1;
    last = start;
  }

  rec.geometry = withZ ? Geometry::PolyZ : Geometry::Poly;
  rec.numParts = numParts;
  rec.numPoints = numPoints;
  rec.firstPart = static_cast<int64_t>(shp.parts.size());
  rec.firstPoint = static_cast<int64_t>(shp.points.size());
  if (withZ) alignMeasures(shp);
  shp.parts.resize(shp.parts.size() + static_cast<size_t>(numParts));
  int32_t* parts = shp.parts.data() + rec.firstPart;
  for (int32_t k = 0; k < numParts; ++k) parts[k] = le32(p + 4 * static_cast<int64_t>(k));
  shp.points.resize(shp.points.size() + static_cast<size_t>(numPoints));
  ShpPoint* points = shp.points.data() + rec.firstPoint;
  std::memcpy(points, p + 4 * static_cast<int64_t>(numParts), 16 * static_cast<size_t>(numPoints));

  double* box = rec.box;
  box[0] = box[2] = points[0].x;
  box[1] = box[3] = points[0].y;
  for (int32_t i = 0; i < numPoints; ++i) {
    const double x = points[i].x, y = points[i].y;
    if (i > 0) {
      if (x < box[0]) box[0] = x;
      if (y < box[1]) box[1] = y;
      if (x > box[2]) box[2] = x;
      if (y > box[3]) box[3] = y;
    }
    if (x < shp.xmin) shp.xmin = x;
    if (y < shp.ymin) shp.ymin = y;
    if (x > shp.xmax) shp.xmax = x;
    if (y > shp.ymax) shp.ymax = y;
  }

  // A single part is an outer ring whatever its direction.
  shp.ringDir.resize(shp.ringDir.size() + static_cast<size_t>(numParts), 1);
  if (numParts >= 2) {
    int32_t* ringDir = shp.ringDir.data() + rec.firstPart;
    for (int32_t k = 0; k < numParts; ++k) {
      const int32_t end = k + 1 < numParts ? parts[k + 1] : numPoints;
      if (polygonArea2(points + parts[k], end - parts[k]) < 0) ringDir[k] = -1;
    }
  }

  if (withZ) {
    const unsigned char* z = c + planar;
    std::memcpy(rec.zRange, z, 16);
    shp.z.resize(shp.points.size());
    std::memcpy(shp.z.data() + rec.firstPoint, z + 16, 8 * static_cast<size_t>(numPoints));
    shp.m.resize(shp.points.size(), NA_REAL);
    if (planar + 2 * block <= size) {
      const unsigned char* m = z + block;
      std::memcpy(rec.mRange, m, 16);
      double* mArray = shp.m.data() + rec.firstPoint;
      std::memcpy(mArray, m + 16, 8 * static_cast<size_t>(numPoints));
      for (double& v : rec.mRange) v = measureValue(v);
      for (int32_t i = 0; i < numPoints; ++i) mArray[i] = measureValue(mArray[i]);
    } else {
      rec.mRange[0] = rec.mRange[1] = NA_REAL;
    }
  }
  return 1;
}

// Point contents after the shape type: X, Y; PointZ adds Z and, optionally, M
// (NA when it is not stored or is "no data").
int readPoint(const unsigned char* c, int64_t size, bool withZ, ShpRecord& rec, ShpFile& shp) {
  if (size < (withZ ? 28 : 20)) return -1;
  rec.geometry = withZ ? Geometry::PointZ : Geometry::Point;
  rec.firstPoint = static_cast<int64_t>(shp.points.size());
  if (withZ && !shp.coordinatesOnly) alignMeasures(shp);
  shp.points.push_back(ShpPoint{readDouble(c + 4), readDouble(c + 12)});
  if (withZ && !shp.coordinatesOnly) {
    shp.z.push_back(readDouble(c + 20));
    shp.m.push_back(size >= 36 ? measureValue(readDouble(c + 28)) : NA_REAL);
  }
  return 1;
}

// The record loop of the four parsers: from byte 100 while the position is
// below 2 x fileLength, each record read whole by its content length (held
// against what is left of the file) and stepped over by it, so that records
// of any type, with or without optional blocks, keep the loop in step. Zero
// padding after the last record, up to the stated length, ends the loop.
int parseRecords(FILE* fp, ShpFile* shp, Family family) {
  try {
    const uint64_t limit = 2 * static_cast<uint64_t>(static_cast<uint32_t>(shp->fileLength));
    const int64_t fsize = fileSize(fp);
    const bool points = family == Family::Points || family == Family::PointsZ;
    const bool withZ = family == Family::PointsZ || family == Family::PolyZ;
    const bool lean = points && shp->coordinatesOnly;
    if (fsize > 100) {
      // Room for what the file can hold, so that no array is copied as it
      // grows: at most one point per 28 bytes of point records, one vertex
      // per 16 bytes of others. Untouched room costs no memory. Records and
      // parts get room for records of one part and one or two vertices.
      const size_t bytes = static_cast<size_t>(std::min(limit, static_cast<uint64_t>(fsize)) - 100);
      shp->points.reserve(shp->points.size() + bytes / (points ? 28 : 16));
      if (!lean) shp->records.reserve(shp->records.size() + bytes / (points ? 28 : 76));
      if (!points) {
        shp->parts.reserve(shp->parts.size() + bytes / 76);
        shp->ringDir.reserve(shp->ringDir.size() + bytes / 76);
      }
    }
    BlockReader in(fp, fsize);
    uint64_t pos = 100;
    uint32_t count = 0;
    while (pos < limit) {
      // A point at which the user may stop the call; reading the clock at
      // every record would cost more than reading most records.
      if ((++count & 63) == 0) rcall::interruptPoint();
      // A record header that does not start with zeros is one; anything else
      // goes through the framing that tells padding from a fault.
      unsigned char head[8];
      const unsigned char* h = limit - pos >= 8 ? in.peek(8) : nullptr;
      if (h && (h[0] | h[1] | h[2] | h[3] | h[4] | h[5] | h[6] | h[7]) != 0) {
        std::memcpy(head, h, 8);
        in.take(8);
      } else {
        const int framed =
            readRecordHead(head, limit - pos, [&in](unsigned char* p, size_t n) { return in.copy(p, n); });
        if (framed == 0) break;  // zero padding up to the stated length
        if (framed < 0) {
          printReadError(family);
          return -1;
        }
      }
      ShpRecord rec;
      rec.number = be32(head);
      rec.contentLength = be32(head + 4);
      const int64_t size = 2 * static_cast<int64_t>(rec.contentLength);
      const int64_t left = fsize < 0 ? INT64_MAX : fsize - static_cast<int64_t>(pos) - 8;
      const unsigned char* c = size < 4 || size > left ? nullptr : in.take(static_cast<size_t>(size));
      if (!c) {
        printReadError(family);
        return -1;
      }
      pos += 8 + static_cast<uint64_t>(size);
      rec.shapeType = le32(c);
      if (handles(family, rec.shapeType)) {
        const int s = points ? readPoint(c, size, withZ, rec, *shp) : readPoly(c, size, withZ, rec, *shp);
        if (s != 1) {
          printReadError(family);
          return -1;
        }
      } else {
        printError("Warning: Ignoring Null shape.\n");
        if (lean) shp->points.push_back(ShpPoint{NA_REAL, NA_REAL});
      }
      shp->partCount += points ? 1 : rec.numParts;
      if (lean)
        ++shp->recordCount;
      else if (addRecord(shp, rec) != 1)
        return -1;
    }
    return 1;
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in shapeParser\n");
    return -1;
  }
}

}  // namespace

extern "C" {

int parsePoints(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::Points); }
int parsePointsZ(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::PointsZ); }
int parsePolygon(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::Poly); }
int parsePolygonZ(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::PolyZ); }

int addRecord(ShpFile* shp, const ShpRecord& record) {
  try {
    shp->records.push_back(record);
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in shapeParser\n");
    return -1;
  }
  ++shp->recordCount;
  return 1;
}

void deallocateRecords(ShpFile* shp) {
  shp->records = std::vector<ShpRecord>();
  shp->points = std::vector<ShpPoint>();
  shp->z = std::vector<double>();
  shp->m = std::vector<double>();
  shp->parts = std::vector<int32_t>();
  shp->ringDir = std::vector<int32_t>();
  shp->recordCount = shp->partCount = 0;
}

double polygonArea2(const ShpPoint* points, int32_t count) {
  if (count <= 0) return 0;
  double s = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = i + 1 < count ? i + 1 : 0;
    s += points[i].x * points[j].y - points[j].x * points[i].y;
  }
  return -0.5 * s;
}

// Trapezoids under each edge, heights taken from the lowest vertex so that
// large coordinates lose no precision; the sum keeps its sign.
double calcArea(const ShpPoint* points, int32_t first, int32_t last) {
  const int32_t n = last - first + 1;
  if (n <= 0) return 0;
  const ShpPoint* v = points + first;
  double ymin = v[0].y;
  for (int32_t i = 1; i < n; ++i)
    if (v[i].y < ymin) ymin = v[i].y;
  double area = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = i + 1 < n ? i + 1 : 0;
    const double dx = v[j].x - v[i].x;
    const double h = ((v[j].y - ymin) + (v[i].y - ymin)) * 0.5;
    area += h * dx;
  }
  return area;
}

void printShape(const ShpFile* shp) {
  Rprintf("File code: %d\n", shp->fileCode);
  Rprintf("File length: %d\n", shp->fileLength);
  Rprintf("File Version: %d\n", shp->version);
  Rprintf("Shape type: %d\n", shp->shapeType);
  Rprintf("Xmin: %f\n", shp->xmin);
  Rprintf("Ymin: %f\n", shp->ymin);
  Rprintf("Xmax: %f\n", shp->xmax);
  Rprintf("Ymax: %f\n", shp->ymax);
  Rprintf("Zmin: %f\n", shp->zmin);
  Rprintf("Zmax: %f\n", shp->zmax);
  Rprintf("Mmin: %f\n", shp->mmin);
  Rprintf("Mmax: %f\n", shp->mmax);
  for (const ShpRecord& r : shp->records) {
    Rprintf("number: %d\n", r.number);
    Rprintf("contentLength: %d\n", r.contentLength);
    if (r.geometry == Geometry::Point) {
      Rprintf("X: %f\n", shp->points[r.firstPoint].x);
      Rprintf("Y: %f\n", shp->points[r.firstPoint].y);
    } else if (r.geometry == Geometry::Poly) {
      Rprintf("PART: ");
      for (int32_t k = 0; k < r.numParts; ++k) Rprintf("%d ", shp->parts[r.firstPart + k]);
      Rprintf("\n");
    }
  }
}

}  // extern "C"

FilePtr openMainFile(const std::string& name, ShpFile& shp, bool carryBox) {
  FilePtr f = openFile(name, "rb");
  if (!f) {
    printError("Error: Opening shape file in C function.\n");
    return f;
  }
  const double box[4] = {shp.xmin, shp.ymin, shp.xmax, shp.ymax};
  if (parseHeader(f.get(), &shp) != 1) {
    printError("Error: Reading main file header in C function.\n");
    f.reset();
    return f;
  }
  if (carryBox) {
    if (box[0] < shp.xmin) shp.xmin = box[0];
    if (box[1] < shp.ymin) shp.ymin = box[1];
    if (box[2] > shp.xmax) shp.xmax = box[2];
    if (box[3] > shp.ymax) shp.ymax = box[3];
  }
  return f;
}

std::vector<std::string> mainFileNames(const std::string* name) {
  if (name) return {*name};
  return listDirectory(".shp");
}

namespace {

// The parser of the header's shape type: 1 or -1 as it returns, 0 for a
// type that no parser reads.
int parseByType(FILE* fp, ShpFile& shp) {
  switch (shp.shapeType) {
    case 1:
      return parsePoints(fp, &shp);
    case 11:
      return parsePointsZ(fp, &shp);
    case 3:
    case 5:
      return parsePolygon(fp, &shp);
    case 13:
    case 15:
      return parsePolygonZ(fp, &shp);
    default:
      return 0;
  }
}

}  // namespace

// For tests: the main files of `paths` read into one record list, each by the
// parser of its header's shape type, as the reading entry points do.
// list(status, recordCount, partCount, box, records); each record
// list(number, contentLength, shapeType, kind, xy, z, m, box, parts, ringDir,
// zRange, mRange). With dump, printShape prints the list.
extern "C" SEXP quadrix_parseRecords(SEXP paths, SEXP dump) {
  return rcall::entry("quadrix_parseRecords", [&]() -> SEXP {
    rcall::requireString(paths, "paths");
    const bool print = rcall::scalarInteger(dump, "dump") != 0;
    ShpFile shp;
    int status = 1;
    for (R_xlen_t i = 0; i < XLENGTH(paths) && status == 1; ++i) {
      FilePtr f = openMainFile(R_CHAR(STRING_ELT(paths, i)), shp, i > 0);
      if (!f) {
        status = -1;
        break;
      }
      status = parseByType(f.get(), shp);
    }
    if (print) printShape(&shp);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 5));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SET_VECTOR_ELT(res, 1, Rf_ScalarInteger(shp.recordCount));
      SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(shp.partCount));
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 3, box);
      REAL(box)[0] = shp.xmin, REAL(box)[1] = shp.ymin;
      REAL(box)[2] = shp.xmax, REAL(box)[3] = shp.ymax;
      SEXP recs = Rf_allocVector(VECSXP, shp.recordCount);
      SET_VECTOR_ELT(res, 4, recs);
      R_xlen_t k = 0;
      for (const ShpRecord& r : shp.records) {
        SEXP e = Rf_allocVector(VECSXP, 12);
        SET_VECTOR_ELT(recs, k++, e);
        SET_VECTOR_ELT(e, 0, Rf_ScalarInteger(r.number));
        SET_VECTOR_ELT(e, 1, Rf_ScalarInteger(r.contentLength));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(r.shapeType));
        const char* const kinds[] = {"none", "point", "pointZ", "poly", "polyZ"};
        SET_VECTOR_ELT(e, 3, Rf_mkString(kinds[static_cast<int>(r.geometry)]));
        auto reals = [&](int slot, const double* v, R_xlen_t n) {
          SEXP x = Rf_allocVector(REALSXP, n);
          SET_VECTOR_ELT(e, slot, x);
          for (R_xlen_t j = 0; j < n; ++j) REAL(x)[j] = v[j];
        };
        auto ints = [&](int slot, const int32_t* v, R_xlen_t n) {
          SEXP x = Rf_allocVector(INTSXP, n);
          SET_VECTOR_ELT(e, slot, x);
          for (R_xlen_t j = 0; j < n; ++j) INTEGER(x)[j] = v[j];
        };
        const ShpPoint* at = shp.points.data() + r.firstPoint;
        if (r.geometry == Geometry::Point || r.geometry == Geometry::PointZ) {
          const double xy[2] = {at->x, at->y};
          reals(4, xy, 2);
          if (r.geometry == Geometry::PointZ) {
            reals(5, shp.z.data() + r.firstPoint, 1);
            reals(6, shp.m.data() + r.firstPoint, 1);
          }
        } else if (r.isPoly()) {
          const ShpPoly g = shp.poly(r);
          SEXP xy = Rf_allocMatrix(REALSXP, g.numPoints, 2);
          SET_VECTOR_ELT(e, 4, xy);
          for (int32_t j = 0; j < g.numPoints; ++j) {
            REAL(xy)[j] = g.points[j].x;
            REAL(xy)[j + g.numPoints] = g.points[j].y;
          }
          reals(7, g.box, 4);
          ints(8, g.parts, g.numParts);
          ints(9, g.ringDir, g.numParts);
          if (r.geometry == Geometry::PolyZ) {
            reals(5, shp.z.data() + r.firstPoint, g.numPoints);
            reals(6, shp.m.data() + r.firstPoint, g.numPoints);
            reals(10, r.zRange, 2);
            reals(11, r.mRange, 2);
          }
        }
        rcall::setNames(e, {"number", "contentLength", "shapeType", "kind", "xy", "z", "m",
                            "box", "parts", "ringDir", "zRange", "mRange"});
      }
      rcall::setNames(res, {"status", "recordCount", "partCount", "box", "records"});
      UNPROTECT(1);
      return res;
    });
  });
}


// ---- Record measures ----------------------------------------------------------------

double recordLength(const ShpPoly& g) {
  double length = 0;
  forEachPartSegment(g.parts, g.numParts, g.numPoints, [&](int32_t i) {
    const double dx = g.points[i + 1].x - g.points[i].x;
    const double dy = g.points[i + 1].y - g.points[i].y;
    length += std::sqrt(dx * dx + dy * dy);
  });
  return length;
}

double partArea(const ShpPoly& g, int32_t part) {
  const int32_t last = part + 1 < g.numParts ? g.parts[part + 1] - 1 : g.numPoints - 1;
  return calcArea(g.points, g.parts[part], last);
}

namespace {

// The measures of one main file's records, appended in reading order: each
// record framed by the record walk, then read by the rules of the polyline
// and polygon parsers (the same counts checked, records of another type
// "Ignoring Null shape" and without geometry), its planar part measured as
// recordLength and partArea measure it. One geometry is reused for every
// record, so no record is kept. Returns 1, or -1 after the parser's line.
int measureRecords(FILE* f, const ShpHeader& header, bool withZ, bool areas,
                   std::vector<double>& sizes, std::vector<bool>& hasGeometry) {
  try {
    RecordWalk walk(f, header, Layout::Framed);
    WalkRecord rec;
    // The geometry of the record at hand, reused from record to record.
    std::vector<int32_t> parts;
    std::vector<ShpPoint> points;
    for (;;) {
      const int status = walk.next(rec);
      if (status == WALK_END) return 1;
      if (status == WALK_ALLOC) {
        printError("Error: Allocating memory in shapeParser\n");
        return -1;
      }
      if (status != WALK_OK) {
        printError("Error: Reading shape file in shapeParser\n");
        return -1;
      }
      const bool handled = withZ ? rec.shapeType == 13 || rec.shapeType == 15
                                 : rec.shapeType == 3 || rec.shapeType == 5;
      if (!handled) {
        printError("Warning: Ignoring Null shape.\n");
        sizes.push_back(0.0);
        hasGeometry.push_back(false);
        continue;
      }
      // Contents after the shape type: box (32), NumParts, NumPoints, the
      // part starts, the vertices; for the Z types a Z block follows.
      const unsigned char* c = rec.bytes.data() + 8;
      const int64_t size = 2 * static_cast<int64_t>(rec.contentLength);
      if (size < 44) {
        printError("Error: Reading shape file in shapeParser\n");
        return -1;
      }
      const int32_t numParts = readLittleEndian(c + 36, 4);
      const int32_t numPoints = readLittleEndian(c + 40, 4);
      const int64_t planar =
          44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints);
      const int64_t block = 16 + 8 * static_cast<int64_t>(numPoints);
      if (numParts < 0 || numPoints < 0 || planar > size || (withZ && planar + block > size)) {
        printError("Error: Reading shape file in shapeParser\n");
        return -1;
      }
      if (numParts == 0 || numPoints == 0) {  // kept without geometry
        sizes.push_back(0.0);
        hasGeometry.push_back(false);
        continue;
      }
      parts.resize(static_cast<size_t>(numParts));
      for (int32_t k = 0; k < numParts; ++k) {
        const int32_t start = readLittleEndian(c + 44 + 4 * static_cast<int64_t>(k), 4);
        if (start < 0 || start >= numPoints || (k > 0 && start <= parts[k - 1])) {
          printError("Error: Reading shape file in shapeParser\n");
          return -1;
        }
        parts[k] = start;
      }
      points.resize(static_cast<size_t>(numPoints));
      std::memcpy(points.data(), c + 44 + 4 * static_cast<int64_t>(numParts),
                  16 * static_cast<size_t>(numPoints));
      const ShpPoly g{nullptr, numParts, numPoints, nullptr, parts.data(), points.data()};
      double measure = 0.0;
      if (areas) {
        for (int32_t p = 0; p < g.numParts; ++p) measure += partArea(g, p);
      } else {
        measure = recordLength(g);
      }
      sizes.push_back(measure);
      hasGeometry.push_back(true);
    }
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in shapeParser\n");
    return -1;
  }
}

}  // namespace

int recordShapeSizes(const std::string* name, std::vector<double>& sizes,
                     std::vector<bool>& hasGeometry) {
  sizes.clear();
  hasGeometry.clear();
  ShpFile shp;
  const std::vector<std::string> names = mainFileNames(name);
  if (names.empty()) {
    printError("Error: Couldn't find a .shp file.\n");
    return 2;
  }
  int32_t firstType = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    FilePtr f = openMainFile(names[i], shp, i > 0);
    if (!f) return 2;
    if (i == 0) {
      firstType = shp.shapeType;
    } else if (shp.shapeType != firstType) {
      printError("Error: Multiple shape files have different shape types.\n");
      printError("Error: Occured in readShapeFile() in shapeParser\n");
      return 2;
    }
    bool withZ;
    switch (shp.shapeType) {
      case 1:
      case 11:
        Rprintf("Error: Invalid shape type found in %s.\n", names[i].c_str());
        printError("Error: Shape type must be polygons or polylines,\n");
        printError("Error: for getRecordShapeSizes().\n");
        return 2;
      case 3:
      case 5:
        withZ = false;
        break;
      case 13:
      case 15:
        withZ = true;
        break;
      default:
        printError("Error: Unrecognized shape type.\n");
        return 2;
    }
    const bool areas = firstType == 5 || firstType == 15;
    if (measureRecords(f.get(), shp, withZ, areas, sizes, hasGeometry) != 1) {
      printError("Error: Reading polygon or polyline data from file in C function.\n");
      return 2;
    }
  }
  return 0;
}

void measureRecords(const ShpFile& shp, std::vector<double>& sizes, std::vector<bool>& hasGeometry) {
  const bool areas = shp.shapeType == 5 || shp.shapeType == 15;
  sizes.assign(shp.records.size(), 0.0);
  hasGeometry.assign(shp.records.size(), false);
  for (size_t k = 0; k < shp.records.size(); ++k) {
    const ShpRecord& r = shp.records[k];
    if (!r.isPoly()) continue;
    const ShpPoly g = shp.poly(r);
    hasGeometry[k] = true;
    if (areas) {
      for (int32_t p = 0; p < g.numParts; ++p) sizes[k] += partArea(g, p);
    } else {
      sizes[k] = recordLength(g);
    }
  }
}

namespace {

// Ring areas of every polygon record of the working directory. Each record
// is measured by its own geometry, so Polygon and PolygonZ files may stand
// side by side. Returns 0, or the failure list length after its lines.
int partAreas(std::vector<double>& areas) {
  ShpFile shp;
  const std::vector<std::string> names = mainFileNames(nullptr);
  if (names.empty()) {
    printError("Error: Couldn't find a .shp file.\n");
    return 2;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    FilePtr f = openMainFile(names[i], shp, i > 0);
    if (!f) return 2;
    int status;
    switch (shp.shapeType) {
      case 1:
      case 3:
      case 11:
      case 13:
        Rprintf("Error: Invalid shape type found in %s.\n", names[i].c_str());
        printError("Error: Shape type must be polygons.\n");
        printError("Error: Occurred in getPartAreas() in shapeParser.\n");
        return 2;
      case 5:
        status = parsePolygon(f.get(), &shp);
        break;
      case 15:
        status = parsePolygonZ(f.get(), &shp);
        break;
      default:
        printError("Error: Unrecognized shape type.\n");
        return 2;
    }
    if (status != 1) {
      printError("Error: Reading polygon or polyline data from file in C function.\n");
      return 2;
    }
  }
  areas.clear();
  areas.reserve(static_cast<size_t>(shp.partCount));
  for (const ShpRecord& r : shp.records) {
    if (!r.isPoly()) continue;
    const ShpPoly g = shp.poly(r);
    for (int32_t p = 0; p < g.numParts; ++p) areas.push_back(partArea(g, p));
  }
  return 0;
}

SEXP realVector(const std::vector<double>& v) {
  return rcall::unwindProtect([&] {
    SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    if (!v.empty()) std::memcpy(REAL(res), v.data(), v.size() * sizeof(double));
    return res;
  });
}

}  // namespace

extern "C" {

SEXP getRecordShapeSizes(SEXP fileNamePrefix) {
  return rcall::entry("getRecordShapeSizes", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    std::vector<double> sizes;
    int status;
    {
      std::vector<bool> hasGeometry;
      std::string name;
      if (fileNamePrefix != R_NilValue) name = rcall::firstString(fileNamePrefix) + ".shp";
      status = recordShapeSizes(fileNamePrefix != R_NilValue ? &name : nullptr, sizes, hasGeometry);
    }
    if (status != 0) return rcall::failureList(status);
    return realVector(sizes);
  });
}

SEXP getPartAreas(void) {
  return rcall::entry("getPartAreas", [&]() -> SEXP {
    std::vector<double> areas;
    const int status = partAreas(areas);
    if (status != 0) return rcall::failureList(status);
    return realVector(areas);
  });
}

}  // extern "C"

// ---- Map object ----------------------------------------------------------------------

namespace {

// Attributes are set with their value protected: installing a symbol may
// allocate.
void setAttr(SEXP x, const char* name, SEXP value) {
  PROTECT(value);
  Rf_setAttrib(x, Rf_install(name), value);
  UNPROTECT(1);
}

SEXP newReal(SEXP list, R_xlen_t slot, R_xlen_t n) {
  SEXP v = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(list, slot, v);
  return v;
}

void fillReal(SEXP v, const double* x, R_xlen_t n) {
  if (n > 0) std::memcpy(REAL(v), x, static_cast<size_t>(n) * sizeof(double));
}

void fillInt(SEXP v, const int32_t* x, R_xlen_t n) {
  if (n > 0) std::memcpy(INTEGER(v), x, static_cast<size_t>(n) * sizeof(int));
}

// Sets the attributes of x in the order given, as one pairlist: tags[i]
// with values[i]. x has no attributes before.
void setAttributes(SEXP x, const SEXP* tags, const SEXP* values, int n) {
  SEXP attrs = PROTECT(Rf_allocList(n));
  SEXP cell = attrs;
  for (int i = 0; i < n; ++i, cell = CDR(cell)) {
    SETCAR(cell, values[i]);
    SET_TAG(cell, tags[i]);
  }
  SET_ATTRIB(x, attrs);
  UNPROTECT(1);
}

// What the shape lists of one Map share, made once rather than per record:
// the symbols, the names vector of the lists (so no record makes its
// names' CHARSXPs again), integer scalars of small values (shape types,
// counts), and the integer vectors that records repeat (the part starts and
// ring directions of one-part records, a run of records with the same part
// layout, the dim of a run of verts matrices of one size). Every shared
// vector is marked so that R copies it before any change. Its vectors live
// in `holder`, which the builder keeps protected.
struct ShapeKit {
  static constexpr int kScalars = 1024;
  enum Slot { kNames, kScalarSlot, kEmpty, kLastParts, kLastRingDir, kLastDim, kSlots };
  SEXP holder;
  SEXP names;
  SEXP scalars;
  SEXP measure;  // symbol of the measure element: areas or length

  // Returns the kit's holder unprotected; the caller protects it.
  SEXP make(std::initializer_list<const char*> elements, const char* measureName) {
    holder = PROTECT(Rf_allocVector(VECSXP, kSlots));
    names = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(elements.size()));
    SET_VECTOR_ELT(holder, kNames, names);
    R_xlen_t i = 0;
    for (const char* s : elements) SET_STRING_ELT(names, i++, Rf_mkChar(s));
    MARK_NOT_MUTABLE(names);
    scalars = Rf_allocVector(VECSXP, kScalars);
    SET_VECTOR_ELT(holder, kScalarSlot, scalars);
    SEXP empty = Rf_allocVector(INTSXP, 0);
    MARK_NOT_MUTABLE(empty);
    SET_VECTOR_ELT(holder, kEmpty, empty);
    measure = measureName ? Rf_install(measureName) : R_NilValue;
    UNPROTECT(1);
    return holder;
  }

  SEXP scalar(int32_t v) const {
    if (v < 0 || v >= kScalars) return Rf_ScalarInteger(v);
    SEXP s = VECTOR_ELT(scalars, v);
    if (s == R_NilValue) {
      s = Rf_ScalarInteger(v);
      MARK_NOT_MUTABLE(s);
      SET_VECTOR_ELT(scalars, v, s);
    }
    return s;
  }

  // An integer vector holding v[0..n-1]: the shared one of the last record
  // when it holds the same, else a new one that becomes the last.
  SEXP ints(Slot last, const int32_t* v, int32_t n) const {
    if (n == 0) return VECTOR_ELT(holder, kEmpty);
    if (n == 1 && v[0] >= 0 && v[0] < kScalars) return scalar(v[0]);
    SEXP x = VECTOR_ELT(holder, last);
    if (x != R_NilValue && XLENGTH(x) == n &&
        std::memcmp(INTEGER(x), v, static_cast<size_t>(n) * sizeof(int)) == 0)
      return x;
    x = Rf_allocVector(INTSXP, n);
    fillInt(x, v, n);
    MARK_NOT_MUTABLE(x);
    SET_VECTOR_ELT(holder, last, x);
    return x;
  }

  // A matrix of rows x 2 doubles, its dim shared along a run of one size.
  SEXP matrix2(int32_t rows) const {
    SEXP m = PROTECT(Rf_allocVector(REALSXP, 2 * static_cast<R_xlen_t>(rows)));
    SEXP dim = VECTOR_ELT(holder, kLastDim);
    if (dim == R_NilValue || INTEGER(dim)[0] != rows) {
      dim = Rf_allocVector(INTSXP, 2);
      INTEGER(dim)[0] = rows;
      INTEGER(dim)[1] = 2;
      MARK_NOT_MUTABLE(dim);
      SET_VECTOR_ELT(holder, kLastDim, dim);
    }
    setAttributes(m, &R_DimSymbol, &dim, 1);
    UNPROTECT(1);
    return m;
  }
};

// Attribute symbols of the shape lists (symbols live as long as R).
struct ShapeSymbols {
  SEXP nVerts = Rf_install("nVerts");
  SEXP nParts = Rf_install("nParts");
  SEXP shpType = Rf_install("shp.type");
  SEXP bbox = Rf_install("bbox");
  SEXP ringDir = Rf_install("RingDir");
  SEXP zRange = Rf_install("zRange");
  SEXP zArray = Rf_install("zArray");
  SEXP mRange = Rf_install("mRange");
  SEXP mArray = Rf_install("mArray");
};

const ShapeSymbols& shapeSymbols() {
  static const ShapeSymbols symbols;
  return symbols;
}

// Shape list of a point record: verts (1 x 2, or 1 x 4 with z and m for
// PointZ) and shp.type; attributes names and shp.type.
SEXP pointShape(const ShpFile& shp, const ShpRecord& r, bool withZ, const ShapeKit& kit) {
  const int cols = withZ ? 4 : 2;
  SEXP shape = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP verts = Rf_allocMatrix(REALSXP, r.hasGeometry() ? 1 : 0, cols);
  SET_VECTOR_ELT(shape, 0, verts);
  const ShpPoint& p = shp.points[static_cast<size_t>(r.firstPoint)];
  if (r.geometry == Geometry::Point) {
    REAL(verts)[0] = p.x;
    REAL(verts)[1] = p.y;
  } else if (r.geometry == Geometry::PointZ) {
    const double v[4] = {p.x, p.y, shp.z[static_cast<size_t>(r.firstPoint)],
                         shp.m[static_cast<size_t>(r.firstPoint)]};
    fillReal(verts, v, cols);
  }
  SEXP type = kit.scalar(r.hasGeometry() ? r.shapeType : 0);
  SET_VECTOR_ELT(shape, 1, type);
  const SEXP tags[] = {R_NamesSymbol, shapeSymbols().shpType};
  const SEXP values[] = {kit.names, type};
  setAttributes(shape, tags, values, 2);
  UNPROTECT(1);
  return shape;
}

// Shape list of a polyline or polygon record, 8 elements, 12 with Z and M;
// its attributes repeat the counts, type, box, measure, Z and M and ring
// directions. A record without geometry gets the same elements, empty: no
// vertex, no part, shp.type 0, a box and ranges of NA, and a length of NA.
SEXP polyShape(const ShpFile& shp, const ShpRecord& r, bool areas, bool withZ, const ShapeKit& kit) {
  const bool geo = r.isPoly();
  const bool hasZ = r.geometry == Geometry::PolyZ;
  const ShpPoly g = geo ? shp.poly(r) : ShpPoly{nullptr, 0, 0, nullptr, nullptr, nullptr};
  const int32_t np = g.numParts;
  const int32_t nv = g.numPoints;
  SEXP shape = PROTECT(Rf_allocVector(VECSXP, withZ ? 12 : 8));
  SET_VECTOR_ELT(shape, 0, kit.ints(ShapeKit::kLastParts, g.parts, np));
  SEXP verts = kit.matrix2(nv);
  SET_VECTOR_ELT(shape, 1, verts);
  double* v = REAL(verts);
  for (int32_t i = 0; i < nv; ++i) {
    v[i] = g.points[i].x;
    v[i + nv] = g.points[i].y;
  }
  SET_VECTOR_ELT(shape, 2, kit.scalar(geo ? r.shapeType : 0));
  SET_VECTOR_ELT(shape, 3, kit.scalar(nv));
  SET_VECTOR_ELT(shape, 4, kit.scalar(np));
  const double noBox[4] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL};
  fillReal(newReal(shape, 5, 4), geo ? g.box : noBox, 4);
  SET_VECTOR_ELT(shape, 6, kit.ints(ShapeKit::kLastRingDir, g.ringDir, np));
  if (areas) {
    double* a = REAL(newReal(shape, 7, np));
    for (int32_t k = 0; k < np; ++k) a[k] = partArea(g, k);
  } else {
    REAL(newReal(shape, 7, 1))[0] = geo ? recordLength(g) : NA_REAL;
  }
  if (withZ) {
    const size_t at = static_cast<size_t>(r.firstPoint);
    fillReal(newReal(shape, 8, 2), hasZ ? r.zRange : noBox, 2);
    fillReal(newReal(shape, 9, nv), hasZ ? shp.z.data() + at : nullptr, nv);
    fillReal(newReal(shape, 10, 2), hasZ ? r.mRange : noBox, 2);
    fillReal(newReal(shape, 11, nv), hasZ ? shp.m.data() + at : nullptr, nv);
  }
  const ShapeSymbols& s = shapeSymbols();
  if (withZ) {
    const SEXP tags[] = {R_NamesSymbol, s.nVerts, s.nParts, s.shpType, s.bbox, kit.measure,
                         s.zRange, s.zArray, s.mRange, s.mArray, s.ringDir};
    const SEXP values[] = {kit.names, VECTOR_ELT(shape, 3), VECTOR_ELT(shape, 4), VECTOR_ELT(shape, 2),
                           VECTOR_ELT(shape, 5), VECTOR_ELT(shape, 7), VECTOR_ELT(shape, 8),
                           VECTOR_ELT(shape, 9), VECTOR_ELT(shape, 10), VECTOR_ELT(shape, 11),
                           VECTOR_ELT(shape, 6)};
    setAttributes(shape, tags, values, 11);
  } else {
    const SEXP tags[] = {R_NamesSymbol, s.nVerts, s.nParts, s.shpType, s.bbox, kit.measure, s.ringDir};
    const SEXP values[] = {kit.names, VECTOR_ELT(shape, 3), VECTOR_ELT(shape, 4), VECTOR_ELT(shape, 2),
                           VECTOR_ELT(shape, 5), VECTOR_ELT(shape, 7), VECTOR_ELT(shape, 6)};
    setAttributes(shape, tags, values, 7);
  }
  UNPROTECT(1);
  return shape;
}

}  // namespace

// The Map: list(Shapes, att.data) of class "Map". Shapes holds one shape
// list per record in reading order; a record without geometry (a Null record,
// a record of a type its file's parser does not read, a polyline or polygon
// without part or vertex) has the same elements as the others, empty, with
// shp.type 0: a 0-row verts matrix, no part, NA box, ranges and length. For
// polylines and polygons att.data ends with the record measures read again
// from the main files (length_mdm or area_mdm); rows whose record has no
// geometry, rows past the last record, and every row when the files cannot
// be measured again get NA.
SEXP convertToR(ShpFile* shp, DbfChain& tables, SEXP /*fileNamePrefix*/) {
  const int32_t type = shp->shapeType;
  const bool points = type == 1 || type == 11;
  const bool areas = type == 5 || type == 15;
  const bool withZ = type == 11 || type == 13 || type == 15;
  const char* measureName = points ? nullptr : areas ? "area_mdm" : "length_mdm";
  std::vector<double> measures;
  if (!points) {
    // The column is what a second reading of the main files measures. The
    // records read moments ago are the ones it reads, so they are measured
    // in memory, and the lines that reading prints (a warning for each record
    // of a type the parser does not read) are printed again, in order.
    const Family family = type == 3 || type == 5 ? Family::Poly : Family::PolyZ;
    for (const ShpRecord& r : shp->records)
      if (!handles(family, r.shapeType)) printError("Warning: Ignoring Null shape.\n");
    std::vector<double> sizes;
    std::vector<bool> hasGeometry;
    measureRecords(*shp, sizes, hasGeometry);
    measures = measureColumn(true, sizes, hasGeometry, chainRows(tables));
  }
  return rcall::unwindProtect([&] {
    SEXP map = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP shapes = Rf_allocVector(VECSXP, shp->recordCount);
    SET_VECTOR_ELT(map, 0, shapes);
    ShapeKit kit;
    const char* measure = areas ? "areas" : "length";
    if (points)
      PROTECT(kit.make({"verts", "shp.type"}, nullptr));
    else if (withZ)
      PROTECT(kit.make({"Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", measure,
                        "zRange", "zArray", "mRange", "mArray"},
                       measure));
    else
      PROTECT(kit.make({"Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", measure},
                       measure));
    R_xlen_t k = 0;
    for (const ShpRecord& r : shp->records)
      SET_VECTOR_ELT(shapes, k++, points ? pointShape(*shp, r, withZ, kit) : polyShape(*shp, r, areas, withZ, kit));
    UNPROTECT(1);
    SET_VECTOR_ELT(map, 1, attributeFrame(tables, tables.first(), measureName, &measures));

    setAttr(shapes, "shp.type", Rf_mkString(points ? "point" : areas ? "poly" : "arc"));
    if (!points) {
      setAttr(shapes, "nshps", Rf_ScalarInteger(shp->recordCount));
      SEXP minbb = PROTECT(Rf_allocVector(REALSXP, 4));
      const double lo[4] = {shp->xmin, shp->ymin, 0, 0};
      fillReal(minbb, lo, 4);
      setAttr(shapes, "minbb", minbb);
      SEXP maxbb = PROTECT(Rf_allocVector(REALSXP, 4));
      const double hi[4] = {shp->xmax, shp->ymax, 0, 0};
      fillReal(maxbb, hi, 4);
      setAttr(shapes, "maxbb", maxbb);
      SEXP cls = PROTECT(Rf_mkString("ShapeList"));
      Rf_classgets(shapes, cls);
      UNPROTECT(3);
    }
    rcall::setNames(map, {"Shapes", "att.data"});
    SEXP cls = PROTECT(Rf_mkString("Map"));
    Rf_classgets(map, cls);
    UNPROTECT(1);
    return map;  // left protected for readShapeFile
  });
}


// ---- Reading entry points ------------------------------------------------------------

SEXP rowNameTexts(R_xlen_t n) {
  SEXP seq = PROTECT(Rf_allocVector(INTSXP, n));
  int* p = INTEGER(seq);
  for (R_xlen_t i = 0; i < n; ++i) p[i] = static_cast<int>(i + 1);
  SEXP texts = Rf_coerceVector(seq, STRSXP);
  UNPROTECT(1);
  return PROTECT(texts);
}

namespace {

const char* const inReadShapeFile = "Error: Occured in readShapeFile() in shapeParser\n";


// readShapeFile's reading: the records of every main file (the named one, or
// every "*.shp" of the working directory) and the table beside each, the
// table found by its exact name. Returns 0, or the failure list length.
int readShapesAndTables(const std::string* name, ShpFile& shp, DbfChain& tables) {
  const std::vector<std::string> names = mainFileNames(name);
  if (names.empty()) {
    printError("Error: Couldn't find a .shp file.\n");
    return 2;
  }
  const std::vector<std::string> dbfNames = name ? std::vector<std::string>() : listDirectory(".dbf");
  int32_t firstType = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t records = 0;  // the records of the files before this one
    {
      FilePtr f = openMainFile(names[i], shp, i > 0);
      if (!f) return 2;
      if (i == 0) {
        firstType = shp.shapeType;
      } else if (shp.shapeType != firstType) {
        printError("Error: Multiple shape files have different shape types.\n");
        printError(inReadShapeFile);
        return 2;
      }
      records = shp.recordCount;
      const int status = parseByType(f.get(), shp);
      if (status == 0) {
        printError("Error: Unrecognized shape type.\n");
        return 2;
      }
      if (status != 1) {
        const bool points = shp.shapeType == 1 || shp.shapeType == 11;
        printError(points ? "Error: Reading point data from file in C function.\n"
                          : "Error: Reading polygon or polyline data from file in C function.\n");
        return 2;
      }
    }
    // roads.shp keeps its table in roads.dbf.
    const std::string dbfName = names[i].substr(0, names[i].size() - 3) + "dbf";
    if (!name && std::find(dbfNames.begin(), dbfNames.end(), dbfName) == dbfNames.end()) {
      Rprintf("Error: Couldn't find .dbf file for %s\n", names[i].c_str());
      return 2;
    }
    FilePtr dbf = openFile(dbfName, "rb");
    if (!dbf) {
      if (name)
        Rprintf("Error: Couldn't find .dbf file for %s\n", names[i].c_str());
      else
        printError("Error: Opening dbf file in C function.\n");
      return 1;
    }
    if (appendTable(dbf.get(), dbfName, tables, nullptr, inReadShapeFile) != 1) return 1;
    warnRowCount(dbfName, tables.last()->numRecords, static_cast<uint64_t>(shp.recordCount - records));
  }
  return 0;
}

// readShapeFilePts's reading: the point files among the main files. Returns
// 0, or the failure list length.
int readPointFiles(const std::string* name, ShpFile& shp) {
  const std::vector<std::string> names = mainFileNames(name);
  if (names.empty()) {
    printError("Error: Couldn't find a .shp file in working directory.\n");
    return 2;
  }
  int32_t firstType = 0;
  bool sawPoints = false;
  for (size_t i = 0; i < names.size(); ++i) {
    FilePtr f = openMainFile(names[i], shp, i > 0);
    if (!f) return 2;
    if (i == 0) {
      firstType = shp.shapeType;
    } else if (shp.shapeType != firstType) {
      printError("Error: Multiple shape files have different shape types.\n");
      printError(inReadShapeFile);
      return 2;
    }
    if (shp.shapeType == 1 || shp.shapeType == 11) {
      sawPoints = true;
      const int status = shp.shapeType == 1 ? parsePoints(f.get(), &shp) : parsePointsZ(f.get(), &shp);
      if (status != 1) {
        printError("Error: Reading point data from file in C function.\n");
        return 2;
      }
    } else if (name) {
      printError("Error: Invalid shape type in readShpFilesPts().\n");
      printError("Error: Function only works with point shape types.\n");
      return 2;
    }
  }
  if (!sawPoints) {
    printError("Error: No point shape files found for readShpFilesPts(),\n");
    printError("Error: In current working directory.\n");
    return 2;
  }
  return 0;
}

}  // namespace

extern "C" {

SEXP readShapeFile(SEXP fileNamePrefix) {
  return rcall::entry("readShapeFile", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const bool named = fileNamePrefix != R_NilValue;
    const std::string name = named ? rcall::firstString(fileNamePrefix) + ".shp" : std::string();
    ShpFile shp;
    DbfChain tables;
    const int status = readShapesAndTables(named ? &name : nullptr, shp, tables);
    if (status != 0) return rcall::failureList(status);
    SEXP map = convertToR(&shp, tables, fileNamePrefix);
    UNPROTECT(1);
    return map;
  });
}

// A data frame of x and y, one row per record in reading order; a record
// without geometry has NA for both.
SEXP readShapeFilePts(SEXP fileNamePrefix) {
  return rcall::entry("readShapeFilePts", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    const bool named = fileNamePrefix != R_NilValue;
    const std::string name = named ? rcall::firstString(fileNamePrefix) + ".shp" : std::string();
    ShpFile shp;
    shp.coordinatesOnly = true;
    const int status = readPointFiles(named ? &name : nullptr, shp);
    if (status != 0) return rcall::failureList(status);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
      const R_xlen_t n = shp.recordCount;
      double* x = REAL(newReal(res, 0, n));
      double* y = REAL(newReal(res, 1, n));
      const ShpPoint* p = shp.points.data();
      for (R_xlen_t k = 0; k < n; ++k) {
        x[k] = p[k].x;
        y[k] = p[k].y;
      }
      rcall::setNames(res, {"x", "y"});
      Rf_setAttrib(res, R_RowNamesSymbol, rowNameTexts(n));
      SEXP cls = PROTECT(Rf_mkString("data.frame"));
      Rf_classgets(res, cls);
      UNPROTECT(3);
      return res;
    });
  });
}

}  // extern "C"



// ---- Shapefile writing ----------------------------------------------------------------

namespace {

// The main file's length in 16-bit words, 50 + 14 n, is a 32-bit field.
constexpr R_xlen_t kMaxPoints = (INT32_MAX - 50) / 14;

void shapeWriteFailed() {
  printError("Error: Writing to shape file in C function.\n");
  printError("Error: Occured in shapeParser\n");
}

// Smallest and largest of the coordinates that are numbers; a NaN (R's NA
// among them) never becomes a bound. Without any number the bounds are 0.
void bounds(const double* v, int32_t n, double* lo, double* hi) {
  bool any = false;
  *lo = *hi = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(v[i])) continue;
    if (!any || v[i] < *lo) *lo = v[i];
    if (!any || v[i] > *hi) *hi = v[i];
    any = true;
  }
}

// The 100-byte header of the main and the index file; they differ only in
// the file length.
void writePointHeader(FileWriter& w, int32_t lengthWords, const double box[4]) {
  w.bigEndian(9994);
  for (int i = 0; i < 5; ++i) w.bigEndian(0);
  w.bigEndian(lengthWords);
  w.littleEndian(1000);
  w.littleEndian(1);
  w.doubles(box, 4);
  const double zm[4] = {0, 0, 0, 0};
  w.doubles(zm, 4);
}

// The main file of n Point records (28 bytes each: number, content length
// 10, shape type 1, x, y) and its index of (offset, content length) pairs,
// both in 16-bit words.
int writePoints(const double* x, const double* y, int32_t n, const std::string& base) {
  FilePtr shpFile = openFile(base + ".shp", "wb");
  FilePtr shxFile = shpFile ? openFile(base + ".shx", "wb") : nullptr;
  if (!shpFile || !shxFile) {
    printError("Error: Creating shape file to write to in C function.\n");
    printError("Error: Occured in shapeParser\n");
    return -1;
  }
  FileWriter shp(std::move(shpFile)), shx(std::move(shxFile));
  double box[4];
  bounds(x, n, &box[0], &box[2]);
  bounds(y, n, &box[1], &box[3]);
  writePointHeader(shp, 50 + 14 * n, box);
  writePointHeader(shx, 50 + 4 * n, box);
  // Records are laid out in blocks and each block written at once.
  constexpr int32_t kBlock = 1 << 14;
  std::vector<unsigned char> records(28 * static_cast<size_t>(std::min(n, kBlock)));
  std::vector<unsigned char> index(8 * static_cast<size_t>(std::min(n, kBlock)));
  const unsigned char type[4] = {1, 0, 0, 0};
  for (int32_t from = 0; from < n && shp.ok() && shx.ok(); from += kBlock) {
    const int32_t count = std::min(kBlock, n - from);
    unsigned char* r = records.data();
    unsigned char* e = index.data();
    for (int32_t i = from; i < from + count; ++i, r += 28, e += 8) {
      writeBigEndian(r, i + 1);
      writeBigEndian(r + 4, 10);
      std::memcpy(r + 8, type, 4);
      std::memcpy(r + 12, x + i, 8);
      std::memcpy(r + 20, y + i, 8);
      writeBigEndian(e, 50 + 14 * i);
      writeBigEndian(e + 4, 10);
    }
    shp.bytes(records.data(), 28 * static_cast<size_t>(count));
    shx.bytes(index.data(), 8 * static_cast<size_t>(count));
  }
  const bool shpDone = shp.close();
  const bool shxDone = shx.close();
  if (!shpDone || !shxDone) {
    shapeWriteFailed();
    return -1;
  }
  return 1;
}

// A byte-for-byte copy. The source is read whole before the copy is created,
// so that a copy onto its own source keeps the content.
int copyProjection(const std::string& from, const std::string& to) {
  std::vector<unsigned char> content;
  {
    FilePtr in = openFile(from, "rb");
    bool read = static_cast<bool>(in);
    if (read) {
      unsigned char chunk[65536];
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        content.insert(content.end(), chunk, chunk + got);
      read = !std::ferror(in.get());
    }
    if (!read) {
      printError("Error: Opening projection file in C function.\n");
      printError("Error: Occured in shapeParser\n");
      return -1;
    }
  }
  FilePtr out = openFile(to, "wb");
  if (!out) {
    printError("Error: Creating .prj file to write to in C function.\n");
    printError("Error: Occured in shapeParser\n");
    return -1;
  }
  FileWriter w(std::move(out));
  w.bytes(content.data(), content.size());
  if (!w.close()) {
    shapeWriteFailed();
    return -1;
  }
  return 1;
}

// The table is laid out before any file is created, so a table that cannot
// be written leaves no file behind; it is written last.
int writePointShapefile(const double* x, const double* y, int32_t n, SEXP prj, SEXP names,
                        SEXP columns, SEXP base) {
  DbfPlan plan;
  if (planDbfFile(names, columns, &plan) < 0) return -1;
  try {
    const std::string out = rcall::firstString(base);
    if (writePoints(x, y, n, out) < 0) return -1;
    if (prj != R_NilValue && copyProjection(rcall::firstString(prj) + ".prj", out + ".prj") < 0)
      return -1;
    return writeDbfPlan(plan, out + ".dbf");
  } catch (std::bad_alloc&) {
    printError("Error: Allocating memory in shapeParser\n");
    return -1;
  }
}

}  // namespace

extern "C" SEXP writeShapeFile(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base) {
  return rcall::entry("writeShapeFile", [&]() -> SEXP {
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    rcall::requireMinLength(y, XLENGTH(x), "y", "x");
    if (XLENGTH(x) > kMaxPoints) rcall::argError("x", "has more points than a shapefile can hold");
    if (prj != R_NilValue &&
        (TYPEOF(prj) != STRSXP || XLENGTH(prj) < 1 || STRING_ELT(prj, 0) == NA_STRING))
      rcall::argError("prj", "must be NULL or a character vector naming a projection file");
    checkDbfArguments(names, columns);
    if (XLENGTH(VECTOR_ELT(columns, 0)) != XLENGTH(x))
      rcall::argError("columns", "must hold one value per point of 'x' in every column");
    rcall::requireString(base, "base");

    // Coordinates R holds in a compact form are expanded here, where R may
    // still raise an error.
    const double* px = nullptr;
    const double* py = nullptr;
    rcall::unwindProtect([&] {
      px = static_cast<const double*>(DATAPTR_RO(x));
      py = static_cast<const double*>(DATAPTR_RO(y));
      return R_NilValue;
    });
    writePointShapefile(px, py, static_cast<int32_t>(XLENGTH(x)), prj, names, columns, base);
    return R_NilValue;
  });
}

// Main-file layout (header, record header, record contents), the byte-order
// readers, the header-typed record walk and the directory enumerator.
#include "shapeParser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbfFileParser.h"
#include "rcall.h"

#define R_NO_REMAP
#include <R.h>

extern "C" {

int32_t readBigEndian(const unsigned char* bytes, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n - 1; ++i) v = (v + bytes[i]) << 8;
  v += bytes[n - 1];
  return static_cast<int32_t>(v);
}

int32_t readLittleEndian(const unsigned char* bytes, int n) {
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
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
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

namespace {

double readDouble(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

}  // namespace

// Record header: number (big), content length in words (big); then the
// contents, led by the record's own shape type (little). Point contents are
// X, Y; PolyLine/Polygon contents are the box, NumParts, NumPoints, the part
// starts and the vertices (44 + 4 NumParts + 16 NumPoints bytes).
int RecordWalk::next(WalkRecord& rec) {
  if (pos_ >= limit_) return WALK_END;
  unsigned char head[8];
  if (!readExact(f_, head, 8)) return WALK_SHORT;
  rec.number = readBigEndian(head, 4);
  rec.contentLength = readBigEndian(head + 4, 4);
  const int64_t content = 2 * static_cast<int64_t>(rec.contentLength);
  const int64_t left = size_ < 0 ? INT64_MAX : size_ - static_cast<int64_t>(pos_) - 8;
  if (rec.contentLength < 2 || content > left) return WALK_SHORT;
  try {
    rec.bytes.resize(static_cast<size_t>(8 + content));
  } catch (std::bad_alloc&) {
    return WALK_ALLOC;
  }
  std::memcpy(rec.bytes.data(), head, 8);
  if (!readExact(f_, rec.bytes.data() + 8, static_cast<size_t>(content))) return WALK_SHORT;
  pos_ += 8 + static_cast<uint64_t>(content);
  const unsigned char* c = rec.bytes.data() + 8;
  rec.shapeType = readLittleEndian(c, 4);
  rec.parts.clear();
  rec.points.clear();
  rec.x = rec.y = 0;
  for (double& b : rec.box) b = 0;
  if (rec.shapeType == 0) return WALK_OK;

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
  sorted_.reserve(m > 0 ? static_cast<size_t>(m) : 0);
  for (int32_t i = 0; i < m; ++i) sorted_.emplace_back(ids[i], i);
  // Stable order by id keeps the first position of each id in front.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                sorted_.end());
}

int32_t IdIndex::find(int32_t number) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), number,
                             [](const auto& a, int32_t v) { return a.first < v; });
  return it != sorted_.end() && it->first == number ? it->second : -1;
}

// ---- Record parsing and record list ------------------------------------------------



// ---- Record measures ----------------------------------------------------------------



// ---- Map object ----------------------------------------------------------------------



// ---- Reading entry points ------------------------------------------------------------

extern "C" {

SEXP readShapeFile(SEXP fileNamePrefix) {
  (void)fileNamePrefix;
  Rf_error("readShapeFile: not built yet");
}

SEXP readShapeFilePts(SEXP fileNamePrefix) {
  (void)fileNamePrefix;
  Rf_error("readShapeFilePts: not built yet");
}

SEXP getRecordShapeSizes(SEXP fileNamePrefix) {
  (void)fileNamePrefix;
  Rf_error("getRecordShapeSizes: not built yet");
}

SEXP getPartAreas(void) { Rf_error("getPartAreas: not built yet"); }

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
  for (int32_t i = 0; i < n && shp.ok() && shx.ok(); ++i) {
    shp.bigEndian(i + 1);
    shp.bigEndian(10);
    shp.littleEndian(1);
    shp.doubles(x + i, 1);
    shp.doubles(y + i, 1);
    shx.bigEndian(50 + 14 * i);
    shx.bigEndian(10);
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

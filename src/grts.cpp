// Grid design: the working shapefile built from chosen records, the grid
// refinement (numLevels) with its vector helpers, and the shape box.
#include "grts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "rcall.h"

// ---- The working shapefile ---------------------------------------------------

WorkingShapefile::~WorkingShapefile() {
  // Both streams are closed before the file is removed, because some platforms refuse to delete an
  // open file. The created_ test matters after a failed create(): path_ then still holds the last
  // name tried, which may belong to a file that another process made.
  out_.reset();
  in_.reset();
  if (created_) std::remove(path_.c_str());
}

bool WorkingShapefile::create() {
  const std::string dir = rcall::sessionTempDir();
  // The name must not be guessable by another session in the same temporary
  // root, and "x" makes the open fail rather than reuse an existing file.
  static uint64_t counter = 0;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two random draws are mixed with the clock, a counter and the process id. The counter moves
    // on at each attempt, so a retry changes the salt even where the other sources repeat
    // themselves.
    uint64_t salt = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                    static_cast<uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (++counter << 20) ^ static_cast<uint64_t>(getpid());
    char name[64];
    // The name takes 9 characters of prefix, 16 hex digits and 5 of suffix, 30 in total, well
    // within the 64-byte buffer.
    std::snprintf(name, sizeof name, "897362ugh%016llx.temp", static_cast<unsigned long long>(salt));
    path_ = dir + "/" + name;
    out_.reset(std::fopen(path_.c_str(), "wbx"));
    if (out_) {
      created_ = true;
      return true;
    }
    // A name already taken is worth another try with a new salt. Other errors, such as a missing
    // directory or no permission, would meet the next name too, so the loop gives up at once.
    if (errno != EEXIST) break;
  }
  return false;
}

bool WorkingShapefile::closeOut() {
  // Ownership is released before fclose because fclose ends the stream even when it fails, and a
  // second close by the smart pointer would be undefined. Without an open stream the result is
  // false.
  FILE* f = out_.release();
  return f && std::fclose(f) == 0;
}

FILE* WorkingShapefile::openForReading() {
  // The returned stream stays owned by this object, so callers must not close it or use it after
  // the object is gone. Call closeOut() first, so that buffered bytes have reached the file.
  in_.reset(std::fopen(path_.c_str(), "rb"));
  return in_.get();
}

namespace {

// Ids as a sorted set: the builders keep a record when its number is among
// them, whatever their order or repetition.
struct IdSet {
  std::vector<int32_t> sorted;
  // A count of zero or less gives an empty set, which keeps the pointer range valid. The sort is
  // what allows contains() to use a binary search.
  IdSet(const int32_t* ids, int32_t n) : sorted(ids, ids + (n > 0 ? n : 0)) {
    std::sort(sorted.begin(), sorted.end());
  }
  bool contains(int32_t id) const { return std::binary_search(sorted.begin(), sorted.end(), id); }
};

// What the builders carry from file to file.
struct BuildState {
  FILE* out;
  // Lengths are counted in 16-bit words, as the shapefile format stores them: the 100-byte header
  // is 50 words. The 64-bit counter can pass the format's 32-bit limit without overflow, so
  // finishHeader() can detect it.
  int64_t lengthWords = 50;
  bool haveBox = false;
  double box[4] = {0, 0, 0, 0};
  bool writeFailed = false;

  void grow(double xmin, double ymin, double xmax, double ymax) {
    // The first box is taken whole. Merging it into the initial zeros would stretch the result to
    // the origin: records spanning 5 to 7 would give 0 to 7. If no geometry is written, the box
    // stays at zeros.
    if (!haveBox) {
      box[0] = xmin, box[1] = ymin, box[2] = xmax, box[3] = ymax;
      haveBox = true;
      return;
    }
    if (xmin < box[0]) box[0] = xmin;
    if (ymin < box[1]) box[1] = ymin;
    if (xmax > box[2]) box[2] = xmax;
    if (ymax > box[3]) box[3] = ymax;
  }
};

// Copies the chosen records of one source file. A record is chosen when its
// number plus `offset` is among the ids; it is written with that number, so
// records of the first file (offset 0) keep their stored bytes. Null records
// count for the numbering and are never copied. `walked` receives the number
// of records walked.
int copyRecords(FILE* src, const ShpHeader& h, const IdSet& ids, int32_t offset,
                BuildState& st, int32_t& walked) {
  walked = 0;
  Layout layout;
  if (!layoutOf(h.shapeType, &layout)) {
    // An unknown shape type is tolerated when the header declares no content: a length of 50 words
    // gives 100 bytes and returns 1 with nothing walked, while 54 words give 108 and fail. Going
    // through unsigned types makes a negative length very large, hence an error too.
    if (2 * static_cast<uint64_t>(static_cast<uint32_t>(h.fileLength)) > 100) {
      printError("Error: Unrecognized shape type.\n");
      return -1;
    }
    return 1;
  }
  RecordWalk walk(src, h, layout);
  WalkRecord rec;
  for (;;) {
    int s = walk.next(rec);
    if (s == WALK_END) break;
    if (s == WALK_TYPE) {
      printError("Error: Unrecognized shape type.\n");
      return -1;
    }
    if (s == WALK_ALLOC) {
      printError("Error: Allocating memory in grts.\n");
      return -1;
    }
    if (s != WALK_OK) {
      printError("Error: Reading shape file in grts\n");
      return -1;
    }
    // Counted before the null test, since the caller adds this total to the offset of the next
    // file and null records hold a place in the numbering.
    ++walked;
    if (rec.isNull()) continue;
    // If 10 records were walked in earlier files, the record numbered 3 here becomes 13. The sum
    // is made unsigned because signed overflow would be undefined behaviour.
    const int32_t global = static_cast<int32_t>(static_cast<uint32_t>(rec.number) +
                                                static_cast<uint32_t>(offset));
    if (!ids.contains(global)) continue;
    // The record number is the first field of the record header, stored big-endian, so overwriting
    // the start of the buffer renumbers the record and leaves its content as read.
    writeBigEndian(rec.bytes.data(), global);
    // A short write is noted and the walk goes on; finishHeader() turns the flag into the error.
    if (std::fwrite(rec.bytes.data(), 1, rec.bytes.size(), st.out) != rec.bytes.size())
      st.writeFailed = true;
    // The content length leaves out the 8-byte record header, which is the 4 words added here. A
    // point record with 10 words of content adds 14 words, or 28 bytes.
    st.lengthWords += 4 + static_cast<int64_t>(rec.contentLength);
    // Point records carry no box of their own, so the point serves as a box of zero size. Other
    // records widen the box only if they have geometry.
    if (layout == Layout::Point)
      st.grow(rec.x, rec.y, rec.x, rec.y);
    else if (rec.hasGeometry())
      st.grow(rec.box[0], rec.box[1], rec.box[2], rec.box[3]);
  }
  return 1;
}

// Opens a source file and reads its header, printing the builders' lines.
FilePtr openSource(const std::string& name, ShpHeader& h) {
  FilePtr f = openFile(name, "rb");
  if (!f) {
    Rprintf("Error: Opening %s file in C function.\n", name.c_str());
    return f;
  }
  // A null result covers both a file that cannot be opened and a header that cannot be read; in
  // the second case the stream is closed here, so callers have one test to make.
  if (parseHeader(f.get(), &h) != 1) {
    Rprintf("Error: Reading %s file header in C function.\n", name.c_str());
    f.reset();
  }
  return f;
}

// Header of the first source, copied as stored: its 100 bytes go out unchanged
// until the length (offset 24) and the box (offset 36) are written at the end.
int copyHeader(FILE* src, FILE* out) {
  unsigned char head[100];
  // The header has already been parsed from this stream, so the position must go back to the start
  // before the raw bytes are copied.
  std::rewind(src);
  if (!readExact(src, head, 100) || std::fwrite(head, 1, 100, out) != 100) return -1;
  return 1;
}

int finishHeader(BuildState& st) {
  unsigned char len[4];
  writeBigEndian(len, static_cast<int32_t>(st.lengthWords));
  // The chain stops at its first failure, so an overlong file never gets its truncated length
  // written. One point record of 14 words gives 50 + 14 = 64 as the length. The final flush brings
  // buffered write errors to light while they can still be reported. Header fields not rewritten
  // here, such as the shape type, remain those of the first source.
  bool ok = !st.writeFailed && st.lengthWords <= INT32_MAX &&
            std::fseek(st.out, 24, SEEK_SET) == 0 && std::fwrite(len, 1, 4, st.out) == 4 &&
            std::fseek(st.out, 36, SEEK_SET) == 0 && std::fwrite(st.box, 8, 4, st.out) == 4 &&
            std::fflush(st.out) == 0;
  if (!ok) {
    printError("Error: Writing to new .shp file\n");
    printError("Error: Occured int grts\n");
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" {

int combineShpFiles(FILE* newShp, int32_t* ids, int32_t numIDs) {
  std::vector<std::string> names = listDirectory(".shp");
  if (names.empty()) {
    printError("Error: Couldn't find a .shp file.\n");
    return -1;
  }
  // The ids refer to one numbering that runs through the files in the order listDirectory()
  // returns them, so that order decides which records are chosen.
  IdSet idSet(ids, numIDs);
  BuildState st;
  st.out = newShp;
  int32_t firstType = 0;
  int32_t offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    ShpHeader h;
    FilePtr src = openSource(names[i], h);
    if (!src) return -1;
    // The first file supplies the header of the result and fixes the shape type. A later file of
    // another type ends the build, since a single header could not describe both.
    if (i == 0) {
      firstType = h.shapeType;
      if (copyHeader(src.get(), newShp) != 1) st.writeFailed = true;
    } else if (h.shapeType != firstType) {
      printError("Error: Multiple shape files with varying shape types.\n");
      return -1;
    }
    int32_t walked = 0;
    if (copyRecords(src.get(), h, idSet, offset, st, walked) != 1) return -1;
    // The offset advances by the records walked, not by those copied, so the numbering does not
    // depend on the choice of ids.
    offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(walked));
  }
  return finishHeader(st);
}

int createNewTempShpFile(FILE* newShp, const char* shpFileName, int32_t* ids, int32_t numIDs) {
  ShpHeader h;
  FilePtr src = openSource(shpFileName, h);
  if (!src) return -1;
  IdSet idSet(ids, numIDs);
  BuildState st;
  st.out = newShp;
  if (copyHeader(src.get(), newShp) != 1) st.writeFailed = true;
  int32_t walked = 0;
  // With an offset of 0 the ids are compared with the record numbers as stored in the file.
  if (copyRecords(src.get(), h, idSet, 0, st, walked) != 1) return -1;
  return finishHeader(st);
}

}  // extern "C"

int buildWorkingShapefile(FILE* out, const std::string* source, const int32_t* ids,
                          int32_t numIDs) {
  // The builders take a non-const pointer, so they get a copy and the caller's ids stay const.
  // numIDs must not be negative, as it forms the end of the range.
  std::vector<int32_t> copy(ids, ids + numIDs);
  return source ? createNewTempShpFile(out, source->c_str(), copy.data(), numIDs)
                : combineShpFiles(out, copy.data(), numIDs);
}

int PlacementFile::open(const std::string* source, const int32_t* ids, int32_t numIDs,
                        const char* context) {
  // A named file is read in place and the ids are not used, so the caller must do its own
  // selection. named_ or work_ owns the stream; fp_ merely points to it.
  if (source) {
    named_ = openFile(*source, "rb");
    fp_ = named_.get();
  } else {
    if (!work_.create()) {
      Rprintf("Error: Creaeting temporary .shp file %s.\n", work_.path().c_str());
      printError(context);
      return -1;
    }
    if (buildWorkingShapefile(work_.out(), nullptr, ids, numIDs) != 1) return -1;
    // The writing stream is closed before the file is reopened, so the reader sees complete data
    // and a late write error is caught here.
    if (!work_.closeOut()) {
      printError("Error: Writing to new .shp file\n");
      printError("Error: Occured int grts\n");
      return -1;
    }
    fp_ = work_.openForReading();
  }
  if (!fp_) {
    printError("Error: Opening shape file in C function.\n");
    return -1;
  }
  if (parseHeader(fp_, &header_) != 1) {
    printError("Error: Reading main file header in C function.\n");
    return -1;
  }
  return 1;
}

// ---- Vector helpers --------------------------------------------------------------

extern "C" {

int seq(double* out, double a, double b, int32_t k) {
  if (a > b || k < 1) return -1;
  // A single value has no interval, and the test avoids dividing by zero. For a = 0, b = 1, k = 5
  // the step is 0.25. Values are built by repeated addition, so the last may differ from b by
  // rounding.
  const double step = k > 1 ? (b - a) / (k - 1) : 0.0;
  out[0] = a;
  for (int32_t i = 1; i < k; ++i) out[i] = out[i - 1] + step;
  return 1;
}

int rep(double* out, const double* v, int32_t k, double u) {
  // Writes k copies of the whole vector, so out must hold k * k values: {1, 2} with u = 10 gives
  // 11, 12, 11, 12. The 64-bit indices keep i * k from overflowing for large k.
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < k; ++j) out[i * k + j] = v[j] + u;
  return 1;
}

int rep2(double* out, const double* v, int32_t k, double u) {
  // Repeats each element k times in a row: {1, 2} with u = 10 gives 11, 11, 12, 12. Used beside
  // rep() for the other axis, it yields every pair of coordinates.
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = 0; j < k; ++j) out[i * k + j] = v[i] + u;
  return 1;
}

int any(const double* v, int32_t count, double s, int32_t t) {
  if (!v) return -1;
  // Stops at the first quotient above t: for {2, 6}, s = 2 and t = 2 the quotients are 1 and 3, so
  // the result is 1. A quotient equal to t does not count.
  for (int32_t i = 0; i < count; ++i)
    if (v[i] / s > t) return 1;
  return 0;
}

double sum(const double* v, int32_t count) {
  if (!v || count < 0) return 0;
  double total = 0;
  for (int32_t i = 0; i < count; ++i) total += v[i];
  return total;
}

double maxWt(const double* v, int32_t count) {
  // The first element is read unconditionally, so count must be at least 1.
  double m = v[0];
  for (int32_t i = 1; i < count; ++i)
    if (v[i] > m) m = v[i];
  return m;
}

}  // extern "C"

// ---- Shape box -----------------------------------------------------------------

namespace {

// Box of the chosen records: the header box of the working shapefile.
// Returns 1 with the box, or the length of the failure list after printing
// its lines; throws the R error of a failed build.
int shapeBox(const std::string* source, const std::vector<int32_t>& ids, double box[4]) {
  WorkingShapefile ws;
  if (!ws.create()) {
    Rprintf("Error: Creating temporary shapefile %s.\n", ws.path().c_str());
    printError("Error: Occured in numLevels() in grts\n");
    return -1;
  }
  // closeOut() is reached only after a successful build; otherwise the destructor of ws closes the
  // stream.
  if (buildWorkingShapefile(ws.out(), source, ids.data(), static_cast<int32_t>(ids.size())) !=
          1 ||
      !ws.closeOut()) {
    // Thrown as a C++ exception so that ws is destroyed and its file removed on the way out. A
    // direct Rf_error would jump past the destructor.
    throw rcall::RError{source ? "Error: Creating temporary shapefile.\n"
                               : "Error: Combining multiple shapefiles.\n"};
  }
  FILE* in = ws.openForReading();
  if (!in) {
    printError("Error: Opening shapefile in C function.\n");
    return -1;
  }
  ShpHeader h;
  if (parseHeader(in, &h) != 1) {
    printError("Error: Reading main file header in C function.\n");
    return -1;
  }
  // The builder has already gathered this box while copying, so reading the header back is enough
  // and the records need no second walk.
  box[0] = h.xmin, box[1] = h.ymin, box[2] = h.xmax, box[3] = h.ymax;
  return 1;
}

}  // namespace

extern "C" SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids) {
  return rcall::entry("getShapeBox", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireInteger(ids, "ids");
    const int n = rcall::length32(ids, "ids");
    double box[4];
    // The status outlives the inner block, while the id vector and the file name are freed at its
    // end, before the R result is allocated.
    int status;
    {
      std::vector<int32_t> idv(INTEGER(ids), INTEGER(ids) + n);
      std::string source;
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = shapeBox(fileNamePrefix != R_NilValue ? &source : nullptr, idv, box);
    }
    if (status != 1) return rcall::failureList(1);
    // R allocations may leave by a long jump, hence the wrapper. The list is protected while its
    // elements are allocated, and each one becomes reachable through it as soon as it is stored.
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
      for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarReal(box[i]));
      rcall::setNames(res, {"xmin", "ymin", "xmax", "ymax"});
      UNPROTECT(1);
      return res;
    });
  });
}

// ---- Test routine ------------------------------------------------------------------

extern "C" SEXP quadrix_buildWorkingShapefile(SEXP fileNamePrefix, SEXP ids, SEXP path) {
  return rcall::entry("quadrix_buildWorkingShapefile", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireInteger(ids, "ids");
    rcall::requireString(path, "path");
    const int n = rcall::length32(ids, "ids");
    int status;
    {
      // Mode "wb" empties an existing file at this path. The stream closes at the end of the
      // block, before the result is returned, and unlike the working shapefile the file is kept.
      FilePtr out = openFile(rcall::firstString(path), "wb");
      if (!out) throw rcall::RError{"cannot create 'path'"};
      std::vector<int32_t> idv(INTEGER(ids), INTEGER(ids) + n);
      std::string source;
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = buildWorkingShapefile(out.get(), fileNamePrefix != R_NilValue ? &source : nullptr,
                                     idv.data(), n);
    }
    return Rf_ScalarLogical(status == 1);
  });
}

// ---- Grid levels -------------------------------------------------------------------

extern "C" SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev,
                          SEXP maxLev, SEXP ids, SEXP weights) {
  (void)fileNamePrefix, (void)sampleSize, (void)shift, (void)startLev, (void)maxLev, (void)ids,
      (void)weights;
  Rf_error("numLevels: not built yet");
}

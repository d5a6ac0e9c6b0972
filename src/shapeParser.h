// Shapefile main-file layout: header, record walk, byte-order readers,
// directory enumeration, and the files handled through them.
#ifndef QUADRIX_SHAPEPARSER_H
#define QUADRIX_SHAPEPARSER_H

// Measures and cell weights are reproduced bit for bit: no unit that reads
// main files lets the compiler fuse a multiply and an add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

// The 100-byte main-file header in memory. fileLength counts 16-bit words.
struct ShpHeader {
  int32_t fileCode;
  int32_t fileLength;
  int32_t version;
  int32_t shapeType;
  double xmin, ymin, xmax, ymax;
  double zmin, zmax, mmin, mmax;
};

extern "C" {
int32_t readBigEndian(const unsigned char* bytes, int n);
int32_t readLittleEndian(const unsigned char* bytes, int n);
int parseHeader(FILE* fp, ShpHeader* header);
void printError(const char* message);
}

// ---- Files ---------------------------------------------------------------

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openFile(const std::string& path, const char* mode);

// Reads exactly n bytes; false on a short read.
bool readExact(FILE* f, void* buf, size_t n);

// Size in bytes of an open file, or -1 when it cannot be told.
int64_t fileSize(FILE* f);

// The four bytes of v, most significant first.
void writeBigEndian(unsigned char* p, int32_t v);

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
  // Closes the stream; true when every byte written so far reached the file.
  bool close();

 private:
  FilePtr f_;
  bool ok_ = true;
};

// Names in the working directory that a shell glob "*<suffix>" would list:
// regular files, not starting with ".", case-sensitive, in byte-wise order
// so that every enumeration (and so every global record number) agrees.
std::vector<std::string> listDirectory(const char* suffix);

// ---- Header-typed record walk ----------------------------------------------

struct Vertex {
  double x, y;
};

// The segments of a polyline, part by part: f(j) for every j whose vertices
// j and j + 1 lie in one part (part k runs from parts[k] up to parts[k + 1],
// the last to numPoints), in vertex order. The step from the last vertex of
// one part to the first of the next joins separate pieces of line and is no
// segment; vertices before the first part start belong to no part.
template <class F>
void forEachPartSegment(const int32_t* parts, int32_t numParts, int32_t numPoints, F&& f) {
  for (int32_t k = 0; k < numParts; ++k) {
    const int32_t end = k + 1 < numParts ? parts[k + 1] : numPoints;
    for (int32_t j = parts[k]; j + 1 < end; ++j) f(j);
  }
}

// Record layouts of the header-typed walk. `Framed` reads each record whole
// and its shape type, and leaves its contents to the caller.
enum class Layout { Point, Poly, Framed };

// Layout of a main file's shape type; false for types the walk does not read.
bool layoutOf(int32_t shapeType, Layout* layout);

// One record as the header-typed walk reads it. A Null record (shapeType 0)
// carries nothing; a polyline or polygon record without part or vertex has
// empty parts and points and adds nothing wherever it is measured.
struct WalkRecord {
  int32_t number = 0;
  int32_t contentLength = 0;
  int32_t shapeType = 0;
  double x = 0, y = 0;                 // Point layout
  double box[4] = {0, 0, 0, 0};        // Poly layout: stored record box
  std::vector<int32_t> parts;          // Poly layout: part starts
  std::vector<Vertex> points;          // Poly layout: vertices
  std::vector<unsigned char> bytes;    // the record as stored, header included
  bool isNull() const { return shapeType == 0; }
  bool hasGeometry() const { return !points.empty(); }
  int32_t numParts() const { return static_cast<int32_t>(parts.size()); }
  int32_t numPoints() const { return static_cast<int32_t>(points.size()); }
};

enum WalkStatus : int {
  WALK_OK = 1,
  WALK_END = 0,
  WALK_SHORT = -1,   // short read, or counts the record or the file cannot hold
  WALK_TYPE = -2,    // a record whose own layout is not the walk's
  WALK_ALLOC = -3,   // a record too large to hold
};

// Steps through the records of an open main file from byte 100 up to
// 2 x fileLength, taking each to have the given layout. Null records are
// returned (so callers count them) and stepped over by their content length;
// every count is checked against the record and the file before it is used.
// Zero bytes after the last record, up to the stated length and all present,
// end the walk as the stated length does; other bytes there are a fault.
// next() is an interrupt point (rcall::interruptPoint): it may throw, so a
// walk's caller holds what it must release in objects that release it.
// The lines a walk prints when it cannot go on.
struct WalkLines {
  const char* alloc;      // a record too large to hold
  const char* shortRead;  // a short read, or counts the record or file cannot hold
};

// The walk reads ahead in blocks of its own; when it ends, the stream stands
// at the end of the records it returned (past any zero padding after them).
class RecordWalk {
 public:
  RecordWalk(FILE* f, const ShpHeader& header, Layout layout);
  RecordWalk(const RecordWalk&) = delete;
  RecordWalk& operator=(const RecordWalk&) = delete;
  ~RecordWalk();
  int next(WalkRecord& rec);
  // next() for walks that end on a fault: prints "Error: Unrecognized shape
  // type.\n" for a record of another layout, or the walk's own line for a
  // record too large to hold or a short read, and returns -1 after it.
  int next(WalkRecord& rec, const struct WalkLines& lines);
  uint64_t position() const { return pos_; }

 private:
  bool read(unsigned char* dst, size_t n);
  FILE* f_;
  Layout layout_;
  uint64_t pos_;
  uint64_t limit_;
  int64_t size_;
  std::vector<unsigned char> buf_;
  size_t at_ = 0, end_ = 0;
  uint32_t records_ = 0;
  bool readAhead_ = false;
};

// ---- Record selection by ids ----------------------------------------------------

// Ids and their first positions: records are chosen by their number, and with
// repeated ids the first occurrence (and so its weight) counts.
// Ids spanning a range not much wider than their count (record numbers
// 1..n, the usual case) are held in a table indexed by id; others sorted.
class IdIndex {
 public:
  IdIndex(const int32_t* ids, int32_t m);
  // First position of `number` among the ids, or -1.
  int32_t find(int32_t number) const {
    if (dense_) {
      const int64_t k = static_cast<int64_t>(number) - low_;
      return k >= 0 && k < static_cast<int64_t>(table_.size()) ? table_[static_cast<size_t>(k)] : -1;
    }
    return findSorted(number);
  }

 private:
  int32_t findSorted(int32_t number) const;
  bool dense_ = false;
  int64_t low_ = 0;
  std::vector<int32_t> table_;                        // dense: first position, or -1
  std::vector<std::pair<int32_t, int32_t>> sorted_;  // sparse: (id, first position)
};

// ---- Record parsing and record list ----------------------------------------

// The reading side keeps every record of one or more main files in memory.
// Each record's own shape type chooses what is read, and every count is held
// against the record's content length before it is used.

struct ShpPoint {
  double x, y;
};

// What a parser kept of a record. None for a Null record, a record of a
// type its parser does not handle, or a polyline or polygon record without
// part or vertex.
enum class Geometry : uint8_t { None, Point, PointZ, Poly, PolyZ };

// One record. Its coordinates live in the arrays of its ShpFile: a point
// record's one point at points[firstPoint] (z and m there for PointZ; m NA
// when not stored or below -1e38, the format's "no data"); a
// polyline or polygon record's numPoints vertices from firstPoint and its
// numParts part starts (relative to its first vertex, increasing from 0 up
// to below numPoints) and ring directions from firstPart. box is that of the
// vertices, not the stored one. PolyLineZ (13) and PolygonZ (15) records add
// zRange and, when stored, mRange (NA otherwise, and for M below -1e38).
struct ShpRecord {
  int32_t number = 0;
  int32_t contentLength = 0;
  int32_t shapeType = 0;
  Geometry geometry = Geometry::None;
  int32_t numParts = 0;
  int32_t numPoints = 0;
  int64_t firstPart = 0;
  int64_t firstPoint = 0;
  double box[4] = {0, 0, 0, 0};
  double zRange[2] = {0, 0};
  double mRange[2] = {0, 0};

  bool hasGeometry() const { return geometry != Geometry::None; }
  bool isPoly() const { return geometry == Geometry::Poly || geometry == Geometry::PolyZ; }
};

// The planar geometry of a polyline or polygon record, as the measures read
// it: pointers into the arrays of its ShpFile.
struct ShpPoly {
  const double* box;
  int32_t numParts;
  int32_t numPoints;
  const int32_t* ringDir;  // +1 outer ring (clockwise), -1 hole
  const int32_t* parts;
  const ShpPoint* points;
};

// The records of every main file read in one call, in reading order, with
// their coordinates in arrays shared by all records (no object per record).
// The header is refilled from each file; its box is the running box of all
// files read. With coordinatesOnly the point parsers keep nothing but one
// point per record (NA, NA for a record without geometry), as
// readShapeFilePts needs.
struct ShpFile : ShpHeader {
  int32_t recordCount = 0;
  int32_t partCount = 0;
  bool coordinatesOnly = false;
  std::vector<ShpRecord> records;
  std::vector<ShpPoint> points;
  std::vector<double> z, m;         // per point, for PointZ, PolyLineZ and PolygonZ records
  std::vector<int32_t> parts, ringDir;

  ShpFile() : ShpHeader{} {}
  ShpFile(const ShpFile&) = delete;
  ShpFile& operator=(const ShpFile&) = delete;

  ShpPoly poly(const ShpRecord& r) const {
    return ShpPoly{r.box, r.numParts, r.numPoints, ringDir.data() + r.firstPart,
                   parts.data() + r.firstPart, points.data() + r.firstPoint};
  }
};

extern "C" {
int parsePoints(FILE* fp, ShpFile* shp);
int parsePointsZ(FILE* fp, ShpFile* shp);
int parsePolygon(FILE* fp, ShpFile* shp);
int parsePolygonZ(FILE* fp, ShpFile* shp);
// Appends a record whose coordinates are already in shp's arrays.
int addRecord(ShpFile* shp, const ShpRecord& record);
// Empties the record list and its arrays.
void deallocateRecords(ShpFile* shp);
double polygonArea2(const ShpPoint* points, int32_t count);
double calcArea(const ShpPoint* points, int32_t first, int32_t last);
void printShape(const ShpFile* shp);
}

// Opens a main file and reads its header into shp, printing the lines of a
// failure ("Opening shape file", "Reading main file header"); null then.
// With carryBox the box of the files read before survives the new header's.
FilePtr openMainFile(const std::string& name, ShpFile& shp, bool carryBox);

// The main files of one call: the named one, or every "*.shp" file of the
// working directory in enumeration order.
std::vector<std::string> mainFileNames(const std::string* name);

// ---- Record measures ---------------------------------------------------------

// Length of a polyline: the sum of its parts' lengths, the steps between
// parts not counted; the signed area of one part of a polygon.
double recordLength(const ShpPoly& g);
double partArea(const ShpPoly& g, int32_t part);

// The record measures of getRecordShapeSizes, one per record in reading order
// (0 for a record without geometry), with which records have geometry.
// `name` is a main file name or null for every main file of the working
// directory. Returns 0, or the length of the failure list after printing the
// lines of the failure.
int recordShapeSizes(const std::string* name, std::vector<double>& sizes,
                     std::vector<bool>& hasGeometry);

// The record measures of records read before (as recordShapeSizes gives
// them for the files they were read from).
void measureRecords(const ShpFile& shp, std::vector<double>& sizes, std::vector<bool>& hasGeometry);

// ---- Map object --------------------------------------------------------------

class DbfChain;

// The Map of readShapeFile from the record list and the chain of attribute
// tables; `fileNamePrefix` is readShapeFile's argument (the measure column
// comes from the records in shp). Returned with one protection outstanding.
SEXP convertToR(ShpFile* shp, DbfChain& tables, SEXP fileNamePrefix);

// Row names "1".."n" as as.character(seq_len(n)) gives them: a character
// vector whose texts R makes as they are first read, so that a frame of a
// million rows does not make a million CHARSXPs before anyone looks.
// Returned protected (one protection for the caller to release).
SEXP rowNameTexts(R_xlen_t n);

// ---- Entry points ----------------------------------------------------------

extern "C" {
SEXP readShapeFile(SEXP fileNamePrefix);
SEXP readShapeFilePts(SEXP fileNamePrefix);
SEXP getRecordShapeSizes(SEXP fileNamePrefix);
SEXP getPartAreas(void);
SEXP writeShapeFile(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base);

// For tests: the byte-order readers on 4 raw bytes, and parseHeader on a file.
SEXP quadrix_readEndian(SEXP bytes);
SEXP quadrix_parseHeader(SEXP path);
// For tests: the record list of main files read one after another.
SEXP quadrix_parseRecords(SEXP paths, SEXP dump);
}

#endif

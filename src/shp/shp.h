// The main-file format: the 100-byte header, shape types, the one record
// framing (the header-typed walk) and record selection by ids. The record
// parsers, measures and the writer sit on top of it (records.h, writer.h).
#ifndef QUADRIX_SHP_SHP_H
#define QUADRIX_SHP_SHP_H

// Measures and cell weights are reproduced bit for bit: no unit that reads
// main files lets the compiler fuse a multiply and an add.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/hooks.h"
#include "base/status.h"
#include "io/io.h"

// Shape types as the header and every record header store them.
using quadrix::Status;

namespace ShapeType {
constexpr int32_t Null = 0;
constexpr int32_t Point = 1;
constexpr int32_t PolyLine = 3;
constexpr int32_t Polygon = 5;
constexpr int32_t MultiPoint = 8;
constexpr int32_t PointZ = 11;
constexpr int32_t PolyLineZ = 13;
constexpr int32_t PolygonZ = 15;
constexpr int32_t PointM = 21;
constexpr int32_t PolyLineM = 23;
constexpr int32_t PolygonM = 25;
constexpr int32_t MultiPointZ = 18;
constexpr int32_t MultiPointM = 28;
constexpr int32_t MultiPatch = 31;

// The name of a shape type as the format calls it ("PolygonZ"), or null for
// a number that is no shape type.
const char* name(int32_t type);
}  // namespace ShapeType

// The 100-byte main-file header in memory. fileLength counts 16-bit words.
struct ShpHeader {
  int32_t fileCode;
  int32_t fileLength;
  int32_t version;
  int32_t shapeType;
  double xmin, ymin, xmax, ymax;
  double zmin, zmax, mmin, mmax;
};

// Reads the header at the stream's position: Ok, or Failed on a short read.
Status parseHeader(FILE* fp, ShpHeader* header);
// The same read, printing nothing.
Status parseHeaderQuiet(FILE* fp, ShpHeader* header);

// ---- Header-typed record walk ----------------------------------------------

inline bool allZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The one vertex type of every layer: x then y, as a record stores them.
struct Vertex {
  double x, y;
};

// ---- One checked view of a record's contents ----------------------------------

// The contents of a PolyLine or Polygon record (the Z and M types too), held
// against the record's content length before anything is read by a count:
// the box (32 bytes after the shape type), NumParts and NumPoints, the part
// starts and the vertices, then for the Z types Zmin, Zmax and Z per vertex,
// and, when present, Mmin, Mmax and M per vertex. The part starts rise
// strictly within the vertices. Vertices before the first part start belong
// to no part: the geometry is the vertices from the first part start on, and
// every reader takes only those (the part starts relative to the first).
struct PolyContents {
  int32_t shapeType = 0;
  int32_t numParts = 0;   // as stored
  int32_t numPoints = 0;  // as stored
  int32_t first = 0;      // the first part start: vertices before it are no geometry
  const unsigned char* box = nullptr;
  const unsigned char* parts = nullptr;
  const unsigned char* points = nullptr;
  const unsigned char* z = nullptr;  // Zmin, Zmax, then Z of every stored vertex
  const unsigned char* m = nullptr;  // Mmin, Mmax, then M, when stored
  // A record with a part and a vertex: otherwise it has no geometry.
  bool hasGeometry() const { return numParts > 0 && numPoints > 0; }
  // The geometry's vertices, and part k's start among them.
  int32_t vertices() const { return numPoints - first; }
  int32_t part(int32_t k) const { return le32(parts + 4 * static_cast<int64_t>(k)) - first; }
  // Vertex i of the geometry (0 is the first part's first vertex), and the
  // stored bytes of vertex i on.
  const unsigned char* vertexBytes(int32_t i) const {
    return points + 16 * (static_cast<int64_t>(first) + i);
  }
  Vertex vertex(int32_t i) const {
    Vertex v;
    std::memcpy(&v, vertexBytes(i), sizeof v);
    return v;
  }
};

// X and Y of a Point record's contents (the Z and M types too; shape type
// first): false, with nothing read, when the contents cannot hold them
// (20 bytes, and 28 with the Z that withZ requires).
inline bool readPointContents(const unsigned char* c, int64_t size, bool withZ, Vertex& xy) {
  if (size < (withZ ? 28 : 20)) return false;
  std::memcpy(&xy, c + 4, sizeof xy);
  return true;
}

// Why a record's contents cannot be read as their counts claim.
enum class ContentFault {
  None,
  Counts,      // too short for the box and counts, a negative count, or too
               // short for the part starts and vertices (and the Z block
               // of a Z type) the counts claim
  PartStarts,  // part starts outside the vertices, or not rising
};

// The view of the `size` bytes of contents at `c` (shape type first). With
// withZ the Z block must be there. A record without part or vertex has no
// geometry and no part starts to check.
ContentFault readPolyContents(const unsigned char* c, int64_t size, bool withZ, PolyContents& out);

// Twice the signed area of a ring of n vertices given by at(i), positive for
// a clockwise ring (y up): the one ring area of every reader, its terms
// summed in vertex order so that the same ring gives the same bits.
template <class At>
double ringArea2(int64_t n, At&& at) {
  double s = 0;
  for (int64_t i = 0; i < n; ++i) {
    const Vertex a = at(i), b = at(i + 1 < n ? i + 1 : 0);
    s += a.x * b.y - b.x * a.y;
  }
  return -s;
}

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
  // The record as stored, header included (8 + 2 contentLength bytes): a
  // view into the walk's own buffers, valid until its next call.
  const unsigned char* stored = nullptr;
  size_t storedSize = 0;
  bool isNull() const { return shapeType == ShapeType::Null; }
  bool hasGeometry() const { return !points.empty(); }
  int32_t numParts() const { return static_cast<int32_t>(parts.size()); }
  int32_t numPoints() const { return static_cast<int32_t>(points.size()); }
};


// Steps through the records of an open main file from byte 100 up to
// 2 x fileLength, taking each to have the given layout. Null records are
// returned (so callers count them) and stepped over by their content length;
// every count is checked against the record and the file before it is used.
// Zero bytes after the last record, up to the stated length and all present,
// end the walk as the stated length does; other bytes there are a fault.
// next() is an interrupt point (hooks::interruptPoint): it may throw, so a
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
  Status next(WalkRecord& rec);
  // next() for walks that end on a fault: prints "Error: Unrecognized shape
  // type.\n" for a record of another layout, or the walk's own line for a
  // record too large to hold or a short read, and returns Status::Failed after it.
  Status next(WalkRecord& rec, const struct WalkLines& lines);
  // What next(rec, lines) makes of a status of next(): the line printed and
  // Failed for a fault, Ok and End as they are.
  static Status report(Status status, const struct WalkLines& lines);
  // The next record framed only, whatever the walk's layout: its number,
  // content length and contents (shape type first), which stay valid until
  // the next call. The record parsers read their records through it.
  struct Framed {
    int32_t number = 0;
    int32_t contentLength = 0;
    const unsigned char* content = nullptr;
    int64_t size = 0;  // bytes of content
  };
  Status frame(Framed& rec) {
    // A record that lies whole in the walk's block, of a file whose size is
    // known, is handed out where it lies; the same checks as readRecord's.
    if (size_ >= 0 && pos_ < limit_ && limit_ - pos_ >= 8 && end_ - at_ >= 8) {
      const unsigned char* h = buf_.data() + at_;
      uint64_t head;
      std::memcpy(&head, h, 8);
      if (head != 0) {
        const int32_t contentLength = be32(h + 4);
        const int64_t content = 2 * static_cast<int64_t>(contentLength);
        const int64_t left = size_ - static_cast<int64_t>(pos_) - 8;
        if (contentLength >= 2 && content <= left &&
            static_cast<int64_t>(end_ - at_) >= 8 + content) {
          if ((++records_ & 63) == 0) hooks::interruptPoint();
          rec.number = be32(h);
          rec.contentLength = contentLength;
          rec.content = h + 8;
          rec.size = content;
          at_ += 8 + static_cast<size_t>(content);
          pos_ += 8 + static_cast<uint64_t>(content);
          return Status::Ok;
        }
      }
    }
    return frameSlow(rec);
  }
  // A Point-layout record as next() reads it, without the fields of the
  // other layouts: number, content length, shape type, the stored bytes and,
  // for a Point record, x and y (0 otherwise). The same statuses as next().
  struct PointRecord {
    int32_t number = 0;
    int32_t contentLength = 0;
    int32_t shapeType = 0;
    double x = 0, y = 0;
    const unsigned char* stored = nullptr;
    size_t storedSize = 0;
  };
  Status nextPoint(PointRecord& rec) {
    Framed framed;
    const Status status = frame(framed);
    if (!ok(status)) return status;
    rec.number = framed.number;
    rec.contentLength = framed.contentLength;
    const unsigned char* c = framed.content;
    rec.stored = c - 8;
    rec.storedSize = static_cast<size_t>(8 + framed.size);
    rec.shapeType = le32(c);
    rec.x = rec.y = 0;
    if (rec.shapeType == ShapeType::Null) return Status::Ok;
    if (rec.shapeType != ShapeType::Point) return Status::Type;
    Vertex xy;
    if (!readPointContents(c, framed.size, false, xy)) return Status::Short;
    rec.x = xy.x;
    rec.y = xy.y;
    return Status::Ok;
  }
  uint64_t position() const { return pos_; }

 private:
  Status frameSlow(Framed& rec);
  bool read(unsigned char* dst, size_t n);
  // The one framing of both: the record header and the whole contents into
  // `bytes` (header included), every count held against the file.
  Status readRecord(std::vector<unsigned char>& bytes, int32_t& number, int32_t& contentLength);
  std::vector<unsigned char> framed_;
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
// Ids that run up by one (record numbers 1..n, the usual case) need no
// table; ids spanning a range not much wider than their count are held in a
// table indexed by id; others sorted.
class IdIndex {
 public:
  IdIndex(const int32_t* ids, int32_t m);
  // First position of `number` among the ids, or -1.
  int32_t find(int32_t number) const {
    if (run_) {
      const int64_t k = static_cast<int64_t>(number) - low_;
      return k >= 0 && k < count_ ? static_cast<int32_t>(k) : -1;
    }
    if (dense_) {
      const int64_t k = static_cast<int64_t>(number) - low_;
      return k >= 0 && k < static_cast<int64_t>(table_.size()) ? table_[static_cast<size_t>(k)] : -1;
    }
    return findSorted(number);
  }

 private:
  int32_t findSorted(int32_t number) const;
  bool dense_ = false;
  bool run_ = false;  // ids low_, low_ + 1, ..., low_ + count_ - 1
  int64_t low_ = 0;
  int64_t count_ = 0;
  std::vector<int32_t> table_;                        // dense: first position, or -1
  std::vector<std::pair<int32_t, int32_t>> sorted_;  // sparse: (id, first position)
};

// ---- Walking the chosen records ---------------------------------------------------

// Which records a walk of the chosen records hands on: every record that is
// not Null, or only those with geometry.
enum class Keep { NonNull, WithGeometry };

// Walks the records of an open main file with the given layout and calls
// work(rec, position) for each record kept whose number is among the ids
// (position: its first place in them); with no index, for every record kept
// (position -1). work returns Status::Ok to go on, or a status that ends the
// walk and is returned. Returns Ok at the end of the records, or Failed after
// the walk's lines (see RecordWalk::next).
template <class Work>
Status walkChosen(FILE* fp, const ShpHeader& header, Layout layout, const IdIndex* index,
                  const WalkLines& lines, Keep keep, Work&& work) {
  RecordWalk walk(fp, header, layout);
  WalkRecord rec;
  for (;;) {
    const Status status = walk.next(rec, lines);
    if (status == Status::End) return Status::Ok;
    if (!ok(status)) return Status::Failed;
    if (keep == Keep::WithGeometry ? !rec.hasGeometry() : rec.isNull()) continue;
    const int32_t i = index ? index->find(rec.number) : -1;
    if (index && i < 0) continue;
    const Status step = work(static_cast<const WalkRecord&>(rec), i);
    if (step != Status::Ok) return step;
  }
}

// ---- The main files of one call -------------------------------------------------

// The main files of one call: the named one, or every "*.shp" file of the
// working directory in enumeration order.
std::vector<std::string> mainFileNames(const std::string* name);

// Opens a main file and reads its header, printing the lines of a failure
// ("Opening shape file", "Reading main file header"); null then. With
// carryBox the box of the files read before survives the new header's.
FilePtr openMainFile(const std::string& name, ShpHeader& header, bool carryBox);

struct MainFileLines;
// openMainFile printing the lines given for a failure.
FilePtr openMainFile(const std::string& name, ShpHeader& header, bool carryBox,
                     const MainFileLines& lines);

// The lines the main-files step prints when it cannot go on; a null entry
// prints nothing. The texts, spellings included, are the interface.
struct MainFileLines {
  const char* none[2];    // no main file
  const char* open[3];    // a main file that cannot be opened
  const char* header[2];  // a header that cannot be read
  const char* mixed[2];   // a file of another shape type than the first; null: types may differ
};

// The lines of the shapefile readers: openMainFile's, and the readers' line
// for files of different shape types. `none` is the caller's.
MainFileLines readerLines(const char* none);

inline void printLines(const char* const* lines, int n) {
  for (int i = 0; i < n; ++i)
    if (lines[i]) printError(lines[i]);
}

// The main files of one call, each opened and its header read into `header`
// (carrying the box of the files before) and held to the first file's shape
// type, then handed to work(index, name, file), which returns Status::Ok to
// go on, or a failure that ends the step and is returned. Returns Ok, or
// Status::Failed after the lines of the step's own failures.
template <class Work>
Status forEachMainFile(const std::string* name, ShpHeader& header, const MainFileLines& lines,
                       Work&& work) {
  const std::vector<std::string> names = mainFileNames(name);
  if (names.empty()) {
    printLines(lines.none, 2);
    return Status::Failed;
  }
  int32_t firstType = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    FilePtr f = openMainFile(names[i], header, i > 0, lines);
    if (!f) return Status::Failed;
    if (i == 0) {
      firstType = header.shapeType;
    } else if (lines.mixed[0] && header.shapeType != firstType) {
      printLines(lines.mixed, 2);
      return Status::Failed;
    }
    const Status status = work(i, names[i], f.get());
    if (!ok(status)) return status;
  }
  return Status::Ok;
}

// ---- Record framing ------------------------------------------------------------

// The 8-byte record header due where `due` bytes remain to the stated file
// length, read through `read`. Some writers fill the file after its last
// record with zero bytes up to the stated length: a header that begins with
// zeros where fewer than 8 bytes remain, or that is all zeros, ends the
// records when every byte up to the stated length is there and is zero.
// Returns 1 with the header read, 0 at such padding (consumed), and -1 on a
// short read, on zeros that are not padding (a zero content length, which no
// record has), or on a header cut by the stated length: no record lies
// beyond that length, whatever bytes the file holds after it.
template <class Read>
int readRecordHead(unsigned char* head, uint64_t due, Read&& read) {
  const size_t first = due < 8 ? static_cast<size_t>(due) : 8;
  if (!read(head, first)) return -1;
  if (!allZero(head, first)) return first == 8 ? 1 : -1;
  unsigned char block[4096];
  for (uint64_t rest = due - first; rest > 0;) {
    hooks::interruptPoint();
    const size_t k = rest < sizeof block ? static_cast<size_t>(rest) : sizeof block;
    if (!read(block, k) || !allZero(block, k)) return -1;
    rest -= k;
  }
  return 0;
}

#endif

// The main-file header and the one record framing: the header-typed walk
// and record selection by ids (see shp.h).
#include "shp/shp.h"
#include "base/messages.h"

#include <algorithm>
#include <cstring>
#include <new>


// Bytes 0-35 are nine 32-bit words (file code, five unused, file length in
// words, version, shape type); bytes 36-99 the eight doubles of the ranges.
// 1, or 0 when the words are cut short, -1 when the ranges are.
namespace {
int readHeader(FILE* fp, ShpHeader* header) {
  unsigned char word[4];
  int32_t words[9];
  for (int i = 0; i < 9; ++i) {
    if (!ok(readExact(fp, word, 4))) return 0;
    words[i] = (i == 7 || i == 8) ? readLittleEndian(word, 4) : readBigEndian(word, 4);
  }
  header->fileCode = words[0];
  header->fileLength = words[6];
  header->version = words[7];
  header->shapeType = words[8];
  double ranges[8];
  if (!ok(readExact(fp, ranges, sizeof ranges))) return -1;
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
}  // namespace

Status parseHeader(FILE* fp, ShpHeader* header) {
  const int read = readHeader(fp, header);
  if (read < 0) printError(text::readingShapeFile);
  return read == 1 ? Status::Ok : Status::Failed;
}

Status parseHeaderQuiet(FILE* fp, ShpHeader* header) {
  return readHeader(fp, header) == 1 ? Status::Ok : Status::Failed;
}

const char* ShapeType::name(int32_t type) {
  switch (type) {
    case Null: return "Null";
    case Point: return "Point";
    case PolyLine: return "PolyLine";
    case Polygon: return "Polygon";
    case MultiPoint: return "MultiPoint";
    case PointZ: return "PointZ";
    case PolyLineZ: return "PolyLineZ";
    case PolygonZ: return "PolygonZ";
    case MultiPointZ: return "MultiPointZ";
    case PointM: return "PointM";
    case PolyLineM: return "PolyLineM";
    case PolygonM: return "PolygonM";
    case MultiPointM: return "MultiPointM";
    case MultiPatch: return "MultiPatch";
    default: return nullptr;
  }
}

bool layoutOf(int32_t shapeType, Layout* layout) {
  switch (shapeType) {
    case ShapeType::Point:
      *layout = Layout::Point;
      return true;
    case ShapeType::PolyLine:
    case ShapeType::Polygon:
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
  // Blocks of 64 KB, up to 1 MB for what is left of a larger file (fewer
  // and larger reads; a small file's walk does not pay for room it never fills).
  if (buf_.empty()) {
    const uint64_t left = limit_ > pos_ ? limit_ - pos_ : 0;
    buf_.resize(static_cast<size_t>(std::min<uint64_t>(
        uint64_t{1} << 20, std::max<uint64_t>(uint64_t{1} << 16, left))));
  }
  readAhead_ = true;
  if (n >= buf_.size()) return ok(readExact(f_, dst, n));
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

}  // namespace

Status RecordWalk::next(WalkRecord& rec, const WalkLines& lines) {
  return report(next(rec), lines);
}

Status RecordWalk::report(Status status, const WalkLines& lines) {
  if (status == Status::Ok || status == Status::End) return status;
  // A failure that has printed its own lines is passed on as it is.
  if (status == Status::Failed) return status;
  printError(status == Status::Type    ? text::unrecognizedType
             : status == Status::Alloc ? lines.alloc
                                       : lines.shortRead);
  return Status::Failed;
}

Status RecordWalk::readRecord(std::vector<unsigned char>& bytes, int32_t& number,
                              int32_t& contentLength) {
  if (pos_ >= limit_) return Status::End;
  // Every walk is a loop that a large file makes long: every 64th record is
  // a point at which the user may stop the call (reading the clock at every
  // record would cost more than reading most records).
  if ((++records_ & 63) == 0) hooks::interruptPoint();
  unsigned char head[8];
  const int framed =
      readRecordHead(head, limit_ - pos_, [this](unsigned char* p, size_t n) { return read(p, n); });
  if (framed < 0) return Status::Short;
  if (framed == 0) {
    pos_ = limit_;
    return Status::End;
  }
  number = be32(head);
  contentLength = be32(head + 4);
  const int64_t content = 2 * static_cast<int64_t>(contentLength);
  const int64_t left = size_ < 0 ? INT64_MAX : size_ - static_cast<int64_t>(pos_) - 8;
  if (contentLength < 2 || content > left) return Status::Short;
  // Of a stream whose size cannot be told, the contents are read in steps,
  // so that the buffer grows only with bytes that are really there.
  const int64_t step = size_ < 0 ? (int64_t{1} << 16) : content;
  try {
    // Of a file whose size is known, the record is held at once (resizing to
    // the same size as the last record's costs nothing).
    bytes.resize(size_ < 0 ? 8 : static_cast<size_t>(8 + content));
    std::memcpy(bytes.data(), head, 8);
    for (int64_t done = 0; done < content;) {
      const int64_t k = std::min(step, content - done);
      if (size_ < 0) bytes.resize(static_cast<size_t>(8 + done + k));
      if (!read(bytes.data() + 8 + done, static_cast<size_t>(k))) return Status::Short;
      done += k;
    }
  } catch (std::bad_alloc&) {
    return Status::Alloc;
  }
  pos_ += 8 + static_cast<uint64_t>(content);
  return Status::Ok;
}

// A record not whole in the walk's block: read through readRecord.
Status RecordWalk::frameSlow(Framed& rec) {
  const Status status = readRecord(framed_, rec.number, rec.contentLength);
  if (!ok(status)) return status;
  rec.content = framed_.data() + 8;
  rec.size = 2 * static_cast<int64_t>(rec.contentLength);
  return Status::Ok;
}

// Record header: number (big), content length in words (big); then the
// contents, led by the record's own shape type (little). Point contents are
// X, Y; PolyLine/Polygon contents are the box, NumParts, NumPoints, the part
// starts and the vertices (44 + 4 NumParts + 16 NumPoints bytes).
Status RecordWalk::next(WalkRecord& rec) {
  rec.parts.clear();
  rec.points.clear();
  for (double& b : rec.box) b = 0;
  if (layout_ == Layout::Point) {
    PointRecord p;
    const Status status = nextPoint(p);
    rec.number = p.number;
    rec.contentLength = p.contentLength;
    rec.stored = p.stored;
    rec.storedSize = p.storedSize;
    rec.shapeType = p.shapeType;
    rec.x = p.x;
    rec.y = p.y;
    return status;
  }
  Framed framed;
  const Status status = frame(framed);
  if (!ok(status)) return status;
  rec.number = framed.number;
  rec.contentLength = framed.contentLength;
  const int64_t content = framed.size;
  const unsigned char* c = framed.content;
  rec.stored = c - 8;
  rec.storedSize = static_cast<size_t>(8 + content);
  rec.shapeType = le32(c);
  rec.x = rec.y = 0;
  if (rec.shapeType == ShapeType::Null || layout_ == Layout::Framed) return Status::Ok;

  if (rec.shapeType != ShapeType::PolyLine && rec.shapeType != ShapeType::Polygon) return Status::Type;
  if (content < 44) return Status::Short;
  for (int i = 0; i < 4; ++i) rec.box[i] = readDouble(c + 4 + 8 * i);
  const int32_t numParts = readLittleEndian(c + 36, 4);
  const int32_t numPoints = readLittleEndian(c + 40, 4);
  if (numParts < 0 || numPoints < 0) return Status::Short;
  if (44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints) > content)
    return Status::Short;
  if (numParts == 0 || numPoints == 0) return Status::Ok;  // kept without geometry
  try {
    rec.parts.resize(static_cast<size_t>(numParts));
    rec.points.resize(static_cast<size_t>(numPoints));
  } catch (std::bad_alloc&) {
    return Status::Alloc;
  }
  const unsigned char* p = c + 44;
  for (int32_t k = 0; k < numParts; ++k) {
    int32_t start = le32(p + 4 * k);
    if (start < 0 || start >= numPoints || (k > 0 && start <= rec.parts[k - 1])) {
      rec.parts.clear();
      rec.points.clear();
      return Status::Short;
    }
    rec.parts[k] = start;
  }
  std::memcpy(rec.points.data(), p + 4 * static_cast<int64_t>(numParts),
              16 * static_cast<size_t>(numPoints));
  return Status::Ok;
}

// ---- Record selection by ids ------------------------------------------------------

IdIndex::IdIndex(const int32_t* ids, int32_t m) {
  if (m <= 0) return;
  // Ids that run up by one from the first (record numbers 1..n) are their
  // own positions' table: no table is built.
  int32_t k = 1;
  while (k < m && static_cast<int64_t>(ids[k]) == static_cast<int64_t>(ids[0]) + k) ++k;
  if (k == m) {
    run_ = true;
    low_ = ids[0];
    count_ = m;
    return;
  }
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

// ---- The main files of one call ------------------------------------------------------

FilePtr openMainFile(const std::string& name, ShpHeader& shp, bool carryBox,
                     const MainFileLines& lines) {
  FilePtr f = openFile(name, "rb");
  if (!f) {
    printLines(lines.open, 3);
    return f;
  }
  const double box[4] = {shp.xmin, shp.ymin, shp.xmax, shp.ymax};
  if (!ok(parseHeader(f.get(), &shp))) {
    printLines(lines.header, 2);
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

FilePtr openMainFile(const std::string& name, ShpHeader& shp, bool carryBox) {
  return openMainFile(name, shp, carryBox, readerLines(nullptr));
}

std::vector<std::string> mainFileNames(const std::string* name) {
  if (name) return {*name};
  return listDirectory(".shp");
}

MainFileLines readerLines(const char* none) {
  return MainFileLines{{none, nullptr},
                       {text::openingShapeFile, nullptr, nullptr},
                       {text::readingMainHeader, nullptr},
                       {text::mixedTypes,
                        text::inReadShapeFile}};
}

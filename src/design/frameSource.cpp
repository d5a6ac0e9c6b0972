// The frame held in vectors: the chosen records as a Frame, their boxes, and
// a main file read into frame vectors.
#include "design/frameSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <unistd.h>
#include <cerrno>

#include "design/grtsarea.h"
#include "geom/geom.h"
#include "geom/validity.h"
#include "base/hooks.h"
#include "base/missing.h"
#include "base/room.h"
#include "base/messages.h"

void recordBox(const FrameVectors& fv, int32_t r, double b[4]) {
  const int32_t p0 = fv.record[r], p1 = fv.record[r + 1];
  const int64_t v0 = fv.part[p0], v1 = fv.partEnd(p1 - 1);
  b[0] = b[2] = fv.x[v0];
  b[1] = b[3] = fv.y[v0];
  for (int64_t v = v0 + 1; v < v1; ++v) {
    const double vx = fv.x[v], vy = fv.y[v];
    if (vx < b[0]) b[0] = vx;
    if (vy < b[1]) b[1] = vy;
    if (vx > b[2]) b[2] = vx;
    if (vy > b[3]) b[3] = vy;
  }
}

void fillFrame(const FrameVectors& fv, const IdIndex* index, const int32_t* ids, int32_t m,
               Frame& frame) {
  frame = Frame();
  frame.layout = fv.points() ? Layout::Point : Layout::Poly;
  // With strictly increasing ids the chosen records are the ids themselves,
  // taken in order at positions 0, 1, ...: the same records at the same
  // positions as found through the index, without a look at the others.
  bool sorted = ids != nullptr;
  for (int32_t i = 1; sorted && i < m; ++i) sorted = ids[i - 1] < ids[i];
  const int32_t count = sorted ? m : fv.numRecords;
  // Record and position of the k-th candidate; false when it is not chosen.
  auto chosen = [&](int32_t k, int32_t& r, int32_t& position) {
    if (sorted) {
      r = ids[k] - 1;
      position = k;
      return !fv.empty(r);
    }
    r = k;
    position = -1;
    if (fv.empty(r)) return false;
    if (!index) return true;
    position = index->find(r + 1);
    return position >= 0;
  };
  // Sizes first, so that nothing is copied as the arrays grow.
  int64_t records = 0, vertices = 0, parts = 0;
  int32_t r, position;
  for (int32_t k = 0; k < count; ++k) {
    if (!chosen(k, r, position)) continue;
    ++records;
    if (fv.points()) continue;
    const int32_t p0 = fv.record[r], p1 = fv.record[r + 1];
    parts += p1 - p0;
    vertices += fv.partEnd(p1 - 1) - fv.part[p0];
  }
  frame.number.reserve(static_cast<size_t>(records));
  frame.position.reserve(static_cast<size_t>(records));
  frame.first.reserve(static_cast<size_t>(records) + 1);
  frame.points.reserve(static_cast<size_t>(fv.points() ? records : vertices));
  if (!fv.points()) {
    frame.firstPart.reserve(static_cast<size_t>(records) + 1);
    frame.parts.reserve(static_cast<size_t>(parts));
    frame.box.reserve(4 * static_cast<size_t>(records));
  }
  for (int32_t k = 0; k < count; ++k) {
    if ((k & 0xffff) == 0) hooks::interruptPoint();
    if (!chosen(k, r, position)) continue;
    frame.number.push_back(r + 1);
    frame.position.push_back(position);
    if (fv.points()) {
      frame.points.push_back(Vertex{fv.x[r], fv.y[r]});
    } else {
      const int32_t p0 = fv.record[r], p1 = fv.record[r + 1];
      const int64_t v0 = fv.part[p0], v1 = fv.partEnd(p1 - 1);
      // Part starts are relative to the record's first vertex, as stored.
      for (int32_t p = p0; p < p1; ++p) frame.parts.push_back(static_cast<int32_t>(fv.part[p] - v0));
      frame.firstPart.push_back(static_cast<int64_t>(frame.parts.size()));
      // The box grows as recordBox grows it, in the same pass as the copy.
      double b[4] = {fv.x[v0], fv.y[v0], fv.x[v0], fv.y[v0]};
      frame.points.push_back(Vertex{fv.x[v0], fv.y[v0]});
      for (int64_t v = v0 + 1; v < v1; ++v) {
        const double vx = fv.x[v], vy = fv.y[v];
        frame.points.push_back(Vertex{vx, vy});
        if (vx < b[0]) b[0] = vx;
        if (vy < b[1]) b[1] = vy;
        if (vx > b[2]) b[2] = vx;
        if (vy > b[3]) b[3] = vy;
      }
      frame.box.insert(frame.box.end(), b, b + 4);
    }
    frame.first.push_back(static_cast<int64_t>(frame.points.size()));
  }
}

bool viewPoints(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame) {
  if (!fv.points()) return false;
  for (int32_t i = 1; ids && i < m; ++i)
    if (!(ids[i - 1] < ids[i])) return false;
  frame = Frame();
  frame.layout = Layout::Point;
  frame.view.x = fv.x;
  frame.view.y = fv.y;
  frame.view.pick = ids;
  frame.view.count = m;
  return true;
}

namespace {

// The box of points read in place, grown as widenBox grows it: from the first
// point whose coordinates are both numbers, by the same comparisons, in
// record order; an empty point adds nothing. One loop per form, so that the
// pass over every point holds its box in registers.
template <bool Picked>
void viewExtent(const Frame::PointView& v, double box[4]) {
  const double* const px = v.x;
  const double* const py = v.y;
  int32_t r = 0;
  for (; r < v.count; ++r) {
    const int32_t i = Picked ? v.pick[r] - 1 : r;
    if (std::isnan(px[i]) || std::isnan(py[i])) continue;
    box[0] = box[2] = px[i];
    box[1] = box[3] = py[i];
    break;
  }
  if (r == v.count) return;
  double x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  for (++r; r < v.count; ++r) {
    const int32_t i = Picked ? v.pick[r] - 1 : r;
    const double x = px[i], y = py[i];
    if (std::isnan(x) || std::isnan(y)) continue;
    if (x < x0) x0 = x;
    if (y < y0) y0 = y;
    if (x > x1) x1 = x;
    if (y > y1) y1 = y;
  }
  box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
}

}  // namespace

void frameExtent(const Frame& frame, double box[4]) {
  box[0] = box[1] = box[2] = box[3] = 0;
  if (frame.inPlace()) {
    if (frame.view.pick)
      viewExtent<true>(frame.view, box);
    else
      viewExtent<false>(frame.view, box);
    return;
  }
  bool any = false;
  for (int32_t r = 0; r < frame.size(); ++r) {
    double b[4];
    if (frame.layout == Layout::Point) {
      b[0] = b[2] = frame.points[r].x;
      b[1] = b[3] = frame.points[r].y;
    } else {
      std::copy(frame.box.begin() + 4 * static_cast<int64_t>(r),
                frame.box.begin() + 4 * static_cast<int64_t>(r) + 4, b);
    }
    widenBox(box, b, any);
  }
}

// Sums the lengths of the segments within each part, in vertex order, into
// one running total: no segment joins the end of a part to the next start.
double frameLineLength(const FrameVectors& fv, int32_t r) {
  double length = 0;
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p)
    for (int64_t i = fv.part[p]; i + 1 < fv.partEnd(p); ++i) {
      const double dx = fv.x[i + 1] - fv.x[i];
      const double dy = fv.y[i + 1] - fv.y[i];
      length += std::sqrt(dx * dx + dy * dy);
    }
  return length;
}

// The signed areas of the rings summed: outer rings (clockwise) less holes.
double frameNetArea(const FrameVectors& fv, int32_t r, std::vector<ShpPoint>& ring) {
  double area = 0;
  for (int32_t p = fv.record[r]; p < fv.record[r + 1]; ++p) {
    ring.clear();
    for (int64_t i = fv.part[p]; i < fv.partEnd(p); ++i) ring.push_back(ShpPoint{fv.x[i], fv.y[i]});
    area += calcArea(ring.data(), 0, static_cast<int32_t>(ring.size()) - 1);
  }
  return area;
}

// Fills `frame` with the chosen records (points in place when they can be),
// printing `allocLine` when they
// cannot be held; false then.
bool chosenRecords(const FrameVectors& fv, const int32_t* ids, int32_t m, Frame& frame,
                   const char* allocLine) {
  if (viewPoints(fv, ids, m, frame)) return true;
  try {
    // Strictly increasing ids need no index.
    bool sorted = true;
    for (int32_t i = 1; sorted && i < m; ++i) sorted = ids[i - 1] < ids[i];
    if (sorted) {
      fillFrame(fv, nullptr, ids, m, frame);
    } else {
      const IdIndex index(ids, m);
      fillFrame(fv, &index, ids, m, frame);
    }
    return true;
  } catch (std::bad_alloc&) {
    frame = Frame();
    printError(allocLine);
    return false;
  }
}


// ---- A main file read into frame vectors -----------------------------------------

namespace {

constexpr const char* kFileError = "quadrix_file_error";
constexpr const char* kFileWarning = "quadrix_file_warning";
constexpr const char* kMemoryError = "quadrix_memory_error";

double readDouble(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}


// A polygon record whose rings all run counter-clockwise, against the
// format's rule, is re-oriented by nesting: a ring whose first vertex lies
// inside an odd number of the record's other rings is a hole and stays
// counter-clockwise; every other ring is an outer ring and is reversed.
// Returns whether the record was turned.
bool orientRecord(FrameData& d, size_t firstPart) {
  const size_t numParts = d.part.size() - firstPart;
  if (numParts == 0) return false;
  const int64_t numVertices = static_cast<int64_t>(d.x.size());
  auto ringEnd = [&](size_t p) {
    return p + 1 < d.part.size() ? static_cast<int64_t>(d.part[p + 1]) : numVertices;
  };
  for (size_t p = firstPart; p < d.part.size(); ++p) {
    const int64_t b = d.part[p];
    const double* x = d.x.data() + b;
    const double* y = d.y.data() + b;
    if (!(ringArea2(ringEnd(p) - b, [x, y](int64_t i) { return Vertex{x[i], y[i]}; }) < 0)) return false;
  }
  std::vector<std::vector<Vertex>> rings(numParts);
  for (size_t k = 0; k < numParts; ++k)
    for (int64_t v = d.part[firstPart + k]; v < ringEnd(firstPart + k); ++v)
      rings[k].push_back(Vertex{d.x[static_cast<size_t>(v)], d.y[static_cast<size_t>(v)]});
  for (size_t k = 0; k < numParts; ++k) {
    int32_t around = 0;
    for (size_t j = 0; j < numParts; ++j)
      if (j != k && insidePolygon(rings[j].data(), static_cast<int32_t>(rings[j].size()),
                                  rings[k][0].x, rings[k][0].y))
        ++around;
    if (around % 2 == 1) continue;
    const int64_t b = d.part[firstPart + k], e = ringEnd(firstPart + k);
    std::reverse(d.x.begin() + b, d.x.begin() + e);
    std::reverse(d.y.begin() + b, d.y.begin() + e);
  }
  return true;
}

// The box of the vertices that are numbers; 0s without any.
void vertexBox(FrameData& d, double box[4]) {
  PointBox b;
  bool finite = true;
  for (size_t i = 0; i < d.x.size(); ++i) {
    b.add(d.x[i], d.y[i]);
    finite &= validity::finiteVertex(d.x[i], d.y[i]);
  }
  b.get(box);
  d.finite = finite;
}

using quadrix::Status;

// The lengths of a line file's records, summed part by part and segment by
// segment as frameLineLength sums them, into d.sizes.
void lineSizes(FrameData& d) {
  const int64_t records = static_cast<int64_t>(d.record.size()) - 1;
  const int64_t parts = static_cast<int64_t>(d.part.size());
  const int64_t end = static_cast<int64_t>(d.x.size());
  const double* x = d.x.data();
  const double* y = d.y.data();
  const int32_t* part = d.part.data();
  const int32_t* record = d.record.data();
  d.sizes.assign(static_cast<size_t>(records), 0.0);
  double* out = d.sizes.data();
  for (int64_t r = 0; r < records; ++r) {
    double length = 0;
    for (int64_t p = record[r]; p < record[r + 1]; ++p) {
      const int64_t last = p + 1 < parts ? part[p + 1] : end;
      for (int64_t i = part[p]; i + 1 < last; ++i) {
        const double dx = x[i + 1] - x[i];
        const double dy = y[i + 1] - y[i];
        length += std::sqrt(dx * dx + dy * dy);
      }
    }
    out[r] = length;
  }
}

// Where a record read: the file's base name for the messages and its path.
struct Where {
  const std::string& path;
  std::string name;
  Issues& issues;
  void fail(const char* cls, std::string message, int64_t record, double expected = -1, double found = -1) {
    issues.fail(cls, std::move(message), path, record, std::string(), expected, found);
  }
};

// Why the framing of record `record` at byte `pos` failed: the record
// header and its content length against what the file holds.
void describeFraming(FILE* f, uint64_t pos, int64_t size, int64_t limit, int64_t record, Where& w) {
  const std::string rec = thousands(record);
  const int64_t left = size < 0 ? -1 : size - static_cast<int64_t>(pos);
  // No record header lies past the stated length.
  const int64_t headLeft = std::min(size < 0 ? limit : size, limit) - static_cast<int64_t>(pos);
  unsigned char head[8];
  if (headLeft < 8) {
    w.fail(kFileError, formatText(text::cutShort, w.name.c_str(), rec.c_str(), "8",
                                  thousands(std::max<int64_t>(headLeft, 0)).c_str()),
           record, 8, static_cast<double>(std::max<int64_t>(headLeft, 0)));
    return;
  }
  if (pread(fileno(f), head, 8, static_cast<off_t>(pos)) != 8) {
    w.fail(kFileError, formatText(text::unreadable, w.name.c_str(), thousands(record - 1).c_str(),
                                  systemReason(errno).c_str()),
           record);
    return;
  }
  const int32_t contentLength = be32(head + 4);
  if (contentLength < 2) {
    w.fail(kFileError, formatText(text::badLength, w.name.c_str(), rec.c_str(), thousands(contentLength).c_str()),
           record);
    return;
  }
  const int64_t needs = 8 + 2 * static_cast<int64_t>(contentLength);
  w.fail(kFileError, formatText(text::cutShort, w.name.c_str(), rec.c_str(), thousands(needs).c_str(),
                                thousands(left).c_str()),
         record, static_cast<double>(needs), static_cast<double>(left));
}

// Records come through the main file's one framing (RecordWalk::frame),
// numbered by position (their stored numbers are not used). Point contents:
// X, Y (Z and M after them are dropped). PolyLine and Polygon contents: box,
// NumParts, NumPoints, the part starts, the vertices (44 + 4 NumParts + 16
// NumPoints bytes), then the Z and M blocks of their Z and M types, dropped.
// Every count is held against the record's content length (the framing
// holds that against what is left of the file) before anything is sized by
// it. A fault is recorded in w.issues with its record, and ends the read.
Status readRecords(FILE* f, const ShpHeader& h, int64_t size, FrameData& d, Where& w) {
  const bool points = d.type == ShapeType::Point;
  const int64_t limit = 2 * static_cast<int64_t>(static_cast<uint32_t>(h.fileLength));
  // Points go to the caller's space while it has room, with their box
  // grown as vertexBox grows it; past its end, to the vectors.
  double* sx = nullptr;
  double* sy = nullptr;
  int64_t room = 0, count = 0;
  PointBox box;
  if (points) {
    // 28 bytes a point record: room for as many as the file holds.
    const int64_t most = size < 0 ? 0 : (std::min(limit, size) - 100) / 28;
    if (most > 0 && d.space) {
      d.space(most, sx, sy);
      room = most;
      d.inSpace = true;
    } else if (most > 0) {
      room::ahead(
          [&] {
            d.x.reserve(static_cast<size_t>(most));
            d.y.reserve(static_cast<size_t>(most));
          },
          d.x, d.y);
    }
  } else {
    // Room for as many vertices as the file can hold (16 bytes each) and
    // for records of one part (8 + 44 + 4 + 16 bytes at least), so that no
    // vector is copied as it grows; room never written costs no memory.
    const int64_t bytes = size < 0 ? 0 : std::min(limit, size) - 100;
    if (bytes > 0) {
      room::ahead(
          [&] {
            d.x.reserve(static_cast<size_t>(bytes / 16));
            d.y.reserve(static_cast<size_t>(bytes / 16));
            d.part.reserve(static_cast<size_t>(bytes / 72));
            d.record.reserve(static_cast<size_t>(bytes / 72) + 1);
          },
          d.x, d.y, d.part, d.record);
    }
    d.record.push_back(0);
  }
  RecordWalk walk(f, h, Layout::Framed);
  RecordWalk::Framed rec;
  int64_t records = 0;
  int64_t noParts = 0, firstNoParts = 0;
  const char* headerType = ShapeType::name(h.shapeType);
  for (;;) {
    const uint64_t at = walk.position();
    const Status framed = walk.frame(rec);
    if (framed == Status::End) break;
    const int64_t number = records + 1;
    // The record's number as the messages write it, made only for a fault.
    const auto num = [number] { return thousands(number); };
    if (framed == Status::Alloc) {
      w.fail(kMemoryError, formatText(text::frameTooLarge, w.name.c_str(), num().c_str()), number);
      return framed;
    }
    if (!quadrix::ok(framed)) {
      describeFraming(f, at, size, limit, number, w);
      return framed;
    }
    if (++records >= INT32_MAX) {
      w.fail(kMemoryError, formatText(text::frameTooLarge, w.name.c_str(), num().c_str()), number);
      return Status::Alloc;
    }
    const unsigned char* c = rec.content;
    const int64_t content = rec.size;
    const int32_t type = readLittleEndian(c, 4);
    if (type != ShapeType::Null && (type != d.type && type != d.type + 10 && type != d.type + 20)) {
      if (const char* recordType = ShapeType::name(type))
        w.fail(kFileError, formatText(text::recordType, w.name.c_str(), num().c_str(), recordType, headerType),
               number);
      else
        w.fail(kFileError, formatText(text::recordTypeNumber, w.name.c_str(), num().c_str(), type, headerType),
               number);
      return Status::Type;
    }

    if (points) {
      double px = quadrix::naReal(), py = quadrix::naReal();
      if (type != ShapeType::Null) {
        Vertex xy;
        if (!readPointContents(c, content, false, xy)) {
          w.fail(kFileError, formatText(text::shortPoint, w.name.c_str(), num().c_str(), thousands(content).c_str()),
                 number);
          return Status::Short;
        }
        px = xy.x;
        py = xy.y;
      }
      if (d.inSpace && count == room) {
        // No room left: every point goes to the vectors.
        d.x.assign(sx, sx + count);
        d.y.assign(sy, sy + count);
        d.inSpace = false;
      }
      if (d.inSpace) {
        sx[count] = px;
        sy[count] = py;
      } else {
        d.x.push_back(px);
        d.y.push_back(py);
      }
      ++count;
      box.add(px, py);
      continue;
    }

    const size_t firstPart = d.part.size();
    if (type != ShapeType::Null) {
      // The record through the one view of record contents (Z and M dropped).
      PolyContents view;
      const ContentFault fault = readPolyContents(c, content, false, view);
      const int32_t numParts = view.numParts, numPoints = view.numPoints;
      if (fault == ContentFault::Counts) {
        w.fail(kFileError, formatText(text::recordCounts, w.name.c_str(), num().c_str(), thousands(numParts).c_str(),
                                      thousands(numPoints).c_str(), thousands(content).c_str()),
               number);
        return Status::Short;
      }
      if (fault == ContentFault::PartStarts) {
        w.fail(kFileError, formatText(text::partStarts, w.name.c_str(), num().c_str(), thousands(numPoints).c_str()),
               number);
        return Status::Short;
      }
      if (numParts == 0 && numPoints > 0 && noParts++ == 0) firstNoParts = number;
      if (view.hasGeometry()) {
        const int32_t k = view.vertices();
        const int64_t base = static_cast<int64_t>(d.x.size());
        if (base + k > INT32_MAX || static_cast<int64_t>(d.part.size()) + numParts > INT32_MAX) {
          w.fail(kMemoryError, formatText(text::frameTooLarge, w.name.c_str(), num().c_str()), number);
          return Status::Alloc;
        }
        for (int32_t p = 0; p < numParts; ++p) d.part.push_back(static_cast<int32_t>(base + view.part(p)));
        // The record's vertices appended in one step, then written in place.
        const size_t at = d.x.size();
        d.x.resize(at + static_cast<size_t>(k));
        d.y.resize(at + static_cast<size_t>(k));
        double* px = d.x.data() + at;
        double* py = d.y.data() + at;
        const unsigned char* v = view.vertexBytes(0);
        for (int32_t i = 0; i < k; ++i, ++px, ++py) {
          *px = readDouble(v + 16 * static_cast<int64_t>(i));
          *py = readDouble(v + 16 * static_cast<int64_t>(i) + 8);
        }
      }
    }
    if (d.type == ShapeType::Polygon && orientRecord(d, firstPart)) ++d.turned;
    d.record.push_back(static_cast<int32_t>(d.part.size()));
  }
  if (noParts > 0) {
    const bool one = noParts == 1;
    w.issues.warn(kFileWarning,
                  formatText(text::noParts, w.name.c_str(), thousands(noParts).c_str(), one ? " has" : "s have",
                             thousands(firstNoParts).c_str(), one ? "it is" : "they are"),
                  w.path, firstNoParts);
  }
  if (points) {
    d.count = count;
    box.get(d.box);
    d.empties = box.empties;
  }
  return Status::Ok;
}

}  // namespace

quadrix::Status readFrameFile(const std::string& path, FrameData& out, Issues& issues) {
  Where w{path, baseName(path), issues};
  const char* name = w.name.c_str();
  FilePtr f = openFile(path, "rb");
  if (!f) {
    issues.fail(kFileError, formatText(text::cannotOpen, name, systemReason(errno).c_str()), path);
    return Status::Failed;
  }
  ShpHeader h;
  if (!quadrix::ok(parseHeaderQuiet(f.get(), &h))) {
    issues.fail(kFileError, formatText(text::shortMainHeader, name, thousands(fileSize(f.get())).c_str()), path);
    return Status::Failed;
  }
  switch (h.shapeType) {
    case ShapeType::Point: case ShapeType::PointZ: case ShapeType::PointM:
    case ShapeType::PolyLine: case ShapeType::PolyLineZ: case ShapeType::PolyLineM:
    case ShapeType::Polygon: case ShapeType::PolygonZ: case ShapeType::PolygonM:
      break;
    case ShapeType::MultiPoint: case ShapeType::MultiPointZ: case ShapeType::MultiPointM:
      issues.fail(kFileError, formatText(text::multiPoint, name, ShapeType::name(h.shapeType), path.c_str()), path);
      return Status::Failed;
    case ShapeType::MultiPatch:
      issues.fail(kFileError, formatText(text::multiPatch, name, path.c_str()), path);
      return Status::Failed;
    default:
      issues.fail(kFileError, formatText(text::otherType, name, h.shapeType), path);
      return Status::Failed;
  }
  std::function<void(int64_t, double*&, double*&)> space = std::move(out.space);
  out = FrameData();
  out.type = h.shapeType % 10;
  out.space = std::move(space);
  // Unknown (-1) for a stream that cannot be sized: nothing is then sized
  // ahead by the stated length, which such a file need not hold.
  const int64_t size = fileSize(f.get());
  Status status;
  try {
    status = readRecords(f.get(), h, size, out, w);
    // The box of points is grown as they are read.
    if (status == Status::Ok && out.type != ShapeType::Point) vertexBox(out, out.box);
    // A line file's lengths, read before the vertices leave the cache.
    if (status == Status::Ok && out.type == ShapeType::PolyLine) lineSizes(out);
  } catch (std::bad_alloc&) {
    status = Status::Alloc;
    issues.fail(kMemoryError, formatText(text::frameMemory, name), path);
  }
  if (status == Status::Ok) return Status::Ok;
  out = FrameData();
  return Status::Failed;
}

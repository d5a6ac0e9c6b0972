// The record parsers: every record of one or more main files in one record
// list with shared coordinate arrays (see records.h).
#include "shp/records.h"

#include "base/hooks.h"
#include "base/missing.h"
#include "base/room.h"
#include "base/messages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>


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

// ---- Record parsing and record list ------------------------------------------------

namespace {

void printReadError(Family family) {
  if (family == Family::Points || family == Family::PointsZ) {
    printError(text::readingPointFile);
    printError(text::occurredShapeParser);
  } else {
    printError(text::readingShapeFile);
  }
}

double readDouble(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

// A measure below -1e38 is the format's "no data".
double measureValue(double m) { return m < -1e38 ? quadrix::naReal() : m; }

// Z and M, where a ShpFile holds them, run beside the points; points of
// records without them (of files read before) get NA there.
void alignMeasures(ShpFile& shp) {
  if (shp.z.size() < shp.points.size()) shp.z.resize(shp.points.size(), quadrix::naReal());
  if (shp.m.size() < shp.points.size()) shp.m.resize(shp.points.size(), quadrix::naReal());
}

// Polyline and polygon contents after the shape type: box (32), NumParts,
// NumPoints (4 each), the part starts (4 each), the vertices (16 each); for
// the Z types then Zmin, Zmax, Z[NumPoints], and optionally Mmin, Mmax,
// M[NumPoints]. `c` holds the whole contents, shape type included. Every
// count and part start is checked before anything is kept.
// Returns Ok, or Short when the contents cannot hold what the counts claim.
Status readPoly(const unsigned char* c, int64_t size, bool withZ, ShpRecord& rec, ShpFile& shp) {
  if (size < 44) return Status::Short;
  const int32_t numParts = le32(c + 36);
  const int32_t numPoints = le32(c + 40);
  if (numParts < 0 || numPoints < 0) return Status::Short;
  const int64_t planar = 44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints);
  const int64_t block = 16 + 8 * static_cast<int64_t>(numPoints);  // a Z or an M block
  if (planar > size || (withZ && planar + block > size)) return Status::Short;
  if (numParts == 0 || numPoints == 0) return Status::Ok;  // kept without geometry
  const unsigned char* p = c + 44;
  for (int32_t k = 0, last = -1; k < numParts; ++k) {
    const int32_t start = le32(p + 4 * static_cast<int64_t>(k));
    if (start < 0 || start >= numPoints || (k > 0 && start <= last)) return Status::Short;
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

  // The record's box and the running box of the files, kept in locals while
  // the vertices are read (stores through the points could alias them).
  double box[4] = {points[0].x, points[0].y, points[0].x, points[0].y};
  double all[4] = {shp.xmin, shp.ymin, shp.xmax, shp.ymax};
  for (int32_t i = 0; i < numPoints; ++i) {
    const double x = points[i].x, y = points[i].y;
    if (i > 0) {
      if (x < box[0]) box[0] = x;
      if (y < box[1]) box[1] = y;
      if (x > box[2]) box[2] = x;
      if (y > box[3]) box[3] = y;
    }
    if (x < all[0]) all[0] = x;
    if (y < all[1]) all[1] = y;
    if (x > all[2]) all[2] = x;
    if (y > all[3]) all[3] = y;
  }
  std::memcpy(rec.box, box, sizeof box);
  shp.xmin = all[0];
  shp.ymin = all[1];
  shp.xmax = all[2];
  shp.ymax = all[3];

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
    shp.m.resize(shp.points.size(), quadrix::naReal());
    if (planar + 2 * block <= size) {
      const unsigned char* m = z + block;
      std::memcpy(rec.mRange, m, 16);
      double* mArray = shp.m.data() + rec.firstPoint;
      std::memcpy(mArray, m + 16, 8 * static_cast<size_t>(numPoints));
      for (double& v : rec.mRange) v = measureValue(v);
      for (int32_t i = 0; i < numPoints; ++i) mArray[i] = measureValue(mArray[i]);
    } else {
      rec.mRange[0] = rec.mRange[1] = quadrix::naReal();
    }
  }
  return Status::Ok;
}

// Point contents after the shape type: X, Y; PointZ adds Z and, optionally, M
// (NA when it is not stored or is "no data").
Status readPoint(const unsigned char* c, int64_t size, bool withZ, ShpRecord& rec, ShpFile& shp) {
  if (size < (withZ ? 28 : 20)) return Status::Short;
  rec.geometry = withZ ? Geometry::PointZ : Geometry::Point;
  rec.firstPoint = static_cast<int64_t>(shp.points.size());
  if (withZ && !shp.coordinatesOnly) alignMeasures(shp);
  shp.points.push_back(ShpPoint{readDouble(c + 4), readDouble(c + 12)});
  if (withZ && !shp.coordinatesOnly) {
    shp.z.push_back(readDouble(c + 20));
    shp.m.push_back(size >= 36 ? measureValue(readDouble(c + 28)) : quadrix::naReal());
  }
  return Status::Ok;
}

// The record loop of the four parsers, on the record framing of the walk:
// from byte 100 up to 2 x fileLength; zero padding after the last record,
// up to the stated length, ends it.
Status parseRecords(FILE* fp, ShpFile* shp, Family family) {
  try {
    const uint64_t limit = 2 * static_cast<uint64_t>(static_cast<uint32_t>(shp->fileLength));
    const int64_t fsize = fileSize(fp);
    const bool points = family == Family::Points || family == Family::PointsZ;
    const bool withZ = family == Family::PointsZ || family == Family::PolyZ;
    const bool lean = points && shp->coordinatesOnly;
    const uint64_t end = fsize < 0 ? 0 : std::min(limit, static_cast<uint64_t>(fsize));
    if (end > 100) {
      // Room for what the file can hold, so that no array is copied as it
      // grows: at most one point per 28 bytes of point records, one vertex
      // per 16 bytes of others. Untouched room costs no memory. Records and
      // parts get room for records of one part and one or two vertices. A
      // stated length within the header leaves room for none.
      const size_t bytes = static_cast<size_t>(end - 100);
      room::ahead(
          [&] {
            shp->points.reserve(shp->points.size() + bytes / (points ? 28 : 16));
            if (!lean) shp->records.reserve(shp->records.size() + bytes / (points ? 28 : 76));
            if (!points) {
              shp->parts.reserve(shp->parts.size() + bytes / 76);
              shp->ringDir.reserve(shp->ringDir.size() + bytes / 76);
            }
          },
          shp->points, shp->records, shp->parts, shp->ringDir);
    }
    // Records come through the one record framing: read whole by their
    // content length (held against what is left of the file) and stepped
    // over by it, so that records of any type, with or without optional
    // blocks, keep the loop in step.
    RecordWalk walk(fp, *shp, Layout::Framed);
    RecordWalk::Framed framed;
    for (;;) {
      const Status status = walk.frame(framed);
      if (status == Status::End) break;
      if (status == Status::Alloc) {
        printError(text::allocatingShapeParser);
        return Status::Failed;
      }
      if (status != Status::Ok) {
        printReadError(family);
        return Status::Failed;
      }
      ShpRecord rec;
      rec.number = framed.number;
      rec.contentLength = framed.contentLength;
      const unsigned char* c = framed.content;
      const int64_t size = framed.size;
      rec.shapeType = le32(c);
      if (handles(family, rec.shapeType)) {
        const Status s = points ? readPoint(c, size, withZ, rec, *shp) : readPoly(c, size, withZ, rec, *shp);
        if (!ok(s)) {
          printReadError(family);
          return Status::Failed;
        }
      } else {
        printError(text::ignoringNull);
        if (lean) shp->points.push_back(ShpPoint{quadrix::naReal(), quadrix::naReal()});
      }
      shp->partCount += points ? 1 : rec.numParts;
      if (lean)
        ++shp->recordCount;
      else if (!ok(addRecord(shp, rec)))
        return Status::Failed;
    }
    return Status::Ok;
  } catch (std::bad_alloc&) {
    printError(text::allocatingShapeParser);
    return Status::Failed;
  }
}

}  // namespace

Status parsePoints(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::Points); }
Status parsePointsZ(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::PointsZ); }
Status parsePolygon(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::Poly); }
Status parsePolygonZ(FILE* fp, ShpFile* shp) { return parseRecords(fp, shp, Family::PolyZ); }

Status addRecord(ShpFile* shp, const ShpRecord& record) {
  try {
    shp->records.push_back(record);
  } catch (std::bad_alloc&) {
    printError(text::allocatingShapeParser);
    return Status::Failed;
  }
  ++shp->recordCount;
  return Status::Ok;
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
  hooks::printf("File code: %d\n", shp->fileCode);
  hooks::printf("File length: %d\n", shp->fileLength);
  hooks::printf("File Version: %d\n", shp->version);
  hooks::printf("Shape type: %d\n", shp->shapeType);
  // The box and ranges in this order, one line each.
  const struct {
    const char* label;
    double value;
  } bounds[] = {{"Xmin", shp->xmin}, {"Ymin", shp->ymin}, {"Xmax", shp->xmax}, {"Ymax", shp->ymax},
                {"Zmin", shp->zmin}, {"Zmax", shp->zmax}, {"Mmin", shp->mmin}, {"Mmax", shp->mmax}};
  for (const auto& b : bounds) hooks::printf("%s: %f\n", b.label, b.value);
  for (const ShpRecord& r : shp->records) {
    hooks::printf("number: %d\n", r.number);
    hooks::printf("contentLength: %d\n", r.contentLength);
    if (r.geometry == Geometry::Point) {
      hooks::printf("X: %f\n", shp->points[r.firstPoint].x);
      hooks::printf("Y: %f\n", shp->points[r.firstPoint].y);
    } else if (r.geometry == Geometry::Poly) {
      hooks::print("PART: ");
      for (int32_t k = 0; k < r.numParts; ++k) hooks::printf("%d ", shp->parts[r.firstPart + k]);
      hooks::print("\n");
    }
  }
}


// The parser of the header's shape type, with its Status; Status::Type for a
// type that no parser reads.
Status parseByType(FILE* fp, ShpFile& shp) {
  switch (shp.shapeType) {
    case ShapeType::Point:
      return parsePoints(fp, &shp);
    case ShapeType::PointZ:
      return parsePointsZ(fp, &shp);
    case ShapeType::PolyLine:
    case ShapeType::Polygon:
      return parsePolygon(fp, &shp);
    case ShapeType::PolyLineZ:
    case ShapeType::PolygonZ:
      return parsePolygonZ(fp, &shp);
    default:
      return Status::Type;
  }
}

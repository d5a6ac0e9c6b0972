// Record measures: lengths of polylines, ring areas of polygons, read from
// the records in memory or from the main files through the record walk.
#include <cmath>
#include <cstring>
#include <new>

#include "shp/records.h"

#include "base/hooks.h"
#include "base/messages.h"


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
// recordLength and partArea measure it (without `measure`, checked only and
// given size 0). One geometry is reused for every record, so no record is
// kept. Returns Ok, or Failed after the parser's line.
Status measureRecords(FILE* f, const ShpHeader& header, bool withZ, bool areas, bool measure,
                      std::vector<double>& sizes, std::vector<bool>& hasGeometry) {
  try {
    RecordWalk walk(f, header, Layout::Framed);
    WalkRecord rec;
    // The geometry of the record at hand, reused from record to record.
    std::vector<int32_t> parts;
    std::vector<ShpPoint> points;
    for (;;) {
      const Status status = walk.next(rec);
      if (status == Status::End) return Status::Ok;
      if (status == Status::Alloc) {
        printError(text::allocatingShapeParser);
        return Status::Failed;
      }
      if (status != Status::Ok) {
        printError(text::readingShapeFile);
        return Status::Failed;
      }
      if (!handles(withZ ? Family::PolyZ : Family::Poly, rec.shapeType)) {
        printError(text::ignoringNull);
        sizes.push_back(0.0);
        hasGeometry.push_back(false);
        continue;
      }
      // Contents after the shape type: box (32), NumParts, NumPoints, the
      // part starts, the vertices; for the Z types a Z block follows.
      const unsigned char* c = rec.stored + 8;
      const int64_t size = 2 * static_cast<int64_t>(rec.contentLength);
      if (size < 44) {
        printError(text::readingShapeFile);
        return Status::Failed;
      }
      const int32_t numParts = readLittleEndian(c + 36, 4);
      const int32_t numPoints = readLittleEndian(c + 40, 4);
      const int64_t planar =
          44 + 4 * static_cast<int64_t>(numParts) + 16 * static_cast<int64_t>(numPoints);
      const int64_t block = 16 + 8 * static_cast<int64_t>(numPoints);
      if (numParts < 0 || numPoints < 0 || planar > size || (withZ && planar + block > size)) {
        printError(text::readingShapeFile);
        return Status::Failed;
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
          printError(text::readingShapeFile);
          return Status::Failed;
        }
        parts[k] = start;
      }
      if (!measure) {
        sizes.push_back(0.0);
        hasGeometry.push_back(true);
        continue;
      }
      points.resize(static_cast<size_t>(numPoints));
      std::memcpy(points.data(), c + 44 + 4 * static_cast<int64_t>(numParts),
                  16 * static_cast<size_t>(numPoints));
      const ShpPoly g{nullptr, numParts, numPoints, nullptr, parts.data(), points.data()};
      double total = 0.0;
      if (areas) {
        for (int32_t p = 0; p < g.numParts; ++p) total += partArea(g, p);
      } else {
        total = recordLength(g);
      }
      sizes.push_back(total);
      hasGeometry.push_back(true);
    }
  } catch (std::bad_alloc&) {
    printError(text::allocatingShapeParser);
    return Status::Failed;
  }
}

}  // namespace

Status recordShapeSizes(const std::string* name, std::vector<double>& sizes,
                        std::vector<bool>& hasGeometry, bool measure) {
  sizes.clear();
  hasGeometry.clear();
  ShpHeader header{};
  int32_t firstType = 0;
  return forEachMainFile(
      name, header, readerLines(text::noMainFile),
      [&](size_t i, const std::string& path, FILE* f) {
        if (i == 0) firstType = header.shapeType;
        bool withZ;
        switch (header.shapeType) {
          case ShapeType::Point:
          case ShapeType::PointZ:
            hooks::printf(text::invalidTypeIn, path.c_str());
            printError(text::mustBePolyOrLine);
            printError(text::forRecordShapeSizes);
            return Status::Failed;
          case ShapeType::PolyLine:
          case ShapeType::Polygon:
            withZ = false;
            break;
          case ShapeType::PolyLineZ:
          case ShapeType::PolygonZ:
            withZ = true;
            break;
          default:
            printError(text::unrecognizedType);
            return Status::Failed;
        }
        const bool areas = firstType == ShapeType::Polygon || firstType == ShapeType::PolygonZ;
        if (!ok(measureRecords(f, header, withZ, areas, measure, sizes, hasGeometry))) {
          printError(text::readingPoly);
          return Status::Failed;
        }
        return Status::Ok;
      });
}

// Ring areas of every polygon record of the working directory. Each record
// is measured by its own geometry, so Polygon and PolygonZ files may stand
// side by side. Returns Ok, or Failed after its lines.
Status partAreas(std::vector<double>& areas) {
  ShpFile shp;
  MainFileLines lines = readerLines(text::noMainFile);
  lines.mixed[0] = lines.mixed[1] = nullptr;  // Polygon and PolygonZ files may stand side by side
  const Status status = forEachMainFile(nullptr, shp, lines, [&](size_t, const std::string& path, FILE* f) {
    Status parsed;
    switch (shp.shapeType) {
      case ShapeType::Point:
      case ShapeType::PolyLine:
      case ShapeType::PointZ:
      case ShapeType::PolyLineZ:
        hooks::printf(text::invalidTypeIn, path.c_str());
        printError(text::mustBePolygons);
        printError(text::inPartAreas);
        return Status::Failed;
      case ShapeType::Polygon:
        parsed = parsePolygon(f, &shp);
        break;
      case ShapeType::PolygonZ:
        parsed = parsePolygonZ(f, &shp);
        break;
      default:
        printError(text::unrecognizedType);
        return Status::Failed;
    }
    if (!ok(parsed)) {
      printError(text::readingPoly);
      return Status::Failed;
    }
    return Status::Ok;
  });
  if (!ok(status)) return status;
  areas.clear();
  areas.reserve(static_cast<size_t>(shp.partCount));
  for (const ShpRecord& r : shp.records) {
    if (!r.isPoly()) continue;
    const ShpPoly g = shp.poly(r);
    for (int32_t p = 0; p < g.numParts; ++p) areas.push_back(partArea(g, p));
  }
  return Status::Ok;
}

// Record parsing into one record list, and record measures, on top of the
// record framing of shp.h.
#ifndef QUADRIX_SHP_RECORDS_H
#define QUADRIX_SHP_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shp/shp.h"

// ---- Record parsing and record list ----------------------------------------

// The reading side keeps every record of one or more main files in memory.
// Each record's own shape type chooses what is read, and every count is held
// against the record's content length before it is used.

// A vertex as the record list holds it: the one vertex type.
using ShpPoint = Vertex;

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

Status parsePoints(FILE* fp, ShpFile* shp);
Status parsePointsZ(FILE* fp, ShpFile* shp);
Status parsePolygon(FILE* fp, ShpFile* shp);
Status parsePolygonZ(FILE* fp, ShpFile* shp);
// The parser of the header's shape type, with its Status; Status::Type for a
// type that no parser reads.
Status parseByType(FILE* fp, ShpFile& shp);
// Appends a record whose coordinates are already in shp's arrays.
Status addRecord(ShpFile* shp, const ShpRecord& record);
// Empties the record list and its arrays.
void deallocateRecords(ShpFile* shp);
// The signed area of a ring (ringArea2 / 2), positive for a clockwise ring.
double polygonArea2(const ShpPoint* points, int32_t count);
double calcArea(const ShpPoint* points, int32_t first, int32_t last);
void printShape(const ShpFile* shp);

// Which shape types each parser reads; records of other types are kept
// without geometry.
enum class Family { Points, PointsZ, Poly, PolyZ };
bool handles(Family family, int32_t type);

// ---- Record measures ---------------------------------------------------------

// Length of a polyline: the sum of its parts' lengths, the steps between
// parts not counted; the signed area of one part of a polygon.
double recordLength(const ShpPoly& g);
double partArea(const ShpPoly& g, int32_t part);

// The record measures of getRecordShapeSizes, one per record in reading order
// (0 for a record without geometry), with which records have geometry.
// `name` is a main file name or null for every main file of the working
// directory. Without `measure` the records are walked and checked as for
// their measures, with the same lines, and every size is 0: what is left is
// their count and which have geometry. Returns Ok, or Failed after printing
// the lines of the failure.
Status recordShapeSizes(const std::string* name, std::vector<double>& sizes,
                        std::vector<bool>& hasGeometry, bool measure = true);

// Ring areas of every polygon record of the working directory, part by part.
// Returns Ok, or Failed after its lines.
Status partAreas(std::vector<double>& areas);

#endif

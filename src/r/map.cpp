// The Map of readShapeFile: shape lists built from the record list, and the
// attribute frame with the record measures (see results.h).
#include "r/results.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/rcall.h"
#include "base/messages.h"

namespace {

// Attributes are set with their value held by the guard: installing a
// symbol may allocate.
void setAttr(rcall::Protect& p, SEXP x, const char* name, SEXP value) {
  p(value);
  Rf_setAttrib(x, Rf_install(name), value);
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

// What the shape lists of one Map share, made once rather than per record:
// the symbols, the names vector of the lists (so no record makes its
// names' CHARSXPs again), integer scalars of small values (shape types,
// counts), and the integer vectors that records repeat (the part starts and
// ring directions of one-part records, a run of records with the same part
// layout, the dim of a run of verts matrices of one size). Every shared
// vector is marked so that R copies it before any change. Its vectors live
// in `holder`, which the builder keeps protected; the kit's own fields only
// mirror them, so that a record finds them without a call into R. The kit
// holds nothing to destroy: it lives where R may jump.
struct ShapeKit {
  static constexpr int kScalars = 1024;
  enum Slot { kNames, kScalarSlot, kEmpty, kLastParts, kLastRingDir, kLastDim, kSlots };
  SEXP holder;
  SEXP names;
  SEXP scalars;
  SEXP measure;  // symbol of the measure element: areas or length
  SEXP empty;
  SEXP last[kSlots];
  int32_t lastRows;  // the rows of last[kLastDim]
  SEXP small[kScalars];

  // Makes the kit, its holder held by the builder's guard.
  void make(rcall::Protect& p, std::initializer_list<const char*> elements, const char* measureName) {
    holder = p(Rf_allocVector(VECSXP, kSlots));
    names = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(elements.size()));
    SET_VECTOR_ELT(holder, kNames, names);
    R_xlen_t i = 0;
    for (const char* s : elements) SET_STRING_ELT(names, i++, Rf_mkChar(s));
    MARK_NOT_MUTABLE(names);
    scalars = Rf_allocVector(VECSXP, kScalars);
    SET_VECTOR_ELT(holder, kScalarSlot, scalars);
    empty = Rf_allocVector(INTSXP, 0);
    MARK_NOT_MUTABLE(empty);
    SET_VECTOR_ELT(holder, kEmpty, empty);
    measure = measureName ? Rf_install(measureName) : R_NilValue;
    for (SEXP& x : last) x = R_NilValue;
    lastRows = -1;
    for (SEXP& x : small) x = R_NilValue;
  }

  SEXP scalar(int32_t v) {
    if (v < 0 || v >= kScalars) return Rf_ScalarInteger(v);
    SEXP& s = small[v];
    if (s == R_NilValue) {
      s = Rf_ScalarInteger(v);
      MARK_NOT_MUTABLE(s);
      SET_VECTOR_ELT(scalars, v, s);
    }
    return s;
  }

  // An integer vector holding v[0..n-1]: the shared one of the last record
  // when it holds the same, else a new one that becomes the last.
  SEXP ints(Slot slot, const int32_t* v, int32_t n) {
    if (n == 0) return empty;
    if (n == 1 && v[0] >= 0 && v[0] < kScalars) return scalar(v[0]);
    SEXP x = last[slot];
    if (x != R_NilValue && XLENGTH(x) == n &&
        std::memcmp(INTEGER(x), v, static_cast<size_t>(n) * sizeof(int)) == 0)
      return x;
    x = Rf_allocVector(INTSXP, n);
    fillInt(x, v, n);
    MARK_NOT_MUTABLE(x);
    SET_VECTOR_ELT(holder, slot, x);
    last[slot] = x;
    return x;
  }

  // A matrix of rows x 2 doubles, its dim shared along a run of one size,
  // made in `list` at `slot` (which protects it).
  SEXP matrix2(SEXP list, R_xlen_t slot, int32_t rows) {
    SEXP m = newReal(list, slot, 2 * static_cast<R_xlen_t>(rows));
    if (rows != lastRows) {
      SEXP dim = Rf_allocVector(INTSXP, 2);
      INTEGER(dim)[0] = rows;
      INTEGER(dim)[1] = 2;
      MARK_NOT_MUTABLE(dim);
      SET_VECTOR_ELT(holder, kLastDim, dim);
      last[kLastDim] = dim;
      lastRows = rows;
    }
    SEXP cell = Rf_cons(last[kLastDim], R_NilValue);
    SET_TAG(cell, R_DimSymbol);
    SET_ATTRIB(m, cell);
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

// Sets the attributes of x in the order given, as one pairlist: tags[i]
// with values[i], each value protected already. x has no attributes before
// and is protected.
void setAttributes(SEXP x, const SEXP* tags, const SEXP* values, int n) {
  SEXP attrs = Rf_allocList(n);
  SET_ATTRIB(x, attrs);
  for (int i = 0; i < n; ++i, attrs = CDR(attrs)) {
    SETCAR(attrs, values[i]);
    SET_TAG(attrs, tags[i]);
  }
}

// Each shape list is made in its place in `shapes`, which protects it and,
// through it, everything it holds, so that a record is built without a
// PROTECT of its own.

// Shape list of a point record, in shapes[k]: verts (1 x 2, or 1 x 4 with z
// and m for PointZ) and shp.type; attributes names and shp.type.
void pointShape(SEXP shapes, R_xlen_t k, const ShpFile& shp, const ShpRecord& r, bool withZ, ShapeKit& kit) {
  const int cols = withZ ? 4 : 2;
  SEXP shape = Rf_allocVector(VECSXP, 2);
  SET_VECTOR_ELT(shapes, k, shape);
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
}

// Shape list of a polyline or polygon record, in shapes[k]: 8 elements, 12
// with Z and M; its attributes repeat the counts, type, box, measure, Z and
// M and ring directions. A record without geometry gets the same elements,
// empty: no vertex, no part, shp.type 0, a box and ranges of NA, and a
// length of NA. `areas` for a file of polygons, whose measure element holds
// each part's area (partArea). Returns the record's measure as
// measureRecords gives it: the sum of its parts' areas, or its length (0
// without geometry).
double polyShape(SEXP shapes, R_xlen_t k, const ShpFile& shp, const ShpRecord& r, bool areas, bool withZ,
                 ShapeKit& kit) {
  const bool geo = r.isPoly();
  const bool hasZ = r.geometry == Geometry::PolyZ;
  const ShpPoly g = geo ? shp.poly(r) : ShpPoly{nullptr, 0, 0, nullptr, nullptr, nullptr};
  const int32_t np = g.numParts;
  const int32_t nv = g.numPoints;
  SEXP shape = Rf_allocVector(VECSXP, withZ ? 12 : 8);
  SET_VECTOR_ELT(shapes, k, shape);
  SET_VECTOR_ELT(shape, 0, kit.ints(ShapeKit::kLastParts, g.parts, np));
  SEXP verts = kit.matrix2(shape, 1, nv);
  double* v = REAL(verts);
  for (int32_t i = 0; i < nv; ++i) {
    v[i] = g.points[i].x;
    v[i + nv] = g.points[i].y;
  }
  SEXP type = kit.scalar(geo ? r.shapeType : 0);
  SET_VECTOR_ELT(shape, 2, type);
  SEXP nVerts = kit.scalar(nv);
  SET_VECTOR_ELT(shape, 3, nVerts);
  SEXP nParts = kit.scalar(np);
  SET_VECTOR_ELT(shape, 4, nParts);
  const double noBox[4] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL};
  SEXP bbox = newReal(shape, 5, 4);
  fillReal(bbox, geo ? g.box : noBox, 4);
  SEXP ringDir = kit.ints(ShapeKit::kLastRingDir, g.ringDir, np);
  SET_VECTOR_ELT(shape, 6, ringDir);
  // The measure, taken while the record's vertices are at hand.
  double size = 0;
  SEXP measure;
  if (areas) {
    measure = newReal(shape, 7, np);
    double* a = REAL(measure);
    for (int32_t p = 0; p < np; ++p) {
      a[p] = partArea(g, p);
      size += a[p];
    }
  } else {
    measure = newReal(shape, 7, 1);
    if (geo) size = recordLength(g);
    REAL(measure)[0] = geo ? size : NA_REAL;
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
    const SEXP values[] = {kit.names, nVerts, nParts, type, bbox, measure, VECTOR_ELT(shape, 8),
                           VECTOR_ELT(shape, 9), VECTOR_ELT(shape, 10), VECTOR_ELT(shape, 11),
                           ringDir};
    setAttributes(shape, tags, values, 11);
  } else {
    const SEXP tags[] = {R_NamesSymbol, s.nVerts, s.nParts, s.shpType, s.bbox, kit.measure, s.ringDir};
    const SEXP values[] = {kit.names, nVerts, nParts, type, bbox, measure, ringDir};
    setAttributes(shape, tags, values, 7);
  }
  return size;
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
  const bool points = type == ShapeType::Point || type == ShapeType::PointZ;
  const bool areas = type == ShapeType::Polygon || type == ShapeType::PolygonZ;
  const bool withZ = type == ShapeType::PointZ || type == ShapeType::PolyLineZ || type == ShapeType::PolygonZ;
  const char* measureName = points ? nullptr : areas ? "area_mdm" : "length_mdm";
  // The measure column is what a second reading of the main files
  // measures. The records read moments ago are the ones it reads, so they
  // are measured in memory as their shapes are made, and the lines that
  // reading prints (a warning for each record of a type the parser does not
  // read) are printed again, in order.
  const Family family = type == ShapeType::PolyLine || type == ShapeType::Polygon ? Family::Poly : Family::PolyZ;
  std::vector<double> sizes(points ? 0 : shp->records.size(), 0.0);
  std::vector<bool> hasGeometry(sizes.size(), false);
  std::vector<double> measures;
  return rcall::build([&](rcall::Protect& p) {
    SEXP map = p(Rf_allocVector(VECSXP, 2));
    SEXP shapes = Rf_allocVector(VECSXP, shp->recordCount);
    SET_VECTOR_ELT(map, 0, shapes);
    ShapeKit kit;
    const char* measure = areas ? "areas" : "length";
    if (points)
      kit.make(p, {"verts", "shp.type"}, nullptr);
    else if (withZ)
      kit.make(p, {"Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", measure,
                   "zRange", "zArray", "mRange", "mArray"},
               measure);
    else
      kit.make(p, {"Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", measure},
               measure);
    const R_xlen_t n = shp->recordCount;
    const ShpRecord* records = shp->records.data();
    if (points) {
      for (R_xlen_t k = 0; k < n; ++k) pointShape(shapes, k, *shp, records[k], withZ, kit);
    } else {
      for (R_xlen_t k = 0; k < n; ++k) {
        const ShpRecord& r = records[k];
        if (!handles(family, r.shapeType)) printError(text::ignoringNull);
        sizes[k] = polyShape(shapes, k, *shp, r, areas, withZ, kit);
        hasGeometry[k] = r.isPoly();
      }
      measures = measureColumn(true, sizes, hasGeometry, chainRows(tables));
    }
    SET_VECTOR_ELT(map, 1, attributeFrame(p, tables, tables.first(), measureName, &measures));

    setAttr(p, shapes, "shp.type", Rf_mkString(points ? "point" : areas ? "poly" : "arc"));
    if (!points) {
      setAttr(p, shapes, "nshps", Rf_ScalarInteger(shp->recordCount));
      const double lo[4] = {shp->xmin, shp->ymin, 0, 0};
      const double hi[4] = {shp->xmax, shp->ymax, 0, 0};
      setAttr(p, shapes, "minbb", rcall::doubles(p, std::vector<double>(lo, lo + 4)));
      setAttr(p, shapes, "maxbb", rcall::doubles(p, std::vector<double>(hi, hi + 4)));
      Rf_classgets(shapes, p(Rf_mkString("ShapeList")));
    }
    rcall::setNames(p, map, {"Shapes", "att.data"});
    Rf_classgets(map, p(Rf_mkString("Map")));
    return map;
  });
}

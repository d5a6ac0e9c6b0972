// Test-only routines: the format layers' internals reached from the tests
// (byte order, headers, record lists, parsed tables). Registered in init.cpp
// under names that start with quadrix_.
#include "testhooks.h"

#include "base/rcall.h"
#include "dbf/dbf.h"
#include "shp/records.h"

#define R_NO_REMAP
#include <R.h>

SEXP quadrix_readEndian(SEXP bytes) {
  if (TYPEOF(bytes) != RAWSXP || XLENGTH(bytes) != 4)
    Rf_error("argument 'bytes' must be a raw vector of length 4");
  SEXP res = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(res)[0] = readBigEndian(RAW(bytes), 4);
  INTEGER(res)[1] = readLittleEndian(RAW(bytes), 4);
  UNPROTECT(1);
  return res;
}

// list(status, fileCode, fileLength, version, shapeType, box[8]).
SEXP quadrix_parseHeader(SEXP path) {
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


// For tests: the main files of `paths` read into one record list, each by the
// parser of its header's shape type, as the reading entry points do.
// list(status, recordCount, partCount, box, records); each record
// list(number, contentLength, shapeType, kind, xy, z, m, box, parts, ringDir,
// zRange, mRange). With dump, printShape prints the list.
SEXP quadrix_parseRecords(SEXP paths, SEXP dump) {
  return rcall::entry("quadrix_parseRecords", [&]() -> SEXP {
    rcall::requireString(paths, "paths");
    const bool print = rcall::scalarInteger(dump, "dump") != 0;
    ShpFile shp;
    int status = 1;
    for (R_xlen_t i = 0; i < XLENGTH(paths) && status == 1; ++i) {
      FilePtr f = openMainFile(R_CHAR(STRING_ELT(paths, i)), shp, i > 0);
      if (!f) {
        status = -1;
        break;
      }
      status = parseByType(f.get(), shp);
    }
    if (print) printShape(&shp);
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 5));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SET_VECTOR_ELT(res, 1, Rf_ScalarInteger(shp.recordCount));
      SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(shp.partCount));
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 3, box);
      REAL(box)[0] = shp.xmin, REAL(box)[1] = shp.ymin;
      REAL(box)[2] = shp.xmax, REAL(box)[3] = shp.ymax;
      SEXP recs = Rf_allocVector(VECSXP, shp.recordCount);
      SET_VECTOR_ELT(res, 4, recs);
      R_xlen_t k = 0;
      for (const ShpRecord& r : shp.records) {
        SEXP e = Rf_allocVector(VECSXP, 12);
        SET_VECTOR_ELT(recs, k++, e);
        SET_VECTOR_ELT(e, 0, Rf_ScalarInteger(r.number));
        SET_VECTOR_ELT(e, 1, Rf_ScalarInteger(r.contentLength));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(r.shapeType));
        const char* const kinds[] = {"none", "point", "pointZ", "poly", "polyZ"};
        SET_VECTOR_ELT(e, 3, Rf_mkString(kinds[static_cast<int>(r.geometry)]));
        auto reals = [&](int slot, const double* v, R_xlen_t n) {
          SEXP x = Rf_allocVector(REALSXP, n);
          SET_VECTOR_ELT(e, slot, x);
          for (R_xlen_t j = 0; j < n; ++j) REAL(x)[j] = v[j];
        };
        auto ints = [&](int slot, const int32_t* v, R_xlen_t n) {
          SEXP x = Rf_allocVector(INTSXP, n);
          SET_VECTOR_ELT(e, slot, x);
          for (R_xlen_t j = 0; j < n; ++j) INTEGER(x)[j] = v[j];
        };
        const ShpPoint* at = shp.points.data() + r.firstPoint;
        if (r.geometry == Geometry::Point || r.geometry == Geometry::PointZ) {
          const double xy[2] = {at->x, at->y};
          reals(4, xy, 2);
          if (r.geometry == Geometry::PointZ) {
            reals(5, shp.z.data() + r.firstPoint, 1);
            reals(6, shp.m.data() + r.firstPoint, 1);
          }
        } else if (r.isPoly()) {
          const ShpPoly g = shp.poly(r);
          SEXP xy = Rf_allocMatrix(REALSXP, g.numPoints, 2);
          SET_VECTOR_ELT(e, 4, xy);
          for (int32_t j = 0; j < g.numPoints; ++j) {
            REAL(xy)[j] = g.points[j].x;
            REAL(xy)[j + g.numPoints] = g.points[j].y;
          }
          reals(7, g.box, 4);
          ints(8, g.parts, g.numParts);
          ints(9, g.ringDir, g.numParts);
          if (r.geometry == Geometry::PolyZ) {
            reals(5, shp.z.data() + r.firstPoint, g.numPoints);
            reals(6, shp.m.data() + r.firstPoint, g.numPoints);
            reals(10, r.zRange, 2);
            reals(11, r.mRange, 2);
          }
        }
        rcall::setNames(e, {"number", "contentLength", "shapeType", "kind", "xy", "z", "m",
                            "box", "parts", "ringDir", "zRange", "mRange"});
      }
      rcall::setNames(res, {"status", "recordCount", "partCount", "box", "records"});
      UNPROTECT(1);
      return res;
    });
  });
}

// For tests: list(header, fields, version, year, month, day, numRecords,
// headerLength, recordLength, numFields, table); table is a list of
// list(name, type, length, values), one per field.
SEXP quadrix_parseDbf(SEXP path, SEXP dumpTo) {
  return rcall::entry("quadrix_parseDbf", [&]() -> SEXP {
    rcall::requireString(path, "path");
    if (dumpTo != R_NilValue) rcall::requireString(dumpTo, "dumpTo");
    DbfTable t;
    int header = -1, fields = NA_INTEGER;
    {
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{"cannot open 'path'"};
      header = parseDbfHeader(f.get(), &t);
      if (header == 1) fields = parseFields(f.get(), &t);
    }
    if (dumpTo != R_NilValue && fields == 1) {
      FilePtr out = openFile(rcall::firstString(dumpTo), "wb");
      if (!out) throw rcall::RError{"cannot create 'dumpTo'"};
      printDbfTo(out.get(), t);
    }
    return rcall::unwindProtect([&] {
      SEXP res = PROTECT(Rf_allocVector(VECSXP, 11));
      const int ints[10] = {header,
                            fields,
                            static_cast<int>(t.version),
                            static_cast<int>(t.year),
                            static_cast<int>(t.month),
                            static_cast<int>(t.day),
                            static_cast<int>(t.numRecords),
                            static_cast<int>(t.headerLength),
                            static_cast<int>(t.recordLength),
                            t.numFields};
      for (int i = 0; i < 10; ++i) SET_VECTOR_ELT(res, i, Rf_ScalarInteger(ints[i]));
      SEXP table = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(t.fields.size()));
      SET_VECTOR_ELT(res, 10, table);
      // Values exist only for a table whose fields were read whole.
      const uint32_t rows = fields == 1 ? t.numRecords : 0;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const DbfField& f = t.fields[i];
        SEXP e = Rf_allocVector(VECSXP, 4);
        SET_VECTOR_ELT(table, static_cast<R_xlen_t>(i), e);
        SET_VECTOR_ELT(e, 0, Rf_ScalarString(dbfText(f.name)));
        const char type[2] = {f.type, '\0'};
        SET_VECTOR_ELT(e, 1, Rf_mkString(type));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(f.length));
        SEXP v = Rf_allocVector(STRSXP, rows);
        SET_VECTOR_ELT(e, 3, v);
        for (uint32_t r = 0; r < rows; ++r) {
          const DbfText text = t.value(r, i);
          SET_STRING_ELT(v, r, t.decoder.text(text.data, text.size));
        }
        rcall::setNames(e, {"name", "type", "length", "values"});
      }
      rcall::setNames(res, {"header", "fields", "version", "year", "month", "day", "numRecords",
                            "headerLength", "recordLength", "numFields", "table"});
      UNPROTECT(1);
      return res;
    });
  });
}

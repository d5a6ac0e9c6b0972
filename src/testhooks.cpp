// Test-only routines: internals reached from the tests (byte order,
// headers, record lists, parsed tables, clipping, the permutation table,
// the working shapefile's lifetime, the reference cell weights and grid
// levels that visit every cell for every record). Registered in init.cpp
// under names that start with quadrix_.
#include "testhooks.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/hooks.h"
#include "base/rcall.h"
#include "design/grts.h"
#include "design/grtsarea.h"
#include "design/cellIndex.h"
#include "design/framePolygons.h"
#include "design/grtspts.h"
#include "design/grtslin.h"
#include "design/ranho.h"
#include "design/working.h"
#include "geom/geom.h"
#include "dbf/dbf.h"
#include "r/design.h"
#include "r/frames.h"
#include "r/tables.h"
#include "shp/records.h"
#include "base/messages.h"

#define R_NO_REMAP
#include <R.h>


// Both readers get the same four bytes, so one call shows them side by side: bytes 00 00 00 01
// give 1 in the first element and 16777216 in the second. Anything but a raw vector of exactly
// four bytes is an R error, so neither reader can run past the end.
SEXP quadrix_readEndian(SEXP bytes) {
  return rcall::entry("quadrix_readEndian", [&]() -> SEXP {
    if (TYPEOF(bytes) != RAWSXP || XLENGTH(bytes) != 4) throw rcall::RError{text::rawBytes};
    return rcall::build([&](rcall::Protect&) {
      SEXP res = Rf_allocVector(INTSXP, 2);
      INTEGER(res)[0] = readBigEndian(RAW(bytes), 4);
      INTEGER(res)[1] = readLittleEndian(RAW(bytes), 4);
      return res;
    });
  });
}

// list(status, fileCode, fileLength, version, shapeType, box[8]).
SEXP quadrix_parseHeader(SEXP path) {
  return rcall::entry("quadrix_parseHeader", [&]() -> SEXP {
    rcall::requireString(path, "path");
    // Zeroed first, so a header the parser gives up on part way shows 0 in the fields it did not
    // reach, not indeterminate values.
    ShpHeader h{};
    int status = -1;
    {
      // The file lives in a block of its own, which ends before any R object of the answer is
      // allocated. A path that cannot be opened is an R error, while a header that does not parse
      // is an ordinary answer with its code in status.
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{text::openPath};
      status = quadrix::code(parseHeader(f.get(), &h));
    }
    return rcall::build([&](rcall::Protect& guard) {
      // Only the outer list is registered with the guard. Each element is stored in it straight
      // after its allocation, and from then on the list keeps it reachable for the garbage
      // collector.
      SEXP res = guard(Rf_allocVector(VECSXP, 6));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SET_VECTOR_ELT(res, 1, Rf_ScalarInteger(h.fileCode));
      SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(h.fileLength));
      SET_VECTOR_ELT(res, 3, Rf_ScalarInteger(h.version));
      SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(h.shapeType));
      // Stored in the list before it is filled. Writing through REAL allocates nothing, so the box
      // needs no protection of its own.
      SEXP box = Rf_allocVector(REALSXP, 8);
      SET_VECTOR_ELT(res, 5, box);
      // The x and y bounds come as a corner pair (both minima, then both maxima), but z and m each
      // as minimum then maximum. Tests index the box by this order.
      const double v[8] = {h.xmin, h.ymin, h.xmax, h.ymax, h.zmin, h.zmax, h.mmin, h.mmax};
      for (int i = 0; i < 8; ++i) REAL(box)[i] = v[i];
      rcall::setNames(guard, res, {"status", "fileCode", "fileLength", "version", "shapeType", "box"});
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
    // Starts as success so that the loop condition lets the first path through. The loop goes on
    // only while the last file gave 1, so paths after a failing one are not opened.
    int status = 1;
    for (R_xlen_t i = 0; i < XLENGTH(paths) && status == 1; ++i) {
      // Every path fills the same shp. The last argument is false for the first path and true for
      // the later ones, which is how openMainFile learns that it is continuing a list.
      FilePtr f = openMainFile(R_CHAR(STRING_ELT(paths, i)), shp, i > 0);
      // A file that does not open gives status -1, not an R error, and whatever shp holds by then
      // is still returned.
      if (!f) {
        status = -1;
        break;
      }
      // The routine answers 1 or -1 as the parser does, 0 for a type that
      // no parser reads.
      const quadrix::Status parsed = parseByType(f.get(), shp);
      status = parsed == quadrix::Status::Type ? 0 : quadrix::code(parsed);
    }
    // Printed whatever the status, so a list cut short by a failing file can be looked at too.
    if (print) printShape(&shp);
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 5));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(status));
      SET_VECTOR_ELT(res, 1, Rf_ScalarInteger(shp.recordCount));
      SET_VECTOR_ELT(res, 2, Rf_ScalarInteger(shp.partCount));
      SEXP box = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 3, box);
      REAL(box)[0] = shp.xmin, REAL(box)[1] = shp.ymin;
      REAL(box)[2] = shp.xmax, REAL(box)[3] = shp.ymax;
      // Sized by recordCount but filled by walking shp.records below, so the two must agree: k has
      // to stay below recordCount for the stores to be in range.
      SEXP recs = Rf_allocVector(VECSXP, shp.recordCount);
      SET_VECTOR_ELT(res, 4, recs);
      R_xlen_t k = 0;
      for (const ShpRecord& r : shp.records) {
        // A new R list starts with NULL in every slot, and only the slots that suit the record's
        // geometry are filled. A plain point therefore has NULL for z, m, box, parts, ringDir and
        // the two ranges, and a record of kind "none" also for xy.
        SEXP e = Rf_allocVector(VECSXP, 12);
        SET_VECTOR_ELT(recs, k++, e);
        SET_VECTOR_ELT(e, 0, Rf_ScalarInteger(r.number));
        SET_VECTOR_ELT(e, 1, Rf_ScalarInteger(r.contentLength));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(r.shapeType));
        // Indexed by the numeric value of Geometry, so the order of these names must follow the
        // order of the enumerators. A new enumerator needs a name here as well.
        const char* const kinds[] = {"none", "point", "pointZ", "poly", "polyZ"};
        SET_VECTOR_ELT(e, 3, Rf_mkString(kinds[static_cast<int>(r.geometry)]));
        // The vector is hung on the record before the copy. The record hangs on recs and recs on
        // the guarded res, so one guard covers the whole chain.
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
        // firstPoint is an offset into arrays shared by all records, and the same offset serves
        // points, z and m. The pointer is formed for every kind of record but dereferenced only in
        // the point branch.
        const ShpPoint* at = shp.points.data() + r.firstPoint;
        // A point's xy is a plain vector of two numbers, while a poly record's is a matrix with
        // one row per point. Tests have to look at kind before indexing it.
        if (r.geometry == Geometry::Point || r.geometry == Geometry::PointZ) {
          const double xy[2] = {at->x, at->y};
          reals(4, xy, 2);
          if (r.geometry == Geometry::PointZ) {
            reals(5, shp.z.data() + r.firstPoint, 1);
            reals(6, shp.m.data() + r.firstPoint, 1);
          }
        } else if (r.isPoly()) {
          const ShpPoly g = shp.poly(r);
          // R stores matrices by column, so all x come first and then all y: with 5 points, point
          // 2 has its x at offset 2 and its y at offset 7.
          SEXP xy = Rf_allocMatrix(REALSXP, g.numPoints, 2);
          SET_VECTOR_ELT(e, 4, xy);
          for (int32_t j = 0; j < g.numPoints; ++j) {
            REAL(xy)[j] = g.points[j].x;
            REAL(xy)[j + g.numPoints] = g.points[j].y;
          }
          reals(7, g.box, 4);
          ints(8, g.parts, g.numParts);
          ints(9, g.ringDir, g.numParts);
          // z and m are read only for the kinds that carry them. For a plain poly record the
          // offset is not applied to those arrays at all.
          if (r.geometry == Geometry::PolyZ) {
            reals(5, shp.z.data() + r.firstPoint, g.numPoints);
            reals(6, shp.m.data() + r.firstPoint, g.numPoints);
            reals(10, r.zRange, 2);
            reals(11, r.mRange, 2);
          }
        }
        rcall::setNames(guard, e, {"number", "contentLength", "shapeType", "kind", "xy", "z", "m",
                            "box", "parts", "ringDir", "zRange", "mRange"});
      }
      rcall::setNames(guard, res, {"status", "recordCount", "partCount", "box", "records"});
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
    // NULL means that no dump is wanted. Any other value must pass the same string check as path,
    // and does so before a file is opened.
    if (dumpTo != R_NilValue) rcall::requireString(dumpTo, "dumpTo");
    DbfTable t;
    // fields keeps NA when the header did not parse, so a test can tell "fields never tried" from
    // a failure code of parseFields.
    int header = -1, fields = NA_INTEGER;
    {
      FilePtr f = openFile(rcall::firstString(path), "rb");
      if (!f) throw rcall::RError{text::openPath};
      header = quadrix::code(parseDbfHeader(f.get(), &t));
      // Runs on the same open file right after the header, and only when the header gave 1, since
      // it works on the table that parseDbfHeader filled.
      if (header == 1) fields = quadrix::code(parseFields(f.get(), &t));
    }
    // The dump needs a table read whole. Otherwise the file at dumpTo is not even created, and the
    // caller sees why in header and fields. The dump's handle goes out of scope before the answer
    // is built, so a test can read the file once the call returns.
    if (dumpTo != R_NilValue && fields == 1) {
      FilePtr out = openFile(rcall::firstString(dumpTo), "wb");
      if (!out) throw rcall::RError{text::createDump};
      printDbfTo(out.get(), t);
    }
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 11));
      // These ten values fill slots 0 to 9 in the order of the first ten names given to setNames
      // at the end. The table takes slot 10. A value added here means changing the list's length,
      // the loop bound and the names together.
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
      // One entry for each field gathered, even when parseFields failed. In that case each entry's
      // values is an empty character vector, because rows is 0.
      SEXP table = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(t.fields.size()));
      SET_VECTOR_ELT(res, 10, table);
      // Values exist only for a table whose fields were read whole.
      const uint32_t rows = fields == 1 ? t.numRecords : 0;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const DbfField& f = t.fields[i];
        SEXP e = Rf_allocVector(VECSXP, 4);
        SET_VECTOR_ELT(table, static_cast<R_xlen_t>(i), e);
        // The CHARSXP can go straight in unguarded, because Rf_ScalarString protects its argument
        // while it allocates the vector around it.
        SET_VECTOR_ELT(e, 0, Rf_ScalarString(dbfText(f.name)));
        // The type is a single character, so it is given a terminator to make a C string. A zero
        // byte as type shows as an empty string.
        const char type[2] = {f.type, '\0'};
        SET_VECTOR_ELT(e, 1, Rf_mkString(type));
        SET_VECTOR_ELT(e, 2, Rf_ScalarInteger(f.length));
        SEXP v = Rf_allocVector(STRSXP, rows);
        SET_VECTOR_ELT(e, 3, v);
        // Goes down one column at a time, but value() takes the row first and the field second. v
        // already hangs on the guarded list, so the strings made for each row cannot cause it to
        // be collected.
        for (uint32_t r = 0; r < rows; ++r) {
          const DbfText text = t.value(r, i);
          SET_STRING_ELT(v, r, tableText(t.decoder, text.data, text.size));
        }
        rcall::setNames(guard, e, {"name", "type", "length", "values"});
      }
      rcall::setNames(guard, res, {"header", "fields", "version", "year", "month", "day", "numRecords",
                            "headerLength", "recordLength", "numFields", "table"});
      return res;
    });
  });
}

// ---- Geometry, addresses and the working shapefile ------------------------------

SEXP quadrix_clipPolygonArea(SEXP rect, SEXP x, SEXP y) {
  return rcall::entry("quadrix_clipPolygonArea", [&]() -> SEXP {
    rcall::requireDouble(rect, "rect");
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    if (XLENGTH(rect) != 4) rcall::argError("rect", text::holdsBox);
    // The ring's length is taken from x, and y must match it exactly; a longer y is refused too,
    // unlike in cellArgs, where extra values are accepted.
    const int n = rcall::length32(x, "x");
    if (XLENGTH(y) != n) rcall::argError("y", text::asLongAsX);
    double res[2];
    {
      std::vector<Vertex> v(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) v[i] = Vertex{REAL(x)[i], REAL(y)[i]};
      // The two integers are the first and last vertex index, both inclusive, so a ring of 5
      // vertices is passed as 0 and 4. polygonArea takes the count instead. An empty ring passes
      // -1 as its last index.
      res[0] = clipPolygonArea(REAL(rect), v.data(), 0, n - 1);
      res[1] = polygonArea(v.data(), n);
    }
    // The guard goes unnamed because there is a single allocation and nothing after it allocates,
    // so the collector has no chance to run before the vector is returned.
    return rcall::build([&](rcall::Protect&) {
      SEXP out = Rf_allocVector(REALSXP, 2);
      REAL(out)[0] = res[0];
      REAL(out)[1] = res[1];
      return out;
    });
  });
}

SEXP quadrix_clipEdge(SEXP rect, SEXP s, SEXP p, SEXP edge) {
  return rcall::entry("quadrix_clipEdge", [&]() -> SEXP {
    rcall::requireDouble(rect, "rect");
    rcall::requireDouble(s, "s");
    rcall::requireDouble(p, "p");
    if (XLENGTH(rect) != 4) rcall::argError("rect", text::holdsBox);
    if (XLENGTH(s) != 2) rcall::argError("s", text::holdsPoint);
    if (XLENGTH(p) != 2) rcall::argError("p", text::holdsPoint);
    const int b = rcall::scalarInteger(edge, "edge");
    const Vertex vs{REAL(s)[0], REAL(s)[1]};
    const Vertex vp{REAL(p)[0], REAL(p)[1]};
    Vertex q{NA_REAL, NA_REAL};
    // Called for every pair, also when both points lie on the same side of the edge, so a test can
    // see what intersect does with input that has no crossing.
    clip::intersect(REAL(rect), &vs, &vp, b, &q);
    // The two inside results are turned into doubles because one real vector carries them together
    // with the crossing point.
    const double res[4] = {static_cast<double>(clip::inside(REAL(rect), &vs, b)),
                           static_cast<double>(clip::inside(REAL(rect), &vp, b)), q.x, q.y};
    return rcall::build([&](rcall::Protect&) {
      SEXP out = Rf_allocVector(REALSXP, 4);
      for (int i = 0; i < 4; ++i) REAL(out)[i] = res[i];
      return out;
    });
  });
}

SEXP quadrix_lineLength(SEXP segment, SEXP rect) {
  return rcall::entry("quadrix_lineLength", [&]() -> SEXP {
    rcall::requireDouble(segment, "segment");
    rcall::requireDouble(rect, "rect");
    if (XLENGTH(segment) != 4) rcall::argError("segment", text::holdsSegment);
    if (XLENGTH(rect) != 4) rcall::argError("rect", text::holdsBox);
    const double* s = REAL(segment);
    // Preset to NA so that a segment which lineLength rejects without writing end points cannot be
    // mistaken for one clipped to real coordinates.
    double clipped[4] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL};
    // Passes a buffer for the clipped end points, whereas LineCells below passes null because it
    // needs only the length. lineLength has to go on accepting both.
    const double len = lineLength(s[0], s[1], s[2], s[3], REAL(rect), clipped);
    return rcall::unwindProtect([&] {
      SEXP res = Rf_allocVector(REALSXP, 5);
      REAL(res)[0] = len;
      for (int i = 0; i < 4; ++i) REAL(res)[i + 1] = clipped[i];
      return res;
    });
  });
}

SEXP quadrix_perms() {
  return rcall::entry("quadrix_perms", [] {
    return rcall::build([](rcall::Protect& p) {
      // Protected, unlike the single vectors of the hooks above, because each Rf_mkChar in the
      // loop may allocate and so set off a collection while the vector is being filled.
      SEXP res = p(Rf_allocVector(STRSXP, 24));
      for (int i = 0; i < 24; ++i) SET_STRING_ELT(res, i, Rf_mkChar(perms[i]));
      return res;
    });
  });
}

// Holds a working shapefile for `rounds` rounds of 10 ms, checking for a user
// interrupt in each, and returns its path: an interrupt must remove it.
SEXP quadrix_holdWorkingShapefile(SEXP rounds) {
  return rcall::entry("quadrix_holdWorkingShapefile", [&]() -> SEXP {
    const int n = rcall::scalarInteger(rounds, "rounds");
    std::string path;
    {
      // The shapefile belongs to this block. It ends when the rounds are over, and equally when an
      // exception passes through, so both ways out run its destructor.
      WorkingShapefile ws;
      if (!quadrix::ok(ws.create())) throw rcall::RError{text::createWorking};
      // Copied out because ws is gone by the time the answer is built. The path returned is that
      // of a shapefile whose owner has already been destroyed, which lets a test look for
      // leftovers.
      path = ws.path();
      for (int i = 0; i < n; ++i) {
        // Checked before each sleep, so an interrupt waits for at most about one round. With
        // rounds = 100 the hold lasts about a second; with 0 or less the loop is skipped and the
        // path comes back at once.
        rcall::checkInterrupt();
        usleep(10000);
      }
    }
    return rcall::unwindProtect([&] { return Rf_mkString(path.c_str()); });
  });
}

SEXP quadrix_buildWorkingShapefile(SEXP fileNamePrefix, SEXP ids, SEXP path) {
  return rcall::entry("quadrix_buildWorkingShapefile", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    rcall::requireInteger(ids, "ids");
    rcall::requireString(path, "path");
    const int n = rcall::length32(ids, "ids");
    quadrix::Status status;
    {
      // The output is opened in an inner block so that its handle is released before the answer is
      // returned and the test reads the file. Failing to create it is an R error, while a failed
      // build is answered with FALSE.
      FilePtr out = openFile(rcall::firstString(path), "wb");
      if (!out) throw rcall::RError{text::createPath};
      std::vector<int32_t> idv(INTEGER(ids), INTEGER(ids) + n);
      std::string source;
      // The prefix lacks the extension, so "roads" becomes "roads.shp". For a NULL prefix,
      // buildWorkingShapefile gets a null pointer and not an empty name, which keeps the two cases
      // apart.
      if (fileNamePrefix != R_NilValue) source = rcall::firstString(fileNamePrefix) + ".shp";
      status = buildWorkingShapefile(out.get(), fileNamePrefix != R_NilValue ? &source : nullptr,
                                     idv.data(), n);
    }
    return rcall::build([&](rcall::Protect&) { return Rf_ScalarLogical(quadrix::ok(status)); });
  });
}

// ---- Line sampling ------------------------------------------------------------

SEXP quadrix_linSampleReference(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy,
                                SEXP ids, SEXP weights) {
  // Only the walk handed in is particular to this hook; the arguments pass through lineSampleCall
  // untouched. A test that compares results is therefore comparing walks.
  return lineSampleCall("quadrix_linSampleReference", lineSampleWalk, fileNamePrefix, xc, yc, dx,
                        dy, ids, weights);
}

// ---- Grid levels and cell weights ---------------------------------------------

// The literal cell weights: every cell tested for every point, every segment
// and every ring clipped against every cell. The library's own must give
// these results bit for bit.
namespace {

// The cells of one call of the reference weights.
struct Cells {
  // The output, N long and owned by the caller, as are all the arrays here. The add() routines
  // only ever add to it, so it must be zeroed before the walk starts.
  double* weights;
  // xc and yc are the right and upper edges of the cells, not their centres: cell k runs from
  // xc[k] - w to xc[k] and from yc[k] - h to yc[k].
  const double* xc;
  const double* yc;
  double w, h;
  int32_t N;
  // Indexed by the position i that the walk hands to add(), not by cell and not by record number.
  const double* wts;
};

// A point adds its weight to every cell that holds it (left and lower
// edges open).
struct PointCells {
  // A set of compile-time choices for cellReference: which layout the walk reads, which records it
  // keeps, which messages it prints and what one record adds. LineCells offers the same four
  // members, and another kind would have to as well.
  static constexpr Layout layout = Layout::Point;
  static constexpr Keep keep = Keep::NonNull;
  static const WalkLines& lines() { return pointWalkLines; }
  static void add(const Cells& c, const WalkRecord& rec, int32_t i) {
    // The half-open test counts a point on a shared edge once. With w = 1 and x = 3, the cell with
    // xc = 3 takes it (2 < 3 and 3 <= 3), but the cell with xc = 4 does not (3 < 3 is false).
    for (int32_t k = 0; k < c.N; ++k)
      if (c.xc[k] - c.w < rec.x && rec.x <= c.xc[k] && c.yc[k] - c.h < rec.y && rec.y <= c.yc[k])
        c.weights[k] += c.wts[i];
  }
};

// A line adds its length within each cell, times its weight.
struct LineCells {
  static constexpr Layout layout = Layout::Poly;
  static constexpr Keep keep = Keep::WithGeometry;
  static const WalkLines& lines() { return cellWalkLines; }
  static void add(const Cells& c, const WalkRecord& rec, int32_t i) {
    const Vertex* p = rec.points.data();
    // Part by part: the step between two parts is no segment.
    for (int32_t part = 0; part < rec.numParts(); ++part) {
      // A part ends where the next one starts, and the last ends at the point count. With parts
      // {0, 4} and 7 points, the segments are 0-1, 1-2, 2-3, then 4-5, 5-6; the jump 3-4 is left
      // out.
      const int32_t end = part + 1 < rec.numParts() ? rec.parts[part + 1] : rec.numPoints();
      // The test on j + 1 keeps the segment's second point inside the part, so a part with a
      // single point adds nothing.
      for (int32_t j = rec.parts[part]; j + 1 < end; ++j) {
        // Checked once per segment, before the pass over all the cells, so a long line over a
        // large grid can still be stopped.
        rcall::interruptPoint();
        for (int32_t k = 0; k < c.N; ++k) {
          const double rect[4] = {c.xc[k] - c.w, c.yc[k] - c.h, c.xc[k], c.yc[k]};
          c.weights[k] += lineLength(p[j].x, p[j].y, p[j + 1].x, p[j + 1].y, rect, nullptr) * c.wts[i];
        }
      }
    }
  }
};

// Every cell's weight set to 0, then Kind::add() of each chosen record the
// walk of Kind's layout keeps; Failed after the allocation line of Kind's
// lines when the ids' index cannot be held.
template <class Kind>
quadrix::Status cellReference(double* celWts, const double* xc, const double* yc, double w,
                              double h, int32_t N, const ShpHeader* header, FILE* fp,
                              const int32_t* ids, const double* wts, int32_t m) {
  // Done before anything that can fail, so the caller finds zeros and not old values if the index
  // cannot be built.
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  const Cells cells{celWts, xc, yc, w, h, N, wts};
  try {
    // Built inside the try because it allocates. It is handed to the walk by pointer and so has to
    // live until walkChosen returns.
    const IdIndex index(ids, m);
    return walkChosen(fp, *header, Kind::layout, &index, Kind::lines(), Kind::keep,
                      [&](const WalkRecord& rec, int32_t i) {
                        Kind::add(cells, rec, i);
                        return quadrix::Status::Ok;
                      });
  } catch (std::bad_alloc&) {
    // Reached when memory runs out in the index or anywhere in the walk. Other exceptions are not
    // caught here and pass on to the caller.
    printError(Kind::lines().alloc);
    return quadrix::Status::Failed;
  }
}

quadrix::Status areaIntersectionReference(double* celWts, const double* xc, const double* yc,
                                          double w, double h, int32_t N, const ShpHeader* header,
                                          FILE* fp, const int32_t* ids, const double* wts,
                                          int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    // One running sum per cell, allocated once and cleared for each record with several rings. A
    // negative N gives an empty vector here, where a plain cast would ask for a huge one.
    std::vector<double> acc(static_cast<size_t>(N > 0 ? N : 0));
    const IdIndex index(ids, m);
    // Kept outside the walk so that its capacity is reused from ring to ring.
    std::vector<Vertex> ring;
    return walkChosen(fp, *header, Layout::Poly, &index, cellWalkLines, Keep::WithGeometry,
                   [&](const WalkRecord& rec, int32_t i) {
                     const Vertex* pts = rec.points.data();
                     const int32_t numPoints = rec.numPoints();
                     if (rec.numParts() <= 1) {
                       // One ring: all vertices, whatever its part start says.
                       for (int32_t k = 0; k < N; ++k) {
                         // Clipping a large ring against many cells is long: a check every
                         // 64 cells costs nothing beside the clipping.
                         if ((k & 63) == 0) rcall::interruptPoint();
                         const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
                         // Added without a test of the sign, unlike the sums over several rings
                         // below, so the result rests on what clipPolygonArea returns for the
                         // ring's direction.
                         celWts[k] += clipPolygonArea(rect, pts, 0, numPoints - 1) * wts[i];
                       }
                       return quadrix::Status::Ok;
                     }
                     // Several rings: the signed areas of all rings are summed per cell
                     // before the sign is tested, so holes subtract from the rings around
                     // them and a cell with a net of 0 or less is left unchanged.
                     std::fill(acc.begin(), acc.end(), 0.0);
                     for (int32_t p = 0; p < rec.numParts(); ++p) {
                       const int32_t begin = rec.parts[p];
                       const int32_t end = p + 1 < rec.numParts() ? rec.parts[p + 1] : numPoints;
                       try {
                         // Has a handler of its own so that running out of memory here prints the
                         // shape parser's message. Without it, the outer handler would print the
                         // walk's allocation line instead.
                         ring.assign(pts + begin, pts + end);
                       } catch (std::bad_alloc&) {
                         printError(text::allocatingShapeParser);
                         return quadrix::Status::Failed;
                       }
                       const int32_t n = end - begin;
                       for (int32_t k = 0; k < N; ++k) {
                         if ((k & 63) == 0) rcall::interruptPoint();
                         const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
                         // The weight goes in before the sign test. A cell holding 4 of an outer
                         // ring and -1 of its hole, with weight 2, gathers 8 - 2 = 6.
                         acc[k] += clipPolygonArea(rect, ring.data(), 0, n - 1) * wts[i];
                       }
                     }
                     // Runs only after the last ring. Testing ring by ring would drop the negative
                     // areas of holes and count them as filled: in the case above, 8 and not 6.
                     for (int32_t k = 0; k < N; ++k)
                       if (acc[k] > 0) celWts[k] += acc[k];
                     return quadrix::Status::Ok;
                   });
  } catch (std::bad_alloc&) {
    printError(cellWalkLines.alloc);
    return quadrix::Status::Failed;
  }
}

// The reference of a shape type's cell weights, with the library's name
// for them; null for a type that has none.
CellWeightFcn referenceCellWeights(int32_t shapeType, const char** name) {
  // Asked first for two reasons: it fills in name, and its null answer decides which shape types
  // have no weights. The reference thus accepts exactly the types the library accepts.
  const CellWeightFcn own = cellWeightFcn(shapeType, name);
  if (!own) return nullptr;
  // Points and polylines are named, and every other type that got past the null test goes to the
  // polygon routine. A further type with weights of its own would need a branch here.
  return shapeType == ShapeType::Point      ? cellReference<PointCells>
         : shapeType == ShapeType::PolyLine ? cellReference<LineCells>
                                            : areaIntersectionReference;
}

// numLevels' grid with the reference cell weights, which walk the working
// shapefile at every level (nothing of it held in memory).
quadrix::Status referenceGridLevels(const std::string* source, const int32_t* ids,
                                    const double* wts, int32_t numIds, const LevelArgs& a,
                                    Grid& g) {
  // ws must outlive refineLevels: the stream from build() is read at every level and is not closed
  // in this function.
  WorkingShapefile ws;
  ShpHeader h;
  FILE* in = ws.build(source, ids, numIds, h, gridShapefileLines, nullptr);
  if (!in) return quadrix::Status::Failed;
  CellWeigher weigher;
  const CellWeightFcn fcn = referenceCellWeights(h.shapeType, &weigher.name);
  // For a shape type without cell weights, weigh is left unset and refineLevels is handed the
  // weigher like that.
  if (fcn)
    weigher.weigh = [&](double* celWt, const double* xc, const double* yc, double d, int32_t count) {
      // The cell size d is passed as both width and height, as the cells of the grid are square.
      // The lambda refers to this function's locals, so it must not be kept after refineLevels
      // returns.
      return fcn(celWt, xc, yc, d, d, count, &h, in, ids, wts, numIds);
    };
  return refineLevels(h, a, weigher, g);
}

}  // namespace

SEXP quadrix_numLevelsReference(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift,
                                SEXP startLev, SEXP maxLev, SEXP ids, SEXP weights) {
  return gridCall("quadrix_numLevelsReference", referenceGridLevels, fileNamePrefix, sampleSize,
                  shift, startLev, maxLev, ids, weights);
}

namespace {

// The cell corners xc, yc of the cell-weight routines, checked; their count.
int cellArgs(SEXP xc, SEXP yc) {
  rcall::requireDouble(xc, "xc");
  rcall::requireDouble(yc, "yc");
  const int N = rcall::length32(xc, "xc");
  // yc may be longer than xc; only its first N values are used. xc alone sets the number of cells.
  rcall::requireMinLength(yc, N, "yc", "xc");
  return N;
}

// The main file at `path`, open with its header read; an R error when
// either fails.
FilePtr openPathArgument(SEXP path, ShpHeader& header) {
  FilePtr f = openFile(rcall::firstString(path), "rb");
  if (!f) throw rcall::RError{text::openPath};
  // The handle is already owned by f, so this throw releases the file as well.
  if (!quadrix::ok(parseHeader(f.get(), &header))) throw rcall::RError{text::pathHeader};
  return f;
}

using CellWeightsOf = CellWeightFcn (*)(int32_t shapeType, const char** name);

// Shared by the two hooks below, which differ only in `of`, the lookup that turns a shape type
// into a function. Checks, file handling and the form of the answer are thus the same for both.
SEXP cellWeightsCall(const char* entryName, CellWeightsOf of, SEXP path, SEXP kind, SEXP xc,
                     SEXP yc, SEXP w, SEXP h, SEXP ids, SEXP weights) {
  return rcall::entry(entryName, [&]() -> SEXP {
    rcall::requireString(path, "path");
    rcall::requireString(kind, "kind");
    const int N = cellArgs(xc, yc);
    const double cw = rcall::scalarDouble(w, "w");
    const double ch = rcall::scalarDouble(h, "h");
    rcall::requireInteger(ids, "ids");
    rcall::requireDouble(weights, "weights");
    const int m = rcall::length32(ids, "ids");
    rcall::requireMinLength(weights, m, "weights", "ids");
    const std::string k = rcall::firstString(kind);
    const char* name = nullptr;
    // kind picks the function, and the file's own shape type is not consulted here. An unknown
    // kind and a lookup that answers null end in the same argument error.
    CellWeightFcn fcn = k == "cWtFcn"             ? of(ShapeType::Point, &name)
                        : k == "lintFcn"          ? of(ShapeType::PolyLine, &name)
                        : k == "areaIntersection" ? of(ShapeType::Polygon, &name)
                                                  : nullptr;
    if (!fcn) rcall::argError("kind", text::referenceKind);
    std::vector<double> celWt(static_cast<size_t>(N));
    quadrix::Status status;
    {
      ShpHeader hd;
      FilePtr f = openPathArgument(path, hd);
      status = fcn(celWt.data(), REAL(xc), REAL(yc), cw, ch, N, &hd, f.get(), INTEGER(ids),
                   REAL(weights), m);
    }
    // The weights are returned with the status even when it reports failure, so a test can see how
    // far the function got.
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(quadrix::code(status)));
      SEXP v = Rf_allocVector(REALSXP, N);
      SET_VECTOR_ELT(res, 1, v);
      std::copy(celWt.begin(), celWt.end(), REAL(v));
      rcall::setNames(guard, res, {"status", "cel.wt"});
      return res;
    });
  });
}

}  // namespace

SEXP quadrix_cellWeights(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h, SEXP ids,
                         SEXP weights) {
  return cellWeightsCall("quadrix_cellWeights", cellWeightFcn, path, kind, xc, yc, w, h, ids, weights);
}

SEXP quadrix_cellWeightsReference(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h,
                                  SEXP ids, SEXP weights) {
  return cellWeightsCall("quadrix_cellWeightsReference", referenceCellWeights, path, kind, xc, yc,
                         w, h, ids, weights);
}

// ---- Polygon cell weights by integration ---------------------------------------

namespace {

using IntegrateFcn = quadrix::Status (*)(double*, const double*, const double*, int32_t, double,
                                         double, int32_t, const ShpHeader*, FILE*, const int32_t*,
                                         const double*, int32_t);

// Runs either integration routine on a named file. ids may be NULL, and then wts is neither
// checked nor read, and both pointers go in as null with a count of 0.
SEXP integrateCall(const char* name, IntegrateFcn fcn, SEXP path, SEXP xc, SEXP yc, SEXP a,
                   SEXP w, SEXP h, SEXP ids, SEXP wts) {
  return rcall::entry(name, [&]() -> SEXP {
    rcall::requireString(path, "path");
    const int N = cellArgs(xc, yc);
    const int lattice = rcall::scalarInteger(a, "a");
    const double cw = rcall::scalarDouble(w, "w");
    const double ch = rcall::scalarDouble(h, "h");
    int m = 0;
    if (ids != R_NilValue) {
      rcall::requireInteger(ids, "ids");
      rcall::requireDouble(wts, "wts");
      m = rcall::length32(ids, "ids");
      rcall::requireMinLength(wts, m, "wts", "ids");
    }
    static const int32_t noIds = 0;
    // Keeps NULL ids apart from an empty vector: the first gives a null pointer, the second a
    // valid address with m = 0. The address of noIds is used because INTEGER of an empty R vector
    // need not point at readable memory.
    const int32_t* idp = ids == R_NilValue ? nullptr : m > 0 ? INTEGER(ids) : &noIds;
    const double* wp = ids == R_NilValue ? nullptr : REAL(wts);
    // Cells not reached keep NA, so a caller sees which were stored.
    std::vector<double> weights(static_cast<size_t>(N), NA_REAL);
    quadrix::Status status;
    {
      ShpHeader header;
      FilePtr f = openPathArgument(path, header);
      status = fcn(weights.data(), REAL(xc), REAL(yc), lattice, cw, ch, N, &header, f.get(), idp,
                   wp, m);
    }
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(quadrix::code(status)));
      SEXP out = Rf_allocVector(REALSXP, N);
      SET_VECTOR_ELT(res, 1, out);
      for (int i = 0; i < N; ++i) REAL(out)[i] = weights[i];
      rcall::setNames(p, res, {"status", "weights"});
      return res;
    });
  });
}

}  // namespace

SEXP quadrix_pintFcn(SEXP path, SEXP xc, SEXP yc, SEXP a, SEXP w, SEXP h, SEXP ids, SEXP wts) {
  return integrateCall("quadrix_pintFcn", pintFcn, path, xc, yc, a, w, h, ids, wts);
}

SEXP quadrix_pintFcnReference(SEXP path, SEXP xc, SEXP yc, SEXP a, SEXP w, SEXP h, SEXP ids,
                              SEXP wts) {
  // pintFcnWalk has the same signature as pintFcn, so the two hooks can be called with identical
  // arguments and their answers compared directly.
  return integrateCall("quadrix_pintFcnReference", pintFcnWalk, path, xc, yc, a, w, h, ids,
                       wts);
}

// ---- Points in polygons on a frame ---------------------------------------------

SEXP quadrix_framePointInPolygonReference(SEXP frame, SEXP x, SEXP y, SEXP ids, SEXP weights) {
  // scanPoints is the part that makes this the reference; everything else is left to
  // framePointInPolygonCall.
  return framePointInPolygonCall("quadrix_framePointInPolygonReference", scanPoints, frame, x, y,
                                 ids, weights);
}

// ---- Interrupt checks off R's thread --------------------------------------------

SEXP quadrix_interruptOffThread() {
  return rcall::entry("quadrix_interruptOffThread", [&]() -> SEXP {
    bool refused = false;
    std::thread worker([&] {
      // The exception has to be caught on the worker itself, because one that leaves a thread's
      // function ends the process. Only std::logic_error counts as a refusal.
      try {
        hooks::interruptPoint();
      } catch (std::logic_error&) {
        refused = true;
      }
    });
    // refused is a plain bool written by the worker. Joining first makes that write visible here
    // and ends the thread before the locals it refers to go away.
    worker.join();
    return rcall::build([&](rcall::Protect&) { return Rf_ScalarLogical(refused ? TRUE : FALSE); });
  });
}

// ---- A routine of the design path --------------------------------------------------

SEXP quadrix_designNotes(SEXP fail) {
  return rcall::productEntry("quadrix_designNotes", [&]() -> SEXP {
    const bool failing = rcall::scalarInteger(fail, "fail") != 0;
    // The note and the warning come before the branch, so a failing call issues them too, and a
    // test can check what becomes of them on both ways out.
    hooks::printf("Level %d reached \n", 3);
    hooks::warning("the cells are few");
    if (failing) {
      printError(text::allocatingGrts);
      // Failure is told by the printed message and a null result, not by an exception, so
      // productEntry has to deal with a null answer.
      return nullptr;
    }
    return rcall::build([&](rcall::Protect&) { return Rf_ScalarInteger(1); });
  });
}

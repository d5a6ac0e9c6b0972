// The reading entry points: shapefiles into R's Map and data frames, record
// measures, and attribute tables.
#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "base/rcall.h"
#include "dbf/dbf.h"
#include "r/entries.h"
#include "r/issues.h"
#include "r/results.h"
#include "r/tables.h"
#include "shp/records.h"
#include "base/messages.h"

#define R_NO_REMAP
#include <R.h>

namespace {

// The failure list of a reading entry point has two elements, or one when
// the step that failed is the table beside a main file: it could not be
// opened (once named, or found), or not be read. R code and tests tell the
// two apart by the list's length.
enum class Step { MainFiles, Table };
constexpr int kMainFileFailure = 2;
constexpr int kTableFailure = 1;

int failureLength(Step failed) { return failed == Step::Table ? kTableFailure : kMainFileFailure; }

// The table beside a main file (roads.shp keeps its table in roads.dbf), in
// directory mode found by its exact name among `dbfNames`. Null after the
// lines, with the step that failed in `failed` (`context` follows the line
// of a table that cannot be opened in directory mode).
FilePtr openTableOf(const std::string* name, const std::string& path,
                    const std::vector<std::string>& dbfNames, const char* context,
                    std::string& dbfName, Step& failed) {
  dbfName = path.substr(0, path.size() - 3) + "dbf";
  if (!name && std::find(dbfNames.begin(), dbfNames.end(), dbfName) == dbfNames.end()) {
    hooks::printf(text::noTableFor, path.c_str());
    failed = Step::MainFiles;
    return nullptr;
  }
  FilePtr dbf = openFile(dbfName, "rb");
  if (!dbf) {
    if (name) {
      hooks::printf(text::noTableFor, path.c_str());
    } else {
      printError(text::openingTable);
      if (context) printError(context);
    }
    failed = Step::Table;
  }
  return dbf;
}

// readShapeFile's reading: the records of every main file (the named one, or
// every "*.shp" of the working directory) and the table beside each, the
// table found by its exact name. Returns Ok, or Failed after the lines with
// the step that failed in `failed`.
Status readShapesAndTables(const std::string* name, ShpFile& shp, DbfChain& tables, Step& failed) {
  const std::vector<std::string> dbfNames = name ? std::vector<std::string>() : listDirectory(".dbf");
  failed = Step::MainFiles;
  return forEachMainFile(
      name, shp, readerLines(text::noMainFile), [&](size_t, const std::string& path, FILE* f) {
        const int32_t records = shp.recordCount;  // the records of the files before this one
        const Status parsed = parseByType(f, shp);
        if (parsed == Status::Type) {
          printError(text::unrecognizedType);
          return Status::Failed;
        }
        if (!ok(parsed)) {
          const bool points = shp.shapeType == ShapeType::Point || shp.shapeType == ShapeType::PointZ;
          printError(points ? text::readingPoints : text::readingPoly);
          return Status::Failed;
        }
        std::string dbfName;
        FilePtr dbf = openTableOf(name, path, dbfNames, nullptr, dbfName, failed);
        if (!dbf) return Status::Failed;
        if (!ok(appendTable(dbf.get(), dbfName, tables, nullptr, text::inReadShapeFile))) {
          failed = Step::Table;
          return Status::Failed;
        }
        warnRowCount(dbfName, tables.last()->numRecords,
                     static_cast<uint64_t>(shp.recordCount - records));
        return Status::Ok;
      });
}

// readShapeFilePts's reading: the point files among the main files. Returns
// Ok, or Failed after the lines.
Status readPointFiles(const std::string* name, ShpFile& shp) {
  bool sawPoints = false;
  const Status status = forEachMainFile(
      name, shp, readerLines(text::noMainFileHere), [&](size_t, const std::string&, FILE* f) {
        if (shp.shapeType == ShapeType::Point || shp.shapeType == ShapeType::PointZ) {
          sawPoints = true;
          const Status parsed = shp.shapeType == ShapeType::Point ? parsePoints(f, &shp) : parsePointsZ(f, &shp);
          if (!ok(parsed)) {
            printError(text::readingPoints);
            return Status::Failed;
          }
        } else if (name) {
          printLines(text::notPointTypes, 2);
          return Status::Failed;
        }
        return Status::Ok;
      });
  if (!ok(status)) return status;
  if (!sawPoints) {
    printLines(text::noPointFiles, 2);
    return Status::Failed;
  }
  return Status::Ok;
}

// readDbfFile's reading: the header of every main file (one named, or every
// "*.shp" of the working directory) and the table beside it. Returns Ok, or
// Failed after the lines with the step that failed in `failed`.
Status readAttributeTables(const std::string* name, DbfChain& tables, int32_t& firstType,
                           std::string& lastTable, Step& failed) {
  const std::vector<std::string> dbfNames = name ? std::vector<std::string>() : listDirectory(".dbf");
  const MainFileLines lines{{text::noMainFileDbf, text::inReadDbf},
                            {text::openingMainForDbf[0], text::openingMainForDbf[1],
                             text::openingMainForDbf[2]},
                            {text::mainHeaderForDbf, text::inReadDbf},
                            {text::mixedTypes, text::inReadDbf}};
  ShpHeader h{};
  failed = Step::MainFiles;
  return forEachMainFile(name, h, lines, [&](size_t i, const std::string& path, FILE*) {
    if (i == 0) firstType = h.shapeType;
    if (h.shapeType != ShapeType::Point && h.shapeType != ShapeType::PolyLine &&
        h.shapeType != ShapeType::Polygon) {
      printError(text::unrecognizedType);
      printError(text::inReadDbf);
      return Status::Failed;
    }
    std::string dbfName;
    FilePtr dbf = openTableOf(name, path, dbfNames, text::inReadDbf, dbfName, failed);
    if (!dbf) return Status::Failed;
    if (!ok(appendTable(dbf.get(), dbfName, tables, text::inReadDbf, text::joinContext))) {
      failed = Step::Table;
      return Status::Failed;
    }
    lastTable = dbfName;
    return Status::Ok;
  });
}

SEXP realVector(const std::vector<double>& v) {
  return rcall::unwindProtect([&] {
    SEXP res = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    if (!v.empty()) std::memcpy(REAL(res), v.data(), v.size() * sizeof(double));
    return res;
  });
}

// The main file a reading entry point names: its argument with ".shp", or
// none (every main file of the working directory).
struct MainFileArg {
  explicit MainFileArg(SEXP fileNamePrefix) {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    named = fileNamePrefix != R_NilValue;
    if (named) name = rcall::firstString(fileNamePrefix) + ".shp";
  }
  const std::string* get() const { return named ? &name : nullptr; }
  bool named = false;
  std::string name;
};

}  // namespace

namespace {

// The Map of the main files `fileNamePrefix` names, or null after the lines
// of a failure, with `failed` the step that failed.
SEXP readMap(SEXP fileNamePrefix, Step& failed) {
  const MainFileArg arg(fileNamePrefix);
  ShpFile shp;
  DbfChain tables;
  if (!ok(readShapesAndTables(arg.get(), shp, tables, failed))) return nullptr;
  return convertToR(&shp, tables, fileNamePrefix);
}

}  // namespace

SEXP readShapeFile(SEXP fileNamePrefix) {
  return rcall::entry("readShapeFile", [&]() -> SEXP {
    Step failed;
    SEXP map = readMap(fileNamePrefix, failed);
    return map ? map : rcall::failureList(failureLength(failed));
  });
}

// readShapeFile's Map for read_shapes(): the same reading of the main files
// in the directory `dir` (without changing the working directory: the files
// are named, in the lines too, as from within it), whose lines come back as
// the value's notes and warnings, and whose failure is raised as a
// quadrix_error, with nothing printed.
SEXP readShapeMap(SEXP fileNamePrefix, SEXP dir) {
  return rcall::productEntry("readShapeFile", [&]() -> SEXP {
    rcall::requireString(dir, "dir");
    const Folder folder(rcall::firstString(dir));
    Step failed;
    return readMap(fileNamePrefix, failed);
  });
}

// A data frame of x and y, one row per record in reading order; a record
// without geometry has NA for both.
SEXP readShapeFilePts(SEXP fileNamePrefix) {
  return rcall::entry("readShapeFilePts", [&]() -> SEXP {
    const MainFileArg arg(fileNamePrefix);
    ShpFile shp;
    shp.coordinatesOnly = true;
    if (!ok(readPointFiles(arg.get(), shp))) return rcall::failureList(kMainFileFailure);
    return rcall::build([&](rcall::Protect& guard) {
      SEXP res = guard(Rf_allocVector(VECSXP, 2));
      const R_xlen_t n = shp.recordCount;
      SEXP xs = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(res, 0, xs);
      SEXP ys = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(res, 1, ys);
      double* x = REAL(xs);
      double* y = REAL(ys);
      const ShpPoint* p = shp.points.data();
      for (R_xlen_t k = 0; k < n; ++k) {
        x[k] = p[k].x;
        y[k] = p[k].y;
      }
      rcall::setNames(guard, res, {"x", "y"});
      Rf_setAttrib(res, R_RowNamesSymbol, rowNameTexts(guard, n));
      Rf_classgets(res, guard(Rf_mkString("data.frame")));
      return res;
    });
  });
}

SEXP getRecordShapeSizes(SEXP fileNamePrefix) {
  return rcall::entry("getRecordShapeSizes", [&]() -> SEXP {
    const MainFileArg arg(fileNamePrefix);
    std::vector<double> sizes;
    Status status;
    {
      std::vector<bool> hasGeometry;
      status = recordShapeSizes(arg.get(), sizes, hasGeometry);
    }
    if (!ok(status)) return rcall::failureList(kMainFileFailure);
    return realVector(sizes);
  });
}

SEXP getPartAreas(void) {
  return rcall::entry("getPartAreas", [&]() -> SEXP {
    std::vector<double> areas;
    if (!ok(partAreas(areas))) return rcall::failureList(kMainFileFailure);
    return realVector(areas);
  });
}

namespace {

// readDbfFile, and with `measure` false the same reading without the
// measure column: the same tables, lines, warnings and failures, the records
// of line and polygon files walked and checked but not measured.
SEXP readTables(SEXP fileNamePrefix, bool measure) {
  return rcall::entry("readDbfFile", [&]() -> SEXP {
    const MainFileArg arg(fileNamePrefix);
    DbfChain tables;
    int32_t type = 0;
    std::string lastTable;
    Step failed;
    if (!ok(readAttributeTables(arg.get(), tables, type, lastTable, failed)))
      return rcall::failureList(failureLength(failed));
    const char* measureName = type == ShapeType::Polygon    ? "area_mdm"
                              : type == ShapeType::PolyLine ? "length_mdm"
                                                            : nullptr;
    std::vector<double> measures;
    if (measureName) {
      std::vector<double> sizes;
      std::vector<bool> hasGeometry;
      const Status s = recordShapeSizes(arg.get(), sizes, hasGeometry, measure);
      const uint64_t rows = chainRows(tables);
      // The records are counted only where they are read for the measures:
      // one table against its main file, or every table against every main file.
      if (ok(s)) {
        if (tables.first() == tables.last())
          warnRowCount(lastTable, rows, sizes.size());
        else if (rows != sizes.size())
          hooks::printf(text::rowsDiffer, static_cast<unsigned long long>(rows),
                  static_cast<unsigned long long>(sizes.size()));
      }
      if (measure)
        measures = measureColumn(ok(s), sizes, hasGeometry, rows);
      else
        measureName = nullptr;
    }
    return rcall::build(
        [&](rcall::Protect& p) { return attributeFrame(p, tables, tables.last(), measureName, &measures); });
  });
}

}  // namespace

SEXP readDbfFile(SEXP fileNamePrefix) { return readTables(fileNamePrefix, true); }

// For design frames, which hold their records' geometry themselves.
SEXP readDbfTable(SEXP fileNamePrefix) { return readTables(fileNamePrefix, false); }

// Every value as text, one character vector per field, named after the
// fields of the last table; no row names, no class.
SEXP readDbfFileOLD(SEXP fileNamePrefix) {
  return rcall::entry("readDbfFileOLD", [&]() -> SEXP {
    rcall::requireNameOrNull(fileNamePrefix, "fileNamePrefix");
    std::vector<std::string> names;
    if (fileNamePrefix != R_NilValue)
      names.push_back(rcall::firstString(fileNamePrefix) + ".dbf");
    else
      names = listDirectory(".dbf");
    if (names.empty()) {
      printError(text::noTable);
      return rcall::failureList(2);
    }
    DbfChain tables;
    for (const std::string& n : names) {
      FilePtr f = openFile(n, "rb");
      if (!f) {
        printError(text::openingTable);
        return rcall::failureList(2);
      }
      if (!ok(appendTable(f.get(), n, tables, nullptr, text::joinContext))) return rcall::failureList(1);
    }
    return rcall::build([&](rcall::Protect& p) { return textColumns(p, tables); });
  });
}

// The product reading of one table (a path): its data frame, its faults
// and warnings raised as conditions.
SEXP readAttributeTable(SEXP path) {
  return rcall::productEntry("readAttributeTable", [&](Issues& issues) -> SEXP {
    rcall::requireString(path, "path");
    DbfChain tables;
    std::unique_ptr<DbfTable> t(new DbfTable);
    if (!ok(openTableChecked(rcall::firstString(path), *t, issues))) return nullptr;
    tables.append(std::move(t));
    return rcall::build([&](rcall::Protect& p) {
      return productTable(p, tables[0], tables.scratch, issues);
    });
  });
}

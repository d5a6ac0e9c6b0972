// The writing entry points: point shapefiles and dBASE tables.
#include <new>
#include <string>

#include "base/rcall.h"
#include "dbf/dbf.h"
#include "r/entries.h"
#include "r/tables.h"
#include "shp/writer.h"

namespace {

// The lines of this unit. The texts, spellings included, are the
// interface: R code and users read them as they stand.
struct Lines {
  const char* allocating = "Error: Allocating memory in shapeParser\n";
};
const Lines kLines;

// The table is laid out before any file is created, so a table that cannot
// be written leaves no file behind; it is written last.
Status writePointShapefile(const double* x, const double* y, int32_t n, SEXP prj, SEXP names,
                        SEXP columns, SEXP base) {
  DbfPlan plan;
  if (failed(planDbfFile(names, columns, &plan))) return Status::Failed;
  try {
    const std::string out = rcall::firstString(base);
    if (failed(writePoints(x, y, n, out))) return Status::Failed;
    if (prj != R_NilValue && failed(copyProjection(rcall::firstString(prj) + ".prj", out + ".prj")))
      return Status::Failed;
    return writeDbfPlan(plan, out + ".dbf");
  } catch (std::bad_alloc&) {
    printError(kLines.allocating);
    return Status::Failed;
  }
}

}  // namespace

SEXP writeShapeFile(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base) {
  return rcall::entry("writeShapeFile", [&]() -> SEXP {
    rcall::requireDouble(x, "x");
    rcall::requireDouble(y, "y");
    rcall::requireMinLength(y, XLENGTH(x), "y", "x");
    if (XLENGTH(x) > kMaxPoints) rcall::argError("x", "has more points than a shapefile can hold");
    if (prj != R_NilValue &&
        (TYPEOF(prj) != STRSXP || XLENGTH(prj) < 1 || STRING_ELT(prj, 0) == NA_STRING))
      rcall::argError("prj", "must be NULL or a character vector naming a projection file");
    checkDbfArguments(names, columns);
    if (XLENGTH(VECTOR_ELT(columns, 0)) != XLENGTH(x))
      rcall::argError("columns", "must hold one value per point of 'x' in every column");
    rcall::requireString(base, "base");

    // Coordinates R holds in a compact form are expanded here, where R may
    // still raise an error.
    const double* px = nullptr;
    const double* py = nullptr;
    rcall::unwindProtect([&] {
      px = static_cast<const double*>(DATAPTR_RO(x));
      py = static_cast<const double*>(DATAPTR_RO(y));
      return R_NilValue;
    });
    writePointShapefile(px, py, static_cast<int32_t>(XLENGTH(x)), prj, names, columns, base);
    return R_NilValue;
  });
}

void writeDbfFile(SEXP names, SEXP columns, SEXP base) {
  // Laying out the table may raise an R error (a text that cannot be made
  // UTF-8); the entry wrapper hands it to R once the plan is gone.
  rcall::entry("writeDbfFile", [&]() -> SEXP {
    DbfPlan plan;
    if (failed(planDbfFile(names, columns, &plan))) return R_NilValue;
    writeDbfPlan(plan, rcall::firstString(base) + ".dbf");
    return R_NilValue;
  });
}

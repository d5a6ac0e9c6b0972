// The writing entry points: point shapefiles and dBASE tables.
#include <cerrno>
#include <new>
#include <string>

#include "base/rcall.h"
#include "dbf/dbf.h"
#include "r/entries.h"
#include "r/issues.h"
#include "r/tables.h"
#include "shp/writer.h"
#include "base/messages.h"

namespace {

std::string extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

// The lines the entry point has always printed for a fault, by file and step.
void printFault(const WriteFault& f) {
  const std::string ext = extension(f.path);
  const bool create = f.step == WriteFault::Step::Create;
  if (f.step == WriteFault::Step::Memory) {
    printError(text::allocatingDbfParser);
  } else if (ext == ".shp" || ext == ".shx") {
    printError(create ? text::creatingShapeFile : text::writingShapeFileC);
    printError(text::occuredShapeParser);
  } else if (ext == ".prj") {
    printError(f.step == WriteFault::Step::Read ? text::openingProjection
               : create                         ? text::creatingProjection
                                                : text::writingShapeFileC);
    printError(text::occuredShapeParser);
  } else if (ext == ".dbf") {
    if (create) {
      printError(text::creatingDbf);
      printError(text::occuredShapeParser);
    } else {
      printError(text::writingDbf);
    }
  } else {
    if (create) {
      printError(text::creatingCpg);
      printError(text::inDbfFileParser);
    } else {
      printError(text::writingCpg);
    }
  }
}

// The files of a point shapefile through `out`, in order: .shp, .shx, the
// .prj copy, .dbf and .cpg; then every file under a temporary name takes its
// own. The table is laid out before any file is made, so a table that cannot
// be written leaves no file behind.
Status writePointSet(const double* x, const double* y, int32_t n, SEXP prj, const DbfPlan& plan,
                     const std::string& base, Outputs& out, WriteFault& fault) {
  if (failed(writePoints(x, y, n, base, out, fault))) return Status::Failed;
  if (prj != R_NilValue &&
      failed(copyProjection(rcall::firstString(prj) + ".prj", base + ".prj", out, fault)))
    return Status::Failed;
  if (failed(writeDbfPlan(plan, base + ".dbf", out, fault))) return Status::Failed;
  std::string renamed;
  if (!out.commit(renamed)) {
    fault.set(WriteFault::Step::Create, renamed, errno);
    return Status::Failed;
  }
  return Status::Ok;
}

// The checks of writeShapeFile's arguments; the coordinates as plain arrays.
void checkPointArguments(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base,
                         const double*& px, const double*& py) {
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
  rcall::unwindProtect([&] {
    px = static_cast<const double*>(DATAPTR_RO(x));
    py = static_cast<const double*>(DATAPTR_RO(y));
    return R_NilValue;
  });
}

}  // namespace

// An existing file is replaced only by a whole new one: files that would
// replace one are written under temporary names and renamed together once
// every file is written. Files that are new are written in place and, after
// a failure, stay as far as they were written.
SEXP writeShapeFile(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base) {
  return rcall::entry("writeShapeFile", [&]() -> SEXP {
    const double* px = nullptr;
    const double* py = nullptr;
    checkPointArguments(x, y, prj, names, columns, base, px, py);
    DbfPlan plan;
    if (failed(planDbfFile(names, columns, &plan))) return R_NilValue;
    try {
      Outputs out(false);
      WriteFault fault;
      if (failed(writePointSet(px, py, static_cast<int32_t>(XLENGTH(x)), prj, plan, rcall::firstString(base),
                               out, fault)))
        printFault(fault);
    } catch (std::bad_alloc&) {
      printError(text::allocatingShapeParser);
    }
    return R_NilValue;
  });
}

// The product writer: every file under a temporary name, all renamed once
// all are written; a failure leaves the files there as they were and
// raises its fault (the path and the system's reason). On success the
// paths written, with warnings of texts cut.
SEXP writePointFiles(SEXP x, SEXP y, SEXP prj, SEXP names, SEXP columns, SEXP base) {
  return rcall::productEntry("writePointFiles", [&](Issues& issues) -> SEXP {
    const double* px = nullptr;
    const double* py = nullptr;
    checkPointArguments(x, y, prj, names, columns, base, px, py);
    DbfPlan plan;
    std::vector<DbfCut> cuts;
    if (failed(planDbfFile(names, columns, &plan, &cuts))) {
      issues.fail("quadrix_write_error", text::notDbfPlan, rcall::firstString(base) + ".dbf");
      return nullptr;
    }
    for (const DbfCut& c : cuts) {
      const bool one = c.count == 1;
      issues.warn("quadrix_write_warning",
                  formatText(text::textCut, plan.columns[c.column].name.c_str(), thousands(c.count).c_str(),
                             one ? " is" : "s are", one ? "is" : "are", thousands(c.row).c_str()),
                  rcall::firstString(base) + ".dbf", c.row, plan.columns[c.column].name);
    }
    const std::string out = rcall::firstString(base);
    {
      Outputs files(true);
      WriteFault fault;
      if (failed(writePointSet(px, py, static_cast<int32_t>(XLENGTH(x)), prj, plan, out, files, fault))) {
        const std::string reason = systemReason(fault.error);
        switch (fault.step) {
          case WriteFault::Step::Read:
            issues.fail("quadrix_write_error", formatText(text::cannotReadProjection, fault.path.c_str(), reason.c_str()), fault.path);
            break;
          case WriteFault::Step::Memory:
            issues.fail("quadrix_write_error", formatText(text::writeMemory, fault.path.c_str()), fault.path);
            break;
          default:
            issues.fail("quadrix_write_error",
                        formatText(fault.step == WriteFault::Step::Create ? text::cannotWrite : text::cannotWrite,
                                   fault.path.c_str(), reason.c_str()),
                        fault.path);
        }
        return nullptr;
      }
    }
    return rcall::build([&](rcall::Protect& p) {
      const char* exts[] = {".shp", ".shx", ".prj", ".dbf", ".cpg"};
      SEXP paths = p(Rf_allocVector(STRSXP, prj == R_NilValue ? 4 : 5));
      R_xlen_t k = 0;
      for (const char* e : exts)
        if (prj != R_NilValue || std::string(e) != ".prj") SET_STRING_ELT(paths, k++, Rf_mkChar((out + e).c_str()));
      return paths;
    });
  });
}

void writeDbfFile(SEXP names, SEXP columns, SEXP base) {
  // Laying out the table may raise an R error (a text that cannot be made
  // UTF-8); the entry wrapper hands it to R once the plan is gone.
  rcall::entry("writeDbfFile", [&]() -> SEXP {
    DbfPlan plan;
    if (failed(planDbfFile(names, columns, &plan))) return R_NilValue;
    Outputs out(false);
    WriteFault fault;
    std::string renamed;
    if (failed(writeDbfPlan(plan, rcall::firstString(base) + ".dbf", out, fault)))
      printFault(fault);
    else if (!out.commit(renamed))
      fault.set(WriteFault::Step::Create, renamed, errno), printFault(fault);
    return R_NilValue;
  });
}

// Attribute tables read as they are needed (see tableColumns.h).
#include "r/tableColumns.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/rcall.h"
#include "r/issues.h"
#include "r/tables.h"

#define R_NO_REMAP
#include <R_ext/Altrep.h>

namespace {

// A column of a table held as where its values are (data1: list(source,
// field)) until they are asked for. The source, shared by the columns of one
// table, is list(path, c(rows, size, seconds, nanoseconds)): the table's
// path, its records and the stamp of its file when it was opened. A column
// read whole is kept as a plain vector (data2) and read from there.
R_altrep_class_t tableNumbers, tableTexts;

SEXP sourceOf(SEXP x) { return VECTOR_ELT(R_altrep_data1(x), 0); }
int fieldOf(SEXP x) { return INTEGER(VECTOR_ELT(R_altrep_data1(x), 1))[0]; }
R_xlen_t rowsOf(SEXP source) { return static_cast<R_xlen_t>(REAL(VECTOR_ELT(source, 1))[0]); }

bool isTableColumn(SEXP x) {
  return ALTREP(x) && (R_altrep_inherits(x, tableNumbers) || R_altrep_inherits(x, tableTexts));
}

DbfStamp heldStamp(SEXP source) {
  const double* s = REAL(VECTOR_ELT(source, 1));
  DbfStamp stamp;
  stamp.size = static_cast<int64_t>(s[1]);
  stamp.changed = static_cast<int64_t>(s[2]) * 1000000000 + static_cast<int64_t>(s[3]);
  return stamp;
}

// The fields `fields` (0-based) of the table of `source`, read again from
// its file: every record, or with `rows` only those (0-based, ascending), as
// the product reading gives them (productTable), with the warnings of the
// values read in `issues`. The file must be the one the source was made
// from: one changed since then is a fault, not other values. Null after a
// fault in `issues`. Call inside rcall::productEntry.
SEXP readFields(SEXP source, const std::vector<int32_t>& fields, std::vector<uint32_t>* rows, Issues& issues) {
  const std::string path = R_CHAR(STRING_ELT(VECTOR_ELT(source, 0), 0));
  DbfTable t;
  // The warnings of opening the table were given when the frame was read;
  // only a fault counts now.
  Issues opened;
  if (!ok(openTableChecked(path, t, opened))) {
    const Issue& f = opened.fault();
    issues.fail(f.cls.c_str(), f.message, f.file, f.record, f.field, f.expected, f.found);
    return nullptr;
  }
  DbfStamp now;
  if (!ok(dbfStamp(path, now)) || !(now == heldStamp(source)) ||
      static_cast<R_xlen_t>(t.numRecords) != rowsOf(source)) {
    issues.fail("quadrix_file_error", formatText(text::tableChanged, baseName(path).c_str()), path);
    return nullptr;
  }
  std::vector<DbfField> kept;
  for (int32_t j : fields) {
    if (j < 0 || j >= t.numFields) rcall::argError("fields", "must be fields of the table");
    kept.push_back(t.fields[static_cast<size_t>(j)]);
  }
  t.fields = kept;
  t.numFields = static_cast<int32_t>(kept.size());
  DbfRecordFile records;
  if (rows) {
    t.numRecords = static_cast<uint32_t>(rows->size());
    records.choose(std::move(*rows));
  }
  return rcall::build([&](rcall::Protect& p) { return productTable(p, t, records, issues); });
}

// The whole column x, read once and then kept. It is kept before its
// warnings are raised (productEntry raises them as the call ends), so that
// a handler leaving the call does not read it again; a fault raises its
// error.
SEXP fullColumn(SEXP x) {
  SEXP full = R_altrep_data2(x);
  if (full != R_NilValue) return full;
  SEXP source = sourceOf(x);
  const int32_t field = fieldOf(x);
  return rcall::productEntry("tableColumn", [&](Issues& issues) -> SEXP {
    SEXP frame = readFields(source, std::vector<int32_t>{field}, nullptr, issues);
    if (!frame) return nullptr;
    SEXP column = VECTOR_ELT(frame, 0);
    R_set_altrep_data2(x, column);
    return column;
  });
}

// The elements `indx` (1-based positions, NA or past the end for NA) of an
// unread column, from the rows they name only, the warnings of the values
// read raised; a fault raises its error.
SEXP chosenElements(SEXP x, SEXP indx) {
  return rcall::productEntry("tableColumn", [&](Issues& issues) -> SEXP {
    const R_xlen_t n = XLENGTH(indx);
    const R_xlen_t N = XLENGTH(x);
    const bool integers = TYPEOF(indx) == INTSXP;
    // Row (0-based) of element k, or -1 for an NA.
    std::vector<int64_t> at(static_cast<size_t>(n));
    for (R_xlen_t k = 0; k < n; ++k) {
      const double i = integers ? (INTEGER(indx)[k] == NA_INTEGER ? -1.0 : INTEGER(indx)[k]) : REAL(indx)[k];
      at[static_cast<size_t>(k)] = i >= 1 && i <= static_cast<double>(N) ? static_cast<int64_t>(i) - 1 : -1;
    }
    std::vector<uint32_t> rows;
    for (int64_t r : at)
      if (r >= 0) rows.push_back(static_cast<uint32_t>(r));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const std::vector<uint32_t> order = rows;
    rcall::Protect held;
    SEXP frame = readFields(sourceOf(x), std::vector<int32_t>{fieldOf(x)}, &rows, issues);
    if (!frame) return nullptr;
    held(frame);
    return rcall::build([&](rcall::Protect& p) {
      SEXP values = VECTOR_ELT(frame, 0);
      const bool text = TYPEOF(values) == STRSXP;
      SEXP out = p(Rf_allocVector(TYPEOF(values), n));
      for (R_xlen_t k = 0; k < n; ++k) {
        const int64_t r = at[static_cast<size_t>(k)];
        const R_xlen_t pos =
            r < 0 ? -1
                  : std::lower_bound(order.begin(), order.end(), static_cast<uint32_t>(r)) - order.begin();
        if (text)
          SET_STRING_ELT(out, k, pos < 0 ? NA_STRING : STRING_ELT(values, pos));
        else
          REAL(out)[k] = pos < 0 ? NA_REAL : REAL(values)[pos];
      }
      return out;
    });
  });
}

// ---- The methods of the two classes

R_xlen_t columnLength(SEXP x) { return rowsOf(sourceOf(x)); }

void* columnData(SEXP x, Rboolean) { return DATAPTR(fullColumn(x)); }

const void* columnDataOrNull(SEXP x) {
  SEXP full = R_altrep_data2(x);
  return full == R_NilValue ? nullptr : DATAPTR_RO(full);
}

// A few elements (the head a print shows, the sites of a design) are read
// from their rows; more than an eighth of the column, the whole column
// once (R then takes them from it).
SEXP columnSubset(SEXP x, SEXP indx, SEXP) {
  if (R_altrep_data2(x) != R_NilValue) return nullptr;
  if (TYPEOF(indx) != INTSXP && TYPEOF(indx) != REALSXP) return nullptr;
  if (XLENGTH(indx) > XLENGTH(x) / 8 + 1) return nullptr;
  return chosenElements(x, indx);
}

double numberElt(SEXP x, R_xlen_t i) { return REAL(fullColumn(x))[i]; }

R_xlen_t numberRegion(SEXP x, R_xlen_t i, R_xlen_t n, double* buf) {
  SEXP full = fullColumn(x);
  const R_xlen_t k = std::max<R_xlen_t>(0, std::min(n, XLENGTH(full) - i));
  std::copy(REAL(full) + i, REAL(full) + i + k, buf);
  return k;
}

SEXP textElt(SEXP x, R_xlen_t i) { return STRING_ELT(fullColumn(x), i); }

void textSetElt(SEXP x, R_xlen_t i, SEXP v) { SET_STRING_ELT(fullColumn(x), i, v); }

Rboolean columnInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" quadrix table column %d of %s (%s)\n", fieldOf(x) + 1,
          R_CHAR(STRING_ELT(VECTOR_ELT(sourceOf(x), 0), 0)),
          R_altrep_data2(x) == R_NilValue ? "not read" : "read");
  return TRUE;
}

void setColumnMethods(R_altrep_class_t cls) {
  R_set_altrep_Length_method(cls, columnLength);
  R_set_altrep_Inspect_method(cls, columnInspect);
  R_set_altvec_Dataptr_method(cls, columnData);
  R_set_altvec_Dataptr_or_null_method(cls, columnDataOrNull);
  R_set_altvec_Extract_subset_method(cls, columnSubset);
}

}  // namespace

void registerTableClasses(DllInfo* dll) {
  tableNumbers = R_make_altreal_class("table_numbers", "quadrix", dll);
  setColumnMethods(tableNumbers);
  R_set_altreal_Elt_method(tableNumbers, numberElt);
  R_set_altreal_Get_region_method(tableNumbers, numberRegion);
  tableTexts = R_make_altstring_class("table_texts", "quadrix", dll);
  setColumnMethods(tableTexts);
  R_set_altstring_Elt_method(tableTexts, textElt);
  R_set_altstring_Set_elt_method(tableTexts, textSetElt);
}

SEXP tableColumns(SEXP path) {
  return rcall::productEntry("tableColumns", [&](Issues& issues) -> SEXP {
    rcall::requireString(path, "path");
    const std::string file = rcall::firstString(path);
    DbfTable t;
    if (!ok(openTableChecked(file, t, issues))) return nullptr;
    DbfStamp stamp;
    if (!ok(dbfStamp(file, stamp))) {
      issues.fail("quadrix_file_error", formatText(text::tableChanged, baseName(file).c_str()), file);
      return nullptr;
    }
    return rcall::build([&](rcall::Protect& p) {
      const int32_t m = t.numFields;
      SEXP source = p(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(source, 0, Rf_mkString(file.c_str()));
      SEXP info = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(source, 1, info);
      REAL(info)[0] = static_cast<double>(t.numRecords);
      REAL(info)[1] = static_cast<double>(stamp.size);
      REAL(info)[2] = static_cast<double>(stamp.changed / 1000000000);
      REAL(info)[3] = static_cast<double>(stamp.changed % 1000000000);
      SEXP frame = p(Rf_allocVector(VECSXP, m));
      SEXP names = p(Rf_allocVector(STRSXP, m));
      for (int32_t j = 0; j < m; ++j) {
        const DbfField& field = t.fields[static_cast<size_t>(j)];
        SET_STRING_ELT(names, j, tableText(t.decoder, field.name, std::strlen(field.name)));
        const bool numbers = field.type == 'N' || field.type == 'F' || field.type == 'D';
        SEXP state = p(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(state, 0, source);
        SET_VECTOR_ELT(state, 1, Rf_ScalarInteger(j));
        SEXP col = R_new_altrep(numbers ? tableNumbers : tableTexts, state, R_NilValue);
        SET_VECTOR_ELT(frame, j, col);
        if (field.type == 'D') Rf_classgets(col, p(Rf_mkString("Date")));
      }
      Rf_setAttrib(frame, R_NamesSymbol, names);
      // Row names in R's compact form c(NA, -n), as data.frame() makes them;
      // beyond what an int counts, as texts.
      if (t.numRecords > static_cast<uint32_t>(INT_MAX)) {
        setDataFrame(p, frame, t.numRecords);
        return frame;
      }
      SEXP rowNames = p(Rf_allocVector(INTSXP, 2));
      INTEGER(rowNames)[0] = NA_INTEGER;
      INTEGER(rowNames)[1] = -static_cast<int>(t.numRecords);
      Rf_setAttrib(frame, R_RowNamesSymbol, rowNames);
      Rf_classgets(frame, p(Rf_mkString("data.frame")));
      return frame;
    });
  });
}

SEXP tableColumnSource(SEXP column) {
  return rcall::entry("tableColumnSource", [&]() -> SEXP {
    if (!isTableColumn(column) || R_altrep_data2(column) != R_NilValue) return R_NilValue;
    return rcall::build([&](rcall::Protect& p) {
      SEXP out = p(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(out, 0, sourceOf(column));
      SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(fieldOf(column)));
      rcall::setNames(p, out, {"source", "field"});
      return out;
    });
  });
}

SEXP tableRows(SEXP source, SEXP fields, SEXP rows) {
  return rcall::productEntry("tableRows", [&](Issues& issues) -> SEXP {
    if (TYPEOF(source) != VECSXP || XLENGTH(source) != 2) rcall::argError("source", "must be a table source");
    rcall::requireInteger(fields, "fields");
    rcall::requireInteger(rows, "rows");
    const R_xlen_t records = rowsOf(source);
    std::vector<int32_t> chosenFields;
    for (R_xlen_t k = 0; k < XLENGTH(fields); ++k) chosenFields.push_back(INTEGER(fields)[k]);
    std::vector<uint32_t> chosen;
    for (R_xlen_t k = 0; k < XLENGTH(rows); ++k) {
      const int r = INTEGER(rows)[k];
      if (r == NA_INTEGER || r < 0 || r >= records || (!chosen.empty() && static_cast<uint32_t>(r) <= chosen.back()))
        rcall::argError("rows", "must be rows of the table, ascending, each once");
      chosen.push_back(static_cast<uint32_t>(r));
    }
    return readFields(source, chosenFields, &chosen, issues);
  });
}

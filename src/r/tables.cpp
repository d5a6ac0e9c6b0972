// Attribute tables between R and the dBASE layer (see tables.h).
#include "r/tables.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/rcall.h"
#include "r/issues.h"
#include "base/messages.h"

// ---- Reading ---------------------------------------------------------------------------

namespace {

cetype_t encodingOf(TextMark mark) {
  switch (mark) {
    case TextMark::Latin1: return CE_LATIN1;
    case TextMark::Utf8: return CE_UTF8;
    case TextMark::Native: break;
  }
  return CE_NATIVE;
}

}  // namespace

SEXP tableText(const DecodedText& text) {
  return Rf_mkCharLenCE(text.data, static_cast<int>(text.size), encodingOf(text.mark));
}

SEXP tableText(const DbfDecoder& decoder, const char* s, size_t n) {
  return tableText(decoder.decode(s, n));
}

SEXP dbfText(const char* text) {
  const size_t n = std::strlen(text);
  return tableText(DecodedText{text, n, storedMark(text, n)});
}

std::vector<double> measureColumn(bool have, const std::vector<double>& sizes,
                                  const std::vector<bool>& hasGeometry, uint64_t rows) {
  std::vector<double> column(static_cast<size_t>(rows), NA_REAL);
  if (!have) return column;
  for (size_t k = 0; k < column.size() && k < sizes.size(); ++k)
    if (hasGeometry[k]) column[k] = sizes[k];
  return column;
}

void setDataFrame(rcall::Protect& p, SEXP frame, uint64_t rows) {
  Rf_setAttrib(frame, R_RowNamesSymbol, rowNameTexts(p, static_cast<R_xlen_t>(rows)));
  Rf_classgets(frame, p(Rf_mkString("data.frame")));
}

namespace {

// Column j of the frame, rows [row, row + got), from a block of records of
// table t: numbers through dbfNumbers, texts through t's decoder; NA where t
// has no field j or where `records` is null (rows a changed file no longer
// holds).
void fillColumn(SEXP col, bool numeric, const DbfTable& t, int32_t j, const unsigned char* records,
                R_xlen_t row, uint32_t got) {
  if (numeric) {
    dbfNumbers(t, j, records, got, REAL(col) + row);
    return;
  }
  const DbfField* field = j < t.numFields && records ? &t.fields[j] : nullptr;
  for (uint32_t r = 0; r < got; ++r) {
    if (!field) {
      SET_STRING_ELT(col, row + r, NA_STRING);
      continue;
    }
    const DbfText v = dbfValue(records + static_cast<size_t>(r) * t.recordSize, *field);
    SET_STRING_ELT(col, row + r, tableText(t.decoder, v.data, v.size));
  }
}

// The first m columns of `frame`, rows [row, row + t.numRecords), converted
// as t's records are read again from its file, a block at a time; `text`
// makes every column text, else the field types of `types` decide. Holds
// nothing that needs destroying: the file and the block are the chain's.
void fillRows(SEXP frame, int32_t m, const DbfTable& t, const DbfTable& types, bool text,
              R_xlen_t row, DbfRecordFile& records) {
  uint32_t done = 0;
  if (records.open(t)) {
    for (uint32_t got; (got = records.next()) > 0; row += got, done += got) {
      rcall::interruptPoint();
      for (int32_t j = 0; j < m; ++j) {
        const char type = types.fields[j].type;
        fillColumn(VECTOR_ELT(frame, j), !text && (type == 'F' || type == 'N'), t, j,
                   records.block(), row, got);
      }
    }
  }
  if (ok(records.finish())) return;
  for (int32_t j = 0; j < m; ++j) {
    const char type = types.fields[j].type;
    fillColumn(VECTOR_ELT(frame, j), !text && (type == 'F' || type == 'N'), t, j, nullptr, row,
               t.numRecords - done);
  }
}

}  // namespace

SEXP attributeFrame(rcall::Protect& p, DbfChain& tables, const DbfTable* types, const char* measureName,
                    const std::vector<double>* measures) {
  const uint64_t rows = chainRows(tables);
  const R_xlen_t n = static_cast<R_xlen_t>(rows);
  const int32_t m = types ? types->numFields : 0;
  const int32_t width = m + (measureName ? 1 : 0);
  SEXP frame = p(Rf_allocVector(VECSXP, width));
  SEXP names = p(Rf_allocVector(STRSXP, width));
  for (int32_t j = 0; j < m; ++j) {
    const DbfField& field = types->fields[j];
    SET_STRING_ELT(names, j, tableText(types->decoder, field.name, std::strlen(field.name)));
    const bool numeric = field.type == 'F' || field.type == 'N';
    SET_VECTOR_ELT(frame, j, Rf_allocVector(numeric ? REALSXP : STRSXP, n));
  }
  if (m > 0) {
    R_xlen_t row = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
      fillRows(frame, m, tables[i], *types, false, row, tables.scratch);
      row += static_cast<R_xlen_t>(tables[i].numRecords);
    }
  }
  if (measureName) {
    SET_STRING_ELT(names, m, Rf_mkChar(measureName));
    SEXP col = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(frame, m, col);
    double* out = REAL(col);
    for (R_xlen_t r = 0; r < n; ++r)
      out[r] = static_cast<size_t>(r) < measures->size() ? (*measures)[r] : NA_REAL;
  }
  Rf_setAttrib(frame, R_NamesSymbol, names);
  setDataFrame(p, frame, rows);
  return frame;
}

SEXP rowNameTexts(rcall::Protect& p, R_xlen_t n) {
  if (n > INT_MAX) {
    SEXP names = p(Rf_allocVector(STRSXP, n));
    char buf[32];
    for (R_xlen_t r = 0; r < n; ++r) {
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(r + 1));
      SET_STRING_ELT(names, r, Rf_mkChar(buf));
    }
    return names;
  }
  // as.character(seq_len(n)): R keeps the texts "1" .. n deferred and makes
  // each one when it is first looked at.
  SEXP count = p(Rf_ScalarInteger(static_cast<int>(n)));
  SEXP call = p(Rf_lang2(Rf_install("seq_len"), count));
  SEXP seq = p(Rf_eval(call, R_BaseEnv));
  return p(Rf_coerceVector(seq, STRSXP));
}

SEXP textColumns(rcall::Protect& p, DbfChain& tables) {
  const DbfTable* last = tables.last();
  const R_xlen_t rows = static_cast<R_xlen_t>(chainRows(tables));
  SEXP res = p(Rf_allocVector(VECSXP, last->numFields));
  SEXP nm = p(Rf_allocVector(STRSXP, last->numFields));
  for (int32_t j = 0; j < last->numFields; ++j) {
    SET_STRING_ELT(nm, j, tableText(last->decoder, last->fields[j].name, std::strlen(last->fields[j].name)));
    SET_VECTOR_ELT(res, j, Rf_allocVector(STRSXP, rows));
  }
  R_xlen_t row = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    fillRows(res, last->numFields, tables[i], *last, true, row, tables.scratch);
    row += static_cast<R_xlen_t>(tables[i].numRecords);
  }
  Rf_setAttrib(res, R_NamesSymbol, nm);
  return res;
}

// ---- The product reading of a table --------------------------------------------------

namespace {

enum class Kind { Number, Date, Text };

Kind kindOf(char type) {
  if (type == 'N' || type == 'F') return Kind::Number;
  if (type == 'D') return Kind::Date;
  return Kind::Text;
}

// The values of one field that were not read: their count, and the first.
struct Rejected {
  int64_t count = 0;
  int64_t record = 0;
  std::string text;
};

std::string printableText(const DbfText& v) {
  std::string out;
  for (size_t i = 0; i < v.size && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(v.data[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace

SEXP productTable(rcall::Protect& p, const DbfTable& t, DbfRecordFile& records, Issues& issues) {
  const int32_t m = t.numFields;
  const R_xlen_t n = static_cast<R_xlen_t>(t.numRecords);
  const std::string name = baseName(t.path);
  std::vector<Kind> kinds(static_cast<size_t>(m));
  std::vector<Rejected> rejected(static_cast<size_t>(m));
  SEXP frame = p(Rf_allocVector(VECSXP, m));
  SEXP names = p(Rf_allocVector(STRSXP, m));
  for (int32_t j = 0; j < m; ++j) {
    const DbfField& field = t.fields[j];
    SET_STRING_ELT(names, j, tableText(t.decoder, field.name, std::strlen(field.name)));
    kinds[j] = kindOf(field.type);
    SEXP col = Rf_allocVector(kinds[j] == Kind::Text ? STRSXP : REALSXP, n);
    SET_VECTOR_ELT(frame, j, col);
    if (kinds[j] == Kind::Date) {
      // The class is let go once set: a table of many date fields holds
      // nothing more for them.
      const int mark = p.held();
      Rf_classgets(col, p(Rf_mkString("Date")));
      p.releaseTo(mark);
    }
  }
  int64_t deleted = 0, firstDeleted = 0;
  R_xlen_t row = 0;
  if (records.open(t)) {
    for (uint32_t got; (got = records.next()) > 0; row += got) {
      rcall::interruptPoint();
      const unsigned char* block = records.block();
      for (uint32_t r = 0; r < got; ++r)
        if (block[static_cast<size_t>(r) * t.recordSize] != ' ' && deleted++ == 0)
          firstDeleted = records.recordNumber(row + r);
      for (int32_t j = 0; j < m; ++j) {
        const DbfField& field = t.fields[j];
        SEXP col = VECTOR_ELT(frame, j);
        Rejected& bad = rejected[static_cast<size_t>(j)];
        for (uint32_t r = 0; r < got; ++r) {
          const DbfText v = dbfValue(block + static_cast<size_t>(r) * t.recordSize, field);
          if (kinds[j] == Kind::Text) {
            // A blank text is missing, as a blank number is.
            SET_STRING_ELT(col, row + r, v.size == 0 ? NA_STRING : tableText(t.decoder, v.data, v.size));
            continue;
          }
          double value;
          const bool read = kinds[j] == Kind::Number ? dbfNumberChecked(v.data, v.size, &value)
                                                     : dbfDate(v.data, v.size, &value);
          REAL(col)[row + r] = value;
          if (!read && bad.count++ == 0) {
            bad.record = records.recordNumber(row + r);
            bad.text = printableText(v);
          }
        }
      }
    }
  }
  records.close();
  // Rows the file no longer holds (it changed since it was opened) are missing.
  for (; row < n; ++row)
    for (int32_t j = 0; j < m; ++j) {
      SEXP col = VECTOR_ELT(frame, j);
      if (kinds[j] == Kind::Text)
        SET_STRING_ELT(col, row, NA_STRING);
      else
        REAL(col)[row] = NA_REAL;
    }
  for (int32_t j = 0; j < m; ++j) {
    const Rejected& bad = rejected[static_cast<size_t>(j)];
    if (bad.count == 0) continue;
    const bool one = bad.count == 1;
    issues.warn("quadrix_file_warning",
                formatText(kinds[j] == Kind::Number ? text::notNumbers : text::notDates, name.c_str(),
                           t.fields[j].name, thousands(bad.count).c_str(), one ? "" : "s", one ? "is" : "are",
                           bad.text.c_str(), thousands(bad.record).c_str()),
                t.path, bad.record, t.fields[j].name);
  }
  if (deleted > 0) {
    const bool one = deleted == 1;
    issues.warn("quadrix_file_warning",
                formatText(text::deletedRecords, name.c_str(), thousands(deleted).c_str(), one ? " is" : "s are",
                           thousands(firstDeleted).c_str()),
                t.path, firstDeleted);
  }
  Rf_setAttrib(frame, R_NamesSymbol, names);
  // Row names in R's compact form c(NA, -n), as data.frame() makes them.
  SEXP rowNames = p(Rf_allocVector(INTSXP, 2));
  INTEGER(rowNames)[0] = NA_INTEGER;
  INTEGER(rowNames)[1] = -static_cast<int>(n);
  Rf_setAttrib(frame, R_RowNamesSymbol, rowNames);
  Rf_classgets(frame, p(Rf_mkString("data.frame")));
  return frame;
}

// ---- Writing ---------------------------------------------------------------------------

void checkDbfArguments(SEXP names, SEXP columns) {
  if (TYPEOF(names) != STRSXP) rcall::argError("names", "must be a character vector");
  if (TYPEOF(columns) != VECSXP) rcall::argError("columns", "must be a list");
  if (XLENGTH(columns) < 1) rcall::argError("columns", "must hold at least one column");
  if (XLENGTH(names) != XLENGTH(columns))
    rcall::argError("names", "must hold one name per column of 'columns'");
  const R_xlen_t rows = XLENGTH(VECTOR_ELT(columns, 0));
  if (rows > UINT32_MAX) rcall::argError("columns", "holds more rows than a dbf file can hold");
  for (R_xlen_t j = 1; j < XLENGTH(columns); ++j)
    if (XLENGTH(VECTOR_ELT(columns, j)) != rows)
      rcall::argError("columns", "must hold columns of one length");
}

namespace {

// The bytes of an R string as UTF-8: the string itself when it is ASCII or
// UTF-8 already, else its translation (which lives until the call returns).
// A string marked "bytes" has no known encoding and is refused.
const char* utf8Text(SEXP ch, const char* column) {
  const char* s = R_CHAR(ch);
  if (Rf_getCharCE(ch) == CE_BYTES && !ascii(s))
    throw rcall::RError{std::string("argument 'columns' holds text of unknown (\"bytes\") encoding in '") +
                        column + "': it cannot be written as UTF-8"};
  return Rf_translateCharUTF8(ch);
}

DbfColumnType columnType(SEXP col) {
  // R's type tests exclude each other; a factor is integer storage but not
  // an integer column.
  if (Rf_isInteger(col)) return DbfColumnType::Integer;
  if (Rf_isReal(col)) return DbfColumnType::Double;
  if (Rf_isComplex(col)) return DbfColumnType::Complex;
  if (Rf_isString(col)) return DbfColumnType::String;
  if (Rf_isLogical(col)) return DbfColumnType::Logical;
  return DbfColumnType::Invalid;
}

}  // namespace

Status planDbfFile(SEXP names, SEXP columns, DbfPlan* plan, std::vector<DbfCut>* cuts) {
  const R_xlen_t k = XLENGTH(columns);
  if (failed(startDbfPlan(static_cast<size_t>(k), plan))) return Status::Failed;
  // Type tests, element pointers and UTF-8 texts in one pass that R may
  // interrupt: a column R holds in a compact form is expanded here, so the
  // writer reads plain arrays.
  DbfColumn* cols = plan->columns.data();
  rcall::unwindProtect([&] {
    for (R_xlen_t j = 0; j < k; ++j) {
      SEXP col = VECTOR_ELT(columns, j);
      DbfColumn& c = cols[j];
      c.type = columnType(col);
      const void* data = c.type != DbfColumnType::Complex && c.type != DbfColumnType::Invalid
                             ? DATAPTR_RO(col)
                             : nullptr;
      if (c.type == DbfColumnType::Integer || c.type == DbfColumnType::Logical)
        c.integers = static_cast<const int*>(data);
      else if (c.type == DbfColumnType::Double)
        c.doubles = static_cast<const double*>(data);
      c.name = utf8Text(STRING_ELT(names, j), "names");
      if (c.type != DbfColumnType::String) continue;
      const SEXP* v = static_cast<const SEXP*>(data);
      const char* column = R_CHAR(STRING_ELT(names, j));
      const R_xlen_t n = XLENGTH(col);
      c.texts.resize(static_cast<size_t>(n));
      R_xlen_t r = 0;
      for (; r < n; ++r)
        if (v[r] != NA_STRING && utf8Text(v[r], column) != R_CHAR(v[r])) break;
      if (r == n) {  // UTF-8 or ASCII as it stands
        for (r = 0; r < n; ++r)
          c.texts[static_cast<size_t>(r)] =
              v[r] == NA_STRING ? DbfText{nullptr, 0}
                                : DbfText{R_CHAR(v[r]), static_cast<size_t>(LENGTH(v[r]))};
        continue;
      }
      c.utf8.resize(static_cast<size_t>(n));
      for (r = 0; r < n; ++r)
        if (v[r] != NA_STRING) c.utf8[static_cast<size_t>(r)] = utf8Text(v[r], column);
      for (r = 0; r < n; ++r) {
        const std::string& s = c.utf8[static_cast<size_t>(r)];
        c.texts[static_cast<size_t>(r)] = v[r] == NA_STRING ? DbfText{nullptr, 0} : DbfText{s.data(), s.size()};
      }
    }
    return R_NilValue;
  });
  const R_xlen_t rows = k > 0 ? XLENGTH(VECTOR_ELT(columns, 0)) : 0;
  return planDbfColumns(static_cast<uint32_t>(rows), plan, cuts);
}

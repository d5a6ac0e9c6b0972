// dBASE writing (see dbf.h).
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "dbf/dbf.h"

#include "base/missing.h"
#include "base/messages.h"

// ---- dBASE writing ---------------------------------------------------------------------

namespace {

constexpr size_t kMaxWidth = 255;      // one descriptor byte
constexpr size_t kMaxFields = 2046;    // 32 x 2046 + 33 is the largest 16-bit header length
constexpr int64_t kMaxRecord = 65535;  // a 16-bit record length

// How many of the n bytes of a text fit in max bytes. A UTF-8 text is cut
// before a character, never inside one, so that what is written stays text.
size_t fittingBytes(const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  size_t k = max;
  if (validUtf8(u, n))
    while (k > 0 && (u[k] & 0xC0) == 0x80) --k;
  return k;
}

char typeByte(DbfColumnType t) {
  switch (t) {
    case DbfColumnType::Integer: return 'N';
    case DbfColumnType::Double:
    case DbfColumnType::Complex: return 'F';
    case DbfColumnType::String: return 'C';
    case DbfColumnType::Logical: return 'L';
    default: return 0;
  }
}

// The text of one value before its padding blanks, and the width it counts.
struct ValueText {
  char buf[400];  // "%.15f" of the largest double takes 326 characters
  const char* text = buf;
  size_t length = 0;
  size_t width = 0;
};

// Doubles are written with 15 decimals. A magnitude whose fixed text would
// not fit a field takes the shortest exponent form that reads back as the
// same number. A non-finite value is left blank (readers take it as
// missing) and counts one blank, so that a column of such values still has a
// field to be read.
void doubleText(double v, ValueText& t) {
  if (!std::isfinite(v)) {
    t.length = 0;
    t.width = 1;
    return;
  }
  // to_chars with a precision gives the digits "%.15f" gives: the exact
  // value rounded to 15 decimals, ties to even.
  int n = static_cast<int>(
      std::to_chars(t.buf, t.buf + sizeof t.buf, v, std::chars_format::fixed, 15).ptr - t.buf);
  if (n > static_cast<int>(kMaxWidth)) {
    for (int digits = 15; digits <= 17; ++digits) {
      n = std::snprintf(t.buf, sizeof t.buf, "%.*g", digits, v);
      if (std::strtod(t.buf, nullptr) == v) break;
    }
  }
  t.length = t.width = static_cast<size_t>(n);
}

void valueText(const DbfColumn& c, size_t r, ValueText& t) {
  t.text = t.buf;
  switch (c.type) {
    case DbfColumnType::Integer: {
      // NA is a blank field, dBASE's missing number.
      const int v = c.integers[r];
      t.length = t.width =
          v == quadrix::kNaInteger ? 0 : static_cast<size_t>(std::to_chars(t.buf, t.buf + sizeof t.buf, v).ptr - t.buf);
      return;
    }
    case DbfColumnType::Double:
      doubleText(c.doubles[r], t);
      return;
    case DbfColumnType::String: {
      // NA is a blank field; every text is UTF-8.
      const DbfText& v = c.texts[r];
      t.text = v.data ? v.data : "";
      t.length = t.width = v.data ? fittingBytes(v.data, v.size, kMaxWidth) : 0;
      return;
    }
    case DbfColumnType::Logical: {
      // TRUE and FALSE as "T" and "F"; NA as a blank field, which readers
      // take as missing (a "?" some of them read as the text "?").
      const int v = c.integers[r];
      t.buf[0] = v == quadrix::kNaLogical ? ' ' : v ? 'T' : 'F';
      t.length = t.width = 1;
      return;
    }
    default:
      t.length = t.width = 0;
      return;
  }
}

// The decimal count of a double column: the characters after the first "."
// of its last value's text, at most 15; a text without "." counts 15.
int32_t decimalCount(const ValueText& t) {
  const void* dot = std::memchr(t.text, '.', t.length);
  if (!dot) return 15;
  const size_t after = t.length - (static_cast<const char*>(dot) - t.text) - 1;
  return static_cast<int32_t>(after < 15 ? after : 15);
}

void putLittle16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLittle32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Field names as written: the UTF-8 name cut to 10 bytes, before a
// character. A name that an earlier field already has (letter case aside,
// as readers compare them) takes the suffix "_1", "_2", ... in place of its
// last bytes, the first that makes it unique: "population_2010" and
// "population_2020" become "population" and "populati_1".
void uniqueNames(std::vector<std::string>& names) {
  std::vector<std::string> taken;
  taken.reserve(names.size());
  for (std::string& full : names) {
    std::string name = full.substr(0, fittingBytes(full.c_str(), full.size(), 10));
    const auto used = [&](const std::string& n) {
      return std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return sameName(t, n); });
    };
    for (unsigned k = 1; used(name); ++k) {
      const std::string suffix = "_" + std::to_string(k);
      name = full.substr(0, fittingBytes(full.c_str(), full.size(), 10 - suffix.size())) + suffix;
    }
    taken.push_back(name);
    full = name;
  }
}

}  // namespace

Status startDbfPlan(size_t k, DbfPlan* plan) {
  if (k > kMaxFields) {
    printError(text::tooManyFields);
    printError(text::inDbfFileParser);
    return Status::Failed;
  }
  try {
    plan->columns.assign(k, DbfColumn{});
  } catch (std::bad_alloc&) {
    printError(text::allocatingDbfParser);
    return Status::Failed;
  }
  return Status::Ok;
}

Status planDbfColumns(uint32_t rows, DbfPlan* plan, std::vector<DbfCut>* cuts) {
  std::vector<std::string> fieldNames;
  try {
    fieldNames.reserve(plan->columns.size());
    for (const DbfColumn& c : plan->columns) fieldNames.push_back(c.name);
  } catch (std::bad_alloc&) {
    printError(text::allocatingDbfParser);
    return Status::Failed;
  }
  uniqueNames(fieldNames);

  // A column of a type the format has no field for stops the table before
  // any file is made.
  bool invalid = false;
  for (size_t j = 0; j < plan->columns.size(); ++j) {
    DbfColumn& c = plan->columns[j];
    std::memset(c.fieldName, 0, sizeof c.fieldName);
    std::memcpy(c.fieldName, fieldNames[j].data(), fieldNames[j].size());
    if (c.type == DbfColumnType::Invalid) {
      printError(text::invalidFieldType);
      printError(text::inDbfFileParser);
      invalid = true;
    }
  }
  if (invalid) return Status::Failed;

  plan->numRecords = rows;
  int64_t recordLength = 1;
  ValueText t;
  for (DbfColumn& c : plan->columns) {
    // Every field is at least one byte wide (a field of width 0 is no
    // field), and its decimal count leaves room for a digit and the point.
    size_t width = 1;
    const bool number = c.type == DbfColumnType::Integer || c.type == DbfColumnType::Double;
    DbfCut cut;
    try {
      if (number) {
        c.lengths.resize(static_cast<size_t>(rows));
        c.formatted.reserve(static_cast<size_t>(rows) * (c.type == DbfColumnType::Double ? 20 : 6));
      }
      if (c.type != DbfColumnType::Complex) {
        for (size_t r = 0; r < rows; ++r) {
          valueText(c, r, t);
          if (cuts && c.type == DbfColumnType::String && c.texts[r].data && t.length < c.texts[r].size &&
              cut.count++ == 0)
            cut.row = static_cast<int64_t>(r) + 1;
          if (t.width > width) width = t.width;
          if (number) {
            c.formatted.append(t.text, t.length);
            c.lengths[static_cast<size_t>(r)] = static_cast<uint8_t>(t.length);
          }
        }
      }
    } catch (std::bad_alloc&) {
      printError(text::allocatingDbfParser);
      return Status::Failed;
    }
    if (cut.count > 0) {
      cut.column = static_cast<size_t>(&c - plan->columns.data());
      cuts->push_back(cut);
    }
    c.width = static_cast<int32_t>(width);
    c.decimals = c.type == DbfColumnType::Double && rows > 0 ? decimalCount(t) : 0;
    if (c.decimals > c.width - 2) c.decimals = c.width > 2 ? c.width - 2 : 0;
    recordLength += c.width;
  }
  if (recordLength > kMaxRecord) {
    printError(text::recordsTooLong);
    printError(text::inDbfFileParser);
    return Status::Failed;
  }
  plan->headerLength = static_cast<uint16_t>(32 * plan->columns.size() + 33);
  plan->recordLength = static_cast<uint16_t>(recordLength);
  return Status::Ok;
}

namespace {

// The texts of a written table are UTF-8, and the `.cpg` beside it says so.
Status writeCpgFile(const std::string& path, Outputs& out, WriteFault& fault) {
  FilePtr f = out.open(path);
  if (!f) {
    fault.set(WriteFault::Step::Create, path, errno);
    return Status::Failed;
  }
  FileWriter w(std::move(f));
  static const char utf8[] = "UTF-8";
  w.bytes(reinterpret_cast<const unsigned char*>(utf8), sizeof utf8 - 1);
  if (!ok(w.close())) {
    fault.set(WriteFault::Step::Write, path, w.error());
    return Status::Failed;
  }
  return Status::Ok;
}

}  // namespace

// Header (32 bytes), one 32-byte descriptor per field, the terminator 0x0D,
// the records (a blank deletion flag, then each value left-aligned and
// padded with blanks to its field's width), and the end-of-file byte 0x1A.
Status writeDbfPlan(const DbfPlan& plan, const std::string& path, Outputs& out, WriteFault& fault) {
  FilePtr f = out.open(path);
  if (!f) {
    fault.set(WriteFault::Step::Create, path, errno);
    return Status::Failed;
  }
  FileWriter w(std::move(f));

  unsigned char head[32] = {0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  head[0] = 3;
  head[1] = static_cast<unsigned char>(local.tm_year);
  head[2] = static_cast<unsigned char>(local.tm_mon + 1);
  head[3] = static_cast<unsigned char>(local.tm_mday);
  putLittle32(head + 4, plan.numRecords);
  putLittle16(head + 8, plan.headerLength);
  putLittle16(head + 10, plan.recordLength);
  head[29] = 27;
  w.bytes(head, sizeof head);

  for (const DbfColumn& c : plan.columns) {
    unsigned char d[32] = {0};
    std::memcpy(d, c.fieldName, 10);
    d[11] = static_cast<unsigned char>(typeByte(c.type));
    d[16] = static_cast<unsigned char>(c.width);
    d[17] = static_cast<unsigned char>(c.decimals);
    w.bytes(d, sizeof d);
  }
  const unsigned char terminator = 0x0D;
  w.bytes(&terminator, 1);

  // Records are laid out a block (about 1 MB) at a time and written with one
  // call each; number texts come from the plan, read in order.
  const size_t recordSize = plan.recordLength;
  const uint32_t perBlock = static_cast<uint32_t>(std::max<size_t>(1, (size_t{1} << 20) / recordSize));
  std::vector<unsigned char> block;
  std::vector<size_t> at(plan.columns.size(), 0);  // next text of each number column
  try {
    block.resize(static_cast<size_t>(std::min<uint32_t>(perBlock, std::max<uint32_t>(plan.numRecords, 1))) *
                 recordSize);
  } catch (std::bad_alloc&) {
    fault.set(WriteFault::Step::Memory, path, ENOMEM);
    w.close();
    return Status::Failed;
  }
  ValueText t;
  for (uint32_t first = 0; first < plan.numRecords && w.ok(); first += perBlock) {
    const uint32_t count = std::min<uint32_t>(perBlock, plan.numRecords - first);
    std::memset(block.data(), ' ', static_cast<size_t>(count) * recordSize);
    size_t offset = 1;
    for (size_t j = 0; j < plan.columns.size(); ++j) {
      const DbfColumn& c = plan.columns[j];
      unsigned char* out = block.data() + offset;
      if (!c.lengths.empty()) {
        const char* texts = c.formatted.data();
        size_t pos = at[j];
        for (uint32_t r = 0; r < count; ++r, out += recordSize) {
          const size_t n = c.lengths[first + r];
          std::memcpy(out, texts + pos, n);
          pos += n;
        }
        at[j] = pos;
      } else if (c.type != DbfColumnType::Complex) {
        for (uint32_t r = 0; r < count; ++r, out += recordSize) {
          valueText(c, static_cast<size_t>(first) + r, t);
          std::memcpy(out, t.text, t.length);
        }
      }
      offset += static_cast<size_t>(c.width);
    }
    w.bytes(block.data(), static_cast<size_t>(count) * recordSize);
  }
  const unsigned char eof = 0x1A;
  w.bytes(&eof, 1);
  if (!ok(w.close())) {
    fault.set(WriteFault::Step::Write, path, w.error());
    return Status::Failed;
  }
  return writeCpgFile(cpgPath(path), out, fault);
}

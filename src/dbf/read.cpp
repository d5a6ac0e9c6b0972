// dBASE reading (see dbf.h).
#include "dbf/dbf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "base/hooks.h"
#include "base/missing.h"
#include "base/messages.h"


// ---- dBASE reading core --------------------------------------------------------------

// Header, 32 bytes: version, year since 1900, month, day (one byte each), the
// number of records (4), the header length (2), the record length (2), then
// 20 reserved bytes. The header length counts the descriptors and their
// terminator, so anything below 33 cannot be a table.
Status parseDbfHeader(FILE* fp, DbfTable* table) {
  unsigned char h[32];
  if (!ok(readExact(fp, h, sizeof h))) return Status::Failed;
  table->version = h[0];
  table->year = h[1];
  table->month = h[2];
  table->day = h[3];
  table->numRecords = static_cast<uint32_t>(readLittleEndian(h + 4, 4));
  table->headerLength = static_cast<uint32_t>(readLittleEndian(h + 8, 2));
  table->recordLength = static_cast<uint32_t>(readLittleEndian(h + 10, 2));
  table->languageDriver = h[29];
  if (table->headerLength < 33) return Status::Failed;
  return Status::Ok;
}

DbfRecordReader::DbfRecordReader(FILE* fp, const DbfTable& t)
    : fp_(fp), size_(t.recordSize), left_(t.numRecords) {
  const size_t per = std::max<size_t>(1, (size_t{1} << 20) / size_);
  block_ = static_cast<uint32_t>(std::min<uint64_t>(per, left_));
}

uint32_t DbfRecordReader::next(std::vector<unsigned char>& buf) {
  if (left_ == 0 || short_) return 0;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(block_, left_));
  buf.resize(static_cast<size_t>(want) * size_);
  const size_t got = std::fread(buf.data(), 1, buf.size(), fp_);
  const uint32_t whole = static_cast<uint32_t>(got / size_);
  if (whole < want) short_ = true;
  left_ -= whole;
  return whole;
}

namespace {

// n bytes at byte `pos` of the open file `fd`, through as many positioned
// reads as the system needs; Short when the file ends first.
Status readAt(int fd, unsigned char* buf, uint64_t n, uint64_t pos) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, static_cast<size_t>(n), static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Status::Short;
    buf += got;
    n -= static_cast<uint64_t>(got);
    pos += static_cast<uint64_t>(got);
  }
  return Status::Ok;
}

}  // namespace

Status dbfStamp(const std::string& path, DbfStamp& stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status::Failed;
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return Status::Ok;
}

void DbfRecordFile::choose(std::vector<uint32_t> rows) { rows_ = std::move(rows); }

bool DbfRecordFile::open(const DbfTable& t) {
  close();
  at_ = 0;
  short_ = false;
  recordSize_ = t.recordSize;
  headerLength_ = t.headerLength;
  file_ = openFile(t.path, "rb").release();
  opened_ = file_ && std::fseek(file_, static_cast<long>(t.headerLength), SEEK_SET) == 0;
  if (!opened_) {
    close();
    return false;
  }
  reader_ = DbfRecordReader(file_, t);
  return true;
}

uint32_t DbfRecordFile::next() {
  if (!file_) return 0;
  return rows_.empty() ? reader_.next(block_) : nextChosen();
}

// About 1 MB of chosen records at a time, each run of rows that follow one
// another in the file read in one call.
uint32_t DbfRecordFile::nextChosen() {
  if (at_ >= rows_.size() || short_) return 0;
  const size_t per = std::max<size_t>(1, (size_t{1} << 20) / recordSize_);
  const size_t want = std::min(per, rows_.size() - at_);
  block_.resize(want * recordSize_);
  const int fd = fileno(file_);
  size_t done = 0;
  while (done < want) {
    const uint32_t first = rows_[at_ + done];
    size_t run = 1;
    while (done + run < want && rows_[at_ + done + run] == first + run) ++run;
    const uint64_t bytes = static_cast<uint64_t>(run) * recordSize_;
    const uint64_t pos = headerLength_ + static_cast<uint64_t>(first) * recordSize_;
    if (!ok(readAt(fd, block_.data() + done * recordSize_, bytes, pos))) {
      short_ = true;
      break;
    }
    done += run;
  }
  at_ += done;
  return static_cast<uint32_t>(done);
}

Status DbfRecordFile::finish() {
  const bool whole = opened_ && (rows_.empty() ? !reader_.shortRead() : !short_ && at_ == rows_.size());
  close();
  opened_ = false;
  if (whole) return Status::Ok;
  printError(text::readingFields);
  return Status::Failed;
}

void DbfRecordFile::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

namespace {

// Descriptors of 32 bytes (name 11, type 1, reserved 4, length 1, decimal
// count 1, reserved 14) follow the header up to the 0x0D terminator; some
// writers leave more bytes before the records, which start at headerLength.
// Each record is a deletion flag and the field values side by side. The
// records are read through, each deleted one reported in order, and kept
// in `records` with `keep`.
// The descriptors, the stream left at the first record.
Status readDescriptors(FILE* fp, DbfTable* table) {
  table->fields.clear();
  table->records.clear();
  table->numFields = 0;
  const uint32_t maxFields = (table->headerLength - 33) / 32;
  unsigned char d[32];
  size_t offset = 1;
  while (static_cast<uint32_t>(table->fields.size()) < maxFields) {
    if (!ok(readExact(fp, d, 1))) return Status::Failed;
    if (d[0] == 0x0D) break;
    if (!ok(readExact(fp, d + 1, 31))) return Status::Failed;
    DbfField f;
    std::memcpy(f.name, d, 11);
    f.name[11] = '\0';
    f.type = static_cast<char>(d[11]);
    f.length = d[16];
    f.offset = offset;
    offset += static_cast<size_t>(f.length);
    table->fields.push_back(f);
  }
  table->numFields = static_cast<int32_t>(table->fields.size());
  table->recordSize = offset;
  if (std::fseek(fp, static_cast<long>(table->headerLength), SEEK_SET) != 0) return Status::Failed;
  return Status::Ok;
}

Status readFields(FILE* fp, DbfTable* table, bool keep) {
  try {
    if (!ok(readDescriptors(fp, table))) return Status::Failed;

    // The count is a claim: room is made only for the records the file can hold.
    if (keep) {
      const int64_t size = fileSize(fp);
      uint64_t room = 0;
      if (size > static_cast<int64_t>(table->headerLength))
        room = static_cast<uint64_t>(size - table->headerLength) / table->recordSize;
      if (room > table->numRecords) room = table->numRecords;
      table->records.reserve(static_cast<size_t>(room) * table->recordSize);
    }
    DbfRecordReader reader(fp, *table);
    std::vector<unsigned char> block;
    for (uint32_t got; (got = reader.next(block)) > 0;) {
      for (uint32_t r = 0; r < got; ++r)
        if (block[static_cast<size_t>(r) * table->recordSize] != ' ')
          printError(text::deletedRecord);
      if (keep) table->records.insert(table->records.end(), block.begin(),
                                      block.begin() + static_cast<size_t>(got) * table->recordSize);
    }
    if (reader.shortRead()) return Status::Failed;
    return Status::Ok;
  } catch (std::bad_alloc&) {
    printError(text::allocatingDbfParser);
    return Status::Failed;
  }
}

}  // namespace

Status parseFields(FILE* fp, DbfTable* table) { return readFields(fp, table, true); }

void deallocateDbf(DbfTable* table) {
  std::vector<DbfField>().swap(table->fields);
  std::vector<unsigned char>().swap(table->records);
  table->numFields = 0;
}

void printDbf(const DbfTable* table) { printDbfTo(nullptr, *table); }


namespace {

// A line of the dump: to the stream, or to the console when there is none.
void dumpLine(FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (out)
    std::vfprintf(out, format, args);
  else
    hooks::vprintf(format, args);
  va_end(args);
}

}  // namespace

void printDbfTo(FILE* out, const DbfTable& t) {
  dumpLine(out, "Version: %d\n", static_cast<int>(t.version));
  dumpLine(out, "Year: %d\n", static_cast<int>(t.year));
  dumpLine(out, "Month: %d\n", static_cast<int>(t.month));
  dumpLine(out, "Day: %d\n", static_cast<int>(t.day));
  dumpLine(out, "Num of Records: %d\n", static_cast<int>(t.numRecords));
  dumpLine(out, "Header length: %d\n", static_cast<int>(t.headerLength));
  dumpLine(out, "Record length: %d\n", static_cast<int>(t.recordLength));
  dumpLine(out, "\n");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    dumpLine(out, "%d - Name: %s\n", static_cast<int>(i + 1), t.fields[i].name);
    dumpLine(out, "  Type: %c\n", t.fields[i].type);
    dumpLine(out, "  Length: %d\n", static_cast<int>(t.fields[i].length));
  }
  const uint32_t kept = static_cast<uint32_t>(t.records.size() / t.recordSize);
  for (uint32_t r = 0; r < t.numRecords && r < kept; ++r) {
    dumpLine(out, "NEW RECORD:\n");
    for (size_t j = 0; j < t.fields.size(); ++j) {
      const DbfText v = t.value(r, j);
      dumpLine(out, "%.*s\n", static_cast<int>(v.size), v.data);
    }
  }
}

namespace {

// A text with a byte above 0x7F that the C library reads as characters of
// the session's locale. `text` ends with a zero byte.
bool validNative(const char* text) {
  std::mbstate_t state{};
  const char* p = text;
  return std::mbsrtowcs(nullptr, &p, 0, &state) != static_cast<size_t>(-1);
}

}  // namespace

bool validUtf8(const unsigned char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t k = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (k == 0 || i + k > n) return false;
    for (size_t j = 1; j < k; ++j)
      if ((s[i + j] & 0xC0) != 0x80) return false;
    i += k;
  }
  return true;
}

bool ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) > 0x7F) return false;
  return true;
}

DbfDecoder::~DbfDecoder() {
  if (cd_) hooks::closeConverter(cd_);
}

Status DbfDecoder::open(const std::string& codePage) {
  if (cd_) hooks::closeConverter(cd_);
  cd_ = nullptr;
  mode_ = Mode::AsStored;
  if (codePage == "UTF-8") {
    mode_ = Mode::Utf8;
    return Status::Ok;
  }
  void* cd = hooks::openConverter("UTF-8", codePage.c_str());
  if (cd == hooks::noConverter()) return Status::Failed;
  cd_ = cd;
  mode_ = Mode::Convert;
  return Status::Ok;
}

namespace {

// storedMark with `buf` to hold the zero-terminated copy that the locale
// test reads.
TextMark markAsStored(const char* s, size_t n, std::string& buf) {
  if (ascii(s, n)) return TextMark::Native;
  buf.assign(s, n);
  return validNative(buf.c_str()) ? TextMark::Native : TextMark::Latin1;
}

}  // namespace

TextMark storedMark(const char* s, size_t n) {
  std::string buf;
  return markAsStored(s, n, buf);
}

DecodedText DbfDecoder::asStored(const char* s, size_t n) const {
  return DecodedText{s, n, markAsStored(s, n, buf_)};
}

// The texts decode() does not keep inline: not ASCII, or ASCII with an
// escape byte in a code page.
DecodedText DbfDecoder::decodeOther(const char* s, size_t n) const {
  if (mode_ == Mode::AsStored) return asStored(s, n);
  if (mode_ == Mode::Utf8) {
    if (validUtf8(reinterpret_cast<const unsigned char*>(s), n)) return DecodedText{s, n, TextMark::Utf8};
    return asStored(s, n);
  }
  // One byte of a code page gives at most 4 bytes of UTF-8; the room grows
  // should a converter give more.
  for (size_t room = 4 * n + 4;; room *= 2) {
    buf_.resize(room);
    hooks::convert(cd_, nullptr, nullptr, nullptr, nullptr);
    const char* in = s;
    size_t inLeft = n;
    char* out = &buf_[0];
    size_t outLeft = room - 1;
    const size_t done = hooks::convert(cd_, &in, &inLeft, &out, &outLeft);
    if (done != static_cast<size_t>(-1) &&
        hooks::convert(cd_, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1)) {
      *out = '\0';
      const size_t length = static_cast<size_t>(out - buf_.data());
      // A converter that gives a zero byte would cut the text; keep it as stored.
      if (std::strlen(buf_.data()) != length) return asStored(s, n);
      return DecodedText{buf_.data(), length, TextMark::Utf8};
    }
    if (errno != E2BIG || room > (static_cast<size_t>(1) << 20)) return asStored(s, n);
  }
}

std::string cpgCodePage(const std::string& content) {
  size_t b = 0, e = content.size();
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) b = 3;  // a byte-order mark
  while (b < e && std::isspace(static_cast<unsigned char>(content[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(content[e - 1]))) --e;
  std::string u = content.substr(b, e - b);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (const char* prefix : {"ANSI ", "ANSI_", "OEM ", "OEM_"}) {
    const size_t k = std::strlen(prefix);
    if (u.compare(0, k, prefix) == 0 && digits(u.substr(k))) {
      u = u.substr(k);
      break;
    }
  }
  if (u == "UTF8") return "UTF-8";
  if (!digits(u)) return u;
  if (u.size() > 4 && u.compare(0, 4, "8859") == 0) return "ISO-8859-" + u.substr(4);
  if (u.size() > 6) return u;  // not a code page number
  const long n = std::strtol(u.c_str(), nullptr, 10);
  switch (n) {
    case 65001: return "UTF-8";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    default: break;
  }
  if (n >= 28591 && n <= 28599) return "ISO-8859-" + std::to_string(n - 28590);
  return "CP" + std::to_string(n);
}

const char* languageDriverCodePage(uint32_t ldid) {
  // 0x1B is the byte this library's writer has always put there, with
  // text of any encoding; it names no code page here.
  static const struct {
    unsigned char ldid;
    const char* codePage;
  } table[] = {
      {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x08, "CP865"},  {0x09, "CP437"},
      {0x0A, "CP850"},  {0x0B, "CP437"},  {0x0D, "CP437"},  {0x0E, "CP850"},  {0x0F, "CP437"},
      {0x10, "CP850"},  {0x11, "CP437"},  {0x12, "CP850"},  {0x13, "CP932"},  {0x14, "CP850"},
      {0x15, "CP437"},  {0x16, "CP850"},  {0x17, "CP865"},  {0x18, "CP437"},  {0x19, "CP437"},
      {0x1A, "CP850"},  {0x1C, "CP863"},  {0x1D, "CP850"},  {0x1F, "CP852"},  {0x22, "CP852"},
      {0x23, "CP852"},  {0x24, "CP860"},  {0x25, "CP850"},  {0x26, "CP866"},  {0x37, "CP850"},
      {0x40, "CP852"},  {0x4D, "CP936"},  {0x4E, "CP949"},  {0x4F, "CP950"},  {0x50, "CP874"},
      {0x58, "CP1252"}, {0x59, "CP1252"}, {0x64, "CP852"},  {0x65, "CP866"},  {0x66, "CP865"},
      {0x67, "CP861"},  {0x6A, "CP737"},  {0x6B, "CP857"},  {0x6C, "CP863"},  {0x78, "CP950"},
      {0x79, "CP949"},  {0x7A, "CP936"},  {0x7B, "CP932"},  {0x7C, "CP874"},  {0x86, "CP737"},
      {0x87, "CP852"},  {0x88, "CP857"},  {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCA, "CP1254"},
      {0xCB, "CP1253"}, {0xCC, "CP1257"}};
  for (const auto& e : table)
    if (e.ldid == ldid) return e.codePage;
  return nullptr;
}

std::string cpgPath(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".cpg";
  std::string ext = path.substr(dot + 1);
  const char* cpg = "cpg";
  std::string out = path.substr(0, dot + 1);
  for (size_t i = 0; i < 3; ++i) {
    const bool upper = i < ext.size() && std::isupper(static_cast<unsigned char>(ext[i]));
    out += upper ? static_cast<char>(std::toupper(cpg[i])) : cpg[i];
  }
  return out;
}

namespace {

// A code page as it may be printed: at most 40 characters, each printable.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 40)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return out;
}

}  // namespace

void chooseCodePage(DbfTable& table, const std::string& path, Issues* issues) {
  std::string named;  // as the file names it, for the warning
  std::string codePage;
  if (FilePtr f = openFile(cpgPath(path), "rb")) {
    char buf[256];
    const size_t got = std::fread(buf, 1, sizeof buf, f.get());
    const std::string content(buf, got);
    codePage = cpgCodePage(content);
    named = content;
  }
  if (codePage.empty()) {
    if (const char* cp = languageDriverCodePage(table.languageDriver)) named = codePage = cp;
  }
  if (codePage.empty()) return;
  if (!ok(table.decoder.open(codePage))) {
    size_t b = 0, e = named.size();
    while (b < e && std::isspace(static_cast<unsigned char>(named[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(named[e - 1]))) --e;
    if (issues) {
      std::string line = formatText(text::cannotConvert, printable(named.substr(b, e - b)).c_str(),
                                    baseName(path).c_str());
      // The line without its "Warning: " and its newline.
      line = line.substr(9, line.size() - 10);
      issues->warn("quadrix_file_warning", line, path);
    } else {
      hooks::printf(text::cannotConvert, printable(named.substr(b, e - b)).c_str(), path.c_str());
    }
  }
}

void warnRowCount(const std::string& table, uint64_t rows, uint64_t records) {
  if (rows == records) return;
  hooks::printf(text::rowCount, table.c_str(),
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(records));
}

Join joinCheck(const DbfTable& first, const DbfTable& table) {
  if (table.numFields != first.numFields) return Join::FieldCount;
  for (int32_t i = 0; i < first.numFields; ++i)
    if (std::strcmp(first.fields[i].name, table.fields[i].name) != 0) return Join::FieldNames;
  return Join::Ok;
}

Status appendTable(FILE* fp, const std::string& path, DbfChain& tables, const char* context,
                const char* joinContext) {
  std::unique_ptr<DbfTable> t(new DbfTable);
  if (!ok(parseDbfHeader(fp, t.get()))) {
    printError(text::readingDbfHeader);
    if (context) printError(context);
    return Status::Failed;
  }
  if (!ok(readFields(fp, t.get(), false))) {
    printError(text::readingFields);
    if (context) printError(context);
    return Status::Failed;
  }
  if (const DbfTable* first = tables.first()) {
    switch (joinCheck(*first, *t)) {
      case Join::FieldCount:
        printError(text::fieldCount);
        printError(joinContext);
        return Status::Failed;
      case Join::FieldNames:
        printError(text::fieldNames);
        printError(joinContext);
        return Status::Failed;
      case Join::Ok:
        break;
    }
  }
  chooseCodePage(*t, path);
  t->path = path;
  tables.append(std::move(t));
  return Status::Ok;
}

// ---- Values --------------------------------------------------------------------

uint64_t chainRows(const DbfChain& tables) {
  uint64_t rows = 0;
  for (size_t i = 0; i < tables.size(); ++i) rows += tables[i].numRecords;
  return rows;
}

double dbfNumber(const char* text, size_t n) {
  size_t stars = 0;
  while (stars < n && text[stars] == '*') ++stars;
  if (stars == n) return quadrix::naReal();
  // Plain decimal texts are read by from_chars, which rounds as strtod does
  // (both give the nearest double); anything it reads otherwise or not at all
  // (a sign '+', hexadecimal, "inf", a number out of range, leading white
  // space) goes to atof itself.
  const char* p = text;
  const char* end = text + n;
  const char* q = p < end && *p == '-' ? p + 1 : p;
  const bool plain = q < end && ((*q >= '0' && *q <= '9') || *q == '.') &&
                     !(q + 1 < end && *q == '0' && (q[1] == 'x' || q[1] == 'X'));
  if (plain) {
    // Whole numbers of up to 15 digits, the commonest field values, are
    // exact as doubles: read without from_chars, to the same value.
    const char* d = q;
    while (d < end && *d >= '0' && *d <= '9') ++d;
    if (d > q && d - q <= 15 && (d == end || (*d != '.' && *d != 'e' && *d != 'E'))) {
      int64_t whole = 0;
      for (const char* c = q; c < d; ++c) whole = 10 * whole + (*c - '0');
      const double w = static_cast<double>(whole);
      return q > p ? -w : w;
    }
    double v = 0;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc()) return v;
  }
  char buf[256];  // a field is at most 255 bytes
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return std::atof(buf);
}

void dbfNumbers(const DbfTable& t, int32_t j, const unsigned char* records, uint32_t count,
                double* out) {
  const DbfField* field = j < t.numFields && records ? &t.fields[j] : nullptr;
  for (uint32_t r = 0; r < count; ++r) {
    if (!field) {
      out[r] = quadrix::naReal();
      continue;
    }
    const DbfText v = dbfValue(records + static_cast<size_t>(r) * t.recordSize, *field);
    out[r] = dbfNumber(v.data, v.size);
  }
}

// ---- The product reading of a table ------------------------------------------------

namespace {

std::string printableType(char c) {
  if (std::isprint(static_cast<unsigned char>(c))) return std::string(1, c);
  return formatText("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
}

bool knownType(char t) { return std::strchr("CNFLDM", t) != nullptr && t != 0; }

}  // namespace

Status openTableChecked(const std::string& path, DbfTable& table, Issues& issues) {
  const std::string name = baseName(path);
  FilePtr f = openFile(path, "rb");
  if (!f) {
    issues.fail("quadrix_file_error", formatText(text::cannotOpen, name.c_str(), systemReason(errno).c_str()), path);
    return Status::Failed;
  }
  if (!ok(parseDbfHeader(f.get(), &table))) {
    issues.fail("quadrix_file_error", formatText(text::notDbfHeader, name.c_str()), path);
    return Status::Failed;
  }
  if (!ok(readDescriptors(f.get(), &table))) {
    issues.fail("quadrix_file_error", formatText(text::notDbfDescriptors, name.c_str()), path);
    return Status::Failed;
  }
  for (const DbfField& fd : table.fields)
    if (!knownType(fd.type))
      issues.warn("quadrix_file_warning",
                  formatText(text::unknownFieldType, name.c_str(), fd.name, printableType(fd.type).c_str()), path, 0,
                  fd.name);
  // The count is a claim: the records read are those the file holds.
  const int64_t size = fileSize(f.get());
  if (size >= 0) {
    const uint64_t bytes = size > static_cast<int64_t>(table.headerLength)
                               ? static_cast<uint64_t>(size) - table.headerLength
                               : 0;
    const uint64_t held = bytes / table.recordSize;
    if (held < table.numRecords) {
      issues.warn("quadrix_file_warning",
                  formatText(text::fewerTableRecords, name.c_str(), thousands(table.numRecords).c_str(),
                             thousands(static_cast<int64_t>(held)).c_str(),
                             thousands(static_cast<int64_t>(held)).c_str()),
                  path, 0, std::string(), table.numRecords, static_cast<double>(held));
      table.numRecords = static_cast<uint32_t>(held);
    }
  }
  chooseCodePage(table, path, &issues);
  table.path = path;
  return Status::Ok;
}

bool dbfNumberChecked(const char* text, size_t n, double* out) {
  size_t stars = 0;
  while (stars < n && text[stars] == '*') ++stars;
  if (stars == n) {
    *out = quadrix::naReal();
    return true;
  }
  // [+-] digits [. digits] [(e|E) [+-] digits], at least one digit before
  // the exponent, and nothing after.
  size_t i = 0, digits = 0;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  bool valid = digits > 0;
  if (valid && i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    valid = exponent > 0;
  }
  if (!valid || i != n) {
    *out = quadrix::naReal();
    return false;
  }
  *out = dbfNumber(text, n);
  return true;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digitsAt(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number(const char* s, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = 10 * v + (s[i] - '0');
  return v;
}

}  // namespace

bool dbfDate(const char* text, size_t n, double* out) {
  *out = quadrix::naReal();
  if (n == 0) return true;
  int y, m, d;
  if (n == 8 && digitsAt(text, 8)) {
    y = number(text, 4), m = number(text + 4, 2), d = number(text + 6, 2);
  } else if (n == 10 && (text[4] == '-' || text[4] == '/') && text[7] == text[4] && digitsAt(text, 4) &&
             digitsAt(text + 5, 2) && digitsAt(text + 8, 2)) {
    y = number(text, 4), m = number(text + 5, 2), d = number(text + 8, 2);
  } else {
    return false;
  }
  if (y == 0 && m == 0 && d == 0) return true;  // the "no date" of many writers
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && leap)) return false;
  *out = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
  return true;
}

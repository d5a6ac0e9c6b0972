// Writing point shapefiles (see writer.h).
#include "shp/writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Smallest and largest of the coordinates that are numbers; a NaN (R's NA
// among them) never becomes a bound. Without any number the bounds are 0.
void bounds(const double* v, int32_t n, double* lo, double* hi) {
  bool any = false;
  *lo = *hi = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (std::isnan(v[i])) continue;
    if (!any || v[i] < *lo) *lo = v[i];
    if (!any || v[i] > *hi) *hi = v[i];
    any = true;
  }
}

// The 100-byte header of the main and the index file; they differ only in
// the file length.
void writePointHeader(FileWriter& w, int32_t lengthWords, const double box[4]) {
  w.bigEndian(9994);
  for (int i = 0; i < 5; ++i) w.bigEndian(0);
  w.bigEndian(lengthWords);
  w.littleEndian(1000);
  w.littleEndian(ShapeType::Point);
  w.doubles(box, 4);
  const double zm[4] = {0, 0, 0, 0};
  w.doubles(zm, 4);
}

}  // namespace

// The main file of n Point records (28 bytes each: number, content length
// 10, shape type 1, x, y) and its index of (offset, content length) pairs,
// both in 16-bit words.
Status writePoints(const double* x, const double* y, int32_t n, const std::string& base, Outputs& out,
                   WriteFault& fault) {
  FilePtr shpFile = out.open(base + ".shp");
  if (!shpFile) {
    fault.set(WriteFault::Step::Create, base + ".shp", errno);
    return Status::Failed;
  }
  FilePtr shxFile = out.open(base + ".shx");
  if (!shxFile) {
    fault.set(WriteFault::Step::Create, base + ".shx", errno);
    return Status::Failed;
  }
  FileWriter shp(std::move(shpFile)), shx(std::move(shxFile));
  double box[4];
  bounds(x, n, &box[0], &box[2]);
  bounds(y, n, &box[1], &box[3]);
  writePointHeader(shp, 50 + 14 * n, box);
  writePointHeader(shx, 50 + 4 * n, box);
  // Records are laid out in blocks and each block written at once.
  constexpr int32_t kBlock = 1 << 14;
  std::vector<unsigned char> records(28 * static_cast<size_t>(std::min(n, kBlock)));
  std::vector<unsigned char> index(8 * static_cast<size_t>(std::min(n, kBlock)));
  const unsigned char type[4] = {ShapeType::Point, 0, 0, 0};
  for (int32_t from = 0; from < n && shp.ok() && shx.ok(); from += kBlock) {
    const int32_t count = std::min(kBlock, n - from);
    unsigned char* r = records.data();
    unsigned char* e = index.data();
    for (int32_t i = from; i < from + count; ++i, r += 28, e += 8) {
      writeBigEndian(r, i + 1);
      writeBigEndian(r + 4, 10);
      std::memcpy(r + 8, type, 4);
      std::memcpy(r + 12, x + i, 8);
      std::memcpy(r + 20, y + i, 8);
      writeBigEndian(e, 50 + 14 * i);
      writeBigEndian(e + 4, 10);
    }
    shp.bytes(records.data(), 28 * static_cast<size_t>(count));
    shx.bytes(index.data(), 8 * static_cast<size_t>(count));
  }
  const bool shpFailed = !shp.ok();
  const Status shpDone = shp.close();
  const Status shxDone = shx.close();
  if (!ok(shpDone) || !ok(shxDone)) {
    const bool main = shpFailed || !ok(shpDone);
    fault.set(WriteFault::Step::Write, base + (main ? ".shp" : ".shx"), main ? shp.error() : shx.error());
    return Status::Failed;
  }
  return Status::Ok;
}

// A byte-for-byte copy. The source is read whole before the copy is created,
// so that a copy onto its own source keeps the content.
Status copyProjection(const std::string& from, const std::string& to, Outputs& out, WriteFault& fault) {
  std::vector<unsigned char> content;
  {
    FilePtr in = openFile(from, "rb");
    bool read = static_cast<bool>(in);
    int error = errno;
    if (read) {
      unsigned char chunk[65536];
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        content.insert(content.end(), chunk, chunk + got);
      error = errno;
      read = !std::ferror(in.get());
    }
    if (!read) {
      fault.set(WriteFault::Step::Read, from, error);
      return Status::Failed;
    }
  }
  FilePtr f = out.open(to);
  if (!f) {
    fault.set(WriteFault::Step::Create, to, errno);
    return Status::Failed;
  }
  FileWriter w(std::move(f));
  w.bytes(content.data(), content.size());
  if (!ok(w.close())) {
    fault.set(WriteFault::Step::Write, to, w.error());
    return Status::Failed;
  }
  return Status::Ok;
}

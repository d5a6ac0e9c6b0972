// The working shapefile and the chosen records in memory (see working.h).
#include "design/working.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "base/hooks.h"
#include "base/room.h"
#include "base/messages.h"


// The lines of the working shapefile builders when a record cannot be read.
static const WalkLines buildLines = {
    text::allocatingGrts,
    text::readingGrts};

// ---- The working shapefile ---------------------------------------------------

WorkingShapefile::~WorkingShapefile() {
  out_.reset();
  in_.reset();
  if (created_) std::remove(path_.c_str());
}

quadrix::Status WorkingShapefile::create() {
  const std::string dir = hooks::sessionTempDir();
  // The name must not be guessable by another session in the same temporary
  // root, and "x" makes the open fail rather than reuse an existing file.
  static uint64_t counter = 0;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t salt = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                    static_cast<uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (++counter << 20) ^ static_cast<uint64_t>(getpid());
    char name[64];
    std::snprintf(name, sizeof name, "897362ugh%016llx.temp",
                  static_cast<unsigned long long>(salt));
    path_ = dir + "/" + name;
    out_.reset(std::fopen(path_.c_str(), "wbx"));
    if (out_) {
      created_ = true;
      return quadrix::Status::Ok;
    }
    if (errno != EEXIST) break;
  }
  return quadrix::Status::Failed;
}

quadrix::Status WorkingShapefile::closeOut() {
  FILE* f = out_.release();
  return f && std::fclose(f) == 0 ? quadrix::Status::Ok : quadrix::Status::Failed;
}

FILE* WorkingShapefile::openForReading() {
  in_.reset(std::fopen(path_.c_str(), "rb"));
  return in_.get();
}

FILE* WorkingShapefile::build(const std::string* source, const int32_t* ids, int32_t numIDs,
                              ShpHeader& header, const Lines& lines, HeldRecords* held) {
  if (!quadrix::ok(create())) {
    hooks::printf(lines.create, path_.c_str());
    printError(lines.createContext);
    return nullptr;
  }
  if (!quadrix::ok(buildWorkingShapefile(out(), source, ids, numIDs, held)) ||
      !quadrix::ok(closeOut()))
    throw hooks::Error{source ? lines.buildNamed : lines.buildAll};
  FILE* in = openForReading();
  if (!in) {
    printError(lines.reopen);
    return nullptr;
  }
  if (!quadrix::ok(parseHeader(in, &header))) {
    printError(text::readingMainHeader);
    return nullptr;
  }
  return in;
}

namespace {

// What the builders carry from file to file. Records go out through a
// buffer of their own, in large writes; a failed write is remembered and
// reported when the header is finished, as an unbuffered one would be.
struct BuildState {
  FILE* out;
  int64_t lengthWords = 50;
  bool haveBox = false;
  double box[4] = {0, 0, 0, 0};
  bool writeFailed = false;
  // The chosen records as numLevels holds them, collected as they are
  // written (null when not asked for, or given up when they cannot be held).
  Frame* frame = nullptr;
  std::unique_ptr<unsigned char[]> block;  // kBlock bytes, left uninitialised
  size_t used = 0;

  static constexpr size_t kBlock = size_t(1) << 20;

  void write(const unsigned char* p, size_t n) {
    if (n && std::fwrite(p, 1, n, out) != n) writeFailed = true;
  }
  // A record as stored, written with its number in place of the stored one.
  void put(const unsigned char* rec, size_t n, int32_t number) {
    if (!block) block.reset(new unsigned char[kBlock]);
    if (n > kBlock - used) flush();
    if (n > kBlock) {
      unsigned char head[4];
      writeBigEndian(head, number);
      write(head, 4);
      write(rec + 4, n - 4);
      return;
    }
    unsigned char* at = block.get() + used;
    std::memcpy(at, rec, n);
    writeBigEndian(at, number);
    used += n;
  }
  void flush() {
    if (block) write(block.get(), used);
    used = 0;
  }

  void grow(double xmin, double ymin, double xmax, double ymax) {
    if (!haveBox) {
      box[0] = xmin, box[1] = ymin, box[2] = xmax, box[3] = ymax;
      haveBox = true;
      return;
    }
    if (xmin < box[0]) box[0] = xmin;
    if (ymin < box[1]) box[1] = ymin;
    if (xmax > box[2]) box[2] = xmax;
    if (ymax > box[3]) box[3] = ymax;
  }
};

// Adds a chosen record to the frame being collected, as loadFrame would read
// it back from the working shapefile: numbered as written, with its id
// position, only with geometry.
inline __attribute__((always_inline)) void collectPoint(Frame& frame, double x, double y,
                                                     int32_t number, int32_t position) {
  frame.number.push_back(number);
  frame.position.push_back(position);
  frame.points.push_back(Vertex{x, y});
  frame.first.push_back(static_cast<int64_t>(frame.points.size()));
  if (frame.number.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
}

void collect(Frame& frame, Layout layout, const WalkRecord& rec, int32_t number,
             int32_t position) {
  if (layout == Layout::Point) return collectPoint(frame, rec.x, rec.y, number, position);
  if (!rec.hasGeometry()) return;
  frame.number.push_back(number);
  frame.position.push_back(position);
  frame.points.insert(frame.points.end(), rec.points.begin(), rec.points.end());
  frame.parts.insert(frame.parts.end(), rec.parts.begin(), rec.parts.end());
  frame.firstPart.push_back(static_cast<int64_t>(frame.parts.size()));
  frame.box.insert(frame.box.end(), rec.box, rec.box + 4);
  frame.first.push_back(static_cast<int64_t>(frame.points.size()));
  if (frame.number.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
}

// Room for the point records a source file can hold, but never more than
// there are ids (each chosen record is a distinct id), so that the arrays
// are not copied as they grow.
void reservePoints(Frame& frame, FILE* src, const ShpHeader& h, int32_t numIds) {
  int64_t bytes = 2 * static_cast<int64_t>(static_cast<uint32_t>(h.fileLength));
  const int64_t size = fileSize(src);
  if (size >= 0) bytes = std::min(bytes, size);
  const int64_t records = bytes > 100 ? (bytes - 100) / 28 : 0;
  const size_t want = static_cast<size_t>(
      std::min<int64_t>(std::max<int32_t>(numIds, 0), frame.size() + records));
  frame.number.reserve(want);
  frame.position.reserve(want);
  frame.points.reserve(want);
  frame.first.reserve(want + 1);
}

// copyRecords of a point file: each record read where it lies in the walk's
// block and its bytes copied as stored, with its new number.
quadrix::Status copyPoints(RecordWalk& walk, const IdIndex& ids, int32_t offset, BuildState& st,
                           int32_t& walked) {
  // The running box and length are held in locals while the records are
  // copied (the copies into the write block could otherwise alias them), and
  // stored back on every path.
  struct Running {
    BuildState& st;
    double box[4];
    bool haveBox;
    int64_t lengthWords;
    explicit Running(BuildState& s)
        : st(s), box{s.box[0], s.box[1], s.box[2], s.box[3]}, haveBox(s.haveBox),
          lengthWords(s.lengthWords) {}
    ~Running() {
      std::memcpy(st.box, box, sizeof box);
      st.haveBox = haveBox;
      st.lengthWords = lengthWords;
    }
  } run(st);
  Frame* frame = st.frame;
  RecordWalk::PointRecord rec;
  for (;;) {
    const quadrix::Status status = walk.nextPoint(rec);
    if (status != quadrix::Status::Ok) {
      if (RecordWalk::report(status, buildLines) == quadrix::Status::End) break;
      return quadrix::Status::Failed;
    }
    ++walked;
    if (rec.shapeType == ShapeType::Null) continue;
    const int32_t global = static_cast<int32_t>(static_cast<uint32_t>(rec.number) +
                                                static_cast<uint32_t>(offset));
    const int32_t position = ids.find(global);
    if (position < 0) continue;
    st.put(rec.stored, rec.storedSize, global);
    if (frame) {
      try {
        collectPoint(*frame, rec.x, rec.y, global, position);
      } catch (std::bad_alloc&) {
        *frame = Frame();
        frame = st.frame = nullptr;
      }
    }
    run.lengthWords += 4 + static_cast<int64_t>(rec.contentLength);
    // As BuildState::grow, with the point as its own box.
    if (!run.haveBox) {
      run.box[0] = run.box[2] = rec.x;
      run.box[1] = run.box[3] = rec.y;
      run.haveBox = true;
    } else {
      if (rec.x < run.box[0]) run.box[0] = rec.x;
      if (rec.y < run.box[1]) run.box[1] = rec.y;
      if (rec.x > run.box[2]) run.box[2] = rec.x;
      if (rec.y > run.box[3]) run.box[3] = rec.y;
    }
  }
  return quadrix::Status::Ok;
}

// Copies the chosen records of one source file. A record is chosen when its
// number plus `offset` is among the ids; it is written with that number, so
// records of the first file (offset 0) keep their stored bytes. Null records
// count for the numbering and are never copied. `walked` receives the number
// of records walked.
quadrix::Status copyRecords(FILE* src, const ShpHeader& h, const IdIndex& ids, int32_t numIds,
                            int32_t offset, BuildState& st, int32_t& walked) {
  walked = 0;
  Layout layout;
  if (!layoutOf(h.shapeType, &layout)) {
    if (2 * static_cast<uint64_t>(static_cast<uint32_t>(h.fileLength)) > 100) {
      printError(text::unrecognizedType);
      return quadrix::Status::Failed;
    }
    return quadrix::Status::Ok;
  }
  if (st.frame && st.frame->layout != layout) st.frame = nullptr;
  if (st.frame && layout == Layout::Point) {
    try {
      reservePoints(*st.frame, src, h, numIds);
    } catch (std::bad_alloc&) {
      *st.frame = Frame();
      st.frame = nullptr;
    }
  }
  RecordWalk walk(src, h, layout);
  if (layout == Layout::Point) return copyPoints(walk, ids, offset, st, walked);
  WalkRecord rec;
  for (;;) {
    const quadrix::Status status = walk.next(rec, buildLines);
    if (status == quadrix::Status::End) break;
    if (!quadrix::ok(status)) return quadrix::Status::Failed;
    ++walked;
    if (rec.isNull()) continue;
    const int32_t global = static_cast<int32_t>(static_cast<uint32_t>(rec.number) +
                                                static_cast<uint32_t>(offset));
    const int32_t position = ids.find(global);
    if (position < 0) continue;
    st.put(rec.stored, rec.storedSize, global);
    if (st.frame) {
      try {
        collect(*st.frame, layout, rec, global, position);
      } catch (std::bad_alloc&) {
        *st.frame = Frame();
        st.frame = nullptr;
      }
    }
    st.lengthWords += 4 + static_cast<int64_t>(rec.contentLength);
    // Points are copied by copyPoints above: these are polylines and polygons.
    if (rec.hasGeometry()) st.grow(rec.box[0], rec.box[1], rec.box[2], rec.box[3]);
  }
  return quadrix::Status::Ok;
}

// Opens a source file and reads its header, printing the builders' lines.
FilePtr openSource(const std::string& name, ShpHeader& h) {
  FilePtr f = openFile(name, "rb");
  if (!f) {
    hooks::printf(text::openingNamedFile, name.c_str());
    return f;
  }
  if (!quadrix::ok(parseHeader(f.get(), &h))) {
    hooks::printf(text::readingNamedHeader, name.c_str());
    f.reset();
  }
  return f;
}

// Header of the first source, copied as stored: its 100 bytes go out unchanged
// until the length (offset 24) and the box (offset 36) are written at the end.
quadrix::Status copyHeader(FILE* src, FILE* out) {
  unsigned char head[100];
  std::rewind(src);
  if (!quadrix::ok(readExact(src, head, 100)) || std::fwrite(head, 1, 100, out) != 100)
    return quadrix::Status::Failed;
  return quadrix::Status::Ok;
}

quadrix::Status finishHeader(BuildState& st) {
  st.flush();
  unsigned char len[4];
  writeBigEndian(len, static_cast<int32_t>(st.lengthWords));
  bool ok = !st.writeFailed && st.lengthWords <= INT32_MAX &&
            std::fseek(st.out, 24, SEEK_SET) == 0 && std::fwrite(len, 1, 4, st.out) == 4 &&
            std::fseek(st.out, 36, SEEK_SET) == 0 && std::fwrite(st.box, 8, 4, st.out) == 4 &&
            std::fflush(st.out) == 0;
  if (!ok) {
    printError(text::writingWorkingShp);
    printError(text::occuredInt);
    return quadrix::Status::Failed;
  }
  return quadrix::Status::Ok;
}

// Starts collecting the chosen records when asked, for the 2-D types whose
// grid numLevels refines in memory.
void startFrame(BuildState& st, HeldRecords* held, int32_t shapeType) {
  if (!held) return;
  held->frame = Frame();
  held->held = false;
  Layout layout;
  if ((shapeType == ShapeType::Point || shapeType == ShapeType::PolyLine ||
       shapeType == ShapeType::Polygon) && layoutOf(shapeType, &layout)) {
    held->frame.layout = layout;
    st.frame = &held->frame;
  }
}

// The header finished; the records are held when none was given up.
quadrix::Status finishBuild(BuildState& st, HeldRecords* held) {
  const quadrix::Status status = finishHeader(st);
  if (held) {
    held->held = quadrix::ok(status) && st.frame != nullptr;
    if (!held->held) held->frame = Frame();
  }
  return status;
}

// The builders: every "*.shp" of the working directory, records numbered
// across the files in their listed order; or one named file.
quadrix::Status combineInto(FILE* newShp, const int32_t* ids, int32_t numIDs, HeldRecords* held) {
  std::vector<std::string> names = listDirectory(".shp");
  if (names.empty()) {
    printError(text::noMainFile);
    return quadrix::Status::Failed;
  }
  const IdIndex idSet(ids, numIDs);
  BuildState st;
  st.out = newShp;
  int32_t firstType = 0;
  int32_t offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    ShpHeader h;
    FilePtr src = openSource(names[i], h);
    if (!src) return quadrix::Status::Failed;
    if (i == 0) {
      firstType = h.shapeType;
      startFrame(st, held, h.shapeType);
      if (copyHeader(src.get(), newShp) != quadrix::Status::Ok) st.writeFailed = true;
    } else if (h.shapeType != firstType) {
      printError(text::varyingTypes);
      return quadrix::Status::Failed;
    }
    int32_t walked = 0;
    if (copyRecords(src.get(), h, idSet, numIDs, offset, st, walked) != quadrix::Status::Ok)
      return quadrix::Status::Failed;
    offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(walked));
  }
  return finishBuild(st, held);
}

quadrix::Status copyInto(FILE* newShp, const char* shpFileName, const int32_t* ids, int32_t numIDs,
                         HeldRecords* held) {
  ShpHeader h;
  FilePtr src = openSource(shpFileName, h);
  if (!src) return quadrix::Status::Failed;
  const IdIndex idSet(ids, numIDs);
  BuildState st;
  st.out = newShp;
  startFrame(st, held, h.shapeType);
  if (copyHeader(src.get(), newShp) != quadrix::Status::Ok) st.writeFailed = true;
  int32_t walked = 0;
  if (copyRecords(src.get(), h, idSet, numIDs, 0, st, walked) != quadrix::Status::Ok)
      return quadrix::Status::Failed;
  return finishBuild(st, held);
}

}  // namespace

quadrix::Status combineShpFiles(FILE* newShp, int32_t* ids, int32_t numIDs) {
  return combineInto(newShp, ids, numIDs, nullptr);
}

quadrix::Status createNewTempShpFile(FILE* newShp, const char* shpFileName, int32_t* ids,
                                     int32_t numIDs) {
  return copyInto(newShp, shpFileName, ids, numIDs, nullptr);
}

quadrix::Status buildWorkingShapefile(FILE* out, const std::string* source, const int32_t* ids,
                                      int32_t numIDs, HeldRecords* held) {
  if (held) *held = HeldRecords();
  return source ? copyInto(out, source->c_str(), ids, numIDs, held)
                : combineInto(out, ids, numIDs, held);
}

quadrix::Status PlacementFile::open(const std::string* source, const int32_t* ids, int32_t numIDs,
                                    const char* context) {
  if (source) {
    named_ = openFile(*source, "rb");
    fp_ = named_.get();
  } else {
    if (!quadrix::ok(work_.create())) {
      hooks::printf(text::creatingTemporaryShp, work_.path().c_str());
      printError(context);
      return quadrix::Status::Failed;
    }
    if (!quadrix::ok(buildWorkingShapefile(work_.out(), nullptr, ids, numIDs)))
      return quadrix::Status::Failed;
    if (!quadrix::ok(work_.closeOut())) {
      printError(text::writingWorkingShp);
      printError(text::occuredInt);
      return quadrix::Status::Failed;
    }
    fp_ = work_.openForReading();
  }
  if (!fp_) {
    printError(text::openingShapeFile);
    return quadrix::Status::Failed;
  }
  if (!quadrix::ok(parseHeader(fp_, &header_))) {
    printError(text::readingMainHeader);
    return quadrix::Status::Failed;
  }
  return quadrix::Status::Ok;
}

// ---- Records in memory ---------------------------------------------------------

quadrix::Status loadFrame(FILE* fp, const ShpHeader& header, Layout layout, const IdIndex* index,
                          Frame& frame) {
  frame = Frame();
  frame.layout = layout;
  try {
    RecordWalk walk(fp, header, layout);
    if (layout == Layout::Point) {
      // A point record takes 28 bytes: room for as many as the file holds,
      // so that the arrays are not copied as they grow.
      int64_t bytes = 2 * static_cast<int64_t>(static_cast<uint32_t>(header.fileLength));
      const int64_t size = fileSize(fp);
      if (size >= 0) bytes = std::min(bytes, size);
      const size_t records = bytes > 100 ? static_cast<size_t>((bytes - 100) / 28) : 0;
      room::ahead(
          [&] {
            frame.number.reserve(records);
            frame.position.reserve(records);
            frame.points.reserve(records);
            frame.first.reserve(records + 1);
          },
          frame.number, frame.position, frame.points, frame.first);
    }
    WalkRecord rec;
    for (;;) {
      const quadrix::Status status = walk.next(rec);
      if (status == quadrix::Status::End) break;
      if (status != quadrix::Status::Ok) {
        frame = Frame();
        return status;
      }
      if (rec.isNull()) continue;
      if (layout == Layout::Poly && !rec.hasGeometry()) continue;
      int32_t position = -1;
      if (index) {
        position = index->find(rec.number);
        if (position < 0) continue;
      }
      collect(frame, layout, rec, rec.number, position);
    }
  } catch (std::bad_alloc&) {
    frame = Frame();
    return quadrix::Status::Alloc;
  }
  return quadrix::Status::Ok;
}

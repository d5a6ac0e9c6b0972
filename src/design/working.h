// The working shapefile: a main file built from the chosen records of one or
// more source files, its lifetime, the file a placement call walks, and the
// chosen records read into memory.
#ifndef QUADRIX_DESIGN_WORKING_H
#define QUADRIX_DESIGN_WORKING_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "design/cellIndex.h"
#include "shp/records.h"

quadrix::Status combineShpFiles(FILE* newShp, int32_t* ids, int32_t numIDs);
quadrix::Status createNewTempShpFile(FILE* newShp, const char* shpFileName, int32_t* ids,
                                     int32_t numIDs);

// The chosen records as the working shapefile is built from them, in the
// order and numbering written, as loadFrame reads them back from it: `held`
// says all of them are in `frame` (not when they could not be held, or the
// shape type is not one numLevels refines in memory).
struct HeldRecords {
  Frame frame;
  bool held = false;
};

// The working shapefile of one call: a main file built from the chosen
// records, in R's session temporary directory under a name of its own
// ("897362ugh<unique>.temp"). The destructor closes and removes it, so every
// path out of the call that created it removes it.
class WorkingShapefile {
 public:
  WorkingShapefile() = default;
  WorkingShapefile(const WorkingShapefile&) = delete;
  WorkingShapefile& operator=(const WorkingShapefile&) = delete;
  ~WorkingShapefile();

  // Creates the file for writing: Ok, or Failed when it cannot be created.
  quadrix::Status create();
  FILE* out() const { return out_.get(); }
  // Closes the writing stream: Ok, or Failed when buffered bytes could not
  // be written.
  quadrix::Status closeOut();
  // Opens the built file for reading; null when it cannot be opened.
  FILE* openForReading();

  // The lines of an entry point whose call builds the working shapefile and
  // walks it.
  struct Lines {
    const char* create;        // "%s": the path; then createContext
    const char* createContext;
    const char* buildNamed;    // the R error when a named source fails
    const char* buildAll;      // the R error when the directory fails
    const char* reopen;
  };
  // Creates the file, fills it from the source (named, or every "*.shp" of
  // the working directory when null), reopens it and reads its header.
  // Returns the stream, or null after printing the lines; a failed build is
  // the R error of its lines, thrown so that the file is gone before R sees it.
  // With `held`, the chosen records are kept there as they are written.
  FILE* build(const std::string* source, const int32_t* ids, int32_t numIDs, ShpHeader& header,
              const Lines& lines, HeldRecords* held = nullptr);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  FilePtr out_, in_;
  bool created_ = false;
};

// The lines of getShapeBox and linSampleIRS, which share them.
extern const WorkingShapefile::Lines shapefileLines;

// Fills an open working shapefile from one named main file (source given)
// or from every "*.shp" file of the working directory (source null), and
// with `held`, keeps the chosen records there as they are written.
quadrix::Status buildWorkingShapefile(FILE* out, const std::string* source, const int32_t* ids,
                                      int32_t numIDs, HeldRecords* held = nullptr);

// The main file that a placement call walks: a named file read as it is, or
// (source null) the working shapefile built from the chosen records of every
// "*.shp" file of the working directory. open() prints the lines of a
// failure and returns Failed; `context` is the line printed after a failure to
// create the working shapefile. Only a working shapefile this object created
// is ever removed.
class PlacementFile {
 public:
  quadrix::Status open(const std::string* source, const int32_t* ids, int32_t numIDs,
                       const char* context);
  FILE* file() const { return fp_; }
  const ShpHeader& header() const { return header_; }

 private:
  WorkingShapefile work_;
  FilePtr named_;
  FILE* fp_ = nullptr;
  ShpHeader header_{};
};

// ---- Records in memory

// Reads the chosen records of an open main file into `frame` with the
// header-typed walk: those whose number is among the ids (every record when
// `index` is null), with the id position of each, and only those with
// geometry. Returns Ok, or the walk's status (Alloc when the
// records cannot be held) with the frame emptied. Prints nothing, so that a
// caller can walk the file itself instead and report its fault there.
quadrix::Status loadFrame(FILE* fp, const ShpHeader& header, Layout layout, const IdIndex* index,
                          Frame& frame);

#endif

// Grid design: the working shapefile, the grid levels and the shape box.
#ifndef QUADRIX_GRTS_H
#define QUADRIX_GRTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cellIndex.h"
#include "shp/records.h"

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
int combineShpFiles(FILE* newShp, int32_t* ids, int32_t numIDs);
int createNewTempShpFile(FILE* newShp, const char* shpFileName, int32_t* ids, int32_t numIDs);

SEXP numLevels(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev,
               SEXP ids, SEXP weights);
SEXP getShapeBox(SEXP fileNamePrefix, SEXP ids);

// Vector helpers of the grid refinement, on plain double arrays.
int seq(double* out, double a, double b, int32_t k);
int rep(double* out, const double* v, int32_t k, double u);
int rep2(double* out, const double* v, int32_t k, double u);
int any(const double* v, int32_t count, double s, int32_t t);
double sum(const double* v, int32_t count);
double maxWt(const double* v, int32_t count);

// For tests: numLevels with the cell-weight functions that visit every cell
// for every record, reading the working shapefile at every level.
SEXP quadrix_numLevelsReference(SEXP fileNamePrefix, SEXP sampleSize, SEXP shift, SEXP startLev,
                                SEXP maxLev, SEXP ids, SEXP weights);

// For tests: builds the working shapefile of the given records at `path`.
SEXP quadrix_buildWorkingShapefile(SEXP fileNamePrefix, SEXP ids, SEXP path);
// For tests: holds a working shapefile while waiting for an interrupt.
SEXP quadrix_holdWorkingShapefile(SEXP rounds);

// For tests: runs the cell-weight function named by `kind` ("cWtFcn",
// "lintFcn", "areaIntersection") on the main file at `path`, as
// list(status, cel.wt).
SEXP quadrix_cellWeights(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h, SEXP ids,
                         SEXP weights);
// For tests: the same with the cell-weight functions that visit every cell.
SEXP quadrix_cellWeightsReference(SEXP path, SEXP kind, SEXP xc, SEXP yc, SEXP w, SEXP h,
                                  SEXP ids, SEXP weights);
}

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

  // Creates the file for writing; false when it cannot be created.
  bool create();
  FILE* out() const { return out_.get(); }
  // Closes the writing stream; false when buffered bytes could not be written.
  bool closeOut();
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
int buildWorkingShapefile(FILE* out, const std::string* source, const int32_t* ids,
                          int32_t numIDs, HeldRecords* held = nullptr);

// The main file that a placement call walks: a named file read as it is, or
// (source null) the working shapefile built from the chosen records of every
// "*.shp" file of the working directory. open() prints the lines of a
// failure and returns -1; `context` is the line printed after a failure to
// create the working shapefile. Only a working shapefile this object created
// is ever removed.
class PlacementFile {
 public:
  int open(const std::string* source, const int32_t* ids, int32_t numIDs, const char* context);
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
// geometry. Returns WALK_OK, or the walk's status (WALK_ALLOC when the
// records cannot be held) with the frame emptied. Prints nothing, so that a
// caller can walk the file itself instead and report its fault there.
int loadFrame(FILE* fp, const ShpHeader& header, Layout layout, const IdIndex* index,
              Frame& frame);

// ---- Grid levels

struct LevelArgs {
  int32_t n;          // sample size, at least 1
  int32_t shift;      // 1: every grid shifted by a random offset
  bool fromN;         // starting level computed from n
  int32_t startLev;   // 0 .. 30 when given
  int32_t maxLev;     // 0 .. 30
};

// The last grid of the refinement, as numLevels returns it.
struct Grid {
  int32_t nlev = 0;
  double d = 0;
  std::vector<double> xc, yc, celWt;
  double sint = 0;
};

// The level arguments of numLevels, checked; an R error names a wrong one.
LevelArgs levelArgs(SEXP sampleSize, SEXP shift, SEXP startLev, SEXP maxLev);

// The grid refinement over records whose box and 2-D shape type are those of
// `h`: with `frame`, the cell weights come from the records held there (`in`
// and the ids unused); otherwise the cell-weight function walks `in` at every
// level. The generator state is loaded before and saved after, on every
// path. Returns 1 with the last grid, or -1 after printing the reason.
int drawGrid(FILE* in, const ShpHeader& h, const LevelArgs& a, const int32_t* ids,
             const double* wts, int32_t numIds, const Frame* frame, bool reference, Grid& g);

// list(nlev, dx, dy, xc, yc, cel.wt, sint) of a grid.
SEXP gridList(const Grid& g);

#endif

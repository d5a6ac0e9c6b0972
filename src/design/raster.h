// Designs on raster frames, read block by block: the units are the cells
// holding a value, each at its centre. Nothing here holds a value per
// raster cell: the passes keep the grids' weights, the counts the
// refinement needs and, for the placement, the units of the chosen grid
// cells that a site may take.
#ifndef QUADRIX_DESIGN_RASTER_H
#define QUADRIX_DESIGN_RASTER_H

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace raster {

// How a cell's value weighs it: every cell with a value weighs 1 (Unit), or
// the value is the weight (Value: no value or 0 is no unit, a negative or
// infinite one is refused).
enum class Weighing { Unit, Value };

// The corners of a grid level as the refinement lays them over a box
// (xmin, ymin, xmax, ymax): `side` columns whose right edges are xs and rows
// whose upper edges are ys, cells of side d, shifted by d * ux and d * uy
// (ux, uy the level's uniform draws).
struct Level {
  int32_t level = 0;
  double d = 0;
  std::vector<double> xs, ys;
};
Level levelCorners(const double box[4], int32_t level, double ux, double uy);

// What the refinement takes from one level's weights: the sampling interval
// (their sum over n, summed in cell order), the heaviest cell, whether a cell
// weighs more than the interval, and the levels to add (at least 1).
struct LevelStep {
  double sint = 0, top = 0;
  bool over = false;
  int32_t increment = 1;
};
LevelStep levelStep(const std::vector<double>& celWt, int32_t n, int32_t level, int32_t maxLevel);

// The units of one stratum: their number, total and largest weight, and
// the box of their centres.
struct Units {
  int64_t count = 0;
  long double total = 0;
  double top = 0;
  double box[4];
  Units();
};

// One grid to weigh in a pass, for stratum `stratum`.
struct WeighGrid {
  int32_t stratum = 0;
  Level level;
  std::vector<double> celWt;
  std::vector<int32_t> count;
};

// A block of rows: `rows` rows of the raster's `ncol` columns, row-major;
// `value` the weighing layer's values (NaN for none), `code` the stratum
// layer's (null: every cell in stratum 0), `rowY` the rows' centres,
// `first` the 0-based number of the block's first cell.
struct Block {
  const double* value;
  const double* code;
  const double* rowY;
  int64_t rows;
  int64_t first;
};

// The first cell whose value cannot be a weight, when a block holds one.
struct BadValue {
  bool found = false;
  int64_t cell = 0;
  double value = 0;
};

// The strata's values in a stratum layer: stratum k holds the cells of
// value codes[k]. No codes: every cell is in stratum 0.
class StratumCodes {
 public:
  explicit StratumCodes(std::vector<double> codes);
  // The stratum of value v: -1 for no value, -2 for a value of no stratum.
  int32_t of(double v) {
    if (std::isnan(v)) return -1;
    if (!table_.empty()) {
      // Small whole codes (classes of a land cover) are looked up.
      if (v >= 0 && v < static_cast<double>(table_.size())) {
        const size_t i = static_cast<size_t>(v);
        if (static_cast<double>(i) == v) return table_[i];
      }
      return -2;
    }
    if (v == last_) return lastStratum_;
    int32_t s = -2;
    for (size_t k = 0; k < codes_.size(); ++k)
      if (codes_[k] == v) {
        s = static_cast<int32_t>(k);
        break;
      }
    last_ = v;
    lastStratum_ = s;
    return s;
  }
  size_t size() const { return codes_.size(); }

 private:
  std::vector<double> codes_;
  // With every code whole and below kTableCodes, the stratum of each
  // whole value from 0 (-2 for none).
  std::vector<int32_t> table_;
  double last_;
  int32_t lastStratum_ = -1;
};

// Cells left out of a design (the base sites of an over-sample): sorted
// 0-based cell numbers, looked up in increasing order as a pass goes.
class Excluded {
 public:
  explicit Excluded(std::vector<int64_t> cells) : cells_(std::move(cells)) {}
  bool has(int64_t cell) {
    while (at_ < cells_.size() && cells_[at_] < cell) ++at_;
    return at_ < cells_.size() && cells_[at_] == cell;
  }
  bool empty() const { return cells_.empty(); }

 private:
  std::vector<int64_t> cells_;
  size_t at_ = 0;
};

// One pass over the blocks that sums the units of every stratum and the
// cell weights of every grid, the units added in cell order (as a frame of
// the cells' centres, in that order, adds its points).
class WeighPass {
 public:
  WeighPass(std::vector<double> colX, std::vector<double> codes, Weighing weighing,
            std::vector<WeighGrid> grids, std::vector<int64_t> excluded);
  // False at a value that is no weight (`bad` says which); the pass is then
  // of no use.
  bool add(const Block& b, BadValue& bad);
  const std::vector<Units>& units() const { return units_; }
  // The grids, their weights complete.
  std::vector<WeighGrid>& grids();
  // Values of the stratum layer at units, of no stratum (the first few).
  const std::vector<double>& unknown() const { return unknown_; }

 private:
  // Per grid column j, the raster columns whose centres it holds by the
  // test of the cell weights: [start[j], end[j]), runs that follow each
  // other (a column on a grid line, by rounding, in two).
  struct Runs {
    std::vector<int32_t> start, end;
  };
  std::vector<double> colX_;
  StratumCodes codes_;
  Excluded excluded_;
  Weighing weighing_;
  std::vector<Units> units_;
  std::vector<WeighGrid> grids_;
  std::vector<Runs> cols_;
  std::vector<std::vector<size_t>> gridsOf_;
  std::vector<int32_t> rowFirst_;
  std::vector<uint8_t> rowSpan_;
  std::vector<int64_t> rowMin_, rowMax_;
  // The row being added: each column's stratum (-1 for no unit), weight,
  // and the running count of one stratum's units.
  std::vector<int32_t> rowStratum_;
  std::vector<double> rowWeight_;
  std::vector<int32_t> rowCount_;
  std::vector<double> unknown_;
};

// A site to place: the chosen grid cell (1-based) and its offset from the
// cell's start on the line, in sampling intervals.
struct SiteSpec {
  int32_t cell;
  double offset;
};

// One stratum's placement: its last grid and interval, its sites, and, per
// chosen cell, the count and weight the refinement found there (to open
// each site's window of draws). With `whole`, every unit of the chosen
// cells is kept and the sites are those of the placement on points bit for
// bit; otherwise each site keeps the units whose draws lie near the one it
// takes.
struct PlaceStratum {
  Level level;
  double sint = 0;
  std::vector<SiteSpec> sites;
  std::vector<double> cellCount, cellWeight;
  // The largest unit weight (for the windows of weighted units).
  double top = 1;
  bool whole = false;
  // Chosen cells (1-based) kept whole however the stratum is kept.
  std::vector<int32_t> wholeCells;
};

// The unit a site took: its cell number (0-based), centre and weight; cell
// -1 when none.
struct PlacedUnit {
  int64_t cell = -1;
  double x = 0, y = 0, w = 0;
};

struct PlaceResult {
  std::vector<PlacedUnit> sites;
  // False when a chosen cell holds no unit or two sites take one.
  bool fits = true;
  // Chosen cells (1-based) whose sites' windows missed: a pass again with
  // them kept whole places them.
  std::vector<int32_t> missed;
  // The uniform draws the pass made, one per unit of the chosen cells.
  int64_t draws = 0;
};

// The pass that places the sites: one draw (uniform on (0, 1), from
// `uniform`) per unit of a chosen cell, in cell order, as the placement on
// points draws one per point of its chosen cells; the units of each cell are
// ordered by draw and laid end to end, each as long as its weight over the
// interval, and a site takes the unit its offset lands on.
class PlacePass {
 public:
  PlacePass(std::vector<double> colX, std::vector<double> codes, std::vector<int64_t> excluded,
            Weighing weighing, std::vector<PlaceStratum> strata,
            double (*uniform)());
  bool add(const Block& b, BadValue& bad);
  std::vector<PlaceResult> finish();

 private:
  // A unit of a chosen cell: its draw, weight and cell number (0-based);
  // its centre is found from the cell number when it is taken. Units drawn
  // alike are ordered by cell number, the order the pass meets them in.
  struct Entry {
    double key;
    double w;
    int64_t cell;
  };
  struct Window {
    double lo = 0, hi = 1;
    int64_t below = 0;
    long double belowWeight = 0;
  };
  struct Slot {
    int32_t cell = 0;
    bool whole = false;
    int64_t count = 0;
    std::vector<int32_t> sites;
    std::vector<Window> windows;
    std::vector<Entry> kept;
  };
  struct Stratum {
    PlaceStratum want;
    std::vector<Slot> slots;
    std::vector<int32_t> slotOf;  // per grid cell, -1 off the chosen ones
    std::vector<int32_t> colCell;
    std::vector<char> rowHasSlot;
    // Per grid column, the run of raster columns it holds [runFirst[j],
    // runFirst[j + 1]) by the placement's test; per grid row, its slots
    // [rowSlot[i], rowSlot[i + 1]) in increasing column.
    std::vector<int32_t> runStart, runEnd, rowSlot;
    int32_t side = 0;
  };
  void openWindows(Stratum& s, Slot& slot);
  void drawUnit(Stratum& st, Slot& slot, double w, int64_t cell);
  PlaceResult choose(Stratum& s);
  std::vector<double> colX_;
  StratumCodes codes_;
  Excluded excluded_;
  Weighing weighing_;
  std::vector<Stratum> strata_;
  double (*uniform_)();
  std::vector<int32_t> rowCell_;
  // The centre of every raster row the pass has read.
  std::vector<double> rowY_;
};

}  // namespace raster

#endif

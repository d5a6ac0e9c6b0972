// Independent random line sampling.
#ifndef QUADRIX_IRSLIN_H
#define QUADRIX_IRSLIN_H

#include <cstdint>
#include <string>

#include "base/status.h"
#include "design/pieces.h"

// linSampleIRS's work: positions U (ascending, n of them) on the scale of
// the m chosen records of `source` (as WorkingShapefile::build takes it;
// upper ends C, lengths L, weights w, in the records' file order) become
// points on the records. Record j occupies [C[j-1], C[j]) at weight w[j] per
// unit of length; a position there lies at L[j] - (C[j] - u) / w[j] from the
// record's last vertex, measured back along its pieces. Ok, or Failed after
// printing the lines of the failure; throws the R error of a failed build.
quadrix::Status placeOnScale(const std::string* source, const double* C, const double* U, int32_t n,
                             const int32_t* ids, const double* L, const double* w, int32_t m,
                             PlacedPoints& out);

#endif

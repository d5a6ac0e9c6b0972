// Line frames read in place: the chosen records of a frame of lines held in
// R vectors, measured in the grid's cells and sampled in the chosen cells
// without copying their vertices. Results are those of the copied frame
// (fillFrame, lintFrame, sampleFrameCells) bit for bit: the same segments in
// the same order meet the same cells.
#ifndef QUADRIX_LINEFRAME_H
#define QUADRIX_LINEFRAME_H

#include <cstdint>

#include "base/status.h"
#include "design/frameSource.h"
#include "design/pieces.h"

// The chosen records of a line frame when the ids are strictly increasing:
// record k is frame record ids[k] - 1 at id position k, passed over when
// empty (these are the records fillFrame would hold, in the same order).
// The frame's vectors and the ids must outlive the view.
struct LineView {
  const FrameVectors* fv = nullptr;
  const int32_t* ids = nullptr;
  int32_t m = 0;
};

// Whether the frame's chosen records can be read so; `view` set when they can.
bool lineView(const FrameVectors& fv, const int32_t* ids, int32_t m, LineView& view);

// frameExtent of the records fillFrame would hold, on up to `threads`
// threads (the box does not depend on it).
void lineViewExtent(const LineView& view, double box[4], int threads = 1);

// lintFrame on the view's records (wts indexed by id position), on up to
// `threads` threads (the weights do not depend on it). The cells of the
// segments are kept for the placement on the same grid that follows
// (sampleLineView). Returns Ok.
quadrix::Status lineViewWeights(double* celWts, const double* xc, const double* yc, double w,
                                double h, int32_t N, const LineView& view, const double* wts,
                                int threads = 1);

// sampleFrameCells on the view's records (the generator state loaded by
// the caller), the pieces found on up to `threads` threads (the sites do
// not depend on it). Ok, or Failed after printing the reason.
quadrix::Status sampleLineView(const LineView& view, const double* xc, const double* yc, int32_t n,
                               double dx, double dy, const IdIndex& index, const double* weights,
                               PlacedPoints& out, int threads = 1);

#endif

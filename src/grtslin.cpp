// Line cell weights (Cohen-Sutherland clipping) and line sampling.
#include "grtslin.h"

#include <cmath>
#include <new>

#include "rcall.h"

// ---- Clipping --------------------------------------------------------------------

extern "C" {

// Clips line segments to rectangles and sums their weighted lengths per grid cell. lintFcn walks
// the shape records, looks each record number up in ids and passes the chosen records' segments,
// cell by cell, to lineLength. That moves outside end points onto the rectangle's edges until
// compOutCode gives 0 for both, or rejects the segment. quadrix_lineLength runs the same clipping
// on one segment from R. The vertical and horizontal tests add up: against 0, 0, 10, 10 the point
// (12, -3) gets 1 + 8 = 9.
int compOutCode(double x, double y, const double* rect) {
  int code = 0;
  if (y > rect[3])
    code = 2;
  else if (y < rect[1])
    code = 1;
  if (x > rect[2])
    code += 8;
  else if (x < rect[0])
    code += 4;
  return code;
}

double lineLength(double x1, double y1, double x2, double y2, const double* rect,
                  double* clipped) {
  int c1 = compOutCode(x1, y1, rect);
  int c2 = compOutCode(x2, y2, rect);
  while (c1 != 0 || c2 != 0) {
    // A shared bit means both ends lie beyond the same edge, so nothing can be inside; `clipped`
    // is left as the caller filled it.
    if (c1 & c2) return 0.0;
    const bool first = c1 != 0;
    const int c = first ? c1 : c2;
    double x, y;
    // The bits are tested in this order, always from the current end points.
    if (c & 1) {
      // Setting y to the edge itself, not to a computed value, is what clears this bit in the next
      // code. The other end lacks the bit, so y1 and y2 differ and the division is not by zero.
      y = rect[1];
      x = x1 + (x2 - x1) * (rect[1] - y1) / (y2 - y1);
    } else if (c & 2) {
      y = rect[3];
      x = x1 + (x2 - x1) * (rect[3] - y1) / (y2 - y1);
    } else if (c & 8) {
      x = rect[2];
      y = y1 + (y2 - y1) * (rect[2] - x1) / (x2 - x1);
    } else {
      x = rect[0];
      y = y1 + (y2 - y1) * (rect[0] - x1) / (x2 - x1);
    }
    if (first) {
      x1 = x, y1 = y;
      c1 = compOutCode(x1, y1, rect);
    } else {
      x2 = x, y2 = y;
      c2 = compOutCode(x2, y2, rect);
    }
  }
  if (clipped) {
    clipped[0] = x1, clipped[1] = y1, clipped[2] = x2, clipped[3] = y2;
  }
  return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
}

}  // extern "C"

// ---- Line cell weights -----------------------------------------------------------

extern "C" {

int lintFcn(double* celWts, const double* xc, const double* yc, double w, double h, int32_t N,
            const ShpHeader* header, FILE* fp, const int32_t* ids, const double* wts, int32_t m) {
  for (int32_t k = 0; k < N; ++k) celWts[k] = 0.0;
  try {
    const IdIndex index(ids, m);
    RecordWalk walk(fp, *header, Layout::Poly);
    WalkRecord rec;
    for (;;) {
      const int status = walk.next(rec);
      if (status == WALK_END) return 1;
      if (status == WALK_TYPE) {
        printError("Error: Unrecognized shape type.\n");
        return -1;
      }
      if (status == WALK_ALLOC) {
        Rprintf("Error: Allocating memory in grtslin\n");
        return -1;
      }
      if (status != WALK_OK) {
        Rprintf("Error: reading shape file in grtslin\n");
        return -1;
      }
      if (!rec.hasGeometry()) continue;
      // The position found in ids also selects the weight in wts; records not listed there add
      // nothing.
      const int32_t i = index.find(rec.number);
      if (i < 0) continue;
      // Segments outside, cells inside: each cell sums its pieces in segment
      // order, and that order fixes the rounding of every cell weight.
      const Vertex* p = rec.points.data();
      const int32_t segments = rec.numPoints() - 1;
      for (int32_t j = 0; j < segments; ++j) {
        for (int32_t k = 0; k < N; ++k) {
          // xc and yc are a cell's upper right corner: with xc = 10 and w = 2 it spans 8 to 10.
          // Edges are closed, so a segment along a shared edge counts in both cells.
          const double rect[4] = {xc[k] - w, yc[k] - h, xc[k], yc[k]};
          celWts[k] += lineLength(p[j].x, p[j].y, p[j + 1].x, p[j + 1].y, rect, nullptr) * wts[i];
        }
      }
    }
  } catch (std::bad_alloc&) {
    Rprintf("Error: Allocating memory in grtslin\n");
    return -1;
  }
}

SEXP quadrix_lineLength(SEXP segment, SEXP rect) {
  return rcall::entry("quadrix_lineLength", [&]() -> SEXP {
    rcall::requireDouble(segment, "segment");
    rcall::requireDouble(rect, "rect");
    if (XLENGTH(segment) != 4) rcall::argError("segment", "must hold x1, y1, x2, y2");
    if (XLENGTH(rect) != 4) rcall::argError("rect", "must hold xmin, ymin, xmax, ymax");
    const double* s = REAL(segment);
    // Stays NA when lineLength rejects the segment, which tells a rejection from a touch of length
    // 0.
    double clipped[4] = {NA_REAL, NA_REAL, NA_REAL, NA_REAL};
    const double len = lineLength(s[0], s[1], s[2], s[3], REAL(rect), clipped);
    return rcall::unwindProtect([&] {
      SEXP res = Rf_allocVector(REALSXP, 5);
      REAL(res)[0] = len;
      for (int i = 0; i < 4; ++i) REAL(res)[i + 1] = clipped[i];
      return res;
    });
  });
}

}  // extern "C"

// ---- Line sampling ---------------------------------------------------------------

extern "C" SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids,
                          SEXP weights) {
  (void)fileNamePrefix, (void)xc, (void)yc, (void)dx, (void)dy, (void)ids, (void)weights;
  Rf_error("linSample: not built yet");
}

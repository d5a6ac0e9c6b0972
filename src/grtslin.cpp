// Line cell weights (Cohen-Sutherland clipping) and line sampling.
#include "grtslin.h"

#include <cmath>

#include "rcall.h"

// ---- Clipping --------------------------------------------------------------------

extern "C" {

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
    if (c1 & c2) return 0.0;
    const bool first = c1 != 0;
    const int c = first ? c1 : c2;
    double x, y;
    // The bits are tested in this order, always from the current end points.
    if (c & 1) {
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

// ---- Line sampling ---------------------------------------------------------------

extern "C" SEXP linSample(SEXP fileNamePrefix, SEXP xc, SEXP yc, SEXP dx, SEXP dy, SEXP ids,
                          SEXP weights) {
  (void)fileNamePrefix, (void)xc, (void)yc, (void)dx, (void)dy, (void)ids, (void)weights;
  Rf_error("linSample: not built yet");
}

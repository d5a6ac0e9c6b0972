// The checks design_frame() makes on a frame before any design reads it:
// coordinates that are finite numbers the arithmetic can hold, and polygon
// records whose rings enclose the region their net area measures.
#include "r/frameChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/rcall.h"
#include "geom/validity.h"
#include "r/frameArgs.h"

SEXP frameCheck(SEXP frame) {
  return rcall::productEntry("frameCheck", [&]() -> SEXP {
    const FrameVectors fv = frameArgument(frame, "frame");
    std::vector<int32_t> nonfinite, invalid, fault;
    // The box of the vertices, grown over the finite ones.
    double box[4] = {0, 0, 0, 0};
    bool any = false;
    auto grow = [&](double x, double y) {
      if (!any) {
        box[0] = box[2] = x, box[1] = box[3] = y;
        any = true;
        return;
      }
      box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
    };
    {
      if (fv.points()) {
        // A point with neither coordinate a number is empty; one number
        // without the other is not a point.
        for (int32_t r = 0; r < fv.numRecords; ++r) {
          if ((r & 0xffff) == 0) rcall::interruptPoint();
          const double x = fv.x[r], y = fv.y[r];
          if (std::isnan(x) && std::isnan(y)) continue;
          if (!validity::finiteVertex(x, y))
            nonfinite.push_back(r + 1);
          else
            grow(x, y);
        }
      } else {
        validity::Workspace work;
        for (int32_t r = 0; r < fv.numRecords; ++r) {
          if ((r & 0xfff) == 0) rcall::interruptPoint();
          const int32_t first = fv.record[r], end = fv.record[r + 1];
          if (first == end) continue;
          bool finite = true;
          for (int64_t i = fv.part[first]; finite && i < fv.partEnd(end - 1); ++i)
            finite = validity::finiteVertex(fv.x[i], fv.y[i]);
          if (finite)
            for (int64_t i = fv.part[first]; i < fv.partEnd(end - 1); ++i) grow(fv.x[i], fv.y[i]);
          if (!finite) {
            nonfinite.push_back(r + 1);
            continue;
          }
          if (fv.type != ShapeType::Polygon) continue;
          const validity::RecordRings rings{fv.x, fv.y, fv.part, fv.numParts, fv.numVertices,
                                            first, end};
          const validity::Fault f = validity::checkPolygonRecord(rings, work);
          if (f != validity::Fault::None) {
            invalid.push_back(r + 1);
            fault.push_back(static_cast<int32_t>(f));
          }
        }
      }
    }
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 4));
      const std::vector<int32_t>* parts[] = {&nonfinite, &invalid, &fault};
      for (int k = 0; k < 3; ++k) {
        SEXP v = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(parts[k]->size()));
        SET_VECTOR_ELT(res, k, v);
        std::copy(parts[k]->begin(), parts[k]->end(), INTEGER(v));
      }
      SEXP b = Rf_allocVector(REALSXP, 4);
      SET_VECTOR_ELT(res, 3, b);
      std::copy(box, box + 4, REAL(b));
      rcall::setNames(res, {"nonfinite", "invalid", "fault", "box"});
      return res;
    });
  });
}

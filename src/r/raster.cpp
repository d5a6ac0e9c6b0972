// Entry points of the raster designs: the grid levels' corners and steps,
// and the passes over a raster's blocks (design/raster.h), each held in an
// external pointer from its start to its result while R reads the blocks.
#include "r/raster.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/rcall.h"
#include "design/raster.h"
#include "base/messages.h"

#include <Rmath.h>

namespace {

// Turns R's arguments into the types of design/raster.h and hands their results back as R lists.
// Two functions are a single call each; the other six run two passes of the same form. A start
// call checks its arguments and puts a new pass into a tagged external pointer, block calls add
// cells to it, and a result call reads it out and deletes it. Between calls the pass lives in that
// pointer alone, so once the result is taken, later calls on the pointer are refused.
std::vector<double> doubles(SEXP x, const char* arg) {
  rcall::requireDouble(x, arg);
  return std::vector<double>(REAL(x), REAL(x) + XLENGTH(x));
}

// The first element of that name, or NULL when there is none: the caller's own check then judges
// it, or, as for wholeCells, takes NULL as left out.
SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

// Returned unprotected: the callers store it in a protected list before anything else allocates.
SEXP doubleVector(const std::vector<double>& v) {
  SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  std::copy(v.begin(), v.end(), REAL(x));
  return x;
}

// Reads back the fields that rasterCorners names in its list, so the names in both places must
// agree. The vectors are copied, and a pass can keep them after the call.
raster::Level levelArgument(SEXP g) {
  raster::Level l;
  l.level = rcall::scalarInteger(element(g, "level"), "level");
  l.d = rcall::scalarDouble(element(g, "d"), "d");
  l.xs = doubles(element(g, "xs"), "xs");
  l.ys = doubles(element(g, "ys"), "ys");
  return l;
}

// The pass an external pointer holds (of the kind its tag names).
template <class P>
P* heldPass(SEXP ptr, const char* tag) {
  // The address carries no C++ type, so the tag is what tells a weighing pass from a placing pass
  // before the cast. A null address is refused too: endPass leaves one behind, and so does a
  // pointer restored from a saved session.
  if (TYPEOF(ptr) != EXTPTRSXP || TYPEOF(R_ExternalPtrTag(ptr)) != SYMSXP ||
      std::strcmp(R_CHAR(PRINTNAME(R_ExternalPtrTag(ptr))), tag) != 0 || !R_ExternalPtrAddr(ptr))
    rcall::argError("pass", text::rasterPass);
  return static_cast<P*>(R_ExternalPtrAddr(ptr));
}

// R's collector calls this for a pointer whose pass never came to its result. After endPass the
// address is null, and deleting null does nothing, so a pass is not deleted twice.
template <class P>
void finalize(SEXP ptr) {
  delete static_cast<P*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

template <class P>
SEXP holdPass(std::unique_ptr<P> pass, const char* tag) {
  return rcall::build([&](rcall::Protect& p) {
    // The unique_ptr still owns the pass here, so if R fails to allocate the pointer the pass is
    // freed with it. Ownership moves to the pointer on the next line.
    SEXP ptr = p(R_MakeExternalPtr(pass.get(), Rf_install(tag), R_NilValue));
    pass.release();
    // TRUE asks R to run the finalizer at the end of the session as well as on collection.
    R_RegisterCFinalizerEx(ptr, finalize<P>, TRUE);
    return ptr;
  });
}

// Frees the pass as soon as its result is taken, without waiting for a garbage collection, and
// clears the address so that heldPass refuses the pointer from then on.
template <class P>
void endPass(SEXP ptr) {
  delete static_cast<P*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

// A block's arguments, checked: `values` holds the rows of one or more
// layers, one after another; `layers` the place (from 1) of the weighing
// layer and, with strata, of the stratum layer, which may be the same.
raster::Block blockArgument(SEXP values, SEXP layers, SEXP rowY, SEXP first, int64_t ncol) {
  // The block made here points into R's vectors without copying them, so it is good only during
  // the call that received them.
  rcall::requireDouble(values, "values");
  rcall::requireDouble(rowY, "rowY");
  rcall::requireInteger(layers, "layers");
  const R_xlen_t roles = XLENGTH(layers);
  if (roles < 1 || roles > 2) rcall::argError("layers", text::blockLayers);
  const int64_t rows = XLENGTH(rowY);
  const int64_t cells = rows * ncol;
  // How many whole layers `values` holds. With 20 rows of 100 columns a layer has 2000 cells, and
  // 6000 values make 3 layers; 6001 fail the next check. No rows or no columns gives 0 here, which
  // avoids a division by zero, and is refused below.
  const int64_t held = cells > 0 ? XLENGTH(values) / cells : 0;
  if (cells <= 0 || XLENGTH(values) != held * cells) rcall::argError("rowY", text::centrePerRow);
  // Checked before any pointer is formed from them. NA is R's smallest integer, so it fails the
  // test against 1.
  for (R_xlen_t k = 0; k < roles; ++k)
    if (INTEGER(layers)[k] < 1 || INTEGER(layers)[k] > held) rcall::argError("layers", text::blockLayers);
  raster::Block b;
  // With 2000 cells a layer, layers c(3, 1) put the weights at offset 4000 and the strata at
  // offset 0.
  b.value = REAL(values) + (INTEGER(layers)[0] - 1) * cells;
  b.code = roles == 2 ? REAL(values) + (INTEGER(layers)[1] - 1) * cells : nullptr;
  b.rowY = REAL(rowY);
  b.rows = rows;
  // Passed as a double because a large raster's cell numbers can exceed R's integers; a double
  // holds whole numbers exactly up to 2^53.
  b.first = static_cast<int64_t>(rcall::scalarDouble(first, "first"));
  return b;
}

// Cell numbers (1-based, increasing) left out of a design, 0-based.
std::vector<int64_t> excludedArgument(SEXP cells) {
  std::vector<int64_t> out;
  if (cells == R_NilValue) return out;
  rcall::requireDouble(cells, "excluded");
  for (R_xlen_t i = 0; i < XLENGTH(cells); ++i) {
    const double c = REAL(cells)[i];
    // Written as !(c >= 1) so that NaN and NA are refused too. Cells 3 and 7 become 2 and 6, while
    // a second 3 gives 2 <= 2 and is refused.
    if (!(c >= 1) || (!out.empty() && c - 1 <= static_cast<double>(out.back())))
      rcall::argError("excluded", text::increasingCells);
    out.push_back(static_cast<int64_t>(c) - 1);
  }
  return out;
}

// The strata's values of a stratum layer, or none (NULL).
std::vector<double> codesArgument(SEXP codes) {
  if (codes == R_NilValue) return std::vector<double>();
  return doubles(codes, "codes");
}

// NULL, or the cell (1-based) and value that are no weight.
SEXP badValue(const raster::BadValue& bad) {
  if (!bad.found) return R_NilValue;
  return rcall::build([&](rcall::Protect& p) {
    SEXP x = p(Rf_allocVector(REALSXP, 2));
    // The cell goes back to R's count from 1, as a double since it may not fit an integer.
    REAL(x)[0] = static_cast<double>(bad.cell + 1);
    REAL(x)[1] = bad.value;
    return x;
  });
}

raster::Weighing weighing(SEXP unit) {
  return rcall::scalarInteger(unit, "unit") ? raster::Weighing::Unit : raster::Weighing::Value;
}

// One uniform draw on (0, 1), as runif() takes it (a generator's 0 or 1
// drawn again).
double uniformDraw() {
  // unif_rand() works on the generator state that rasterPlaceBlock loads before it adds a block.
  double u;
  do u = unif_rand();
  while (u <= 0 || u >= 1);
  return u;
}

}  // namespace

SEXP rasterCorners(SEXP box, SEXP level, SEXP u) {
  return rcall::entry("rasterCorners", [&]() -> SEXP {
    if (TYPEOF(box) != REALSXP || XLENGTH(box) != 4) rcall::argError("box", text::fourDoubles);
    rcall::requireDouble(u, "u");
    // Just the first two draws are used; more are accepted and ignored.
    rcall::requireMinLength(u, 2, "u", "two draws");
    const raster::Level g =
        raster::levelCorners(REAL(box), rcall::scalarInteger(level, "level"), REAL(u)[0], REAL(u)[1]);
    return rcall::build([&](rcall::Protect& p) {
      // Only the list is protected: each element is stored in it as soon as it is made, and is
      // reachable from there when the next one allocates.
      SEXP res = p(Rf_allocVector(VECSXP, 4));
      SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(g.level));
      SET_VECTOR_ELT(res, 1, Rf_ScalarReal(g.d));
      SET_VECTOR_ELT(res, 2, doubleVector(g.xs));
      SET_VECTOR_ELT(res, 3, doubleVector(g.ys));
      rcall::setNames(res, {"level", "d", "xs", "ys"});
      return res;
    });
  });
}

SEXP rasterLevelStep(SEXP celWt, SEXP n, SEXP level, SEXP maxLevel) {
  return rcall::entry("rasterLevelStep", [&]() -> SEXP {
    const std::vector<double> w = doubles(celWt, "celWt");
    const raster::LevelStep s = raster::levelStep(w, rcall::scalarInteger(n, "n"),
                                                  rcall::scalarInteger(level, "level"),
                                                  rcall::scalarInteger(maxLevel, "maxLevel"));
    return rcall::build([&](rcall::Protect& p) {
      SEXP res = p(Rf_allocVector(VECSXP, 4));
      SET_VECTOR_ELT(res, 0, Rf_ScalarReal(s.sint));
      SET_VECTOR_ELT(res, 1, Rf_ScalarReal(s.top));
      SET_VECTOR_ELT(res, 2, Rf_ScalarLogical(s.over ? TRUE : FALSE));
      SET_VECTOR_ELT(res, 3, Rf_ScalarInteger(s.increment));
      rcall::setNames(res, {"sint", "top", "over", "increment"});
      return res;
    });
  });
}

SEXP rasterWeighStart(SEXP colX, SEXP codes, SEXP unit, SEXP grids, SEXP excluded) {
  return rcall::entry("rasterWeighStart", [&]() -> SEXP {
    std::vector<double> x = doubles(colX, "colX");
    std::vector<double> c = codesArgument(codes);
    // Without codes there is one stratum, so S is 1 and not 0.
    const int32_t S = std::max<int32_t>(static_cast<int32_t>(c.size()), 1);
    if (TYPEOF(grids) != VECSXP) rcall::argError("grids", text::gridList);
    std::vector<raster::WeighGrid> gs;
    for (R_xlen_t i = 0; i < XLENGTH(grids); ++i) {
      SEXP g = VECTOR_ELT(grids, i);
      raster::WeighGrid w;
      w.stratum = rcall::scalarInteger(element(g, "stratum"), "stratum");
      // Strata count from 0 here: with three codes 0, 1 and 2 pass, and without codes only 0 does.
      if (w.stratum < 0 || w.stratum >= S) rcall::argError("grids", text::gridList);
      w.level = levelArgument(g);
      gs.push_back(std::move(w));
    }
    // By now the grids are checked, and the vectors are moved into the pass, so x, c and gs are
    // not to be read after this line.
    auto pass = std::make_unique<raster::WeighPass>(std::move(x), std::move(c), weighing(unit), std::move(gs),
                                                    excludedArgument(excluded));
    return holdPass(std::move(pass), "quadrix_weigh_pass");
  });
}

SEXP rasterWeighBlock(SEXP ptr, SEXP values, SEXP layers, SEXP rowY, SEXP first, SEXP ncol) {
  return rcall::entry("rasterWeighBlock", [&]() -> SEXP {
    raster::WeighPass* pass = heldPass<raster::WeighPass>(ptr, "quadrix_weigh_pass");
    const raster::Block b = blockArgument(values, layers, rowY, first,
                                          rcall::scalarInteger(ncol, "ncol"));
    // A value that is no weight is not raised as an error: R gets its cell and value, or NULL when
    // the block had none, and the pass stays in its pointer.
    raster::BadValue bad;
    pass->add(b, bad);
    return badValue(bad);
  });
}

SEXP rasterWeighResult(SEXP ptr) {
  return rcall::entry("rasterWeighResult", [&]() -> SEXP {
    raster::WeighPass* pass = heldPass<raster::WeighPass>(ptr, "quadrix_weigh_pass");
    SEXP res = rcall::build([&](rcall::Protect& p) {
      // Units and grids are references into the pass, so the whole list is built before the pass
      // is ended.
      const std::vector<raster::Units>& units = pass->units();
      const R_xlen_t S = static_cast<R_xlen_t>(units.size());
      SEXP out = p(Rf_allocVector(VECSXP, 7));
      SEXP count = Rf_allocVector(REALSXP, S);
      SET_VECTOR_ELT(out, 0, count);
      SEXP total = Rf_allocVector(REALSXP, S);
      SET_VECTOR_ELT(out, 1, total);
      SEXP top = Rf_allocVector(REALSXP, S);
      SET_VECTOR_ELT(out, 2, top);
      // One column per stratum. R stores matrices by column, so stratum s fills elements 4s to 4s
      // + 3: the second stratum has 4 to 7.
      SEXP box = Rf_allocMatrix(REALSXP, 4, static_cast<int>(S));
      SET_VECTOR_ELT(out, 3, box);
      for (R_xlen_t s = 0; s < S; ++s) {
        REAL(count)[s] = static_cast<double>(units[static_cast<size_t>(s)].count);
        REAL(total)[s] = static_cast<double>(units[static_cast<size_t>(s)].total);
        REAL(top)[s] = units[static_cast<size_t>(s)].top;
        for (int k = 0; k < 4; ++k) REAL(box)[s * 4 + k] = units[static_cast<size_t>(s)].box[k];
      }
      std::vector<raster::WeighGrid>& grids = pass->grids();
      const R_xlen_t G = static_cast<R_xlen_t>(grids.size());
      SEXP wt = Rf_allocVector(VECSXP, G);
      SET_VECTOR_ELT(out, 4, wt);
      SEXP counts = Rf_allocVector(VECSXP, G);
      SET_VECTOR_ELT(out, 5, counts);
      for (R_xlen_t g = 0; g < G; ++g) {
        SET_VECTOR_ELT(wt, g, doubleVector(grids[static_cast<size_t>(g)].celWt));
        const std::vector<int32_t>& c = grids[static_cast<size_t>(g)].count;
        // Counts are 32-bit integers in the pass and doubles in R; the copy below converts them.
        SEXP cv = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(c.size()));
        SET_VECTOR_ELT(counts, g, cv);
        std::copy(c.begin(), c.end(), REAL(cv));
      }
      SET_VECTOR_ELT(out, 6, doubleVector(pass->unknown()));
      rcall::setNames(out, {"count", "total", "top", "box", "celWt", "cellCount", "unknown"});
      return out;
    });
    // Ended only once the list is complete: if building it fails, the pointer still owns the pass.
    // The list is unprotected here, which holds because neither deleting the pass nor clearing the
    // pointer allocates in R.
    endPass<raster::WeighPass>(ptr);
    return res;
  });
}

SEXP rasterPlaceStart(SEXP colX, SEXP codes, SEXP unit, SEXP strata, SEXP excluded) {
  return rcall::entry("rasterPlaceStart", [&]() -> SEXP {
    std::vector<double> x = doubles(colX, "colX");
    std::vector<double> c = codesArgument(codes);
    if (TYPEOF(strata) != VECSXP) rcall::argError("strata", text::gridList);
    std::vector<raster::PlaceStratum> ps;
    for (R_xlen_t i = 0; i < XLENGTH(strata); ++i) {
      SEXP s = VECTOR_ELT(strata, i);
      raster::PlaceStratum p;
      p.level = levelArgument(s);
      p.sint = rcall::scalarDouble(element(s, "sint"), "sint");
      SEXP cells = element(s, "cells");
      rcall::requireInteger(cells, "cells");
      const std::vector<double> offsets = doubles(element(s, "offsets"), "offsets");
      // Offsets pair with cells by position, so there must be at least as many; without this the
      // loop below would read past their end.
      rcall::requireMinLength(element(s, "offsets"), XLENGTH(cells), "offsets", "cells");
      p.cellCount = doubles(element(s, "cellCount"), "cellCount");
      p.cellWeight = doubles(element(s, "cellWeight"), "cellWeight");
      // The level's cells are the pairs of its xs and ys: 3 by 4 makes 12, so both per-cell
      // vectors need 12 values and the site cells must lie in 1 to 12.
      const R_xlen_t N = static_cast<R_xlen_t>(p.level.xs.size() * p.level.ys.size());
      if (static_cast<R_xlen_t>(p.cellCount.size()) != N || static_cast<R_xlen_t>(p.cellWeight.size()) != N)
        rcall::argError("cellCount", text::gridList);
      for (R_xlen_t k = 0; k < XLENGTH(cells); ++k) {
        const int32_t c = INTEGER(cells)[k];
        if (c < 1 || c > N) rcall::argError("cells", text::gridList);
        // The cell keeps its count from 1 in the site.
        p.sites.push_back(raster::SiteSpec{c, offsets[static_cast<size_t>(k)]});
      }
      p.top = rcall::scalarDouble(element(s, "top"), "top");
      p.whole = rcall::scalarInteger(element(s, "whole"), "whole") != 0;
      SEXP wc = element(s, "wholeCells");
      // NULL leaves wholeCells empty.
      if (wc != R_NilValue) {
        rcall::requireInteger(wc, "wholeCells");
        p.wholeCells.assign(INTEGER(wc), INTEGER(wc) + XLENGTH(wc));
      }
      ps.push_back(std::move(p));
    }
    // The pass is given uniformDraw as its source of random numbers, so its draws come from R's
    // generator and follow set.seed().
    auto pass = std::make_unique<raster::PlacePass>(std::move(x), std::move(c), excludedArgument(excluded),
                                                    weighing(unit), std::move(ps),
                                                    uniformDraw);
    return holdPass(std::move(pass), "quadrix_place_pass");
  });
}

SEXP rasterPlaceBlock(SEXP ptr, SEXP values, SEXP layers, SEXP rowY, SEXP first, SEXP ncol) {
  return rcall::entry("rasterPlaceBlock", [&]() -> SEXP {
    raster::PlacePass* pass = heldPass<raster::PlacePass>(ptr, "quadrix_place_pass");
    const raster::Block b = blockArgument(values, layers, rowY, first,
                                          rcall::scalarInteger(ncol, "ncol"));
    raster::BadValue bad;
    // The draws are R's: the block is read under the generator's state,
    // where a generator of the user's may jump; the pass lives in the
    // pointer, and the call holds no local to destroy.
    rcall::getRNGstate();
    // A jump out of R code during a draw is caught here and does not cross the C++ frames of the
    // pass.
    rcall::unwindProtect([&] {
      pass->add(b, bad);
      return R_NilValue;
    });
    // Writes the advanced state back to R. Without it the next block would load the old state
    // again and repeat the same draws.
    rcall::putRNGstate();
    return badValue(bad);
  });
}

SEXP rasterPlaceResult(SEXP ptr) {
  return rcall::entry("rasterPlaceResult", [&]() -> SEXP {
    raster::PlacePass* pass = heldPass<raster::PlacePass>(ptr, "quadrix_place_pass");
    const std::vector<raster::PlaceResult> results = pass->finish();
    // The results are held in a vector of this call's own, so the pass can go before the R list is
    // built. A second call on the same pointer is refused.
    endPass<raster::PlacePass>(ptr);
    return rcall::build([&](rcall::Protect& p) {
      SEXP out = p(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(results.size())));
      for (size_t s = 0; s < results.size(); ++s) {
        const raster::PlaceResult& r = results[s];
        const R_xlen_t n = static_cast<R_xlen_t>(r.sites.size());
        SEXP one = Rf_allocVector(VECSXP, 7);
        SET_VECTOR_ELT(out, static_cast<R_xlen_t>(s), one);
        SEXP cell = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(one, 0, cell);
        SEXP x = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(one, 1, x);
        SEXP y = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(one, 2, y);
        SEXP w = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(one, 3, w);
        for (R_xlen_t i = 0; i < n; ++i) {
          const raster::PlacedUnit& u = r.sites[static_cast<size_t>(i)];
          // A negative cell marks a unit without one and becomes NA; otherwise cell 0 becomes R's
          // cell 1.
          REAL(cell)[i] = u.cell < 0 ? NA_REAL : static_cast<double>(u.cell + 1);
          REAL(x)[i] = u.x;
          REAL(y)[i] = u.y;
          REAL(w)[i] = u.w;
        }
        SET_VECTOR_ELT(one, 4, Rf_ScalarLogical(r.fits ? TRUE : FALSE));
        SEXP missed = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(r.missed.size()));
        SET_VECTOR_ELT(one, 5, missed);
        std::copy(r.missed.begin(), r.missed.end(), INTEGER(missed));
        SET_VECTOR_ELT(one, 6, Rf_ScalarReal(static_cast<double>(r.draws)));
        rcall::setNames(one, {"cell", "x", "y", "w", "fits", "missed", "draws"});
      }
      return out;
    });
  });
}

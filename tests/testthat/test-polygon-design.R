# The polygon design's fast paths against the literal algorithms, bit for
# bit: cell weights of rings that lie inside one cell (their area taken
# without clipping) against the clipping of every ring by every cell.

bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x

expect_same_bits <- function(a, b, info) {
  expect_identical(names(a), names(b), info = info)
  for (k in names(a)) expect_identical(bits(a[[k]]), bits(b[[k]]), info = paste(info, k))
}

# Value, printed lines and generator state after f() under a fixed seed.
seeded_call <- function(f, seed) {
  withr::with_seed(seed, {
    printed <- utils::capture.output(value <- f())
    list(value = value, printed = printed, seed = .Random.seed)
  })
}

frame_of <- function(path) .Call("readShapeFrame", path, PACKAGE = "quadrix")[c("type", "x", "y", "part", "record")]

# Small rings that lie inside one cell of a grid of step 1.25 over 0..10,
# many with vertices on the cell's edges and corners: rings of 1 to 6 edges,
# closed or not, clockwise or not, a ring of one repeated point, and records
# of several such rings (holes inside an outer ring, separate parts).
small_ring <- function(k) {
  cx <- sample(0:7, 1) * 1.25
  cy <- sample(0:7, 1) * 1.25
  # Offsets on the cell's edges (0 and 1.25) or inside it.
  off <- function(m) ifelse(runif(m) < 0.4, sample(c(0, 1.25), m, replace = TRUE), runif(m, 0, 1.25))
  x <- cx + off(k)
  y <- cy + off(k)
  ring <- cbind(x, y)
  if (runif(1) < 0.7) ring <- rbind(ring, ring[1, ])
  if (runif(1) < 0.5) ring <- ring[nrow(ring):1, , drop = FALSE]
  ring
}

# With `clockwise`, the first ring of every record runs clockwise (or has no
# area), so that no record of the frame read from the file is turned.
within_records <- function(n, clockwise = FALSE) {
  signed_area <- function(r) -0.5 * sum(r[, 1] * c(r[-1, 2], r[1, 2]) - c(r[-1, 1], r[1, 1]) * r[, 2])
  lapply(seq_len(n), function(i) {
    u <- runif(1)
    parts <- if (u < 0.1) {
      list(matrix(rep(c(2.5, 3.75), each = 4), 4))
    } else if (u < 0.4) {
      # An outer ring of one cell and a hole inside it.
      x0 <- sample(0:7, 1) * 1.25
      y0 <- sample(0:7, 1) * 1.25
      s <- sample(c(1.25, 1, 0.5), 1)
      list(cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0)),
           cbind(x0 + s * c(0.25, 0.75, 0.75, 0.25, 0.25), y0 + s * c(0.25, 0.25, 0.75, 0.75, 0.25)))
    } else {
      lapply(seq_len(sample(1:3, 1)), function(p) small_ring(sample(2:7, 1)))
    }
    if (clockwise && signed_area(parts[[1]]) < 0) parts[[1]] <- parts[[1]][nrow(parts[[1]]):1, , drop = FALSE]
    rec_poly(parts, type = 5)
  })
}

test_that("cell weights of rings inside a cell equal the clipping's, bit for bit", {
  local_workdir()
  withr::local_seed(21)
  write_shp("f.shp", 5, within_records(80))
  n <- 80L
  d <- 1.25
  xs <- (0:8) * d
  grids <- list("cells of the rings" = list(xc = rep(xs, 9), yc = rep(xs, each = 9), w = d),
                "shifted cells" = list(xc = rep(xs, 9) + 0.3, yc = rep(xs, each = 9) + 0.45, w = d),
                "cells of half the side" = list(xc = rep((0:16) * d / 2, 17), yc = rep((0:16) * d / 2, each = 17),
                                                w = d / 2))
  weights <- list("equal" = list(ids = seq_len(n), wts = rep(1, n)),
                  "unequal, repeated ids" = list(ids = c(sample(n, 60, replace = TRUE), n),
                                                 wts = runif(61, 0.5, 3)),
                  "zero and negative" = list(ids = seq_len(n), wts = sample(c(0, -1, 2), n, replace = TRUE)))
  for (g in names(grids)) {
    for (wn in names(weights)) {
      cells <- grids[[g]]
      wc <- weights[[wn]]
      args <- list("f.shp", "areaIntersection", cells$xc, cells$yc, cells$w, cells$w,
                   as.integer(wc$ids), as.double(wc$wts))
      fast <- do.call(.Call, c("quadrix_cellWeights", args, PACKAGE = "quadrix"))
      ref <- do.call(.Call, c("quadrix_cellWeightsReference", args, PACKAGE = "quadrix"))
      expect_identical(bits(fast), bits(ref), info = paste(g, wn, sep = ", "))
    }
  }
  # The grid refinement of the frame in memory against the reference on the
  # file: every level's weights decide the next, so the grid, the lines and
  # the draws agree only if every level's weights do. (A record whose rings
  # all run counter-clockwise is turned in the frame, not in the file: the
  # records of this file have a clockwise first ring.)
  write_shp("g.shp", 5, within_records(n, clockwise = TRUE))
  expect_identical(.Call("readShapeFrame", "g.shp", PACKAGE = "quadrix")$turned, 0L)
  fr <- frame_of("g.shp")
  for (cs in list(list(size = 5L, start = NULL, max = 6L), list(size = 40L, start = NULL, max = 8L),
                  list(size = 3L, start = 3L, max = 3L))) {
    for (wn in names(weights)[1:2]) {
      wc <- weights[[wn]]
      info <- sprintf("n = %d, weights %s", cs$size, wn)
      fast <- seeded_call(function() .Call("frameLevels", fr, cs$size, 1L, cs$start, cs$max,
                                           as.integer(wc$ids), wc$wts, PACKAGE = "quadrix"), 5)
      ref <- seeded_call(function() .Call("quadrix_numLevelsReference", "g", cs$size, 1L, cs$start, cs$max,
                                          as.integer(wc$ids), wc$wts, PACKAGE = "quadrix"), 5)
      expect_same_bits(fast$value, ref$value, info)
      expect_identical(fast$printed, ref$printed, info = info)
      expect_identical(fast$seed, ref$seed, info = info)
    }
  }
})

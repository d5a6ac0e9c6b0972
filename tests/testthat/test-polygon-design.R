# The polygon design's fast paths against the literal algorithms, bit for
# bit: cell weights of rings that lie inside one cell (their area taken
# without clipping) against the clipping of every ring by every cell, and
# the placement of sites in polygons (one native call, records listed per
# cell) against the rounds of draws located by the walk of every record.

bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x

expect_same_bits <- function(a, b, info) {
  expect_identical(names(a), names(b), info = info)
  for (k in names(a)) expect_identical(bits(a[[k]]), bits(b[[k]]), info = paste(info, k))
}

# Value, lines (printed, or noted by a routine of the design path) and
# generator state after f() under a fixed seed.
seeded_call <- function(f, seed) {
  withr::with_seed(seed, {
    c(value_and_lines(f), list(seed = .Random.seed))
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
                                                w = d / 2),
                # Rings right of the cells meet only the cell that is not a
                # number, which every query meets.
                "the left cells and one not a number" = list(xc = c(rep(xs[1:5], 9), NaN),
                                                             yc = c(rep(xs, each = 5), 5), w = d))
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

# The placement's rounds written out: every candidate of a round drawn by
# runif() (x offsets, y offsets, acceptance draws), located by the walk of
# every record over every point, the first accepted candidate of each site
# kept.
placement_rounds <- function(fr, xc, yc, dx, dy, ids, w) {
  n <- length(xc)
  x <- y <- rep(NA_real_, n)
  id <- rep(NA_integer_, n)
  top <- max(w)
  open <- seq_len(n)
  batch <- 4L
  rounds <- 0L
  while (length(open) && rounds < 40L) {
    rounds <- rounds + 1L
    k <- batch
    cx <- rep(xc[open], each = k)
    cy <- rep(yc[open], each = k)
    px <- cx - dx * stats::runif(length(cx))
    py <- cy - dy * stats::runif(length(cy))
    keep <- stats::runif(length(cx))
    hit <- .Call("quadrix_framePointInPolygonReference", fr, px, py, as.integer(ids), as.double(w),
                 PACKAGE = "quadrix")
    ok <- hit$mdm > 0 & keep <= hit$mdm / top
    at <- which(ok)
    at <- at[!duplicated((at - 1L) %/% k)]
    done <- (at - 1L) %/% k + 1L
    x[open[done]] <- px[at]
    y[open[done]] <- py[at]
    id[open[done]] <- hit$id[at]
    if (length(done)) open <- open[-done]
    cat(sprintf("Sites placed: %d of %d\n", n - length(open), n))
    batch <- min(batch * 2L, 4096L)
  }
  list(x = x, y = y, id = id, open = length(open))
}

test_that("framePlacePolygons places the sites of the literal rounds, bit for bit", {
  sq <- function(x0, y0, s) cbind(c(x0, x0, x0 + s, x0 + s, x0), c(y0, y0 + s, y0 + s, y0, y0))
  frame_from <- function(records) {
    xy <- do.call(rbind, unlist(records, recursive = FALSE))
    sizes <- unlist(lapply(records, function(r) vapply(r, nrow, 1L)))
    list(type = 5L, x = xy[, 1], y = xy[, 2], part = as.integer(cumsum(c(0, sizes))[seq_along(sizes)]),
         record = as.integer(cumsum(c(0, lengths(records)))))
  }
  withr::local_seed(8)
  # Squares with holes and separate parts, overlapping one another, some
  # records empty, on a 4 x 4 grid of cells of side 2.5.
  mixed <- frame_from(lapply(1:60, function(i) {
    x0 <- runif(1, 0, 9); y0 <- runif(1, 0, 9); s <- runif(1, 0.3, 1.5)
    switch(sample(4, 1),
           list(sq(x0, y0, s)),
           list(sq(x0, y0, s), sq(x0 + s / 4, y0 + s / 4, s / 2)[5:1, ]),
           list(sq(x0, y0, s), sq(runif(1, 0, 9), runif(1, 0, 9), 0.5)),
           list())
  }))
  # One square covering everything, and one square per cell: every
  # candidate lies in several records, the first in frame order claims it.
  nested <- frame_from(c(list(list(sq(-1, -1, 12))), lapply(0:15, function(k) list(sq(k %% 4 * 2.5, k %/% 4 * 2.5, 2.5)))))
  N <- function(fr) length(fr$record) - 1L
  cell_xc <- rep(1:4 * 2.5, 4)
  cell_yc <- rep(1:4 * 2.5, each = 4)
  cases <- list(
    list(name = "one site per cell", fr = mixed, cells = 1:16, ids = function(m) seq_len(m),
         w = function(m) rep(1, m)),
    list(name = "several sites per cell, unequal weights", fr = mixed, cells = c(1, 1, 1, 6, 6, 16, 2, 2),
         ids = function(m) seq_len(m), w = function(m) runif(m, 0.2, 4)),
    list(name = "unsorted and repeated ids", fr = mixed, cells = c(3, 7, 7, 12, 1),
         ids = function(m) sample(m, m + 10, replace = TRUE), w = function(m) runif(m + 10, 0.5, 2)),
    list(name = "zero weights claim nothing", fr = nested, cells = c(1, 5, 9, 9, 16),
         ids = function(m) seq_len(m), w = function(m) c(0, runif(m - 1, 1, 3))),
    list(name = "the covering record first", fr = nested, cells = c(2, 2, 11, 15),
         ids = function(m) seq_len(m), w = function(m) c(1, rep(3, m - 1))),
    # The walk truncates the covering record's -2.5 to -0 at the turn of a
    # record whose box misses the point, so a later record claims it.
    list(name = "a negative weight: every record walked", fr = nested, cells = c(4, 8, 8, 13),
         ids = function(m) seq_len(m), w = function(m) c(-2.5, runif(m - 1, 1, 2))),
    list(name = "a cell of no record", fr = nested, cells = 6, ids = function(m) 2:3,
         w = function(m) c(1, 1))
  )
  for (cs in cases) {
    m <- N(cs$fr)
    ids <- as.integer(cs$ids(m))
    w <- cs$w(m)
    xc <- cell_xc[cs$cells]
    yc <- cell_yc[cs$cells]
    for (seed in 1:3) {
      info <- sprintf("%s, seed %d", cs$name, seed)
      fast <- seeded_call(function() .Call("framePlacePolygons", cs$fr, xc, yc, 2.5, 2.5, ids, w,
                                           PACKAGE = "quadrix"), seed)
      ref <- seeded_call(function() placement_rounds(cs$fr, xc, yc, 2.5, 2.5, ids, w), seed)
      expect_same_bits(fast$value, ref$value, info)
      expect_identical(fast$printed, ref$printed, info = info)
      expect_identical(fast$seed, ref$seed, info = info)
    }
  }
})

test_that("candidates outside their cell's box are located among every record", {
  # Cells whose box is not a proper box (a negative or NaN side) hold
  # candidates outside it, and a cell with an infinite corner has no list:
  # those candidates are located among all records, as the walk locates
  # them. The last record reaches x = Inf, where it holds the candidates of
  # the infinite cell.
  sq <- function(x0, y0, s) cbind(c(x0, x0, x0 + s, x0 + s, x0), c(y0, y0 + s, y0 + s, y0, y0))
  rings <- list(sq(0, 0, 3), sq(2, 2, 3), sq(5, 0, 2), cbind(c(0, 0, Inf, Inf, 0), c(0, 3, 3, 0, 0)))
  xy <- do.call(rbind, rings)
  fr <- list(type = 5L, x = xy[, 1], y = xy[, 2], part = c(0L, 5L, 10L, 15L), record = 0:4)
  cases <- list(
    list(name = "negative width", xc = c(1, 4), yc = c(3, 4), dx = -2, dy = 3),
    list(name = "NaN height", xc = c(3, 6), yc = c(3, 2), dx = 3, dy = NaN),
    list(name = "infinite corner", xc = c(Inf, 3), yc = c(3, 3), dx = 3, dy = 3))
  # The infinite cell's sites land in the last record.
  inf <- seeded_call(function() .Call("framePlacePolygons", fr, Inf, 3, 3, 3, 1:4, c(1, 2, 1, 3),
                                      PACKAGE = "quadrix"), 2)
  expect_identical(inf$value$id, 4L)
  for (cs in cases) {
    fast <- seeded_call(function() .Call("framePlacePolygons", fr, cs$xc, cs$yc, cs$dx, cs$dy, 1:4, c(1, 2, 1, 3),
                                         PACKAGE = "quadrix"), 2)
    ref <- seeded_call(function() placement_rounds(fr, cs$xc, cs$yc, cs$dx, cs$dy, 1:4, c(1, 2, 1, 3)), 2)
    expect_same_bits(fast$value, ref$value, cs$name)
    expect_identical(fast$printed, ref$printed, info = cs$name)
    expect_identical(fast$seed, ref$seed, info = cs$name)
  }
})

test_that("a site that cannot be placed in 40 rounds ends the design with its error", {
  skip_if_not_installed("sf")
  # A square and a sliver of area 5e-13 weighing 1e14: both sites fall in
  # the sliver's cell, where no candidate ever lands in it.
  sq <- sf::st_polygon(list(cbind(c(0, 0, 10, 10, 0), c(0, 10, 10, 0, 0))))
  sliver <- sf::st_polygon(list(cbind(c(20, 20, 20 + 1e-6, 20), c(0, 1e-6, 0, 0))))
  fr <- sf::st_sf(w = c(1, 1e14), geometry = sf::st_sfc(sq, sliver))
  set.seed(1)
  err <- tryCatch(balanced_sample(fr, 2, weights = "w", quiet = TRUE), error = function(e) e)
  expect_s3_class(err, "quadrix_error")
  expect_identical(conditionMessage(err), "could not place 2 of the 2 sites inside their polygons")
  # Verbose: the progress of every round, then the error.
  set.seed(1)
  msgs <- character(0)
  err <- tryCatch(withCallingHandlers(balanced_sample(fr, 2, weights = "w", verbose = TRUE),
                                      message = function(m) {
                                        msgs <<- c(msgs, conditionMessage(m))
                                        invokeRestart("muffleMessage")
                                      }), error = function(e) e)
  expect_identical(conditionMessage(err), "could not place 2 of the 2 sites inside their polygons")
  expect_identical(sum(msgs == "Sites placed: 0 of 2\n"), 40L)
})

test_that("frameSizes gives the reader's ring areas bit for bit", {
  local_workdir()
  withr::local_seed(31)
  # Rings of 3 to 9 vertices, closed or not, either orientation (the first
  # of a record clockwise, so that no record is turned in the frame), some
  # far from the origin (heights taken from each ring's lowest vertex),
  # records of several rings and empty records.
  signed_area <- function(r) -0.5 * sum(r[, 1] * c(r[-1, 2], r[1, 2]) - c(r[-1, 1], r[1, 1]) * r[, 2])
  records <- lapply(1:150, function(i) {
    if (runif(1) < 0.05) return(rec_null())
    at <- sample(c(0, 1e7), 1)
    parts <- lapply(seq_len(sample(1:3, 1)), function(p) {
      k <- sample(3:9, 1)
      a <- sort(runif(k, 0, 2 * pi))
      if (runif(1) < 0.5) a <- rev(a)
      ring <- cbind(at + runif(1, 0, 50) + runif(k, 0.5, 3) * cos(a), at + runif(1, 0, 50) + sin(a))
      if (runif(1) < 0.7) ring <- rbind(ring, ring[1, ])
      ring
    })
    if (signed_area(parts[[1]]) < 0) parts[[1]] <- parts[[1]][nrow(parts[[1]]):1, ]
    rec_poly(parts, type = 5)
  })
  write_shp("s.shp", 5, records)
  expected <- NULL
  utils::capture.output(expected <- suppressWarnings(.Call("getRecordShapeSizes", "s", PACKAGE = "quadrix")))
  fr <- .Call("readShapeFrame", "s.shp", PACKAGE = "quadrix")
  expect_identical(fr$turned, 0L)
  got <- .Call("frameSizes", fr[c("type", "x", "y", "part", "record")], PACKAGE = "quadrix")
  expect_length(got, 150)
  expect_identical(bits(got), bits(expected))
})

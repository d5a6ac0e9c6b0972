# The indexed cell weights, the in-memory grid refinement and the indexed
# placement against the routines that visit every cell for every record and
# walk the file for every level or cell: on random frames of every shape type
# the results agree bit for bit, and so do the printed lines and the state of
# R's generator afterwards.

cell_weights_both <- function(path, kind, xc, yc, w, h, ids, wts) {
  args <- list(path, kind, as.double(xc), as.double(yc), as.double(w), as.double(h),
               as.integer(ids), as.double(wts))
  list(fast = do.call(.Call, c("quadrix_cellWeights", args, PACKAGE = "quadrix")),
       reference = do.call(.Call, c("quadrix_cellWeightsReference", args, PACKAGE = "quadrix")))
}

# Runs one entry point and its reference from the same seed; the value, the
# console text and the generator state must all be the same.
expect_same_run <- function(fast, reference, args, info) {
  force(args)
  run <- function(name) {
    set.seed(20240607)
    out <- utils::capture.output(value <- do.call(.Call, c(name, args, PACKAGE = "quadrix")))
    list(value = value, printed = out, seed = .Random.seed)
  }
  a <- run(fast)
  b <- run(reference)
  expect_identical(a$value, b$value, info = info)
  expect_identical(a$printed, b$printed, info = info)
  expect_identical(a$seed, b$seed, info = info)
  invisible(a$value)
}

# Random records on the square 0..10, with coordinates often on the lines of
# a grid of step 1.25 (so on cell edges), some records of several parts, and
# for polygons clockwise rings with counter-clockwise holes.
snap <- function(v) ifelse(runif(length(v)) < 0.3, round(v / 1.25) * 1.25, v)

random_points <- function(n) {
  lapply(seq_len(n), function(i) rec_point(snap(runif(1, 0, 10)), snap(runif(1, 0, 10))))
}

random_lines <- function(n) {
  lapply(seq_len(n), function(i) {
    parts <- lapply(seq_len(sample(1:3, 1)), function(p) {
      k <- sample(2:6, 1)
      x0 <- runif(1, 0, 9); y0 <- runif(1, 0, 9)
      cbind(snap(pmin(10, pmax(0, x0 + cumsum(runif(k, -2, 2))))),
            snap(pmin(10, pmax(0, y0 + cumsum(runif(k, -2, 2))))))
    })
    rec_poly(parts, type = 3)
  })
}

ring_cw <- function(x0, y0, s) {
  x <- c(x0, x0, x0 + s, x0 + s, x0); y <- c(y0, y0 + s, y0 + s, y0, y0)
  cbind(x, y)
}

random_polygons <- function(n) {
  lapply(seq_len(n), function(i) {
    s <- runif(1, 0.5, 4)
    x0 <- snap(runif(1, 0, 10 - s)); y0 <- snap(runif(1, 0, 10 - s))
    outer <- ring_cw(x0, y0, s)
    # A slanted vertex keeps edges that are neither horizontal nor vertical.
    outer[2, 1] <- outer[2, 1] + runif(1, -0.4, 0.4)
    parts <- list(outer)
    if (runif(1) < 0.5) parts[[2]] <- ring_cw(x0 + s / 4, y0 + s / 4, s / 2)[5:1, ]
    if (runif(1) < 0.3) parts[[length(parts) + 1]] <- ring_cw(runif(1, 0, 8), runif(1, 0, 8), 1)
    rec_poly(parts, type = 5)
  })
}

random_frame <- function(type, n) {
  switch(as.character(type), "1" = random_points(n), "3" = random_lines(n),
         "5" = random_polygons(n))
}

# Cells of a regular grid of m + 1 columns and rows over 0..10, shifted or
# not, and cells anywhere (overlapping, repeated, one not a number).
regular_cells <- function(m, ux = 0, uy = 0) {
  d <- 10 / m
  xs <- (0:m) * d
  list(xc = rep(xs, m + 1) + ux, yc = rep(xs, each = m + 1) + uy, w = d, h = d)
}

scattered_cells <- function() {
  xc <- c(runif(30, 0, 12), 2.5, 2.5, NaN, 5)
  yc <- c(runif(30, 0, 12), 2.5, 2.5, 5, NaN)
  list(xc = xc, yc = yc, w = 1.7, h = 1.1)
}

weight_cases <- function(n) {
  ids <- c(sample(n, n %/% 2, replace = TRUE), n + 5L)
  base <- runif(length(ids), 0.5, 3)
  list(list(what = "finite weights, repeated ids", ids = ids, wts = base),
       list(what = "zero and negative weights", ids = ids,
            wts = replace(base, c(1, 2), c(0, -1.5))),
       list(what = "an infinite weight", ids = ids, wts = replace(base, 1, Inf)),
       list(what = "a weight not a number", ids = ids, wts = replace(base, 1, NaN)))
}

test_that("the indexed cell weights equal the reference on random frames and grids", {
  local_workdir()
  withr::local_seed(1)
  kinds <- c("1" = "cWtFcn", "3" = "lintFcn", "5" = "areaIntersection")
  for (type in c(1, 3, 5)) {
    n <- 40
    write_shp("f.shp", type, random_frame(type, n))
    grids <- list("unshifted level 3" = regular_cells(8),
                  "shifted level 3" = regular_cells(8, 0.37, 0.81),
                  "unshifted level 5" = regular_cells(32),
                  "scattered cells" = scattered_cells())
    for (g in names(grids)) {
      cells <- grids[[g]]
      for (wc in weight_cases(n)) {
        info <- paste(kinds[[as.character(type)]], g, wc$what, sep = ", ")
        got <- cell_weights_both("f.shp", kinds[[as.character(type)]], cells$xc, cells$yc,
                                 cells$w, cells$h, wc$ids, wc$wts)
        expect_identical(got$fast, got$reference, info = info)
      }
    }
  }
})

test_that("coordinates that are not numbers and corrupt files agree with the reference", {
  local_workdir()
  cells <- regular_cells(4)
  odd <- list(
    list(what = "point not a number", type = 1, kind = "cWtFcn",
         recs = list(rec_point(NaN, 2), rec_point(2.5, 2.5), rec_point(Inf, 1))),
    list(what = "line vertex not a number", type = 3, kind = "lintFcn",
         recs = list(rec_poly(cbind(c(1, NaN, 7), c(1, 4, 2)), type = 3),
                     rec_poly(cbind(c(-Inf, 4), c(3, 3)), type = 3))),
    list(what = "ring vertex not a number", type = 5, kind = "areaIntersection",
         recs = list(rec_poly(cbind(c(1, 1, NaN, 3, 1), c(1, 3, 3, 1, 1))),
                     rec_poly(ring_cw(6, 6, 2)))),
    list(what = "ring with an edge of near-zero width", type = 5, kind = "areaIntersection",
         recs = list(rec_poly(cbind(c(1, 1, 1 + 1e-300, 1), c(1, 9, 1, 1))))),
    list(what = "file longer than its records", type = 5, kind = "areaIntersection",
         recs = list(rec_poly(ring_cw(1, 1, 2)), rec_poly(ring_cw(5, 5, 2))), cut = 40)
  )
  for (case in odd) {
    write_shp("f.shp", case$type, case$recs)
    if (!is.null(case$cut)) {
      b <- readBin("f.shp", raw(), file.info("f.shp")$size)
      writeBin(b[seq_len(length(b) - case$cut)], "f.shp")
    }
    got <- list()
    printed <- list()
    for (name in c("quadrix_cellWeights", "quadrix_cellWeightsReference")) {
      printed[[name]] <- utils::capture.output(
        got[[name]] <- .Call(name, "f.shp", case$kind, cells$xc, cells$yc, cells$w, cells$h,
                             seq_along(case$recs), rep(1.5, length(case$recs)),
                             PACKAGE = "quadrix"))
    }
    names(got) <- names(printed) <- c("fast", "reference")
    expect_identical(got$fast, got$reference, info = case$what)
    expect_identical(printed$fast, printed$reference, info = case$what)
  }
  # The cut file fails in both, after the same line.
  expect_identical(printed$fast, "Error: reading shape file in grtslin")
  expect_identical(got$fast$status, -1L)
})

test_that("numLevels refined in memory equals the reference level by level", {
  local_workdir()
  withr::local_seed(2)
  for (type in c(1, 3, 5)) {
    n <- 60
    write_shp("f.shp", type, random_frame(type, n))
    for (wc in weight_cases(n)[1:2]) {
      for (shift in c(0L, 1L)) {
        info <- paste("type", type, wc$what, "shift", shift)
        args <- list("f", 12L, shift, NULL, 6L, as.integer(wc$ids), as.double(wc$wts))
        got <- expect_same_run("numLevels", "quadrix_numLevelsReference", args, info)
        expect_identical(names(got), c("nlev", "dx", "dy", "xc", "yc", "cel.wt", "sint"),
                         info = info)
      }
    }
  }
  # Every shapefile of the directory, global record numbers.
  write_shp("g.shp", 5, random_frame(5, 20))
  file.remove("f.shp")
  write_shp("h.shp", 5, random_frame(5, 20))
  expect_same_run("numLevels", "quadrix_numLevelsReference",
                  list(NULL, 8L, 1L, 2L, 5L, 1:40, runif(40)), "all files")
  expect_no_working_file()
})

test_that("linSample reads once and places the same points with the same draws", {
  local_workdir()
  withr::local_seed(3)
  write_shp("l.shp", 3, random_lines(50))
  cells <- regular_cells(8, 0.2, 0.45)
  pick <- sample(length(cells$xc), 40, replace = TRUE)
  for (wc in weight_cases(50)[1:3]) {
    args <- list("l", cells$xc[pick], cells$yc[pick], cells$w, cells$h, as.integer(wc$ids),
                 as.double(wc$wts))
    got <- expect_same_run("linSample", "quadrix_linSampleReference", args, wc$what)
    expect_identical(names(got), c("x", "y", "lid"), info = wc$what)
  }
  # Cells that are not proper boxes, and no cell at all.
  odd <- list("cell not a number" = list(c(NaN, 5), c(5, 5), 1.25),
              "negative width" = list(c(5, 2.5), c(5, 2.5), -1.25),
              "no cell" = list(double(0), double(0), 1.25))
  for (what in names(odd)) {
    o <- odd[[what]]
    expect_same_run("linSample", "quadrix_linSampleReference",
                    list("l", o[[1]], o[[2]], o[[3]], 1.25, 1:50, rep(1, 50)), what)
  }
  expect_same_run("linSample", "quadrix_linSampleReference",
                  list(NULL, cells$xc[pick], cells$yc[pick], cells$w, cells$h, 1:50, rep(2, 50)),
                  "every file")
  expect_no_working_file()
})

test_that("pintFcn reads once and integrates to the same cell weights", {
  local_workdir()
  withr::local_seed(4)
  write_shp("p.shp", 5, random_polygons(25))
  cells <- regular_cells(8, 0.3, 0.1)
  ids <- c(sample(25, 15, replace = TRUE), 99L)
  cases <- list(
    list(what = "no ids", ids = NULL, wts = NULL),
    list(what = "ids with repeated weights", ids = ids, wts = runif(16)),
    list(what = "weights above 1, zero and not a number", ids = ids,
         wts = replace(runif(16, 1, 3), 2:3, c(0, NaN))),
    list(what = "a negative weight", ids = ids, wts = replace(runif(16), 1, -2.5)),
    list(what = "empty ids", ids = integer(0), wts = double(0))
  )
  for (case in cases) {
    for (a in c(4L, 7L)) {
      args <- list("p.shp", cells$xc, cells$yc, a, cells$w, cells$h, case$ids, case$wts)
      info <- paste(case$what, "a =", a)
      fast <- do.call(.Call, c("quadrix_pintFcn", args, PACKAGE = "quadrix"))
      ref <- do.call(.Call, c("quadrix_pintFcnReference", args, PACKAGE = "quadrix"))
      expect_identical(fast, ref, info = info)
      expect_identical(fast$status, 1L, info = info)
    }
  }
})

test_that("numLevels finds the cells of points on cell edges and corners as the reference does", {
  local_workdir()
  # Corners of the grid of level L over the box (0, 0) to (16, 16), summed
  # step by step as the refinement sums them, moved by the shift drawn first
  # after the seed expect_same_run sets (one grid, so one pair of draws).
  corners <- function(L, shift) {
    R <- 16
    m <- 2^L
    d <- (1.08 * R) / m
    x0 <- -0.04 * R
    step <- ((x0 + 1.08 * R) - x0) / m
    xs <- Reduce(`+`, rep(step, m), x0, accumulate = TRUE)
    u <- c(0, 0)
    if (shift) {
      set.seed(20240607)
      u <- c(runif(1, 0, d), runif(1, 0, d))
    }
    list(x = xs + u[1], y = xs + u[2], d = d)
  }
  up <- function(v) v + pmax(abs(v) * .Machine$double.eps, .Machine$double.xmin)
  down <- function(v) v - pmax(abs(v) * .Machine$double.eps, .Machine$double.xmin)
  for (case in list(list(L = 3L, shift = 0L), list(L = 4L, shift = 0L), list(L = 5L, shift = 0L),
                    list(L = 3L, shift = 1L), list(L = 5L, shift = 1L))) {
    info <- paste("level", case$L, "shift", case$shift)
    g <- corners(case$L, case$shift == 1L)
    gx <- rep(g$x, each = length(g$y))
    gy <- rep(g$y, length(g$x))
    # Every corner, the points just beside it on both sides, the lower edges
    # (corner minus the cell side, formed as the test forms it) and the
    # middles of the edges.
    x <- c(0, 16, gx, up(gx), down(gx), gx - g$d, gx, gx - g$d / 2, gx)
    y <- c(0, 16, gy, up(gy), down(gy), gy, gy - g$d, gy, gy - g$d / 2)
    keep <- x >= 0 & x <= 16 & y >= 0 & y <= 16
    x <- x[keep]
    y <- y[keep]
    expect_gt(sum(x %in% g$x & y %in% g$y), 10)
    write_points("e.shp", x, y)
    n <- length(x)
    args <- list("e", 4L, case$shift, case$L, case$L, seq_len(n), seq(1, 2, length.out = n))
    got <- expect_same_run("numLevels", "quadrix_numLevelsReference", args, info)
    # The corners drawn here are the grid's own, so the points do lie on its edges.
    expect_identical(unique(got$xc), g$x, info = info)
    expect_identical(unique(got$yc), g$y, info = info)
    # And refined from the sample size over several levels.
    expect_same_run("numLevels", "quadrix_numLevelsReference",
                    list("e", 60L, case$shift, NULL, case$L + 1L, seq_len(n), rep(1, n)),
                    paste(info, "refined"))
  }
  expect_no_working_file()
})

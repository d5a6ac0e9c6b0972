# numLevels: the grid refined level by level over the chosen records.

num_levels <- function(name, n, ids, wts, shift = 0L, start = NULL, max = 10L) {
  .Call("numLevels", name, n, shift, start, max, ids, wts, PACKAGE = "quadrix")
}

levels_text <- function(initial, current, final) {
  paste0(sprintf("Initial number of levels: %i \n", initial),
         paste0(sprintf("Current number of levels: %i \n", current), collapse = ""),
         sprintf("Final number of levels: %i \n", final))
}

# The grid of level L over a box, with the arithmetic of the refinement:
# grid lines accumulated step by step from the lower-left corner of the
# extended square, corners tiled with x fastest.
grid_of <- function(box, L, ux = 0, uy = 0) {
  R <- max(box[3] - box[1], box[4] - box[2])
  x0 <- box[1] - 0.04 * R
  y0 <- box[2] - 0.04 * R
  m <- 2^L
  lines <- function(a, b) Reduce(`+`, rep((b - a) / m, m), a, accumulate = TRUE)
  xs <- lines(x0, x0 + 1.08 * R)
  ys <- lines(y0, y0 + 1.08 * R)
  list(d = (1.08 * R) / m, xc = rep(xs, m + 1) + ux, yc = rep(ys, each = m + 1) + uy)
}

# Weights of points in the half-open cells of a grid, added in record order.
point_weights <- function(g, x, y, w) {
  vapply(seq_along(g$xc), function(k) {
    inside <- g$xc[k] - g$d < x & x <= g$xc[k] & g$yc[k] - g$d < y & y <= g$yc[k]
    Reduce(`+`, w[inside], 0)
  }, 0)
}

# Two points far apart, each of weight 10: with n = 40 the heavier cell of
# any grid holds 20 sampling intervals.
write_pair <- function(path = "pair.shp") write_points(path, c(1, 9), c(1, 9))

test_that("the starting level follows from the sample size", {
  local_workdir()
  # Points at one location: R = 0, so d = 0, no point is in any half-open
  # cell, sint is 0 and the loop stops after the first grid.
  write_points("same.shp", c(5, 5, 5), c(5, 5, 5))
  for (case in list(c(n = 1, L = 1), c(n = 2, L = 1), c(n = 4, L = 1), c(n = 5, L = 2),
                    c(n = 100, L = 4))) {
    L <- case[["L"]]
    res <- expect_printed(num_levels("same", case[["n"]], 1:3, c(1, 1, 1)),
                          levels_text(L, L, L), info = paste("n =", case[["n"]]))
    cells <- (2^L + 1)^2
    expect_identical(res, list(nlev = as.integer(L) + 1L, dx = 0, dy = 0, xc = rep(5, cells),
                               yc = rep(5, cells), cel.wt = rep(0, cells), sint = 0),
                     info = paste("n =", case[["n"]]))
  }
  expect_no_working_file()
})

test_that("a heavy cell makes the level jump, and an unchanged maximum stops the loop", {
  local_workdir()
  write_pair()
  # At level 2 the heavier cell holds 20 x sint: ceil(log4(20)) = 3, so the
  # next grid is at level 5, where the heaviest cell still holds 10 and the
  # loop stops. "nlev" is the level after the last increment.
  res <- expect_printed(num_levels("pair", 40L, 1:2, c(10, 10), start = 2L),
                        levels_text(2, c(2, 5), 7))
  g <- grid_of(c(1, 1, 9, 9), 5)
  cel <- point_weights(g, c(1, 9), c(1, 9), c(10, 10))
  expect_identical(res, list(nlev = 8L, dx = g$d, dy = g$d, xc = g$xc, yc = g$yc, cel.wt = cel,
                             sint = Reduce(`+`, cel, 0) / 40))
  expect_identical(length(res$cel.wt), 1089L)
  expect_identical(sum(res$cel.wt > 0), 2L)
  expect_no_working_file()
})

test_that("the maximum level ends the refinement with an increment of 1", {
  local_workdir()
  write_pair()
  # A grid at the maximum level adds 1: "nlev" is the maximum + 1. Below the
  # maximum the increment of this pair is 3, which may jump past it.
  cases <- list(
    list(start = 1L, max = 1L, current = 1, final = 1, nlev = 2L, cells = 9L),
    list(start = 2L, max = 2L, current = 2, final = 2, nlev = 3L, cells = 25L),
    list(start = 1L, max = 4L, current = c(1, 4), final = 4, nlev = 5L, cells = 289L),
    list(start = 1L, max = 3L, current = 1, final = 3, nlev = 4L, cells = 9L)
  )
  for (case in cases) {
    what <- sprintf("start %i, max %i", case$start, case$max)
    res <- expect_printed(num_levels("pair", 40L, 1:2, c(10, 10), start = case$start, max = case$max),
                          levels_text(case$start, case$current, case$final), info = what)
    expect_identical(res$nlev, case$nlev, info = what)
    expect_identical(length(res$cel.wt), case$cells, info = what)
    expect_identical(res$xc, grid_of(c(1, 1, 9, 9), case$current[length(case$current)])$xc, info = what)
  }
  expect_no_working_file()
})

test_that("a first grid whose heaviest cell weighs exactly 2 stops at once", {
  local_workdir()
  # Two unit points share a cell: its weight 2 exceeds sint 1, but equals
  # the initial weight that the first comparison is made against.
  write_points("p.shp", c(1, 1.01, 9), c(1, 1.01, 9))
  res <- expect_printed(num_levels("p", 3L, 1:3, c(1, 1, 1)), levels_text(1, 1, 1))
  expect_identical(res$nlev, 2L)
  expect_identical(max(res$cel.wt), 2)
  expect_identical(res$sint, 1)
})

test_that("a shifted grid repeats under one seed and moves every corner by the same draws", {
  local_workdir()
  write_pair()
  set.seed(42)
  u <- runif(5)
  set.seed(42)
  one <- expect_printed(num_levels("pair", 40L, 1:2, c(10, 10), shift = 1L, start = 2L), levels_text(2, c(2, 5), 7))
  # Two draws per iteration, in the order x, y; the state is saved after them.
  expect_identical(runif(1), u[5])
  set.seed(42)
  two <- expect_printed(num_levels("pair", 40L, 1:2, c(10, 10), shift = 1L, start = 2L), levels_text(2, c(2, 5), 7))
  expect_identical(two, one)

  g <- grid_of(c(1, 1, 9, 9), 5)
  shifted <- grid_of(c(1, 1, 9, 9), 5, ux = g$d * u[3], uy = g$d * u[4])
  expect_identical(one$xc, shifted$xc)
  expect_identical(one$yc, shifted$yc)
  expect_identical(one$cel.wt, point_weights(shifted, c(1, 9), c(1, 9), c(10, 10)))
  expect_identical(one$nlev, 8L)

  # Any flag other than 1 draws nothing.
  set.seed(42)
  flat <- expect_printed(num_levels("pair", 40L, 1:2, c(10, 10), shift = 2L, start = 2L), levels_text(2, c(2, 5), 7))
  expect_identical(runif(1), u[1])
  expect_identical(flat$xc, g$xc)
  expect_no_working_file()
})

test_that("every shapefile of the directory is read with global record numbers", {
  local_workdir()
  write_points("a.shp", c(1, 4), c(1, 4))
  write_points("b.shp", 9, 9)
  joined <- expect_printed(num_levels(NULL, 40L, c(3L, 1L), c(10, 10), start = 2L), levels_text(2, c(2, 5), 7))
  dir.create("one")
  write_points("one/all.shp", c(1, 4, 9), c(1, 4, 9))
  single <- withr::with_dir("one", expect_printed(num_levels("all", 40L, c(3L, 1L), c(10, 10), start = 2L),
                                                  levels_text(2, c(2, 5), 7)))
  expect_identical(joined, single)
  expect_identical(sum(joined$cel.wt), 20)
  expect_no_working_file()
})

test_that("doubling the weights doubles the cell weights and keeps the levels", {
  local_workdir()
  use_fixture("nc_centroids", "nc_borders", "nc")
  wts <- (1:100) / 8
  for (base in c("nc_centroids", "nc_borders", "nc")) {
    once <- capture.output(a <- num_levels(base, 10L, 1:100, wts, max = 4L))
    twice <- capture.output(b <- num_levels(base, 10L, 1:100, 2 * wts, max = 4L))
    expect_identical(twice, once, info = base)
    expect_identical(b$cel.wt, 2 * a$cel.wt, info = base)
    expect_identical(b$sint, 2 * a$sint, info = base)
    expect_identical(b[c("nlev", "dx", "xc", "yc")], a[c("nlev", "dx", "xc", "yc")], info = base)
  }
  expect_no_working_file()
})

test_that("on the real files the grid holds every point, the whole length and the whole area", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc_centroids", "nc_borders", "nc")
  chosen <- c(1L, 5L, 17L, 42L, 43L, 77L, 100L)
  cases <- list(
    list(base = "nc_centroids", measure = rep(1, 100)),
    list(base = "nc_borders", measure = planar_lengths("nc_borders")),
    list(base = "nc", measure = planar_areas("nc"))
  )
  for (case in cases) {
    set.seed(3)
    capture.output(res <- num_levels(case$base, 20L, chosen, rep(1, 7), shift = 1L, max = 5L))
    side <- sqrt(length(res$cel.wt)) - 1
    expect_identical(2^round(log2(side)), side, info = case$base)
    expect_equal(sum(res$cel.wt), sum(case$measure[chosen]), tolerance = 1e-12, info = case$base)
    expect_identical(res$sint, Reduce(`+`, res$cel.wt, 0) / 20, info = case$base)
    # The shifted corners still cover the box of the chosen records.
    box <- unlist(.Call("getShapeBox", case$base, chosen, PACKAGE = "quadrix"))
    expect_true(min(res$xc) - res$dx < box[["xmin"]] && max(res$xc) >= box[["xmax"]], info = case$base)
    expect_true(min(res$yc) - res$dy < box[["ymin"]] && max(res$yc) >= box[["ymax"]], info = case$base)
  }
  expect_no_working_file()
})

test_that("the grids of the real files repeat bit for bit", {
  # Fingerprints of whole results (level, cell size, interval, corners and
  # weights) under one seed. Any change in the order in which a cell's
  # weight is accumulated, or in the arithmetic of the grid, shows here.
  skip_if_not(R.version$arch == "x86_64", "fingerprints are taken with x86-64 double arithmetic")
  local_workdir()
  use_fixture("nc_centroids", "nc_borders", "nc")
  fingerprint <- function(r) {
    writeBin(c(as.double(r$nlev), r$dx, r$sint, r$xc, r$yc, r$cel.wt), "grid.bin")
    unname(tools::md5sum("grid.bin"))
  }
  cases <- list(
    list(base = "nc_centroids", nlev = 6L, cells = 1089L, md5 = "1122f31ae41a823b8d58bf2debb4ef15"),
    list(base = "nc_borders", nlev = 5L, cells = 289L, md5 = "ed14843d3596a5f30d2aba54c1600106"),
    list(base = "nc", nlev = 5L, cells = 289L, md5 = "54e742e8cf4d13dfd060e9c6e503c678")
  )
  for (case in cases) {
    set.seed(2024)
    capture.output(res <- num_levels(case$base, 20L, 1:100, (1:100) / 8, shift = 1L, max = 5L))
    expect_identical(res$nlev, case$nlev, info = case$base)
    expect_length(res$cel.wt, case$cells)
    expect_identical(fingerprint(res), case$md5, info = case$base)
  }
  expect_no_working_file()
})

test_that("failures print their lines and answer the list of one NULL", {
  cases <- list(
    list(what = "starting level above the maximum", start = 3L, max = 2L,
         files = write_pair,
         lines = paste0("Initial number of levels: 3 \n",
                        "Error: Initial number of levels 3 is above the maximum of 2 in numLevels()\n",
                        "Error: Occured in grts\n")),
    list(what = "level from the sample size above the maximum", n = 100L, max = 2L,
         files = write_pair,
         lines = paste0("Initial number of levels: 4 \n",
                        "Error: Initial number of levels 4 is above the maximum of 2 in numLevels()\n",
                        "Error: Occured in grts\n")),
    list(what = "cell count beyond 32 bits", start = 16L, max = 16L, files = write_pair,
         lines = paste0("Initial number of levels: 16 \nCurrent number of levels: 16 \n",
                        "Error: Allocating memory in grts.\n")),
    list(what = "shape type without cell weights", files = function() write_shp("pair.shp", 11),
         lines = paste0("Initial number of levels: 1 \nCurrent number of levels: 1 \n",
                        "Error: Invalid shape type in numLevels()\nError: Occured in grts\n")),
    list(what = "inverted record box",
         files = function() write_shp("pair.shp", 5, list(rec_poly(cbind(c(0, 0, 5, 5, 0), c(0, 5, 5, 0, 0)),
                                                                  box = c(5, 5, 0, 0)))),
         lines = paste0("Initial number of levels: 1 \nCurrent number of levels: 1 \n",
                        "Error: Invalid shape box in numLevels()\nError: Occured in grts\n"))
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      n <- if (is.null(case$n)) 1L else case$n
      max <- if (is.null(case$max)) 10L else case$max
      set.seed(1)
      res <- expect_printed(num_levels("pair", n, 1:2, c(1, 1), start = case$start, max = max),
                            case$lines, info = case$what)
      expect_identical(res, failure_list(1), info = case$what)
      expect_no_working_file()
    })
  }
})

test_that("a working shapefile that cannot be built is an R error, with the builder's lines", {
  cases <- list(
    list(what = "missing file", name = "nothere", files = function() NULL,
         lines = "Error: Opening nothere.shp file in C function.\n",
         error = "Error: Creating new shape temp shape file.\n"),
    list(what = "PointZ records", name = "z",
         files = function() write_shp("z.shp", 11, list(rec_point(1, 2, z = 3, m = 4))),
         lines = "Error: Unrecognized shape type.\n",
         error = "Error: Creating new shape temp shape file.\n"),
    list(what = "empty directory", name = NULL, files = function() NULL,
         lines = "Error: Couldn't find a .shp file.\n",
         error = "Error: Combining multiple shape files.\n"),
    list(what = "mixed shape types", name = NULL,
         files = function() {
           write_points("a.shp", 1, 1)
           write_shp("b.shp", 3, list(rec_poly(cbind(0:1, 0:1), type = 3)))
         },
         lines = "Error: Multiple shape files with varying shape types.\n",
         error = "Error: Combining multiple shape files.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      err <- NULL
      expect_printed(err <- tryCatch(num_levels(case$name, 1L, 1L, 1), error = identity),
                     case$lines, info = case$what)
      expect_identical(conditionMessage(err), case$error, info = case$what)
      expect_no_working_file()
    })
  }
})

test_that("bad arguments are R errors naming them, before any file is made", {
  local_workdir()
  write_pair()
  cases <- list(
    list(args = list(n = 0L), message = "argument 'sampleSize' must be at least 1"),
    list(args = list(n = -5), message = "argument 'sampleSize' must be at least 1"),
    list(args = list(n = "a"), message = "argument 'sampleSize' must be a number"),
    list(args = list(max = -1L), message = "argument 'maxLev' must be a level from 0 to 30"),
    list(args = list(max = 31L), message = "argument 'maxLev' must be a level from 0 to 30"),
    list(args = list(start = 31L), message = "argument 'startLev' must be NULL or a level from 0 to 30"),
    list(args = list(start = -1L), message = "argument 'startLev' must be NULL or a level from 0 to 30"),
    list(args = list(wts = 1), message = "argument 'weights' must be at least as long as 'ids'"),
    list(args = list(wts = 1:2), message = "argument 'weights' must be a double vector"),
    list(args = list(ids = c(1, 2)), message = "argument 'ids' must be an integer vector"),
    list(args = list(name = 1), message = "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile")
  )
  for (case in cases) {
    a <- modifyList(list(name = "pair", n = 1L, ids = 1:2, wts = c(1, 1), start = NULL, max = 10L),
                    case$args)
    err <- NULL
    expect_printed(err <- tryCatch(num_levels(a$name, a$n, a$ids, a$wts, start = a$start, max = a$max),
                                   error = identity), "", info = case$message)
    expect_identical(conditionMessage(err), case$message)
    expect_no_working_file()
  }
})

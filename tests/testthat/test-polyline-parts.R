# A part of a polyline is a separate piece of line: lengths, line cell
# weights and sites count only the segments inside each part, never the step
# from the end of one part to the start of the next.

# Three records on a frame about 905 units wide. Record 1 has two parts 1250
# apart (lengths 10 and 17), record 3 three parts (lengths 20, 10 and 30);
# the steps between parts would add far more than the parts themselves.
write_parts_frame <- function() {
  write_shp("f.shp", 3, list(
    rec_poly(list(cbind(c(0, 3, 6), c(0, 4, 0)), cbind(c(900, 900, 905), c(880, 892, 892))), type = 3),
    rec_poly(cbind(c(0, 50), c(900, 900)), type = 3),
    rec_poly(list(cbind(c(500, 520), c(0, 0)), cbind(c(700, 710), c(100, 100)), cbind(c(800, 800), c(0, 30))), type = 3)))
  write_dbf("f.dbf", dbf_fields("ID", "N", 4), list("1", "2", "3"))
  write_shx("f.shp")
}
frame_lengths <- c(27, 50, 60)
frame_size <- 905

# A 10 x 10 grid of cells 100 wide over -5..995, no vertex on a cell edge.
grid_x <- rep(-5 + 100 * (1:10), 10)
grid_y <- rep(-5 + 100 * (1:10), each = 10)

test_that("a record's length is the sum of its parts' lengths in every measure", {
  local_workdir()
  write_parts_frame()
  expect_identical(.Call("getRecordShapeSizes", "f", PACKAGE = "quadrix"), frame_lengths)
  expect_identical(.Call("getRecordShapeSizes", NULL, PACKAGE = "quadrix"), frame_lengths)
  map <- .Call("readShapeFile", "f", PACKAGE = "quadrix")
  expect_identical(vapply(map$Shapes, `[[`, 0, "length"), frame_lengths)
  expect_identical(vapply(map$Shapes, attr, 0, "length"), frame_lengths)
  expect_identical(map$att.data$length_mdm, frame_lengths)
  expect_identical(.Call("readDbfFile", "f", PACKAGE = "quadrix")$length_mdm, frame_lengths)
  expect_identical(record_sizes("f", quiet = TRUE), frame_lengths)
  skip_if_not_installed("sf")
  expect_equal(planar_lengths("f"), frame_lengths, tolerance = 1e-12)
})

test_that("line cell weights add up to the parts' lengths; cells crossed only by a step stay empty", {
  local_workdir()
  write_parts_frame()
  w <- c(1, 2, 0.5)
  args <- list("f.shp", "lintFcn", grid_x, grid_y, 100, 100, 1:3, w)
  fast <- do.call(.Call, c("quadrix_cellWeights", args, PACKAGE = "quadrix"))
  reference <- do.call(.Call, c("quadrix_cellWeightsReference", args, PACKAGE = "quadrix"))
  expect_identical(fast, reference)
  expect_identical(fast$status, 1L)
  expect_equal(sum(fast$cel.wt), sum(w * frame_lengths), tolerance = 1e-12)
  cells <- list(
    list(what = "the step of record 1 from (6, 0) to (900, 880)", x = 495, y = 495),
    list(what = "the step of record 3 from (520, 0) to (700, 100)", x = 695, y = 95),
    list(what = "the step of record 3 from (710, 100) to (800, 0)", x = 795, y = 95))
  for (cell in cells) {
    k <- which(grid_x == cell$x & grid_y == cell$y)
    expect_identical(fast$cel.wt[k], 0, info = cell$what)
  }
  # The grid refinement holds the same total.
  out <- utils::capture.output(
    res <- .Call("numLevels", "f", 4L, 1L, NULL, 5L, 1:3, w, PACKAGE = "quadrix"))
  expect_equal(sum(res$cel.wt), sum(w * frame_lengths), tolerance = 1e-12)

  # Every cell against the lengths an independent library clips.
  skip_if_not_installed("sf")
  geom <- planar_geometry("f")
  clipped <- vapply(seq_along(grid_x), function(k) {
    cell <- sf::st_polygon(list(cbind(grid_x[k] - c(100, 0, 0, 100, 100), grid_y[k] - c(100, 100, 0, 0, 100))))
    sum(w * vapply(seq_along(geom), function(r) {
      piece <- sf::st_intersection(geom[r], sf::st_sfc(cell))
      if (length(piece)) sum(as.numeric(sf::st_length(piece))) else 0
    }, 0))
  }, 0)
  expect_equal(fast$cel.wt, clipped, tolerance = 1e-12)
})

# Sites of a design on the frame lie on a part of the record they name.
expect_on_parts <- function(parts, x, y, lid, size, info) {
  d <- site_distance(parts, x, y, lid)
  expect_lt(max(d), 1e-9 * size, label = paste("largest distance from the parts,", info))
}

# An independent distance from each site to its record, where sf is installed.
expect_on_records_sf <- function(base, x, y, lid, size, info) {
  if (!requireNamespace("sf", quietly = TRUE)) return(invisible())
  geom <- planar_geometry(base)
  pts <- sf::st_as_sf(data.frame(x = x, y = y), coords = c("x", "y"))
  d <- as.numeric(sf::st_distance(sf::st_geometry(pts), geom[lid], by_element = TRUE))
  expect_lt(max(d), 1e-9 * size, label = paste("largest distance by sf,", info))
}

test_that("linSample puts every site on a part, never on a step between parts", {
  local_workdir()
  write_parts_frame()
  parts <- record_parts("f.shp")
  w <- c(1, 2, 0.5)
  # Grids of three cell sizes, shifted by fixed random amounts; every cell
  # of positive weight drawn 20 times.
  set.seed(7)
  for (side in c(100, 50, 25)) {
    m <- ceiling(1000 / side)
    shift <- runif(2, 0, side)
    xc <- rep(-side + shift[1] + side * (1:m), m)
    yc <- rep(-side + shift[2] + side * (1:m), each = m)
    wts <- .Call("quadrix_cellWeights", "f.shp", "lintFcn", xc, yc, side, side, 1:3, w,
                 PACKAGE = "quadrix")$cel.wt
    full <- rep(which(wts > 0), 20)
    empty <- which(wts == 0)
    info <- paste("cells", side, "wide")
    set.seed(side)
    got <- .Call("linSample", "f", xc[c(full, empty)], yc[c(full, empty)], side, side, 1:3, w,
                 PACKAGE = "quadrix")
    set.seed(side)
    expect_identical(.Call("quadrix_linSampleReference", "f", xc[c(full, empty)], yc[c(full, empty)],
                           side, side, 1:3, w, PACKAGE = "quadrix"), got, info = info)
    on <- seq_along(full)
    expect_false(anyNA(got$lid[on]), info = info)
    expect_true(all(is.na(got$lid[-on])), info = info)
    expect_on_parts(parts, got$x[on], got$y[on], got$lid[on], frame_size, info)
    expect_on_records_sf("f", got$x[on], got$y[on], got$lid[on], frame_size, info)
  }
  expect_no_working_file()
})

test_that("linSampleIRS walks the parts one after another, the steps between them left out", {
  local_workdir()
  write_parts_frame()
  parts <- record_parts("f.shp")
  w <- c(1, 2, 0.5)
  C <- cumsum(w * frame_lengths)
  set.seed(12)
  U <- sort(runif(1000, 0, C[3]))
  got <- .Call("linSampleIRS", "f", C, U, 1:3, frame_lengths, w, PACKAGE = "quadrix")
  j <- findInterval(U, C) + 1L
  expect_identical(got$lid, j)
  want <- t(vapply(seq_along(U), function(k) parts_point(parts[[j[k]]], (C[j[k]] - U[k]) / w[j[k]]), c(0, 0)))
  expect_equal(cbind(got$x, got$y), want, tolerance = 1e-12)
  expect_on_parts(parts, got$x, got$y, got$lid, frame_size, "linSampleIRS")
  expect_on_records_sf("f", got$x, got$y, got$lid, frame_size, "linSampleIRS")
  expect_identical(.Call("linSampleIRS", NULL, C, U, 1:3, frame_lengths, w, PACKAGE = "quadrix"), got)
  expect_no_working_file()
})

test_that("balanced samples of the small frame lie on the parts, records hit in proportion to length", {
  local_workdir()
  write_parts_frame()
  parts <- record_parts("f.shp")
  designs <- 300
  n <- 10
  sites <- do.call(rbind, lapply(seq_len(designs), function(s) {
    set.seed(s)
    balanced_sample(n, "f", quiet = TRUE)
  }))
  expect_on_parts(parts, sites$x, sites$y, sites$id, frame_size, "balanced_sample")
  expect_on_records_sf("f", sites$x, sites$y, sites$id, frame_size, "balanced_sample")
  # Record 1 holds 27 / 137 of the length; counting its steps it would hold
  # nine tenths. The share of its sites lies within four binomial standard
  # errors (a bound a spatially balanced design, less variable, keeps).
  p <- frame_lengths[1] / sum(frame_lengths)
  share <- mean(sites$id == 1)
  expect_lt(abs(share - p), 4 * sqrt(p * (1 - p) / nrow(sites)))
})

test_that("on the county borders every site of 200 designs lies on a line of its record", {
  local_workdir()
  use_fixture("nc_borders")
  parts <- record_parts("nc_borders.shp")
  box <- shp_header("nc_borders.shp")$box
  size <- max(box[3] - box[1], box[4] - box[2])
  designs <- 200
  n <- 100
  sites <- do.call(rbind, lapply(seq_len(designs), function(s) {
    set.seed(s)
    balanced_sample(n, "nc_borders", quiet = TRUE)
  }))
  expect_on_parts(parts, sites$x, sites$y, sites$id, size, "nc_borders")
  # The records of several parts, where the steps between parts lay.
  several <- which(lengths(parts) > 1)
  expect_length(several, 6)
  on <- sites$id %in% several
  expect_on_records_sf("nc_borders", sites$x[on], sites$y[on], sites$id[on], size, "nc_borders")
  # They receive sites in proportion to their length: within four binomial
  # standard errors of their share (their steps would add 12-27 %).
  L <- vapply(parts, parts_length, 0)
  p <- sum(L[several]) / sum(L)
  expect_lt(abs(mean(on) - p), 4 * sqrt(p * (1 - p) / nrow(sites)))
})

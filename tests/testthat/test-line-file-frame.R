# A line shapefile's frame takes its record lengths and its coordinate check
# from the one reading of the file: the same sizes, empty records, local
# coordinates and refusals as the frame of the same lines from sf, and the
# same samples.

# The length of each record of `parts` (a list per record of vertex
# matrices), part by part and segment by segment in double arithmetic.
part_lengths <- function(records) {
  vapply(records, function(parts) {
    total <- 0
    for (xy in parts) for (i in seq_len(max(nrow(xy) - 1, 0)))
      total <- total + sqrt((xy[i + 1, 1] - xy[i, 1])^2 + (xy[i + 1, 2] - xy[i, 2])^2)
    total
  }, 0)
}

test_that("a line file's frame holds the lengths and empty records the vertices give, near its origin or far", {
  local_workdir()
  set.seed(7)
  walk <- function(k, x0, y0) cbind(x0 + cumsum(runif(k, -1, 1)), y0 + cumsum(runif(k, -1, 1)))
  near <- list(list(walk(5, 0, 0)), list(walk(3, 4, 4), walk(2, 8, 1)), list(), list(walk(7, 2, 9)),
               list(walk(2, 1, 1), walk(4, 6, 6), walk(3, 0, 5)))
  far <- lapply(near, function(parts) lapply(parts, function(xy) cbind(xy[, 1] + 1e9, xy[, 2])))
  cases <- list(list(name = "near the origin", records = near, origin = NULL),
                list(name = "far on x", records = far, origin = c(NA, 0)))
  for (cs in cases) {
    recs <- lapply(cs$records, function(parts) if (length(parts)) rec_poly(parts, type = 3) else rec_null())
    write_shp("l.shp", 3, recs)
    fr <- design_frame("l.shp")
    expect_identical(fr$empty, lengths(cs$records) == 0, info = cs$name)
    if (is.null(cs$origin)) {
      expect_null(fr$local, info = cs$name)
      expect_equal(fr$size, part_lengths(cs$records), tolerance = 1e-14, info = cs$name)
    } else {
      expect_identical(fr$origin[2], 0, info = cs$name)
      expect_true(fr$origin[1] > 1e9 - 10, info = cs$name)
      # Lengths measured in the coordinates the design draws on.
      local <- lapply(cs$records, function(parts) lapply(parts, function(xy) cbind(xy[, 1] - fr$origin[1], xy[, 2])))
      expect_equal(fr$size, part_lengths(local), tolerance = 1e-14, info = cs$name)
    }
    skip_if_not_installed("sf")
    from_sf <- design_frame(sf::st_sfc(lapply(cs$records, sf::st_multilinestring)))
    for (field in c("size", "empty", "origin", "local", "native"))
      expect_identical(fr[[field]], from_sf[[field]], info = paste(cs$name, field))
    # The lengths, to the bit, of the walk of the coordinates a design draws on.
    walked <- .Call("frameSizes", if (is.null(fr$local)) fr$native else fr$local, PACKAGE = "quadrix")
    expect_identical(fr$size, walked, info = cs$name)
    for (seed in 1:3) {
      set.seed(seed)
      a <- balanced_sample(fr, 3)
      set.seed(seed)
      b <- balanced_sample(from_sf, 3)
      expect_identical(cbind(a$x, a$y), unname(sf::st_coordinates(b)[, 1:2]), info = cs$name)
      expect_identical(a$id, b$id, info = cs$name)
    }
  }
})

test_that("a line file with a vertex a design cannot hold is refused from its reading, naming the record", {
  local_workdir()
  ok <- cbind(c(0, 1, 2), c(0, 1, 0))
  cases <- list(list("NaN x", cbind(c(0, NaN), c(0, 1)), 3L),
                list("-Inf y in a second part", list(ok, cbind(c(0, 1), c(-Inf, 1))), 2L),
                list("just above 1e100", cbind(c(0, 1.0000001e100), c(0, 1)), 1L))
  for (cs in cases) {
    recs <- list(rec_poly(ok, type = 3), rec_poly(ok, type = 3))
    recs[[cs[[3]]]] <- rec_poly(cs[[2]], type = 3)
    write_shp("bad.shp", 3, recs)
    err <- expect_error(design_frame("bad.shp"), class = "quadrix_frame_error", info = cs[[1]])
    expect_identical(err$record, cs[[3]], info = cs[[1]])
    expect_identical(conditionMessage(err),
                     sprintf("record %d has non-finite coordinates: every coordinate must be a finite number of magnitude at most 1e100; mend or drop it first",
                             cs[[3]]), info = cs[[1]])
  }
})

test_that("lines crossing many cells are weighed and sampled on several threads as on one", {
  skip_if_not_installed("sf")
  # Enough short walks (3e5 segments) for the weights to take several
  # threads, and lines across the whole frame, each adding to a row, a
  # column or every cell of a grid: far more additions than a run's share
  # of the segments, so that the lists the threads keep grow as they go.
  k <- 6e4
  set.seed(4)
  x <- apply(rbind(runif(k, 0, 250), matrix(runif(k * 5, -0.3, 0.3), 5)), 2, cumsum)
  y <- apply(rbind(runif(k, 0, 250), matrix(runif(k * 5, -0.3, 0.3), 5)), 2, cumsum)
  recs <- lapply(seq_len(k), function(i) list(cbind(x[, i], y[, i])))
  across <- round(seq(1, k, length.out = 40))
  for (j in seq_along(across)) {
    at <- 250 * j / 41
    recs[[across[j]]] <- list(switch(j %% 3 + 1, cbind(c(0, 250), c(at, at)), cbind(c(at, at), c(0, 250)),
                                     cbind(c(0, 250), c(0, 250))))
  }
  lines <- sf::st_sf(w = rep(c(1, 2.5, 0.75), length.out = k),
                     geometry = sf::st_sfc(lapply(recs, structure, class = c("XY", "MULTILINESTRING", "sfg"))))
  fr <- design_frame(lines)
  design <- function(threads) {
    withr::with_options(list(quadrix.threads = threads),
                        withr::with_seed(5, balanced_sample(fr, 800, weights = "w")))
  }
  one <- design(1L)
  expect_true(any(one$id %in% across))
  expect_identical(design(4L), one)
  expect_identical(design(3L), one)
})

# A frame of many sf features is copied in runs of features over several
# threads (the option quadrix.threads): the frame must be the one a single
# run gives, whatever falls at the ends of the runs (empty features, integer
# coordinates, several parts), with the box, the lengths and the rings'
# directions joined across the runs.

# Features 1 .. n with empty ones around the ends of three runs, where the
# runs of n features cut them.
run_ends <- function(n, count) {
  ends <- floor(n * seq_len(count - 1) / count)
  sort(unique(c(1, 2, n, unlist(lapply(ends, function(e) e + -1:2)))))
}

# sf's features as its constructors make them (a matrix or a list with
# the class of the shape), made without their checks: thousands are made
# in a moment.
sfg <- function(x, shape) structure(x, class = c("XY", shape, "sfg"))

frame_on_threads <- function(g, threads) {
  withr::with_options(list(quadrix.threads = threads), design_frame(g))
}

test_that("sf lines and polygons of many features make the same frame on any number of threads", {
  skip_if_not_installed("sf")
  set.seed(5)
  n <- 13000
  empty <- as.integer(run_ends(n, 3))
  shapes <- random_shapes(n, 2000)
  walk <- shapes$walk
  ring <- shapes$ring
  lines <- sf::st_sfc(lapply(seq_len(n), function(i) {
    if (i %in% empty) return(sf::st_linestring())
    # Whole-number coordinates are held as integers.
    if (i %% 7 == 0) return(sfg(matrix(as.integer(round(walk(i, 3))), 3), "LINESTRING"))
    sfg(walk(i, 2 + i %% 5), "LINESTRING")
  }))
  multilines <- sf::st_sfc(lapply(seq_len(n), function(i) {
    if (i %in% empty) return(sf::st_multilinestring())
    sfg(lapply(seq_len(1 + i %% 3), function(p) walk(i, 2 + p)), "MULTILINESTRING")
  }))
  polygons <- sf::st_sfc(lapply(seq_len(n), function(i) {
    if (i %in% empty) return(sf::st_polygon())
    sfg(c(list(ring(i, 20, 5 + i %% 4)), if (i %% 3 == 0) list(ring(i, 5, 4))), "POLYGON")
  }))
  # Far from the origin: the frame is designed on its vertices less the
  # corner of the box its runs join.
  far <- lines + c(1e12, -3e12)
  cases <- list(LINESTRING = lines, MULTILINESTRING = multilines, POLYGON = polygons, "far LINESTRING" = far)
  for (what in names(cases)) {
    g <- cases[[what]]
    one <- frame_on_threads(g, 1)
    for (threads in c(2, 3, 4)) {
      fr <- frame_on_threads(g, threads)
      for (field in c("native", "size", "empty", "origin", "local"))
        expect_identical(fr[[field]], one[[field]], info = paste(what, "on", threads, "threads:", field))
    }
    expect_identical(which(one$empty), empty, info = what)
    if (what == "POLYGON") {
      expect_equal(one$size, as.numeric(sf::st_area(g)), tolerance = 1e-9, info = what)
    } else {
      expect_equal(one$size, as.numeric(sf::st_length(g)), tolerance = 1e-12, info = what)
    }
  }
  xy <- sf::st_coordinates(far)
  expect_identical(one$origin, c(min(xy[, 1]), min(xy[, 2])))
})

test_that("a coordinate beyond the bound in any run of features is refused with its record", {
  skip_if_not_installed("sf")
  n <- 13000
  base <- sf::st_sfc(lapply(seq_len(n), function(i) sfg(cbind(c(i, i + 0.5, i + 1), c(0, 1, 0)), "LINESTRING")))
  cases <- list(list("Inf in the last run", 12001L, Inf), list("NaN in the middle run", 6000L, NaN),
                list("1e300 in the first run", 3L, 1e300))
  for (case in cases) {
    # sf makes no line with a coordinate that is not a number: the vertex
    # is set in the line made.
    g <- base
    g[[case[[2]]]][2, 2] <- case[[3]]
    for (threads in c(1, 3)) {
      err <- tryCatch(frame_on_threads(g, threads), error = identity)
      expect_s3_class(err, "quadrix_frame_error")
      expect_identical(err$record, case[[2]], info = paste(case[[1]], "on", threads, "threads"))
      expect_identical(err$records, case[[2]], info = paste(case[[1]], "on", threads, "threads"))
    }
  }
})

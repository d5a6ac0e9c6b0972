# Frames as users hold them: coordinate matrices and data frames of points,
# empty geometries of every type, and a design_frame() that says nothing
# unless asked.

test_that("a coordinate matrix or a data frame with x and y is a frame of points", {
  skip_if_not_installed("sf")
  set.seed(11)
  x <- runif(40, 0, 100)
  y <- runif(40, 0, 50)
  w <- rep(1:4, 10)
  pts <- sf::st_as_sf(data.frame(x = x, y = y, w = w), coords = c("x", "y"))
  frames <- list(
    "named matrix" = cbind(x = x, y = y),
    "unnamed matrix" = unname(cbind(x, y)),
    "matrix with more columns" = cbind(w = w, y = y, x = x),
    "data frame" = data.frame(site_name = paste0("s", 1:40), x = x, y = y, w = w),
    "data frame X, Y" = data.frame(X = x, Y = y))
  set.seed(5)
  ref <- balanced_sample(pts, 6, quiet = TRUE)
  ref_xy <- sf::st_coordinates(ref)
  for (what in names(frames)) {
    fr <- design_frame(frames[[what]])
    expect_identical(fr$type, "point", info = what)
    expect_identical(fr$N, 40L, info = what)
    expect_null(fr$crs, info = what)
    set.seed(5)
    s <- balanced_sample(frames[[what]], 6, quiet = TRUE)
    expect_identical(s$id, ref$id, info = what)
    expect_identical(s$x, unname(ref_xy[, 1]), info = what)
    expect_identical(s$y, unname(ref_xy[, 2]), info = what)
    expect_identical(s$ip, ref$ip, info = what)
  }
  # The other columns of a data frame are its attributes, weights among them.
  d <- frames[["data frame"]]
  expect_identical(design_frame(d)$data, d[c("site_name", "w")])
  set.seed(6)
  a <- balanced_sample(d, 5, weights = "w", quiet = TRUE)
  set.seed(6)
  b <- balanced_sample(pts, 5, weights = "w", quiet = TRUE)
  expect_identical(a$id, b$id)
  expect_equal(a$ip, 5 * w[a$id] / sum(w), tolerance = 1e-12)
  # A row without coordinates is an empty point; half of one is refused.
  fr <- design_frame(cbind(x = c(1, NA, 3, 4), y = c(1, NA, 2, 5)))
  expect_identical(fr$size, c(1, 0, 1, 1))
  err <- expect_error(design_frame(cbind(x = c(1, NA, 3), y = c(1, 2, 2))), class = "quadrix_frame_error")
  expect_identical(err$record, 2L)
})

test_that("coordinate tables that are no frame are refused, naming what is missing", {
  cases <- list(
    list("three unnamed columns", matrix(1:9, 3),
         "argument 'frame': a coordinate matrix of points needs columns x and y or two columns (it has 3)"),
    list("columns without x and y", cbind(a = 1:3, b = 1:3, c = 1:3),
         "argument 'frame': a coordinate matrix of points needs columns x and y (it has a, b, c)"),
    list("a data frame without x and y", data.frame(lon = 1:3, lat = 1:3),
         "argument 'frame': a data frame of points needs columns x and y (it has lon, lat)"),
    list("text coordinates", data.frame(x = letters[1:3], y = 1:3),
         "argument 'frame': the x and y of a data frame must be numeric"),
    list("a text matrix", matrix(letters[1:4], 2),
         "argument 'frame': the x and y of a coordinate matrix must be numeric"))
  for (case in cases) {
    err <- expect_error(design_frame(case[[2]]), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
    err <- expect_error(balanced_sample(case[[2]], 2), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  err <- expect_error(design_frame(matrix(numeric(0), 0, 2)), class = "quadrix_error")
  expect_identical(conditionMessage(err), "the frame holds no features")
})

test_that("design_frame() is quiet unless asked to explain", {
  local_workdir()
  cw <- function(x0, y0, s) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
  write_shp("p.shp", 5, list(rec_poly(cw(0, 0, 2)), rec_null(), rec_poly(cw(5, 0, 1))))
  write_points("far.shp", 1e15 + c(0, 0.5, 1), c(0, 1, 0.5))
  expect_silent(design_frame("p.shp"))
  expect_silent(design_frame(cbind(1:3, 3:1)))
  said <- "^Frame: 3 polygons from .*p\\.shp, 1 empty\n$"
  expect_message(design_frame("p.shp", verbose = TRUE), said)
  expect_message(design_frame("p.shp", quiet = FALSE), said)
  expect_silent(design_frame("p.shp", verbose = TRUE, quiet = TRUE))
  withr::with_options(list(quadrix.verbose = TRUE), expect_message(design_frame("p.shp"), said))
  msgs <- testthat::capture_messages(design_frame("far.shp", verbose = TRUE))
  expect_identical(msgs[2], "Designed in coordinates relative to (1000000000000000, 0), the frame lying far from the origin\n")
  for (bad in list(NA, "yes", c(TRUE, FALSE))) {
    err <- expect_error(design_frame("p.shp", verbose = bad), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), "argument 'verbose' must be TRUE or FALSE")
  }
})
test_that("empty geometries of every type weigh nothing, mixed with full ones and in columns of mixed classes", {
  skip_if_not_installed("sf")
  sq <- "((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 1 2, 2 2, 2 1, 1 1))"
  cases <- list(
    list("POINT EMPTY", c("POINT (0 0)", "POINT EMPTY", "POINT (3 1)", "POINT (2 5)"), c(1, 0, 1, 1)),
    list("LINESTRING EMPTY", c("LINESTRING EMPTY", "LINESTRING (0 0, 3 4)"), c(0, 5)),
    list("MULTILINESTRING EMPTY", c("MULTILINESTRING ((0 0, 3 4), (5 5, 5 6))", "MULTILINESTRING EMPTY"), c(6, 0)),
    list("an empty line of a MULTILINESTRING", c("MULTILINESTRING ((0 0, 3 4), EMPTY, (5 5, 5 6))", "LINESTRING (9 9, 9 10)"), c(6, 1)),
    list("POLYGON EMPTY", c("POLYGON EMPTY", paste("POLYGON", sq)), c(0, 15)),
    list("MULTIPOLYGON EMPTY", c(paste("MULTIPOLYGON (", sq, ")"), "MULTIPOLYGON EMPTY"), c(15, 0)),
    list("an empty polygon of a MULTIPOLYGON", c(paste("MULTIPOLYGON (", sq, ", EMPTY)"), "MULTIPOLYGON EMPTY"), c(15, 0)),
    list("an empty polygon first", c(paste("MULTIPOLYGON (EMPTY, ", sq, ")"), "POLYGON ((5 5, 6 5, 6 6, 5 5))"), c(15, 0.5)),
    list("mixed classes", c("POLYGON EMPTY", paste("POLYGON", sq), "LINESTRING EMPTY", "POINT EMPTY",
                            "MULTIPOLYGON (((5 5, 6 5, 6 6, 5 5)), EMPTY)", "GEOMETRYCOLLECTION EMPTY"),
         c(0, 15, 0, 0, 0.5, 0)),
    list("mixed lines", c("MULTILINESTRING EMPTY", "LINESTRING (0 0, 3 4)", "POINT EMPTY"), c(0, 5, 0)))
  for (case in cases) {
    g <- sf::st_as_sfc(case[[2]])
    fr <- design_frame(g)
    expect_equal(fr$size, case[[3]], tolerance = 1e-12, info = case[[1]])
    full <- which(case[[3]] > 0)
    for (seed in 1:3) {
      set.seed(seed)
      s <- balanced_sample(fr, 3, quiet = TRUE)
      expect_true(all(s$id %in% full), info = case[[1]])
    }
    # The same records from the shapefile GDAL writes (Null shapes for the
    # empty ones) give the same sample.
    if (inherits(g, "sfc_GEOMETRY")) next
    local({
      local_workdir()
      suppressWarnings(sf::st_write(sf::st_sf(k = seq_along(g), geometry = g), "g.shp", quiet = TRUE))
      set.seed(8)
      a <- balanced_sample(fr, 3, quiet = TRUE)
      set.seed(8)
      b <- suppressWarnings(balanced_sample("g.shp", 3, quiet = TRUE))
      expect_identical(a$id, b$id, info = case[[1]])
    })
  }
})

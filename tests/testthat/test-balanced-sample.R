# Whole designs on point, line and polygon frames.

test_that("a point sample is made of distinct frame points with their design weights", {
  local_workdir()
  use_fixture("nc_centroids")
  set.seed(11)
  s <- balanced_sample(20, "nc_centroids", quiet = TRUE)
  expect_s3_class(s, "quadrix_sample")
  expect_identical(names(s), c("site", "x", "y", "id", "ip", "weight", "siteuse", "replaces", "stratum", "category"))
  expect_identical(s$site, 1:20)
  expect_false(anyDuplicated(s$id) > 0)
  # Equal weights: every point is chosen with probability 20 / 100.
  expect_identical(s$weight, rep(5, 20))
  map <- read_shapes("nc_centroids", quiet = TRUE)
  expect_identical(cbind(s$x, s$y), t(vapply(map$Shapes[s$id], function(p) p$verts[1, 1:2], c(0, 0))))
  # Written out, the sites carry the frame's projection.
  dir.create("out")
  write_sample(s, "sites", dir = "out", quiet = TRUE)
  expect_identical(readBin("out/sites.prj", raw(), 1e4), readBin("nc_centroids.prj", raw(), 1e4))
  expect_identical(read_attributes("sites", dir = "out", quiet = TRUE)$id, as.double(s$id))
  skip_if_not_installed("sf")
  xy <- sf::st_coordinates(sf::st_read("nc_centroids.shp", quiet = TRUE))
  expect_identical(unname(cbind(s$x, s$y)), unname(xy[s$id, 1:2]))
})

test_that("the same seed repeats a sample and another seed changes it, for every kind of frame", {
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids")
  for (case in list(c("point", "nc_centroids"), c("line", "nc_borders"), c("polygon", "nc"))) {
    set.seed(5)
    a <- balanced_sample(12, case[2], quiet = TRUE)
    set.seed(5)
    b <- balanced_sample(12, case[2], quiet = TRUE)
    set.seed(6)
    d <- balanced_sample(12, case[2], quiet = TRUE)
    expect_identical(a, b, info = case[2])
    expect_false(identical(a$x, d$x), info = case[2])
  }
})

test_that("line sites lie on the line record they name, with weight total length / n", {
  local_workdir()
  use_fixture("nc_borders")
  set.seed(21)
  s <- balanced_sample(15, "nc_borders", quiet = TRUE)
  map <- read_shapes("nc_borders", quiet = TRUE)
  d <- vapply(seq_len(nrow(s)), function(i) distance_to_line(s$x[i], s$y[i], map$Shapes[[s$id[i]]]$verts), 0)
  expect_lt(max(d), 1e-9)
  expect_equal(s$weight * 15, rep(sum(record_sizes("nc_borders", quiet = TRUE)), 15), tolerance = 1e-6)
  skip_if_not_installed("sf")
  g <- sf::st_geometry(sf::st_read("nc_borders.shp", quiet = TRUE))
  sf::st_crs(g) <- NA
  pts <- sf::st_sfc(lapply(seq_len(nrow(s)), function(i) sf::st_point(c(s$x[i], s$y[i]))))
  expect_lt(max(as.numeric(sf::st_distance(pts, g[s$id], by_element = TRUE))), 1e-9)
})

test_that("polygon sites fall in the polygon they name; weights follow an attribute", {
  local_workdir()
  use_fixture("nc")
  set.seed(31)
  s <- balanced_sample(25, "nc", weights = "BIR74", quiet = TRUE)
  births <- read_attributes("nc", quiet = TRUE)$BIR74
  d <- attr(s, "design")
  expect_identical(s$weight, d$sint / births[s$id])
  expect_identical(d$total, sum(births))
  skip_if_not_installed("sf")
  g <- sf::st_geometry(sf::st_read("nc.shp", quiet = TRUE))
  sf::st_crs(g) <- NA
  pts <- sf::st_sfc(lapply(seq_len(nrow(s)), function(i) sf::st_point(c(s$x[i], s$y[i]))))
  expect_true(all(lengths(mapply(sf::st_intersects, pts, g[s$id], SIMPLIFY = FALSE)) == 1))
})

test_that("every shapefile of a directory makes one frame numbered across the files", {
  local_workdir()
  write_point_frame("a", c(0, 1, 2), c(0, 0, 0))
  write_point_frame("b", c(0, 1, 2), c(5, 5, 5))
  set.seed(41)
  s <- balanced_sample(6, quiet = TRUE)
  # All six points: ids 1-3 are a's, 4-6 b's, each at its own place.
  expect_identical(sort(s$id), 1:6)
  expect_identical(s$y[order(s$id)], rep(c(0, 5), each = 3))
  expect_identical(s$x[order(s$id)], c(0, 1, 2, 0, 1, 2))
  expect_null(attr(s, "design")$prj)
  writeLines("b's projection", "b.prj")
  set.seed(41)
  expect_identical(attr(balanced_sample(6, quiet = TRUE), "design")$prj, normalizePath("b.prj"))
  write_shp("c.shp", 5, list(rec_poly(cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0)))))
  write_dbf("c.dbf", dbf_fields(c("ID", "W"), c("N", "N"), c(4, 8)), list(c("1", "1")))
  err <- expect_error(balanced_sample(2, quiet = TRUE), class = "quadrix_error")
  expect_identical(conditionMessage(err),
                   "Multiple shape files have different shape types.\nOccured in readShapeFile() in shapeParser")
})

test_that("weights that cannot make a design are refused", {
  local_workdir()
  write_point_frame("p", c(0, 1, 2, 3), c(0, 1, 0, 1), w = c(1, 1, 1, 5))
  cases <- list(
    list("short vector", list(weights = c(1, 2)),
         "argument 'weights' must be NULL, the name of a numeric attribute column, or 4 non-negative numbers, one per record"),
    list("negative", list(weights = c(1, -1, 1, 1)),
         "argument 'weights': element 2 is -1; give each of the 4 records a non-negative finite weight"),
    list("NA", list(weights = c(1, NA, 1, 1)),
         "argument 'weights': element 2 is NA; give each of the 4 records a non-negative finite weight"),
    list("NaN", list(weights = c(1, 1, NaN, 1)),
         "argument 'weights': element 3 is NaN; give each of the 4 records a non-negative finite weight"),
    list("infinite", list(weights = c(1, Inf, 1, 1)),
         "argument 'weights': element 2 is Inf; give each of the 4 records a non-negative finite weight"),
    list("minus infinity", list(weights = c(-Inf, 1, 1, 1)),
         "argument 'weights': element 1 is -Inf; give each of the 4 records a non-negative finite weight"),
    list("NA in integers", list(weights = c(1L, 2L, NA, 1L)),
         "argument 'weights': element 3 is NA; give each of the 4 records a non-negative finite weight"),
    list("no such column", list(weights = "HEIGHT"),
         "argument 'weights': the frame has no numeric column 'HEIGHT' (its columns: 'ID', 'W')"),
    list("a column near the name", list(weights = "w "),
         "argument 'weights': the frame has no numeric column 'w ' (its columns: 'ID', 'W'); did you mean 'W'?"),
    list("all zero", list(weights = c(0, 0, 0, 0)), "argument 'weights': no record has a positive weight"),
    list("more sites than weighted points", list(n = 4, weights = c(1, 0, 1, 1)),
         "argument 'n' must be at most 3 for this frame, the number of its points of positive weight"),
    list("more sites than points", list(n = 5),
         "argument 'n' must be at most 4 for this frame, the number of its points of positive weight")
  )
  for (case in cases) {
    args <- utils::modifyList(list(n = 1, shapefile = "p", quiet = TRUE), case[[2]])
    err <- expect_error(do.call(balanced_sample, args), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

test_that("zero-weight points are never chosen and a cell with two sites gets two points", {
  local_workdir()
  # Two tight pairs: with n = 3 of 4 equal points some cell gets two sites
  # whenever the refinement stops with a pair in one cell.
  write_point_frame("p", c(0, 0.001, 10, 10.001, 5), c(0, 0, 10, 10, 5), w = c(1, 1, 1, 1, 0))
  for (seed in 1:20) {
    set.seed(seed)
    s <- balanced_sample(3, "p", weights = "W", quiet = TRUE)
    expect_false(5L %in% s$id, info = seed)
    expect_identical(anyDuplicated(s$id), 0L, info = seed)
  }
})

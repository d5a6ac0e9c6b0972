# Points against one ring (pointInPolygonObj) and against the chosen polygon
# records of a file (pointInPolygonFile).

in_ring <- function(x, y, rx, ry) .Call("pointInPolygonObj", x, y, rx, ry, PACKAGE = "quadrix")
in_file <- function(name, x, y, ids, weights) {
  .Call("pointInPolygonFile", name, x, y, ids, weights, PACKAGE = "quadrix")
}

# A square of side s with its lower-left corner at (x0, y0), clockwise and
# closed, as outer rings are stored; rev() of it is a hole.
square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))

test_that("the ring test counts lower and left boundaries out, upper and right in", {
  local_workdir()
  open_ring <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))
  closed_ring <- list(x = c(0, 1, 1, 0, 0), y = c(0, 0, 1, 1, 0))
  tri <- list(x = c(0, 4, 0), y = c(0, 0, 4))
  cases <- list(
    list(what = "unit square", ring = open_ring,
         x = c(0.5, 0, 0.5, 1, 0.5, 1, 0, 1.5, -0.5, 0.5),
         y = c(0.5, 0.5, 0, 0.5, 1, 1, 0, 0.5, 0.5, 1.5),
         inside = c(1, 0, 0, 1, 1, 1, 0, 0, 0, 0)),
    list(what = "unit square with its first vertex repeated", ring = closed_ring,
         x = c(0.5, 0, 0.5, 1, 0.5, 1, 0, 1.5, -0.5, 0.5),
         y = c(0.5, 0.5, 0, 0.5, 1, 1, 0, 0.5, 0.5, 1.5),
         inside = c(1, 0, 0, 1, 1, 1, 0, 0, 0, 0)),
    # The slanted edge x + y = 4 is an upper-right boundary: on it is inside.
    list(what = "triangle", ring = tri,
         x = c(1, 2, 3, 2.5, 0, 4), y = c(1, 2, 1.5, 1, 2, 0),
         inside = c(1, 1, 0, 1, 0, 0)),
    list(what = "coordinates that are not numbers", ring = open_ring,
         x = c(NaN, 0.5, NA, Inf), y = c(0.5, NaN, 0.5, 0.5), inside = c(0, 0, 0, 0)),
    list(what = "one vertex", ring = list(x = 0.5, y = 0.5), x = 0.5, y = 0.5, inside = 0),
    list(what = "no vertex", ring = list(x = numeric(0), y = numeric(0)), x = 0.5, y = 0.5,
         inside = 0),
    list(what = "no point", ring = open_ring, x = numeric(0), y = numeric(0),
         inside = numeric(0))
  )
  for (case in cases) {
    expect_identical(in_ring(case$x, case$y, case$ring$x, case$ring$y), case$inside,
                     info = case$what)
  }
  # y and the ring's y may be longer than x and the ring's x.
  expect_identical(in_ring(0.5, c(0.5, 99), c(0, 1, 1, 0), c(0, 0, 1, 1, 77)), 1)
})

test_that("the first chosen record that holds a point claims it, holes excepted", {
  local_workdir()
  write_shp("g.shp", 5, list(
    rec_poly(list(square(0, 0, 4), square(1, 1, 2)[5:1, ])),                # 1: frame with a hole
    rec_poly(square(0, 0, 10)),                                              # 2: big square
    rec_poly(square(20, 20)),                                                # 3: far away
    rec_poly(list(square(30, 0, 2), square(31, 0, 2)))                       # 4: overlapping parts
  ))
  x <- c(0.5, 2, 5, 20.5, 30.5, 31.5, 50)
  y <- c(0.5, 2, 5, 20.5, 1, 1, 50)
  got <- in_file("g", x, y, 1:4, c(3, 5, 7, 9))
  # In the hole, the point lies in two rings of record 1: record 2 claims it.
  # In both overlapping parts of record 4, a point is in neither.
  expect_identical(got, list(mdm = c(3, 5, 5, 7, 9, 0, 0), id = c(1L, 2L, 2L, 3L, 4L, -1L, -1L)))

  cases <- list(
    list(what = "weight 0 leaves the point to later records", ids = 1:4, w = c(0, 5, 7, 9),
         mdm = c(5, 5, 5, 7, 9, 0, 0), id = c(2L, 2L, 2L, 3L, 4L, -1L, -1L)),
    list(what = "records not chosen are passed over", ids = c(3L, 1L), w = c(7, 3),
         mdm = c(3, 0, 0, 7, 0, 0, 0), id = c(1L, -1L, -1L, 3L, -1L, -1L, -1L)),
    list(what = "the first of repeated ids gives the weight", ids = c(2L, 2L), w = c(6, 8),
         mdm = c(6, 6, 6, 0, 0, 0, 0), id = c(2L, 2L, 2L, -1L, -1L, -1L, -1L)),
    list(what = "ids that name no record", ids = c(8L, 9L), w = c(1, 1),
         mdm = rep(0, 7), id = rep(-1L, 7)),
    list(what = "no ids", ids = integer(0), w = numeric(0), mdm = rep(0, 7), id = rep(-1L, 7))
  )
  for (case in cases) {
    expect_identical(in_file("g", x, y, case$ids, case$w), list(mdm = case$mdm, id = case$id),
                     info = case$what)
  }
  expect_identical(in_file("g", numeric(0), numeric(0), 1:4, c(1, 1, 1, 1)),
                   list(mdm = numeric(0), id = integer(0)))
  expect_no_working_file()
})

test_that("the stored record box bounds the test, its lower and left edges excluded", {
  local_workdir()
  write_shp("b.shp", 5, list(rec_poly(cbind(c(-1, -1, 2, 2, -1), c(-1, 2, 2, -1, -1)),
                                      box = c(-1, -1, 2, 2)),
                             rec_poly(square(0, 0, 3), box = c(0, 0, 1, 1))))
  got <- in_file("b", c(0.5, 0.5, -1, 2, 2.5), c(-1, 0.5, 0.5, 2, 2.5), 1:2, c(1, 2))
  # (2.5, 2.5) lies in record 2's ring but outside its stored box.
  expect_identical(got, list(mdm = c(0, 1, 0, 1, 0), id = c(-1L, 1L, -1L, 1L, -1L)))
})

test_that("with NULL every shapefile of the directory counts, by global record number", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(2, 0))))
  write_shp("b.shp", 5, list(rec_poly(square(4, 0)), rec_null(), rec_poly(square(6, 0))))
  got <- in_file(NULL, c(0.5, 2.5, 4.5, 6.5), rep(0.5, 4), c(5L, 3L, 1L), c(50, 30, 10))
  expect_identical(got, list(mdm = c(10, 0, 30, 50), id = c(1L, -1L, 3L, 5L)))
  expect_no_working_file()
})

test_that("failures print their lines, return list(NULL) and leave other files alone", {
  cases <- list(
    list(what = "missing file", name = "nothere", files = function() NULL,
         lines = "Error: Opening shape file in C function.\n"),
    list(what = "short header", name = "h", files = function() writeBin(shp_bytes(5)[1:60], "h.shp"),
         lines = "Error: Reading shape file in shapeParser\nError: Reading main file header in C function.\n"),
    list(what = "truncated record", name = "t",
         files = function() writeBin(head(shp_bytes(5, list(rec_poly(square(0, 0)))), -8), "t.shp"),
         lines = paste0("Error: Reading from shape file.\nError: Occurred in grtsarea\n",
                        "Error: In C call to insideShape in grtsarea\n")),
    list(what = "NumPoints beyond the record", name = "c",
         files = function() write_shp("c.shp", 5, list(rec_poly(square(0, 0), num_points = 1e6))),
         lines = paste0("Error: Reading from shape file.\nError: Occurred in grtsarea\n",
                        "Error: In C call to insideShape in grtsarea\n")),
    list(what = "point file", name = "p", files = function() write_points("p.shp", 1, 1),
         lines = "Error: Unrecognized shape type.\nError: In C call to insideShape in grtsarea\n"),
    list(what = "point files with NULL", name = NULL, files = function() write_points("p.shp", 1, 1),
         lines = "Error: Unrecognized shape type.\nError: In C call to insideShape in grtsarea\n"),
    list(what = "no shapefile with NULL", name = NULL, files = function() NULL,
         lines = "Error: Couldn't find a .shp file.\n"),
    list(what = "mixed types with NULL", name = NULL,
         files = function() { write_points("a.shp", 1, 1); write_shp("b.shp", 5, list(rec_poly(square(0, 0)))) },
         lines = "Error: Multiple shape files with varying shape types.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      # A file of the old fixed working name belongs to the user: never touched.
      writeLines("keep", "897362ugh.temp")
      got <- expect_printed(in_file(case$name, 0.5, 0.5, 1L, 1), case$lines, info = case$what)
      expect_identical(got, failure_list(1), info = case$what)
      expect_identical(readLines("897362ugh.temp"), "keep", info = case$what)
      expect_identical(list.files(tempdir(), pattern = "^897362ugh"), character(0), info = case$what)
    })
  }
})

test_that("arguments of the wrong type or too short are refused before any file is made", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0))))
  cases <- list(
    list(args = list(1, 0.5, 0.5, 1L, 1), msg = "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile"),
    list(args = list(NULL, 1L, 0.5, 1L, 1), msg = "argument 'x' must be a double vector"),
    list(args = list(NULL, c(0.5, 0.7), 0.5, 1L, 1), msg = "argument 'y' must be at least as long as 'x'"),
    list(args = list(NULL, 0.5, 0.5, 1, 1), msg = "argument 'ids' must be an integer vector"),
    list(args = list(NULL, 0.5, 0.5, 1:2, 1), msg = "argument 'weights' must be at least as long as 'ids'"),
    list(args = list("g", 0.5, 0.5, 1L, 1L), msg = "argument 'weights' must be a double vector")
  )
  for (case in cases) {
    expect_error(do.call(in_file, case$args), case$msg, fixed = TRUE, info = case$msg)
  }
  ring_cases <- list(
    list(args = list(0.5, numeric(0), c(0, 1, 1), c(0, 0, 1)), msg = "argument 'y' must be at least as long as 'x'"),
    list(args = list(0.5, 0.5, c(0, 1, 1), c(0, 0)), msg = "argument 'polyY' must be at least as long as 'polyX'"),
    list(args = list(0.5, 0.5, 0:2, c(0, 0, 1)), msg = "argument 'polyX' must be a double vector")
  )
  for (case in ring_cases) {
    expect_error(do.call(in_ring, case$args), case$msg, fixed = TRUE, info = case$msg)
  }
  expect_no_working_file()
})

test_that("on the county polygons the answers agree with an independent reader", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc")
  set.seed(20)
  h <- shp_header("nc.shp")
  n <- 3000
  x <- runif(n, h$box[1], h$box[3])
  y <- runif(n, h$box[2], h$box[4])
  w <- as.double(101:200)
  got <- in_file("nc", x, y, 1:100, w)

  nc <- sf::st_set_crs(sf::st_geometry(sf::st_read("nc.shp", quiet = TRUE)), NA)
  pts <- sf::st_as_sf(data.frame(x = x, y = y), coords = c("x", "y"))$geometry
  hits <- sf::st_intersects(pts, nc)
  # Points close to a boundary may fall either way; the rest must agree.
  near <- lengths(sf::st_is_within_distance(pts, sf::st_boundary(nc), 1e-7)) > 0
  expected <- vapply(hits, function(h) if (length(h)) h[1] else -1L, 1L)
  expect_gt(sum(!near & expected > 0), 1000)
  expect_identical(got$id[!near], expected[!near])
  expect_identical(got$mdm[!near], ifelse(expected > 0, w[pmax(expected, 1L)], 0)[!near])
  # The whole directory gives the same answer with global record numbers.
  expect_identical(in_file(NULL, x, y, 1:100, w), got)
  expect_no_working_file()
})

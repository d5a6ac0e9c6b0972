# Polygon cell weights by Simpson integration over a lattice (pintFcn),
# through its test routine on a named main file.

pint <- function(path, xc, yc, a, w, h, ids = NULL, wts = NULL) {
  .Call("quadrix_pintFcn", path, xc, yc, as.integer(a), w, h, ids, wts, PACKAGE = "quadrix")
}

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
rect_ring <- function(x0, x1, y0, y1) cbind(c(x0, x0, x1, x1, x0), c(y0, y1, y1, y0, y0))

# Simpson coefficients of an n-point lattice side: 1, 4, 2, ..., 2, 4, 1.
simpson <- function(n) c(1, rep(c(4, 2), length.out = n - 2), 1)

test_that("the lattice is odd, at least 5 a side, and its points follow the boundary rule", {
  local_workdir()
  # A band over the whole height of the unit cell, from x = -1 up to x = 0.3:
  # a lattice column counts when x_j <= 0.3, so the weight tells n apart.
  write_shp("band.shp", 5, list(rec_poly(rect_ring(-1, 0.3, -1, 2))))
  cases <- data.frame(a = c(-3, 0, 1, 2, 3, 4, 5, 6, 7, 8), n = c(5, 5, 5, 5, 5, 5, 5, 7, 7, 9))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    s <- simpson(n)
    xj <- (0:(n - 1)) / (n - 1)
    expected <- sum(s) * sum(s[xj <= 0.3]) * (1 / (n - 1))^2 / 9
    got <- pint("band.shp", 1, 1, cases$a[i], 1, 1)
    expect_identical(got$status, 1L, info = paste("a =", cases$a[i]))
    expect_equal(got$weights, expected, tolerance = 1e-12, info = paste("a =", cases$a[i]))
  }

  # Two halves meeting on the inner lattice line x = 0.5: its points lie on
  # the right boundary of the left half (inside) and on the left boundary of
  # the right half (outside), so the halves share the cell without overlap.
  write_shp("halves.shp", 5, list(rec_poly(rect_ring(-1, 0.5, -1, 2)), rec_poly(rect_ring(0.5, 2, -1, 2))))
  left <- pint("halves.shp", 1, 1, 5, 1, 1, 1L, 1)$weights
  right <- pint("halves.shp", 1, 1, 5, 1, 1, 2L, 1)$weights
  expect_identical(left, 12 * 7 * 0.25^2 / 9)
  expect_identical(right, 12 * 5 * 0.25^2 / 9)
  expect_identical(pint("halves.shp", 1, 1, 5, 1, 1)$weights, 1)
})

test_that("whole cells get weight x area, cells away from the polygons 0", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(-10, -10, 30)),     # 1: covers the first cells
                             rec_poly(square(-10, -10, 30)),     # 2: the same, not claimed first
                             rec_poly(square(100, 100, 1))))     # 3: far away
  xc <- c(4, 8, 60)
  yc <- c(4, 8, 60)
  # Steps of 1, 0.5 and 0.25 are exact, so the weights are too.
  for (a in c(5, 9, 17)) {
    got <- pint("g.shp", xc, yc, a, 4, 4, c(1L, 2L), c(2, 5))
    expect_identical(got, list(status = 1L, weights = c(32, 32, 0)), info = paste("a =", a))
  }
  # Without ids every record counts 1; with weight 0 the next record claims.
  expect_identical(pint("g.shp", xc, yc, 5, 4, 4)$weights, c(16, 16, 0))
  expect_identical(pint("g.shp", xc, yc, 5, 4, 4, c(1L, 2L), c(0, 5))$weights, c(80, 80, 0))
  expect_identical(pint("g.shp", xc, yc, 5, 4, 4, 3L, 1)$weights, c(0, 0, 0))
  expect_identical(pint("g.shp", xc, yc, 5, 4, 4, integer(0), numeric(0))$weights, c(0, 0, 0))
  # A step that is not exact: the weight within rounding of 2 w h.
  expect_equal(pint("g.shp", 4, 4, 7, 3, 5, 1L, 2)$weights, 30, tolerance = 1e-12)
})

test_that("a hole takes its lattice points out and a partial cover approaches the area", {
  local_workdir()
  write_shp("frame.shp", 5, list(rec_poly(list(square(0, 0, 4), square(1, 1, 2)[5:1, ]))))
  # The 5 x 5 lattice of the cell 0..4 has step 1: its 9 inner points with
  # x, y in 1..3 lie in the hole or on its edges; the hole's lower and left
  # edges count as outside the hole, its upper and right edges as inside it.
  # By the even-odd rule a point is in the frame when it is in exactly one of
  # the two rings.
  s <- simpson(5)
  lat <- expand.grid(x = 0:4, y = 0:4)
  in_outer <- lat$x > 0 & lat$y > 0
  in_hole <- lat$x > 1 & lat$x <= 3 & lat$y > 1 & lat$y <= 3
  v <- matrix(as.double(xor(in_outer, in_hole)), 5, 5)
  expected <- sum(s %o% s * t(v)) / 9
  expect_identical(pint("frame.shp", 4, 4, 5, 4, 4)$weights, expected)
  # A finer lattice comes close to the true area 12.
  expect_equal(pint("frame.shp", 4, 4, 201, 4, 4)$weights, 12, tolerance = 0.05)
})

test_that("no cell reads nothing; a failing walk prints its lines and stores nothing", {
  local_workdir()
  writeBin(head(shp_bytes(5, list(rec_poly(square(0, 0)))), -8), "t.shp")
  expect_identical(pint("t.shp", numeric(0), numeric(0), 5, 1, 1),
                   list(status = 1L, weights = numeric(0)))
  got <- expect_printed(pint("t.shp", c(1, 2), c(1, 2), 5, 1, 1),
                        paste0("Error: Reading from shape file.\nError: Occurred in grtsarea\n",
                               "Error: insideShape() function.\nError: Occurred in grtsarea\n"))
  expect_identical(got, list(status = -1L, weights = c(NA_real_, NA_real_)))
  write_points("p.shp", 1, 1)
  got <- expect_printed(pint("p.shp", 1, 1, 5, 1, 1),
                        "Error: Unrecognized shape type.\nError: insideShape() function.\nError: Occurred in grtsarea\n")
  expect_identical(got$status, -1L)
  # A lattice too large to list is refused, not attempted.
  got <- expect_printed(pint("p.shp", 1, 1, 100001, 1, 1), "Error: Allocating memory in grtsarea\n")
  expect_identical(got$status, -1L)
})

test_that("on the county polygons the weights approach the weighted clipped areas", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc")
  nc <- sf::st_sf(id = 1:100, geometry = sf::st_set_crs(sf::st_geometry(sf::st_read("nc.shp", quiet = TRUE)), NA))
  # Cells of half a degree around Wake county (record 37), which weighs 2.
  xc <- c(-78.5, -78.0, -78.5, -78.0)
  yc <- c(35.5, 35.5, 36.0, 36.0)
  wts <- ifelse(1:100 == 37, 2, 1)
  got <- pint("nc.shp", xc, yc, 41, 0.5, 0.5, 1:100, wts)
  expected <- vapply(seq_along(xc), function(i) {
    cell <- sf::st_sfc(sf::st_polygon(list(rect_ring(xc[i] - 0.5, xc[i], yc[i] - 0.5, yc[i]))))
    part <- suppressWarnings(sf::st_intersection(nc, cell))
    sum(as.numeric(sf::st_area(part)) * wts[part$id])
  }, 0)
  expect_identical(got$status, 1L)
  expect_equal(got$weights, expected, tolerance = 0.005)
})

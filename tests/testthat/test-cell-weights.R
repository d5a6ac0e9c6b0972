# Cell weights of points, lines and polygons, and the clipping they rest on.
# The cell-weight functions run directly on small main files through a test
# routine; cells are given by their upper-right corners and one width and
# height.

cell_weights <- function(path, kind, xc, yc, w, h = w, ids, wts) {
  .Call("quadrix_cellWeights", path, kind, as.double(xc), as.double(yc), w, h,
        as.integer(ids), as.double(wts), PACKAGE = "quadrix")
}

line_length <- function(seg, rect) {
  .Call("quadrix_lineLength", as.double(seg), as.double(rect), PACKAGE = "quadrix")
}

clip_area <- function(rect, ring) {
  .Call("quadrix_clipPolygonArea", as.double(rect), as.double(ring[, 1]), as.double(ring[, 2]),
        PACKAGE = "quadrix")
}

clip_edge <- function(rect, s, p, edge) {
  .Call("quadrix_clipEdge", as.double(rect), as.double(s), as.double(p), as.integer(edge),
        PACKAGE = "quadrix")
}

# Clockwise (outer) and counter-clockwise (hole) squares, closed.
square_cw <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
square_ccw <- function(x0, y0, s = 1) square_cw(x0, y0, s)[5:1, ]

test_that("lineLength clips a segment to the closed rectangle", {
  cases <- list(
    list(what = "crossing left and right", seg = c(0, 0, 10, 0), rect = c(2, -1, 5, 1),
         len = 3, clipped = c(2, 0, 5, 0)),
    list(what = "the same, reversed", seg = c(10, 0, 0, 0), rect = c(2, -1, 5, 1),
         len = 3, clipped = c(5, 0, 2, 0)),
    list(what = "wholly below", seg = c(0, 0, 10, 0), rect = c(2, 1, 5, 2),
         len = 0, clipped = rep(NA_real_, 4)),
    list(what = "diagonal through corners", seg = c(0, 0, 4, 4), rect = c(1, 1, 3, 3),
         len = sqrt(8), clipped = c(1, 1, 3, 3)),
    list(what = "on the top edge", seg = c(0, 5, 10, 5), rect = c(0, 0, 10, 5),
         len = 10, clipped = c(0, 5, 10, 5)),
    list(what = "inside", seg = c(1, 1, 2, 1.5), rect = c(0, 0, 3, 3),
         len = sqrt(1.25), clipped = c(1, 1, 2, 1.5)),
    list(what = "passing a corner outside", seg = c(0, 2.5, 2.5, 5), rect = c(1, 1, 2, 2),
         len = 0, clipped = rep(NA_real_, 4)),
    list(what = "vertical, from above to below", seg = c(1.5, 9, 1.5, -9), rect = c(1, 1, 2, 2),
         len = 1, clipped = c(1.5, 2, 1.5, 1))
  )
  for (case in cases) {
    got <- line_length(case$seg, case$rect)
    expect_identical(got, c(case$len, case$clipped), info = case$what)
  }
})

test_that("polygonArea and clipPolygonArea give signed areas of clipped rings", {
  tri <- cbind(c(0, 0, 2, 0), c(0, 2, 0, 0))  # clockwise, area 2
  cases <- list(
    list(what = "clockwise square, far rectangle", ring = square_cw(0, 0), rect = c(2, 2, 3, 3),
         clipped = 0, area = 1),
    list(what = "clockwise square, quarter", ring = square_cw(0, 0), rect = c(0.5, 0.5, 1.5, 1.5),
         clipped = 0.25, area = 1),
    list(what = "clockwise square, covered", ring = square_cw(0, 0), rect = c(-1, -1, 2, 2),
         clipped = 1, area = 1),
    list(what = "square equal to the rectangle", ring = square_cw(0, 0), rect = c(0, 0, 1, 1),
         clipped = 1, area = 1),
    list(what = "square sharing an edge", ring = square_cw(0, 0), rect = c(1, 0, 2, 1),
         clipped = 0, area = 1),
    list(what = "counter-clockwise square, quarter", ring = square_ccw(0, 0),
         rect = c(0.5, 0.5, 1.5, 1.5), clipped = -0.25, area = -1),
    list(what = "triangle, slanted edge cut", ring = tri, rect = c(1, 0, 2, 1),
         clipped = 0.5, area = 2),
    list(what = "triangle, square under the slant", ring = tri, rect = c(0, 0, 1, 1),
         clipped = 1, area = 2),
    list(what = "single vertex", ring = cbind(3, 4), rect = c(0, 0, 9, 9), clipped = 0, area = 0)
  )
  for (case in cases) {
    expect_identical(clip_area(case$rect, case$ring), c(case$clipped, case$area), info = case$what)
  }
})

test_that("inside and intersect follow the edge numbering", {
  rect <- c(0, 0, 4, 2)
  cases <- list(
    list(what = "left", s = c(-2, 0), p = c(2, 1), edge = 1, got = c(0, 1, 0, 0.5)),
    list(what = "right", s = c(2, 1), p = c(6, 2), edge = 2, got = c(1, 0, 4, 1.5)),
    list(what = "bottom", s = c(1, -1), p = c(3, 1), edge = 3, got = c(0, 1, 2, 0)),
    list(what = "top, vertical edge", s = c(3, 1), p = c(3, 5), edge = 4, got = c(1, 0, 3, 2)),
    list(what = "on the left edge", s = c(0, 1), p = c(-1, 1), edge = 1, got = c(1, 0, 0, 1)),
    list(what = "edge number 0", s = c(-9, -9), p = c(9, 9), edge = 0, got = c(1, 1, NA, NA)),
    list(what = "edge number 5", s = c(-9, -9), p = c(9, 9), edge = 5, got = c(1, 1, NA, NA))
  )
  for (case in cases) {
    expect_identical(clip_edge(rect, case$s, case$p, case$edge), case$got, info = case$what)
  }
})

test_that("cWtFcn counts points in half-open cells, by first id and weight", {
  local_workdir()
  # Record 4 is not chosen and a Null record stands between the others: both
  # must leave the walk in step for record 5.
  write_shp("p.shp", 1, list(rec_point(1, 1), rec_point(1.5, 2.5), rec_point(0, 0),
                             rec_point(2.5, 2.5), rec_null(), rec_point(2, 1.5)))
  xc <- rep(1:3, 3)
  yc <- rep(1:3, each = 3)
  got <- cell_weights("p.shp", "cWtFcn", xc, yc, 1, ids = c(1, 2, 3, 6, 2), wts = c(1, 2, 4, 8, 99))
  # (1, 1) is the upper-right corner of cell 0; (0, 0) lies on its lower-left
  # corner and so in no cell; (2, 1.5) lies on the edge shared by cells 4
  # and 5 and belongs to the left one.
  expect_identical(got, list(status = 1L, cel.wt = c(1, 0, 0, 0, 8, 0, 0, 2, 0)))

  # No ids, and a file of header only: every weight is 0.
  expect_identical(cell_weights("p.shp", "cWtFcn", xc, yc, 1, ids = integer(0), wts = double(0)),
                   list(status = 1L, cel.wt = rep(0, 9)))
  write_shp("empty.shp", 1)
  expect_identical(cell_weights("empty.shp", "cWtFcn", xc, yc, 1, ids = 1:3, wts = c(1, 1, 1)),
                   list(status = 1L, cel.wt = rep(0, 9)))
})

test_that("cWtFcn forms each cell's lower bound itself, so rounding decides shared edges", {
  local_workdir()
  # 0.3 - 0.1 < 0.2: the point at 0.2 falls in both cells. 0.8 - 0.1 > 0.7:
  # the point just above 0.7 falls in neither.
  write_points("p.shp", c(0.2, 0.7000000000000001), c(0.5, 0.5))
  both <- cell_weights("p.shp", "cWtFcn", c(0.2, 0.3), c(1, 1), 0.1, 1, ids = 1L, wts = 1)
  expect_identical(both$cel.wt, c(1, 1))
  neither <- cell_weights("p.shp", "cWtFcn", c(0.7, 0.8), c(1, 1), 0.1, 1, ids = 2L, wts = 1)
  expect_identical(neither$cel.wt, c(0, 0))
})

test_that("lintFcn sums clipped lengths over the segments of each part, in record and segment order", {
  local_workdir()
  write_shp("l.shp", 3, list(
    rec_poly(cbind(c(0, 2), c(0.5, 0.5)), type = 3),
    # Two parts, one in each cell: the step from (0.75, 0.25) to (1.25, 0.75)
    # joins separate pieces of line and adds nothing.
    rec_poly(list(cbind(c(0.25, 0.75), c(0.25, 0.25)), cbind(c(1.25, 1.75), c(0.75, 0.75))),
             type = 3),
    rec_poly(cbind(0.5, 0.5), type = 3),                      # one vertex: no segment
    rec_poly(cbind(c(1, 1, 0, 2), c(0, 1, 1, 1)), type = 3),  # along shared edges
    rec_poly(cbind(c(0, 2), c(0.1, 0.1)), type = 3)           # not chosen
  ))
  got <- cell_weights("l.shp", "lintFcn", c(1, 2), c(1, 1), 1, ids = c(1, 2, 3, 4), wts = c(3, 0.5, 7, 2))
  expected <- c((((0 + 1 * 3) + 0.5 * 0.5) + 0 * 0.5) + 1 * 2 + 1 * 2 + 1 * 2,
                (((0 + 1 * 3) + 0 * 0.5) + 0.5 * 0.5) + 1 * 2 + 0 * 2 + 1 * 2)
  expect_identical(got, list(status = 1L, cel.wt = expected))
})

test_that("areaIntersection subtracts holes and skips cells whose record total is not positive", {
  local_workdir()
  write_shp("a.shp", 5, list(
    rec_poly(list(square_cw(0, 0, 4), square_ccw(1, 1, 2))),   # 16 with a hole of 4
    rec_poly(square_ccw(10, 10, 2)),                           # one hole alone
    rec_poly(list(square_ccw(20, 20), square_ccw(21, 21)))     # two holes alone
  ))
  holey <- function(xc, yc, w) cell_weights("a.shp", "areaIntersection", xc, yc, w, ids = 1L, wts = 2)
  expect_identical(holey(5, 5, 6)$cel.wt, 24)                          # covering both rings
  expect_identical(holey(2.5, 2.5, 1)$cel.wt, 0)                       # inside the hole
  expect_identical(holey(c(2, 4, 2, 4), c(2, 2, 4, 4), 2)$cel.wt, rep(6, 4))  # quadrants: 4 - 1

  # A single counter-clockwise ring counts with its sign; several rings whose
  # total is negative leave the cell as it was.
  expect_identical(cell_weights("a.shp", "areaIntersection", 12, 12, 3, ids = 2L, wts = 1)$cel.wt, -4)
  expect_identical(cell_weights("a.shp", "areaIntersection", 22.5, 22.5, 3, ids = 3L, wts = 1)$cel.wt, 0)
})

test_that("corrupt or mistyped records end a walk with its line, keeping what was added", {
  local_workdir()
  grid <- list(xc = c(1, 2), yc = c(1, 1), w = 1)
  ok_point <- rec_point(0.5, 0.5)
  ok_line <- rec_poly(cbind(c(0, 2), c(0.5, 0.5)), type = 3)
  ok_area <- rec_poly(square_cw(0.5, 0, 1))
  cases <- list(
    list(what = "point file, short last record", kind = "cWtFcn",
         bytes = head(shp_bytes(1, list(ok_point, rec_point(1.5, 0.5))), -4),
         lines = "Error: Reading .shp file in grtspts\n", kept = c(1, 0)),
    list(what = "point file, polygon record", kind = "cWtFcn",
         bytes = shp_bytes(1, list(ok_point, rec_poly(square_cw(0, 0)))),
         lines = "Error: Unrecognized shape type.\n", kept = c(1, 0)),
    list(what = "line file, point record", kind = "lintFcn",
         bytes = shp_bytes(3, list(ok_line, rec_point(1, 1))),
         lines = "Error: Unrecognized shape type.\n", kept = c(1, 1)),
    list(what = "line file, NumPoints past the record", kind = "lintFcn",
         bytes = shp_bytes(3, list(ok_line, rec_poly(cbind(c(0, 1), c(0, 1)), type = 3, num_points = 1e6))),
         lines = "Error: reading shape file in grtslin\n", kept = c(1, 1)),
    list(what = "polygon file, content length past the file", kind = "areaIntersection",
         bytes = shp_bytes(5, list(ok_area, ok_area), content_lengths = c(length(ok_area$content) / 2, 1e8)),
         lines = "Error: reading shape file in grtslin\n", kept = c(0.5, 0.5)),
    list(what = "polygon file, part start out of range", kind = "areaIntersection",
         bytes = shp_bytes(5, list(ok_area, rec_poly(square_cw(0, 0), starts = 7L))),
         lines = "Error: reading shape file in grtslin\n", kept = c(0.5, 0.5)),
    list(what = "polygon file, file length past the file", kind = "areaIntersection",
         bytes = shp_bytes(5, list(ok_area), file_length = 5000),
         lines = "Error: reading shape file in grtslin\n", kept = c(0.5, 0.5))
  )
  for (case in cases) {
    writeBin(case$bytes, "bad.shp")
    got <- expect_printed(cell_weights("bad.shp", case$kind, grid$xc, grid$yc, grid$w,
                                       ids = 1:2, wts = c(1, 1)),
                          case$lines, info = case$what)
    expect_identical(got, list(status = -1L, cel.wt = case$kept), info = case$what)
  }
})

test_that("on the real files, cell weights add up to the points, lengths and areas", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids")
  # A 9 x 9 grid whose cells do not line up with the data's round numbers.
  b <- shp_header("nc.shp")$box
  side <- max(b[3] - b[1], b[4] - b[2]) * 1.1 / 9
  xc <- rep(b[1] - 0.013 + side * (1:9), 9)
  yc <- rep(b[2] - 0.017 + side * (1:9), each = 9)
  chosen <- c(2L, 5L, 17L, 40L, 41L, 63L, 88L, 99L, 100L)
  wts <- seq_along(chosen) / 4
  cases <- list(
    list(what = "points", base = "nc_centroids", kind = "cWtFcn", measure = rep(1, 100)),
    list(what = "lines", base = "nc_borders", kind = "lintFcn", measure = planar_lengths("nc_borders")),
    list(what = "polygons", base = "nc", kind = "areaIntersection", measure = planar_areas("nc"))
  )
  for (case in cases) {
    file <- paste0(case$base, ".shp")
    all <- cell_weights(file, case$kind, xc, yc, side, ids = 1:100, wts = rep(1, 100))
    expect_identical(all$status, 1L, info = case$what)
    expect_equal(sum(all$cel.wt), sum(case$measure), tolerance = 1e-12, info = case$what)
    some <- cell_weights(file, case$kind, xc, yc, side, ids = chosen, wts = wts)
    expect_equal(sum(some$cel.wt), sum(wts * case$measure[chosen]), tolerance = 1e-12,
                 info = case$what)
    # Doubling every weight doubles every cell exactly.
    twice <- cell_weights(file, case$kind, xc, yc, side, ids = chosen, wts = 2 * wts)
    expect_identical(twice$cel.wt, 2 * some$cel.wt, info = case$what)
  }
})

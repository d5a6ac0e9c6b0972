# design_frame() refuses what no design can trust (coordinates that are not
# finite numbers, polygons whose rings do not enclose the area they measure)
# and designs a frame far from its coordinates' origin as exactly as one near
# it.

wkt <- function(...) sf::st_as_sfc(c(...))

# The message of a non-finite record k.
nonfinite_message <- function(k, more = "") {
  sprintf("record %d has non-finite coordinates%s: every coordinate must be a finite number of magnitude at most 1e100; mend or drop %s first",
          k, more, if (nzchar(more)) "them" else "it")
}

invalid_message <- function(k, fault, more = "") {
  sprintf("record %d is not a valid polygon (%s)%s: its rings must enclose the area they measure; mend it first, for instance with sf::st_make_valid()",
          k, fault, more)
}

test_that("a coordinate that is not a finite number is refused up front, naming its record, for every kind of frame", {
  skip_if_not_installed("sf")
  local_workdir()
  pt <- function(x, y) sf::st_point(c(x, y))
  ln <- function(x, y) sf::st_linestring(cbind(x, y))
  pg <- function(x, y) sf::st_polygon(list(cbind(x, y)))
  ring_x <- c(0, 1, 1, 0, 0)
  ring_y <- c(0, 0, 1, 1, 0)
  write_points("nan.shp", c(1, 2, NaN, 4), c(1, 2, 3, 4))
  write_shp("huge.shp", 3, list(rec_poly(cbind(c(0, 1), c(0, 1)), type = 3),
                                rec_poly(cbind(c(0, 1e300), c(0, 1)), type = 3)))
  write_shp("inf.shp", 5, list(rec_poly(cbind(ring_x, ring_y)[5:1, ]),
                               rec_poly(cbind(c(0, 0, Inf, 1, 0), c(0, 1, 1, 0, 0)))))
  cases <- list(
    list("NaN x of a point", sf::st_sfc(pt(0, 0), pt(NaN, 2), pt(3, 3)), 2L),
    list("NA y of a point", sf::st_sfc(pt(0, 0), pt(1, 1), pt(3, NA)), 3L),
    list("Inf in a point", sf::st_sfc(pt(Inf, 0), pt(1, 1)), 1L),
    list("1e300 in a point", sf::st_sfc(pt(0, 0), pt(1e300, 2), pt(3, 3)), 2L),
    list("just above 1e100", sf::st_sfc(pt(0, 0), pt(-1.0000001e100, 2)), 2L),
    list("1e300 in a line vertex", sf::st_sfc(ln(0:1, 0:1), ln(c(0, 1, 2), c(0, 1e300, 0))), 2L),
    list("Inf in a multilinestring", sf::st_sfc(sf::st_multilinestring(list(cbind(0:1, 0:1), cbind(c(2, Inf), 2:3)))), 1L),
    list("Inf in a polygon", sf::st_sfc(pg(ring_x, ring_y), pg(ring_x, c(0, 0, Inf, 1, 0))), 2L),
    list("-Inf in a hole", sf::st_sfc(pg(ring_x, ring_y), sf::st_polygon(list(cbind(ring_x * 4, ring_y * 4), cbind(c(1, 1, 2, 2, 1), c(1, -Inf, 2, 1, 1))))), 2L),
    list("NaN in a point file", "nan.shp", 3L),
    list("1e300 in a line file", "huge.shp", 2L),
    list("Inf in a polygon file", "inf.shp", 2L))
  for (case in cases) {
    for (call in list(function() design_frame(case[[2]]), function() balanced_sample(case[[2]], 1))) {
      err <- expect_error(call(), class = "quadrix_frame_error", info = case[[1]])
      expect_s3_class(err, "quadrix_error")
      expect_identical(err$record, case[[3]], info = case[[1]])
      expect_identical(conditionMessage(err), nonfinite_message(case[[3]]), info = case[[1]])
    }
  }
  # Every record at fault is held; the message names the first.
  err <- expect_error(design_frame(sf::st_sfc(pt(0, 0), pt(NaN, 1), pt(2, 2), pt(Inf, 3), pt(1, -Inf))),
                      class = "quadrix_frame_error")
  expect_identical(err$records, c(2L, 4L, 5L))
  expect_identical(conditionMessage(err), nonfinite_message(2L, " (and 2 more records)"))
  # Empty points (no coordinate at all) and coordinates up to 1e100 are a
  # frame like any other.
  fr <- design_frame(sf::st_sfc(pt(0, 0), sf::st_point(), pt(1e100, -1e100), pt(NaN, NaN)))
  expect_identical(fr$size, c(1, 0, 1, 0))
})

test_that("polygons whose rings do not enclose the area they measure are refused, as sf's validity says", {
  skip_if_not_installed("sf")
  cases <- list(
    list("bow-tie", "POLYGON ((0 0, 3 3, 3 0, 0 1, 0 0))", "a ring crosses itself"),
    list("symmetric bow-tie", "POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))", "a ring crosses itself"),
    list("figure eight", "POLYGON ((0 0, 1 1, 2 0, 2 2, 1 1, 0 2, 0 0))", "a ring crosses itself"),
    list("spike", "POLYGON ((0 0, 2 0, 2 2, 2 3, 2 2, 0 2, 0 0))", "a ring crosses itself"),
    list("collinear ring", "POLYGON ((0 0, 1 1, 2 2, 0 0))", "a ring has no area"),
    list("hole outside its shell", "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (3 3, 4 3, 4 4, 3 4, 3 3))",
         "a hole lies outside every outer ring"),
    list("hole bigger than its shell", "POLYGON ((1 1, 2 1, 2 2, 1 2, 1 1), (0 0, 4 0, 4 4, 0 4, 0 0))",
         "a hole lies outside every outer ring"),
    list("hole crossing its shell", "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (3 3, 5 3, 5 5, 3 5, 3 3))",
         "two rings cross or share an edge"),
    list("hole through its shell at two of its vertices", "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (3 2, 4 1, 5 2, 4 3, 3 2))",
         "two rings cross or share an edge"),
    list("shells crossing at vertices", "MULTIPOLYGON (((0 0, 2 0, 2 2, 0 2, 0 0)), ((1.5 1, 2 0.5, 2.5 1, 2 1.5, 1.5 1)))",
         "two rings cross or share an edge"),
    list("shells touching at a vertex", "MULTIPOLYGON (((0 0, 2 0, 2 2, 0 2, 0 0)), ((2 1, 3 0, 3 2, 2 1)))", NA),
    list("nested shells", "MULTIPOLYGON (((0 0, 4 0, 4 4, 0 4, 0 0)), ((1 1, 2 1, 2 2, 1 2, 1 1)))",
         "an outer ring lies inside another outer ring"),
    list("shells sharing an edge", "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((1 0, 2 0, 2 1, 1 1, 1 0)))",
         "two rings cross or share an edge"),
    list("a hole", "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 1 2, 2 2, 2 1, 1 1))", NA),
    list("a hole touching its shell", "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (0 0, 1 2, 2 1, 0 0))", NA),
    list("an island in a lake", paste("MULTIPOLYGON (((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 3 1, 3 3, 1 3, 1 1)),",
                                      "((1.5 1.5, 2 1.5, 2 2, 1.5 2, 1.5 1.5)))"), NA),
    list("repeated vertices", "POLYGON ((0 0, 1 0, 1 0, 1 1, 0 1, 0 0, 0 0))", NA))
  good <- "POLYGON ((10 10, 11 10, 11 11, 10 11, 10 10))"
  for (case in cases) {
    g <- wkt(good, case[[2]], good)
    # sf's own validity, an independent judge, agrees on every case.
    expect_identical(sf::st_is_valid(g)[2], is.na(case[[3]]), info = case[[1]])
    if (is.na(case[[3]])) {
      expect_equal(design_frame(g)$size[2], as.numeric(sf::st_area(g[2])), info = case[[1]])
      next
    }
    err <- expect_error(design_frame(g), class = "quadrix_frame_error", info = case[[1]])
    expect_identical(err$record, 2L, info = case[[1]])
    expect_identical(conditionMessage(err), invalid_message(2L, case[[3]]), info = case[[1]])
  }
  # A design is refused before it draws, and every invalid record is named.
  g <- wkt(cases[[1]][[2]], good, cases[[6]][[2]])
  err <- expect_error(balanced_sample(g, 5), class = "quadrix_frame_error")
  expect_identical(err$records, c(1L, 3L))
  expect_identical(err$fault, "self_crossing")
  expect_identical(conditionMessage(err), invalid_message(1L, "a ring crosses itself", " (and 1 more record)"))
  # What sf::st_make_valid() makes of them is designed.
  fr <- design_frame(sf::st_make_valid(g))
  expect_equal(sum(fr$size), sum(as.numeric(sf::st_area(sf::st_make_valid(g)))))
})

test_that("shapefile polygons are checked on the rings as stored, outer rings clockwise", {
  local_workdir()
  cw <- function(x0, y0, s) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
  ccw <- function(x0, y0, s) cw(x0, y0, s)[5:1, ]
  bowtie <- cbind(c(0, 3, 3, 0, 0), c(0, 3, 0, 1, 0))
  cases <- list(
    list("bow-tie", list(bowtie), "a ring crosses itself"),
    list("hole outside its shell", list(cw(0, 0, 1), ccw(3, 3, 1)), "a hole lies outside every outer ring"),
    list("hole bigger than its shell", list(cw(1, 1, 1), ccw(0, 0, 4)), "a hole lies outside every outer ring"),
    list("hole in a hole", list(cw(0, 0, 8), ccw(1, 1, 6), ccw(2, 2, 1)), "a hole lies outside every outer ring"),
    list("nested shells", list(cw(0, 0, 4), cw(1, 1, 1)), "an outer ring lies inside another outer ring"),
    list("collinear ring", list(cw(5, 5, 1), cbind(c(0, 1, 2, 0), c(0, 1, 2, 0))), "a ring has no area"),
    list("two vertices", list(cbind(c(0, 1, 0), c(0, 1, 0))), "a ring has no area"),
    list("an island in a lake", list(cw(0, 0, 8), ccw(1, 1, 6), cw(2, 2, 1)), NA),
    list("unclosed ring", list(cw(0, 0, 2)[1:4, ]), NA))
  for (case in cases) {
    write_shp("p.shp", 5, list(rec_poly(cw(20, 20, 1)), rec_null(), rec_poly(case[[2]])))
    if (is.na(case[[3]])) {
      expect_silent(fr <- design_frame("p.shp"))
      next
    }
    err <- expect_error(design_frame("p.shp"), class = "quadrix_frame_error", info = case[[1]])
    expect_identical(err$record, 3L, info = case[[1]])
    expect_identical(conditionMessage(err), invalid_message(3L, case[[3]]), info = case[[1]])
  }
})

test_that("real frames pass the checks as sf's validity passes them", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc")
  nc <- sf::st_read("nc.shp", quiet = TRUE)
  expect_true(all(sf::st_is_valid(nc)))
  expect_s3_class(design_frame("nc.shp", allow_longlat = TRUE), "quadrix_frame")
  expect_s3_class(design_frame(nc, allow_longlat = TRUE), "quadrix_frame")
})

test_that("a frame far from its coordinates' origin is designed as the same frame near it", {
  skip_if_not_installed("sf")
  # Points on a lattice of eighths, which doubles near 1e15 hold exactly.
  set.seed(4)
  i <- sample(0:7, 300, replace = TRUE)
  j <- sample(0:7, 300, replace = TRUE)
  near <- sf::st_as_sf(data.frame(x = i / 8, y = j / 8), coords = c("x", "y"))
  far <- sf::st_as_sf(data.frame(x = 1e15 + i / 8, y = -1e15 + j / 8), coords = c("x", "y"))
  fr_far <- design_frame(far)
  expect_identical(fr_far$native$x, 1e15 + i / 8)
  for (seed in 1:30) {
    set.seed(seed)
    a <- balanced_sample(near, 2, quiet = TRUE)
    set.seed(seed)
    b <- balanced_sample(fr_far, 2, quiet = TRUE)
    expect_identical(b$id, a$id, info = seed)
    expect_equal(sum(attr(b, "design")$ip), 2, tolerance = 1e-12, info = seed)
    # The sites come back in the frame's coordinates, exactly its points.
    xy <- sf::st_coordinates(b)
    expect_identical(unname(xy[, 1]), 1e15 + i[b$id] / 8, info = seed)
    expect_identical(unname(xy[, 2]), -1e15 + j[b$id] / 8, info = seed)
  }
  # Polygons far out measure the areas they have there, and their sites
  # land inside them.
  sq <- function(x0, y0, s) list(cbind(x0 + c(0, s, s, 0, 0), y0 + c(0, 0, s, s, 0)))
  polys <- sf::st_sfc(sf::st_polygon(sq(2^40, 2^40, 1)), sf::st_polygon(sq(2^40 + 2, 2^40, 0.5)))
  fr <- design_frame(polys)
  expect_identical(fr$size, c(1, 0.25))
  set.seed(2)
  s <- balanced_sample(fr, 10, quiet = TRUE)
  expect_true(all(sf::st_intersects(s, polys, sparse = FALSE)[cbind(seq_len(10), s$id)]))
})

test_that("on random polygons the check refuses exactly the records sf's validity refuses", {
  skip_if_not_installed("sf")
  # Rings of random vertices (often crossing themselves), random holes
  # (inside, across or outside their shell) and pairs of random shells
  # (apart, crossing or one inside the other). With continuous coordinates
  # no rings touch, where the two judges part (rings touching at two points
  # are valid here, as the sites follow the area they measure).
  set.seed(1)
  ring <- function(cx, cy, r, k) {
    m <- cbind(cx + runif(k, -r, r), cy + runif(k, -r, r))
    rbind(m, m[1, ])
  }
  g <- sf::st_sfc(lapply(1:600, function(i) {
    switch(i %% 3 + 1,
           sf::st_polygon(list(ring(0, 0, 1, sample(3:6, 1)))),
           sf::st_polygon(list(ring(0, 0, 1, sample(3:5, 1)), ring(runif(1, -1, 1), runif(1, -1, 1), 0.3, 3))),
           sf::st_multipolygon(list(list(ring(0, 0, 1, 3)), list(ring(runif(1, -2, 2), runif(1, -2, 2), 1, 3)))))
  }))
  valid <- sf::st_is_valid(g)
  # Both verdicts are well represented.
  expect_gt(sum(valid), 200)
  expect_gt(sum(!valid), 200)
  err <- expect_error(design_frame(g), class = "quadrix_frame_error")
  expect_identical(err$records, which(!valid))
  expect_silent(fr <- design_frame(g[valid]))
  expect_equal(fr$size, as.numeric(sf::st_area(g[valid])), tolerance = 1e-9)
})

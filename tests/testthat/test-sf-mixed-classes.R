# A geometry column of mixed classes (single and multi-part shapes of one
# kind, empties of any type) is read feature by feature as it is: the frame
# must be the one of the same features cast by sf to the kind's multi-part
# type.

test_that("a column of mixed classes makes the frame of its features cast to one multi-part type", {
  skip_if_not_installed("sf")
  set.seed(9)
  n <- 400
  shapes <- random_shapes(n, 1000)
  walk <- shapes$walk
  ring <- shapes$ring
  empties <- list(sf::st_point(), sf::st_linestring(), sf::st_polygon(), sf::st_multipolygon(),
                  sf::st_geometrycollection())
  lines <- lapply(seq_len(n), function(i) {
    switch(i %% 4 + 1,
           sf::st_linestring(walk(i, 2 + i %% 3)),
           sf::st_multilinestring(list(walk(i, 3), walk(i, 4))),
           empties[[i %% 5 + 1]],
           sf::st_linestring(matrix(as.integer(round(walk(i, 3))), 3)))
  })
  polygons <- lapply(seq_len(n), function(i) {
    switch(i %% 4 + 1,
           sf::st_polygon(list(ring(i, 20, 6), ring(i, 5, 4))),
           sf::st_multipolygon(list(list(ring(i, 20, 5)), list(ring(i, 4, 4) + 50))),
           empties[[i %% 5 + 1]],
           sf::st_polygon(list(ring(i, 10, 7))))
  })
  points <- lapply(seq_len(n), function(i) {
    if (i %% 3 == 0) empties[[i %% 5 + 1]] else sf::st_point(c(shapes$x[i], shapes$y[i]))
  })
  cases <- list(lines = list(lines, "MULTILINESTRING"), polygons = list(polygons, "MULTIPOLYGON"),
                points = list(points, "POINT"))
  for (what in names(cases)) {
    g <- sf::st_sfc(cases[[what]][[1]])
    expect_s3_class(g, "sfc_GEOMETRY")
    full <- !sf::st_is_empty(g)
    cast <- sf::st_cast(g[full], cases[[what]][[2]])
    fr <- design_frame(g)
    ref <- design_frame(cast)
    # The cast drops the empty features: the frame's full records are those
    # of the cast, in order.
    expect_identical(which(!fr$empty), which(full), info = what)
    expect_identical(fr$size[full], ref$size, info = what)
    if (what == "points") {
      # An empty point holds no coordinates.
      expect_identical(fr$native$x[full], ref$native$x, info = what)
      expect_identical(fr$native$y[full], ref$native$y, info = what)
      expect_true(all(is.na(fr$native$x[!full])), info = what)
    } else {
      expect_identical(fr$native$x, ref$native$x, info = what)
      expect_identical(fr$native$y, ref$native$y, info = what)
      expect_identical(fr$native$part, ref$native$part, info = what)
      expect_identical(diff(fr$native$record)[full], diff(ref$native$record), info = what)
    }
  }
})

test_that("the classification of mixed features refuses what is no list, naming the argument", {
  err <- tryCatch(.Call("sfFeatureKinds", 1:3, PACKAGE = "quadrix"), error = identity)
  expect_identical(conditionMessage(err), "argument 'geometry' must be a list of sf features")
})

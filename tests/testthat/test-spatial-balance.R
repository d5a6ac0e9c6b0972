# The Voronoi measure of spatial balance: hand-computed cases, agreement
# with BalancedSampling::sb() on point frames, and the lattice of line and
# polygon frames.

test_that("the measure of small frames computed by hand, ties shared equally", {
  local_workdir()
  cases <- list(
    # The middle point is as near to both sites: half of it to each.
    list("tie of two", cbind(0:2, 0), c(0.5, 0.5, 0.5), c(1, 3), c(0.75, 0.75), 0.0625),
    list("no tie", cbind(0:3, 0), c(0.5, 0.5, 0.2, 0.3), c(1, 4), c(1, 0.5), 0.125),
    # (0, 0) is 1 from each of the three sites.
    list("tie of three", cbind(c(-1, 1, 0, 0), c(0, 0, 1, 0)), c(1, 1, 1, 0.6), 1:3,
         c(1.2, 1.2, 1.2), 0.04),
    list("one site takes all", cbind(c(0, 5, 9), c(0, 1, 2)), c(0.25, 0.5, 0.25), 2, 1, 0),
    # Two sites at the same place share everything.
    list("sites at one place", cbind(c(0, 1, 2), 0), c(1, 1, 0), c(2, 2), c(1, 1), 0),
    # A column of points: the grid of sites has one column.
    list("collinear", cbind(0, 0:5), rep(1 / 3, 6), c(1, 6), c(1, 1), 0)
  )
  for (case in cases) {
    xy <- case[[2]]
    b <- spatial_balance(xy[case[[4]], , drop = FALSE], xy, ip = case[[3]])
    expect_equal(as.vector(b), case[[6]], tolerance = 1e-12, info = case[[1]])
    expect_equal(attr(b, "sums"), case[[5]], tolerance = 1e-12, info = case[[1]])
  }
})

test_that("an even sample of a lattice measures 0 and the default probabilities are n / N", {
  local_workdir()
  frame <- expand.grid(x = 1:20, y = 1:20)
  even <- expand.grid(x = seq(3, 18, by = 5), y = seq(3, 18, by = 5))
  b <- spatial_balance(even, frame)
  expect_equal(attr(b, "sums"), rep(1, 16), tolerance = 1e-12)
  # All 16 sites in the 4 x 4 corner: the corner site nearest the rest
  # gets the other 384 points' 0.96 besides its own 0.04.
  corner <- spatial_balance(expand.grid(x = 1:4, y = 1:4), frame)
  expect_equal(sum(attr(corner, "sums")), 16, tolerance = 1e-12)
  expect_gt(as.vector(corner), 1)
})

test_that("the measure agrees with BalancedSampling::sb() on point frames", {
  skip_if_not_installed("BalancedSampling")
  local_workdir()
  set.seed(17)
  clustered <- cbind(rep(runif(20), each = 100) + rnorm(2000, sd = 0.01),
                     rep(runif(20), each = 100) + rnorm(2000, sd = 0.01))
  uniform <- cbind(runif(3000), runif(3000))
  lattice <- as.matrix(expand.grid(1:40, 1:40))
  cases <- list(
    list("uniform, equal", uniform, rep(50 / 3000, 3000), sample(3000, 50)),
    list("uniform, unequal", uniform, { p <- runif(3000); p * 80 / sum(p) }, sample(3000, 80)),
    list("clustered frame", clustered, rep(30 / 2000, 2000), sample(2000, 30)),
    # Sites crowded in one corner: most points are settled by comparing them
    # with every site they have not seen in the rings.
    list("sites in a corner", uniform, rep(100 / 3000, 3000),
         which(uniform[, 1] < 0.2 & uniform[, 2] < 0.2)[1:100]),
    # Integer lattice: many points at equal distances from two or more sites.
    list("lattice with ties", lattice, rep(25 / 1600, 1600), sample(1600, 25)),
    list("one site", uniform, rep(1 / 3000, 3000), 7L)
  )
  for (case in cases) {
    ours <- spatial_balance(case[[2]][case[[4]], , drop = FALSE], case[[2]], ip = case[[3]])
    theirs <- BalancedSampling::sb(case[[3]], case[[2]], case[[4]])
    expect_equal(as.vector(ours), theirs, tolerance = 1e-10, info = case[[1]])
  }
})

test_that("frames and samples are taken as sf objects, data frames and matrices alike", {
  skip_if_not_installed("sf")
  local_workdir()
  set.seed(3)
  xy <- cbind(x = runif(300), y = runif(300))
  df <- data.frame(xy, w = runif(300))
  df$p <- df$w * 20 / sum(df$w)
  pts <- sf::st_as_sf(df, coords = c("x", "y"), crs = 32617, remove = FALSE)
  s <- sample(300, 20)
  want <- spatial_balance(xy[s, ], xy, ip = df$p)
  forms <- list(
    list("data frames", df[s, ], df, df$p),
    list("column name", df[s, ], df, "p"),
    list("sf frame and sample", pts[s, ], pts, "p"),
    list("sfc frame", df[s, ], sf::st_geometry(pts), df$p),
    # An empty point of the frame is no unit.
    list("empty point", pts[s, ], rbind(pts, sf::st_sf(x = NA, y = NA, w = 1, p = 5,
                                                  geometry = sf::st_sfc(sf::st_point(), crs = 32617))), "p")
  )
  for (f in forms) expect_equal(spatial_balance(f[[2]], f[[3]], ip = f[[4]]), want,
                                tolerance = 1e-12, info = f[[1]])
})

test_that("line and polygon frames are measured over a lattice carrying their expected counts", {
  skip_if_not_installed("sf")
  local_workdir()
  square <- function(x0, y0, s) sf::st_polygon(list(rbind(c(x0, y0), c(x0 + s, y0), c(x0 + s, y0 + s),
                                                          c(x0, y0 + s), c(x0, y0))))
  unit <- sf::st_sfc(square(0, 0, 1))
  quarters <- data.frame(x = c(0.25, 0.75, 0.25, 0.75), y = c(0.25, 0.25, 0.75, 0.75))
  line <- sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(10, 0))))
  # Two parts of one record and a second record, 4 + 4 + 2 long.
  parts <- sf::st_sfc(sf::st_multilinestring(list(rbind(c(0, 0), c(4, 0)), rbind(c(0, 5), c(4, 5)))),
                      sf::st_linestring(rbind(c(10, 0), c(10, 2))))
  # A large square and a tiny one that holds no lattice centre.
  tiny <- sf::st_sfc(square(0, 0, 1), square(5.001, 5.001, 0.001))
  cases <- list(
    list("four quarters", quarters, unit, NULL, rep(1, 4)),
    list("polygon, one site low", data.frame(x = c(0.5, 0.5), y = c(0.25, 0.75)), unit, NULL, c(1, 1)),
    list("line, even", data.frame(x = c(2.5, 7.5), y = 0), line, NULL, c(1, 1)),
    # Sites at 0 and 1 split the line at 0.5: 0.5 and 9.5 of its length, at
    # 0.2 sites per unit.
    list("line, uneven", data.frame(x = c(0, 1), y = 0), line, NULL, c(0.1, 1.9)),
    # Densities per record: 0.25 on the first (8 long), 1 on the second.
    list("multi-part lines", data.frame(x = c(2, 2, 10), y = c(0, 5, 1)), parts, c(0.25, 1), c(1, 1, 2)),
    list("tiny polygon", data.frame(x = c(0.5, 5), y = c(0.5, 5)), tiny, NULL,
         c(2 * 1 / 1.000001, 2 * 0.000001 / 1.000001))
  )
  for (case in cases) {
    b <- spatial_balance(case[[2]], case[[3]], ip = case[[4]], lattice = 10000)
    expect_equal(attr(b, "sums"), case[[5]], tolerance = 1e-9, info = case[[1]])
    expect_equal(as.vector(b), mean((case[[5]] - 1)^2), tolerance = 1e-9, info = case[[1]])
  }
})

test_that("a polygon lattice measure approaches the exact Voronoi areas", {
  skip_if_not_installed("sf")
  local_workdir()
  # Sites at x = 0.1 and 0.3 of the unit square: the cells are 0.2 and 0.8
  # of it, so with n = 2 the sums are 0.4 and 1.6 and the measure 0.36.
  frame <- sf::st_sfc(sf::st_polygon(list(rbind(c(0, 0), c(1, 0), c(1, 1), c(0, 1), c(0, 0)))))
  b <- spatial_balance(data.frame(x = c(0.1, 0.3), y = c(0.5, 0.5)), frame, lattice = 40000)
  expect_equal(attr(b, "sums"), c(0.4, 1.6), tolerance = 1e-9)
  expect_equal(as.vector(b), 0.36, tolerance = 1e-9)
})

test_that("bad arguments of spatial_balance() are errors naming them", {
  skip_if_not_installed("sf")
  local_workdir()
  xy <- cbind(c(0, 1, 2), 0)
  line <- sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(1, 1))))
  geo <- sf::st_sfc(sf::st_point(c(0, 0)), crs = 4326)
  utm <- sf::st_sfc(sf::st_point(c(0, 0)), crs = 32617)
  cases <- list(
    list("sample not points", list(line, xy), "argument 'sample' must hold points only"),
    list("sample empty", list(xy[0, , drop = FALSE], xy), "argument 'sample' holds no points"),
    list("sample without x", list(data.frame(a = 1, y = 0), xy),
         "argument 'sample' must have numeric columns 'x' and 'y'"),
    list("sample a list", list(list(1, 2), xy),
         "argument 'sample' must be an sf object, a data frame with columns 'x' and 'y', or a matrix of coordinates"),
    list("sample NA", list(cbind(NA, 0), xy), "argument 'sample' has missing or infinite coordinates"),
    list("empty sample point", list(sf::st_sfc(sf::st_point()), xy), "argument 'sample' holds empty points"),
    list("ip length", list(xy[1, , drop = FALSE], xy, c(1, 1)),
         "argument 'ip' must be NULL, the name of a numeric column of the frame, or 3 non-negative numbers, one for each frame point"),
    list("ip negative", list(xy[1, , drop = FALSE], xy, c(1, -1, 1)),
         "argument 'ip' must be NULL, the name of a numeric column of the frame, or 3 non-negative numbers, one for each frame point"),
    list("ip of a line", list(xy[1, , drop = FALSE], line, c(1, 2)),
         "argument 'ip' must be NULL, the name of a numeric column of the frame, or 1 non-negative numbers, one for each frame record"),
    list("ip column", list(xy[1, , drop = FALSE], data.frame(x = 0:2, y = 0), "w"),
         "argument 'ip': the frame has no numeric column 'w'"),
    list("lattice", list(xy[1, , drop = FALSE], line, NULL, 0),
         "argument 'lattice' must be a whole number from 1 to 1e8"),
    list("no extent", list(xy[1, , drop = FALSE], sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(0, 0))))),
         "argument 'frame': its lines have no extent"),
    list("coordinate systems", list(geo, utm),
         "argument 'sample' is in another coordinate system than 'frame': transform it with sf::st_transform()")
  )
  for (case in cases) {
    args <- case[[2]]
    err <- expect_error(spatial_balance(args[[1]], args[[2]], ip = if (length(args) > 2) args[[3]],
                                        lattice = if (length(args) > 3) args[[4]] else 10000),
                        class = "quadrix_argument_error", info = case[[1]])
    expect_s3_class(err, "quadrix_error")
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

test_that("a sample drawn by balanced_sample() is measured as sb() measures it by its ids", {
  skip_if_not_installed("BalancedSampling")
  local_workdir()
  set.seed(11)
  x <- runif(400)
  y <- runif(400)
  write_point_frame("p", x, y)
  s <- balanced_sample(20, "p", quiet = TRUE)
  p <- rep(20 / 400, 400)
  expect_equal(as.vector(spatial_balance(s, cbind(x, y))),
               BalancedSampling::sb(p, cbind(x, y), s$id), tolerance = 1e-10)
})

test_that("without ip a sample is measured on its design's inclusion probabilities, as sb() measures them", {
  skip_if_not_installed("BalancedSampling")
  skip_if_not_installed("sf")
  local_workdir()
  set.seed(23)
  N <- 600
  df <- data.frame(x = runif(N), y = runif(N), w = rexp(N) + 0.1,
                   zone = ifelse(runif(N) < 0.4, "east", "west"))
  pts <- sf::st_as_sf(df, coords = c("x", "y"), remove = FALSE)
  xy <- cbind(df$x, df$y)
  by_zone <- function(sizes, w = df$w) {
    p <- numeric(N)
    for (h in names(sizes)) {
      r <- df$zone == h
      p[r] <- sizes[[h]] * w[r] / sum(w[r])
    }
    p
  }
  cases <- list(
    list("weighted", list(pts, 30, weights = "w"), 30 * df$w / sum(df$w)),
    list("weighted strata", list(pts, c(east = 8, west = 12), weights = "w", strata = "zone"),
         by_zone(c(east = 8, west = 12))),
    list("strata with an over-sample", list(pts, c(east = 5, west = 10), strata = "zone", n_over = 3),
         by_zone(c(east = 5, west = 10), rep(1, N)))
  )
  for (case in cases) {
    s <- do.call(balanced_sample, c(case[[2]], quiet = TRUE))
    base <- s[s$siteuse %in% c("legacy", "base"), ]
    expect_equal(as.vector(spatial_balance(base, pts)), BalancedSampling::sb(case[[3]], xy, base$id),
                 tolerance = 1e-10, info = case[[1]])
    # A leading run of k sites is measured on probabilities scaled to k.
    lead <- base[1:6, ]
    expect_equal(as.vector(spatial_balance(lead, df)),
                 BalancedSampling::sb(case[[3]] * 6 / sum(case[[3]]), xy, lead$id),
                 tolerance = 1e-10, info = case[[1]])
    # Given probabilities are used as they are.
    expect_equal(as.vector(spatial_balance(base, pts, ip = rep(nrow(base) / N, N))),
                 BalancedSampling::sb(rep(nrow(base) / N, N), xy, base$id),
                 tolerance = 1e-10, info = case[[1]])
  }
  # A frame of another size than the design's: equal probabilities.
  s <- balanced_sample(pts, 10, weights = "w", quiet = TRUE)
  other <- df[1:500, ]
  expect_equal(as.vector(spatial_balance(s, other)), as.vector(spatial_balance(as.data.frame(s)[c("x", "y")], other)),
               info = "other frame")
})

test_that("frames that balanced_sample() refuses are refused with the same message", {
  skip_if_not_installed("sf")
  local_workdir()
  sq <- function(x0) rbind(c(x0, 0), c(x0, 1), c(x0 + 1, 1), c(x0 + 1, 0), c(x0, 0))
  pts <- function(...) sf::st_sf(v = 1:3, geometry = sf::st_sfc(lapply(list(...), sf::st_point)))
  # An unclosed ring cannot be built through sf::st_polygon(); it comes so
  # from files and hand-made objects.
  open_ring <- structure(list(sq(2)[1:4, ]), class = c("XY", "POLYGON", "sfg"))
  cases <- list(
    list("a frame mixing points and lines",
         sf::st_sfc(sf::st_point(c(0, 0)), sf::st_linestring(rbind(c(0, 0), c(1, 1)))),
         "the frame mixes POINT and LINESTRING geometries: a frame holds points, lines or polygons of one kind; keep one kind first"),
    list("an infinite point of a coordinate matrix", cbind(c(0, Inf), 0), "record 2 has non-finite coordinates"),
    list("a point at 1e300 of a coordinate matrix", cbind(c(0, 1e300), c(0, 1)),
         "record 2 has coordinates beyond 1e150, too large to measure distances between"),
    list("a NaN point of a data frame", data.frame(x = c(0, NaN), y = c(0, 1)),
         "record 2 has non-finite coordinates"),
    list("a NaN point", pts(c(0, 0), c(NaN, 1), c(1, 1)), "record 2 has non-finite coordinates"),
    list("an infinite point", pts(c(0, 0), c(1, 1), c(2, Inf)), "record 3 has non-finite coordinates"),
    list("a point at 1e300", pts(c(0, 0), c(1e300, 1), c(1, 1)),
         "record 2 has coordinates beyond 1e150, too large to measure distances between"),
    list("a line through Inf", sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(1, 1))),
                                          sf::st_linestring(rbind(c(0, 0), c(1, Inf)))),
         "record 2 has non-finite coordinates"),
    list("an unclosed ring", sf::st_sfc(sf::st_polygon(list(sq(0))), open_ring),
         "record 2 has a ring that is not closed (its last vertex is not its first): close it or mend the record with sf::st_make_valid()"),
    list("a bow-tie", sf::st_sfc(sf::st_polygon(list(sq(0))),
                                 sf::st_polygon(list(rbind(c(2, 0), c(4, 2), c(4, 0), c(2, 2), c(2, 0))))),
         "record 2 is not a valid polygon (Self-intersection[3 1]): mend it with sf::st_make_valid()")
  )
  for (case in cases) {
    err <- expect_error(spatial_balance(cbind(0.5, 0.5), case[[2]]), class = "quadrix_error", info = case[[1]])
    # The design's own checks give the message where they refuse the frame
    # (design_frame() is what balanced_sample() calls); the measure's
    # checks otherwise.
    design <- tryCatch({
      design_frame(case[[2]], allow_longlat = TRUE)
      NULL
    }, quadrix_error = identity)
    want <- if (is.null(design)) case[[3]] else conditionMessage(design)
    expect_identical(conditionMessage(err), want, info = case[[1]])
    if (is.null(design)) expect_identical(err$record, as.integer(sub("^record ([0-9]+).*", "\\1", want)),
                                          info = case[[1]])
  }
  # A wider matrix is measured on its first two columns.
  expect_error(spatial_balance(cbind(0, 0), cbind(c(0, Inf), 0, 1)),
               "argument 'frame' has missing or infinite coordinates", fixed = TRUE,
               class = "quadrix_argument_error")
})

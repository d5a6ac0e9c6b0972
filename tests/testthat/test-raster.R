# Raster frames: the cells holding a value are the units, at their centres.
# Each raster is built in the test; the design on it is checked against the
# design on the point frame of its cells' centres, and its inclusion
# probabilities over many fixed seeds.

test_that("every cell with a value is a unit at its centre, with its cell number and values", {
  skip_without_terra()
  holes <- c(1, 7, 8, 30)
  r <- test_raster(5, 6, holes = holes)
  units <- setdiff(1:30, holes)
  set.seed(1)
  s <- balanced_sample(r, length(units), quiet = TRUE)
  expect_s3_class(s, c("quadrix_sample", "sf"))
  expect_identical(names(s)[1:4], c("site", "id", "ip", "weight"))
  expect_identical(sort(s$id), as.integer(units))
  expect_equal(s$ip, rep(1, length(units)))
  xy <- sf::st_coordinates(s)
  expect_identical(unname(xy), unname(terra::xyFromCell(r, s$id)))
  expect_identical(terra::cellFromXY(r, xy), as.double(s$id))
  v <- terra::values(r)
  expect_identical(s$class, v[s$id, 1])
  expect_identical(s$wt, v[s$id, 2])
  expect_equal(sf::st_crs(s), sf::st_crs(terra::crs(r)))
})

test_that("a raster design is the design on the point frame of its cells' centres", {
  skip_without_terra()
  # Small chosen cells are kept whole; the larger raster, with no unit kept
  # whole, reads the units through each site's window of draws.
  cases <- list(
    list(name = "equal, kept whole", nr = 30, nc = 40, n = 20, weights = NULL, kept = 2^21),
    list(name = "weighted, kept whole", nr = 30, nc = 40, n = 20, weights = "wt", kept = 2^21),
    list(name = "equal, windows", nr = 300, nc = 400, n = 30, weights = NULL, kept = 0),
    list(name = "weighted, windows", nr = 300, nc = 400, n = 30, weights = "wt", kept = 0))
  for (case in cases) {
    r <- test_raster(case$nr, case$nc, holes = c(1:50, 777))
    pts <- centre_points(r)
    for (seed in 1:3) {
      withr::local_options(quadrix.raster_kept_units = case$kept)
      set.seed(seed)
      s <- balanced_sample(r, case$n, weights = case$weights, quiet = TRUE)
      after_raster <- stats::runif(1)
      set.seed(seed)
      p <- balanced_sample(pts, case$n, weights = case$weights, quiet = TRUE)
      after_points <- stats::runif(1)
      info <- sprintf("%s, seed %d", case$name, seed)
      expect_identical(s$id, pts$cell[p$id], info = info)
      expect_identical(s$ip, p$ip, info = info)
      expect_identical(s$weight, p$weight, info = info)
      expect_identical(sf::st_coordinates(s), sf::st_coordinates(p), info = info)
      expect_identical(attr(s, "design")$sint, attr(p, "design")$sint, info = info)
      expect_identical(after_raster, after_points, info = info)
    }
  }
})

test_that("the same sample comes from the SpatRaster and from its file", {
  skip_without_terra()
  local_workdir()
  r <- test_raster(20, 25, holes = 3:9)
  terra::writeRaster(r, "frame.tif", datatype = "FLT8S")
  cases <- list(list(n = 12), list(n = 12, weights = "wt"),
                list(n = c("1" = 4, "2" = 4, "3" = 2, "4" = 2), strata = "class", n_over = 1, n_near = 2),
                list(n = 12, panels = c(a = 6, b = 6)), list(n = 12, method = "lpm", weights = "wt"))
  for (case in cases) {
    set.seed(4)
    a <- do.call(balanced_sample, c(list(r), case, quiet = TRUE))
    set.seed(4)
    b <- do.call(balanced_sample, c(list("frame.tif"), case, quiet = TRUE))
    columns <- c("id", "ip", "siteuse", "replaces", "class", "wt")
    expect_identical(as.data.frame(a)[columns], as.data.frame(b)[columns], info = paste(names(case), collapse = ", "))
  }
  set.seed(4)
  a <- balanced_sample(r, 12, weights = "wt", quiet = TRUE)
  fr <- design_frame("frame.tif")
  expect_s3_class(fr, "quadrix_raster")
  set.seed(4)
  expect_identical(balanced_sample(fr, 12, weights = "wt", quiet = TRUE)$id, a$id)
})

test_that("weights from a layer give ip = n v / sum(v), realised over many seeds", {
  skip_without_terra()
  holes <- c(2, 11, 12, 40)
  r <- test_raster(6, 8, holes = holes)
  v <- terra::values(r)[, 2]
  n <- 6
  units <- which(!is.na(v))
  pi <- n * v[units] / sum(v[units])
  expect_lt(max(pi), 1)
  R <- 300
  hits <- numeric(length(v))
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(r, n, weights = "wt", quiet = TRUE)
    if (seed == 1) expect_equal(s$ip, n * v[s$id] / sum(v[units]), tolerance = 1e-12)
    expect_identical(anyDuplicated(s$id), 0L)
    hits[s$id] <- hits[s$id] + 1
  }
  # Cells without a value are never chosen.
  expect_identical(sum(hits[holes]), 0)
  # Each cell is chosen in a binomial number of the R independent draws:
  # every standardised count within the bound that all of them, taken apart,
  # exceed with probability below 1e-4 (Bonferroni over the cells).
  z <- (hits[units] - R * pi) / sqrt(R * pi * (1 - pi))
  expect_lt(max(abs(z)), stats::qnorm(1 - 1e-4 / (2 * length(units))))
  # By class: the sites of R draws against n R times each class's share of
  # the weight; the design spreads them at least as evenly as independent
  # draws would, so Pearson's statistic is held to the chi-square bound of
  # k - 1 degrees of freedom at 1e-4.
  cl <- terra::values(r)[, 1]
  obs <- tapply(hits[units], cl[units], sum)
  expected <- R * tapply(pi, cl[units], sum)
  expect_lt(sum((obs - expected)^2 / expected), stats::qchisq(1 - 1e-4, length(obs) - 1))
})

test_that("strata by a layer give exact sizes, each site in its class, with the category table's labels", {
  skip_without_terra()
  r <- test_raster(40, 50, k = 3, holes = 1:60)
  sizes <- c("1" = 5, "2" = 4, "3" = 3)
  set.seed(2)
  s <- balanced_sample(r, sizes, strata = "class", n_over = 1, quiet = TRUE)
  base <- s$siteuse == "base"
  expect_identical(c(table(s$stratum[base])), c("1" = 5L, "2" = 4L, "3" = 3L))
  expect_identical(c(table(s$stratum[!base])), c("1" = 1L, "2" = 1L, "3" = 1L))
  expect_identical(s$stratum, as.character(s$class))
  expect_false(any(s$id %in% 1:60))
  # Each stratum's base sites at n_h over its count of cells; its
  # over-sample site at 1 over the cells the base sample left.
  counts <- table(terra::values(r)[, 1])
  expect_equal(s$ip[base], unname(sizes[s$stratum[base]] / c(counts)[s$stratum[base]]))
  expect_equal(s$ip[!base], unname(1 / (c(counts)[s$stratum[!base]] - sizes[s$stratum[!base]])))
  expect_identical(anyDuplicated(s$id), 0L)

  f <- r[[1]]
  levels(f) <- data.frame(value = 1:3, cover = c("forest", "grass", "water"))
  set.seed(2)
  t <- balanced_sample(f, c(forest = 5, grass = 4, water = 3), strata = "cover", quiet = TRUE)
  expect_identical(c(table(t$stratum)), c(forest = 5L, grass = 4L, water = 3L))
  expect_identical(t$stratum, as.character(t$cover))
})

test_that("a stratum in a single class is sampled as that class alone", {
  skip_without_terra()
  # Its sites must be those of the plain design on the class's cells.
  r <- test_raster(12, 15, k = 2, holes = 1:3)
  one <- terra::ifel(r[[1]] == 2, 2, NA)
  names(one) <- "class"
  set.seed(5)
  a <- balanced_sample(c(one, r[[2]]), c("2" = 6), strata = "class", quiet = TRUE)
  set.seed(5)
  b <- balanced_sample(one, 6, quiet = TRUE)
  expect_identical(a$id, b$id)
  expect_identical(a$ip, b$ip)
})

test_that("rasters in geographic coordinates are refused unless allowed", {
  skip_without_terra()
  g <- terra::rast(nrows = 10, ncols = 10, xmin = 0, xmax = 1, ymin = 40, ymax = 41, crs = "EPSG:4326")
  terra::values(g) <- 1
  msg <- paste("the raster is in geographic coordinates (longitude and latitude), where cells of equal",
               "side are not of equal area: project it first with terra::project(), preferably to an",
               "equal-area projection, or set allow_longlat = TRUE to design on the degrees as they are")
  err <- expect_error(balanced_sample(g, 3), class = "quadrix_error")
  expect_identical(conditionMessage(err), msg)
  expect_error(design_frame(g), msg, fixed = TRUE)
  s <- balanced_sample(g, 3, allow_longlat = TRUE, quiet = TRUE)
  expect_identical(nrow(s), 3L)
  expect_true(sf::st_is_longlat(s))
})

test_that("wrong layers, weights and options of a raster design say what to do", {
  skip_without_terra()
  r <- test_raster(6, 6, holes = 1)
  neg <- r
  neg[[2]][5] <- -1
  inf <- r
  inf[[2]][9] <- Inf
  cases <- list(
    list(call = function() balanced_sample(r, 3, weights = "none"),
         msg = "argument 'weights' must be NULL or the name of a layer of the raster (class, wt)"),
    list(call = function() balanced_sample(r, 3, strata = "none"),
         msg = "argument 'strata' must be NULL or the name of a layer of the raster (class, wt)"),
    list(call = function() balanced_sample(neg, 3, weights = "wt"),
         msg = "argument 'weights': layer 'wt' holds -1 at cell 5; weights must be non-negative and finite (NA leaves a cell out)"),
    list(call = function() balanced_sample(inf, 3, weights = "wt"),
         msg = "argument 'weights': layer 'wt' holds Inf at cell 9; weights must be non-negative and finite (NA leaves a cell out)"),
    list(call = function() balanced_sample(r, c("1" = 2, "2" = 2), strata = "class"),
         msg = "argument 'n' has no size for the strata '3', '4'"),
    list(call = function() balanced_sample(r, c("1" = 2, "2" = 2, "3" = 1, "4" = 1, "9" = 1), strata = "class"),
         msg = "argument 'n' names strata with no records: '9'"),
    list(call = function() balanced_sample(r, 36),
         msg = "argument 'n' must be at most 35 for this frame, the number of its points of positive weight"),
    list(call = function() balanced_sample(r, 30, weights = "wt"),
         msg = sprintf("argument 'n' must be at most %d for this raster: a cell weighing more than the total weight / n would need an inclusion probability above 1; cells taken with certainty are offered on the cells as points (terra::as.points())",
                       as.integer(floor(sum(terra::values(r)[-1, 2]) / max(terra::values(r)[-1, 2]) * (1 + 1e-12))))),
    list(call = function() balanced_sample(r, 3, legacy = "class"),
         msg = "argument 'legacy': legacy sites are not offered on a raster frame; give the legacy sites and the raster's cells as points (terra::as.points()) to design with them"),
    list(call = function() balanced_sample(r, c("1" = 1, "2" = 1, "3" = 1, "4" = 1), strata = "class",
                                           panels = c(a = 2, b = 2)),
         msg = "argument 'panels': panels divide a design without strata"),
    list(call = function() balanced_sample(r, 4, panels = c(a = 2, b = 1)),
         msg = "argument 'panels' must sum to n = 4, not 3"),
    list(call = function() balanced_sample(r, 3, n_near = -1),
         msg = "argument 'n_near' must be a whole number of at least 0"))
  for (case in cases) {
    err <- expect_error(case$call(), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case$msg)
  }
  empty <- r[[1]]
  terra::values(empty) <- NA
  expect_error(balanced_sample(empty, 2, quiet = TRUE), "no record has a positive weight", class = "quadrix_argument_error")
})

test_that("a minimum distance keeps the base sites apart on a raster", {
  skip_without_terra()
  r <- test_raster(30, 30)
  set.seed(6)
  s <- balanced_sample(r, 8, min_dist = 60, max_try = 20, quiet = TRUE)
  expect_gte(min(stats::dist(sf::st_coordinates(s))), 60)
})

test_that("the over-sample is drawn from the cells the base sample left", {
  skip_without_terra()
  r <- test_raster(5, 6, holes = c(2, 3, 17, 29))
  units <- setdiff(1:30, c(2, 3, 17, 29))
  for (seed in 1:5) {
    set.seed(seed)
    s <- balanced_sample(r, 20, n_over = 6, quiet = TRUE)
    over <- s$siteuse == "over"
    expect_identical(sum(over), 6L, info = seed)
    # Every cell once: 26 cells, 20 in the base sample, the 6 left over.
    expect_identical(sort(s$id), as.integer(units), info = seed)
    expect_equal(s$ip[over], rep(1, 6), info = seed)
    expect_equal(s$ip[!over], rep(20 / 26, 20), info = seed)
  }
})

test_that("categories on a raster give the ip and the sample of the point frame of its cells' centres", {
  skip_without_terra()
  r <- test_raster(30, 40, holes = c(1:50, 777))
  pts <- centre_points(r)
  cn <- c("1" = 3, "2" = 5, "3" = 6, "4" = 6)
  cases <- list(
    list(name = "equal", n = 20, weights = NULL, strata = NULL, category_n = cn, n_over = 0),
    list(name = "weighted", n = 20, weights = "wt", strata = NULL, category_n = cn, n_over = 0),
    list(name = "weighted, over-sample", n = 20, weights = "wt", strata = NULL, category_n = cn, n_over = 3))
  for (case in cases) {
    for (seed in 1:3) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      s <- balanced_sample(r, case$n, weights = case$weights, categories = "class",
                           category_n = case$category_n, n_over = case$n_over, quiet = TRUE)
      set.seed(seed)
      p <- balanced_sample(pts, case$n, weights = case$weights, categories = "class",
                           category_n = case$category_n, n_over = case$n_over, quiet = TRUE)
      base <- s$siteuse == "base"
      expect_identical(s$id[base], pts$cell[p$id[p$siteuse == "base"]], info = info)
      expect_equal(s$ip[base], p$ip[p$siteuse == "base"], tolerance = 1e-12, info = info)
      expect_identical(s$category, as.character(s$class), info = info)
    }
  }
  # The inclusion probabilities themselves: category_n[c] * w / sum of w in c.
  v <- terra::values(r)
  units <- which(!is.na(v[, 1]))
  mass <- c(tapply(v[units, 2], v[units, 1], sum))
  set.seed(9)
  s <- balanced_sample(r, 20, weights = "wt", categories = "class", category_n = cn, quiet = TRUE)
  expect_equal(s$ip, unname(cn[as.character(s$class)] * s$wt / mass[as.character(s$class)]), tolerance = 1e-12)
  expect_equal(s$weight, 1 / s$ip, tolerance = 1e-12)

  # By stratum, a list of sizes named by the strata; categories from a
  # second layer with a category table.
  half <- terra::ifel(r[[1]] > 2, 1, 0)
  levels(half) <- data.frame(value = 0:1, part = c("low", "high"))
  names(half) <- "half"
  two <- c(half, r)
  lists <- list(low = c("1" = 2, "2" = 4), high = c("3" = 5, "4" = 1))
  pts$half <- ifelse(pts$class > 2, "high", "low")
  for (seed in 1:3) {
    set.seed(seed)
    s <- balanced_sample(two, c(low = 6, high = 6), strata = "half", weights = "wt", categories = "class",
                         category_n = lists, quiet = TRUE)
    expect_identical(s$stratum, as.character(s$half))
    # The strata split the classes, so a class's weight is its stratum's.
    want <- unlist(unname(lists))[as.character(s$class)] * s$wt / mass[as.character(s$class)]
    expect_equal(s$ip, unname(want), tolerance = 1e-12, info = sprintf("seed %d", seed))
  }

  f <- r[[1]]
  levels(f) <- data.frame(value = 1:4, cover = c("forest", "grass", "water", "town"))
  set.seed(3)
  t <- balanced_sample(f, 8, categories = "cover", category_n = c(forest = 2, grass = 2, water = 3, town = 1),
                       quiet = TRUE)
  expect_identical(t$category, as.character(t$cover))
})

test_that("categories on a raster give their expected sizes over many seeds", {
  skip_without_terra()
  r <- test_raster(12, 15, k = 3, holes = c(3, 40:44))
  v <- terra::values(r)
  units <- which(!is.na(v[, 1]))
  cn <- c("1" = 1.5, "2" = 2, "3" = 4.5)
  n <- sum(cn)
  mass <- c(tapply(v[units, 2], v[units, 1], sum))
  pi <- unname(cn[as.character(v[units, 1])] * v[units, 2] / mass[as.character(v[units, 1])])
  expect_lt(max(pi), 1)
  R <- 300
  hits <- numeric(nrow(v))
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(r, n, weights = "wt", categories = "class", category_n = cn, quiet = TRUE)
    expect_identical(anyDuplicated(s$id), 0L)
    hits[s$id] <- hits[s$id] + 1
  }
  expect_identical(sum(hits[-units]), 0)
  # Each cell's count is binomial over the R independent draws: every
  # standardised count within the Bonferroni bound at 1e-4 over the cells.
  z <- (hits[units] - R * pi) / sqrt(R * pi * (1 - pi))
  expect_lt(max(abs(z)), stats::qnorm(1 - 1e-4 / (2 * length(units))))
  # The sites by category against R category_n: the grid spreads them at
  # least as evenly as independent draws, so Pearson's statistic is held to
  # the chi-square bound of k - 1 degrees of freedom at 1e-4.
  obs <- tapply(hits[units], v[units, 1], sum)
  expected <- R * cn[names(obs)]
  expect_lt(sum((obs - expected)^2 / expected), stats::qchisq(1 - 1e-4, length(obs) - 1))
})

test_that("wrong categories of a raster design say what to do", {
  skip_without_terra()
  r <- test_raster(6, 6, k = 3, holes = 1)
  gap <- r
  gap[[1]][7] <- NA
  ones <- sum(terra::values(r)[, 1] == 1, na.rm = TRUE)
  cases <- list(
    list(call = function() balanced_sample(r, 3, categories = "none", category_n = c("1" = 3)),
         msg = "argument 'categories' must be NULL or the name of a layer of the raster (class, wt)"),
    list(call = function() balanced_sample(r, 3, category_n = c("1" = 3)),
         msg = "argument 'category_n' needs 'categories', the column of the categories"),
    list(call = function() balanced_sample(r, 3, categories = "class"),
         msg = "argument 'category_n' must give the expected size of each category of 'categories'"),
    list(call = function() balanced_sample(r, 3, categories = "class", category_n = c("1" = 1, "2" = 1)),
         msg = "argument 'category_n' has no size for the categories '3'"),
    list(call = function() balanced_sample(r, 4, categories = "class", category_n = c("1" = 1, "2" = 1, "3" = 1)),
         msg = "argument 'category_n' must sum to the sample size 4, not 3"),
    list(call = function() balanced_sample(r, 4, categories = "class", category_n = c("1" = 1, "2" = 1, "3" = 1, "7" = 1)),
         msg = "argument 'category_n' names categories with no records: '7'"),
    list(call = function() balanced_sample(gap, 3, weights = "wt", categories = "class", category_n = c("1" = 1, "2" = 1, "3" = 1)),
         msg = "argument 'categories': layer 'class' holds no category (NA) at cell 7, which holds a weight; every cell in the design needs a category"),
    list(call = function() balanced_sample(r, ones + 3, categories = "class", category_n = c("1" = ones + 1, "2" = 1, "3" = 1)),
         msg = "argument 'category_n' asks the categories '1' for more sites than their cells allow: a cell would need an inclusion probability above 1; cells taken with certainty are offered on the cells as points (terra::as.points())"),
    list(call = function() balanced_sample(r, c("1" = 2, "2" = 2, "3" = 2), strata = "class", categories = "class",
                                           category_n = list("1" = c("1" = 2), "2" = c("2" = 2), "3" = c("3" = 1))),
         msg = "argument 'category_n' must sum to the sample size 2, not 1 (stratum '3')"))
  for (case in cases) {
    err <- expect_error(case$call(), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case$msg)
  }
})

test_that("spatial balance on a raster frame is the balance on its cells' centres", {
  skip_without_terra()
  r <- test_raster(20, 25, k = 3, holes = c(1:30, 222))
  pts <- centre_points(r)
  v <- terra::values(r)
  units <- which(!is.na(v[, 1]))
  mass <- c(tapply(v[units, 2], v[units, 1], sum))
  cn <- c("1" = 2, "2" = 3, "3" = 5)
  cases <- list(
    list(name = "equal", args = list(n = 10), ip = rep(10 / length(units), length(units))),
    list(name = "weighted", args = list(n = 10, weights = "wt"), ip = 10 * v[units, 2] / sum(v[units, 2])),
    list(name = "strata", args = list(n = c("1" = 3, "2" = 3, "3" = 4), strata = "class"),
         ip = c("1" = 3, "2" = 3, "3" = 4)[as.character(v[units, 1])] / c(table(v[units, 1]))[as.character(v[units, 1])]),
    list(name = "categories", args = list(n = 10, weights = "wt", categories = "class", category_n = cn),
         ip = cn[as.character(v[units, 1])] * v[units, 2] / mass[as.character(v[units, 1])]))
  for (case in cases) {
    set.seed(5)
    s <- do.call(balanced_sample, c(list(r), case$args, quiet = TRUE))
    got <- spatial_balance(s, r)
    want <- spatial_balance(s, pts, ip = unname(case$ip))
    expect_equal(c(got), c(want), tolerance = 1e-12, info = case$name)
    expect_equal(attr(got, "sums"), attr(want, "sums"), tolerance = 1e-12, info = case$name)
    expect_equal(sum(attr(got, "sums")), 10, tolerance = 1e-12, info = case$name)
  }
  # Sites not drawn on the raster: equal probabilities over its cells, or
  # those of a layer, or one number per cell.
  xy <- as.data.frame(sf::st_coordinates(s))
  names(xy) <- c("x", "y")
  expect_equal(c(spatial_balance(xy, r)), c(spatial_balance(xy, pts)), tolerance = 1e-12)
  expect_equal(c(spatial_balance(xy, r, ip = "wt")), c(spatial_balance(xy, pts, ip = "wt")), tolerance = 1e-12)
  expect_equal(c(spatial_balance(xy, r, ip = v[, 2] / 10)), c(spatial_balance(xy, pts, ip = pts$wt / 10)),
               tolerance = 1e-12)

  errors <- list(
    list(call = function() spatial_balance(xy, r, ip = "none"),
         msg = "argument 'ip': the raster has no layer 'none' (class, wt)"),
    list(call = function() spatial_balance(xy, r, ip = 1:3),
         msg = "argument 'ip' must be NULL, the name of a layer of the raster, or 500 numbers, one per cell (NA leaves a cell out)"),
    list(call = function() spatial_balance(xy, terra::rast(nrows = 4000, ncols = 2501, crs = "EPSG:3857")),
         msg = "argument 'frame': the raster has 10,004,000 cells, more than the 10,000,000 whose centres the measure can hold as points; aggregate it (terra::aggregate()) or measure on a part of it as points (terra::as.points())"),
    list(call = function() spatial_balance(sf::st_transform(s, 4326), r),
         msg = "argument 'sample' is in another coordinate system than 'frame': transform it with sf::st_transform()"))
  for (case in errors) {
    err <- expect_error(case$call(), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case$msg)
  }
})

test_that("a stratified raster design in the points' order draws the design on the point frame of its cells' centres", {
  skip_without_terra()
  # Stratum after stratum, base sample then over-sample, as on points: the
  # same sites, probabilities and state of the generator after the design.
  withr::local_options(quadrix.raster_order = "points")
  r <- test_raster(30, 40, k = 3, holes = c(1:50, 777))
  pts <- centre_points(r)
  sizes <- c("1" = 6, "2" = 5, "3" = 4)
  cn <- list("1" = c("1" = 6), "2" = c("2" = 5), "3" = c("3" = 4))
  cases <- list(
    list(name = "equal", weights = NULL, n_over = 0, kept = 2^21),
    list(name = "weighted", weights = "wt", n_over = 0, kept = 2^21),
    list(name = "equal, over-sample", weights = NULL, n_over = 2, kept = 2^21),
    list(name = "weighted, over-sample, windows", weights = "wt", n_over = c("1" = 1, "2" = 0, "3" = 3), kept = 0),
    list(name = "equal, windows", weights = NULL, n_over = 0, kept = 0),
    list(name = "categories", weights = "wt", n_over = 0, kept = 2^21, categories = "class", category_n = cn),
    # Strata in bands of rows, each with a box of its own (the first one's
    # grid weighed again on it).
    list(name = "bands, over-sample", weights = "wt", n_over = 2, kept = 2^21, bands = TRUE))
  banded <- r
  banded[[1]] <- terra::init(r[[1]], fun = "row") %/% 11 + 1
  banded <- terra::mask(banded, r[[2]])
  bpts <- centre_points(banded)
  for (case in cases) {
    if (isTRUE(case$bands)) {
      r <- banded
      pts <- bpts
    }
    withr::local_options(quadrix.raster_kept_units = case$kept)
    for (seed in 1:3) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      s <- balanced_sample(r, sizes, strata = "class", weights = case$weights, n_over = case$n_over,
                           categories = case$categories, category_n = case$category_n, quiet = TRUE)
      after_raster <- stats::runif(1)
      set.seed(seed)
      p <- balanced_sample(pts, sizes, strata = "class", weights = case$weights, n_over = case$n_over,
                           categories = case$categories, category_n = case$category_n, quiet = TRUE)
      after_points <- stats::runif(1)
      expect_identical(s$id, pts$cell[p$id], info = info)
      expect_identical(s$siteuse, p$siteuse, info = info)
      expect_identical(s$stratum, p$stratum, info = info)
      expect_equal(s$ip, p$ip, tolerance = 1e-12, info = info)
      expect_identical(sf::st_coordinates(s), sf::st_coordinates(p), info = info)
      expect_identical(attr(s, "design")$strata$sint, attr(p, "design")$strata$sint, info = info)
      expect_identical(after_raster, after_points, info = info)
    }
  }
})

`%||%` <- function(a, b) if (is.null(a)) b else a

test_that("panels and near sites on a raster in the points' order are those of the point frame of its cells' centres", {
  skip_without_terra()
  # Designs without strata draw as on points in either order.
  withr::local_options(quadrix.raster_order = "points")
  dense <- test_raster(30, 40, k = 3, holes = c(1:50, 777))
  # Few cells with a value, far apart: each near site's window of cells
  # grows several times before it holds the nearest.
  sparse <- test_raster(60, 60, k = 2, holes = setdiff(1:3600, seq(7, 3600, by = 37)))
  strata <- c("1" = 6, "2" = 5, "3" = 4)
  cases <- list(
    list(name = "three panels of four", r = dense, args = list(n = 12, panels = c(a = 4, b = 4, c = 4))),
    list(name = "panels, over-sample, near sites, weights", r = dense,
         args = list(n = 12, panels = c(y1 = 5, y2 = 7), n_over = 3, n_near = 2, weights = "wt")),
    list(name = "strata, near sites", r = dense, args = list(n = strata, strata = "class", n_near = 3)),
    list(name = "strata, over-sample, near sites, weights", r = dense,
         args = list(n = strata, strata = "class", n_near = 2, n_over = 1, weights = "wt")),
    list(name = "sparse cells, near sites", r = sparse,
         args = list(n = c("1" = 4, "2" = 3), strata = "class", n_near = 4)))
  for (case in cases) {
    pts <- centre_points(case$r)
    for (seed in 1:3) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      s <- do.call(balanced_sample, c(list(case$r), case$args, quiet = TRUE))
      after_raster <- stats::runif(1)
      set.seed(seed)
      p <- do.call(balanced_sample, c(list(pts), case$args, quiet = TRUE))
      after_points <- stats::runif(1)
      expect_identical(s$id, pts$cell[p$id], info = info)
      for (column in c("siteuse", "replaces", "stratum", "panel"))
        expect_identical(s[[column]], p[[column]], info = paste(info, column))
      expect_equal(s$ip, p$ip, tolerance = 1e-12, info = info)
      expect_equal(s$panel_ip, p$panel_ip, tolerance = 1e-12, info = info)
      expect_identical(after_raster, after_points, info = info)
    }
    # A near site is a unit of its base site's stratum, with its ip; a
    # panel's sites are the panel's share of the base design.
    near <- s$siteuse == "near"
    expect_identical(sum(near), sum(s$siteuse == "base") * as.integer(case$args$n_near %||% 0), info = case$name)
    expect_identical(s$stratum[near], s$stratum[s$replaces[near]], info = case$name)
    expect_identical(s$ip[near], s$ip[s$replaces[near]], info = case$name)
    expect_false(any(s$id[near] %in% s$id[s$siteuse == "base"]), info = case$name)
    if (!is.null(case$args$panels)) {
      panels <- case$args$panels
      base <- s$siteuse == "base"
      expect_identical(c(table(factor(s$panel[base], names(panels)))), stats::setNames(as.integer(panels), names(panels)),
                       info = case$name)
      expect_equal(s$panel_ip[base], s$ip[base] * panels[s$panel[base]] / sum(panels), ignore_attr = TRUE,
                   info = case$name)
    }
  }
})

test_that("the local pivotal and cube methods on a raster are those on the point frame of its cells' centres", {
  skip_without_terra()
  r <- test_raster(30, 40, k = 3, holes = c(1:50, 777))
  f <- r[[1]]
  levels(f) <- data.frame(value = 1:3, cover = c("forest", "grass", "water"))
  labelled <- c(f, r[[2]])
  pts <- centre_points(r)
  lpts <- pts
  lpts$cover <- c("forest", "grass", "water")[pts$class]
  strata <- c("1" = 6, "2" = 5, "3" = 4)
  cases <- list(
    list(name = "lpm", r = r, p = pts, args = list(n = 15, method = "lpm")),
    list(name = "lpm, weighted strata", r = r, p = pts,
         args = list(n = strata, method = "lpm", strata = "class", weights = "wt")),
    list(name = "lpm, categories by their labels", r = labelled, p = lpts,
         args = list(n = 12, method = "lpm", categories = "cover", category_n = c(forest = 2, grass = 4, water = 6))),
    list(name = "cube", r = r, p = pts, args = list(n = 15, method = "cube", balance = "wt")),
    list(name = "cube, strata", r = r, p = pts,
         args = list(n = strata, method = "cube", strata = "class", balance = "wt", weights = "wt")))
  for (case in cases) {
    for (seed in 1:2) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      s <- do.call(balanced_sample, c(list(case$r), case$args, quiet = TRUE))
      set.seed(seed)
      p <- do.call(balanced_sample, c(list(case$p), case$args, quiet = TRUE))
      expect_s3_class(s, c("quadrix_sample", "sf"))
      expect_identical(s$id, pts$cell[p$id], info = info)
      expect_identical(s$ip, p$ip, info = info)
      expect_identical(s$stratum, p$stratum, info = info)
      expect_identical(s$category, p$category, info = info)
      expect_identical(unname(sf::st_coordinates(s)), unname(terra::xyFromCell(r, s$id)), info = info)
      expect_identical(attr(s, "design")$method, case$args$method, info = info)
    }
    # The balance measure on the raster takes the design's probabilities.
    expect_equal(c(spatial_balance(s, case$r)), c(spatial_balance(s, pts, ip = attr(p, "design")$ip)),
                 tolerance = 1e-12, info = case$name)
  }
})

test_that("the local pivotal and cube methods refuse rasters beyond their budget of points, and what they do not offer", {
  skip_without_terra()
  r <- test_raster(20, 30, holes = 1:10)
  withr::local_options(quadrix.raster_points_mb = 0.01)
  room <- floor(0.01 * 2^20 / (8 * (2 + 2 + 10)))
  cases <- list(
    list(call = function() balanced_sample(r, 5, method = "lpm"),
         msg = sprintf("argument 'method': method = \"lpm\" holds a raster's cells with a value as points, in a budget of 0.01 MB (option quadrix.raster_points_mb) that has room for %d cells of this raster's 2 layers, and this raster has more; use the default method (method = \"grid\"), which reads the raster block by block, or aggregate the raster first (terra::aggregate())", room)),
    list(call = function() balanced_sample(r, 5, method = "cube", balance = "wt"),
         msg = sprintf("argument 'method': method = \"cube\" holds a raster's cells with a value as points, in a budget of 0.01 MB (option quadrix.raster_points_mb) that has room for %d cells of this raster's 2 layers, and this raster has more; use the default method (method = \"grid\"), which reads the raster block by block, or aggregate the raster first (terra::aggregate())", room)))
  for (case in cases) {
    err <- expect_error(case$call(), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case$msg)
  }
  withr::local_options(quadrix.raster_points_mb = 1024)
  err <- expect_error(balanced_sample(r, 5, method = "lpm", n_over = 2), class = "quadrix_argument_error")
  expect_identical(conditionMessage(err), "argument 'n_over': method = \"lpm\" does not support it; use the default method (method = \"grid\") for over-sample sites")
  err <- expect_error(balanced_sample(r, 5, method = "cube", balance = "none"), class = "quadrix_argument_error")
  expect_identical(conditionMessage(err), "argument 'balance' names columns the frame's attributes do not have: 'none'")
  expect_identical(nrow(balanced_sample(r, 5, method = "lpm", quiet = TRUE)), 5L)
})

test_that("a stratum whose units' draws were miscounted is drawn again from where they truly end", {
  skip_without_terra()
  withr::local_options(quadrix.raster_order = "points")
  # The count of the chosen cells can exceed the placement's draws where a
  # unit on a grid line is weighed in two cells: the first skip made one
  # short here, every later phase must still start where the design on
  # points starts it.
  r <- test_raster(30, 40, k = 3, holes = c(1:50, 777))
  pts <- centre_points(r)
  sizes <- c("1" = 6, "2" = 5, "3" = 4)
  set.seed(8)
  p <- balanced_sample(pts, sizes, strata = "class", n_over = 2, quiet = TRUE)
  after_points <- stats::runif(1)
  ns <- asNamespace("quadrix")
  once <- new.env()
  suppressMessages(trace("skip_draws", bquote(if (is.null(.(once)$done)) {
    assign("done", TRUE, envir = .(once))
    k <- k - 1
  }), where = ns, print = FALSE))
  withr::defer(suppressMessages(untrace("skip_draws", where = ns)))
  set.seed(8)
  s <- balanced_sample(r, sizes, strata = "class", n_over = 2, quiet = TRUE)
  after_raster <- stats::runif(1)
  expect_identical(s$id, pts$cell[p$id])
  expect_identical(s$siteuse, p$siteuse)
  expect_identical(after_raster, after_points)
  expect_true(isTRUE(once$done))
})

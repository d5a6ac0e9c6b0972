# Inclusion probabilities of complete designs over fixed lists of seeds:
# the base sample with an over-sample, legacy sites with an over-sample,
# certainty units and frames of points at one place. Each test counts how
# often every point is a base site over R designs and compares the counts
# with R times the stated ip.
#
# The bound: over R independent designs, a point's count is binomial
# (R, ip), and the standardised squares summed over the points, X =
# sum((count - R ip)^2 / (R ip (1 - ip))), have mean the number of points.
# Within one design the sites of a systematic sample are negatively
# associated (their number is fixed), which makes X smaller than the
# chi-square of as many degrees of freedom, never larger; X above that
# chi-square's 1 - 1e-6 quantile is a fault, never chance, and the seeds are
# fixed so that every run gives the same X.

# A frame of points given by their coordinates, with attributes.
point_frame <- function(xy, ...) {
  sf::st_sf(..., geometry = sf::st_sfc(lapply(seq_len(nrow(xy)), function(i) sf::st_point(xy[i, ]))))
}

# Base-site counts per record over the seeds; `draw` returns a sample.
base_counts <- function(N, seeds, draw) {
  counts <- numeric(N)
  for (seed in seeds) {
    set.seed(seed)
    s <- draw()
    b <- s$id[s$siteuse %in% c("base", "legacy")]
    counts <- counts + tabulate(b, N)
  }
  counts
}

chi_square <- function(counts, ip, R) {
  open <- ip > 0 & ip < 1
  sum((counts[open] - R * ip[open])^2 / (R * ip[open] * (1 - ip[open])))
}

test_that("with an over-sample the base sample is an exact design of size n", {
  skip_if_not_installed("sf")
  # Two clusters of 200 and 100 points: the base total of the big
  # cluster's indicator is unbiased for 200.
  set.seed(11)
  xy <- rbind(cbind(runif(200, 0, 10), runif(200, 0, 10)), cbind(runif(100, 50, 55), runif(100, 0, 5)))
  fr <- design_frame(point_frame(xy, big = rep(c(TRUE, FALSE), c(200, 100))))
  R <- 500
  totals <- numeric(R)
  sound <- logical(R)
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(fr, 20, n_over = 10)
    base <- s$siteuse == "base"
    totals[seed] <- sum((base & s$big) / s$ip)
    # The over sites are drawn from the points the base left, each with
    # probability n_over / 280.
    sound[seed] <- sum(base) == 20 && !length(intersect(s$id[!base], s$id[base])) &&
      isTRUE(all.equal(s$ip[!base], rep(10 / 280, 10)))
  }
  expect_true(all(sound))
  # One design's total varies by 15 at most (a site more or less in the
  # cluster): five standard errors of the mean of R designs.
  expect_lt(abs(mean(totals) - 200), 5 * sd(totals) / sqrt(R))

  # Five blobs, n_over = 44: every point's base frequency is its ip.
  set.seed(3)
  cx <- c(0, 100, 0, 100, 50)
  cy <- c(0, 0, 100, 100, 50)
  xy <- do.call(rbind, lapply(1:5, function(b) cbind(cx[b] + runif(30, 0, 20), cy[b] + runif(30, 0, 20))))
  fr <- design_frame(point_frame(xy, k = 1:150))
  R <- 1000
  counts <- base_counts(150, seq_len(R), function() balanced_sample(fr, 10, n_over = 44))
  ip <- rep(10 / 150, 150)
  expect_lt(chi_square(counts, ip, R), qchisq(1 - 1e-6, 150))
})

test_that("legacy sites with an over-sample leave every base site a positive ip and its frequency", {
  skip_if_not_installed("sf")
  set.seed(5)
  xy <- cbind(runif(500, 0, 100), runif(500, 0, 100))
  x <- point_frame(xy, old = seq_len(500) == 250)
  fr <- design_frame(x)
  R <- 600
  counts <- numeric(500)
  sound <- logical(R)
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(fr, 10, legacy = "old", n_over = 5)
    b <- s$id[s$siteuse %in% c("base", "legacy")]
    sound[seed] <- all(s$ip > 0) && identical(s$id[s$siteuse == "legacy"], 250L) && length(b) == 10
    counts <- counts + tabulate(b, 500)
  }
  expect_true(all(sound))
  ip <- attr(s, "design")$ip
  # The stated ip of the base design: the legacy site 1, and the points a
  # stated 0 never drawn.
  expect_equal(sum(ip), 10)
  expect_identical(ip[250], 1)
  expect_identical(counts[250], R)
  expect_identical(sum(counts[ip == 0]), 0)
  expect_lt(chi_square(counts, ip, R), qchisq(1 - 1e-6, sum(ip > 0 & ip < 1)))
})

test_that("points too heavy for their share are taken with certainty, and a message names them", {
  skip_if_not_installed("sf")
  # Point 1 passes 1 at once (6 * 40 / 92); point 2 only once point 1 is
  # certain (5 * 12 / 52), the others share the remaining 4 sites.
  set.seed(8)
  xy <- cbind(runif(42, 0, 50), runif(42, 0, 50))
  x <- point_frame(xy, w = c(40, 12, rep(1, 40)), zone = rep("all", 42))
  fr <- design_frame(x)
  ip <- c(1, 1, rep(4 / 40, 40))
  set.seed(1)
  m <- expect_message(s <- balanced_sample(fr, 6, weights = "w"), class = "quadrix_certainty")
  expect_identical(m$records, 1:2)
  expect_identical(conditionMessage(m),
                   "records 1, 2 taken with certainty (inclusion probability 1): their weights pass the sampling interval\n")
  expect_identical(s$siteuse, rep("base", 6))
  expect_equal(attr(s, "design")$ip, ip)
  cases <- list(
    list(name = "plain", draw = function() balanced_sample(fr, 6, weights = "w")),
    list(name = "stratum", draw = function() balanced_sample(fr, c(all = 6), weights = "w", strata = "zone")),
    list(name = "over-sample", draw = function() balanced_sample(fr, 6, weights = "w", n_over = 3)))
  R <- 400
  for (case in cases) {
    counts <- suppressMessages(base_counts(42, seq_len(R), case$draw))
    expect_identical(counts[1:2], c(R, R), info = case$name)
    expect_identical(sum(counts), 6 * R, info = case$name)
    expect_lt(chi_square(counts, ip, R), qchisq(1 - 1e-6, 40))
  }
  set.seed(2)
  s <- suppressMessages(balanced_sample(fr, c(all = 6), weights = "w", strata = "zone"))
  expect_identical(s$ip[s$id %in% 1:2], c(1, 1))
  # The one-record message, in a stratum.
  m <- expect_message(balanced_sample(fr, c(all = 3), weights = "w", strata = "zone"), class = "quadrix_certainty")
  expect_identical(conditionMessage(m),
                   "record 1 taken with certainty (inclusion probability 1) (stratum 'all'): its weight passes the sampling interval\n")
})

test_that("one point, or points all at one place, are a frame like any other", {
  skip_if_not_installed("sf")
  one <- point_frame(cbind(3, 4), k = 1L)
  s <- balanced_sample(one, 1)
  expect_identical(s$id, 1L)
  expect_identical(s$ip, 1)
  expect_equal(sf::st_coordinates(s)[1, ], c(X = 3, Y = 4))
  same <- design_frame(point_frame(matrix(c(2, 7), 5, 2, byrow = TRUE), w = c(1, 2, 3, 4, 0)))
  R <- 500
  cases <- list(
    list(name = "equal weights", weights = NULL, n = 2, ip = rep(2 / 5, 5)),
    list(name = "weighted", weights = "w", n = 2, ip = c(1, 2, 3, 4, 0) / 5))
  for (case in cases) {
    counts <- base_counts(5, seq_len(R), function() balanced_sample(same, case$n, weights = case$weights))
    expect_identical(sum(counts), case$n * R, info = case$name)
    expect_identical(counts[case$ip == 0], rep(0, sum(case$ip == 0)), info = case$name)
    expect_lt(chi_square(counts, case$ip, R), qchisq(1 - 1e-6, sum(case$ip > 0)))
  }
  set.seed(1)
  s <- balanced_sample(same, 2, weights = "w")
  expect_identical(anyDuplicated(s$id), 0L)
  expect_equal(s$ip, c(1, 2, 3, 4)[s$id] / 5)
})

test_that("sizes and columns that do not fit the frame are errors that say what to do", {
  skip_if_not_installed("sf")
  set.seed(1)
  x <- point_frame(cbind(runif(20), runif(20)), zone = rep(c("a", "b"), 10), height = 1:20)
  cases <- list(
    list("n far above the points", list(x, 1e9),
         "argument 'n' must be at most 20 for this frame, the number of its points of positive weight"),
    list("weights misspelt", list(x, 2, weights = "heigth"),
         "argument 'weights': the frame has no numeric column 'heigth' (its columns: 'zone', 'height'); did you mean 'height'?"),
    list("weights of one NA", list(x, 2, weights = replace(1:20, 7, NA)),
         "argument 'weights': element 7 is NA; give each of the 20 records a non-negative finite weight"),
    list("weights column of one NA", list(transform(x, height = replace(height, 4, NA)), 2, weights = "height"),
         "argument 'weights': column 'height' is NA at record 4; give each record a non-negative finite weight"),
    list("strata misspelt", list(x, c(a = 1, b = 1), strata = "zones"),
         "argument 'strata': the frame has no column 'zones' (its columns: 'zone', 'height'); did you mean 'zone'?"),
    list("n above the finest grid", list(sf::st_sfc(sf::st_polygon(list(cbind(c(0, 1, 1, 0, 0), c(0, 0, 1, 1, 0))))), 1e9),
         "argument 'n' must be at most 16777216: the finest grid, of level 12, holds no more sites"))
  for (case in cases) {
    err <- expect_error(do.call(balanced_sample, case[[2]]), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

test_that("a legacy site lowers the probabilities of its nearest points, nearest first, however far it must reach", {
  skip_if_not_installed("sf")
  # Light points crowd the legacy site at the centre: the excess of its
  # probability is taken from many more points than a first guess asks
  # for. The reference orders every other point by distance.
  set.seed(21)
  xy <- rbind(c(0.5, 0.5), cbind(runif(2999), runif(2999)))
  light <- sqrt((xy[, 1] - 0.5)^2 + (xy[, 2] - 0.5)^2) < 0.2
  w <- ifelse(light, 0.001, 1)
  x <- point_frame(xy, w = w, old = seq_len(3000) == 1)
  ip <- 10 * w / sum(w)
  want <- ip
  want[1] <- 1
  other <- 2:3000
  d2 <- (xy[other, 1] - 0.5)^2 + (xy[other, 2] - 0.5)^2
  by <- other[order(d2, other)]
  held <- ip[by]
  before <- cumsum(held) - held
  want[by] <- pmax(0, held - pmax(0, (1 - ip[1]) - before))
  set.seed(1)
  s <- balanced_sample(x, 10, weights = "w", legacy = "old")
  expect_equal(attr(s, "design")$ip, want, tolerance = 1e-12)
  expect_gt(sum(want[other] < ip[other]), 100)
})

test_that("complete designs are quiet by default and explain themselves when verbose", {
  skip_if_not_installed("sf")
  set.seed(2)
  x <- point_frame(cbind(runif(60), runif(60)), zone = rep(c("a", "b", "c"), 20))
  fr <- design_frame(x)
  sizes <- c(a = 3, b = 3, c = 3)
  set.seed(1)
  expect_silent(balanced_sample(fr, sizes, strata = "zone", n_over = 1))
  msgs <- character(0)
  set.seed(1)
  withCallingHandlers(balanced_sample(fr, sizes, strata = "zone", n_over = 1, verbose = TRUE),
                      message = function(m) {
                        msgs <<- c(msgs, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  # A grid line for each stratum's base sample and over-sample.
  expect_length(grep("^Grid: level", msgs), 6)
  set.seed(1)
  expect_silent(balanced_sample(fr, sizes, strata = "zone", n_over = 1, quiet = TRUE))
})

# The default variance, design replication: the design's own variance of a
# surface fitted to the sites, from redraws of the design on its frame, and
# the neighbourhood variance where the frame is not at hand.

# A frame of N uniform points on a square of side 100.
uniform_frame <- function(N, seed) {
  withr::local_seed(seed)
  pts <- data.frame(x = runif(N, 0, 100), y = runif(N, 0, 100), half = "west")
  pts$half[pts$x > 50] <- "east"
  design_frame(sf::st_as_sf(pts, coords = c("x", "y")), quiet = TRUE)
}

# The totals of `f` at the sites of `redraws` designs of n on the frame,
# drawn as the estimator redraws them: from its fixed seed, one after the
# other.
redrawn_totals <- function(fr, n, f, redraws = 200, ...) {
  withr::local_seed(quadrix:::redraw_seed)
  vapply(seq_len(redraws), function(b) {
    r <- balanced_sample(fr, n, quiet = TRUE, ...)
    xy <- sf::st_coordinates(r)
    sum(f(xy[, 1], xy[, 2]) / r$ip)
  }, 0)
}

test_that("for values on a plane the variance is the spread of the redrawn designs' estimates", {
  skip_if_not_installed("sf")
  fr <- uniform_frame(600, 3)
  plane <- function(x, y) 2 + 0.3 * x + 0.1 * y
  cases <- list(list("grid", list()), list("lpm", list(method = "lpm")))
  for (case in cases) {
    set.seed(4)
    s <- do.call(balanced_sample, c(list(fr, 30, quiet = TRUE), case[[2]]))
    xy <- sf::st_coordinates(s)
    s$v <- plane(xy[, 1], xy[, 2])
    # The plane is fitted exactly: no residual is left for the local term,
    # and the variance is that of the plane's total over the redraws.
    totals <- do.call(redrawn_totals, c(list(fr, 30, plane), case[[2]]))
    tot <- estimate_total(s, "v")
    expect_identical(attr(tot, "estimator")$variance, "replication", info = case[[1]])
    expect_equal(tot$se^2, var(totals), tolerance = 1e-9, info = case[[1]])
    # Equal probabilities estimate the frame's size exactly: the mean's
    # variance is the total's over N^2.
    expect_equal(estimate_mean(s, "v")$se^2, var(totals) / 600^2, tolerance = 1e-9, info = case[[1]])
  }
  expect_identical(utils::capture.output(print(tot))[1],
                   "Total of 'v' (design replication, 200 redraws, local term k = 3; 95% normal intervals)")
})

test_that("the variance is the same at every call and leaves the caller's random numbers alone", {
  skip_if_not_installed("sf")
  fr <- uniform_frame(500, 5)
  set.seed(6)
  s <- balanced_sample(fr, 40, quiet = TRUE)
  xy <- sf::st_coordinates(s)
  s$v <- sin(xy[, 1] / 15) + xy[, 2] / 50 + stats::rnorm(40, sd = 0.2)
  set.seed(7)
  before <- .Random.seed
  a <- estimate_total(s, "v")
  expect_identical(.Random.seed, before)
  # Redrawn afresh (nothing kept from the call before), the same variance.
  quadrix:::clear_replication_cache()
  expect_identical(estimate_total(s, "v"), a)
  expect_identical(.Random.seed, before)
  # The option sets the number of redraws, within its range.
  withr::with_options(list(quadrix.redraws = 50), {
    fewer <- estimate_total(s, "v")
    expect_identical(utils::capture.output(print(fewer))[1],
                     "Total of 'v' (design replication, 50 redraws, local term k = 3; 95% normal intervals)")
    expect_false(isTRUE(all.equal(fewer$se, a$se)))
  })
  for (bad in list(10, 2.5, "many")) {
    withr::with_options(list(quadrix.redraws = bad), {
      err <- expect_error(estimate_total(s, "v"), class = "quadrix_argument_error")
      expect_identical(conditionMessage(err), "option 'quadrix.redraws' must be a whole number from 20 to 100000")
    })
  }
  # Distinct from the neighbourhood and local mean variances.
  for (variance in c("neighbourhood", "lmv"))
    expect_false(isTRUE(all.equal(estimate_total(s, "v", variance = variance)$se, a$se)), info = variance)
})

test_that("every estimate from a sample with its design uses design replication", {
  skip_if_not_installed("sf")
  fr <- uniform_frame(400, 14)
  set.seed(15)
  s <- balanced_sample(fr, c(west = 20, east = 24), strata = "half", quiet = TRUE)
  xy <- sf::st_coordinates(s)
  s$v <- round(xy[, 1] / 10 + xy[, 2] / 20 + stats::rnorm(44), 1)
  s$low <- s$v <= 5
  s$class <- ifelse(s$low, "low", "high")
  at <- 5
  cdf <- estimate_cdf(s, "v", at = at)
  share <- estimate_mean(s, "low")
  prop <- estimate_proportion(s, "class")
  count <- estimate_total(s, "low")
  q <- estimate_quantile(s, "v", probs = 0.5)
  for (e in list(cdf, share, prop, count, q))
    expect_identical(attr(e, "estimator")$variance, "replication")
  # The distribution function at a value is the mean of its indicator, a
  # category's share likewise, with the same variance; the count is the
  # indicator's total.
  expect_equal(cdf$se, share$se, tolerance = 1e-12)
  expect_equal(prop$se[prop$category == "low"], share$se, tolerance = 1e-12)
  expect_equal(cdf$count_se, count$se, tolerance = 1e-12)
  # Stratum by stratum, and the whole frame's variance the strata's sum.
  expect_identical(count$stratum, c("west", "east", NA))
  expect_equal(count$se[3]^2, sum(count$se[1:2]^2), tolerance = 1e-12)
  expect_false(isTRUE(all.equal(count$se, estimate_total(s, "low", variance = "neighbourhood")$se)))
})

test_that("a sample without its design and frame falls back to the neighbourhood variance and says so", {
  skip_if_not_installed("sf")
  fr <- uniform_frame(300, 8)
  set.seed(9)
  s <- balanced_sample(fr, 20, quiet = TRUE)
  s$v <- sf::st_coordinates(s)[, 1] / 10 + stats::rnorm(20)
  by_hand <- data.frame(sf::st_coordinates(s), ip = s$ip, v = s$v)
  names(by_hand)[1:2] <- c("x", "y")
  lost <- s
  attr(lost, "design") <- NULL
  said <- "design replication cannot be done: the sample carries no design and frame (it was read from a file or built by hand); the neighbourhood variance is used instead"
  for (case in list(list("a data frame of sites", by_hand), list("a sample that lost its design", lost))) {
    expect_silent(got <- estimate_total(case[[2]], "v"))
    expect_message(estimate_total(case[[2]], "v", verbose = TRUE), said, fixed = TRUE)
    want <- estimate_total(case[[2]], "v", variance = "neighbourhood")
    expect_identical(got, want, info = case[[1]])
    expect_identical(attr(got, "estimator")$variance, "neighbourhood", info = case[[1]])
  }
  # A design the estimator does not redraw says which.
  pts <- sf::st_as_sf(data.frame(x = runif(200), y = runif(200), elev = runif(200)), coords = c("x", "y"))
  cube <- balanced_sample(pts, 15, method = "cube", balance = "elev", quiet = TRUE)
  cube$v <- cube$elev * 10
  expect_message(got <- estimate_total(cube, "v", verbose = TRUE),
                 "design replication cannot be done: the design of method \"cube\" is not redrawn; the neighbourhood variance is used instead",
                 fixed = TRUE)
  expect_identical(got, estimate_total(cube, "v", variance = "neighbourhood"))
})

test_that("the same sites surveyed twice give the replication variance of their differences", {
  skip_if_not_installed("sf")
  fr <- uniform_frame(500, 10)
  set.seed(11)
  first <- balanced_sample(fr, 40, quiet = TRUE)
  xy <- sf::st_coordinates(first)
  first$v <- 5 + xy[, 1] / 20 + stats::rnorm(40, sd = 0.5)
  second <- first
  second$v <- first$v + 0.5 + xy[, 2] / 100 + stats::rnorm(40, sd = 0.2)
  d <- first
  d$diff <- second$v - first$v
  ch <- estimate_change(first, second, "v", of = "total")
  t <- estimate_total(d, "diff")
  expect_identical(attr(ch, "estimator")$variance, "replication")
  expect_equal(ch$change, t$estimate, tolerance = 1e-13)
  expect_equal(ch$se, t$se, tolerance = 1e-9)
  # When one survey has no frame at hand, both are estimated with the
  # neighbourhood variance.
  attr(second, "design") <- NULL
  expect_identical(estimate_change(first, second, "v"), estimate_change(first, second, "v", variance = "neighbourhood"))
})

test_that("over many designs the intervals cover on polygons and lines with a gradient, and per stratum", {
  skip_if_not_installed("sf")
  polys <- sf::st_read(system.file("extdata", "nc_sp.shp", package = "quadrix"), quiet = TRUE)
  borders <- sf::st_transform(sf::st_read(system.file("extdata", "nc_borders.shp", package = "quadrix"),
                                          quiet = TRUE), sf::st_crs(polys))
  box <- sf::st_bbox(polys)
  plane <- function(x, y) 5 + 0.1 * (x - box[[1]]) / 5000 + 0.05 * (y - box[[2]]) / 5000
  # The total of a plane over a polygon is its area times the plane at the
  # centroid; over a line, each segment's length times the plane at its
  # middle.
  centre <- sf::st_coordinates(sf::st_centroid(sf::st_geometry(polys)))
  area_truth <- sum(as.numeric(sf::st_area(polys)) * plane(centre[, 1], centre[, 2]))
  xy <- sf::st_coordinates(borders)
  line <- interaction(xy[, "L1"], xy[, "L2"], drop = TRUE)
  same <- c(line[-1] == line[-length(line)], FALSE)
  a <- xy[same, 1:2]
  b <- xy[which(same) + 1, 1:2]
  line_truth <- sum(sqrt(rowSums((b - a)^2)) * plane((a[, 1] + b[, 1]) / 2, (a[, 2] + b[, 2]) / 2))
  # 200 designs of 50 sites each, noise of sd 0.3 at the sites. The goal
  # is a coverage of 90-98% on these frames: at 90% the number of the 200
  # intervals that cover is binomial with sd 4.2, and 172 is 2 sd below
  # it; at 98% 2 sd above is 199.6, so all 200 covering says too wide.
  # The local mean variance, measured alongside, covers about 80%.
  frames <- list(list("polygons", design_frame(polys, quiet = TRUE), area_truth),
                 list("lines", design_frame(borders, quiet = TRUE), line_truth))
  for (f in frames) {
    r <- vapply(1:200, function(seed) {
      set.seed(seed)
      s <- balanced_sample(f[[2]], 50, quiet = TRUE)
      at <- sf::st_coordinates(s)
      s$v <- plane(at[, 1], at[, 2]) + stats::rnorm(50, sd = 0.3)
      e <- estimate_total(s, "v")
      lmv <- estimate_total(s, "v", variance = "lmv")
      c(e$estimate, e$se, abs(e$estimate - f[[3]]) <= qnorm(0.975) * c(e$se, lmv$se))
    }, numeric(4))
    expect_gte(sum(r[3, ]), 172, label = f[[1]])
    expect_lte(sum(r[3, ]), 199, label = f[[1]])
    # The sd of 200 estimates is known to about 5%; goal 0.8-1.3.
    ratio <- mean(r[2, ]) / sd(r[1, ])
    expect_gte(ratio, 0.8, label = f[[1]])
    expect_lte(ratio, 1.3, label = f[[1]])
    expect_lt(sum(r[4, ]), sum(r[3, ]) - 15, label = f[[1]])
  }

  # Two strata of a point frame, 25 sites each, a smooth surface: each
  # stratum redrawn on its own records, the whole frame's variance their
  # sum. Points goal 92-98%: of 200 intervals, at least 176 (2 sd below
  # 184) and at most 199.
  fr <- uniform_frame(1000, 12)
  set.seed(13)
  at <- fr$native
  value <- 10 + 4 * sin(at$x / 15) + 3 * cos(at$y / 17) + stats::rnorm(1000, sd = 0.3)
  truth <- c(tapply(value, fr$data$half, sum)[c("west", "east")], sum(value))
  r <- vapply(1:200, function(seed) {
    set.seed(seed)
    s <- balanced_sample(fr, c(west = 25, east = 25), strata = "half", quiet = TRUE)
    s$v <- value[s$id]
    e <- estimate_total(s, "v")
    expect_equal(e$se[3]^2, sum(e$se[1:2]^2), tolerance = 1e-12)
    c(abs(e$estimate - truth) <= qnorm(0.975) * e$se, e$estimate, e$se)
  }, numeric(9))
  for (j in 1:3) {
    label <- c("west", "east", "the whole frame")[j]
    expect_gte(sum(r[j, ]), 176, label = label)
    expect_lte(sum(r[j, ]), 199, label = label)
    ratio <- mean(r[6 + j, ]) / sd(r[3 + j, ])
    expect_gte(ratio, 0.8, label = label)
    expect_lte(ratio, 1.3, label = label)
  }
})

test_that("over many designs the change's intervals cover when the second survey misses sites or replaces them", {
  skip_if_not_installed("sf")
  # 900 points, a smooth surface surveyed twice, the second time moved by
  # a gradient and noise of its own; 300 designs of 40 sites. Missed: the
  # second survey misses its last 8 sites, and the change is one estimate
  # from the design's base sites. Replaced: 4 refusals replaced by their
  # near sites, weights adjusted to the frame's size.
  withr::local_seed(77)
  N <- 900
  x <- runif(N, 0, 30)
  y <- runif(N, 0, 30)
  y1 <- 10 + 3 * sin(x / 5) + 2 * cos(y / 6) + rnorm(N, sd = 1)
  y2 <- y1 + 0.5 + 0.05 * x + rnorm(N, sd = 0.5)
  truth <- mean(y2) - mean(y1)
  fr <- design_frame(sf::st_as_sf(data.frame(x = x, y = y), coords = c("x", "y")), quiet = TRUE)
  r <- vapply(1:300, function(seed) {
    set.seed(seed)
    a <- balanced_sample(fr, 40, n_near = 1, quiet = TRUE)
    a$v <- y1[a$id]
    a$used <- a$siteuse == "base"
    missed <- a
    missed$v <- y2[a$id]
    missed$used[33:40] <- FALSE
    replaced <- missed
    replaced$used <- a$used
    refused <- sample(40, 4)
    replaced$used[refused] <- FALSE
    replaced$used[replaced$siteuse == "near" & replaced$replaces %in% refused] <- TRUE
    replaced <- adjust_weights(replaced, N, used = "used")
    vapply(list(missed, replaced), function(b) {
      ch <- estimate_change(a, b, "v", used = "used")
      c(ch$change, ch$se, ch$lower <= truth && truth <= ch$upper)
    }, numeric(3))
  }, matrix(0, 3, 2))
  # Goal 92-98%: of 300 intervals at least 267 (2 sd below 92%) and at most
  # 298 (2 sd above 98%); mean se within 0.8-1.3 of the sd of the changes
  # (known to about 4%). The matched sites' covariance alone, with the
  # missed sites counted as independent, covered 224 of the missed cases
  # with a mean se 0.6 of the sd.
  for (j in 1:2) {
    label <- c("missed", "replaced")[j]
    expect_gte(sum(r[3, j, ]), 267, label = label)
    expect_lte(sum(r[3, j, ]), 298, label = label)
    ratio <- mean(r[2, j, ]) / sd(r[1, j, ])
    expect_gte(ratio, 0.8, label = label)
    expect_lte(ratio, 1.3, label = label)
  }
})

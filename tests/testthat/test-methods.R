# The local pivotal and local cube methods through balanced_sample(): their
# inclusion probabilities over many fixed seeds, legacy sites, the balance of
# the cube's totals, the results' form and the refusals.
#
# Inclusion is checked two ways, both exact in law whatever the design's
# joint probabilities. Each point's count over R independent draws is
# Binomial(R, ip): every count must lie within its binomial quantiles at
# level 1e-4 / N (Bonferroni, so at most 1e-4 for the whole frame). And the
# site at one position of each draw (the position turning with the draw) is
# point k with probability ip_k / n in every design of fixed size n, so the
# tally of those sites over the draws is multinomial: Pearson's statistic
# must lie below the chi-square quantile 1 - 1e-4 on N - 1 degrees of
# freedom (every expected count is at least 10).

method_points <- function(N = 36, seed = 7) {
  withr::with_seed(seed, {
    x <- c(runif(N / 2, 0, 10), 15 + rnorm(N / 2))
    y <- c(runif(N / 2, 0, 10), 5 + rnorm(N / 2))
    data.frame(x = x, y = y, w = rep(c(1, 2, 4), length.out = N),
               st = rep(c("east", "west"), each = N / 2),
               elev = 100 + 10 * x + rexp(N, 1 / 20), area = runif(N, 1, 3),
               old = seq_len(N) %in% c(5, 30))
  })
}

method_sf <- function(df) sf::st_as_sf(df, coords = c("x", "y"), remove = FALSE)

check_inclusion <- function(ids, ip, n, label) {
  R <- length(ids)
  N <- length(ip)
  counts <- tabulate(unlist(ids), N)
  lo <- stats::qbinom(1e-4 / (2 * N), R, ip)
  hi <- stats::qbinom(1 - 1e-4 / (2 * N), R, ip)
  expect_true(all(counts >= lo & counts <= hi),
              label = sprintf("%s: every count within its binomial bounds (worst at point %d)", label,
                              which.max(abs(counts - R * ip) / sqrt(R * ip * (1 - ip) + 1e-12))))
  one <- vapply(seq_len(R), function(r) ids[[r]][(r - 1) %% n + 1], 0L)
  expected <- R * ip / n
  open <- expected > 0
  expect_true(all(expected[open] >= 10), label = sprintf("%s: expected counts of at least 10", label))
  stat <- sum((tabulate(one, N)[open] - expected[open])^2 / expected[open])
  expect_lt(stat, stats::qchisq(1 - 1e-4, sum(open) - 1), label = sprintf("%s: chi-square", label))
}

test_that("both methods give every point its inclusion probability (equal, unequal, strata, categories)", {
  skip_if_not_installed("sf")
  df <- method_points()
  fr <- design_frame(method_sf(df))
  N <- nrow(df)
  strata_ip <- 5 / 18 * (df$st == "east") + 4 / 18 * (df$st == "west")
  cases <- list(
    list(name = "equal", n = 9, args = list(), ip = rep(9 / N, N)),
    list(name = "unequal", n = 9, args = list(weights = "w"), ip = 9 * df$w / sum(df$w)),
    list(name = "strata", n = 9, args = list(n = c(east = 5, west = 4), strata = "st"), ip = strata_ip),
    list(name = "categories", n = 9,
         args = list(categories = "st", category_n = c(east = 5, west = 4)), ip = strata_ip))
  for (method in c("lpm", "cube")) for (case in cases) {
    args <- c(list(fr), if (is.null(case$args$n)) list(n = case$n), case$args,
              list(method = method, quiet = TRUE))
    if (method == "cube") args$balance <- "elev"
    first <- do.call(balanced_sample, args)
    expect_equal(first$ip, case$ip[first$id], tolerance = 1e-12, label = paste(method, case$name))
    ids <- lapply(1:1000, function(r) {
      set.seed(r)
      do.call(balanced_sample, args)$id
    })
    expect_true(all(lengths(ids) == case$n), label = paste(method, case$name, "sizes"))
    check_inclusion(ids, case$ip, case$n, paste(method, case$name))
  }
})

test_that("legacy sites are always in, at probability 1, and the others keep n - L", {
  skip_if_not_installed("sf")
  df <- method_points()
  fr <- design_frame(method_sf(df))
  for (method in c("lpm", "cube")) for (seed in 1:60) {
    set.seed(seed)
    s <- balanced_sample(fr, 8, legacy = "old", method = method, quiet = TRUE,
                         balance = if (method == "cube") "area")
    expect_true(all(c(5L, 30L) %in% s$id), label = sprintf("%s, seed %d", method, seed))
    expect_identical(sort(s$id[s$siteuse == "legacy"]), c(5L, 30L))
    expect_identical(s$ip[s$siteuse == "legacy"], c(1, 1))
    expect_identical(nrow(s), 8L)
  }
  # The others share n - L between them as the default design states it.
  expect_equal(sum(attr(s, "design")$ip), 8)
})

test_that("the cube's estimates of its balancing totals miss by no more than its landing allows", {
  skip_if_not_installed("sf")
  df <- method_points(N = 120, seed = 3)
  fr <- design_frame(method_sf(df))
  # Column j of the balance is let go with at most j + 1 points undecided,
  # each of which moves its estimate by less than |value / ip|: before then
  # the walk keeps its total exactly.
  bound <- function(v, ip, j) (j + 1) * max(abs(v / ip)) + 1e-9 * sum(abs(v))
  for (seed in 1:150) {
    set.seed(seed)
    s <- balanced_sample(fr, 15, weights = "w", method = "cube", balance = c("elev", "area"),
                         quiet = TRUE)
    ip <- attr(s, "design")$ip
    expect_identical(nrow(s), 15L)
    for (j in 1:2) {
      v <- df[[c("elev", "area")[j]]]
      err <- abs(sum(v[s$id] / s$ip) - sum(v))
      expect_lte(err, bound(v, ip, j), label = sprintf("seed %d, column %d", seed, j))
    }
  }
  # Per stratum: each stratum's totals.
  for (seed in 1:40) {
    set.seed(seed)
    s <- balanced_sample(fr, c(east = 8, west = 6), strata = "st", method = "cube",
                         balance = "elev", quiet = TRUE)
    for (h in c("east", "west")) {
      r <- df$st == h
      at <- s$stratum == h
      err <- abs(sum(df$elev[s$id[at]] / s$ip[at]) - sum(df$elev[r]))
      expect_lte(err, bound(df$elev[r], attr(s, "design")$ip[r], 1), label = sprintf("seed %d, %s", seed, h))
    }
  }
})

test_that("the cube balances far better than the default method and both methods spread as the reference does", {
  skip_if_not_installed("sf")
  big <- method_points(N = 400, seed = 5)
  big_fr <- design_frame(method_sf(big))
  # The cube's estimate misses only by its landing, of the order of one
  # point's value over ip; the default method's by the sampling error of a
  # variable with no spatial pattern, about 2 sqrt(n (1 - n / N)) times more
  # (some 17 times at n = 100 of 400).
  err <- function(method) mean(vapply(1:60, function(seed) {
    set.seed(seed)
    s <- balanced_sample(big_fr, 100, method = method, balance = if (method == "cube") "area",
                         quiet = TRUE)
    abs(sum(big$area[s$id] / s$ip) / sum(big$area) - 1)
  }, 0))
  expect_lt(err("cube"), err("grid") / 5)
  df <- method_points(N = 120, seed = 3)
  fr <- design_frame(method_sf(df))
  skip_if_not_installed("BalancedSampling")
  xy <- cbind(df$x, df$y)
  p <- rep(15 / 120, 120)
  balance <- function(draw) mean(vapply(1:200, function(seed) {
    set.seed(seed)
    BalancedSampling::sb(p, xy, draw())
  }, 0))
  ref <- balance(function() BalancedSampling::lpm2(p, xy))
  # Means over 200 seeds of two designs of the same spread differ by a few
  # percent; the ratio of the method's and the default method's (about 1.35)
  # lies far outside these bounds.
  expect_lt(balance(function() balanced_sample(fr, 15, method = "lpm", quiet = TRUE)$id) / ref, 1.15)
  expect_lt(balance(function() balanced_sample(fr, 15, method = "cube", quiet = TRUE)$id) / ref, 1.3)
})

test_that("a method's sample is a sample like the default one's", {
  skip_if_not_installed("sf")
  df <- method_points()
  pts <- sf::st_set_crs(method_sf(df), 32617)
  set.seed(1)
  grid <- balanced_sample(pts, 6, quiet = TRUE)
  for (method in c("lpm", "cube")) {
    set.seed(4)
    s <- balanced_sample(pts, 6, method = method, quiet = TRUE)
    set.seed(4)
    expect_identical(balanced_sample(pts, 6, method = method, quiet = TRUE), s)
    expect_s3_class(s, c("quadrix_sample", "sf", "data.frame"), exact = TRUE)
    expect_identical(names(s), names(grid))
    expect_identical(sf::st_crs(s), sf::st_crs(pts))
    expect_identical(s$site, 1:6)
    expect_identical(s$siteuse, rep("base", 6))
    expect_equal(unname(sf::st_coordinates(s)[, 1]), df$x[s$id])
    expect_identical(s$elev, df$elev[s$id])
    expect_identical(attr(s, "design")$method, method)
    printed <- capture.output(print(s))
    expect_identical(printed[3], sprintf("Method: %s", c(lpm = "local pivotal method", cube = "local cube method")[[method]]))
    b <- spatial_balance(s, pts)
    expect_true(is.finite(b) && length(attr(b, "sums")) == 6)
    expect_s3_class(estimate_total(s, "elev"), "quadrix_estimate")
  }
  set.seed(4)
  s <- balanced_sample(pts, 6, method = "cube", balance = c("elev", "area"), quiet = TRUE)
  expect_identical(capture.output(print(s))[3], "Method: local cube method, balanced on elev, area")
})

test_that("what the methods cannot do is refused with a message saying what to use", {
  skip_if_not_installed("sf")
  df <- method_points()
  pts <- method_sf(df)
  lines <- sf::st_sf(a = 1:2, geometry = sf::st_sfc(sf::st_linestring(cbind(0:1, 0:1)),
                                                    sf::st_linestring(cbind(2:3, 0:1))))
  cases <- list(
    list(list(pts, 5, method = "pivotal"), "argument 'method' must be \"grid\", \"lpm\" or \"cube\""),
    list(list(pts, 5, balance = "elev"), "argument 'balance' needs method = \"cube\""),
    list(list(pts, 5, method = "lpm", balance = "elev"), "argument 'balance' needs method = \"cube\""),
    list(list(lines, 2, method = "lpm"),
         "argument 'method': method = \"lpm\" needs a point frame; use the default method (method = \"grid\") for lines"),
    list(list(pts, 5, method = "lpm", min_dist = 1),
         "argument 'min_dist': method = \"lpm\" does not support it; use the default method (method = \"grid\") for a minimum distance"),
    list(list(pts, 5, method = "cube", n_over = 2),
         "argument 'n_over': method = \"cube\" does not support it; use the default method (method = \"grid\") for over-sample sites"),
    list(list(pts, 6, method = "lpm", panels = c(y1 = 3, y2 = 3)),
         "argument 'panels': method = \"lpm\" does not support it; use the default method (method = \"grid\") for panels"),
    list(list(pts, 5, method = "lpm", n_near = 1),
         "argument 'n_near': method = \"lpm\" does not support it; use the default method (method = \"grid\") for near replacement sites"),
    list(list(pts, 5, method = "cube", balance = c("elev", "height")),
         "argument 'balance' names columns the frame's attributes do not have: 'height'"),
    list(list(pts, 5, method = "cube", balance = "st"), "argument 'balance': column 'st' is not numeric"),
    list(list(pts, 5, method = "cube", balance = c("elev", "elev")),
         "argument 'balance' must be NULL or the names of numeric columns of the frame's attributes, each once"),
    list(list(transform(pts, elev = replace(elev, 3, NA)), 5, method = "cube", balance = "elev"),
         "argument 'balance': column 'elev' has missing or infinite values"),
    list(list(pts, 40, method = "lpm"),
         "argument 'n' must be at most 36 for this frame, the number of its points of positive weight"))
  for (case in cases) {
    err <- expect_error(do.call(balanced_sample, c(case[[1]], quiet = TRUE)),
                        class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
  skip_if_not_installed("terra")
  cells <- terra::rast(nrows = 4, ncols = 4, xmin = 0, xmax = 4, ymin = 0, ymax = 4, vals = 1,
                       crs = "EPSG:32617")
  # Raster cells are designed as the point frame of their centres.
  expect_identical(nrow(balanced_sample(cells, 3, method = "cube", quiet = TRUE)), 3L)
})

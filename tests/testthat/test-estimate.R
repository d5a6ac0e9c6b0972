# Design-based estimates: totals, means and proportions with their local and
# independent variances, by stratum and for the whole frame.

# A few sites with their probabilities, coordinates, strata and values; the
# values are chosen so that sums are exact in binary.
small_sites <- function() {
  data.frame(site = 1:8, x = c(0, 1, 2, 3, 0, 1, 2, 3), y = c(0, 0, 0, 0, 5, 5, 5, 5),
             ip = c(0.5, 0.25, 0.5, 0.125, 0.25, 0.5, 0.25, 0.5),
             v = c(1, 2, 3, 4, 6, 5, 7, 8), stratum = rep(c("north", "south"), c(4, 4)),
             cond = c("good", "poor", "good", "good", "poor", "poor", "good", "fair"))
}

# The local mean variance of the total of v, written out directly from its
# definition: each site with every site within the distance of its k-th
# nearest other site.
local_variance_by_hand <- function(v, ip, x, y, k) {
  z <- v / ip
  out <- 0
  for (i in seq_along(z)) {
    d <- sqrt((x - x[i])^2 + (y - y[i])^2)
    others <- setdiff(seq_along(z), i)
    reach <- sort(d[others])[k]
    near <- c(i, others[d[others] <= reach])
    out <- out + length(near) / (length(near) - 1) * (z[i] - mean(z[near]))^2
  }
  out
}

# Balanced samples of a point frame, one per seed, each a data frame with the
# frame's record number `id`, the coordinates and `weight` (1 / ip). The
# frame is written once, as a point shapefile, in a directory of its own.
point_designs <- function(x, y, n, seeds) {
  dir <- withr::local_tempdir("quadrix-frame-")
  withr::local_dir(dir)
  utils::capture.output(.Call("writeShapeFile", x, y, NULL, "ID", list(seq_along(x)), "frame",
                              PACKAGE = "quadrix"))
  lapply(seeds, function(seed) {
    set.seed(seed)
    as.data.frame(balanced_sample(n, "frame", quiet = TRUE))
  })
}

test_that("the total is the sum of y / ip, the mean and proportions their ratios to the sum of 1 / ip", {
  s <- small_sites()[, c("x", "y", "ip", "v")]
  by_weight <- data.frame(x = s$x, y = s$y, weight = 1 / s$ip, v = s$v)
  z <- s$v / s$ip
  cases <- list(
    list("ip column", s, sum(s$v / s$ip), sum(1 / s$ip)),
    list("weight column alone", by_weight, sum(s$v / (1 / by_weight$weight)), sum(1 / (1 / by_weight$weight)))
  )
  for (case in cases) {
    d <- case[[2]]
    tot <- estimate_total(d, "v", variance = "independent")
    expect_s3_class(tot, c("quadrix_estimate", "data.frame"))
    expect_identical(names(tot), c("stratum", "estimate", "se", "lower", "upper", "n"), info = case[[1]])
    expect_identical(tot$estimate, case[[3]], info = case[[1]])
    expect_identical(tot$se, sqrt(8 / 7 * sum((z - mean(z))^2)), info = case[[1]])
    expect_identical(tot$n, 8L, info = case[[1]])
    expect_identical(tot$stratum, NA_character_, info = case[[1]])
    expect_equal(c(tot$lower, tot$upper), tot$estimate + c(-1, 1) * qnorm(0.975) * tot$se,
                 tolerance = 1e-14, info = case[[1]])
    expect_identical(estimate_mean(d, "v")$estimate, case[[3]] / case[[4]], info = case[[1]])
  }
  d <- small_sites()[, c("x", "y", "ip", "cond")]
  p <- estimate_proportion(d, "cond")
  expect_identical(names(p), c("stratum", "category", "estimate", "se", "lower", "upper", "n"))
  expect_identical(p$category, c("fair", "good", "poor"))
  expect_equal(p$estimate, c(2, 2 + 2 + 8 + 4, 4 + 4 + 2) / sum(1 / s$ip), tolerance = 1e-15)
  expect_equal(sum(p$estimate), 1, tolerance = 1e-15)
  # Logical and factor columns give every level, seen or not, in order.
  d$ok <- d$cond == "good"
  d$grade <- factor(d$cond, levels = c("poor", "fair", "good", "none"))
  expect_identical(estimate_proportion(d, "ok")$category, c("FALSE", "TRUE"))
  pf <- estimate_proportion(d, "grade")
  expect_identical(pf$category, c("poor", "fair", "good", "none"))
  expect_identical(pf$estimate[4], 0)
  expect_identical(pf$estimate[1:3], p$estimate[c(3, 1, 2)])
})

test_that("the local variance takes each site with its k nearest, all of them on a tie", {
  # Four sites on a line, k = 1: the inner ones have two nearest at distance
  # 1, so their neighbourhoods hold three sites and their factor is 3 / 2.
  line <- data.frame(x = 0:3, y = 0, ip = 1, v = c(0, 1, 3, 6))
  by_hand <- 2 * 0.5^2 + 1.5 * (1 - 4 / 3)^2 + 1.5 * (3 - 10 / 3)^2 + 2 * 1.5^2
  expect_equal(estimate_total(line, "v", variance = "lmv", k = 1)$se^2, by_hand, tolerance = 1e-14)
  expect_equal(by_hand, 16 / 3, tolerance = 1e-14)
  s <- small_sites()
  for (k in 1:3)
    expect_equal(estimate_total(s, "v", variance = "lmv", k = k)$se[3]^2,
                 local_variance_by_hand(s$v, s$ip, s$x, s$y, k), tolerance = 1e-12, info = k)
})

test_that("the local variance agrees with BalancedSampling::vsb()", {
  skip_if_not_installed("BalancedSampling")
  set.seed(11)
  lattice <- expand.grid(x = 1:6, y = 1:5)
  cases <- list(
    list("scattered sites", runif(40), runif(40), runif(40, 0.05, 0.9)),
    list("a lattice, distances tie", lattice$x, lattice$y, runif(30, 0.1, 0.9)),
    list("sites sharing coordinates", c(lattice$x, 1, 2, 2), c(lattice$y, 1, 1, 1), runif(33, 0.1, 0.9))
  )
  for (case in cases) {
    d <- data.frame(x = case[[2]], y = case[[3]], ip = case[[4]])
    d$v <- 5 + d$x - d$y + rnorm(nrow(d))
    d$cls <- sample(c("a", "b", "c"), nrow(d), replace = TRUE)
    xy <- cbind(d$x, d$y)
    size <- sum(1 / d$ip)
    for (k in 1:4) {
      info <- sprintf("%s, k = %d", case[[1]], k)
      expect_equal(estimate_total(d, "v", variance = "lmv", k = k)$se^2, BalancedSampling::vsb(d$ip, d$v, xy, k),
                   tolerance = 1e-10, info = info)
      m <- estimate_mean(d, "v", variance = "lmv", k = k)
      expect_equal(m$se^2, BalancedSampling::vsb(d$ip, (d$v - m$estimate) / size, xy, k),
                   tolerance = 1e-10, info = info)
      p <- estimate_proportion(d, "cls", variance = "lmv", k = k)
      for (r in seq_len(nrow(p))) {
        e <- (as.double(d$cls == p$category[r]) - p$estimate[r]) / size
        expect_equal(p$se[r]^2, BalancedSampling::vsb(d$ip, e, xy, k), tolerance = 1e-10,
                     info = paste(info, p$category[r]))
      }
    }
  }
})

test_that("over many balanced designs the total is unbiased, its intervals cover, and the local se fits", {
  # A smooth surface with a little noise over a jittered 40 x 40 lattice.
  withr::local_seed(42)
  g <- expand.grid(x = seq(0.5, 39.5), y = seq(0.5, 39.5))
  x <- g$x + runif(nrow(g), -0.3, 0.3)
  y <- g$y + runif(nrow(g), -0.3, 0.3)
  surface <- 10 + 4 * sin(x / 6) + 3 * cos(y / 7) + 0.1 * x + rnorm(length(x))
  truth <- sum(surface)
  designs <- 300
  samples <- point_designs(x, y, 50, seq_len(designs))
  res <- t(vapply(samples, function(s) {
    s$value <- surface[s$id]
    local <- estimate_total(s, "value", variance = "lmv")
    indep <- estimate_total(s, "value", variance = "independent")
    c(local$estimate, local$se, indep$se, local$lower <= truth && truth <= local$upper)
  }, numeric(4)))
  # One design's estimate has sd about 2% of the total, their mean over 300
  # designs about 0.12%: 2% is far outside chance.
  expect_lt(abs(mean(res[, 1]) / truth - 1), 0.02)
  # With a true coverage of 95% the number of covering designs is binomial
  # (300, 0.95), sd 3.8: 270..297 is 4 sd below and 3 sd above.
  covered <- sum(res[, 4])
  expect_gte(covered, 270)
  expect_lte(covered, 297)
  spread <- sd(res[, 1])
  expect_gte(mean(res[, 2] < res[, 3]), 0.95)
  expect_lt(abs(mean(res[, 2]) - spread), abs(mean(res[, 3]) - spread))
  # The sd of 300 estimates is itself known to about 1 / sqrt(2 * 299), 4%:
  # the local se is within 15% of it, the independent one well above it.
  expect_lt(abs(mean(res[, 2]) / spread - 1), 0.15)
  expect_gt(mean(res[, 3]) / spread, 1.3)
})

test_that("strata rows add up to the whole frame's row", {
  s <- small_sites()
  s$stratum <- factor(s$stratum, levels = c("south", "north"))
  for (variance in c("local", "independent")) {
    tot <- estimate_total(s, "v", variance = variance, k = 2)
    expect_identical(tot$stratum, c("south", "north", NA), info = variance)
    expect_identical(tot$n, c(4L, 4L, 8L), info = variance)
    expect_equal(tot$estimate[3], sum(tot$estimate[1:2]), tolerance = 1e-15, info = variance)
    expect_equal(tot$se[3]^2, sum(tot$se[1:2]^2), tolerance = 1e-14, info = variance)
    # A stratum is estimated on its own sites alone.
    north <- s[s$stratum == "north", setdiff(names(s), "stratum")]
    expect_identical(estimate_total(north, "v", variance = variance, k = 2)[, -1], tot[2, -1],
                     ignore_attr = TRUE, info = variance)

    # Means go through the totals: the whole frame's mean is the ratio of the
    # summed totals, its variance that of the total of (y - mean) / size.
    m <- estimate_mean(s, "v", variance = variance, k = 2)
    size <- sum(1 / s$ip)
    expect_equal(m$estimate[3], sum(s$v / s$ip) / size, tolerance = 1e-15, info = variance)
    s$e <- (s$v - m$estimate[3]) / size
    expect_equal(m$se[3], estimate_total(s, "e", variance = variance, k = 2)$se[3], tolerance = 1e-12,
                 info = variance)
    p <- estimate_proportion(s, "cond", variance = variance, k = 2)
    expect_identical(p$stratum, rep(c("south", "north", NA), each = 3), info = variance)
    expect_equal(tapply(p$estimate, factor(p$stratum, exclude = NULL), sum), c(north = 1, south = 1, 1),
                 tolerance = 1e-15, ignore_attr = TRUE, info = variance)
    s$good <- as.double(s$cond == "good")
    mg <- estimate_mean(s, "good", variance = variance, k = 2)
    expect_equal(p[p$category == "good", c("estimate", "se")], mg[, c("estimate", "se")],
                 tolerance = 1e-14, ignore_attr = TRUE, info = variance)
  }
  # A stratum column of NA alone is one stratum.
  s$stratum <- NA
  expect_identical(estimate_total(s, "v")$stratum, NA_character_)
})

test_that("sites without a value and sites not used are left out", {
  s <- small_sites()
  s$v[c(2, 7)] <- NA
  # Quiet by default; verbose = TRUE (or quiet = FALSE) says how many.
  expect_silent(tot <- estimate_total(s, "v", k = 2))
  expect_message(estimate_total(s, "v", k = 2, verbose = TRUE),
                 "^2 of the 8 sites used have no value of 'v' and are left out\n$")
  expect_message(estimate_total(s, "v", k = 2, quiet = FALSE),
                 "^2 of the 8 sites used have no value of 'v' and are left out\n$")
  withr::with_options(list(quadrix.verbose = TRUE),
                      expect_message(estimate_mean(s, "v", k = 2), "2 of the 8 sites used"))
  withr::with_options(list(quadrix.quiet = FALSE),
                      expect_message(estimate_mean(s, "v", k = 2), "2 of the 8 sites used"))
  withr::with_options(list(quadrix.quiet = TRUE),
                      expect_silent(estimate_mean(s, "v", k = 2, verbose = TRUE)))
  expect_identical(tot$n, c(3L, 3L, 6L))
  expect_identical(estimate_total(s[-c(2, 7), ], "v", k = 2), tot)
  expect_silent(estimate_mean(s, "v", k = 2, quiet = TRUE))
  withr::with_options(list(quadrix.verbose = TRUE), expect_silent(estimate_proportion(s, "cond", k = 2, quiet = TRUE)))

  # Site uses: legacy and base sites take part, replacements only when
  # `used` marks them; NA in `used` counts as not used.
  s <- small_sites()
  s$siteuse <- c("legacy", "base", "base", "over", "base", "near", "base", "over")
  s$visited <- c(TRUE, FALSE, TRUE, TRUE, TRUE, NA, TRUE, FALSE)
  cases <- list(
    list("site uses", NULL, s$siteuse %in% c("legacy", "base")),
    list("visited sites", "visited", s$visited %in% TRUE)
  )
  for (case in cases) {
    got <- estimate_total(s, "v", k = 1, used = case[[2]])
    want <- estimate_total(s[case[[3]], setdiff(names(s), "siteuse")], "v", k = 1)
    expect_identical(got, want, info = case[[1]])
  }
  s$v[1] <- NA
  expect_message(estimate_total(s, "v", k = 1, used = "visited", verbose = TRUE),
                 "^1 of the 5 sites used has no value of 'v' and is left out\n$")
})

test_that("an sf sample gives its POINT coordinates", {
  skip_if_not_installed("sf")
  s <- small_sites()
  shifted <- s
  shifted$x <- s$x * 10
  # The x and y columns are gone: the coordinates come from the geometry.
  f <- sf::st_as_sf(data.frame(shifted[, c("ip", "v", "stratum")], px = shifted$x, py = s$y),
                    coords = c("px", "py"))
  expect_identical(estimate_total(f, "v", k = 2), estimate_total(shifted, "v", k = 2))
  lines <- sf::st_sf(v = 1:2, ip = 0.5, geometry = sf::st_sfc(sf::st_linestring(rbind(c(0, 0), c(1, 1))),
                                                                sf::st_linestring(rbind(c(0, 1), c(1, 0)))))
  expect_error(estimate_total(lines, "v", k = 1),
               "argument 'sample': the local variance needs POINT sites, not sfc_LINESTRING", fixed = TRUE)
  expect_identical(estimate_total(lines, "v", variance = "independent")$estimate, 6)
})

test_that("bad arguments are refused with errors naming them", {
  s <- small_sites()
  s$word <- letters[1:8]
  s$seen <- 1
  cases <- list(
    list("not a data frame", list(sample = 1:3), "argument 'sample' must be a data frame or an sf object of sites"),
    list("y not a name", list(y = 2), "argument 'y' must be the name of a column of 'sample'"),
    list("no such column", list(y = "depth"), "argument 'y': 'sample' has no column 'depth'"),
    list("text for a total", list(y = "word"), "argument 'y': column 'word' must be numeric or logical for a total"),
    list("text for a mean", list(y = "word", fun = estimate_mean), "argument 'y': column 'word' must be numeric or logical for a mean"),
    list("number for a proportion", list(y = "v", fun = estimate_proportion),
         "argument 'y': column 'v' must be a factor, character or logical column for a proportion"),
    list("conf of 1", list(conf = 1), "argument 'conf' must be a number between 0 and 1"),
    list("conf of 0", list(conf = 0), "argument 'conf' must be a number between 0 and 1"),
    list("conf NA", list(conf = NA_real_), "argument 'conf' must be a number between 0 and 1"),
    list("k of 0", list(k = 0), "argument 'k' must be a whole number of at least 1"),
    list("k not whole", list(k = 1.5), "argument 'k' must be a whole number of at least 1"),
    list("k as many as a stratum's sites", list(k = 4),
         "argument 'k' must be less than the number of sites used: stratum 'north' has 4"),
    list("k as many as the sites", list(sample = s[, -6], k = 8),
         "argument 'k' must be less than the number of sites used: the sample has 8"),
    list("unknown variance", list(variance = "jackknife"),
         "argument 'variance' must be \"replication\", \"neighbourhood\", \"lmv\" or \"independent\""),
    list("used not logical", list(used = "seen"), "argument 'used': 'sample' has no logical column 'seen'"),
    list("quiet NA", list(quiet = NA), "argument 'quiet' must be TRUE or FALSE"),
    list("no probabilities", list(sample = s[, -4]),
         "argument 'sample' must have a column 'ip' (inclusion probabilities) or 'weight'"),
    list("a zero probability", list(sample = transform(s, ip = c(0.5, 0, rep(0.5, 6)))),
         "argument 'sample': column 'ip' must hold a positive number at every site used (site row 2)"),
    list("no coordinates", list(sample = s[, -2]),
         "argument 'sample': the local variance needs the site coordinates, a POINT geometry or numeric columns x and y"),
    list("a stratum partly NA", list(sample = transform(s, stratum = c(NA, s$stratum[-1]))),
         "argument 'sample': column 'stratum' is NA at some of the sites used and not at others"),
    list("a stratum without values", list(sample = transform(s, v = c(rep(NA, 4), s$v[5:8]))),
         "argument 'y': no site used in stratum 'north' has a value of 'v'")
  )
  for (case in cases) {
    args <- list(sample = s, y = "v", quiet = TRUE, fun = estimate_total)
    args[names(case[[2]])] <- case[[2]]
    fun <- args$fun
    args$fun <- NULL
    err <- expect_error(do.call(fun, args), class = "quadrix_argument_error", info = case[[1]])
    expect_s3_class(err, "quadrix_error")
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  # The sites' count only limits k for the local variance.
  expect_identical(estimate_total(s, "v", variance = "independent", k = 10)$n, c(4L, 4L, 8L))
})

test_that("an estimate prints what it is and its rows", {
  s <- small_sites()[1:4, ]
  s$stratum <- NULL
  e <- estimate_total(s, "v", variance = "local", k = 1)
  printed <- utils::capture.output(print(e, digits = 4))
  expect_identical(printed[1], "Total of 'v' (local variance, k = 1; 95% normal intervals)")
  expect_identical(printed[2:3], c(" stratum estimate   se lower upper n",
                                   "     all       48 22.3 4.291 91.71 4"))
  p <- estimate_proportion(small_sites(), "cond", variance = "independent", conf = 0.9)
  expect_identical(utils::capture.output(print(p))[1],
                   "Proportions of 'cond' (independent variance; 90% Wilson intervals)")
  utils::capture.output(out <- print(p))
  expect_identical(out, p)
})

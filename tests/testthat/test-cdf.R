# Distribution functions and percentiles against hand computations.

# Eight sites in two strata with weights exact in binary; values with ties.
cdf_sites <- function() {
  data.frame(site = 1:8, x = c(0, 1, 2, 3, 0, 1, 2, 3), y = c(0, 0, 0, 0, 5, 5, 5, 5),
             weight = c(2, 4, 2, 8, 4, 2, 4, 2), v = c(3, 1, 2, 1, 5, 4, 4, 6),
             stratum = rep(c("north", "south"), c(4, 4)))
}

test_that("the distribution function is the weighted share at most each value, with its number", {
  s <- cdf_sites()
  for (variance in c("independent", "local")) {
    cdf <- estimate_cdf(s, "v", variance = variance, k = 2)
    expect_s3_class(cdf, c("quadrix_cdf", "quadrix_estimate", "data.frame"))
    expect_identical(names(cdf), c("stratum", "value", "estimate", "se", "lower", "upper", "count",
                                   "count_se", "n"))
    values <- c(1, 2, 3, 4, 5, 6)
    expect_identical(cdf$stratum, rep(c("north", "south", NA), each = 6))
    expect_identical(cdf$value, rep(values, 3))
    north <- s$stratum == "north"
    for (a in values) {
      rows <- cdf[cdf$value == a, ]
      by_hand <- c(sum(s$weight[north] * (s$v[north] <= a)) / 16, sum(s$weight[!north] * (s$v[!north] <= a)) / 12,
                   sum(s$weight * (s$v <= a)) / 28)
      expect_equal(rows$estimate, by_hand, tolerance = 1e-15, info = paste(variance, a))
      expect_identical(rows$count, c(sum(s$weight[north] * (s$v[north] <= a)),
                                     sum(s$weight[!north] * (s$v[!north] <= a)), sum(s$weight * (s$v <= a))))
      # The share's se is the mean's of the indicator, the number's the total's.
      s$ind <- s$v <= a
      m <- estimate_mean(s, "ind", variance = variance, k = 2)
      t <- estimate_total(s, "ind", variance = variance, k = 2)
      expect_identical(rows$se, m$se, info = paste(variance, a))
      expect_identical(rows$count_se, t$se, info = paste(variance, a))
      expect_true(all(rows$lower >= 0 & rows$upper <= 1 & rows$lower <= rows$estimate &
                        rows$estimate <= rows$upper), info = paste(variance, a))
    }
  }
  # Chosen values, unsorted and repeated, come sorted once; below every
  # value the share is 0, above every one 1.
  cdf <- estimate_cdf(s, "v", at = c(10, 0, 2, 2), variance = "independent")
  expect_identical(cdf$value, rep(c(0, 2, 10), 3))
  expect_identical(cdf$estimate[cdf$value == 0], c(0, 0, 0))
  expect_identical(cdf$estimate[cdf$value == 10], c(1, 1, 1))
  expect_equal(cdf$estimate[c(2, 5, 8)], c(14 / 16, 0, 14 / 28), tolerance = 1e-15)
  expect_equal(cdf$upper[cdf$value == 0], rep(0, 3) + qnorm(0.975)^2 / (c(4, 4, 8) + qnorm(0.975)^2),
               tolerance = 1e-14)
  expect_error(estimate_cdf(s, "v", at = c(1, NA)), "argument 'at' must be NULL or finite numbers",
               fixed = TRUE, class = "quadrix_argument_error")
  expect_error(estimate_cdf(s, "stratum"),
               "argument 'y': column 'stratum' must be numeric or logical for a distribution function",
               fixed = TRUE, class = "quadrix_argument_error")
})

test_that("percentiles are the smallest values whose share reaches p, with Woodruff's intervals", {
  s <- cdf_sites()
  q <- estimate_quantile(s, "v", probs = c(0, 0.25, 0.5, 0.9, 1), variance = "independent")
  expect_identical(names(q), c("stratum", "prob", "estimate", "lower", "upper", "n"))
  expect_identical(q$stratum, rep(c("north", "south", NA), each = 5))
  # North: F(1) = 12/16, F(2) = 14/16, F(3) = 1. South: F(4) = 6/12,
  # F(5) = 10/12, F(6) = 1. All: F(1) = 12/28, F(2) = 14/28, F(3) = 16/28,
  # F(4) = 22/28, F(5) = 26/28, F(6) = 1.
  expect_identical(q$estimate, c(1, 1, 1, 3, 3, 4, 4, 4, 6, 6, 1, 1, 2, 5, 6))
  # The interval by hand at the median of the whole frame: the se of F(2)
  # at the effective size, its Wilson bounds read back through F.
  s$ind <- s$v <= 2
  se <- estimate_mean(s, "ind", variance = "independent")$se[3]
  z <- qnorm(0.975)
  eff <- 0.5 * 0.5 / se^2
  centre <- (0.5 + z^2 / (2 * eff)) / (1 + z^2 / eff)
  half <- z / (1 + z^2 / eff) * sqrt(0.25 / eff + z^2 / (4 * eff^2))
  F <- c(12, 14, 16, 22, 26, 28) / 28
  expect_identical(q$lower[13], as.double(which(F >= centre - half)[1]))
  expect_identical(q$upper[13], as.double(which(F >= centre + half)[1]))
  expect_true(all(q$lower <= q$estimate & q$estimate <= q$upper))
  expect_identical(q$n, rep(c(4L, 4L, 8L), each = 5))
  # A share that reaches p but for rounding counts as reaching it: thirds.
  thirds <- data.frame(x = 1:3, y = 0, weight = 1, v = c(10, 20, 30))
  expect_identical(estimate_quantile(thirds, "v", probs = c(1 / 3, 2 / 3), variance = "independent")$estimate,
                   c(10, 20))
  for (bad in list(c(0.5, 1.5), NA, "half", numeric(0)))
    expect_error(estimate_quantile(s, "v", probs = bad), "argument 'probs' must be probabilities between 0 and 1",
                 fixed = TRUE, class = "quadrix_argument_error")
})

test_that("the intervals of the distribution function cover at their rate over many designs", {
  # 300 balanced designs of 40 from a 30 x 30 jittered lattice with a
  # patchy surface: the true share at its median and quartiles is covered.
  withr::local_seed(31)
  g <- expand.grid(x = seq(0.5, 29.5), y = seq(0.5, 29.5))
  x <- g$x + runif(nrow(g), -0.3, 0.3)
  y <- g$y + runif(nrow(g), -0.3, 0.3)
  surface <- 5 + 2 * sin(x / 4) * cos(y / 5) + rnorm(length(x), sd = 0.8)
  at <- stats::quantile(surface, c(0.25, 0.5, 0.75), names = FALSE)
  truth <- vapply(at, function(a) mean(surface <= a), 0)
  samples <- balanced_samples(x, y, 40, seq_len(300))
  covered <- vapply(samples, function(s) {
    s$value <- surface[s$id]
    cdf <- estimate_cdf(s, "value", at = at, variance = "independent")
    cdf$lower <= truth & truth <= cdf$upper
  }, logical(3))
  # The independent variance overstates the error of these designs, so the
  # intervals cover at least at their rate: binomial(300, 0.95) is at least
  # 270 with probability above 0.9999.
  expect_true(all(rowSums(covered) >= 270), info = paste(rowSums(covered), collapse = " "))
})

test_that("plot() draws one panel per stratum and the whole frame", {
  s <- cdf_sites()
  cdf <- estimate_cdf(s, "v", variance = "independent")
  file <- withr::local_tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(cdf), cdf)
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  # One panel is drawn in the current figure, to be added to.
  expect_identical(plot(cdf, strata = "all"), cdf)
  expect_identical(graphics::par("usr")[3:4], c(-0.04, 1.04))
  expect_error(plot(cdf, strata = "east"),
               "argument 'strata' must be NULL or names of the estimate's strata: 'north', 'south', 'all'",
               fixed = TRUE, class = "quadrix_argument_error")
})

test_that("the distribution function and percentiles are quiet unless verbose, and follow the weight", {
  s <- cdf_sites()
  s$v[2] <- NA
  expect_silent(estimate_cdf(s, "v", k = 2))
  expect_message(estimate_quantile(s, "v", k = 2, verbose = TRUE),
                 "^1 of the 8 sites used has no value of 'v' and is left out\n$")
  s$weight[1] <- 6
  cdf <- estimate_cdf(s, "v", at = 1, variance = "independent")
  expect_equal(cdf$estimate[1], 8 / (6 + 2 + 8), tolerance = 1e-15)
})

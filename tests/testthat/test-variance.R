# The variances of the estimates: the neighbourhood estimator (the
# default for sites without their design's frame), the local mean variance
# and their neighbourhoods; and the coverage of the default.

# The neighbourhood variance of the total of v written out from its
# definition on a full matrix: W[i, j] > 0 where site j is in the
# neighbourhood of site i (i itself and every site within the distance of
# its k-th nearest other site), proportional to 1 / ip[j] and summing to one
# over the row; then each neighbourhood's weighted spread about its
# weighted mean, over 1 - sum(W[i, ]^2).
neighbourhood_variance_by_hand <- function(v, ip, x, y, k) {
  n <- length(v)
  z <- v / ip
  total <- 0
  for (i in seq_len(n)) {
    d <- (x - x[i])^2 + (y - y[i])^2
    reach <- sort(d[-i])[k]
    w <- ifelse(d <= reach | seq_len(n) == i, 1 / ip, 0)
    w <- w / sum(w)
    m <- sum(w * z)
    total <- total + sum(w * (z - m)^2) / (1 - sum(w^2))
  }
  total
}

test_that("the neighbourhood variance is the default without a frame and follows its definition, ties included", {
  set.seed(21)
  lattice <- expand.grid(x = 1:6, y = 1:5)
  cases <- list(
    list("scattered sites, equal probabilities", runif(40), runif(40), rep(0.2, 40)),
    list("scattered sites", runif(40), runif(40), runif(40, 0.05, 0.9)),
    list("a lattice, distances tie", lattice$x, lattice$y, runif(30, 0.1, 0.9)),
    list("sites sharing coordinates", c(lattice$x, 1, 2, 2), c(lattice$y, 1, 1, 1), runif(33, 0.1, 0.9))
  )
  for (case in cases) {
    d <- data.frame(x = case[[2]], y = case[[3]], ip = case[[4]])
    d$v <- 5 + d$x - d$y + rnorm(nrow(d))
    for (k in c(1, 3, 5)) {
      info <- sprintf("%s, k = %d", case[[1]], k)
      tot <- estimate_total(d, "v", k = k)
      expect_identical(attr(tot, "estimator")$variance, "neighbourhood", info = info)
      expect_equal(tot$se^2, neighbourhood_variance_by_hand(d$v, d$ip, d$x, d$y, k),
                   tolerance = 1e-12, info = info)
      # A mean's variance is that of its linearised values.
      m <- estimate_mean(d, "v", k = k)
      e <- (d$v - m$estimate) / sum(1 / d$ip)
      expect_equal(m$se^2, neighbourhood_variance_by_hand(e, d$ip, d$x, d$y, k),
                   tolerance = 1e-12, info = info)
    }
  }
})

test_that("the neighbourhoods of many sites are those of a search of every pair", {
  # Enough sites that the search goes strip by strip across the plane:
  # clustered sites, a lattice (distances tie) and repeated coordinates.
  set.seed(23)
  lattice <- expand.grid(x = seq(0, 1, by = 0.1), y = seq(0, 1, by = 0.1))
  x <- c(rnorm(300, 0.3, 0.05), lattice$x, 0.5, 0.5, 0.5, runif(100))
  y <- c(rnorm(300, 0.7, 0.05), lattice$y, 0.2, 0.2, 0.2, runif(100))
  d <- data.frame(x = x, y = y, ip = runif(length(x), 0.05, 0.9))
  d$v <- 3 + 2 * d$x + sin(6 * d$y) + rnorm(nrow(d), sd = 0.2)
  for (k in c(1, 3)) {
    expect_equal(estimate_total(d, "v", k = k)$se^2,
                 neighbourhood_variance_by_hand(d$v, d$ip, d$x, d$y, k), tolerance = 1e-12, info = k)
    if (requireNamespace("BalancedSampling", quietly = TRUE))
      expect_equal(estimate_total(d, "v", variance = "lmv", k = k)$se^2,
                   BalancedSampling::vsb(d$ip, d$v, cbind(d$x, d$y), k), tolerance = 1e-10, info = k)
  }
})

test_that("the neighbourhood variance gives values independent of place their variance in full", {
  # The variance is a quadratic form in z = v / ip; for independent values
  # of equal variance its expectation is that variance times the form's
  # trace, the sum of the variances of the n unit vectors: exactly n, for
  # any sites and probabilities. The local mean variance has the same
  # property.
  set.seed(22)
  n <- 30
  d <- data.frame(x = runif(n), y = runif(n), ip = runif(n, 0.05, 0.9))
  for (variance in c("neighbourhood", "lmv")) {
    trace <- sum(vapply(seq_len(n), function(e) {
      d$v <- d$ip * (seq_len(n) == e)
      estimate_total(d, "v", variance = variance)$se^2
    }, 0))
    expect_equal(trace, n, tolerance = 1e-12, info = variance)
  }
  # A constant z has no spread in any neighbourhood.
  d$v <- 7 * d$ip
  expect_lt(estimate_total(d, "v")$se, 1e-12)
})

test_that("a regular ring of sites has the plain variance of each site and its two neighbours", {
  # Eight sites on a circle, k = 2: every neighbourhood is a site and the
  # two beside it, every site in three neighbourhoods, so with equal
  # probabilities the weights are all 1/3 and each neighbourhood gives the
  # sample variance of its three values.
  angle <- 2 * pi * (0:7) / 8
  d <- data.frame(x = cos(angle), y = sin(angle), ip = 0.25, v = c(3, 1, 4, 1, 5, 9, 2, 6))
  z <- d$v / d$ip
  by_hand <- sum(vapply(1:8, function(i) stats::var(z[(c(i - 2, i - 1, i) %% 8) + 1]), 0))
  expect_equal(estimate_total(d, "v", k = 2)$se^2, by_hand, tolerance = 1e-12)
})

test_that("'local' is the earlier name of the local mean variance", {
  d <- data.frame(x = c(0, 1, 2, 3, 0, 2), y = c(0, 0, 0, 1, 2, 2), ip = c(0.5, 0.25, 0.5, 0.2, 0.4, 0.5),
                  v = c(1, 4, 2, 8, 5, 7))
  lmv <- estimate_total(d, "v", variance = "lmv", k = 2)
  expect_identical(estimate_total(d, "v", variance = "local", k = 2), lmv)
  expect_identical(attr(lmv, "estimator")$variance, "lmv")
  expect_identical(utils::capture.output(print(lmv))[1],
                   "Total of 'v' (local variance, k = 2; 95% normal intervals)")
  expect_identical(utils::capture.output(print(estimate_mean(d, "v", k = 2)))[1],
                   "Mean of 'v' (neighbourhood variance, k = 2; 95% normal intervals)")
  expect_false(isTRUE(all.equal(estimate_total(d, "v", k = 2)$se, lmv$se)))
})

test_that("over many designs the default intervals cover on smooth, patchy, gradient and noise surfaces", {
  # The default redraws the design on the frame the sample carries.
  # One frame of 1000 points, four surfaces of fixed values, 300 designs of
  # 50 sites, one seed each.
  dir <- withr::local_tempdir("quadrix-frame-")
  withr::local_dir(dir)
  withr::local_seed(31)
  x <- runif(1000, 0, 100)
  y <- runif(1000, 0, 100)
  centres <- matrix(runif(24, 0, 100), 12)
  patches <- rowSums(vapply(1:12, function(i) exp(-((x - centres[i, 1])^2 + (y - centres[i, 2])^2) / 50), x))
  surfaces <- list(smooth = 10 + 4 * sin(x / 15) + 3 * cos(y / 17) + rnorm(1000, sd = 0.3),
                   patchy = 2 + 10 * patches + rnorm(1000, sd = 0.3),
                   gradient = 5 + 0.1 * x + 0.05 * y + rnorm(1000, sd = 0.3),
                   noise = rnorm(1000, 10, 2))
  write_point_frame("frame", x, y)
  fr <- design_frame("frame.shp", quiet = TRUE)
  designs <- 300
  runs <- lapply(seq_len(designs), function(seed) {
    set.seed(seed)
    s <- as.data.frame(balanced_sample(fr, 50, quiet = TRUE))
    vapply(surfaces, function(v) {
      s$v <- v[s$id]
      e <- estimate_total(s, "v")
      lmv <- estimate_total(s, "v", variance = "lmv")
      c(e$estimate, e$se, abs(e$estimate - sum(v)) <= qnorm(0.975) * e$se,
        abs(lmv$estimate - sum(v)) <= qnorm(0.975) * lmv$se)
    }, numeric(4))
  })
  for (j in seq_along(surfaces)) {
    r <- vapply(runs, function(m) m[, j], numeric(4))
    name <- names(surfaces)[j]
    # The goal is a coverage of 92-98%. At 92% the number of the 300
    # intervals that cover is binomial, sd 4.7: 267 is 2 sd below it; at
    # 98%, sd 2.4, 298 is 2 sd above it.
    expect_gte(sum(r[3, ]), 267, label = name)
    expect_lte(sum(r[3, ]), 298, label = name)
    # The sd of 300 estimates is known to about 4%. The goal for mean se /
    # sd is 0.8 - 1.3, well inside the independent variance's 2.5 - 3.5
    # (the neighbourhood variance's reaches 1.43 here, smooth at n = 50).
    ratio <- mean(r[2, ]) / sd(r[1, ])
    expect_gte(ratio, 0.8, label = name)
    expect_lte(ratio, 1.3, label = name)
  }
  # Values independent of place get their variance in full, so the mean se
  # is the sd within the 4% of its measurement and the bias of a square
  # root (se is the root of an unbiased variance).
  noise <- vapply(runs, function(m) m[, "noise"], numeric(4))
  expect_equal(mean(noise[2, ]) / sd(noise[1, ]), 1, tolerance = 0.1)
  # The local mean variance understates a gradient's error: its intervals
  # cover far less often.
  gradient <- vapply(runs, function(m) m[, "gradient"], numeric(4))
  expect_lt(sum(gradient[4, ]), sum(gradient[3, ]) - 15)
})

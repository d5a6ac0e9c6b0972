# Change between two surveys of one frame, its variance with the covariance
# of the sites visited in both.

# Two surveys of a 6 x 4 lattice (ids 1..24): the first visits ids 1..10,
# the second ids 5..14; weights exact in binary.
two_surveys <- function() {
  g <- expand.grid(x = 1:6, y = 1:4)
  g$id <- seq_len(24)
  value <- function(ids, shift) (ids %% 5) + shift + ids / 8
  first <- data.frame(g[1:10, ], weight = rep(c(2, 4), 5))
  first$v <- value(first$id, 0)
  second <- data.frame(g[5:14, ], weight = rep(c(4, 2), 5))
  second$v <- value(second$id, 1) + c(0.25, -0.25)
  list(first = first, second = second)
}

test_that("the change is the difference of the estimates, its variance V1 + V2 - 2C over the sites in both", {
  sv <- two_surveys()
  a <- sv$first
  b <- sv$second
  for (of in c("total", "mean")) {
    fun <- if (of == "total") estimate_total else estimate_mean
    ch <- estimate_change(a, b, "v", of = of, variance = "independent")
    expect_s3_class(ch, "quadrix_change")
    expect_identical(names(ch), c("stratum", "first", "second", "change", "se", "lower", "upper", "n_first",
                                  "n_second", "n_both"))
    e1 <- fun(a, "v", variance = "independent")
    e2 <- fun(b, "v", variance = "independent")
    expect_identical(c(ch$first, ch$second), c(e1$estimate, e2$estimate), info = of)
    expect_identical(ch$change, e2$estimate - e1$estimate, info = of)
    expect_identical(c(ch$n_first, ch$n_second, ch$n_both), c(10L, 10L, 6L), info = of)
    # By hand: the covariance of the independent estimator over ids 5..10.
    lin <- function(d, e) if (of == "total") d$v else (d$v - e$estimate) / sum(d$weight)
    z1 <- (lin(a, e1) * a$weight)[5:10]
    z2 <- (lin(b, e2) * b$weight)[1:6]
    cov <- 6 / 5 * sum((z1 - mean(z1)) * (z2 - mean(z2)))
    expect_equal(ch$se^2, e1$se^2 + e2$se^2 - 2 * cov, tolerance = 1e-12, info = of)
    expect_equal(c(ch$lower, ch$upper), ch$change + c(-1, 1) * qnorm(0.975) * ch$se, tolerance = 1e-14)
  }
  # Surveys without a site in common are independent.
  far <- b
  far$id <- far$id + 100
  ch <- estimate_change(a, far, "v", variance = "independent")
  expect_equal(ch$se^2, sum(c(estimate_mean(a, "v", variance = "independent")$se,
                              estimate_mean(far, "v", variance = "independent")$se)^2), tolerance = 1e-14)
  expect_identical(ch$n_both, 0L)
})

test_that("the same sites visited twice give the variance of their differences", {
  sv <- two_surveys()
  a <- sv$first
  b <- a
  b$v <- a$v + c(0.5, -0.25, 1, 0, 0.75, 0.25, -0.5, 1.5, 0, 0.25)
  d <- a
  d$diff <- b$v - a$v
  for (variance in c("independent", "lmv", "neighbourhood")) {
    ch <- estimate_change(a, b, "v", of = "total", variance = variance, k = 2)
    t <- estimate_total(d, "diff", variance = variance, k = 2)
    expect_equal(ch$change, t$estimate, tolerance = 1e-13, info = variance)
    expect_equal(ch$se, t$se, tolerance = 1e-12, info = variance)
    # Far below the se of two independent surveys.
    expect_lt(ch$se, 0.5 * estimate_total(a, "v", variance = variance, k = 2)$se)
  }
})

test_that("strata and categories give a row each, the whole frame last", {
  sv <- two_surveys()
  a <- sv$first
  b <- sv$second
  a$stratum <- ifelse(a$y <= 1, "low", "high")
  b$stratum <- ifelse(b$y <= 1, "low", "high")
  ch <- estimate_change(a, b, "v", of = "total", variance = "independent")
  expect_identical(ch$stratum, c("low", "high", NA))
  expect_equal(ch$se[3]^2, sum(ch$se[1:2]^2), tolerance = 1e-13)
  expect_identical(ch$change[3], ch$second[3] - ch$first[3])
  a$cls <- ifelse(a$v > 3, "high", "low")
  b$cls <- ifelse(b$v > 3, "high", "low")
  p <- estimate_change(a, b, "cls", of = "proportion", variance = "independent")
  expect_identical(p$stratum, rep(c("low", "high", NA), each = 2))
  expect_identical(p$category, rep(c("high", "low"), 3))
  expect_equal(p$change[5] + p$change[6], 0, tolerance = 1e-15)
  want <- estimate_proportion(b, "cls", variance = "independent")$estimate -
    estimate_proportion(a, "cls", variance = "independent")$estimate
  expect_equal(p$change, want, tolerance = 1e-15)
})

test_that("surveys of different frames, different strata and bad arguments are refused", {
  sv <- two_surveys()
  a <- sv$first
  b <- sv$second
  cases <- list(
    list("unknown estimate", list(of = "median"), "argument 'of' must be \"mean\", \"total\" or \"proportion\""),
    list("no id", list(second = b[, names(b) != "id"]),
         "argument 'second' must have the column 'id', the frame's record of each site, to match the two surveys' sites"),
    list("different strata", list(second = transform(b, stratum = "east")),
         "argument 'second': the two surveys must have the same strata (the first: NA; the second: east)")
  )
  for (case in cases) {
    args <- list(first = a, second = b, y = "v", variance = "independent")
    args[names(case[[2]])] <- case[[2]]
    err <- expect_error(do.call(estimate_change, args), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  skip_if_not_installed("sf")
  set.seed(2)
  xy <- data.frame(x = runif(200), y = runif(200))
  frame <- sf::st_as_sf(xy, coords = c("x", "y"))
  other <- sf::st_as_sf(xy[1:150, ], coords = c("x", "y"))
  moved <- sf::st_as_sf(transform(xy, x = x + 1), coords = c("x", "y"))
  draw <- function(f, seed) {
    set.seed(seed)
    s <- balanced_sample(f, 20, quiet = TRUE)
    s$v <- s$id / 10
    s
  }
  s1 <- draw(frame, 1)
  expect_identical(estimate_change(s1, draw(frame, 2), "v")$n_first, 20L)
  expect_error(estimate_change(s1, draw(other, 2), "v"),
               "argument 'second' is a survey of another frame (150 points) than 'first' (200 points): a change is estimated between two surveys of one frame",
               fixed = TRUE, class = "quadrix_argument_error")
  s3 <- draw(moved, 1)
  expect_error(estimate_change(s1, s3, "v"),
               sprintf("argument 'second' is a survey of another frame than 'first': record %d lies at another place in each",
                       s1$id[1]), fixed = TRUE, class = "quadrix_argument_error")
})

test_that("the covariance stays within its bound, so the variance of a change is never below zero", {
  # Second values close to a multiple of the first on a partial overlap:
  # the matched sites' covariance, on neighbourhoods of their own, may
  # exceed sqrt(V1 V2) and would leave a negative variance. Their
  # correlation times sqrt(V1 V2) takes its place there, so the variance
  # keeps above the bound (sqrt(V1) - sqrt(V2))^2 rather than falling onto
  # it as a covariance cut to the bound would have it.
  capped <- 0
  for (seed in 1:60) {
    set.seed(seed)
    g <- data.frame(x = runif(40), y = runif(40), id = 1:40)
    g$v <- 2 + 3 * g$x + rnorm(40, sd = 0.3)
    first <- g[1:14, ]
    second <- g[c(1:12, 15:16), ]
    second$v <- 1.15 * second$v + rnorm(14, sd = 0.02)
    first$ip <- second$ip <- 14 / 40
    ch <- estimate_change(first, second, "v", k = 2)
    v1 <- estimate_mean(first, "v", k = 2)$se^2
    v2 <- estimate_mean(second, "v", k = 2)$se^2
    expect_gte(ch$se^2, (sqrt(v1) - sqrt(v2))^2 * (1 - 1e-9))
    expect_lte(ch$se^2, (sqrt(v1) + sqrt(v2))^2 * (1 + 1e-9))
    capped <- capped + isTRUE(all.equal(ch$se^2, (sqrt(v1) - sqrt(v2))^2))
  }
  # No change falls onto the bound (cut to it, 24 of these 60 did).
  expect_identical(capped, 0)
})

test_that("over many designs the change's intervals cover and its se fits the spread of the changes", {
  # A smooth surface surveyed twice, the second time moved by a gradient
  # and noise of its own; the same sites revisited, or a fresh design.
  withr::local_seed(77)
  g <- expand.grid(x = seq(0.5, 29.5), y = seq(0.5, 29.5))
  x <- g$x + runif(nrow(g), -0.3, 0.3)
  y <- g$y + runif(nrow(g), -0.3, 0.3)
  y1 <- 10 + 3 * sin(x / 5) + 2 * cos(y / 6) + rnorm(length(x), sd = 1)
  y2 <- y1 + 0.5 + 0.05 * x + rnorm(length(x), sd = 0.5)
  truth <- mean(y2) - mean(y1)
  samples <- balanced_samples(x, y, 40, 1:300)
  res <- t(vapply(seq_along(samples), function(i) {
    a <- samples[[i]]
    a$v <- y1[a$id]
    b <- a
    b$v <- y2[b$id]
    fresh <- samples[[i %% 300 + 1]]
    fresh$v <- y2[fresh$id]
    same <- estimate_change(a, b, "v", variance = "independent")
    other <- estimate_change(a, fresh, "v", variance = "independent")
    c(same$change, same$se, same$lower <= truth && truth <= same$upper,
      other$change, other$se, other$lower <= truth && truth <= other$upper)
  }, numeric(6)))
  # The independent variance overstates the error of these designs, so the
  # intervals cover at least at 95%: binomial(300, 0.95) is at least 270
  # with probability above 0.9999.
  expect_gte(sum(res[, 3]), 270)
  expect_gte(sum(res[, 6]), 270)
  # Revisited sites: the covariance takes the surveys' common surface out,
  # so the se is close to the spread of the changes (within 50%; the sd of
  # 300 changes is known to about 4%), and far below that of a fresh
  # design's change, which has only the sites' chance overlap.
  ratio <- mean(res[, 2]) / sd(res[, 1])
  expect_gt(ratio, 0.8)
  expect_lt(ratio, 1.5)
  expect_lt(mean(res[, 2]), 0.5 * mean(res[, 5]))
})

# as_svydesign(): survey's totals, means and standard errors on a quadrix
# sample are quadrix's with the independent variance.

test_that("survey's totals and means equal quadrix's, by stratum and overall", {
  skip_if_not_installed("survey")
  set.seed(21)
  s <- data.frame(site = 1:30, x = runif(30), y = runif(30), weight = runif(30, 5, 20),
                  siteuse = rep(c("base", "over"), c(26, 4)),
                  stratum = rep(c("west", "east"), c(15, 15)))
  s$v <- 3 + s$x + rnorm(30)
  s$visited <- s$siteuse == "base"
  s$visited[c(3, 20)] <- FALSE
  s$visited[27] <- TRUE
  for (used in list(NULL, "visited")) {
    d <- as_svydesign(s, used = used)
    expect_s3_class(d, "survey.design2")
    take <- if (is.null(used)) s$siteuse == "base" else s$visited
    expect_identical(nrow(d$variables), sum(take))
    for (case in list(list(survey::svytotal, estimate_total), list(survey::svymean, estimate_mean))) {
      theirs <- case[[1]](~v, d)
      ours <- case[[2]](s, "v", variance = "independent", used = used)
      expect_equal(unname(coef(theirs)), ours$estimate[3], tolerance = 1e-12)
      expect_equal(as.vector(survey::SE(theirs)), ours$se[3], tolerance = 1e-10)
      by <- survey::svyby(~v, ~stratum, d, case[[1]])
      expect_equal(unname(coef(by)[c("west", "east")]), ours$estimate[1:2], tolerance = 1e-12)
      expect_equal(unname(survey::SE(by)[match(c("west", "east"), by$stratum)]), ours$se[1:2], tolerance = 1e-10)
    }
  }
  # Without strata; an sf sample gives its coordinates; proportions.
  s$stratum <- NULL
  s$cls <- ifelse(s$v > 3.5, "high", "low")
  skip_if_not_installed("sf")
  f <- sf::st_as_sf(s, coords = c("x", "y"))
  d <- as_svydesign(f)
  expect_identical(d$variables$x, s$x[s$siteuse == "base"])
  p <- estimate_proportion(f, "cls", variance = "independent")
  theirs <- survey::svymean(~cls, d)
  expect_equal(unname(coef(theirs)), p$estimate, tolerance = 1e-12)
  expect_equal(as.vector(survey::SE(theirs)), p$se, tolerance = 1e-10)
  q <- survey::svyquantile(~v, d, quantiles = 0.5)
  expect_true(is.finite(coef(q)))
})

test_that("a balanced sample with adjusted weights is a survey design of the same totals", {
  skip_if_not_installed("survey")
  skip_if_not_installed("sf")
  set.seed(4)
  pts <- sf::st_as_sf(data.frame(x = runif(500), y = runif(500), zone = rep(c("a", "b"), c(200, 300))),
                      coords = c("x", "y"))
  s <- balanced_sample(pts, c(a = 8, b = 12), strata = "zone", n_over = 3, quiet = TRUE)
  s$v <- s$id %% 7
  s$visited <- s$siteuse == "base"
  s$visited[c(2, 9)] <- FALSE
  s$visited[s$siteuse == "over"][c(1, 4)] <- TRUE
  a <- adjust_weights(s, c(a = 200, b = 300), used = "visited")
  d <- as_svydesign(a, used = "visited")
  expect_equal(unname(coef(survey::svytotal(~v, d))),
               estimate_total(a, "v", used = "visited")$estimate[3], tolerance = 1e-12)
  expect_equal(sum(weights(d)), 500, tolerance = 1e-12)
  expect_error(as_svydesign(rbind(s, s)), "argument 'sample': site 1 is in rows 1 and", fixed = TRUE,
               class = "quadrix_argument_error")
})

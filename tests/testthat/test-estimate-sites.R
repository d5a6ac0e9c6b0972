# The estimates follow the sample as it stands after the field visits: its
# weights, its rows, its values; and the intervals of shares stay inside
# [0, 1].

# Eight sites in two strata, listed south first.
two_strata <- function() {
  data.frame(site = 1:8, x = c(0, 1, 2, 3, 0, 1, 2, 3), y = c(5, 5, 5, 5, 0, 0, 0, 0),
             ip = c(0.5, 0.25, 0.5, 0.125, 0.25, 0.5, 0.25, 0.5),
             v = c(1, 2, 3, 4, 6, 5, 7, 8), stratum = rep(c("south", "north"), c(4, 4)))
}

test_that("the estimates use the weight column, 1 / ip by default, and follow a changed weight", {
  s <- two_strata()
  s$weight <- 1 / s$ip
  before <- estimate_total(s, "v", variance = "independent")
  # A non-response adjustment: site 2 was not visited, its weight goes to
  # site 1 of its stratum.
  s$weight[1] <- s$weight[1] + s$weight[2]
  s$v[2] <- NA
  after <- estimate_total(s, "v", variance = "independent")
  w <- s$weight[-2]
  expect_identical(after$estimate[3], sum(s$v[-2] * w))
  expect_false(after$estimate[3] == before$estimate[3])
  south <- s$stratum[-2] == "south"
  z <- (s$v[-2] * w)[south]
  expect_identical(after$se[1], sqrt(3 / 2 * sum((z - mean(z))^2)))
  m <- estimate_mean(s, "v", variance = "independent")
  expect_equal(m$estimate[3], sum(s$v[-2] * w) / sum(w), tolerance = 1e-15)
  # Without a weight column, ip.
  s$weight <- NULL
  expect_identical(estimate_total(s, "v", variance = "independent")$estimate[3], sum(s$v[-2] / s$ip[-2]))
  # A weight that is not positive is named.
  s$weight <- 1 / s$ip
  s$weight[3] <- 0
  expect_error(estimate_total(s, "v"),
               "argument 'sample': column 'weight' must hold a positive number at every site used (site row 3)",
               fixed = TRUE, class = "quadrix_argument_error")
})

test_that("a balanced sample with its weight changed is estimated with the new weight", {
  skip_if_not_installed("sf")
  set.seed(3)
  pts <- sf::st_as_sf(data.frame(x = runif(300), y = runif(300)), coords = c("x", "y"))
  s <- balanced_sample(pts, 20, quiet = TRUE)
  s$v <- seq_len(20)
  expect_identical(estimate_total(s, "v")$estimate, sum(s$v / s$ip))
  s$weight <- s$weight * rep(c(0.5, 1.5), 10)
  expect_identical(estimate_total(s, "v")$estimate, sum(s$v * s$weight))
})

test_that("samples that cannot be estimated as they are refused with a reason", {
  s <- two_strata()
  doubled <- rbind(s, s)
  cases <- list(
    list("a sample bound to itself", doubled,
         "argument 'sample': site 1 is in rows 1 and 9; a sample holds each site once (8 rows repeat a site)"),
    list("one repeated site", rbind(s, s[5, ]),
         "argument 'sample': site 5 is in rows 5 and 9; a sample holds each site once (1 rows repeat a site)"),
    list("no rows", s[0, ], "argument 'sample' has no sites: there is nothing to estimate from")
  )
  for (case in cases) {
    for (fun in list(estimate_total, estimate_mean)) {
      err <- expect_error(fun(case[[2]], "v"), class = "quadrix_argument_error", info = case[[1]])
      expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
    }
  }
  skip_if_not_installed("sf")
  set.seed(1)
  pts <- sf::st_as_sf(data.frame(x = runif(100), y = runif(100)), coords = c("x", "y"))
  b <- balanced_sample(pts, 10, quiet = TRUE)
  b$v <- 1
  expect_error(estimate_total(b[0, ], "v"), "argument 'sample' has no sites: there is nothing to estimate from",
               fixed = TRUE, class = "quadrix_argument_error")
  expect_error(estimate_mean(rbind(b, b), "v"), "argument 'sample': site 1 is in rows 1 and 11", fixed = TRUE)
})

test_that("values too large to add up warn rather than give Inf or NaN in silence", {
  s <- two_strata()
  s$big <- c(1e308, 1, 1, 1, 1, 1, 1, 1)
  for (fun in list(estimate_total, estimate_mean)) {
    w <- expect_warning(e <- fun(s, "big", variance = "independent"), class = "quadrix_overflow_warning")
    expect_identical(w$column, "big")
    expect_match(conditionMessage(w), "or its standard error is not finite (", fixed = TRUE)
    expect_false(all(is.finite(e$estimate) & is.finite(e$se)))
  }
  expect_silent(estimate_total(s, "v"))
})

test_that("a logical y counts as 0 and 1 for totals and means", {
  s <- two_strata()
  s$ok <- s$v > 3
  s$ok01 <- as.double(s$ok)
  for (fun in list(estimate_total, estimate_mean))
    expect_identical(fun(s, "ok", k = 2), fun(s, "ok01", k = 2), ignore_attr = TRUE)
  expect_identical(estimate_total(s, "ok", k = 2)$estimate[3], sum(s$ok / s$ip))
})

test_that("proportion intervals are Wilson intervals at the effective size and stay inside [0, 1]", {
  # One site in ten of the rare category: the normal interval runs below 0.
  s <- data.frame(x = 1:10, y = 0, ip = 0.1, cls = c("rare", rep("common", 9)))
  p <- estimate_proportion(s, "cls", variance = "independent")
  expect_identical(p$category, c("common", "rare"))
  rare <- p[p$category == "rare", ]
  expect_lt(rare$estimate - qnorm(0.975) * rare$se, 0)
  z <- qnorm(0.975)
  eff <- 0.1 * 0.9 / rare$se^2
  centre <- (0.1 + z^2 / (2 * eff)) / (1 + z^2 / eff)
  half <- z / (1 + z^2 / eff) * sqrt(0.1 * 0.9 / eff + z^2 / (4 * eff^2))
  expect_equal(c(rare$lower, rare$upper), centre + c(-1, 1) * half, tolerance = 1e-14)
  expect_gt(rare$lower, 0)
  # The two categories' intervals mirror each other.
  expect_equal(c(p$lower[1], p$upper[1]), 1 - c(rare$upper, rare$lower), tolerance = 1e-14)
  # A category at every site (or none): se 0, the interval at the number of
  # sites, from 0 or up to 1.
  s$cls <- factor(rep("common", 10), levels = c("common", "rare"))
  p <- estimate_proportion(s, "cls", variance = "independent")
  expect_identical(p$se, c(0, 0))
  expect_equal(p$lower, c(10 / (10 + z^2), 0), tolerance = 1e-14)
  expect_equal(p$upper, c(1, z^2 / (10 + z^2)), tolerance = 1e-14)
  # Over many random shares the bounds never leave [0, 1].
  set.seed(8)
  for (i in 1:50) {
    d <- data.frame(x = runif(12), y = runif(12), ip = runif(12, 0.05, 0.5),
                    cls = sample(c("a", "b"), 12, replace = TRUE, prob = c(0.9, 0.1)))
    p <- estimate_proportion(d, "cls", k = 2)
    expect_true(all(p$lower >= 0 & p$upper <= 1 & p$lower <= p$estimate & p$estimate <= p$upper), info = i)
  }
})

test_that("strata come in the design's order, the whole frame last", {
  s <- two_strata()
  expect_identical(estimate_total(s, "v", k = 2)$stratum, c("south", "north", NA))
  expect_identical(estimate_mean(s[c(5:8, 1:4), ], "v", k = 2)$stratum, c("north", "south", NA))
  # A stratum with no site used has no row.
  s$siteuse <- rep(c("over", "base"), c(4, 4))
  expect_identical(estimate_total(s, "v", k = 2)$stratum, c("north", NA))
  # A factor's levels set the order.
  s$stratum <- factor(s$stratum, levels = c("north", "south"))
  s$siteuse <- NULL
  expect_identical(estimate_total(s[c(1:4, 5:8), ], "v", k = 2)$stratum, c("north", "south", NA))
})

test_that("a sample read back from the files write_sample() wrote gives the same estimates", {
  skip_if_not_installed("sf")
  dir <- withr::local_tempdir("quadrix-est-")
  set.seed(12)
  pts <- sf::st_as_sf(data.frame(x = runif(400), y = runif(400), region = rep(c("west", "east"), each = 200)),
                      coords = c("x", "y"), crs = 32617)
  s <- balanced_sample(pts, c(west = 8, east = 10), strata = "region", n_over = 2, quiet = TRUE)
  s$v <- round(runif(nrow(s)) * 100)
  s$ok <- s$v > 50
  s$visited <- s$siteuse == "base"
  s$visited[c(2, 12)] <- FALSE
  s$visited[s$siteuse == "over"][c(1, 3)] <- TRUE
  write_sample(s, "sites", dir = dir, quiet = TRUE)
  write_sample(s, "sites.gpkg", dir = dir, quiet = TRUE)
  back <- list(
    list("read_attributes()", read_attributes("sites", dir = dir, quiet = TRUE)),
    list("st_read() of the shapefile", sf::st_read(file.path(dir, "sites.shp"), quiet = TRUE)),
    list("st_read() of the GeoPackage", sf::st_read(file.path(dir, "sites.gpkg"), quiet = TRUE))
  )
  # A sample read back has no frame to redraw its design on: the default
  # falls back to the neighbourhood variance, which the file keeps all
  # that it needs.
  for (b in back) {
    for (call in list(list(estimate_total, "v"), list(estimate_mean, "ok"), list(estimate_proportion, "ok"))) {
      want <- call[[1]](s, call[[2]], used = "visited", variance = "neighbourhood")
      got <- call[[1]](b[[2]], call[[2]], used = "visited")
      expect_identical(unique(got$stratum), c("west", "east", NA), info = b[[1]])
      expect_equal(got, want, tolerance = 1e-12, info = paste(b[[1]], call[[2]]))
    }
  }
})

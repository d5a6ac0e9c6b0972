# The building blocks of a complete design, on plain vectors: densities by
# category, legacy probabilities, near sites, the closest pair and the
# base / over-sample split. Expected values are computed by hand.

expect_argument_error <- function(expr, message, info) {
  err <- expect_error(expr, class = "quadrix_argument_error", info = info)
  expect_s3_class(err, "quadrix_error")
  expect_identical(conditionMessage(err), message, info = info)
}

test_that("category densities give every category its expected size", {
  local_workdir()
  cases <- list(
    list("points, equal", list(3, c("a", "a", "b", "b", "b"), c(a = 1, b = 2)),
         c(0.5, 0.5, 2 / 3, 2 / 3, 2 / 3)),
    list("points, weighted", list(3, c("a", "a", "b", "b", "b"), c(b = 2, a = 1), c(1, 3, 1, 1, 2)),
         c(0.25, 0.75, 0.5, 0.5, 1)),
    # Areas 2 and 1 in x (3 in all), 2 and 3 in y (5): densities 1/3 and 3/5.
    list("polygons", list(4, c("x", "y", "x", "y"), c(x = 1, y = 3), NULL, c(2, 2, 1, 3)),
         c(1 / 3, 3 / 5, 1 / 3, 3 / 5)),
    list("a category of size 0", list(2, c("a", "b", "b"), c(a = 0, b = 2)), c(0, 1, 1)),
    list("factor of numbers", list(2, factor(c(1, 2, 2, 1)), c("1" = 1.5, "2" = 0.5)),
         c(0.75, 0.25, 0.25, 0.75)),
    list("zero weight in a category", list(1, c("a", "a"), c(a = 1), c(0, 2)), c(0, 1))
  )
  for (case in cases) {
    got <- do.call(category_weights, case[[2]])
    expect_equal(got, case[[3]], tolerance = 1e-12, info = case[[1]])
    ext <- if (length(case[[2]]) >= 5) case[[2]][[5]] else rep(1, length(got))
    sizes <- tapply(got * ext, as.character(case[[2]][[2]]), sum)
    expect_equal(as.vector(sizes[names(case[[2]][[3]])]), as.vector(case[[2]][[3]]),
                 tolerance = 1e-12, info = case[[1]])
  }
})

test_that("bad arguments of category_weights() are errors naming them", {
  local_workdir()
  cat2 <- c("a", "b", "b")
  cases <- list(
    list("size", list(0, cat2, c(a = 1, b = 1)), "argument 'size' must be a whole number of at least 1"),
    list("category NA", list(2, c("a", NA), c(a = 2)),
         "argument 'category' must give a category, not NA, for every record"),
    list("unnamed sizes", list(2, cat2, c(1, 1)),
         "argument 'category_n' must be a vector of sizes named by the categories, each name once"),
    list("name twice", list(2, cat2, c(a = 1, a = 1)),
         "argument 'category_n' must be a vector of sizes named by the categories, each name once"),
    list("negative size", list(2, cat2, c(a = -1, b = 3)), "argument 'category_n' must hold sizes of at least 0"),
    list("sum", list(3, cat2, c(a = 1, b = 1)), "argument 'category_n' must sum to the sample size 3, not 2"),
    list("no records", list(2, cat2, c(a = 1, b = 0.5, c = 0.5)),
         "argument 'category_n' names categories with no records: 'c'"),
    list("missing size", list(1, c("a", "b", "c"), c(a = 1)),
         "argument 'category_n' has no size for the categories 'b', 'c'"),
    list("weights length", list(2, cat2, c(a = 1, b = 1), c(1, 1)),
         "argument 'weights' must be NULL or 3 non-negative numbers, one per record"),
    list("extent negative", list(2, cat2, c(a = 1, b = 1), NULL, c(1, -1, 1)),
         "argument 'extent' must be NULL or 3 non-negative numbers, one per record"),
    list("weightless category", list(2, cat2, c(a = 1, b = 1), c(0, 1, 1)),
         "argument 'weights': the categories 'a' have sizes but no record of positive weight"),
    list("above 1", list(2, cat2, c(a = 1.5, b = 0.5)),
         "argument 'category_n' asks the categories 'a' for more sites than their points allow: a point would need an inclusion probability above 1")
  )
  for (case in cases) expect_argument_error(do.call(category_weights, case[[2]]), case[[3]], case[[1]])
})

test_that("legacy sites get probability 1 and the total stays n", {
  local_workdir()
  line <- cbind(0:5, 0)
  cases <- list(
    list("scaled", list(rep(0.5, 6), c(TRUE, FALSE, FALSE, FALSE, FALSE, FALSE), 3),
         c(1, rep(0.4, 5))),
    list("as many legacy sites as n", list(rep(0.5, 4), c(TRUE, TRUE, FALSE, FALSE), 2), c(1, 1, 0, 0)),
    list("no legacy site", list(rep(0.5, 4), rep(FALSE, 4), 2), rep(0.5, 4)),
    # The legacy site's excess 0.5 is taken from its nearest neighbour.
    list("local, at the end", list(rep(0.5, 6), c(TRUE, rep(FALSE, 5)), 3, line),
         c(1, 0, 0.5, 0.5, 0.5, 0.5)),
    # Two neighbours at distance 1: the first in frame order gives.
    list("local, tie", list(rep(0.5, 6), c(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE), 3, line),
         c(0.5, 0, 1, 0.5, 0.5, 0.5)),
    # Excess 0.6: 0.4 from x = 1, 0.2 from x = 2.
    list("local, partial", list(rep(0.4, 5), c(TRUE, FALSE, FALSE, FALSE, FALSE), 2, line[1:5, ]),
         c(1, 0, 0.2, 0.4, 0.4)),
    # The second legacy site finds x = 2 emptied by the first and takes x = 3.
    list("local, two legacy sites", list(rep(0.5, 6), c(TRUE, TRUE, FALSE, FALSE, FALSE, FALSE), 3, line),
         c(1, 1, 0, 0, 0.5, 0.5))
  )
  for (case in cases) {
    got <- do.call(legacy_ip, case[[2]])
    expect_equal(got, case[[3]], tolerance = 1e-12, info = case[[1]])
    expect_equal(sum(got), case[[2]][[3]], tolerance = 1e-12, info = case[[1]])
  }
})

test_that("legacy probabilities keep the total and stay within 0 and 1 on random frames", {
  local_workdir()
  set.seed(5)
  for (case in 1:20) {
    N <- 200
    n <- sample(5:40, 1)
    p <- runif(N)
    p <- p * n / sum(p)
    if (max(p) > 1) next
    legacy <- seq_len(N) %in% sample(N, sample(1:n, 1))
    for (xy in list(NULL, cbind(runif(N), runif(N)))) {
      got <- legacy_ip(p, legacy, n, xy)
      info <- sprintf("case %d, %s", case, if (is.null(xy)) "scaled" else "local")
      expect_equal(sum(got), n, tolerance = 1e-9, info = info)
      expect_true(all(got[legacy] == 1) && all(got >= 0 & got <= 1 + 1e-12), info = info)
      expect_true(all(got[!legacy] <= p[!legacy] + 1e-12), info = info)
    }
  }
})

test_that("legacy sites on a point frame with empty points spread over the points that have coordinates", {
  local_workdir()
  set.seed(11)
  N <- 60
  pts <- sf::st_as_sf(data.frame(x = runif(N), y = runif(N), leg = seq_len(N) %in% c(3, 17)),
                      coords = c("x", "y"))
  g <- sf::st_geometry(pts)
  g[c(5, 40)] <- list(sf::st_point(), sf::st_point())
  pts <- sf::st_set_geometry(pts, g)
  for (strata in list(NULL, "zone")) {
    pts$zone <- rep(c("a", "b"), length.out = N)
    n <- if (is.null(strata)) 12 else c(a = 6, b = 6)
    for (seed in 1:5) {
      set.seed(seed)
      s <- balanced_sample(pts, n, legacy = "leg", strata = strata)
      ip <- attr(s, "design")$ip
      info <- sprintf("%s, seed %d", if (is.null(strata)) "no strata" else "strata", seed)
      expect_equal(sum(ip), 12, tolerance = 1e-9, info = info)
      expect_identical(ip[c(5, 40)], c(0, 0), info = info)
      expect_true(all(c(3L, 17L) %in% s$id) && !any(c(5L, 40L) %in% s$id), info = info)
    }
  }
})

test_that("bad arguments of legacy_ip() are errors naming them", {
  local_workdir()
  p <- rep(0.5, 4)
  cases <- list(
    list("n", list(p, rep(FALSE, 4), 0), "argument 'n' must be a whole number of at least 1"),
    list("ip above 1", list(c(1.5, 0.5), c(FALSE, FALSE), 2),
         "argument 'ip' must hold inclusion probabilities from 0 to 1"),
    list("ip sum", list(p, rep(FALSE, 4), 3), "argument 'ip' must sum to n = 3, not 2"),
    list("legacy NA", list(p, c(TRUE, NA, FALSE, FALSE), 2),
         "argument 'legacy' must be TRUE or FALSE for each of the 4 records"),
    list("legacy length", list(p, TRUE, 2), "argument 'legacy' must be TRUE or FALSE for each of the 4 records"),
    list("more than n", list(p, c(TRUE, TRUE, TRUE, FALSE), 2),
         "argument 'legacy' marks 3 sites, more than n = 2"),
    list("xy rows", list(p, c(TRUE, FALSE, FALSE, FALSE), 2, cbind(1:3, 1)),
         "argument 'xy' must be NULL or a matrix of the 4 records' finite x and y")
  )
  for (case in cases) expect_argument_error(do.call(legacy_ip, case[[2]]), case[[3]], case[[1]])
})

test_that("near sites are the nearest points neither base nor legacy, ties by frame order", {
  local_workdir()
  line <- cbind(0:5, 0)
  cases <- list(
    list("two ends", list(line[c(1, 6), ], line, c(1L, 6L), 2),
         data.frame(base = c(1L, 1L, 2L, 2L), near = c(2L, 3L, 5L, 4L), rank = c(1L, 2L, 1L, 2L),
                    distance = c(1, 2, 1, 2))),
    list("excluded as flags", list(line[c(1, 6), ], line, c(TRUE, FALSE, FALSE, FALSE, FALSE, TRUE), 2),
         data.frame(base = c(1L, 1L, 2L, 2L), near = c(2L, 3L, 5L, 4L), rank = c(1L, 2L, 1L, 2L),
                    distance = c(1, 2, 1, 2))),
    # Points 2 and 3 are both 1 from the base site: 2 first.
    list("tie", list(cbind(0, 0), cbind(c(0, -1, 1, 2), 0), 1L, 2),
         data.frame(base = 1L, near = c(2L, 3L), rank = 1:2, distance = c(1, 1))),
    # A legacy site (4) is excluded as well as the base site.
    list("legacy excluded", list(cbind(0, 0), cbind(c(0, 3, 2, 1), 0), c(1L, 4L), 1),
         data.frame(base = 1L, near = 3L, rank = 1L, distance = 2)),
    list("fewer left", list(cbind(0, 0), cbind(c(0, 3, 2), 0), 1L, 5),
         data.frame(base = 1L, near = c(3L, 2L), rank = 1:2, distance = c(2, 3)))
  )
  for (case in cases) expect_identical(do.call(near_sites, case[[2]]), case[[3]], info = case[[1]])

  # Against a full sort, on a lattice where ties abound.
  frame <- as.matrix(expand.grid(1:15, 1:15))
  base <- c(3L, 50L, 113L, 200L)
  got <- near_sites(frame[base, ], frame, base, 6)
  for (b in seq_along(base)) {
    d <- sqrt((frame[, 1] - frame[base[b], 1])^2 + (frame[, 2] - frame[base[b], 2])^2)
    d[base] <- Inf
    want <- order(d, seq_along(d))[1:6]
    expect_identical(got$near[got$base == b], want, info = sprintf("base site %d", b))
    expect_equal(got$distance[got$base == b], d[want], info = sprintf("base site %d", b))
  }
})

test_that("bad arguments of near_sites() are errors naming them", {
  local_workdir()
  line <- cbind(0:5, 0)
  cases <- list(
    list("base_xy", list("a", line, 1L, 1), "argument 'base_xy' must be a matrix (or data frame) of finite x and y"),
    list("frame_xy", list(line, cbind(NA, 1), 1L, 1),
         "argument 'frame_xy' must be a matrix (or data frame) of finite x and y"),
    list("excluded index", list(line, line, 7L, 1),
         "argument 'excluded' must be 6 TRUE or FALSE values, or indices of frame points from 1 to 6"),
    list("excluded flags", list(line, line, c(TRUE, FALSE), 1),
         "argument 'excluded' must be 6 TRUE or FALSE values, or indices of frame points from 1 to 6"),
    list("n_near", list(line, line, 1L, 0), "argument 'n_near' must be a whole number of at least 1")
  )
  for (case in cases) expect_argument_error(do.call(near_sites, case[[2]]), case[[3]], case[[1]])
})

test_that("the closest pair and the minimum distance check", {
  local_workdir()
  cases <- list(
    list("triangle", cbind(c(0, 3, 10), c(0, 4, 0)), 5, c(1L, 2L)),
    # A column: the pair is found along y.
    list("column", cbind(0, c(0, 10, 3, 4)), 1, c(3L, 4L)),
    list("same place", cbind(c(1, 5, 1), c(1, 5, 1)), 0, c(1L, 3L)),
    list("one point", cbind(1, 1), Inf, integer(0))
  )
  for (case in cases) {
    got <- closest_pair(case[[2]])
    expect_equal(got$distance, case[[3]], info = case[[1]])
    expect_identical(got$pair, case[[4]], info = case[[1]])
  }
  set.seed(9)
  for (i in 1:10) {
    xy <- cbind(runif(300), runif(300) * i)
    d <- as.matrix(stats::dist(xy))
    diag(d) <- Inf
    expect_equal(closest_pair(xy)$distance, min(d), info = sprintf("random set %d", i))
  }
  checks <- list(list("met", 4.9, TRUE), list("at the distance", 5, TRUE), list("not met", 5.1, FALSE))
  for (ch in checks)
    expect_identical(min_dist_ok(cbind(c(0, 3, 10), c(0, 4, 0)), ch[[2]]), ch[[3]], info = ch[[1]])
  expect_argument_error(min_dist_ok(cbind(0, 0), -1),
                        "argument 'min_dist' must be one finite distance of at least 0", "min_dist")
  expect_identical(min_dist_warning(100, 10, 42.123456789),
                   "no sample of 10 tries kept the sites 100 apart: the closest pair of the sample returned is 42.1235 apart")
})

test_that("the first n sites in balanced order are the base sample, the rest the over-sample", {
  local_workdir()
  expect_identical(site_use(3, 2), c("base", "base", "base", "over", "over"))
  expect_identical(site_use(1, 0), "base")
  expect_argument_error(site_use(0, 1), "argument 'n' must be a whole number of at least 1", "n")
  expect_argument_error(site_use(2, -1), "argument 'n_over' must be a whole number of at least 0", "n_over")
})

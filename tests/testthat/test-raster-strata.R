# Stratified raster designs in the default order: every stratum's grid
# shifts drawn before any site, the strata weighed in the same passes and
# placed in one. The sample differs from the one the points' order draws,
# but not the design: each stratum an exact design of its size, with the
# inclusion probabilities of the design on the cells' centres.

# The number of passes over the raster that `call()` makes, and its value.
count_passes <- function(call) {
  ns <- asNamespace("quadrix")
  counter <- new.env()
  counter$k <- 0
  suppressMessages(trace("raster_pass", bquote(assign("k", .(counter)$k + 1, envir = .(counter))), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("raster_pass", where = ns)))
  value <- call()
  list(passes = counter$k, value = value)
}

test_that("strata drawn ahead give exact sizes, each site in its class, and the design's ip in about two passes", {
  skip_without_terra()
  # Holes inside the raster leave every stratum the box of the raster's
  # centres, on which the first pass weighs.
  r <- test_raster(30, 40, k = 3, holes = c(401:450, 777))
  banded <- r
  banded[[1]] <- terra::init(r[[1]], fun = "row") %/% 11 + 1
  banded <- terra::mask(banded, r[[2]])
  sizes <- c("1" = 6, "2" = 5, "3" = 4)
  # Passes: one weighs every stratum's levels, one places all strata; bands
  # have boxes of their own, on which the first grids are weighed again; an
  # over-sample is weighed and placed on the cells the base sites leave.
  cases <- list(
    list(name = "equal", r = r, weights = NULL, n_over = 0, kept = 2^21, passes = 2),
    list(name = "weighted", r = r, weights = "wt", n_over = 0, kept = 2^21, passes = 2),
    list(name = "weighted, windows", r = r, weights = "wt", n_over = 0, kept = 0, passes = 2),
    list(name = "equal, over-sample", r = r, weights = NULL, n_over = 2, kept = 2^21, passes = 4),
    list(name = "weighted, over-sample, windows", r = r, weights = "wt", n_over = c("1" = 1, "2" = 0, "3" = 3),
         kept = 0, passes = 4),
    list(name = "bands", r = banded, weights = "wt", n_over = 0, kept = 2^21, passes = 3),
    list(name = "bands, over-sample", r = banded, weights = "wt", n_over = 2, kept = 2^21, passes = 5))
  for (case in cases) {
    withr::local_options(quadrix.raster_kept_units = case$kept)
    v <- terra::values(case$r)
    units <- which(!is.na(v[, 1]))
    w <- if (is.null(case$weights)) rep(1, nrow(v)) else v[, 2]
    over <- stats::setNames(rep_len(case$n_over, 3), names(sizes))
    for (seed in 1:4) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      got <- count_passes(function() {
        balanced_sample(case$r, sizes, strata = "class", weights = case$weights, n_over = case$n_over, quiet = TRUE)
      })
      s <- got$value
      expect_identical(got$passes, case$passes, info = info)
      base <- s$siteuse == "base"
      expect_identical(c(table(factor(s$stratum[base], names(sizes)))), stats::setNames(as.integer(sizes), names(sizes)),
                       info = info)
      expect_identical(c(table(factor(s$stratum[!base], names(sizes)))), stats::setNames(as.integer(over), names(sizes)),
                       info = info)
      expect_identical(s$stratum, as.character(v[s$id, 1]), info = info)
      expect_true(all(s$id %in% units), info = info)
      expect_identical(anyDuplicated(s$id), 0L, info = info)
      # Base sites: n_h w / (the weight of stratum h); over-sample sites:
      # n_over_h w / (the weight of h's cells the base sample left).
      h <- s$stratum
      total <- tapply(w[units], v[units, 1], sum)[h]
      left <- vapply(seq_along(h), function(i) {
        cells <- units[v[units, 1] == as.numeric(h[i]) & !(units %in% s$id[base])]
        sum(w[cells])
      }, 0)
      want <- ifelse(base, sizes[h] * w[s$id] / total, over[h] * w[s$id] / left)
      expect_equal(s$ip, unname(want), tolerance = 1e-12, info = info)
      expect_equal(s$weight, 1 / s$ip, tolerance = 1e-12, info = info)
    }
    # The same seed, the same sample.
    set.seed(4)
    again <- balanced_sample(case$r, sizes, strata = "class", weights = case$weights, n_over = case$n_over, quiet = TRUE)
    expect_identical(again$id, s$id, info = case$name)
  }
})

test_that("strata drawn ahead realise their inclusion probabilities over many seeds", {
  skip_without_terra()
  holes <- c(3, 40:44, 100)
  r <- test_raster(12, 15, k = 3, holes = holes)
  v <- terra::values(r)
  units <- which(!is.na(v[, 1]))
  sizes <- c("1" = 4, "2" = 3, "3" = 5)
  h <- as.character(v[units, 1])
  pi <- unname(sizes[h] * v[units, 2] / tapply(v[units, 2], h, sum)[h])
  expect_lt(max(pi), 1)
  R <- 300
  hits <- numeric(nrow(v))
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(r, sizes, strata = "class", weights = "wt", quiet = TRUE)
    hits[s$id] <- hits[s$id] + 1
  }
  # Cells without a value are never chosen.
  expect_identical(sum(hits[holes]), 0)
  # Each cell is chosen in a binomial number of the R independent draws:
  # every standardised count within the bound that all of them, taken apart,
  # exceed with probability below 1e-4 (Bonferroni over the cells).
  z <- (hits[units] - R * pi) / sqrt(R * pi * (1 - pi))
  expect_lt(max(abs(z)), stats::qnorm(1 - 1e-4 / (2 * length(units))))
  # Each stratum's sites by quadrant of the raster against R times the
  # quadrant's sum of ip: the sizes fix each stratum's total, so Pearson's
  # statistic has 3 degrees of freedom a stratum; the grid spreads the sites
  # at least as evenly as independent draws, so it is held to the chi-square
  # bound of 9 degrees of freedom at 1e-4.
  rc <- terra::rowColFromCell(r, units)
  quadrant <- paste(h, rc[, 1] > 6, rc[, 2] > 7)
  obs <- tapply(hits[units], quadrant, sum)
  expected <- R * tapply(pi, quadrant, sum)
  expect_lt(sum((obs - expected)^2 / expected), stats::qchisq(1 - 1e-4, length(obs) - 3))
})

test_that("strata drawn ahead take near sites, min_dist and categories as in the points' order", {
  skip_without_terra()
  r <- test_raster(30, 40, k = 3, holes = c(1:50, 777))
  v <- terra::values(r)
  sizes <- c("1" = 6, "2" = 5, "3" = 4)
  for (seed in 1:3) {
    info <- sprintf("seed %d", seed)
    set.seed(seed)
    s <- balanced_sample(r, sizes, strata = "class", weights = "wt", n_over = 1, n_near = 2, quiet = TRUE)
    base <- which(s$siteuse == "base")
    near <- s$siteuse == "near"
    expect_identical(sum(near), 2L * length(base), info = info)
    expect_identical(s$replaces[near], rep(seq_along(base), each = 2), info = info)
    expect_identical(s$stratum[near], s$stratum[base][s$replaces[near]], info = info)
    expect_identical(s$ip[near], s$ip[base][s$replaces[near]], info = info)
    expect_false(any(s$id[near] %in% s$id[base]), info = info)
    expect_identical(s$stratum, as.character(v[s$id, 1]), info = info)
    # A minimum distance draws the base samples of all strata again until it
    # holds; the over-samples come from the cells the kept draw left.
    set.seed(seed)
    d <- balanced_sample(r, sizes, strata = "class", n_over = 2, min_dist = 15, max_try = 50, quiet = TRUE)
    b <- d$siteuse == "base"
    expect_gte(min(stats::dist(sf::st_coordinates(d)[b, ])), 15)
    expect_identical(c(table(d$stratum[!b])), c("1" = 2L, "2" = 2L, "3" = 2L), info = info)
    expect_false(any(d$id[!b] %in% d$id[b]), info = info)
  }
  # Categories within strata: each stratum's share of a category's weight.
  two <- c(terra::init(r[[1]], fun = "col") %/% 21 + 1, r)
  names(two) <- c("half", "class", "wt")
  two <- terra::mask(two, r[[2]])
  cn <- list("1" = c("1" = 1, "2" = 2, "3" = 3), "2" = c("1" = 3, "2" = 2, "3" = 1))
  vv <- terra::values(two)
  for (seed in 1:3) {
    set.seed(seed)
    s <- balanced_sample(two, c("1" = 6, "2" = 6), strata = "half", weights = "wt", categories = "class",
                         category_n = cn, quiet = TRUE)
    expect_identical(c(table(s$stratum)), c("1" = 6L, "2" = 6L))
    expect_identical(s$stratum, as.character(vv[s$id, 1]))
    key <- paste(vv[, 1], vv[, 2])
    mass <- tapply(vv[, 3], key, sum)
    want <- vapply(seq_along(s$id), function(i) cn[[s$stratum[i]]][[s$category[i]]], 0) *
      vv[s$id, 3] / mass[key[s$id]]
    expect_equal(s$ip, as.vector(want), tolerance = 1e-12, info = sprintf("categories, seed %d", seed))
  }
})

test_that("the order of a stratified raster design is one of the two offered", {
  skip_without_terra()
  r <- test_raster(10, 12, k = 2)
  withr::local_options(quadrix.raster_order = "stratum")
  err <- expect_error(balanced_sample(r, c("1" = 2, "2" = 2), strata = "class"), class = "quadrix_argument_error")
  expect_identical(conditionMessage(err), "option 'quadrix.raster_order' must be \"ahead\" (the default: every stratum's grid drawn before any site is placed, the strata weighed and placed together) or \"points\" (the strata drawn one after another, as on the point frame of the cells' centres)")
  # The points' order weighs a stratum's grid in the pass that places the
  # one before: a pass a stratum and one more.
  withr::local_options(quadrix.raster_order = "points")
  set.seed(1)
  expect_identical(count_passes(function() balanced_sample(r, c("1" = 2, "2" = 2), strata = "class", quiet = TRUE))$passes,
                   3)
})

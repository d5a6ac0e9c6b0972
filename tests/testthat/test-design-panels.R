# Panels: interleaved systematic subsamples of the base sample along the
# design's line, each an exact design of its size with its stated panel_ip.
# The frequency bound is the one of test-design-inclusion.R: over R designs
# a point's count in a panel is binomial (R, panel_ip) and the sum of the
# standardised squares stays below the chi-square's 1 - 1e-6 quantile (the
# sites of one design are negatively associated, which only lowers it).

panel_points <- function(xy, ...) {
  sf::st_sf(..., geometry = sf::st_sfc(lapply(seq_len(nrow(xy)), function(i) sf::st_point(xy[i, ]))))
}

# Two clusters of 200 and 100 points, far apart.
two_clusters <- function() {
  set.seed(11)
  xy <- rbind(cbind(runif(200, 0, 10), runif(200, 0, 10)), cbind(runif(100, 50, 55), runif(100, 0, 5)))
  panel_points(xy, big = rep(c(TRUE, FALSE), c(200, 100)), w = rep(c(1, 3), 150))
}

test_that("panels split the base sample without changing it, each stating its own ip", {
  skip_if_not_installed("sf")
  fr <- design_frame(two_clusters())
  set.seed(4)
  s <- balanced_sample(fr, 12, panels = c(y2026 = 4, y2027 = 4, y2028 = 4), n_over = 2, n_near = 1)
  set.seed(4)
  plain <- balanced_sample(fr, 12)
  base <- s$siteuse == "base"
  expect_identical(s$id[base], plain$id)
  expect_identical(c(table(s$panel[base])), c(y2026 = 4L, y2027 = 4L, y2028 = 4L))
  expect_equal(s$panel_ip[base], s$ip[base] / 3)
  # Over sites belong to no panel; a near site to the panel of the site it
  # replaces.
  expect_identical(s$panel[s$siteuse == "over"], rep(NA_character_, 2))
  near <- s[s$siteuse == "near", ]
  expect_identical(near$panel, s$panel[near$replaces])
  expect_identical(near$panel_ip, s$panel_ip[near$replaces])
  expect_identical(attr(s, "design")$panels, c(y2026 = 4L, y2027 = 4L, y2028 = 4L))
  out <- capture.output(print(s))
  at <- match("Sites by panel:", out)
  expect_identical(out[at + 0:2], c("Sites by panel:", "      base over near total", "y2026    4    0    4     8"))
})

test_that("panels of one size are systematic samples along the line", {
  skip_if_not_installed("sf")
  # Every design puts 12 of its 18 sites in the big cluster (it holds two
  # thirds of the line); a panel of every third position then holds 4 of
  # its 6 there in every design, where a random split of the 18 would give
  # 4 in only about 37% of the panels.
  fr <- design_frame(two_clusters())
  in_big <- matrix(0L, 200, 3)
  for (seed in 1:200) {
    set.seed(seed)
    s <- balanced_sample(fr, 18, panels = c(a = 6, b = 6, c = 6))
    in_big[seed, ] <- as.integer(tapply(s$big, factor(s$panel, c("a", "b", "c")), sum))
  }
  expect_identical(sort(unique(as.vector(in_big))), 4L)
})

test_that("every point's frequency in every panel is its panel_ip", {
  skip_if_not_installed("sf")
  x <- two_clusters()
  fr <- design_frame(x)
  cases <- list(
    list(name = "equal panels, equal weights", panels = c(a = 3, b = 3, c = 3), weights = NULL),
    list(name = "unequal panels, weights", panels = c(a = 5, b = 3, c = 1), weights = "w"))
  R <- 1500
  for (case in cases) {
    P <- length(case$panels)
    counts <- matrix(0, 300, P)
    for (seed in seq_len(R)) {
      set.seed(seed)
      s <- balanced_sample(fr, 9, weights = case$weights, panels = case$panels)
      j <- match(s$panel, names(case$panels))
      counts <- counts + tabulate(s$id + 300 * (j - 1), 300 * P)
    }
    w <- if (is.null(case$weights)) rep(1, 300) else x$w
    ip <- outer(9 * w / sum(w), case$panels / 9)
    chi <- sum((counts - R * ip)^2 / (R * ip * (1 - ip)))
    expect_lt(chi, qchisq(1 - 1e-6, 300 * P))
    expect_identical(colSums(counts), R * as.double(case$panels), info = case$name)
  }
})

test_that("panels that do not fit the design are refused, naming the argument", {
  skip_if_not_installed("sf")
  x <- two_clusters()
  x$zone <- ifelse(x$big, "west", "east")
  fr <- design_frame(x)
  msg <- "argument 'panels' must be a vector of whole numbers of at least 1 named by the panels, each name once"
  cases <- list(
    list("unnamed", list(fr, 6, panels = c(3, 3)), msg),
    list("a name twice", list(fr, 6, panels = c(a = 3, a = 3)), msg),
    list("a size of 0", list(fr, 6, panels = c(a = 6, b = 0)), msg),
    list("not whole", list(fr, 6, panels = c(a = 2.5, b = 3.5)), msg),
    list("text", list(fr, 6, panels = c(a = "6")), msg),
    list("sum", list(fr, 6, panels = c(a = 3, b = 2)), "argument 'panels' must sum to n = 6, not 5"),
    list("strata", list(fr, c(west = 3, east = 3), strata = "zone", panels = c(a = 3, b = 3)),
         "argument 'panels': panels divide a design without strata"),
    list("min_dist", list(fr, 6, min_dist = 1, panels = c(a = 3, b = 3)),
         "argument 'panels': panels follow the systematic order of the design, which min_dist leaves; give one or the other"))
  for (case in cases) {
    err <- expect_error(do.call(balanced_sample, case[[2]]), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

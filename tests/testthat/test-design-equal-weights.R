# Weights of one value on every point: the grid counts the points of each
# cell and sums the value that many times, and the placement takes one
# stretch length for all. On 3 x 10^5 points the count runs on several
# threads. Such a design weighs each cell as the count does, up to rounding,
# so on these seeds it draws the sites of the design without weights, and
# its densities are the value over the sampling interval that sums, over
# the points, to n.
test_that("equal weights draw the sites of equal counts and state their densities", {
  skip_if_not_installed("sf")
  local_workdir()
  withr::local_seed(5)
  N <- 3e5
  side <- sqrt(N)
  fr <- design_frame(sf::st_as_sf(data.frame(x = stats::runif(N, 0, side), y = stats::runif(N, 0, side)),
                                  coords = c("x", "y")))
  n <- 300
  for (v in c(0.1, 3, 1e-3)) {
    for (seed in 1:3) {
      plain <- withr::with_seed(seed, balanced_sample(fr, n))
      weighted <- withr::with_seed(seed, balanced_sample(fr, n, weights = rep(v, N)))
      d <- attr(weighted, "design")
      expect_identical(weighted$id, plain$id)
      expect_equal(d$sint * n, sum(rep(v, N)), tolerance = 1e-12)
      expect_identical(weighted$ip, rep(v / d$sint, n))
      expect_equal(sum(d$ip), n, tolerance = 1e-9)
      # The replacement sites are drawn on the points left, each of one
      # weight: n_over of them, none a base site, at n_over over the points left.
      over <- withr::with_seed(seed, balanced_sample(fr, n, weights = rep(v, N), n_over = 100))
      o <- over$siteuse == "over"
      expect_identical(over$id[!o], weighted$id)
      expect_length(unique(over$id), n + 100)
      expect_equal(over$ip[o], rep(100 / (N - n), 100), tolerance = 1e-12)
    }
  }
})

# The goals of the design, over fixed lists of seeds (so each test gives
# the same verdict on every run).
#
# Inclusion: on a point frame with unequal weights, the number of samples
# holding each point, over many seeds, is compared with seeds x its
# inclusion probability n w / W by a chi-square statistic on the points
# (N - 1 degrees of freedom); the design passes when the statistic's upper
# tail probability is above 0.01.
#
# Spatial balance: the sites are counted in the cells of a coarse grid over
# the frame's box (four columns, one row); the dispersion of a sample is the sum over the cells of
# (count - expected count)^2, the expected count being n times the cell's
# share of the frame. Averaged over the seeds it must be at most half of
# what a simple random sample of the same size gives on average, which is
# known exactly: the sum of the counts' variances, n p (1 - p) per cell for
# independent uniform points and that times (N - n) / (N - 1) for n of N
# points drawn without replacement.

test_that("each point is included in proportion to its weight", {
  local_workdir()
  # Six pairs of points 0.001 apart on a 3 x 2 lattice, the second of each
  # pair nine times as heavy as the first: no pair outweighs the sampling
  # interval (40), so the grid stops with pairs sharing cells, and the
  # choice inside a cell is put to the test as much as the choice of cells.
  w <- c(1, 9, 1, 9, 2, 18, 2, 18, 3, 27, 3, 27)
  write_point_frame("lat", rep(0:2, each = 2, times = 2) + c(0, 0.001),
                    rep(0:1, each = 6), w = w)
  n <- 3
  seeds <- 1:300
  hits <- integer(12)
  for (seed in seeds) {
    set.seed(seed)
    s <- balanced_sample(n, "lat", weights = "W", quiet = TRUE)
    hits <- hits + tabulate(s$id, 12)
  }
  expected <- length(seeds) * n * w / sum(w)
  statistic <- sum((hits - expected)^2 / expected)
  expect_gt(pchisq(statistic, df = 11, lower.tail = FALSE), 0.01)
  # The design weights are the inverses of the inclusion probabilities.
  expect_identical(s$weight, sum(w) / (n * w[s$id]))
})

# Four columns by one row over a frame about four times as wide as high:
# roughly square cells, each expecting about five of twenty sites.
dispersion <- function(x, y, box, expected) {
  sum((cell_counts(x, y, box, 4, 1) - expected)^2)
}

test_that("point sites, and a leading run of them, are spread at least twice as evenly as a simple random sample", {
  local_workdir()
  use_fixture("nc_centroids")
  map <- read_shapes("nc_centroids", quiet = TRUE)
  xy <- t(vapply(map$Shapes, function(p) p$verts[1, 1:2], c(0, 0)))
  box <- c(min(xy[, 1]), min(xy[, 2]), max(xy[, 1]), max(xy[, 2]))
  N <- nrow(xy)
  p <- cell_counts(xy[, 1], xy[, 2], box, 4, 1) / N
  # The first k of n sites against k points drawn at random.
  cases <- list(list("all 20 sites", n = 20, k = 20), list("the first 8 of 32 sites", n = 32, k = 8))
  for (case in cases) {
    k <- case$k
    srs <- sum(k * p * (1 - p)) * (N - k) / (N - 1)
    spread <- mean(vapply(1:40, function(seed) {
      set.seed(seed)
      s <- head(balanced_sample(case$n, "nc_centroids", quiet = TRUE), k)
      dispersion(s$x, s$y, box, k * p)
    }, 0))
    expect_lte(spread, srs / 2, label = case[[1]])
  }
})

test_that("polygon sites are spread at least twice as evenly as a simple random sample", {
  local_workdir()
  use_fixture("nc")
  map <- read_shapes("nc", quiet = TRUE)
  box <- unname(attr(map$Shapes, "minbb")[1:2])
  box <- c(box, unname(attr(map$Shapes, "maxbb")[1:2]))
  # Each coarse cell's share of the area, from a fine lattice of points.
  gx <- seq(box[1], box[3], length.out = 301)[-1] - (box[3] - box[1]) / 600
  gy <- seq(box[2], box[4], length.out = 101)[-1] - (box[4] - box[2]) / 200
  lattice <- expand.grid(x = gx, y = gy)
  inside <- .Call("pointInPolygonFile", "nc", lattice$x, lattice$y, 1:100, rep(1, 100), PACKAGE = "quadrix")$mdm > 0
  p <- cell_counts(lattice$x[inside], lattice$y[inside], box, 4, 1) / sum(inside)
  n <- 20
  srs <- sum(n * p * (1 - p))
  grts <- mean(vapply(1:20, function(seed) {
    set.seed(seed)
    s <- balanced_sample(n, "nc", quiet = TRUE)
    dispersion(s$x, s$y, box, n * p)
  }, 0))
  expect_lte(grts, srs / 2)
})


# Points of one weight: the grid and the placement on points take that
# weight once (a vector of length 1) in place of one copy per point, as the
# over-sample of a design on equal weights passes it. They must give what
# the full vector of that weight gives, draw for draw.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

test_that("one weight for every point gives the grid and the sites of the full vector of it", {
  set.seed(11)
  N <- 3000
  x <- c(runif(N - 40, 0, 50), rep(c(10, 20.5), 20))
  y <- c(runif(N - 40, 0, 50), rep(c(30, 7.25), 20))
  x[c(5, 77)] <- NA
  fr <- list(type = 1L, x = x, y = y)
  has <- which(!is.na(x))
  cases <- list(
    list("rising ids, points read in place", has[-seq(1, length(has), by = 3)], 1e-3 * 7 / 3),
    list("ids out of order, points copied", rev(has[-seq(2, length(has), by = 5)]), 0.37),
    list("every point with coordinates", has, 1))
  for (case in cases) {
    ids <- as.integer(case[[2]])
    v <- case[[3]]
    for (seed in 1:6) {
      info <- sprintf("%s, seed %d", case[[1]], seed)
      n <- 5L * seed
      set.seed(seed)
      full <- qcall("framePointGrid", fr, n, 1L, NULL, 10L, ids, rep(v, length(ids)), NULL)
      after_full <- .Random.seed
      set.seed(seed)
      one <- qcall("framePointGrid", fr, n, 1L, NULL, 10L, ids, v, NULL)
      expect_identical(one, full, info = info)
      expect_identical(.Random.seed, after_full, info = info)
      cells <- which(full$cel.wt > 0)
      sel <- as.integer(cells[seq(1, length(cells), length.out = n)])
      offsets <- runif(n) * min(full$cel.wt[sel]) / full$sint
      place <- function(w) {
        set.seed(seed + 100)
        list(qcall("framePlacePoints", fr, full$xc, full$yc, full$dx, full$dy, full$sint, ids, w, sel,
                   offsets), .Random.seed)
      }
      by_full <- place(rep(v, length(ids)))
      by_one <- place(v)
      expect_true(by_full[[1]]$fits, info = info)
      expect_identical(by_one, by_full, info = info)
      expect_true(all(by_one[[1]]$id %in% ids), info = info)
    }
  }
  # Weights of any other length than one or every point's are refused.
  expect_error(qcall("framePointGrid", fr, 5L, 1L, NULL, 10L, has, c(1, 1), NULL),
               "argument 'weights' must be at least as long as 'ids'", fixed = TRUE)
})

test_that("the over-sample on equal weights avoids the base sites and has the probability n_over / (N - n)", {
  local_workdir()
  N <- 400L
  n <- 20L
  n_over <- 15L
  for (seed in 1:20) {
    set.seed(1000 + seed)
    pts <- sf::st_as_sf(data.frame(x = runif(N), y = runif(N)), coords = c("x", "y"))
    s <- balanced_sample(pts, n, n_over = n_over, quiet = TRUE)
    base <- s$siteuse == "base"
    over <- s$siteuse == "over"
    info <- sprintf("seed %d", seed)
    expect_identical(c(sum(base), sum(over)), c(n, n_over), info = info)
    expect_length(intersect(s$id[base], s$id[over]), 0)
    expect_false(anyDuplicated(s$id[over]) > 0, info = info)
    expect_equal(s$ip[over], rep(n_over / (N - n), n_over), tolerance = 1e-12, info = info)
  }
})

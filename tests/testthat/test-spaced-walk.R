# The walk of a minimum distance keeps, in order, each candidate no closer
# than d to the points already taken and to the candidates kept before it.
# It asks the spatial index for neighbours; here it is held against the walk
# over every pair, on scattered, lattice and duplicated points, where many
# pairs lie at exactly d.

walk_by_pairs <- function(x, y, kx, ky, d, need) {
  d2 <- d * d
  blocked <- logical(length(x))
  for (t in seq_along(kx)) blocked <- blocked | ((x - kx[t])^2 + (y - ky[t])^2 < d2)
  pick <- integer(0)
  for (i in seq_along(x)) {
    if (blocked[i]) next
    pick <- c(pick, i)
    if (length(pick) == need) break
    near <- (x[i] - x)^2 + (y[i] - y)^2 < d2
    near[i] <- FALSE
    blocked <- blocked | near
  }
  pick
}

test_that("the walk keeps the candidates the walk over every pair keeps", {
  set.seed(17)
  lattice <- expand.grid(x = 0:14, y = 0:14)
  cases <- list(
    list("scattered", runif(400, 0, 20), runif(400, 0, 20), c(3, 15), c(4, 9), 1.5),
    list("lattice, pairs at exactly d", sample(lattice$x), sample(lattice$y), numeric(0), numeric(0), 2),
    list("lattice rows, taken points on it", lattice$x, lattice$y, c(0, 7), c(0, 7), 1),
    list("duplicated points", rep(runif(60, 0, 5), 4), rep(runif(60, 0, 5), 4), 2.5, 2.5, 0.4),
    list("no distance", runif(50), runif(50), 0.5, 0.5, 0))
  for (case in cases) {
    for (need in c(5L, 40L, 1000L)) {
      info <- sprintf("%s, need %d", case[[1]], need)
      got <- .Call("spacedWalk", as.double(case[[2]]), as.double(case[[3]]), as.double(case[[4]]),
                   as.double(case[[5]]), case[[6]], need, PACKAGE = "quadrix")
      expect_identical(got, walk_by_pairs(case[[2]], case[[3]], case[[4]], case[[5]], case[[6]], need), info = info)
    }
  }
})

# The uniforms of a placement on points are drawn in one batch: under R's
# default generator they are made natively on the state .Random.seed holds,
# under the other generators by R's own unif_rand(). Either way the sites
# and the generator's state after them are those of runif() over the points
# of the chosen cells, in frame order.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# The placement in R of sites on points of weight 1: the points of the
# chosen cells, one runif() each in frame order, ordered by cell and draw
# and laid end to end; each site takes the point its offset lands on.
place_unit_in_r <- function(fr, g, sel, offset) {
  found <- qcall("framePointCells", fr, g$xc, g$yc, g$dx, g$dy, seq_along(fr$x), sel)
  key <- runif(length(found$point))
  o <- order(found$cell, key)
  cand <- found$point[o]
  ccell <- found$cell[o]
  ends <- cumsum(rep(1 / g$sint, length(cand)))
  first <- which(!duplicated(ccell))
  last <- c(first[-1] - 1L, length(cand))
  at <- match(sel, ccell[first])
  base <- (ends[first] - 1 / g$sint)[at]
  j <- pmin(pmax(findInterval(base + offset, ends) + 1L, first[at]), last[at])
  list(id = cand[j], draws = length(found$point))
}

test_that("the draws of a placement on points are runif()'s under every generator, from any state", {
  withr::local_seed(5)
  N <- 6000
  fr <- list(type = 1L, x = runif(N, 0, 50), y = runif(N, 0, 50))
  # Generators, and draws made before the placement: none (a state fresh
  # from set.seed()), a few, and up to the last word of the state or the
  # first of the next block of the default generator's 624.
  kinds <- c("Mersenne-Twister", "Wichmann-Hill", "Super-Duper",
             "Knuth-TAOCP-2002", "L'Ecuyer-CMRG")
  ahead <- c(0, 1, 250, 623, 624, 625)
  withr::local_preserve_seed()
  on.exit(RNGkind("default"), add = TRUE)
  seen <- 0
  for (kind in kinds) for (before in ahead) for (seed in 1:3) {
    info <- sprintf("%s, %d draws before, seed %d", kind, before, seed)
    RNGkind(kind)
    set.seed(seed)
    g <- qcall("frameLevels", fr, 30L, 1L, NULL, 8L, seq_len(N), rep(1, N))
    cells <- which(g$cel.wt > 0)
    cells <- cells[sample.int(length(cells), 30)]
    offset <- runif(30, 0, g$cel.wt[cells] / g$sint)
    runif(before)
    state <- .Random.seed
    expected <- place_unit_in_r(fr, g, as.integer(cells), offset)
    after <- .Random.seed
    assign(".Random.seed", state, envir = globalenv())
    got <- qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, NULL, NULL,
                 as.integer(cells), offset)
    expect_true(got$fits, info = info)
    expect_identical(got$id, expected$id, info = info)
    expect_identical(.Random.seed, after, info = info)
    # The draws after the placement go on as runif()'s would.
    expect_identical(runif(700), { assign(".Random.seed", after, envir = globalenv()); runif(700) },
                     info = info)
    seen <- max(seen, expected$draws)
  }
  # The points of the chosen cells take several blocks of 624 words.
  expect_gt(seen, 3 * 624)
})

test_that("a design draws under the default generator what it draws under a state saved and restored", {
  # The generator's state read back from .Random.seed, as a user who saves
  # and restores it has it, gives the same design and the same state after.
  withr::local_seed(9)
  pts <- sf::st_as_sf(data.frame(x = runif(5000), y = runif(5000)), coords = c("x", "y"))
  fr <- design_frame(pts)
  set.seed(21)
  saved <- .Random.seed
  a <- balanced_sample(fr, 40, n_over = 20)
  after <- .Random.seed
  assign(".Random.seed", saved, envir = globalenv())
  b <- balanced_sample(fr, 40, n_over = 20)
  expect_identical(sf::st_drop_geometry(a), sf::st_drop_geometry(b))
  expect_identical(.Random.seed, after)
})

# The spatial index a point frame keeps for its designs: the searches that
# leave taken records out against a search of every pair, its reuse by
# later designs and copies of the frame, and its rebuild when the frame's
# coordinates are other ones or the frame was read back from a file.

# The k nearest of the points not `out` to each query, ties by point
# number, from every pair.
brute_open <- function(x, y, qx, qy, k, out) {
  open <- setdiff(which(is.finite(x) & is.finite(y)), out)
  rows <- lapply(seq_along(qx), function(q) {
    d2 <- (x[open] - qx[q])^2 + (y[open] - qy[q])^2
    take <- open[order(d2, open)][seq_len(min(k, length(open)))]
    data.frame(query = rep(q, length(take)), index = take, rank = seq_along(take),
               distance = sqrt((x[take] - qx[q])^2 + (y[take] - qy[q])^2))
  })
  res <- do.call(rbind, rows)
  list(query = as.integer(res$query), index = as.integer(res$index), rank = as.integer(res$rank),
       distance = res$distance)
}

# A sample's sites, coordinates and design, but not the frame it holds
# (whose index differs between the frames compared).
sites_of <- function(s) {
  design <- attr(s, "design")
  design$frame <- NULL
  table <- sf::st_drop_geometry(s)
  attr(table, "design") <- NULL
  list(table = table, xy = sf::st_coordinates(s), design = design)
}

point_frame <- function(x, y, ...) {
  quadrix::design_frame(sf::st_as_sf(data.frame(x = x, y = y, ...), coords = c("x", "y")))
}

test_that("the frame's index leaves the taken points out as a search of the others alone", {
  set.seed(5)
  centres <- matrix(runif(8, 0, 50), ncol = 2)
  clustered <- centres[sample(4, 400, TRUE), ] + matrix(rnorm(800, sd = 1.5), ncol = 2)
  lattice <- as.matrix(expand.grid(0:19, 0:19))
  duplicates <- rbind(lattice[1:60, ], lattice[1:60, ], lattice[rep(7, 6), ])
  cases <- list(clustered = clustered, lattice = lattice, duplicates = duplicates)
  for (name in names(cases)) {
    p <- unname(cases[[name]])
    fr <- point_frame(p[, 1], p[, 2])
    held <- quadrix:::frame_index(fr)
    n <- nrow(p)
    q <- sample(n, 25)
    # Taken: the query points themselves, a block of neighbours, none.
    outs <- list(none = integer(0), queries = q, many = c(q, sample(n, n %/% 2)))
    # Beyond 64, the search within a widening radius.
    for (o in names(outs)) for (k in c(1, 3, 40, 65, 150, n)) {
      got <- quadrix:::index_nearest(held, p[q, 1], p[q, 2], k, outs[[o]])
      expect_identical(got, brute_open(p[, 1], p[, 2], p[q, 1], p[q, 2], k, outs[[o]]),
                       label = sprintf("%s, taken %s, k = %d", name, o, k))
    }
  }
})

test_that("designs on a frame build its index once and give the samples a search of the others gives", {
  set.seed(9)
  n <- 3000
  fr <- point_frame(round(runif(n, 0, 40)), round(runif(n, 0, 40)),
                    old = seq_len(n) %% 300 == 0, w = ifelse(seq_len(n) %% 7 == 0, 0, 1 + seq_len(n) %% 3))
  expect_null(fr$index$tree)
  # The frame without its index slot takes the search over the records
  # left open: the samples must be the same draw for draw.
  bare <- fr
  bare$index <- NULL
  calls <- list(near = list(n = 40, n_near = 3, weights = "w"),
                legacy = list(n = 40, legacy = "old"),
                both = list(n = 40, legacy = "old", n_near = 2, weights = "w", n_over = 5))
  copy <- fr
  for (name in names(calls)) for (seed in 1:3) {
    got <- withr::with_seed(seed, do.call(quadrix::balanced_sample, c(list(copy), calls[[name]])))
    want <- withr::with_seed(seed, do.call(quadrix::balanced_sample, c(list(bare), calls[[name]])))
    expect_identical(sites_of(got), sites_of(want), label = paste(name, seed))
  }
  # One build for every design, through the copy: the copies share it.
  expect_identical(fr$index$builds, 1L)
  expect_true(inherits(fr$index$tree, "externalptr"))
  # A plain design asks for no neighbours.
  plain <- point_frame(runif(50), runif(50))
  quadrix::balanced_sample(plain, 5)
  expect_null(plain$index$builds)
})

test_that("a frame whose points changed, or read back from a file, builds its index again", {
  set.seed(4)
  n <- 2000
  x <- runif(n, 0, 30)
  y <- runif(n, 0, 30)
  fr <- point_frame(x, y, old = seq_len(n) %% 400 == 0)
  args <- list(n = 30, legacy = "old", n_near = 2)
  draw <- function(f, seed = 2) sites_of(withr::with_seed(seed, do.call(quadrix::balanced_sample, c(list(f), args))))
  first <- draw(fr)
  # The same records moved: a copy with other coordinate vectors, sharing
  # the environment, must not be served the old points.
  moved <- fr
  moved$native$x <- rev(fr$native$x)
  fresh <- point_frame(rev(x), y, old = seq_len(n) %% 400 == 0)
  fresh_sample <- draw(fresh)
  expect_identical(draw(moved), fresh_sample)
  expect_identical(fr$index$builds, 2L)
  # A change in place of one coordinate copies the vector first.
  nudged <- fr
  nudged$native$y[17] <- nudged$native$y[17] + 5
  y2 <- y
  y2[17] <- y2[17] + 5
  expect_identical(draw(nudged), draw(point_frame(x, y2, old = seq_len(n) %% 400 == 0)))
  # The first frame still gets its own points.
  expect_identical(draw(fr), first)
  path <- withr::local_tempfile(fileext = ".rds")
  saveRDS(fr, path)
  back <- readRDS(path)
  expect_identical(draw(back), first)
  expect_identical(back$index$builds, fr$index$builds + 1L)
})

# A line design's two native steps on one frame: frameLevels keeps, with its
# last grid, the cell of every segment that lies in one cell alone, and
# frameLinSample on that grid's cells takes them from there. The sites must
# be those of linSample on the same records written to a file, and those of
# frameLinSample on its own, bit for bit; on several threads the grid and
# the sites are those of one.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# Value, lines and generator state after f() under a fixed seed.
seeded <- function(f, seed = 11) {
  withr::with_seed(seed, c(value_and_lines(f), list(seed = .Random.seed)))
}

expect_same_bits <- function(a, b, info) {
  expect_identical(serialize(a, NULL), serialize(b, NULL), info = info)
}

# A frame of lines from records (NULL, empty, or a list of two-column
# matrices), as R vectors and, with `file`, as the main file c.shp.
line_vectors <- function(records, file = TRUE) {
  parts <- unlist(records, recursive = FALSE)
  xy <- do.call(rbind, c(list(matrix(numeric(0), 0, 2)), parts))
  sizes <- vapply(parts, nrow, 1)
  if (file)
    write_shp("c.shp", 3, lapply(records, function(r) if (is.null(r)) rec_null() else rec_poly(r, type = 3)))
  list(type = 3L, x = xy[, 1], y = xy[, 2], part = as.integer(cumsum(c(0, sizes))[seq_along(parts)]),
       record = as.integer(cumsum(c(0, lengths(records)))))
}

# Short random walks over a square: most segments lie inside one cell.
short_walks <- function(k, seed, steps = 5, side = 8) {
  withr::with_seed(seed, lapply(seq_len(k), function(i) {
    p <- cbind(cumsum(c(runif(1, 0, side), runif(steps - 1, -0.3, 0.3))),
               cumsum(c(runif(1, 0, side), runif(steps - 1, -0.3, 0.3))))
    if (i %% 7 == 0) list(p[1:3, ], p[3:steps, ]) else list(p)
  }))
}

# Many such walks of one part each, drawn at once.
many_walks <- function(k, seed, steps = 5, side = 250) {
  withr::with_seed(seed, {
    x <- rbind(runif(k, 0, side), matrix(runif(k * (steps - 1), -0.3, 0.3), steps - 1))
    y <- rbind(runif(k, 0, side), matrix(runif(k * (steps - 1), -0.3, 0.3), steps - 1))
    x <- apply(x, 2, cumsum)
    y <- apply(y, 2, cumsum)
  })
  lapply(seq_len(k), function(i) list(cbind(x[, i], y[, i])))
}

# Segments along the edges of the unit lattice and through its corners.
lattice_records <- function() {
  list(list(cbind(c(0, 8), c(0, 8))),
       list(cbind(c(3, 3, 3), c(1, 2, 6))),
       list(cbind(c(1, 5), c(2, 2)), cbind(c(5, 5, 7), c(2, 4, 4))),
       list(cbind(c(2.25, 2.5, 2.75), c(2.25, 2.5, 2.25))),
       list(cbind(c(4, 4, 5.5), c(7, 5, 3.5))))
}

grid_cases <- list(
  list(name = "short walks", records = short_walks(60, 1), n = 12L, shift = 1L),
  list(name = "short walks, a subset weighted unevenly", records = short_walks(60, 2), n = 9L, shift = 1L,
       ids = c(1:20, 23:41, 45:60), wts = seq(0.5, 3, length.out = 55)),
  list(name = "a vertex that is not a number", records = local({
    r <- short_walks(40, 3)
    r[[6]][[1]][2, 1] <- NaN
    r
  }), n = 8L, shift = 1L),
  list(name = "lattice lines, no shift", records = lattice_records(), n = 6L, shift = 0L, max = 3L),
  # A maximum level below what n needs: a cell can weigh more than the
  # interval and be chosen twice.
  list(name = "lattice lines, a cell chosen twice", records = lattice_records(), n = 20L, shift = 0L,
       start = 1L, max = 1L)
)

test_that("sites on the grid's own cells right after it are linSample's on the file, bit for bit", {
  local_workdir()
  for (cs in grid_cases) {
    fr <- line_vectors(cs$records)
    N <- length(cs$records)
    ids <- if (is.null(cs$ids)) seq_len(N) else cs$ids
    wts <- if (is.null(cs$wts)) rep(1, length(ids)) else cs$wts
    max <- if (is.null(cs$max)) 8L else cs$max
    g <- seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, ids, wts))$value
    held <- which(g$cel.wt > 0)
    expect_gt(length(held), 1)
    # Every cell holding weight, the heaviest twice, and one in front again.
    sel <- c(held, held[which.max(g$cel.wt[held])], held[1])
    args <- list(g$xc[sel], g$yc[sel], g$dx, g$dy, ids, wts)
    from_file <- seeded(function() do.call(qcall, c(list("linSample", "c"), args)))
    # Right after the grid (its memo taken), then on its own.
    withr::with_seed(5, qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, ids, wts))
    expect_same_bits(seeded(function() do.call(qcall, c(list("frameLinSample", fr), args))), from_file,
                     paste(cs$name, "after its grid"))
    expect_same_bits(seeded(function() do.call(qcall, c(list("frameLinSample", fr), args))), from_file,
                     paste(cs$name, "on its own"))
    # Cells of the grid moved by a hair are not its cells: no memo serves them.
    withr::with_seed(5, qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, ids, wts))
    moved <- args
    moved[[1]] <- moved[[1]] * (1 + 1e-15)
    expect_same_bits(seeded(function() do.call(qcall, c(list("frameLinSample", fr), moved))),
                     seeded(function() do.call(qcall, c(list("linSample", "c"), moved))),
                     paste(cs$name, "cells moved"))
  }
  expect_no_working_file()
})

test_that("a grid of other records or weights leaves the sites as they are", {
  local_workdir()
  fr <- line_vectors(short_walks(60, 4))
  g <- withr::with_seed(2, qcall("frameLevels", fr, 10L, 1L, NULL, 8L, 1:60, rep(1, 60)))
  sel <- which(g$cel.wt > 0)
  args <- list(g$xc[sel], g$yc[sel], g$dx, g$dy, 1:60, rep(1, 60))
  alone <- seeded(function() do.call(qcall, c(list("frameLinSample", fr), args)))
  others <- list(
    "fewer records" = function() qcall("frameLevels", fr, 10L, 1L, NULL, 8L, 1:59, rep(1, 59)),
    "other records" = function() qcall("frameLevels", fr, 10L, 1L, NULL, 8L, c(1:29, 31:60), rep(1, 59)),
    "other weights" = function() qcall("frameLevels", fr, 10L, 1L, NULL, 8L, 1:60, seq(0.1, 6, by = 0.1)),
    "another frame" = function() qcall("frameLevels", line_vectors(short_walks(60, 4), FALSE), 10L, 1L, NULL,
                                       8L, 1:60, rep(1, 60)))
  for (nm in names(others)) {
    withr::with_seed(2, others[[nm]]())
    expect_same_bits(seeded(function() do.call(qcall, c(list("frameLinSample", fr), args))), alone, nm)
  }
})

test_that("a line design on several threads gives the grid and the sites of one", {
  local_workdir()
  # Enough segments (about 2.4e5) for the passes to take several threads,
  # with a record of infinite weight and one whose vertex is not a number.
  recs <- many_walks(6e4, 7)
  recs[[123]][[1]][2, 2] <- NaN
  fr <- line_vectors(recs, file = FALSE)
  N <- length(recs)
  wts <- rep(c(1, 2.5, 0.75), length.out = N)
  wts[4567] <- Inf
  run <- function(threads, w) {
    withr::with_options(list(quadrix.threads = threads), seeded(function() {
      g <- qcall("frameLevels", fr, 700L, 1L, NULL, 10L, seq_len(N), w)
      sel <- which(g$cel.wt > 0)
      sel <- sel[seq(1, length(sel), length.out = 700)]
      list(grid = g, sites = qcall("frameLinSample", fr, g$xc[sel], g$yc[sel], g$dx, g$dy, seq_len(N), w))
    }))
  }
  for (case in list(list(name = "finite weights", w = replace(wts, 4567, 1)), list(name = "an infinite weight", w = wts))) {
    one <- run(1L, case$w)
    if (all(is.finite(case$w))) expect_false(anyNA(one$value$sites$lid), info = case$name)
    expect_same_bits(run(4L, case$w), one, case$name)
    expect_same_bits(run(3L, case$w), one, case$name)
  }
})

test_that("a design of many lines on several threads draws the sample of one", {
  skip_if_not_installed("sf")
  local_workdir()
  # Enough lines (4e4 of four segments) for three threads; each geometry
  # made as sf::st_multilinestring() makes it, without its checks.
  recs <- many_walks(4e4, 9)
  lines <- sf::st_sf(w = rep(c(1, 2.5, 0.75), length.out = length(recs)),
                     geometry = sf::st_sfc(lapply(recs, structure, class = c("XY", "MULTILINESTRING", "sfg"))))
  fr <- design_frame(lines)
  design <- function(threads) {
    withr::with_options(list(quadrix.threads = threads),
                        withr::with_seed(8, balanced_sample(fr, 500, weights = "w")))
  }
  one <- design(1L)
  expect_identical(design(4L), one)
  expect_identical(design(2L), one)
})

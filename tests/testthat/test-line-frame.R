# Line frames read in place: with strictly increasing ids, frameLevels and
# frameLinSample read the frame's vectors as they lie; with a repeated id or
# ids out of order they copy the chosen records first. Both give the grid,
# cell weights, sites, printed lines and generator state of numLevels and
# linSample on the same records written to a file, bit for bit.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# Value, lines (printed, or noted by a routine of the design path) and
# generator state after f() under a fixed seed.
seeded <- function(f, seed = 11) {
  withr::with_seed(seed, {
    c(value_and_lines(f), list(seed = .Random.seed))
  })
}

# Bit for bit, -0 against 0 and NaN against NA included.
expect_same_bits <- function(a, b, info) {
  expect_identical(serialize(a, NULL), serialize(b, NULL), info = info)
}

# A frame of lines from records, each NULL (empty) or a list of parts (two
# column matrices), as R vectors and as the main file c.shp.
line_frame <- function(records) {
  parts <- unlist(records, recursive = FALSE)
  xy <- do.call(rbind, c(list(matrix(numeric(0), 0, 2)), parts))
  sizes <- vapply(parts, nrow, 1)
  write_shp("c.shp", 3, lapply(records, function(r) if (is.null(r)) rec_null() else rec_poly(r, type = 3)))
  list(type = 3L, x = xy[, 1], y = xy[, 2], part = as.integer(cumsum(c(0, sizes))[seq_along(parts)]),
       record = as.integer(cumsum(c(0, lengths(records)))))
}

walk <- function(seed, n, y0 = 0) {
  withr::with_seed(seed, cbind(cumsum(runif(n, 0, 1)), cumsum(runif(n, -1, 1)) + y0))
}

# Records of one and of several parts, empty records among them.
walk_records <- function(k) {
  recs <- lapply(seq_len(k), function(i) {
    if (i %% 2) list(walk(i, 6, i / 3)) else list(walk(i, 5, i / 3), walk(i + 50, 3, i / 3 + 2))
  })
  recs[c(4, k - 1)] <- list(NULL)
  recs
}

# Lines along the edges and through the corners of the unit cells of [0, 8]^2
# (the box is set by the frame's diagonal), and one that runs along an edge
# and leaves it.
edge_records <- function() {
  list(list(cbind(c(0, 8), c(0, 8))),
       list(cbind(c(3, 3, 3), c(1, 2, 6))),
       list(cbind(c(1, 5), c(2, 2)), cbind(c(5, 5, 7), c(2, 4, 4))),
       list(cbind(c(2, 4, 6), c(0, 2, 4))),
       list(cbind(c(4, 4, 5.5), c(7, 5, 3.5))))
}

frame_cases <- list(
  list(name = "walks of one and of two parts", records = walk_records(24), n = 10L, shift = 1L),
  list(name = "walks weighted unevenly, a subset", records = walk_records(24), n = 8L, shift = 0L,
       ids = c(1:3, 5:9, 12:20, 24L), wts = seq(0.25, 4, length.out = 18)),
  list(name = "a vertex that is not a number", records = local({
    r <- walk_records(16)
    r[[5]][[1]][3, 1] <- NaN
    r
  }), n = 6L, shift = 1L),
  list(name = "a coordinate NA", records = local({
    r <- walk_records(16)
    r[[8]][[2]][2, 2] <- NA
    r
  }), n = 6L, shift = 0L),
  list(name = "segments on cell edges", records = edge_records(), n = 12L, shift = 0L, start = 3L,
       max = 3L),
  list(name = "segments on cell edges, refined", records = edge_records(), n = 9L, shift = 0L),
  list(name = "an infinite weight", records = walk_records(12), n = 5L, shift = 1L,
       wts = c(1, 2, Inf, rep(1, 9)))
)

# The ids and weights of the copied frame: the same records with a repeated
# id (its first weight counts), and in reverse order.
copied_ids <- function(ids, wts) {
  list(repeated = list(ids = c(ids, ids[2], ids[1]), wts = c(wts, 50, 70)),
       reversed = list(ids = rev(ids), wts = rev(wts)))
}

test_that("line grids from the vectors in place, from a copy and from the file agree bit for bit", {
  local_workdir()
  for (cs in frame_cases) {
    fr <- line_frame(cs$records)
    N <- length(cs$records)
    ids <- if (is.null(cs$ids)) seq_len(N) else cs$ids
    wts <- if (is.null(cs$wts)) rep(1, length(ids)) else cs$wts
    max <- if (is.null(cs$max)) 8L else cs$max
    from_file <- seeded(function() qcall("numLevels", "c", cs$n, cs$shift, cs$start, max, ids, wts))
    expect_false(is.null(from_file$value$nlev), info = cs$name)
    expect_same_bits(seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, ids, wts)),
                     from_file, cs$name)
    for (copy in names(copied_ids(ids, wts))) {
      cp <- copied_ids(ids, wts)[[copy]]
      expect_same_bits(seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, cp$ids, cp$wts)),
                       from_file, paste(cs$name, copy))
    }
  }
  expect_no_working_file()
})

test_that("line sites from the vectors in place, from a copy and from the file agree bit for bit", {
  local_workdir()
  for (cs in frame_cases) {
    if (any(is.infinite(cs$wts))) next
    fr <- line_frame(cs$records)
    N <- length(cs$records)
    ids <- if (is.null(cs$ids)) seq_len(N) else cs$ids
    wts <- if (is.null(cs$wts)) rep(1, length(ids)) else cs$wts
    g <- seeded(function() qcall("numLevels", "c", cs$n, cs$shift, cs$start, 8L, ids, wts))$value
    keep <- which(g$cel.wt > 0)
    cells <- list(
      grid = list(xc = g$xc[keep], yc = g$yc[keep], dx = g$dx, dy = g$dy),
      # Unit cells on whole numbers, one of them twice, one with no line.
      lattice = list(xc = c(3, 4, 2, 3, 6, 8, 5, 3), yc = c(2, 2, 6, 2, 4, 8, 4, 5), dx = 1, dy = 1),
      # A corner that is not a number: the cells go in a bucket index.
      "corner not a number" = list(xc = c(3, NaN, 4, 6, 2), yc = c(2, 3, 6, 4, 1), dx = 1.5, dy = 1.5),
      "corner NA" = list(xc = c(3, 5, 1), yc = c(NA, 3, 2), dx = 2, dy = 2),
      "cells of no width" = list(xc = c(3, 4, 5), yc = c(2, 4, 6), dx = 0, dy = 1))
    for (nm in names(cells)) {
      cl <- cells[[nm]]
      info <- paste(cs$name, nm)
      from_file <- seeded(function() qcall("linSample", "c", cl$xc, cl$yc, cl$dx, cl$dy, ids, wts))
      expect_same_bits(seeded(function() qcall("frameLinSample", fr, cl$xc, cl$yc, cl$dx, cl$dy, ids, wts)),
                       from_file, info)
      for (copy in names(copied_ids(ids, wts))) {
        cp <- copied_ids(ids, wts)[[copy]]
        expect_same_bits(seeded(function() qcall("frameLinSample", fr, cl$xc, cl$yc, cl$dx, cl$dy, cp$ids, cp$wts)),
                         from_file, paste(info, copy))
      }
    }
  }
  expect_no_working_file()
})

test_that("sites on cell edges lie on their lines, in their cells", {
  local_workdir()
  fr <- line_frame(edge_records())
  xc <- c(3, 4, 5, 6, 4, 5)
  yc <- c(2, 2, 3, 4, 6, 4)
  s <- seeded(function() qcall("frameLinSample", fr, xc, yc, 1, 1, 1:5, rep(1, 5)))$value
  expect_true(all(!is.na(s$lid)))
  eps <- 1e-12
  expect_true(all(s$x >= xc - 1 - eps & s$x <= xc + eps & s$y >= yc - 1 - eps & s$y <= yc + eps))
  # The first cell, [2, 3] x [1, 2], meets lines only on its edges: x = 3
  # (record 2) and y = 2 (record 3).
  expect_true(s$lid[1] %in% 2:3)
  expect_identical(if (s$lid[1] == 2) s$x[1] else s$y[1], if (s$lid[1] == 2) 3 else 2)
})

test_that("segments on the grid's own cell edges and corners agree in place, copied and from the file", {
  local_workdir()
  diagonal <- list(list(cbind(c(0, 8), c(0, 8))))
  line_frame(diagonal)
  # The level 3 grid of the box [0, 8]^2, not shifted: the one the lines
  # below get, since they stay inside the box.
  g <- seeded(function() qcall("numLevels", "c", 12L, 0L, 3L, 3L, 1L, 1))$value
  right <- unique(g$xc)
  right <- right[right > 0 & right < 8]
  left <- right - g$dx
  top <- unique(g$yc)
  top <- top[top > 0 & top < 8]
  records <- c(diagonal,
               lapply(right, function(x) list(cbind(c(x, x), c(0.5, 7.5)))),
               lapply(left[left > 0], function(x) list(cbind(c(x, x), c(7.5, 0.5)))),
               lapply(top, function(y) list(cbind(c(0.25, 7.75), c(y, y)))),
               # Corner to corner, and a corner to a point inside a cell.
               list(list(cbind(right[c(1, 3, 4)], top[c(2, 2, 5)]), cbind(c(right[2], 6.1), c(top[3], 5.3)))))
  fr <- line_frame(records)
  ids <- seq_along(records)
  wts <- seq(1, 2, length.out = length(ids))
  for (cs in list(list(name = "level 3", start = 3L, max = 3L), list(name = "refined", start = 3L, max = 6L))) {
    from_file <- seeded(function() qcall("numLevels", "c", 12L, 0L, cs$start, cs$max, ids, wts))
    expect_same_bits(seeded(function() qcall("frameLevels", fr, 12L, 0L, cs$start, cs$max, ids, wts)), from_file, cs$name)
    cl <- from_file$value
    keep <- which(cl$cel.wt > 0)
    sites <- seeded(function() qcall("linSample", "c", cl$xc[keep], cl$yc[keep], cl$dx, cl$dy, ids, wts))
    expect_same_bits(seeded(function() qcall("frameLinSample", fr, cl$xc[keep], cl$yc[keep], cl$dx, cl$dy, ids, wts)),
                     sites, paste(cs$name, "sites"))
    for (copy in names(copied_ids(ids, wts))) {
      cp <- copied_ids(ids, wts)[[copy]]
      expect_same_bits(seeded(function() qcall("frameLevels", fr, 12L, 0L, cs$start, cs$max, cp$ids, cp$wts)),
                       from_file, paste(cs$name, copy))
      expect_same_bits(seeded(function() qcall("frameLinSample", fr, cl$xc[keep], cl$yc[keep], cl$dx, cl$dy, cp$ids, cp$wts)),
                       sites, paste(cs$name, copy, "sites"))
    }
  }
  # The grid of level 3 is the diagonal's: the lines lie on its edges.
  g3 <- seeded(function() qcall("frameLevels", fr, 12L, 0L, 3L, 3L, ids, wts))$value
  expect_identical(g3$xc, g$xc)
  expect_identical(g3$yc, g$yc)
})

# Records of random walks whose vertices sit on the level 3 grid's edges of
# [0, 8]^2 (right edges xc, left edges xc - dx, which rounding may set a hair
# apart), a hair off them, on its corners or anywhere between: segments
# along edges, through corners, vertical, horizontal and of no length, in
# parts of one and of several segments, with uneven weights.
snapped_records <- function(g, seed, k) {
  xs <- sort(unique(c(g$xc, g$xc - g$dx)))
  ys <- sort(unique(c(g$yc, g$yc - g$dy)))
  xs <- xs[xs >= 0 & xs <= 8]
  ys <- ys[ys >= 0 & ys <= 8]
  hair <- function(v) pmin(8, pmax(0, v * (1 + sample(c(-2, 2), length(v), TRUE) * .Machine$double.eps)))
  coord <- function(n, edges) {
    v <- runif(n, 0, 8)
    pick <- sample(4, n, TRUE, prob = c(4, 1, 1, 2))
    v[pick == 1] <- sample(edges, sum(pick == 1), TRUE)
    v[pick == 2] <- hair(sample(edges, sum(pick == 2), TRUE))
    v
  }
  withr::with_seed(seed, lapply(seq_len(k), function(i) {
    lapply(seq_len(sample(3, 1)), function(p) {
      n <- sample(2:6, 1)
      m <- cbind(coord(n, xs), coord(n, ys))
      # Steps along one axis (vertical, horizontal) and of no length.
      along <- sample(n, n %/% 2)
      m[along[-1], 1] <- m[along[-1] - 1L + (along[-1] == 1L), 1]
      if (n > 2) m[n, ] <- m[n - 1, ]
      m
    })
  }))
}

test_that("grids and sites on lines snapped to the cell edges agree in place, from the file and with the reference", {
  local_workdir()
  diagonal <- list(list(cbind(c(0, 8), c(0, 8))))
  line_frame(diagonal)
  g <- seeded(function() qcall("numLevels", "c", 12L, 0L, 3L, 3L, 1L, 1))$value
  for (seed in 1:4) {
    records <- c(diagonal, snapped_records(g, seed, 60))
    fr <- line_frame(records)
    ids <- seq_along(records)
    wts <- withr::with_seed(seed, round(runif(length(ids), 0.5, 3), 2))
    for (cs in list(list(name = "level 3", n = 12L, shift = 0L, start = 3L, max = 3L),
                    list(name = "refined", n = 200L, shift = 0L, start = 3L, max = 6L),
                    list(name = "shifted", n = 40L, shift = 1L, start = NULL, max = 6L))) {
      info <- sprintf("seed %d, %s", seed, cs$name)
      from_file <- seeded(function() qcall("numLevels", "c", cs$n, cs$shift, cs$start, cs$max, ids, wts))
      expect_same_bits(seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, cs$max, ids, wts)),
                       from_file, info)
      expect_same_bits(seeded(function() qcall("quadrix_numLevelsReference", "c", cs$n, cs$shift, cs$start, cs$max, ids, wts)),
                       from_file, paste(info, "reference"))
      # A weight of 0 and a negative one among the others.
      signed <- replace(wts, c(3, 7), c(0, -0.5))
      expect_same_bits(seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, cs$max, ids, signed)),
                       seeded(function() qcall("numLevels", "c", cs$n, cs$shift, cs$start, cs$max, ids, signed)),
                       paste(info, "signed weights"))
      cl <- from_file$value
      keep <- which(cl$cel.wt > 0)
      # Every cell holding weight, and a draw of them with repeats.
      chosen <- list(all = keep, repeats = withr::with_seed(seed, sample(keep, 2 * length(keep), TRUE)))
      for (nm in names(chosen)) {
        at <- chosen[[nm]]
        sites <- seeded(function() qcall("linSample", "c", cl$xc[at], cl$yc[at], cl$dx, cl$dy, ids, wts))
        expect_same_bits(seeded(function() qcall("frameLinSample", fr, cl$xc[at], cl$yc[at], cl$dx, cl$dy, ids, wts)),
                         sites, paste(info, nm, "sites"))
        expect_same_bits(seeded(function() qcall("quadrix_linSampleReference", "c", cl$xc[at], cl$yc[at], cl$dx, cl$dy, ids, wts)),
                         sites, paste(info, nm, "sites, reference"))
        expect_false(anyNA(sites$value$lid), info = paste(info, nm))
      }
    }
  }
  expect_no_working_file()
})

test_that("sites from many pieces given to cells chosen several times agree in place and from the file", {
  local_workdir()
  # 1500 walks over [0, 8]^2 on the 81 cells of level 3, every cell holding
  # weight chosen three times: tens of thousands of pieces given to cells.
  records <- c(list(list(cbind(c(0, 8), c(0, 8)))), withr::with_seed(5, lapply(1:1500, function(i) {
    m <- cbind(runif(1, 0, 8) + cumsum(runif(6, -1, 1)), runif(1, 0, 8) + cumsum(runif(6, -1, 1)))
    m[] <- pmin(8, pmax(0, m))
    list(m)
  })))
  fr <- line_frame(records)
  ids <- seq_along(records)
  wts <- withr::with_seed(6, runif(length(ids), 0.5, 2))
  g <- seeded(function() qcall("numLevels", "c", 12L, 0L, 3L, 3L, ids, wts))$value
  at <- rep(which(g$cel.wt > 0), 3)
  sites <- seeded(function() qcall("linSample", "c", g$xc[at], g$yc[at], g$dx, g$dy, ids, wts))
  expect_false(anyNA(sites$value$lid))
  expect_same_bits(seeded(function() qcall("frameLinSample", fr, g$xc[at], g$yc[at], g$dx, g$dy, ids, wts)),
                   sites, "in place")
  expect_no_working_file()
})

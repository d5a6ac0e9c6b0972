# The indexed placement on frames in memory against the literal walks:
# framePointInPolygon against its reference (every record's turn at every
# point), frameLinSample against linSample's reference walk of the file,
# compared bit for bit (signs of zero and NaN payloads included).

# Value, lines (printed, or noted by a routine of the design path) and
# generator state after f() under a fixed seed.
seeded_run <- function(f, seed = 11) {
  withr::with_seed(seed, {
    c(value_and_lines(f), list(seed = .Random.seed))
  })
}

bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x

expect_same_bits <- function(a, b, info) {
  expect_identical(names(a), names(b), info = info)
  for (k in names(a)) expect_identical(bits(a[[k]]), bits(b[[k]]), info = paste(info, k))
}

# A random frame of `k` records on a 0.5 lattice (so that points fall on
# vertices and edges): some records empty, others of one to three rings
# of either orientation, overlapping one another.
random_frame <- function(k, type = 5L) {
  x <- y <- numeric(0)
  part <- integer(0)
  record <- 0L
  for (r in seq_len(k)) {
    parts <- if (runif(1) < 0.1) 0L else sample(1:3, 1)
    for (p in seq_len(parts)) {
      nv <- sample(3:8, 1)
      cx <- sample(0:20, 1) / 2
      cy <- sample(0:20, 1) / 2
      a <- sort(runif(nv, 0, 2 * pi))
      if (runif(1) < 0.5) a <- rev(a)
      rad <- runif(nv, 0.5, 3)
      vx <- round(2 * (cx + rad * cos(a))) / 2
      vy <- round(2 * (cy + rad * sin(a))) / 2
      if (type == 5L) {
        vx <- c(vx, vx[1])
        vy <- c(vy, vy[1])
      }
      part <- c(part, length(x))
      x <- c(x, vx)
      y <- c(y, vy)
    }
    record <- c(record, length(part))
  }
  list(type = type, x = x, y = y, part = as.integer(part), record = as.integer(record))
}

test_that("framePointInPolygon gives its walk's values and numbers bit for bit", {
  weight_cases <- list(
    list(name = "ones", w = function(m) rep(1, m)),
    list(name = "unequal", w = function(m) runif(m, 0.1, 5)),
    list(name = "zeros and signed zeros", w = function(m) sample(c(0, -0, 1, 2.5), m, replace = TRUE)),
    list(name = "infinite", w = function(m) sample(c(Inf, 1, 0), m, replace = TRUE)),
    list(name = "negative", w = function(m) sample(c(-1.5, -3, 2, 0.5), m, replace = TRUE)),
    list(name = "NaN and NA", w = function(m) sample(c(NaN, NA, 1, 2), m, replace = TRUE))
  )
  for (seed in 1:12) {
    set.seed(seed)
    fr <- random_frame(sample(c(1, 5, 40, 120), 1))
    N <- length(fr$record) - 1L
    # Lattice points (on edges and vertices), uniform points, and points
    # that are not numbers or infinite.
    px <- c(rep(seq(-1, 11, by = 0.5), each = 25), runif(400, -1, 11), NaN, 3, Inf, -Inf, NA)
    py <- c(rep(seq(-1, 11, by = 0.5), times = 25), runif(400, -1, 11), 3, NaN, 2, 5, 1)
    for (cs in weight_cases) {
      ids <- if (seed %% 3 == 0) sample(N, max(1, N %/% 2)) else sample(N, N + 5, replace = TRUE)
      w <- cs$w(length(ids))
      info <- sprintf("seed %d, %d records, weights %s", seed, N, cs$name)
      fast <- .Call("framePointInPolygon", fr, px, py, as.integer(ids), w, PACKAGE = "quadrix")
      ref <- .Call("quadrix_framePointInPolygonReference", fr, px, py, as.integer(ids), w,
                   PACKAGE = "quadrix")
      expect_same_bits(fast, ref, info)
    }
  }
})

test_that("framePointInPolygon picks the first record in frame order among overlapping ones", {
  sq <- function(x0, y0, s) cbind(c(x0, x0, x0 + s, x0 + s, x0), c(y0, y0 + s, y0 + s, y0, y0))
  rings <- list(sq(0, 0, 4), sq(2, 2, 4), sq(1, 1, 1))
  xy <- do.call(rbind, rings)
  fr <- list(type = 5L, x = xy[, 1], y = xy[, 2], part = c(0L, 5L, 10L), record = 0:3)
  cases <- list(
    list(name = "every record", ids = 1:3, w = c(1, 2, 3), mdm = c(1, 1, 2, 0), id = c(1L, 1L, 2L, -1L)),
    list(name = "the second first", ids = c(2L, 3L), w = c(2, 3), mdm = c(3, 2, 2, 0), id = c(3L, 2L, 2L, -1L)),
    list(name = "a zero weight claims nothing", ids = 1:3, w = c(0, 2, 3), mdm = c(3, 2, 2, 0),
         id = c(3L, 2L, 2L, -1L))
  )
  for (cs in cases) {
    got <- .Call("framePointInPolygon", fr, c(1.5, 3, 5, 7), c(1.5, 3, 5, 7), cs$ids, cs$w,
                 PACKAGE = "quadrix")
    expect_identical(got, list(mdm = cs$mdm, id = cs$id), info = cs$name)
  }
})

test_that("frameLinSample gives linSample's reference draws bit for bit", {
  local_workdir()
  for (seed in 1:10) {
    set.seed(seed)
    fr <- random_frame(sample(c(1, 6, 50), 1), type = 3L)
    # A vertex that is not a number now and then: its pieces meet every cell.
    if (seed %% 4 == 0) fr$x[sample(length(fr$x), 1)] <- NaN
    N <- length(fr$record) - 1L
    records <- lapply(seq_len(N), function(r) {
      if (fr$record[r] == fr$record[r + 1]) return(rec_null())
      parts <- lapply((fr$record[r] + 1):fr$record[r + 1], function(p) {
        v <- (fr$part[p] + 1):(if (p < length(fr$part)) fr$part[p + 1] else length(fr$x))
        cbind(fr$x[v], fr$y[v])
      })
      rec_poly(parts, type = 3)
    })
    write_shp("c.shp", 3, records)
    read <- .Call("readShapeFrame", "c.shp", PACKAGE = "quadrix")[c("type", "x", "y", "part", "record")]
    expect_identical(bits(read$x), bits(fr$x), info = seed)
    side <- sample(c(0.5, 1.5, 3), 1)
    k <- 60
    xc <- c(sample(0:24, k, replace = TRUE) / 2, 3, NaN)
    yc <- c(sample(0:24, k, replace = TRUE) / 2, 3, 4)
    ids <- sample(N, N + 3, replace = TRUE)
    for (w in list(rep(1, length(ids)), runif(length(ids), 0, 3), sample(c(0, 1, 2), length(ids), TRUE))) {
      info <- sprintf("seed %d, %d records, cell side %g", seed, N, side)
      fast <- seeded_run(function() .Call("frameLinSample", fr, xc, yc, side, side, ids, w, PACKAGE = "quadrix"))
      ref <- seeded_run(function() .Call("quadrix_linSampleReference", "c", xc, yc, side, side, ids, w,
                                     PACKAGE = "quadrix"))
      expect_identical(fast$printed, ref$printed, info = info)
      expect_identical(fast$seed, ref$seed, info = info)
      expect_same_bits(fast$value, ref$value, info)
    }
  }
  expect_no_working_file()
})

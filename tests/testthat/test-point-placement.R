# Sites on points, placed in one native pass (framePlacePoints), against the
# placement written in R that it stands for; the grid over every point of
# weight 1 without a vector of ids or weights; sf points read natively.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# The placement in R, in two steps. The stretches: the points of the chosen
# cells by framePointCells, one runif per point in frame order, ordered by
# cell and draw, their lengths summed by cumsum; for each site its cell's
# start on the line and first and last point (NA when the cell has none).
stretches <- function(fr, g, ids, w, sel) {
  found <- qcall("framePointCells", fr, g$xc, g$yc, g$dx, g$dy, ids, sel)
  key <- runif(length(found$point))
  o <- order(found$cell, key)
  cand <- found$point[o]
  ccell <- found$cell[o]
  len <- w[cand] / g$sint
  ends <- cumsum(len)
  first <- which(!duplicated(ccell))
  last <- c(first[-1] - 1L, length(cand))
  at <- match(sel, ccell[first])
  list(cand = cand, ends = ends, base = (ends[first] - len[first])[at], first = first[at], last = last[at])
}

# Then each site's point by findInterval, kept inside its cell: the ids of
# the sites, NULL when a cell has fewer points than sites.
pick_points <- function(st, ids, offset) {
  if (anyNA(st$first)) return(NULL)
  j <- findInterval(st$base + offset, st$ends) + 1L
  j <- pmin(pmax(j, st$first), st$last)
  chosen <- st$cand[j]
  if (anyDuplicated(chosen)) return(NULL)
  ids[chosen]
}

place_in_r <- function(fr, g, ids, w, sel, offset) pick_points(stretches(fr, g, ids, w, sel), ids, offset)

# Offsets that put each site on the end of a stretch inside its cell (the
# k-th site of a cell on its k-th end), where the last bit of the sum and
# the rule for a value equal to an end decide the point.
on_ends <- function(st) {
  k <- stats::ave(st$first, st$first, FUN = seq_along)
  st$ends[pmin(st$first + k - 1L, st$last)] - st$base
}

# n systematic positions along the cells holding weight, in a random order
# of the cells: each site's cell and its offset in sampling intervals.
systematic_sites <- function(g, n) {
  cells <- which(g$cel.wt > 0)
  cells <- cells[sample.int(length(cells))]
  len <- g$cel.wt[cells] / g$sint
  ends <- cumsum(len)
  pos <- runif(1) + seq_len(n) - 1
  k <- pmin(findInterval(pos, c(0, ends[-length(ends)])), length(cells))
  list(cell = as.integer(cells[k]), offset = pmin(pmax(pos - (ends[k] - len[k]), 0), len[k]))
}

seed_state <- function() get(".Random.seed", envir = globalenv())

# A file of points, a Null record where a coordinate is NA.
write_points_or_null <- function(path, x, y) {
  recs <- lapply(seq_along(x), function(i) if (is.na(x[i]) || is.na(y[i])) rec_null() else rec_point(x[i], y[i]))
  write_shp(path, 1, recs)
}
set_seed_state <- function(s) assign(".Random.seed", s, envir = globalenv())

test_that("framePlacePoints places the sites, and leaves the generator, as the placement in R does", {
  withr::local_seed(1)
  N <- 1500
  ux <- runif(N, 0, 100)
  uy <- runif(N, 0, 60)
  holes <- ux
  holes[sample(N, 150)] <- NA
  # 400 points on one spot, the others around it.
  cx <- c(rep(30, 400), runif(N - 400, 20, 40))
  cy <- c(rep(30, 400), runif(N - 400, 20, 40))
  # Corners fixing the box (0, 0) to (16, 16), then points on the corners
  # and edges of the unshifted grid of level 3 and just beside them.
  base <- list(type = 1L, x = c(0, 16), y = c(0, 16))
  g3 <- withr::with_seed(2, qcall("frameLevels", base, 4L, 0L, 3L, 3L, 1:2, c(1, 1)))
  xs <- g3$xc[1:9]
  ys <- g3$yc[(0:8) * 9 + 1]
  on <- expand.grid(x = c(xs, xs + 1), y = c(ys, ys + 0.5))
  on <- on[on$x >= 0 & on$x <= 16 & on$y >= 0 & on$y <= 16, ]
  ex <- c(0, 16, on$x, on$x[1:40] + abs(on$x[1:40]) * .Machine$double.eps, runif(300, 0, 16))
  ey <- c(0, 16, on$y, on$y[1:40], runif(300, 0, 16))
  some <- sort(sample(N, 700))
  # name, x, y, ids (NULL: every record), weights (NULL: 1 each), sites,
  # grid shift and levels, and TRUE for sites on the ends of stretches.
  cases <- list(
    list("every point, weight 1", ux, uy, NULL, NULL, 40, 1L, NULL),
    list("unequal weights", ux, uy, seq_len(N), runif(N, 0.2, 3), 40, 1L, NULL),
    list("equal weights of 2.5", ux, uy, seq_len(N), rep(2.5, N), 25, 1L, NULL),
    list("some records, unequal weights", ux, uy, some, runif(700, 0.5, 2), 30, 1L, NULL),
    list("empty points, weight 1", holes, uy, NULL, NULL, 40, 1L, NULL),
    list("coincident points, unequal weights", cx, cy, seq_len(N), runif(N, 0.5, 1.5), 60, 1L, NULL),
    list("coincident points, weight 1", cx, cy, NULL, NULL, 60, 1L, NULL),
    list("points on cell edges, unequal weights", ex, ey, seq_along(ex), seq(1, 2, length.out = length(ex)),
         30, 0L, 3L),
    list("points on cell edges, weight 1", ex, ey, NULL, NULL, 20, 0L, 3L),
    list("sites on the ends of stretches, unequal weights", ux, uy, seq_len(N), runif(N, 0.2, 3), 40, 1L,
         NULL, TRUE),
    list("sites on the ends of stretches, weight 1", ux, uy, NULL, NULL, 40, 1L, NULL, TRUE))
  for (case in cases) {
    fr <- list(type = 1L, x = case[[2]], y = case[[3]])
    ids <- case[[4]]
    w <- case[[5]]
    # The R placement takes the points with coordinates and a weight of 1
    # each where the native one takes NULL.
    r_ids <- if (is.null(ids)) which(!is.na(fr$x) & !is.na(fr$y)) else ids
    r_w <- if (is.null(w)) rep(1, length(r_ids)) else w
    for (seed in 1:25) {
      info <- sprintf("%s, seed %d", case[[1]], seed)
      set.seed(seed)
      g <- qcall("frameLevels", fr, as.integer(case[[6]]), case[[7]], case[[8]],
                 if (is.null(case[[8]])) 8L else case[[8]], as.integer(r_ids), r_w)
      sites <- systematic_sites(g, case[[6]])
      before <- seed_state()
      st <- stretches(fr, g, as.integer(r_ids), r_w, sites$cell)
      if (length(case) > 8) sites$offset <- on_ends(st)
      expected <- pick_points(st, as.integer(r_ids), sites$offset)
      after <- seed_state()
      set_seed_state(before)
      got <- qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, if (!is.null(ids)) as.integer(ids),
                   w, sites$cell, sites$offset)
      expect_false(is.null(expected), info = info)
      expect_true(got$fits, info = info)
      expect_identical(got$id, expected, info = info)
      expect_identical(seed_state(), after, info = info)
    }
  }
})

test_that("a cell given more sites than it holds points is reported, after the same draws", {
  fr <- list(type = 1L, x = c(1, 2, 6, 7, 7.5), y = c(1, 2, 6, 7, 1))
  g <- list(xc = c(5, 10, 5, 10), yc = c(5, 5, 10, 10), dx = 5, dy = 5, sint = 1)
  # Cell 1 holds points 1 and 2, cell 2 point 5, cell 3 none, cell 4
  # points 3 and 4.
  cases <- list(
    list("two sites on one point", c(2L, 2L), c(0.2, 0.7)),
    list("a cell without points", c(1L, 3L), c(0.5, 0.5)),
    list("three sites on two points", c(4L, 4L, 4L), c(0.1, 0.5, 0.9)))
  for (case in cases) {
    set.seed(8)
    before <- seed_state()
    expect_null(place_in_r(fr, g, 1:5, rep(1, 5), case[[2]], case[[3]]))
    after <- seed_state()
    set_seed_state(before)
    got <- qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, NULL, NULL, case[[2]], case[[3]])
    expect_false(got$fits, info = case[[1]])
    expect_identical(seed_state(), after, info = case[[1]])
  }
  # The sites that fit: one point per site, in the order of the sites.
  set.seed(8)
  got <- qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, NULL, NULL, c(4L, 2L, 1L),
               c(0.2, 0.5, 1.5))
  expect_true(got$fits)
  expect_identical(got$id[2], 5L)
  expect_true(got$id[1] %in% 3:4 && got$id[3] %in% 1:2)
})

test_that("frameLevels on every point of weight 1 gives the grid of their ids and ones", {
  withr::local_seed(3)
  x <- runif(800, 0, 50)
  y <- runif(800, 0, 20)
  x[c(1, 400, 800)] <- NA
  y[c(2, 401)] <- NA
  fr <- list(type = 1L, x = x, y = y)
  full <- which(!is.na(x) & !is.na(y))
  for (case in list(list(30L, 1L, NULL, 8L), list(5L, 0L, 2L, 4L), list(200L, 1L, NULL, 9L))) {
    run <- function(ids, w) {
      set.seed(5)
      out <- capture.output(g <- qcall("frameLevels", fr, case[[1]], case[[2]], case[[3]], case[[4]], ids, w))
      list(g = g, out = out, seed = seed_state())
    }
    expect_identical(run(NULL, NULL), run(full, rep(1, length(full))), info = case[[1]])
  }
  line <- list(type = 3L, x = c(0, 1), y = c(0, 1), part = 0L, record = c(0L, 1L))
  errors <- list(
    list(function() qcall("frameLevels", line, 2L, 0L, NULL, 5L, NULL, 1),
         "argument 'ids' may be NULL only for a frame of points"),
    list(function() qcall("frameLevels", line, 2L, 0L, NULL, 5L, 1L, NULL),
         "argument 'weights' may be NULL only for a frame of points"),
    list(function() qcall("framePlacePoints", line, 1, 1, 1, 1, 1, NULL, NULL, 1L, 0.5),
         "argument 'frame' must be a frame of points"),
    list(function() qcall("framePlacePoints", fr, c(1, 2, 1, 2), c(1, 1, 2, 2), 1, 1, 1, NULL, NULL, 5L, 0.5),
         "argument 'cells' must hold cell numbers of the grid"),
    list(function() qcall("framePlacePoints", fr, c(1, 2, 1), c(1, 1, 2), 1, 1, 1, NULL, NULL, 1L, 0.5),
         "argument 'xc' must hold the cells of a square grid"),
    list(function() qcall("framePlacePoints", fr, c(1, 2, 1, 2), c(1, 1, 2, 2), 1, 1, 1, NULL, NULL, 1:2, 0.5),
         "argument 'offsets' must be at least as long as 'cells'"),
    list(function() qcall("framePlacePoints", fr, c(1, 2, 1, 2), c(1, 1, 2, 2), 1, 1, 1, 1:3, c(1, 1), 1L, 0.5),
         "argument 'weights' must be at least as long as 'ids'"),
    list(function() qcall("sfPointCoordinates", list(1, "a")), "argument 'points' must be a list of numeric points"))
  for (e in errors) expect_error(e[[1]](), e[[2]], fixed = TRUE, info = e[[2]])
})

test_that("designs on points of equal weight give the samples of explicit weights of 1", {
  local_workdir()
  withr::local_seed(4)
  x <- runif(3000, 0, 300)
  y <- runif(3000, 0, 100)
  write_points("u.shp", x, y)
  holes <- x
  holes[sample(3000, 300)] <- NA
  cases <- list(list("shapefile", design_frame("u.shp")))
  if (requireNamespace("sf", quietly = TRUE)) {
    pts <- sf::st_sfc(lapply(seq_along(x), function(i) {
      if (is.na(holes[i])) sf::st_point() else sf::st_point(c(x[i], y[i]))
    }))
    cases[[2]] <- list("sf points, some empty", design_frame(pts))
  }
  for (case in cases) {
    fr <- case[[2]]
    for (seed in 1:10) for (n in c(1, 30, 500)) {
      info <- sprintf("%s, seed %d, n = %d", case[[1]], seed, n)
      set.seed(seed)
      unit <- balanced_sample(fr, n, quiet = TRUE)
      unit_seed <- seed_state()
      set.seed(seed)
      ones <- balanced_sample(fr, n, weights = rep(1, fr$N), quiet = TRUE)
      expect_identical(unit, ones, info = info)
      expect_identical(unit_seed, seed_state(), info = info)
    }
  }
})

test_that("sf points give their x and y as sf reads them, Z and M left out, empty ones weighing 0", {
  skip_if_not_installed("sf")
  xyz <- list(c(1.5, 2, 9), c(NA_real_, NA, NA), c(-3, 4.25, 1))
  cases <- list(
    list("XY", sf::st_sfc(sf::st_point(c(1.5, 2)), sf::st_point(), sf::st_point(c(-3, 4.25)))),
    list("XYZ", sf::st_sfc(lapply(xyz, sf::st_point, dim = "XYZ"))),
    list("XYM", sf::st_sfc(lapply(xyz, sf::st_point, dim = "XYM"))),
    list("XYZM", sf::st_sfc(lapply(xyz, function(p) sf::st_point(c(p, 7), dim = "XYZM")))))
  for (case in cases) {
    pts <- sf::st_sf(k = 1:3, label = c("a", "b", "c"), geometry = case[[2]])
    fr <- design_frame(pts)
    xy <- unname(sf::st_coordinates(case[[2]])[, 1:2])
    expect_identical(fr$native$x, xy[, 1], info = case[[1]])
    expect_identical(fr$native$y, xy[, 2], info = case[[1]])
    expect_identical(fr$empty, c(FALSE, TRUE, FALSE), info = case[[1]])
    expect_identical(fr$size, c(1, 0, 1), info = case[[1]])
    dropped <- sf::st_drop_geometry(pts)
    attr(dropped, "row.names") <- .set_row_names(3L)
    expect_identical(fr$data, dropped, info = case[[1]])
  }
})

test_that("a point on an edge that two cells overlap by a rounding counts in both, as the test of every cell gives", {
  local_workdir()
  # On a shifted grid, a column's corner may lie a unit of the last place
  # right of the next column's lower edge: a point on that corner is in both
  # columns (and likewise for rows).
  corners <- list(type = 1L, x = c(-468.9827, 1250.0043), y = c(-255.7522, 1200))
  windows <- 0
  for (seed in 1:8) {
    g <- withr::with_seed(seed, qcall("frameLevels", corners, 4L, 1L, 3L, 3L, 1:2, c(1, 1)))
    xs <- g$xc[1:9]
    ys <- g$yc[(0:8) * 9 + 1]
    wx <- xs[which(xs[-1] - g$dx < xs[-9])]
    wy <- ys[which(ys[-1] - g$dy < ys[-9])]
    windows <- windows + length(wx) + length(wy)
    mid_x <- xs - g$dx / 2
    mid_y <- ys - g$dy / 2
    # On such corners mid-row, mid-column, and where two meet (four cells).
    both <- expand.grid(x = wx, y = wy)
    x <- c(corners$x, rep(wx, each = 9), rep(mid_x, length(wy)), both$x)
    y <- c(corners$y, rep(mid_y, length(wx)), rep(wy, each = 9), both$y)
    inside <- x >= corners$x[1] & x <= corners$x[2] & y >= corners$y[1] & y <= corners$y[2]
    x <- x[inside]
    y <- y[inside]
    write_points("w.shp", x, y)
    fr <- list(type = 1L, x = x, y = y)
    wts <- seq(1, 3, length.out = length(x))
    run <- function(f) {
      set.seed(seed)
      got <- value_and_lines(f)
      list(value = got$value, out = got$printed)
    }
    reference <- run(function() qcall("quadrix_numLevelsReference", "w", 4L, 1L, 3L, 3L, seq_along(x), wts))
    expect_identical(run(function() qcall("frameLevels", fr, 4L, 1L, 3L, 3L, seq_along(x), wts)), reference,
                     info = seed)
    ones <- run(function() qcall("quadrix_numLevelsReference", "w", 4L, 1L, 3L, 3L, seq_along(x), rep(1, length(x))))
    expect_identical(run(function() qcall("frameLevels", fr, 4L, 1L, 3L, 3L, NULL, NULL)), ones, info = seed)
  }
  expect_gt(windows, 0)
})

test_that("a frame of points keeps its points, NA for Null records, and the box of every point as frameBox gives it", {
  local_workdir()
  cases <- list(
    list("plain", c(3, -1, 7.5, 2), c(4, 9, -2, 0.5)),
    list("first and last empty", c(NA, -1, 7.5, NA), c(4, 9, NA, 0.5)),
    list("coincident", c(2, 2, 2), c(5, 5, 5)),
    list("every point empty", c(NA_real_, NA), c(1, NA)),
    list("one point among Null records", c(NA, NA, NA, 6, NA), c(NA, NA, NA, -6, NA)))
  for (case in cases) {
    x <- case[[2]]
    y <- case[[3]]
    fr <- list(type = 1L, x = x, y = y)
    expected <- unlist(qcall("frameBox", fr, seq_along(x)), use.names = FALSE)
    full <- !is.na(x) & !is.na(y)
    write_points_or_null("k.shp", x, y)
    # Null records are shorter than point records: a file with some holds
    # more records than its size allows point records.
    fr <- design_frame("k.shp")
    native <- fr$native
    expect_identical(native$x, ifelse(full, x, NA_real_), info = case[[1]])
    expect_identical(native$y, ifelse(full, y, NA_real_), info = case[[1]])
    expect_identical(native$box, expected, info = case[[1]])
    # Sizes and emptiness as every record gives them, held as one value or
    # written out.
    expect_identical(fr$size, as.double(full), info = case[[1]])
    expect_identical(fr$empty, !full, info = case[[1]])
    if (requireNamespace("sf", quietly = TRUE)) {
      pts <- sf::st_sfc(lapply(seq_along(x), function(i) if (full[i]) sf::st_point(c(x[i], y[i])) else sf::st_point()))
      fs <- design_frame(pts)
      expect_identical(fs$native$box, expected, info = case[[1]])
      expect_identical(list(fs$size, fs$empty), list(as.double(full), !full), info = case[[1]])
    }
  }
})

test_that("framePointGrid gives frameLevels' grid, and the placement on it the same sites and draws", {
  # Points away from the edges, on the corners of a shifted grid (where the
  # cell follows from the edges, not from the estimate), coincident and
  # empty ones; every point or a subset, of weight 1 or of varied weights.
  set.seed(11)
  x <- c(runif(300, 0, 50), rep(17.25, 20), NA, 3)
  y <- c(runif(300, 0, 30), rep(8.5, 20), 4, NA)
  corners <- list(type = 1L, x = c(-468.9827, 1250.0043), y = c(-255.7522, 1200))
  run <- function(f) {
    got <- value_and_lines(f)
    list(value = got$value, out = got$printed, seed = seed_state())
  }
  for (seed in 1:12) {
    # The corners of this seed's level-3 grid, and the middles of its cells.
    g0 <- withr::with_seed(seed, qcall("frameLevels", corners, 4L, 1L, 3L, 3L, 1:2, c(1, 1)))
    gx <- g0$xc[1:9]
    gy <- g0$yc[(0:8) * 9 + 1]
    on_edges <- expand.grid(x = c(gx, gx - g0$dx / 2), y = c(gy, gy - g0$dy / 2))
    inside <- on_edges$x >= corners$x[1] & on_edges$x <= corners$x[2] &
      on_edges$y >= corners$y[1] & on_edges$y <= corners$y[2]
    edge_fr <- list(type = 1L, x = c(corners$x, on_edges$x[inside]), y = c(corners$y, on_edges$y[inside]))
    frames <- list(list("scattered", list(type = 1L, x = x, y = y), NULL),
                   list("on cell edges", edge_fr, c(3L, 3L)))
    for (f in frames) {
      fr <- f[[2]]
      N <- length(fr$x)
      w <- seq(1, 4, length.out = N)
      box <- unlist(qcall("frameBox", fr, seq_len(N)), use.names = FALSE)
      levels <- f[[3]]
      sub <- sort(sample(N, N %/% 2))
      cases <- list(list("every point", NULL, NULL, box), list("every point, no box", NULL, NULL, NULL),
                    list("weights", NULL, w, box), list("a subset", sub, w[sub], NULL),
                    list("a subset of weight 1", sub, rep(1, length(sub)), NULL))
      for (case in cases) {
        info <- sprintf("%s, %s, seed %d", f[[1]], case[[1]], seed)
        ids <- case[[2]]
        wts <- case[[3]]
        n <- 20L
        draw <- function(levels_entry) {
          set.seed(seed)
          g <- levels_entry()
          s <- systematic_sites(g, n)
          p <- qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, ids, wts, s$cell, s$offset)
          list(g, p)
        }
        start <- if (is.null(levels)) NULL else levels[1]
        top <- if (is.null(levels)) 6L else levels[2]
        reference <- run(function() draw(function() qcall("frameLevels", fr, n, 1L, start, top, ids, wts)))
        got <- run(function() draw(function() qcall("framePointGrid", fr, n, 1L, start, top, ids, wts, case[[4]])))
        expect_identical(got, reference, info = info)
      }
    }
  }
})

test_that("a large frame of points gives the same grid, sites and draws on any number of threads", {
  # Enough points for the passes over them to be cut into runs: scattered
  # ones, and ones on the corners of the seed's level-6 grid and halfway
  # between them (a corner is settled by the test of every cell, not by the
  # estimate of its cell), of weight 1 or varied.
  withr::local_options(quadrix.threads = NULL)
  box <- list(type = 1L, x = c(0, 1000), y = c(0, 800))
  g0 <- withr::with_seed(3, qcall("frameLevels", box, 40L, 1L, 6L, 6L, 1:2, c(1, 1)))
  gx <- g0$xc[1:65]
  gy <- g0$yc[(0:64) * 65 + 1]
  edges <- expand.grid(x = c(gx, gx - g0$dx / 2), y = gy)
  edges <- edges[edges$x > 0 & edges$x < 1000 & edges$y > 0 & edges$y < 800, ]
  N <- 6e5
  set.seed(9)
  fr <- list(type = 1L, x = c(box$x, edges$x, runif(N, 0, 1000)), y = c(box$y, edges$y, runif(N, 0, 800)))
  M <- length(fr$x)
  kept <- c(0, 0, 1000, 800)
  w <- rep(c(1, 2.5, 0.75), length.out = M)
  run <- function(threads, wts, f) {
    withr::with_options(list(quadrix.threads = threads), withr::with_seed(3, {
      out <- capture.output(value <- f(wts))
      list(value = value, out = out, seed = seed_state())
    }))
  }
  design <- function(wts) {
    g <- qcall("framePointGrid", fr, 40L, 1L, 6L, 6L, NULL, wts, kept)
    s <- systematic_sites(g, 40L)
    list(g, qcall("framePlacePoints", fr, g$xc, g$yc, g$dx, g$dy, g$sint, NULL, wts, s$cell, s$offset))
  }
  levels <- function(wts) qcall("frameLevels", fr, 300L, 1L, NULL, 9L, NULL, wts)
  # The runs on threads first: the placement's working space, kept from one
  # call to the next, then holds what they left, not the one thread's.
  for (wts in list(NULL, w)) for (f in list(design, levels)) {
    four <- run(4L, wts, f)
    three <- run(3L, wts, f)
    one <- run(1L, wts, f)
    expect_identical(four, one)
    expect_identical(three, one)
  }
})

test_that("the option of threads is checked", {
  fr <- list(type = 1L, x = c(0, 1, 2), y = c(0, 1, 3))
  for (bad in list(0L, 65, 1.5, NA_integer_, "2", c(1L, 2L), TRUE)) {
    withr::local_options(quadrix.threads = bad)
    expect_error(qcall("frameLevels", fr, 2L, 1L, NULL, 5L, NULL, NULL),
                 "option 'quadrix.threads' must be a whole number from 1 to 64", fixed = TRUE)
  }
})

test_that("a prepared frame of points draws with its kept box what it draws without it", {
  local_workdir()
  withr::local_seed(8)
  x <- c(runif(2000, 0, 400), rep(123.5, 30), NA)
  y <- c(runif(2000, 0, 100), rep(61.25, 30), 3)
  write_points_or_null("b.shp", x, y)
  fr <- design_frame("b.shp")
  bare <- fr
  bare$native$box <- NULL
  # The sample and its design, the frame given left out.
  drawn <- function(s) {
    d <- attr(s, "design")
    d$frame <- NULL
    list(unclass(s)[names(s)], d, seed_state())
  }
  N <- fr$N
  with_zeros <- rep(c(2, 0, 1, 3), length.out = N)
  cases <- list(list("weight 1", NULL), list("varied weights", seq(1, 2, length.out = N)),
                list("weights with zeros", with_zeros))
  for (case in cases) for (seed in 1:10) for (n in c(1, 40, 700)) {
    info <- sprintf("%s, seed %d, n = %d", case[[1]], seed, n)
    set.seed(seed)
    kept <- drawn(balanced_sample(fr, n, weights = case[[2]], quiet = TRUE))
    set.seed(seed)
    expect_identical(kept, drawn(balanced_sample(bare, n, weights = case[[2]], quiet = TRUE)), info = info)
  }
})

test_that("the threads of a design are the option's, or half the cores from 1 to 4, 2 under checks, and the thread limit", {
  withr::local_options(quadrix.threads = 3L)
  expect_identical(quadrix:::design_threads(), 3L)
  withr::local_options(quadrix.threads = 7)
  expect_identical(quadrix:::design_threads(), 7L)
  withr::local_options(quadrix.threads = NULL)
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "false", OMP_THREAD_LIMIT = NA)
  free <- quadrix:::design_threads()
  expect_true(free %in% 1:4)
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "TRUE")
  expect_identical(quadrix:::design_threads(), min(free, 2L))
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "false", OMP_THREAD_LIMIT = "1")
  expect_identical(quadrix:::design_threads(), 1L)
  withr::local_envvar(OMP_THREAD_LIMIT = "none")
  expect_identical(quadrix:::design_threads(), free)
})

# Points placed on lines: one random point per listed cell (linSample), and
# positions on a measuring scale turned into points (linSampleIRS).

lin_sample <- function(name, xc, yc, dx, dy, ids, weights) {
  .Call("linSample", name, xc, yc, dx, dy, ids, weights, PACKAGE = "quadrix")
}
lin_irs <- function(name, C, U, ids, L, w) {
  .Call("linSampleIRS", name, C, U, ids, L, w, PACKAGE = "quadrix")
}
line <- function(x, y) rec_poly(cbind(x, y), type = 3)

# Vertices of every record of a PolyLine file, parts one after another.
record_vertices <- function(path) {
  lapply(shp_records(path), function(r) {
    b <- r$content
    np <- readBin(b[37:40], integer(), size = 4, endian = "little")
    nv <- readBin(b[41:44], integer(), size = 4, endian = "little")
    xy <- readBin(b[(45 + 4 * np):length(b)], double(), n = 2 * nv, size = 8, endian = "little")
    matrix(xy, ncol = 2, byrow = TRUE)
  })
}

# Five lines across the cell 0..10 x 0..10; record 4 is never chosen and
# record 5 weighs 0. Pieces as clipped to the cell, newest first, as the
# sampler walks them: (x1, y1, x2, y2, record, weight).
write_cell_lines <- function() {
  write_shp("l.shp", 3, list(line(c(-5, 15), c(1, 1)),    # 1: clipped to (0,1)-(10,1)
                             line(c(10, 2), c(2, 2)),      # 2: right to left
                             line(c(5, 5), c(9, 3)),       # 3: vertical, downward
                             line(c(0, 10), c(5, 5)),      # 4
                             line(c(0, 10), c(7, 7))))     # 5
}
cell_pieces <- list(c(0, 7, 10, 7, 5, 0), c(5, 9, 5, 3, 3, 0.5), c(10, 2, 2, 2, 2, 3),
                    c(0, 1, 10, 1, 1, 1))
cell_ids <- c(1L, 2L, 3L, 5L)
cell_weights <- c(1, 3, 0.5, 0)

# The placement rule written out: walk the pieces from the newest, stop where
# the running sum of weight x length passes u, go (c - u) / weight along.
place <- function(pieces, u) {
  c <- 0
  for (p in pieces) {
    c <- c + sqrt((p[3] - p[1])^2 + (p[4] - p[2])^2) * p[6]
    if (c > u) {
      t <- (c - u) / p[6]
      dx <- p[3] - p[1]
      dy <- p[4] - p[2]
      if (dx == 0) return(c(p[1], p[2] + sign(dy) * t, p[5]))
      x <- p[1] + sign(dx) * sqrt(t^2 / (dy^2 / dx^2 + 1))
      return(c(x, p[2] + (dy / dx) * (x - p[1]), p[5]))
    }
  }
  c(NA, NA, NA)
}

test_that("each cell gets one draw, placed by weight x clipped length, newest piece first", {
  local_workdir()
  write_cell_lines()
  n <- 300
  set.seed(11)
  got <- lin_sample("l", rep(10, n), rep(10, n), 10, 10, cell_ids, cell_weights)
  after <- runif(1)
  set.seed(11)
  u <- runif(n, 0, 37)
  expect_identical(after, runif(1))
  ref <- vapply(u, function(ui) place(cell_pieces, ui), c(0, 0, 0))
  expect_identical(got, list(x = ref[1, ], y = ref[2, ], lid = as.integer(ref[3, ])))
  # The same seed gives the same points; dx and dy are coerced.
  set.seed(11)
  expect_identical(lin_sample("l", rep(10, n), rep(10, n), 10L, 10, cell_ids, cell_weights), got)
})

test_that("over many draws each chosen record is hit in proportion to weight x length", {
  local_workdir()
  write_cell_lines()
  n <- 6000
  set.seed(3)
  got <- lin_sample("l", rep(10, n), rep(10, n), 10, 10, cell_ids, cell_weights)
  share <- c(`1` = 10, `2` = 24, `3` = 3) / 37
  freq <- table(factor(got$lid, levels = 1:5)) / n
  # Four standard errors of a binomial share.
  expect_true(all(abs(freq[names(share)] - share) < 4 * sqrt(share * (1 - share) / n)))
  expect_identical(as.vector(freq[c("4", "5")]), c(0, 0))
  expect_true(all(got$y[got$lid == 1] == 1 & got$x[got$lid == 1] >= 0 & got$x[got$lid == 1] <= 10))
  expect_true(all(got$y[got$lid == 2] == 2 & got$x[got$lid == 2] >= 2 & got$x[got$lid == 2] <= 10))
  expect_true(all(got$x[got$lid == 3] == 5 & got$y[got$lid == 3] >= 3 & got$y[got$lid == 3] <= 9))
})

test_that("edge cells: shared edges, the step between parts, touching pieces, empty cells", {
  local_workdir()
  write_shp("e.shp", 3, list(
    line(c(0, 10), c(5, 5)),                                              # 1: on a cell edge
    rec_poly(list(cbind(c(100, 101), c(0, 0)), cbind(c(129, 130), c(29, 29))), type = 3),  # 2: two parts
    line(c(41, 42), c(1, 2)),                                             # 3: touches (40, 0)..(41, 1) at a corner
    line(c(50, 60), c(5, 5))                                              # 4: not chosen
  ))
  xc <- c(10, 10, 120, 41, 60, 80, 10, 130)
  yc <- c(5, 10, 25, 1, 10, 10, 5, 30)
  set.seed(8)
  got <- lin_sample("e", xc, yc, 10, c(10, 99), 1:3, c(1, 1, 1))
  cases <- data.frame(
    what = c("line on the upper edge", "line on the lower edge", "between the parts of a record",
             "piece touching at a corner", "line not chosen", "no line", "the first cell again",
             "the second part of a record"),
    lid = c(1L, 1L, NA, NA, NA, NA, 1L, 2L), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    expect_identical(got$lid[i], cases$lid[i], info = cases$what[i])
    expect_identical(is.na(got$x[i]) && is.na(got$y[i]), is.na(cases$lid[i]), info = cases$what[i])
  }
  expect_identical(got$y[c(1, 2, 7)], c(5, 5, 5))
  expect_false(got$x[1] == got$x[7])  # two cells, two draws
  # The step from (101, 0) to (129, 29) between the parts of record 2 crosses
  # the cell 110..120 x 15..25 but is not on the line; the second part is.
  expect_identical(got$y[8], 29)
  expect_true(got$x[8] >= 129 && got$x[8] <= 130)

  # A cell with nothing to draw from uses no random number.
  set.seed(8)
  first <- lin_sample("e", 10, 5, 10, 10, 1:3, c(1, 1, 1))
  set.seed(8)
  later <- lin_sample("e", c(80, 10), c(10, 5), 10, 10, 1:3, c(1, 1, 1))
  expect_identical(later$x[2], first$x)
  # Weights that leave no positive total give NA too.
  for (w in list(c(0, 0, 0), c(-1, -1, -1), c(NaN, 1, 1))) {
    expect_identical(lin_sample("e", 10, 5, 10, 10, 1:3, w),
                     list(x = NA_real_, y = NA_real_, lid = NA_integer_), info = toString(w))
  }
  expect_identical(lin_sample("e", numeric(0), numeric(0), 10, 10, 1:3, c(1, 1, 1)),
                   list(x = numeric(0), y = numeric(0), lid = integer(0)))
  expect_no_working_file()
})

test_that("points lie on their county border inside their cell, from one file or all", {
  local_workdir()
  use_fixture("nc_borders")
  h <- shp_header("nc_borders.shp")
  step <- 0.25
  cells <- expand.grid(x = seq(h$box[1] + step, h$box[3] + step, by = step),
                       y = seq(h$box[2] + step, h$box[4] + step, by = step))
  set.seed(21)
  got <- lin_sample("nc_borders", cells$x, cells$y, step, step, 1:100, runif(100, 0.5, 2))
  v <- record_vertices("nc_borders.shp")
  parts <- record_parts("nc_borders.shp")
  placed <- which(!is.na(got$lid))
  expect_gt(length(placed), 200)
  eps <- 1e-9
  x <- got$x[placed]
  y <- got$y[placed]
  expect_true(all(x >= cells$x[placed] - step - eps & x <= cells$x[placed] + eps &
                    y >= cells$y[placed] - step - eps & y <= cells$y[placed] + eps))
  dist <- vapply(seq_along(placed), function(k) part_distance(parts[[got$lid[placed[k]]]], x[k], y[k]), 0)
  expect_lt(max(dist), eps)
  # Cells left empty hold no border vertex.
  vertex_in <- vapply(setdiff(seq_len(nrow(cells)), placed), function(i) {
    any(vapply(v, function(m) any(m[, 1] > cells$x[i] - step & m[, 1] < cells$x[i] &
                                    m[, 2] > cells$y[i] - step & m[, 2] < cells$y[i]), TRUE))
  }, TRUE)
  expect_false(any(vertex_in))
  # The whole directory, by global record numbers, gives the same points.
  set.seed(21)
  expect_identical(lin_sample(NULL, cells$x, cells$y, step, step, 1:100, runif(100, 0.5, 2)), got)
  expect_no_working_file()
})

test_that("with NULL the lines of every file count, by global record number", {
  local_workdir()
  write_shp("a.shp", 3, list(line(c(0, 10), c(1, 1))))
  write_shp("b.shp", 3, list(line(c(0, 10), c(2, 2)), line(c(0, 10), c(3, 3))))
  set.seed(2)
  got <- lin_sample(NULL, c(10, 10), c(2.5, 10), 10, 8, c(3L, 2L), c(1, 0))
  # Cell 1 (y -5.5..2.5) holds record 1, not chosen, and record 2, of weight
  # 0: nothing to draw from. Cell 2 (y 2..10) holds records 2 and 3.
  expect_identical(got$lid, c(NA, 3L))
  expect_identical(got$y[2], 3)
  expect_no_working_file()
})

placement_failures <- list(
  list(what = "missing file", name = "nothere", files = function() NULL,
       lines = "Error: Opening shape file in C function.\n"),
  list(what = "short header", name = "h", files = function() writeBin(shp_bytes(3)[1:60], "h.shp"),
       lines = "Error: Reading shape file in shapeParser\nError: Reading main file header in C function.\n"),
  list(what = "truncated record", name = "t",
       files = function() writeBin(head(shp_bytes(3, list(line(c(0, 1), c(0, 1)))), -8), "t.shp"),
       lines = "Error: Reading shape file in C function.\n"),
  list(what = "negative NumPoints", name = "c",
       files = function() write_shp("c.shp", 3, list(rec_poly(cbind(c(0, 1), c(0, 1)), type = 3, num_points = -2))),
       lines = "Error: Reading shape file in C function.\n"),
  list(what = "point file", name = "p", files = function() write_points("p.shp", 1, 1),
       lines = "Error: Unrecognized shape type.\n"),
  list(what = "no shapefile with NULL", name = NULL, files = function() NULL,
       lines = "Error: Couldn't find a .shp file.\n"),
  list(what = "mixed types with NULL", name = NULL,
       files = function() { write_points("a.shp", 1, 1); write_shp("b.shp", 3, list(line(c(0, 1), c(0, 1)))) },
       lines = "Error: Multiple shape files with varying shape types.\n")
)

test_that("linSample failures print their lines, return list(NULL) and leave other files alone", {
  for (case in placement_failures) {
    local({
      local_workdir()
      case$files()
      # A file of the old fixed working name belongs to the user: never touched.
      writeLines("keep", "897362ugh.temp")
      got <- expect_printed(lin_sample(case$name, 1, 1, 1, 1, 1L, 1), case$lines, info = case$what)
      expect_identical(got, failure_list(1), info = case$what)
      expect_identical(readLines("897362ugh.temp"), "keep", info = case$what)
      expect_identical(list.files(tempdir(), pattern = "^897362ugh"), character(0), info = case$what)
    })
  }
})

test_that("linSample refuses wrong or short arguments before any file is made", {
  local_workdir()
  write_shp("l.shp", 3, list(line(c(0, 1), c(0, 1))))
  cases <- list(
    list(args = list(NULL, 1L, 1, 1, 1, 1L, 1), msg = "argument 'xc' must be a double vector"),
    list(args = list(NULL, c(1, 2), 1, 1, 1, 1L, 1), msg = "argument 'yc' must be at least as long as 'xc'"),
    list(args = list(NULL, 1, 1, "a", 1, 1L, 1), msg = "argument 'dx' must be a number"),
    list(args = list(NULL, 1, 1, 1, numeric(0), 1L, 1), msg = "argument 'dy' must be a number"),
    list(args = list(NULL, 1, 1, 1, 1, 1, 1), msg = "argument 'ids' must be an integer vector"),
    list(args = list(NULL, 1, 1, 1, 1, 1:3, c(1, 1)), msg = "argument 'weights' must be at least as long as 'ids'"),
    list(args = list(c(a = 1), 1, 1, 1, 1, 1L, 1), msg = "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile")
  )
  for (case in cases) {
    expect_error(do.call(lin_sample, case$args), case$msg, fixed = TRUE, info = case$msg)
  }
  expect_no_working_file()
})

test_that("positions on the scale become points at their distance along the record", {
  local_workdir()
  write_shp("s.shp", 3, list(line(c(0, 10), c(0, 0)),
                             line(c(0, 10), c(5, 5)),
                             rec_poly(list(cbind(c(0, 2), c(8, 8)), cbind(c(2, 6), c(11, 11))), type = 3)))
  cases <- list(
    list(what = "one record: 2.5 lies 7.5 from the first vertex", C = 10, U = 2.5, ids = 1L,
         L = 10, w = 1, x = 7.5, y = 0, lid = 1L),
    list(what = "two records: C itself goes to the next record", C = c(10, 30), U = c(10, 29),
         ids = 1:2, L = c(10, 10), w = c(1, 2), x = c(10, 0.5), y = c(5, 5), lid = c(2L, 2L)),
    list(what = "several positions in one record, in order", C = 10, U = c(1, 4, 9), ids = 1L,
         L = 10, w = 1, x = c(9, 6, 1), y = c(0, 0, 0), lid = c(1L, 1L, 1L)),
    # Record 3: parts (0, 8)-(2, 8) and (2, 11)-(6, 11), length 6; the step
    # from (2, 8) to (2, 11) between them is not on the line.
    list(what = "the parts follow one another, the step between them left out", C = c(10, 16),
         U = c(12, 14, 15), ids = c(1L, 3L), L = c(10, 6), w = c(1, 1), x = c(4, 2, 1),
         y = c(11, 8, 8), lid = c(3L, 3L, 3L)),
    list(what = "no position", C = 10, U = numeric(0), ids = 1L, L = 10, w = 1,
         x = numeric(0), y = numeric(0), lid = integer(0))
  )
  for (case in cases) {
    got <- lin_irs("s", case$C, case$U, case$ids, case$L, case$w)
    expect_identical(got, list(x = case$x, y = case$y, lid = case$lid), info = case$what)
  }
  expect_no_working_file()
})

test_that("positions that cannot be placed get NA; the others are placed", {
  local_workdir()
  write_shp("s.shp", 3, list(line(c(0, 10), c(0, 0)), line(c(0, 10), c(5, 5)), rec_poly(list(), type = 3)))
  pts <- function(x, y, lid) list(x = x, y = y, lid = lid)
  cases <- list(
    list(what = "beyond the last record's end", C = 10, U = c(5, 10, 12), ids = 1L, L = 10, w = 1,
         want = pts(c(5, NA, NA), c(0, NA, NA), c(1L, NA, NA))),
    list(what = "not a number", C = 10, U = c(5, NaN), ids = 1L, L = 10, w = 1,
         want = pts(c(5, NA), c(0, NA), c(1L, NA))),
    list(what = "past the record's pieces", C = 15, U = c(1, 12), ids = 1L, L = 15, w = 1,
         want = pts(c(9, NA), c(0, NA), c(1L, NA))),
    list(what = "record passed before its turn", C = c(10, 20), U = c(5, 15), ids = 2:1,
         L = c(10, 10), w = c(1, 1), want = pts(c(5, NA), c(5, NA), c(2L, NA))),
    list(what = "record without vertices", C = c(10, 20), U = c(5, 15), ids = c(1L, 3L),
         L = c(10, 10), w = c(1, 1), want = pts(c(5, NA), c(0, NA), c(1L, NA)))
  )
  for (case in cases) {
    expect_identical(lin_irs("s", case$C, case$U, case$ids, case$L, case$w), case$want, info = case$what)
  }
})

test_that("with NULL the records of every file are laid out by global record number", {
  local_workdir()
  write_shp("a.shp", 3, list(line(c(0, 10), c(1, 1))))
  write_shp("b.shp", 3, list(line(c(0, 10), c(2, 2)), line(c(0, 4), c(3, 3))))
  got <- lin_irs(NULL, c(10, 18), c(2, 11), c(1L, 3L), c(10, 4), c(1, 2))
  expect_identical(got, list(x = c(8, 3.5), y = c(1, 3), lid = c(1L, 3L)))
  expect_no_working_file()
})

test_that("on the county borders every point lies at its scale distance along its record", {
  local_workdir()
  use_fixture("nc_borders")
  parts <- record_parts("nc_borders.shp")
  L <- vapply(parts, parts_length, 0)
  set.seed(4)
  w <- runif(100, 0.5, 2)
  C <- cumsum(w * L)
  U <- sort(runif(400, 0, C[100]))
  got <- lin_irs("nc_borders", C, U, 1:100, L, w)
  j <- findInterval(U, C) + 1L
  expect_identical(got$lid, j)
  p <- t(vapply(seq_along(U), function(k) parts_point(parts[[j[k]]], (C[j[k]] - U[k]) / w[j[k]]), c(0, 0)))
  expect_equal(cbind(got$x, got$y), p, tolerance = 1e-9)
  expect_identical(lin_irs(NULL, C, U, 1:100, L, w), got)
  expect_no_working_file()
})

test_that("linSampleIRS failures: build errors are R errors, others print and return list(NULL)", {
  cases <- list(
    list(what = "missing file", name = "nothere", files = function() NULL,
         lines = "Error: Opening nothere.shp file in C function.\n", error = "Error: Creating temporary shapefile.\n"),
    list(what = "truncated record", name = "t",
         files = function() writeBin(head(shp_bytes(3, list(line(c(0, 1), c(0, 1)))), -8), "t.shp"),
         lines = "Error: Reading shape file in grts\n", error = "Error: Creating temporary shapefile.\n"),
    list(what = "no shapefile with NULL", name = NULL, files = function() NULL,
         lines = "Error: Couldn't find a .shp file.\n", error = "Error: Combining multiple shapefiles.\n"),
    list(what = "point file", name = "p", files = function() write_points("p.shp", 1, 1),
         lines = "Error: Unrecognized shape type.\n", error = NULL)
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      writeLines("keep", "897362ugh.temp")
      call <- function() lin_irs(case$name, 10, 5, 1L, 10, 1)
      if (is.null(case$error)) {
        got <- expect_printed(call(), case$lines, info = case$what)
        expect_identical(got, failure_list(1), info = case$what)
      } else {
        expect_printed(expect_error(call(), case$error, fixed = TRUE, info = case$what),
                       case$lines, info = case$what)
      }
      expect_identical(readLines("897362ugh.temp"), "keep", info = case$what)
      expect_identical(list.files(tempdir(), pattern = "^897362ugh"), character(0), info = case$what)
    })
  }
})

test_that("linSampleIRS refuses wrong or short arguments before any file is made", {
  local_workdir()
  write_shp("l.shp", 3, list(line(c(0, 1), c(0, 1))))
  cases <- list(
    list(args = list(NULL, 10, 5L, 1L, 10, 1), msg = "argument 'U' must be a double vector"),
    list(args = list(NULL, 10, 5, 1L, 10L, 1), msg = "argument 'L' must be a double vector"),
    list(args = list(NULL, 10, 5, 1:2, c(10, 10), c(1, 1)), msg = "argument 'C' must be at least as long as 'ids'"),
    list(args = list(NULL, c(10, 20), 5, 1:2, 10, c(1, 1)), msg = "argument 'L' must be at least as long as 'ids'"),
    list(args = list(NULL, c(10, 20), 5, 1:2, c(10, 10), 1), msg = "argument 'w' must be at least as long as 'ids'"),
    list(args = list(NULL, 10, 5, 1, 10, 1), msg = "argument 'ids' must be an integer vector")
  )
  for (case in cases) {
    expect_error(do.call(lin_irs, case$args), case$msg, fixed = TRUE, info = case$msg)
  }
  expect_no_working_file()
})

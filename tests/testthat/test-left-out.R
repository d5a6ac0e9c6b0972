# Points left out of every record: the grid and the placement on points
# take negated ids (every record but those), as the over-sample of a design
# on equal weights passes the base sites. They must give what the positive
# ids of the records kept give, draw for draw, the box included.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

test_that("negated ids give the grid and the sites of the ids of the records kept", {
  set.seed(21)
  N <- 2500
  x <- runif(N, 0, 40)
  y <- runif(N, 0, 40)
  # A lattice block whose points tie on cell edges, and empty points.
  x[1:100] <- rep(0:9, 10) * 4
  y[1:100] <- rep(0:9, each = 10) * 4
  x[c(300, 301)] <- NA
  y[c(300, 301)] <- NA
  # The extremes of the box, each held by one point alone.
  x[401] <- -3; y[402] <- -2; x[403] <- 45; y[404] <- 44
  fr <- list(type = 1L, x = x, y = y)
  full_box <- c(min(x, na.rm = TRUE), min(y, na.rm = TRUE), max(x, na.rm = TRUE), max(y, na.rm = TRUE))
  cases <- list(
    list("inner points left out, the box given", c(7, 50, 999, 2000), 0.25, TRUE),
    list("the points of every edge left out, the box given", c(300, 401, 402, 403, 404, 1500), 1, TRUE),
    list("one edge point left out, no box", c(12, 403), 1e-3 * 7 / 3, FALSE),
    list("lattice points left out, weight 1 each", c(1:30, 55, 301), NULL, TRUE),
    list("many left out, no box", seq(3, N, by = 3), NULL, FALSE))
  for (case in cases) {
    out <- as.integer(case[[2]])
    kept <- setdiff(seq_len(N), out)
    kept <- kept[!is.na(x[kept])]
    v <- case[[3]]
    box <- if (case[[4]]) full_box
    for (seed in 1:4) {
      info <- sprintf("%s, seed %d", case[[1]], seed)
      n <- 6L * seed
      set.seed(seed)
      by_ids <- qcall("framePointGrid", fr, n, 1L, NULL, 10L, kept, if (!is.null(v)) rep(v, length(kept)), NULL)
      after_ids <- .Random.seed
      set.seed(seed)
      by_out <- qcall("framePointGrid", fr, n, 1L, NULL, 10L, -out, v, box)
      expect_identical(by_out, by_ids, info = info)
      expect_identical(.Random.seed, after_ids, info = info)
      cells <- which(by_ids$cel.wt > 0)
      sel <- as.integer(cells[seq(1, length(cells), length.out = n)])
      offsets <- runif(n) * min(by_ids$cel.wt[sel]) / by_ids$sint
      place <- function(ids, w) {
        set.seed(seed + 100)
        list(qcall("framePlacePoints", fr, by_ids$xc, by_ids$yc, by_ids$dx, by_ids$dy, by_ids$sint, ids, w,
                   sel, offsets), .Random.seed)
      }
      # The placement right after the grid of negated ids reads the cells
      # that grid kept.
      set.seed(seed)
      qcall("framePointGrid", fr, n, 1L, NULL, 10L, -out, v, box)
      got <- place(-out, v)
      want <- place(kept, if (!is.null(v)) rep(v, length(kept)))
      expect_true(want[[1]]$fits, info = info)
      expect_identical(got, want, info = info)
      expect_false(any(got[[1]]$id %in% out), info = info)
    }
  }
})

test_that("negated ids give the same grid when the points are counted on threads", {
  set.seed(5)
  N <- 600000
  fr <- list(type = 1L, x = runif(N), y = runif(N))
  out <- sort(sample(N, 3000))
  kept <- setdiff(seq_len(N), out)
  withr::local_options(quadrix.threads = 4L)
  for (v in list(NULL, 0.5)) {
    set.seed(9)
    by_ids <- qcall("framePointGrid", fr, 1000L, 1L, NULL, 10L, kept, if (!is.null(v)) rep(v, length(kept)), NULL)
    set.seed(9)
    by_out <- qcall("framePointGrid", fr, 1000L, 1L, NULL, 10L, -out, v, NULL)
    expect_identical(by_out, by_ids)
  }
})

test_that("negated ids must be every one negative and rising records, with one weight or none", {
  fr <- list(type = 1L, x = c(1, 2, 3, 4), y = c(1, 3, 2, 4))
  ids_text <- "argument 'ids' must be record positions, or all negative: the records left out, rising"
  cases <- list(
    list("a positive id among them", c(-1L, 2L), NULL, ids_text),
    list("records not rising", c(-3L, -2L), NULL, ids_text),
    list("a record past the frame", c(-1L, -5L), NULL, ids_text),
    list("a missing id", c(-1L, NA), NULL, ids_text),
    list("a weight for every record", c(-1L), c(1, 1, 1, 1),
         "argument 'weights' must be NULL or one weight for every record when 'ids' are negative"))
  for (case in cases) {
    for (entry in c("grid", "place")) {
      call <- if (entry == "grid") {
        function() qcall("framePointGrid", fr, 2L, 1L, NULL, 10L, case[[2]], case[[3]], NULL)
      } else {
        function() qcall("framePlacePoints", fr, c(2, 4, 2, 4), c(2, 2, 4, 4), 2, 2, 1, case[[2]], case[[3]],
                         1L, 0.5)
      }
      err <- tryCatch(call(), error = function(e) e)
      expect_s3_class(err, "quadrix_argument_error")
      expect_identical(conditionMessage(err), case[[4]], info = paste(case[[1]], entry))
    }
  }
})

test_that("the over-sample on equal weights leaves out base sites that hold the frame's box", {
  # Six points: the base sample of three holds corners of the box, and
  # the over-sample is the three left, each of probability 1.
  pts <- sf::st_as_sf(data.frame(x = c(0, 10, 3, 4, 6, 10), y = c(0, 10, 5, 2, 7, 0)), coords = c("x", "y"))
  fr <- design_frame(pts)
  for (seed in 1:12) {
    set.seed(seed)
    s <- balanced_sample(fr, 3, n_over = 3)
    base <- s$id[s$siteuse == "base"]
    over <- s$siteuse == "over"
    info <- sprintf("seed %d", seed)
    expect_setequal(s$id[over], setdiff(1:6, base))
    expect_identical(s$ip[over], rep(1, 3), info = info)
  }
})

test_that("the over-sample's sums on one weight are those of a pass over the full vector of it", {
  # The sums of one weight are taken without a pass over the records: they
  # must be the running sums of that weight, bit for bit, halfway cases
  # included (weights of few digits round halfway after about 2^12 terms).
  set.seed(8)
  weights <- c(0.001, 1 / 3, 1, 0.1, 7e-7, 1 + 2^-52, 3 * 2^-40, runif(6), runif(3) * 1e-6)
  for (v in weights) {
    for (N in c(2L, 7L, 4097L, 70001L, 1000000L)) {
      taken <- sort(sample(N, min(N - 1L, 9L)))
      info <- sprintf("weight %a, %d records", v, N)
      one <- qcall("overSampleWeights", v, taken, 1L, N)
      full <- qcall("overSampleWeights", rep(v, N), taken, 1L, N)
      expect_identical(one$factor, full$factor, info = info)
      expect_identical(one$total, full$total, info = info)
      expect_identical(one$weights, full$weights[1], info = info)
      expect_identical(one$used, length(full$keep), info = info)
      expect_identical(setdiff(seq_len(N), -one$keep), full$keep, info = info)
    }
  }
})

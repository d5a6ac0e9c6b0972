# Which records a line design draws from: those with geometry and a positive
# weight, found in one pass over the weights; the empty ones and those of
# weight 0 hold no site, and the design counts and sums only the others.

# Six records: a Null record (2), a line record of no part (5), and four
# walks over a square 100 wide.
write_gappy_lines <- function() {
  walk <- function(x, y) cbind(x + c(0, 7, 13, 22), y + c(0, 9, 4, 12))
  write_shp("g.shp", 3, list(
    rec_poly(walk(5, 5), type = 3), rec_null(), rec_poly(walk(60, 10), type = 3),
    rec_poly(walk(10, 70), type = 3), rec_poly(list(), type = 3), rec_poly(walk(70, 75), type = 3)))
  write_dbf("g.dbf", dbf_fields("ID", "N", 4), as.list(as.character(1:6)))
  write_shx("g.shp")
}

test_that("a line design leaves out empty records and those of weight 0", {
  local_workdir()
  write_gappy_lines()
  cases <- list(
    list(name = "equal weights", w = NULL, kept = c(1L, 3L, 4L, 6L)),
    list(name = "a weight of 0", w = c(1, 1, 2, 0, 1, 0.5), kept = c(1L, 3L, 6L)),
    list(name = "weights on the empty records", w = c(0, 5, 1, 1, 5, 1), kept = c(3L, 4L, 6L)))
  for (cs in cases) {
    w <- if (is.null(cs$w)) rep(1, 6) else cs$w
    for (seed in 1:40) {
      s <- withr::with_seed(seed, balanced_sample("g.shp", 5, weights = cs$w))
      d <- attr(s, "design")
      expect_true(all(s$id %in% cs$kept), info = paste(cs$name, seed))
      expect_identical(d$used, length(cs$kept), info = cs$name)
      expect_identical(d$total, sum(w[cs$kept]), info = cs$name)
    }
  }
  expect_error(balanced_sample("g.shp", 5, weights = c(0, 1, 0, 0, 1, 0)),
               "argument 'weights': no record has a positive weight", fixed = TRUE,
               class = "quadrix_argument_error")
})

test_that("the records of positive weight are checked and found as which() finds them", {
  found <- function(w, empty) .Call("framePositiveRecords", w, empty, PACKAGE = "quadrix")
  w <- c(0, 2, 0.5, 0, 3, 1e-300, 7)
  empty <- c(FALSE, FALSE, TRUE, FALSE, NA, FALSE, FALSE)
  expect_identical(found(w, empty), which(w > 0 & !(empty %in% TRUE)))
  expect_identical(found(numeric(0), logical(0)), integer(0))
  err <- expect_error(found(w, empty[-1]), class = "quadrix_argument_error")
  expect_identical(err$argument, "empty")
  err <- expect_error(found(1:7, empty), class = "quadrix_argument_error")
  expect_identical(err$argument, "weights")
})

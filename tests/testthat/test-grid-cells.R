# pickGridCells: cumulative counts per cell to the cell of every sample point.

pick <- function(n, v) .Call("pickGridCells", n, v, PACKAGE = "quadrix")

test_that("each sample point gets the first cell whose count reaches it", {
  cases <- list(
    list(what = "cells 0 and 2 receive none", n = 3, v = c(0L, 1L, 1L, 3L), cells = c(1L, 3L, 3L)),
    list(what = "no sample point", n = 0, v = c(5L, 7L), cells = integer(0)),
    list(what = "no sample point, no cell", n = 0L, v = integer(0), cells = integer(0)),
    list(what = "equal counts are skipped", n = 3, v = c(2L, 2L, 3L), cells = c(0L, 0L, 2L)),
    list(what = "a jump repeats its cell", n = 3, v = 3L, cells = c(0L, 0L, 0L)),
    list(what = "leading count reaches n", n = 4, v = c(9L, 10L, 12L), cells = rep(0L, 4)),
    list(what = "negative count stops the search", n = 2, v = c(0L, -1L, 5L), cells = c(1L, 1L)),
    list(what = "NA count stops the search", n = 2, v = c(0L, NA, 5L), cells = c(1L, 1L)),
    list(what = "the search never goes back", n = 3, v = c(2L, 1L, 5L), cells = c(0L, 0L, 2L)),
    list(what = "only the first element of n", n = c(2, 99), v = c(1L, 2L, 3L), cells = c(0L, 1L)),
    list(what = "n coerced from a double", n = 2.9, v = c(0L, 2L), cells = c(1L, 1L)),
    list(what = "n given as an integer", n = 1L, v = c(0L, 0L, 1L), cells = 2L)
  )
  local_workdir()
  for (case in cases) {
    expect_identical(pick(case$n, case$v), case$cells, info = case$what)
  }
})

test_that("random counts give each cell as many entries as it holds points", {
  local_workdir()
  withr::local_seed(20)
  for (trial in 1:20) {
    counts <- sample(0:3, sample(1:40, 1), replace = TRUE, prob = c(4, 3, 2, 1))
    n <- sum(counts)
    v <- as.integer(cumsum(counts))
    expected <- rep(seq_along(counts) - 1L, counts)
    expect_identical(pick(n, v), expected, info = paste("trial", trial))
    # Fewer points than the counts hold use the cells of the first ones.
    if (n > 1) expect_identical(pick(n - 1, v), expected[-n], info = paste("trial", trial))
  }
})

test_that("counts that end below n are an R error, not a read past their end", {
  cases <- list(
    list(what = "last count below n", n = 3, v = c(1L, 2L), point = 3),
    list(what = "a later point beyond every count", n = 5, v = c(0L, 2L, 2L, 4L), point = 5),
    list(what = "no count at all", n = 1, v = integer(0), point = 1),
    list(what = "all zero counts", n = 2, v = c(0L, 0L, 0L), point = 1)
  )
  local_workdir()
  for (case in cases) {
    expect_error(pick(case$n, case$v),
                 paste0("^argument 'v' never reaches sample point ", case$point,
                        ": its counts must end at n or above$"),
                 info = case$what)
  }
})

test_that("a wrong n or v is an R error naming it", {
  cases <- list(
    list(n = -1, v = 1L, message = "argument 'n' must not be negative"),
    list(n = NA_integer_, v = 1L, message = "argument 'n' must not be NA"),
    list(n = "2", v = 1:2, message = "argument 'n' must be a number"),
    list(n = integer(0), v = 1:2, message = "argument 'n' must be a number"),
    list(n = 2, v = c(1, 2), message = "argument 'v' must be an integer vector"),
    list(n = 2, v = factor(1:2), message = "argument 'v' must be an integer vector")
  )
  local_workdir()
  for (case in cases) {
    expect_error(pick(case$n, case$v), paste0("^", case$message, "$"), info = case$message)
  }
})

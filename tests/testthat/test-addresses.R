# constructAddr: one quadrant digit per level for each point, coarsest first.

addr <- function(x, y, dx = 1, dy = 1, nlev) {
  .Call("constructAddr", x, y, dx, dy, nlev, PACKAGE = "quadrix")
}

# The address worked out in R from the column and row indexes: the digit at
# position j is 1 + (bit L-1-j of the row) + 2 x (bit L-1-j of the column).
addr_model <- function(x, y, dx, dy, L) {
  col <- abs(ceiling(x / dx))
  row <- abs(ceiling(y / dy))
  vapply(seq_along(x), function(i) {
    bits <- rev(seq_len(L) - 1)
    digits <- 1 + bitwAnd(bitwShiftR(row[i], bits), 1) + 2 * bitwAnd(bitwShiftR(col[i], bits), 1)
    paste(digits, collapse = "")
  }, "")
}

test_that("points get the quadrant digits of their cell indexes", {
  cases <- list(
    list(what = "origin", x = 0, y = 0, L = 3L, out = "111"),
    list(what = "cell centre (dx/2, dy/2)", x = 0.5, y = 0.5, L = 2L, out = "14"),
    list(what = "x = -dx/2 is column 0", x = -0.5, y = 0, L = 2L, out = "11"),
    list(what = "x = -1.5 dx is column 1", x = -1.5, y = 0, L = 2L, out = "13"),
    list(what = "x = dx is still column 1", x = 1, y = 0, L = 2L, out = "13"),
    list(what = "just above dx is column 2", x = 1 + 1e-9, y = 0, L = 2L, out = "31"),
    list(what = "row 1 is digit 2", x = 0, y = 1, L = 1L, out = "2"),
    list(what = "high bits are lost", x = c(2, 0), y = c(0, 0), L = 1L, out = c("1", "1")),
    list(what = "column 5, row 6", x = 5, y = 6, L = 3L, out = "423"),
    list(what = "cell size other than 1", x = 7.4, y = 0.9, dx = 2.5, dy = 0.5, L = 2L, out = "43"),
    list(what = "no level", x = c(3, 4), y = c(1, 2), L = 0L, out = c("", "")),
    list(what = "no point", x = numeric(0), y = numeric(0), L = 4L, out = character(0)),
    list(what = "y longer than x", x = 1, y = c(1, 9, 9), L = 2L, out = "14"),
    list(what = "first elements of dx, dy and nlev", x = 3, y = 0, dx = c(1, 100), dy = c(1, 100),
         L = c(2L, 9L), out = "33")
  )
  local_workdir()
  for (case in cases) {
    dx <- if (is.null(case$dx)) 1 else case$dx
    dy <- if (is.null(case$dy)) 1 else case$dy
    expect_printed(expect_identical(addr(case$x, case$y, dx, dy, case$L), case$out,
                                    info = case$what), "", info = case$what)
  }
})

test_that("addresses of random points match the bits of their cell indexes", {
  local_workdir()
  withr::local_seed(4)
  x <- runif(300, -40, 40)
  y <- runif(300, -25, 25)
  for (L in c(1L, 5L, 8L, 31L)) {
    expect_identical(addr(x, y, 1.25, 0.75, L), addr_model(x, y, 1.25, 0.75, L), info = L)
  }
})

test_that("indexes that do not fit 32 bits report invalid digit values and hold '0'", {
  ones <- function(k) strrep("1", k)
  cases <- list(
    list(what = "x not a number", x = NaN, y = 0, L = 32L,
         out = paste0("0", ones(31)), lines = "Erro: Invalid value in constructAddr. -1\n"),
    list(what = "y not a number", x = 0, y = NaN, L = 32L,
         out = paste0("0", ones(31)), lines = "Erro: Invalid value in constructAddr. 0\n"),
    list(what = "neither a number", x = NA_real_, y = NaN, L = 33L,
         out = paste0("10", ones(31)), lines = "Erro: Invalid value in constructAddr. -2\n"),
    list(what = "column 2^31", x = 2^31, y = 0, L = 32L,
         out = paste0("0", ones(31)), lines = "Erro: Invalid value in constructAddr. -1\n"),
    list(what = "column -2^31 has no positive counterpart", x = -2^31, y = 0, L = 32L,
         out = paste0("0", ones(31)), lines = "Erro: Invalid value in constructAddr. -1\n"),
    list(what = "infinite x", x = Inf, y = 0, L = 32L,
         out = paste0("0", ones(31)), lines = "Erro: Invalid value in constructAddr. -1\n"),
    list(what = "column 2^31 - 1 fits", x = 2^31 - 1, y = 0, L = 32L,
         out = paste0("1", strrep("3", 31)), lines = ""),
    list(what = "below 32 levels only the low bits count", x = NaN, y = 0, L = 31L,
         out = ones(31), lines = ""),
    list(what = "one line per invalid digit", x = c(NaN, 1, NaN), y = c(0, 1, 0), L = 32L,
         out = c(paste0("0", ones(31)), paste0(ones(31), "4"), paste0("0", ones(31))),
         lines = strrep("Erro: Invalid value in constructAddr. -1\n", 2))
  )
  local_workdir()
  for (case in cases) {
    expect_printed(expect_identical(addr(case$x, case$y, 1, 1, case$L), case$out, info = case$what),
                  case$lines, info = case$what)
  }
})

test_that("a wrong argument is an R error naming it", {
  cases <- list(
    list(args = list(1, 1, 1, 1, -1L), message = "argument 'nlev' must not be negative"),
    list(args = list(1, 1, 1, 1, NA_integer_), message = "argument 'nlev' must not be NA"),
    list(args = list(1, 1, 1, 1, 2), message = "argument 'nlev' must be an integer vector"),
    list(args = list(1, 1, 1, 1, integer(0)), message = "argument 'nlev' must not be empty"),
    list(args = list(c(1, 2), 1, 1, 1, 2L), message = "argument 'y' must be at least as long as 'x'"),
    list(args = list(1:2, c(1, 2), 1, 1, 2L), message = "argument 'x' must be a double vector"),
    list(args = list(c(1, 2), 1:2, 1, 1, 2L), message = "argument 'y' must be a double vector"),
    list(args = list(1, 1, 1L, 1, 2L), message = "argument 'dx' must be a double vector"),
    list(args = list(1, 1, 1, numeric(0), 2L), message = "argument 'dy' must not be empty")
  )
  local_workdir()
  for (case in cases) {
    expect_error(do.call(addr, unname(case$args)), paste0("^", case$message, "$"), info = case$message)
  }
})

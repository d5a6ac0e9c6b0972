# A vector of one value held as the value and its length: R's sum(), min()
# and max() of it are taken without writing it out, and must be what they
# are for the vector written out, bit for bit.

test_that("sum, min and max of a vector of one value are those of the vector written out", {
  held <- function(v, n) .Call("constantVector", v, n, PACKAGE = "quadrix")
  values <- c(0.001, 1 / 3, 1, 7e-7, 1 + 2^-52, 1e300, 0, NaN, NA)
  for (v in values) {
    for (n in c(0, 1, 5, 4097, 300001)) {
      info <- sprintf("value %s, length %d", format(v), n)
      x <- held(v, n)
      expect_identical(sum(x), sum(rep(v, n)), info = info)
      expect_identical(suppressWarnings(min(x)), suppressWarnings(min(rep(v, n))), info = info)
      expect_identical(suppressWarnings(max(x)), suppressWarnings(max(rep(v, n))), info = info)
      expect_identical(.Call("constantValueOf", x, PACKAGE = "quadrix"), v, info = info)
    }
  }
  # Written out, it is read as any vector.
  x <- held(0.25, 10)
  x[3] <- 2
  expect_identical(c(sum(x), max(x)), c(4.25, 2))
  expect_null(.Call("constantValueOf", rep(0.25, 3), PACKAGE = "quadrix"))
})

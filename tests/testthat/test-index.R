# The spatial index against a search of every pair, on frames where the
# order of equal distances matters: lattices and duplicated points.

brute_nearest <- function(ref, query, k, ties, exclude_self) {
  out <- list()
  for (q in seq_len(nrow(query))) {
    d2 <- (ref[, 1] - query[q, 1])^2 + (ref[, 2] - query[q, 2])^2
    keep <- is.finite(d2)
    if (exclude_self) keep[q] <- FALSE
    idx <- which(keep)
    if (!length(idx) || k == 0 || !all(is.finite(query[q, ]))) next
    idx <- idx[order(d2[idx], idx)]
    take <- if (length(idx) <= k) idx else if (ties) idx[d2[idx] <= d2[idx[k]]] else idx[seq_len(k)]
    out[[q]] <- data.frame(query = q, index = take, rank = seq_along(take),
                           distance = sqrt(d2[take]))
  }
  res <- do.call(rbind, out)
  if (is.null(res)) res <- data.frame(query = integer(0), index = integer(0),
                                      rank = integer(0), distance = numeric(0))
  res$query <- as.integer(res$query)
  res$index <- as.integer(res$index)
  res$rank <- as.integer(res$rank)
  rownames(res) <- NULL
  res
}

brute_within <- function(ref, query, r) {
  out <- list()
  for (q in seq_len(nrow(query))) {
    d2 <- (ref[, 1] - query[q, 1])^2 + (ref[, 2] - query[q, 2])^2
    idx <- which(is.finite(d2) & d2 <= r * r)
    idx <- idx[order(d2[idx], idx)]
    if (length(idx))
      out[[q]] <- data.frame(query = q, index = idx, rank = seq_along(idx), distance = sqrt(d2[idx]))
  }
  res <- do.call(rbind, out)
  res$query <- as.integer(res$query)
  res$index <- as.integer(res$index)
  res$rank <- as.integer(res$rank)
  rownames(res) <- NULL
  res
}

index_frames <- function() {
  set.seed(11)
  centres <- matrix(runif(10, 0, 100), ncol = 2)
  clustered <- centres[sample(5, 300, TRUE), ] + matrix(rnorm(600, sd = 2), ncol = 2)
  lattice <- as.matrix(expand.grid(x = 0:14, y = 0:9))
  duplicates <- rbind(lattice[1:40, ], lattice[1:40, ], lattice[c(5, 5, 5, 5, 5), ])
  with_missing <- clustered[1:120, ]
  with_missing[c(3, 50, 77), 1] <- c(NA, Inf, NaN)
  with_missing[90, 2] <- -Inf
  list(clustered = unname(clustered), lattice = unname(lattice),
       duplicates = unname(duplicates), missing = unname(with_missing))
}

test_that("nearest_points answers as a search of every pair, ties and self included", {
  frames <- index_frames()
  for (name in names(frames)) {
    ref <- frames[[name]]
    for (k in c(1, 4, 9)) for (ties in c(FALSE, TRUE)) for (self in c(FALSE, TRUE)) {
      got <- quadrix:::nearest_points(ref, k = k, ties = ties, exclude_self = self)
      want <- brute_nearest(ref, ref, k, ties, self)
      expect_identical(got, want, label = sprintf("%s, k = %d, ties = %s, self = %s",
                                                  name, k, ties, self))
    }
  }
})

test_that("nearest_points on other query points, and k beyond the frame", {
  frames <- index_frames()
  query <- rbind(as.matrix(expand.grid(seq(0.5, 14, 1.5), seq(-3, 12, 2.5))), c(NA, 1))
  for (name in c("lattice", "duplicates", "missing")) {
    ref <- frames[[name]]
    for (k in c(3, 500)) for (ties in c(FALSE, TRUE)) {
      got <- quadrix:::nearest_points(ref, unname(query), k = k, ties = ties)
      expect_identical(got, brute_nearest(ref, unname(query), k, ties, FALSE),
                       label = sprintf("%s, k = %d, ties = %s", name, k, ties))
    }
  }
  # A lattice point has four nearest at distance 1: with ties all four, even for k = 2.
  lat <- frames$lattice
  got <- quadrix:::nearest_points(lat, lat[17, , drop = FALSE], k = 2, ties = TRUE,
                                  exclude_self = FALSE)
  expect_equal(got$distance, c(0, 1, 1, 1, 1))
  expect_equal(nrow(quadrix:::nearest_points(lat, k = 0)), 0)
})

test_that("within_radius answers as a search of every pair", {
  frames <- index_frames()
  for (name in names(frames)) for (r in c(0, 1, 2.5, 10)) {
    ref <- frames[[name]]
    expect_identical(quadrix:::within_radius(ref, r = r), brute_within(ref, ref, r),
                     label = sprintf("%s, r = %g", name, r))
  }
})

test_that("the searches refuse arguments they cannot use", {
  pts <- cbind(1:3, 1:3)
  cases <- list(
    list(quote(quadrix:::nearest_points(1:3, k = 1)),
         "argument 'ref' must be a two-column numeric matrix of x and y"),
    list(quote(quadrix:::nearest_points(pts, k = -1)),
         "argument 'k' must be a whole number not below 0"),
    list(quote(quadrix:::nearest_points(pts, k = 1.5)),
         "argument 'k' must be a whole number not below 0"),
    list(quote(quadrix:::nearest_points(pts, pts[1:2, ], k = 1, exclude_self = TRUE)),
         "argument 'exclude_self' needs the query points to be the ref points"),
    list(quote(quadrix:::within_radius(pts, r = -1)),
         "argument 'r' must be a number not below 0"),
    list(quote(quadrix:::within_radius(pts, cbind("a", "b"), r = 1)),
         "argument 'query' must be a two-column numeric matrix of x and y"))
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "quadrix_argument_error")
    expect_identical(conditionMessage(err), case[[2]])
  }
})

test_that("a tree large enough to be built on threads answers as one built alone, and as every pair", {
  withr::local_seed(5)
  N <- 140000
  ref <- rbind(cbind(round(runif(N / 2, 0, 300)), round(runif(N / 2, 0, 300))),
               cbind(rnorm(N / 2, 150, 20), rnorm(N / 2, 150, 20)))
  query <- rbind(ref[c(1, 2, 70001, 139999), ], c(150.5, 150.5), c(-10, 400))
  one <- withr::with_options(list(quadrix.threads = 1),
                             quadrix:::nearest_points(ref, k = 3, ties = TRUE, exclude_self = TRUE))
  four <- withr::with_options(list(quadrix.threads = 4),
                              quadrix:::nearest_points(ref, k = 3, ties = TRUE, exclude_self = TRUE))
  expect_identical(four, one)
  got <- withr::with_options(list(quadrix.threads = 4), quadrix:::nearest_points(ref, query, k = 5, ties = TRUE))
  expect_identical(got, brute_nearest(ref, query, 5, TRUE, FALSE))
  for (q in c(1, 2, 70001, 139999)) {
    d2 <- (ref[, 1] - ref[q, 1])^2 + (ref[, 2] - ref[q, 2])^2
    d2[q] <- Inf
    idx <- order(d2, seq_len(N))
    want <- idx[d2[idx] <= d2[idx[3]]]
    expect_identical(one$index[one$query == q], want, label = sprintf("point %d", q))
  }
})

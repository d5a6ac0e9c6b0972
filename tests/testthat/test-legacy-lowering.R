# The lowering of the probabilities around legacy sites against the rule
# computed from every distance: each legacy site, in frame order, takes its
# excess 1 - p from the other records ordered by distance, then frame
# order, each down to 0 before the next; the first k of them are lowered,
# k twice the count its mean probability needs (and 8), doubled until the
# values held hold the excess. The values must be the same to the last bit,
# whether the frame's own index or an index of the coordinates given is
# searched.

brute_lowering <- function(p, legacy, x, y) {
  at <- which(legacy)
  others <- which(!legacy)
  out <- p
  out[at] <- 1
  if (!length(others)) return(out)
  k0 <- min(length(others), 2 * ceiling(1 / max((sum(p) - sum(p[at])) / length(others), 1e-12)) + 8)
  for (l in at) {
    excess <- 1 - p[l]
    if (!(excess > 0)) next
    by <- others[order((x[others] - x[l])^2 + (y[others] - y[l])^2, others)]
    k <- k0
    while (sum(out[by[seq_len(k)]]) < excess && k < length(by)) k <- min(length(by), 2 * k)
    window <- by[seq_len(k)]
    held <- out[window]
    before <- cumsum(held) - held
    out[window] <- pmax(0, held - pmax(0, excess - before))
  }
  out
}

# Bit for bit, the sign of a zero included.
expect_same_bits <- function(got, want, label) {
  expect_identical(got, want, label = label)
  expect_identical(1 / got, 1 / want, label = paste(label, "(signs of zeros)"))
}

# Point sets of the cases: clustered, a lattice (distances tied
# everywhere) and duplicated points; with their legacy sites and weights.
lowering_cases <- function() {
  set.seed(21)
  centres <- matrix(runif(6, 0, 100), ncol = 2)
  clustered <- centres[sample(3, 900, TRUE), ] + matrix(rnorm(1800, sd = 2), ncol = 2)
  lattice <- as.matrix(expand.grid(0:29, 0:29))
  duplicates <- rbind(lattice[1:200, ], lattice[1:200, ], lattice[rep(45, 30), ])
  list(
    # Sites spread through the records, the excess of each held by many.
    list(name = "clustered, spread", xy = clustered, n = 6, legacy = seq(50, 900, by = 150)),
    # Sites side by side on the lattice: the later ones find the nearest
    # records emptied by the earlier and reach farther.
    list(name = "lattice, side by side", xy = lattice, n = 8, legacy = c(435, 436, 437, 465, 466)),
    list(name = "duplicates, on shared points", xy = duplicates, n = 10, legacy = c(7, 207, 45, 430)),
    # Near the sites the weights are small: the first window holds less
    # than the excess and gives way to longer ones.
    list(name = "lattice, light around the sites", xy = lattice, n = 5, legacy = c(1, 900),
         light = function(xy) ifelse(pmin(rowSums(abs(sweep(xy, 2, c(0, 0)))),
                                          rowSums(abs(sweep(xy, 2, c(29, 29))))) < 12, 1e-4, 1)),
    # Weights of 0 among the others, and a legacy site of weight 0.
    list(name = "clustered, zeros", xy = clustered, n = 12, legacy = c(3, 300, 301, 600),
         light = function(xy) ifelse(seq_len(nrow(xy)) %% 4 == 0, 0, 1 + seq_len(nrow(xy)) %% 3))
  )
}

case_probabilities <- function(case) {
  N <- nrow(case$xy)
  w <- if (is.null(case$light)) rep(1, N) else case$light(case$xy)
  w * (case$n / sum(w))
}

test_that("the lowering around legacy sites is the rule on every distance, bit for bit", {
  local_workdir()
  for (case in lowering_cases()) {
    xy <- unname(case$xy)
    N <- nrow(xy)
    p <- case_probabilities(case)
    legacy <- seq_len(N) %in% case$legacy
    want <- brute_lowering(p, legacy, xy[, 1], xy[, 2])
    expect_same_bits(quadrix:::legacy_ip(p, legacy, case$n, xy), want, paste(case$name, "(coordinates)"))
    # The frame's own index, kept for its designs.
    fr <- quadrix::design_frame(sf::st_as_sf(data.frame(x = xy[, 1], y = xy[, 2]), coords = c("x", "y")))
    got <- quadrix:::legacy_ip(p, legacy, case$n, index = quadrix:::frame_index(fr))
    expect_same_bits(got, want, paste(case$name, "(frame index)"))
    expect_equal(sum(got), case$n, tolerance = 1e-9, label = case$name)
  }
})

test_that("the lowering keeps a negative zero where the rule keeps it and clears it where it lowers", {
  local_workdir()
  # 42 points at 0, 1, ..., 41 and one at 100. The legacy site at 0 takes
  # its excess 0.9 from the first dozen, but its window is the nearest 30:
  # the rule makes the zeros at 1 and at 20 positive ones and leaves the
  # one at 100 as it is.
  x <- c(0:41, 100)
  p <- ifelse(x %in% c(1, 20, 100), -0, 0.1)
  legacy <- x == 0
  want <- brute_lowering(p, legacy, x, rep(0, length(x)))
  expect_identical(1 / want[x %in% c(1, 20, 100)], c(Inf, Inf, -Inf))
  expect_same_bits(quadrix:::legacy_ip(p, legacy, 4, cbind(x, 0)), want, "line")
})

test_that("a design with legacy sites on a frame states the lowered probabilities and keeps its sites", {
  local_workdir()
  for (case in lowering_cases()) {
    xy <- unname(case$xy)
    N <- nrow(xy)
    data <- data.frame(x = xy[, 1], y = xy[, 2], old = seq_len(N) %in% case$legacy,
                       w = if (is.null(case$light)) 1 else case$light(xy))
    fr <- quadrix::design_frame(sf::st_as_sf(data, coords = c("x", "y")))
    # The base probabilities as the design scales the weights.
    p <- data$w * (case$n / sum(data$w))
    want <- brute_lowering(p, data$old, xy[, 1], xy[, 2])
    # Equal weights are also drawn as none.
    weights <- c("w", if (is.null(case$light)) list(NULL))
    for (seed in 1:3) for (wt in weights) {
      set.seed(seed)
      s <- quadrix::balanced_sample(fr, case$n, weights = wt, legacy = "old")
      label <- sprintf("%s, seed %d, weights %s", case$name, seed, if (is.null(wt)) "none" else wt)
      expect_same_bits(attr(s, "design")$ip, want, label)
      expect_true(all(case$legacy %in% s$id), label = label)
      expect_identical(s$siteuse[s$id %in% case$legacy], rep("legacy", length(case$legacy)), label = label)
      expect_true(all(want[s$id] > 0), label = label)
      expect_equal(s$ip, want[s$id], label = label)
    }
  }
})

test_that("on a large frame the lowering hands the draw the records a pass of its own would keep", {
  local_workdir()
  skip_on_cran()
  # Large enough for the passes over every record to run on threads: the
  # sample on the frame's index is the one drawn on the probabilities alone
  # (the frame without its index slot), draw for draw.
  set.seed(8)
  N <- 300000
  data <- data.frame(x = runif(N, 0, 500), y = runif(N, 0, 500), old = seq_len(N) %% 15000 == 0,
                     w = ifelse(seq_len(N) %% 9 == 0, 0, 1))
  fr <- quadrix::design_frame(sf::st_as_sf(data, coords = c("x", "y")))
  bare <- fr
  bare$index <- NULL
  p <- data$w * (100 / sum(data$w))
  want <- brute_lowering(p, data$old, data$x, data$y)
  for (seed in 1:2) {
    got <- withr::with_seed(seed, quadrix::balanced_sample(fr, 100, weights = "w", legacy = "old"))
    plain <- withr::with_seed(seed, quadrix::balanced_sample(bare, 100, weights = "w", legacy = "old"))
    expect_same_bits(attr(got, "design")$ip, want, paste("seed", seed))
    expect_identical(got$id, plain$id, label = paste("seed", seed))
    expect_identical(sf::st_coordinates(got), sf::st_coordinates(plain), label = paste("seed", seed))
    expect_identical(attr(got, "design")$ip, attr(plain, "design")$ip, label = paste("seed", seed))
  }
})

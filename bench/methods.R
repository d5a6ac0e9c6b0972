# The spatial index and the designs other than the default, measured in one
# run against the reference implementations of BalancedSampling (lpm2,
# lcube, and sb for the Voronoi balance):
#   - the index: the time of one query for the 5 nearest points among 10^4,
#     10^5 and 10^6 points (the build taken out), which must grow like log N;
#   - the mean Voronoi balance of method = "lpm", "cube" and the default
#     method against lpm2's on uniform, clustered, lattice, strip and
#     unequal-probability frames of 500 and 5000 points, n = 50; the cube
#     balanced on two columns that vary smoothly over the frame (elevation,
#     soil depth), and, with lcube beside it, on one of them and a column of
#     noise (what balancing on a variable with no spatial pattern costs in
#     spread, for either implementation);
#   - the realised inclusion frequencies of "lpm" and "cube" against the
#     stated ones on an unequal-probability frame (chi-square);
#   - the mean absolute relative error of the HT estimates of two balancing
#     columns' totals, "cube" against the default method;
#   - the time of "lpm" on 10^5 and 10^6 points, n = 1000, against lpm2's, and
#     of "cube" on 10^5 points against lcube's.
# Times are the shortest of five runs, the designs and the references timed
# in turns (the machine's other work slows both alike).
#
#   Rscript bench/methods.R [seeds per frame, default 100]
suppressMessages(library(quadrix))
if (!requireNamespace("BalancedSampling", quietly = TRUE) || !requireNamespace("sf", quietly = TRUE))
  stop("bench/methods.R needs BalancedSampling and sf")
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
seeds <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 100
options(quadrix.quiet = TRUE)

best_of <- function(calls, times = 5) {
  spent <- matrix(NA_real_, times, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(times)) for (k in seq_along(calls)) {
    gc()
    spent[i, k] <- system.time(calls[[k]]())[["elapsed"]]
  }
  apply(spent, 2, min)
}
verdict <- function(ok) if (ok) "met" else "NOT MET"

# ---- the index ---------------------------------------------------------------------------
set.seed(1)
queries <- cbind(runif(1e5), runif(1e5))
per_query <- sapply(c(1e4, 1e5, 1e6), function(N) {
  ref <- cbind(runif(N), runif(N))
  t <- best_of(list(build = function() quadrix:::nearest_points(ref, queries, k = 0),
                    k5 = function() quadrix:::nearest_points(ref, queries, k = 5)))
  (t[["k5"]] - t[["build"]]) / nrow(queries)
})
growth <- per_query[3] / per_query[1]
cat(sprintf("index, 5 nearest: %.2f, %.2f, %.2f us per query at 10^4, 10^5, 10^6 points\n",
            1e6 * per_query[1], 1e6 * per_query[2], 1e6 * per_query[3]))
cat(sprintf("  growth from 10^4 to 10^6: %.2fx (log N grows 1.5x; goal: at most 3x) %s\n", growth,
            verdict(growth <= 3)))

# ---- balance -----------------------------------------------------------------------------
frame_kinds <- function(kind, N) {
  switch(kind,
    uniform = cbind(runif(N), runif(N)),
    clustered = {
      centres <- cbind(runif(8), runif(8))
      centres[sample(8, N, TRUE), ] + matrix(rnorm(2 * N, sd = 0.04), ncol = 2)
    },
    lattice = {
      side <- ceiling(sqrt(N))
      as.matrix(expand.grid(seq_len(side), seq_len(side)))[seq_len(N), ] / side
    },
    strip = cbind(runif(N), runif(N) * 0.05),
    unequal = cbind(runif(N), runif(N)))
}
n <- 50
rows <- list()
for (N in c(500, 5000)) for (kind in c("uniform", "clustered", "lattice", "strip", "unequal")) {
  set.seed(N + nchar(kind))
  xy <- frame_kinds(kind, N)
  w <- if (kind == "unequal") rexp(N) + 0.2 else rep(1, N)
  w <- pmin(w, sum(w) / n * 0.9)
  df <- data.frame(x = xy[, 1], y = xy[, 2], w = w,
                   elevation = 300 + 50 * sin(3 * xy[, 1]) + 20 * xy[, 2] + rnorm(N, sd = 2),
                   depth = 2 + cos(4 * xy[, 2]) + xy[, 1]^2, noise = runif(N, 1, 2))
  fr <- design_frame(sf::st_as_sf(df, coords = c("x", "y")))
  p <- n * w / sum(w)
  balance <- function(draw) mean(vapply(seq_len(seeds), function(s) {
    set.seed(s)
    BalancedSampling::sb(p, xy, draw())
  }, 0))
  ref <- balance(function() BalancedSampling::lpm2(p, xy))
  rows[[length(rows) + 1]] <- data.frame(
    frame = kind, N = N,
    grid = balance(function() balanced_sample(fr, n, weights = "w")$id) / ref,
    lpm = balance(function() balanced_sample(fr, n, weights = "w", method = "lpm")$id) / ref,
    cube = balance(function() balanced_sample(fr, n, weights = "w", method = "cube",
                                              balance = c("elevation", "depth"))$id) / ref,
    cube_noise = balance(function() balanced_sample(fr, n, weights = "w", method = "cube",
                                                    balance = c("elevation", "noise"))$id) / ref,
    lcube_noise = balance(function() BalancedSampling::lcube(p, xy, cbind(p, df$elevation, df$noise))) / ref)
}
ratios <- do.call(rbind, rows)
cat(sprintf("\nVoronoi balance (BalancedSampling::sb), mean over %d seeds, ratio to lpm2's, n = %d:\n", seeds, n))
print(format(ratios, digits = 3), row.names = FALSE)
cat(sprintf("  mean ratio: default %.3f, lpm %.3f (goal: at most 1.05) %s, cube on smooth columns %.3f (goal: at most 1.3) %s\n",
            mean(ratios$grid), mean(ratios$lpm), verdict(mean(ratios$lpm) <= 1.05), mean(ratios$cube),
            verdict(mean(ratios$cube) <= 1.3)))
cat(sprintf("  with a column of noise: cube %.3f, lcube %.3f\n", mean(ratios$cube_noise), mean(ratios$lcube_noise)))

# ---- inclusion frequencies ---------------------------------------------------------------
set.seed(11)
N <- 200
df <- data.frame(x = runif(N), y = runif(N), w = rep(1:4, N / 4), elevation = rnorm(N, 300, 30))
fr <- design_frame(sf::st_as_sf(df, coords = c("x", "y")))
ip <- 20 * df$w / sum(df$w)
R <- 4000
for (method in c("lpm", "cube")) {
  # One site of each draw, at a position turning with the draw, is point k
  # with probability ip_k / n: the tally over the draws is multinomial.
  counts <- numeric(N)
  one <- integer(R)
  for (r in seq_len(R)) {
    set.seed(r)
    s <- balanced_sample(fr, 20, weights = "w", method = method,
                         balance = if (method == "cube") "elevation")
    counts[s$id] <- counts[s$id] + 1
    one[r] <- s$id[(r - 1) %% 20 + 1]
  }
  e <- R * ip / 20
  stat <- sum((tabulate(one, N) - e)^2 / e)
  pv <- stats::pchisq(stat, N - 1, lower.tail = FALSE)
  cat(sprintf("\ninclusion, %s: %d draws, chi-square %.1f on %d df, p = %.3f (goal: p above 0.001) %s; largest |count / (R ip) - 1| %.3f\n",
              method, R, stat, N - 1, pv, verdict(pv > 0.001), max(abs(counts / (R * ip) - 1))))
}

# ---- balancing totals --------------------------------------------------------------------
set.seed(12)
N <- 5000
df <- data.frame(x = runif(N), y = runif(N))
df$elevation <- 300 + 50 * sin(3 * df$x) + rnorm(N, sd = 20)
df$area <- runif(N, 1, 2)
fr <- design_frame(sf::st_as_sf(df, coords = c("x", "y")))
mare <- function(method) mean(vapply(seq_len(seeds), function(s) {
  set.seed(s)
  smp <- balanced_sample(fr, 100, method = method, balance = if (method == "cube") c("elevation", "area"))
  mean(abs(c(sum(df$elevation[smp$id] / smp$ip) / sum(df$elevation),
             sum(df$area[smp$id] / smp$ip) / sum(df$area)) - 1))
}, 0))
m_grid <- mare("grid")
m_cube <- mare("cube")
cat(sprintf("\nbalancing totals (elevation, area), N = %d, n = 100: mean absolute relative error default %.5f, cube %.5f: %.1fx closer (goal: at least 5x) %s\n",
            N, m_grid, m_cube, m_grid / m_cube, verdict(m_grid / m_cube >= 5)))

# ---- speed -------------------------------------------------------------------------------
speed <- function(N) {
  set.seed(13)
  xy <- cbind(runif(N), runif(N))
  fr <- design_frame(sf::st_as_sf(data.frame(x = xy[, 1], y = xy[, 2]), coords = c("x", "y")))
  p <- rep(1000 / N, N)
  best_of(list(lpm = function() balanced_sample(fr, 1000, method = "lpm"),
               lpm2 = function() BalancedSampling::lpm2(p, xy)))
}
t5 <- speed(1e5)
t6 <- speed(1e6)
cat(sprintf("\nlpm, n = 1000: 10^5 points %.3f s (lpm2 %.3f s), 10^6 points %.3f s (lpm2 %.3f s): %.2fx faster than lpm2 at 10^6 (goal: at least 2x) %s\n",
            t5[["lpm"]], t5[["lpm2"]], t6[["lpm"]], t6[["lpm2"]], t6[["lpm2"]] / t6[["lpm"]],
            verdict(t6[["lpm2"]] / t6[["lpm"]] >= 2)))
cat(sprintf("  growth from 10^5 to 10^6: %.1fx (N log N grows 12x)\n", t6[["lpm"]] / t5[["lpm"]]))

set.seed(14)
N <- 1e5
df <- data.frame(x = runif(N), y = runif(N))
df$elevation <- 300 + 50 * sin(3 * df$x) + rnorm(N, sd = 20)
df$area <- runif(N, 1, 2)
fr <- design_frame(sf::st_as_sf(df, coords = c("x", "y")))
p <- rep(1000 / N, N)
xy <- cbind(df$x, df$y)
tc <- best_of(list(cube = function() balanced_sample(fr, 1000, method = "cube", balance = c("elevation", "area")),
                   lcube = function() BalancedSampling::lcube(p, xy, cbind(p, df$elevation, df$area))))
cat(sprintf("cube, 10^5 points, n = 1000, two balancing columns: %.3f s, lcube %.3f s: %.2fx faster (goal: at least 2x) %s\n",
            tc[["cube"]], tc[["lcube"]], tc[["lcube"]] / tc[["cube"]], verdict(tc[["lcube"]] / tc[["cube"]] >= 2)))

# The time of spatial_balance() against BalancedSampling::sb() on the same
# sites and probabilities, measured in one run: 1000 sites of a design over
# 10^6 points uniform in a square, unequal probabilities (n * w / sum(w)).
# Floor: sb(); goal: spatial_balance() at most 2x, as a user calls it on a
# coordinate matrix with the probabilities given (its frame checks
# included). Beside it, for information: the call on the sf frame of the
# design with the design's own probabilities (ip = NULL), which checks the
# sf frame too. Each time is the shortest of three, the calls taking turns.
# The measures must agree with sb's to a relative 1e-9, on the 10^6 points
# and on a lattice whose points are at equal distances from several sites
# (both share such a point equally among them).
#
#   Rscript bench/balance.R [points, default 1e6] [sites, default 1000]
suppressMessages(library(quadrix))
if (!requireNamespace("BalancedSampling", quietly = TRUE) || !requireNamespace("sf", quietly = TRUE))
  stop("bench/balance.R needs BalancedSampling and sf")
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
N <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e6
n <- if (length(opt) >= 2 && !is.na(opt[2])) opt[2] else 1000
options(quadrix.quiet = TRUE)
goal <- 2

best_in_turns <- function(calls, times = 3) {
  spent <- matrix(NA_real_, times, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(times)) for (k in seq_along(calls)) {
    gc()
    spent[i, k] <- system.time(calls[[k]]())[["elapsed"]]
  }
  apply(spent, 2, min)
}
agree <- function(a, b) abs(a - b) <= 1e-9 * max(abs(b), 1e-12)

set.seed(1)
s <- sqrt(N)
df <- data.frame(x = runif(N, 0, s), y = runif(N, 0, s), w = rexp(N) + 0.5)
xy <- as.matrix(df[, c("x", "y")])
fr <- sf::st_as_sf(df, coords = c("x", "y"))
p <- n * df$w / sum(df$w)
stopifnot(max(p) < 1)
d <- balanced_sample(fr, n, weights = "w")
sites <- xy[d$id, , drop = FALSE]

values <- list(matrix = NA, sf = NA, sb = NA)
times <- best_in_turns(list(
  matrix = function() values$matrix <<- spatial_balance(sites, xy, ip = p),
  sf = function() values$sf <<- spatial_balance(d, fr),
  sb = function() values$sb <<- BalancedSampling::sb(p, xy, d$id)))
ok_values <- agree(c(values$matrix), values$sb) && agree(c(values$sf), values$sb)

# A lattice with ties: sites on every fifth row and column leave points at
# equal distances from two or four of them.
lat <- as.matrix(expand.grid(x = 1:40, y = 1:40))
lat_sites <- which(lat[, 1] %% 5 == 3 & lat[, 2] %% 5 == 3 | (lat[, 1] == 1 & lat[, 2] %% 10 == 1))
lat_p <- rep(length(lat_sites) / nrow(lat), nrow(lat))
tie_q <- c(spatial_balance(lat[lat_sites, ], lat, ip = lat_p))
tie_sb <- BalancedSampling::sb(lat_p, lat, lat_sites)
ok_ties <- agree(tie_q, tie_sb)

cat(sprintf("spatial_balance() of %d sites over %g points against BalancedSampling::sb (best of 3, in turns):\n",
            n, N))
cat(sprintf("  sb (floor)                       %8.3f s   balance %.10g\n", times[["sb"]], values$sb))
cat(sprintf("  spatial_balance(matrix, ip = p)  %8.3f s   balance %.10g   ratio %.2f (goal: at most %g) %s\n",
            times[["matrix"]], c(values$matrix), times[["matrix"]] / times[["sb"]], goal,
            if (times[["matrix"]] / times[["sb"]] <= goal) "met" else "NOT MET"))
cat(sprintf("  spatial_balance(sf sample, sf)   %8.3f s   balance %.10g   ratio %.2f (for information)\n",
            times[["sf"]], c(values$sf), times[["sf"]] / times[["sb"]]))
cat(sprintf("  measures agree with sb's (relative 1e-9): %s\n", if (ok_values) "yes" else "NO"))
cat(sprintf("  lattice with ties (%d sites over %d points): %.10g against sb's %.10g, %s\n",
            length(lat_sites), nrow(lat), tie_q, tie_sb, if (ok_ties) "agree" else "DISAGREE"))

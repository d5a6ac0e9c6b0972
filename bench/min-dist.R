# How far the realised inclusion frequencies of a design with a minimum
# distance are from the stated ip. The frame: a jittered 20 x 10 lattice of
# 200 points 10 apart with a clump of 20 points in a 4 x 4 square; n = 12
# sites; min_dist 0 (the reference: the design's own frequencies, which
# match ip up to chance), 20 (half the spacing of 12 sites spread evenly
# over the 200 x 100 box) and 30. Each point's frequency over R designs is
# divided by its stated ip; printed are the median and the 5% and 95%
# quantiles of that ratio over the lattice points, the mean ratio over the
# clump, and the chi-square of the counts per degree of freedom (about 1
# when the frequencies are the stated ip, the floor every line is read
# against).
#
#   R_LIBS=.rlib Rscript bench/min-dist.R [R]
suppressPackageStartupMessages(library(quadrix))
args <- commandArgs(trailingOnly = TRUE)
R <- if (length(args)) as.integer(args[1]) else 4000L
set.seed(20)
lattice <- cbind(rep(1:20, 10) * 10 + runif(200, -2, 2), rep(1:10, each = 20) * 10 + runif(200, -2, 2))
clump <- cbind(52 + runif(20, 0, 4), 52 + runif(20, 0, 4))
xy <- rbind(lattice, clump)
N <- nrow(xy)
pts <- sf::st_sf(k = seq_len(N), geometry = sf::st_sfc(lapply(seq_len(N), function(i) sf::st_point(xy[i, ]))))
fr <- design_frame(pts)
n <- 12
ip <- rep(n / N, N)
in_clump <- seq_len(N) > 200
cat(sprintf("%d points (a clump of %d), n = %d, %d designs per line; ratio = realised frequency / stated ip\n",
            N, sum(in_clump), n, R))
for (d in c(0, 20, 30)) {
  counts <- numeric(N)
  short <- 0L
  t0 <- proc.time()[["elapsed"]]
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- withCallingHandlers(balanced_sample(fr, n, min_dist = if (d > 0) d),
                             quadrix_min_dist_warning = function(w) {
                               short <<- short + 1L
                               invokeRestart("muffleWarning")
                             })
    counts <- counts + tabulate(s$id, N)
  }
  secs <- proc.time()[["elapsed"]] - t0
  ratio <- counts / (R * ip)
  chi <- sum((counts - R * ip)^2 / (R * ip * (1 - ip))) / N
  q <- stats::quantile(ratio[!in_clump], c(0.05, 0.5, 0.95))
  cat(sprintf("min_dist %2g: lattice ratio median %.3f (5%% %.3f, 95%% %.3f), clump mean %.3f, chi-square / df %.2f, short designs %d, %.2f ms per design\n",
              d, q[2], q[1], q[3], mean(ratio[in_clump]), chi, short, 1000 * secs / R))
}

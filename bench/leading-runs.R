# How balanced the leading runs s[1:k, ] of a sample are against a fresh
# design of size k: the mean Voronoi measure (spatial_balance()) over R
# designs of each, on 1,000 uniform points, n = 64 (or the second
# argument) and k fractions of it.
# Printed: the ratio leading run / fresh design for each k (1 when a
# leading run is as balanced as a design of its size, the floor).
#
#   R_LIBS=.rlib Rscript bench/leading-runs.R [R] [n]
suppressPackageStartupMessages(library(quadrix))
args <- commandArgs(trailingOnly = TRUE)
R <- if (length(args)) as.integer(args[1]) else 300L
set.seed(7)
N <- 1000
xy <- cbind(runif(N), runif(N))
pts <- sf::st_sf(k = seq_len(N), geometry = sf::st_sfc(lapply(seq_len(N), function(i) sf::st_point(xy[i, ]))))
fr <- design_frame(pts)
n <- if (length(args) > 1) as.integer(args[2]) else 64L
ks <- unique(round(n * c(1 / 8, 1 / 5, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 3 / 4)))
run <- fresh <- matrix(0, R, length(ks))
for (r in seq_len(R)) {
  set.seed(r)
  s <- balanced_sample(fr, n)
  for (j in seq_along(ks)) {
    k <- ks[j]
    run[r, j] <- spatial_balance(xy[s$id[1:k], , drop = FALSE], xy, ip = rep(k / N, N))
    set.seed(100000 + r * 100 + j)
    f <- balanced_sample(fr, k)
    fresh[r, j] <- spatial_balance(xy[f$id, , drop = FALSE], xy, ip = rep(k / N, N))
  }
}
cat(sprintf("%d uniform points, n = %d, %d designs: mean Voronoi measure of s[1:k, ] / that of a design of size k\n", N, n, R))
for (j in seq_along(ks))
  cat(sprintf("k = %2d (n * %.3f): leading run %.4f, fresh design %.4f, ratio %.2f\n", ks[j], ks[j] / n,
              mean(run[, j]), mean(fresh[, j]), mean(run[, j]) / mean(fresh[, j])))

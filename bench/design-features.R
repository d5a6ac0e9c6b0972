# The cost of the features of a complete design against the plain design of
# the same size on the same prepared frame, measured in one run: 10^6
# points (or the first argument), n = 1000,
#   - 1000 strata of 1000 points each, one site each (goal: at most 5x);
#   - two categories of expected sizes 600 and 400 (goal: at most 2x);
#   - min_dist half the spacing of 1000 sites spread evenly (goal: 2x);
#   - n_over = 1000 (goal: at most 2x);
#   - 50 legacy sites spread evenly through the records (goal: at most 2x);
#   - n_near = 2 (goal: at most 2x).
# Each time is the shortest of five, the plain design's and the features'
# timed in turns after gc().
#
# Legacy sites and near sites search the frame's spatial index, which the
# prepared frame keeps: it is built by the first design on the frame that
# needs neighbours and reused by every later one. Both are printed for
# those two: the first design on a frame (the build included, timed on a
# copy of the frame with an empty index each turn) and the later designs,
# against which the goal stands.
#
#   R_LIBS=.rlib Rscript bench/design-features.R [points]
suppressPackageStartupMessages(library(quadrix))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
np <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e6
set.seed(3)
side <- sqrt(np)
pts <- sf::st_as_sf(data.frame(x = runif(np, 0, side), y = runif(np, 0, side),
                               zone = sprintf("z%04d", (seq_len(np) - 1) %% 1000),
                               kind = ifelse(seq_len(np) %% 5 < 3, "a", "b"),
                               old = seq_len(np) %% (np / 50) == 0),
                    coords = c("x", "y"))
fr <- design_frame(pts)
n <- 1000
zones <- sort(unique(pts$zone))
sizes <- stats::setNames(rep(1, length(zones)), zones)
spacing <- side / sqrt(n)
calls <- list(
  plain = quote(balanced_sample(fr, n)),
  strata = quote(balanced_sample(fr, sizes, strata = "zone")),
  categories = quote(balanced_sample(fr, n, categories = "kind", category_n = c(a = 600, b = 400))),
  min_dist = quote(balanced_sample(fr, n, min_dist = spacing / 2)),
  n_over = quote(balanced_sample(fr, n, n_over = n)),
  legacy = quote(balanced_sample(fr, n, legacy = "old")),
  n_near = quote(balanced_sample(fr, n, n_near = 2)))
goals <- c(strata = 5, categories = 2, min_dist = 2, n_over = 2, legacy = 2, n_near = 2)
indexed <- c("legacy", "n_near")
best <- stats::setNames(rep(Inf, length(calls)), names(calls))
first <- stats::setNames(rep(Inf, length(indexed)), indexed)
# On the microsecond clock: a clock of milliseconds moves a ratio of
# designs of about 10 ms in steps of a tenth.
timed <- function(call, env) {
  gc()
  t0 <- as.numeric(Sys.time())
  eval(call, env)
  as.numeric(Sys.time()) - t0
}
for (turn in 1:5) {
  for (k in names(calls)) {
    set.seed(turn)
    if (k %in% indexed) {
      # A copy of the frame with no index yet: its first design builds it.
      fresh <- fr
      fresh$index <- new.env(parent = emptyenv())
      first[k] <- min(first[k], timed(calls[[k]], list(fr = fresh)))
      set.seed(turn)
    }
    best[k] <- min(best[k], timed(calls[[k]], environment()))
  }
}
cat(sprintf("%g points, n = %d: plain design %.4f s (the floor)\n", np, n, best[["plain"]]))
for (k in names(goals)) {
  if (k %in% indexed)
    cat(sprintf("%-10s %.4f s, %.2fx the plain design as the first design on the frame (its index built)\n",
                k, first[[k]], first[[k]] / best[["plain"]]))
  cat(sprintf("%-10s %.4f s, %.2fx the plain design%s (goal: at most %gx)\n", k, best[[k]],
              best[[k]] / best[["plain"]], if (k %in% indexed) " on the frame's index" else "", goals[[k]]))
}

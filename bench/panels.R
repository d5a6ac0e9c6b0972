# The balance of each panel of a design against fresh designs of the
# panel's size, measured in one run: the mean Voronoi balance
# (spatial_balance()) of each panel of balanced_sample(frame, n, panels =)
# over many seeds (1000: a ratio's standard error is then about 0.02),
# divided by the mean balance of plain designs of the panel's size on the
# same frame over as many seeds. Floor: the fresh designs; goal: every
# panel's ratio at most 1.1. Two splits, three panels of 20 from 60 and
# five panels of 10 from 50, on three frames of 1200-2000 points in the
# unit square: uniform, clustered (points around 10 centres) and unequal
# probabilities (weights from 0.2 to about 5; the panels and the fresh
# designs are measured on the probabilities of a design of the panel's
# size, the panels' panel_ip). Each ratio is printed with its standard
# error (delta method over the seeds), and that of the first sites of the
# design's order, as many as a panel holds, beside them as the contrast.
#
#   Rscript bench/panels.R [seeds, default 1000]
suppressMessages(library(quadrix))
if (!requireNamespace("sf", quietly = TRUE)) stop("bench/panels.R needs sf")
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
seeds <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1000
options(quadrix.quiet = TRUE)
goal <- 1.1

frame_of <- function(kind, N) {
  xy <- switch(kind,
    uniform = cbind(runif(N), runif(N)),
    clustered = {
      centres <- cbind(runif(10), runif(10))
      centres[sample(10, N, TRUE), ] + matrix(rnorm(2 * N, sd = 0.05), ncol = 2)
    },
    unequal = cbind(runif(N), runif(N)))
  w <- if (kind == "unequal") rexp(N) + 0.2 else rep(1, N)
  data.frame(x = xy[, 1], y = xy[, 2], w = w)
}

# The mean of a over the mean of b, with its standard error from the
# seeds' spread (a and b independent).
ratio_se <- function(a, b) {
  r <- mean(a) / mean(b)
  c(ratio = r, se = r * sqrt(var(a) / length(a) / mean(a)^2 + var(b) / length(b) / mean(b)^2))
}

splits <- list("3 x 20 of 60" = c(p1 = 20, p2 = 20, p3 = 20),
               "5 x 10 of 50" = c(p1 = 10, p2 = 10, p3 = 10, p4 = 10, p5 = 10))
frames <- c(uniform = 1500, clustered = 1200, unequal = 2000)
rows <- list()
started <- Sys.time()
for (kind in names(frames)) {
  N <- frames[[kind]]
  set.seed(N + nchar(kind))
  df <- frame_of(kind, N)
  xy <- as.matrix(df[, c("x", "y")])
  fr <- design_frame(sf::st_as_sf(df, coords = c("x", "y")))
  for (split in names(splits)) {
    sizes <- splits[[split]]
    n <- sum(sizes)
    m <- sizes[[1]]
    p_panel <- m * df$w / sum(df$w)
    stopifnot(max(n * df$w / sum(df$w)) < 1)
    # Each seed: one design with panels, the balance of each of its panels
    # and of its first m sites in the order; one fresh design of size m.
    panel_bal <- matrix(NA_real_, seeds, length(sizes), dimnames = list(NULL, names(sizes)))
    run_bal <- fresh_bal <- numeric(seeds)
    for (s in seq_len(seeds)) {
      set.seed(s)
      d <- balanced_sample(fr, n, weights = "w", panels = sizes)
      stopifnot(all(table(d$panel)[names(sizes)] == sizes))
      for (j in names(sizes)) {
        k <- d$panel == j
        stopifnot(isTRUE(all.equal(d$panel_ip[k], p_panel[d$id[k]])))
        panel_bal[s, j] <- spatial_balance(xy[d$id[k], , drop = FALSE], xy, ip = p_panel)
      }
      run_bal[s] <- spatial_balance(xy[d$id[seq_len(m)], , drop = FALSE], xy, ip = p_panel)
      set.seed(100000 + s)
      f <- balanced_sample(fr, m, weights = "w")
      fresh_bal[s] <- spatial_balance(xy[f$id, , drop = FALSE], xy, ip = p_panel)
    }
    r <- t(vapply(names(sizes), function(j) ratio_se(panel_bal[, j], fresh_bal), c(0, 0)))
    rows[[length(rows) + 1]] <- data.frame(
      frame = kind, N = N, split = split, panel = names(sizes),
      fresh = mean(fresh_bal), panel_mean = colMeans(panel_bal),
      ratio = r[, "ratio"], se = r[, "se"], row.names = NULL)
    rows[[length(rows)]]$first_run <- ratio_se(run_bal, fresh_bal)[["ratio"]]
  }
}
res <- do.call(rbind, rows)

cat(sprintf("Panels against fresh designs of the panel's size: mean Voronoi balance over %d seeds each\n", seeds))
cat(sprintf("(ratio = panel's mean / fresh designs' mean; goal: every ratio at most %.2f)\n\n", goal))
print(format(res, digits = 3), row.names = FALSE)
cat("\nBy frame and split (mean of the panels' ratios, their largest):\n")
for (key in unique(paste(res$frame, res$split, sep = " / "))) {
  sub <- res[paste(res$frame, res$split, sep = " / ") == key, ]
  cat(sprintf("  %-26s mean %.3f  max %.3f  (first run of the order: %.3f)\n",
              key, mean(sub$ratio), max(sub$ratio), sub$first_run[1]))
}
cat(sprintf("\nAll panels: mean ratio %.3f, largest %.3f (goal: at most %.2f) %s\n",
            mean(res$ratio), max(res$ratio), goal, if (max(res$ratio) <= goal) "met" else "NOT MET"))
cat(sprintf("(%.0f s)\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))

# The variances of the estimates, measured against the installed package:
#   R_LIBS=.rlib Rscript bench/variance.R [coverage] [speed] [designs=400] [redraws=200]
#
# coverage: over many designs of one prepared frame (one seed each), the
# share of 95% intervals for the total that cover it and the mean standard
# error over the true standard deviation of the estimate (the spread of the
# estimates over the designs), side by side for each candidate estimator,
# on four surfaces (smooth, patchy, gradient, noise) of a point frame
# (N = 2000; n = 50, 100, 200), of the county polygons and of the county
# borders (n = 50). Goal for the default (design replication): 92-98% on
# points, 90-98% on polygons and lines, mean SE / SD within 0.8-1.3. With
# 400 designs a coverage of 95% is measured to about 1.1 points (binomial
# sd).
#
# speed: the local mean variance ("lmv") of n sites against
# BalancedSampling::vsb() on the same sites, measured in one run, best of
# three; goal at most 2x on 10^5 sites, and time growing as n log n from
# 10^3 to 10^6. Also the time of the default's first estimate from a
# sample of 1000 of 10^6 points (the design redrawn 200 times) against one
# design, and of the next estimate from the sample (the redraws kept).
suppressMessages(library(quadrix))
args <- commandArgs(TRUE)
what <- intersect(args, c("coverage", "speed"))
if (!length(what)) what <- c("coverage", "speed")
designs <- as.integer(sub("designs=", "", grep("^designs=", args, value = TRUE)))
if (!length(designs)) designs <- 400L
# redraws=R sets the default's number of redraws (option quadrix.redraws).
redraws <- as.integer(sub("redraws=", "", grep("^redraws=", args, value = TRUE)))
if (length(redraws)) options(quadrix.redraws = redraws)
jobs <- as.integer(Sys.getenv("QUADRIX_JOBS", "4"))

# ---- candidates not offered by the package, for comparison -------------------------

# The neighbourhood estimator with its weights also balanced over the
# sites: scaled in turn until each neighbourhood's weights and each site's
# weights over the neighbourhoods it is in sum to one. A site that no other
# site counts among its nearest then keeps all of its own neighbourhood's
# weight, and its value drops out of the variance.
balanced_neighbourhood <- function(z, ip, xy, k = 3) {
  near <- quadrix:::neighbourhoods(xy, k)
  sums <- function(v, g) as.vector(rowsum(v, g, reorder = TRUE))
  w <- 1 / ip[near$member]
  for (round in 1:1000) {
    w <- w / sums(w, near$site)[near$site]
    per_site <- sums(w, near$member)
    if (max(abs(per_site - 1)) < 1e-9) break
    w <- w / per_site[near$member]
  }
  w <- w / sums(w, near$site)[near$site]
  zj <- z[near$member]
  mean <- sums(w * zj, near$site)
  concentration <- sums(w^2, near$site)
  spread <- sums(w * (zj - mean[near$site])^2, near$site)
  sum(ifelse(concentration < 1 - 1e-12, spread / (1 - concentration), 0))
}

# Successive differences along the line of cells the sites were drawn on:
# a plain design hands its sites back in reverse hierarchical order of
# their positions on the line, so the line order is read off the site
# numbers.
successive_differences <- function(z, n) {
  zz <- z[order(quadrix:::reverse_hierarchical(n))]
  n / (2 * (n - 1)) * sum(diff(zz)^2)
}

# Design replication as first measured, on a quadratic surface at every
# n and with no part taken off for the noise in the fit: the design's own
# variance of the total of a quadratic surface fitted to the sites (weighted least squares), from the
# covariance of the totals of the surface's terms over redraws of the
# design on the same frame (one covariance per frame and n, shared by every
# sample), plus the local mean variance of the residuals.
surface_terms <- function(sq) {
  x <- sq[, 1] / 100
  y <- sq[, 2] / 100
  cbind(1, x, y, x^2, x * y, y^2)
}

term_covariance <- function(fr, n, redraws = 200) {
  totals <- t(vapply(seq_len(redraws), function(b) {
    set.seed(5e6 + b)
    r <- balanced_sample(fr$frame, n, quiet = TRUE)
    colSums(surface_terms(fr$to(sf::st_coordinates(r))) / r$ip)
  }, numeric(6)))
  stats::cov(totals)
}

replication_variance <- function(v, ip, xy, sq, terms) {
  fit <- stats::lm.wfit(surface_terms(sq), v, 1 / ip)
  beta <- fit$coefficients
  residual <- data.frame(x = xy[, 1], y = xy[, 2], ip = ip, v = fit$residuals)
  drop(beta %*% terms %*% beta) + estimate_total(residual, "v", variance = "lmv")$se^2
}

# ---- frames and surfaces -------------------------------------------------------------

blob <- function(x, y, cx, cy, r) exp(-((x - cx)^2 + (y - cy)^2) / (2 * r^2))

# Surfaces on a square of side 100 (frames are scaled into it), each with a
# little independent noise at the sites; the noise surface is noise alone.
surfaces <- local({
  set.seed(11)
  cx <- runif(12, 0, 100)
  cy <- runif(12, 0, 100)
  list(
    smooth = function(x, y) 10 + 4 * sin(x / 15) + 3 * cos(y / 17),
    patchy = function(x, y) 2 + 10 * Reduce(`+`, Map(function(a, b) blob(x, y, a, b, 5), cx, cy)),
    gradient = function(x, y) 5 + 0.1 * x + 0.05 * y,
    noise = function(x, y) 10 + 0 * x)
})
noise_sd <- c(smooth = 0.3, patchy = 0.3, gradient = 0.3, noise = 2)

nc_crs <- function() sf::st_crs(sf::st_read(system.file("extdata", "nc_sp.shp", package = "quadrix"), quiet = TRUE))

# A frame, the scaling of its coordinates into the square, and each
# surface's true total over it.
make_frame <- function(kind) {
  if (kind == "points") {
    set.seed(12)
    N <- 2000
    x <- runif(N, 0, 100)
    y <- runif(N, 0, 100)
    set.seed(13)
    values <- lapply(names(surfaces), function(s) surfaces[[s]](x, y) + rnorm(N, sd = noise_sd[[s]]))
    names(values) <- names(surfaces)
    g <- sf::st_as_sf(data.frame(x = x, y = y), coords = c("x", "y"))
    return(list(frame = design_frame(g, quiet = TRUE), values = values, to = function(xy) xy,
                truth = vapply(values, sum, 0)))
  }
  if (kind == "polygons") {
    g <- sf::st_read(system.file("extdata", "nc_sp.shp", package = "quadrix"), quiet = TRUE)
  } else {
    g <- sf::st_transform(sf::st_read(system.file("extdata", "nc_borders.shp", package = "quadrix"),
                                      quiet = TRUE), nc_crs())
  }
  bb <- sf::st_bbox(g)
  scale <- 100 / max(bb[[3]] - bb[[1]], bb[[4]] - bb[[2]])
  to <- function(xy) cbind((xy[, 1] - bb[[1]]) * scale, (xy[, 2] - bb[[2]]) * scale)
  if (kind == "polygons") {
    # The integral of each surface over the polygons, on a fine lattice of
    # cell centres.
    cols <- 1600
    rows <- 800
    grid <- sf::st_make_grid(g, n = c(cols, rows), what = "centers")
    inside <- lengths(sf::st_intersects(grid, sf::st_union(g))) > 0
    p <- to(sf::st_coordinates(grid[inside]))
    cell <- (bb[[3]] - bb[[1]]) / cols * (bb[[4]] - bb[[2]]) / rows
    extent <- sum(as.numeric(sf::st_area(g)))
    truth <- vapply(surfaces, function(f) mean(f(p[, 1], p[, 2])) * extent, 0)
  } else {
    lines <- suppressWarnings(sf::st_cast(sf::st_geometry(g), "LINESTRING"))
    p <- to(sf::st_coordinates(sf::st_cast(sf::st_line_sample(lines, density = 1 / 200), "POINT")))
    extent <- sum(as.numeric(sf::st_length(g)))
    truth <- vapply(surfaces, function(f) mean(f(p[, 1], p[, 2])) * extent, 0)
  }
  list(frame = design_frame(g, quiet = TRUE), values = NULL, to = to, truth = truth)
}

# ---- coverage ------------------------------------------------------------------------

candidates <- c("replication (default)", "neighbourhood", "neighbourhood, k = 2", "lmv", "lmv, k ~ sqrt(n) / 2",
                "neighbourhood, weights balanced over sites", "successive differences",
                "replication, quadratic, uncorrected", "independent")

one_design <- function(fr, n, seed, terms) {
  set.seed(seed)
  s <- balanced_sample(fr$frame, n, quiet = TRUE)
  xy <- sf::st_coordinates(s)
  sq <- fr$to(xy)
  set.seed(seed + 1e6)
  rows <- lapply(names(surfaces), function(name) {
    v <- if (is.null(fr$values)) surfaces[[name]](sq[, 1], sq[, 2]) + rnorm(n, sd = noise_sd[[name]]) else
      fr$values[[name]][s$id]
    # The sample itself carries its design and frame, which the default
    # redraws; the plain data frame the estimators that need the sites alone.
    s$v <- v
    d <- data.frame(x = xy[, 1], y = xy[, 2], ip = s$ip, v = v)
    z <- v / s$ip
    se2 <- c(estimate_total(s, "v")$se^2,
             estimate_total(d, "v", variance = "neighbourhood")$se^2,
             estimate_total(d, "v", variance = "neighbourhood", k = 2)$se^2,
             estimate_total(d, "v", variance = "lmv")$se^2,
             estimate_total(d, "v", variance = "lmv", k = max(3, round(sqrt(n) / 2)))$se^2,
             balanced_neighbourhood(z, s$ip, xy),
             successive_differences(z, n),
             replication_variance(v, s$ip, xy, sq, terms),
             estimate_total(d, "v", variance = "independent")$se^2)
    c(estimate = sum(z), se2)
  })
  do.call(rbind, rows)
}

coverage <- function(kind, n) {
  fr <- make_frame(kind)
  terms <- term_covariance(fr, n)
  runs <- parallel::mclapply(seq_len(designs), function(r) one_design(fr, n, 1000 + r, terms),
                             mc.cores = jobs)
  out <- lapply(seq_along(surfaces), function(j) {
    m <- do.call(rbind, lapply(runs, function(r) r[j, ]))
    truth <- fr$truth[[j]]
    spread <- stats::sd(m[, 1])
    data.frame(frame = kind, n = n, surface = names(surfaces)[j], estimator = candidates,
               cover = colMeans(abs(m[, 1] - truth) <= stats::qnorm(0.975) * sqrt(m[, -1])),
               se_sd = colMeans(sqrt(m[, -1])) / spread,
               bias_sd = (mean(m[, 1]) - truth) / spread)
  })
  do.call(rbind, out)
}

if ("coverage" %in% what) {
  cases <- list(list("points", 50), list("points", 100), list("points", 200),
                list("polygons", 50), list("lines", 50))
  t0 <- Sys.time()
  res <- do.call(rbind, lapply(cases, function(c) coverage(c[[1]], c[[2]])))
  cat(sprintf("Coverage of 95%% intervals for a total, %d designs per frame, the default from %d redraws (%.0f s)\n\n",
              designs, getOption("quadrix.redraws", 200L), as.numeric(Sys.time() - t0, units = "secs")))
  res$case <- sprintf("%s n=%d %s", res$frame, res$n, res$surface)
  cat(sprintf("%-28s %s\n", "coverage / mean se over sd", paste(sprintf("%-13s", seq_along(candidates)), collapse = "")))
  for (case in unique(res$case)) {
    r <- res[res$case == case, ]
    r <- r[match(candidates, r$estimator), ]
    cat(sprintf("%-28s %s\n", case, paste(sprintf("%.3f / %.2f  ", r$cover, r$se_sd), collapse = "")))
  }
  cat(sprintf("  %d: %s\n", seq_along(candidates), candidates), sep = "")
  # The goal holds for every surface on points, and for the smooth surface
  # and the gradient at least on polygons and lines.
  cat("\nGoal (92-98% on points, 90-98% on polygons and lines, mean se / sd 0.8-1.3) met in:\n")
  for (e in candidates) {
    d <- res[res$estimator == e, ]
    low <- ifelse(d$frame == "points", 0.92, 0.90)
    ok <- d$cover >= low & d$cover <= 0.98 & d$se_sd >= 0.8 & d$se_sd <= 1.3
    needed <- d$frame == "points" | d$surface %in% c("smooth", "gradient")
    cat(sprintf("  %-42s %2d of %d (%2d of the %d the goal needs), coverage %.3f-%.3f, se/sd %.2f-%.2f%s\n", e,
                sum(ok), length(ok), sum(ok & needed), sum(needed), min(d$cover), max(d$cover), min(d$se_sd),
                max(d$se_sd), if (all(ok)) "" else paste0(" (not: ", paste(d$case[!ok], collapse = ", "), ")")))
  }
}

# ---- speed ---------------------------------------------------------------------------

best_of <- function(f, turns = 3) min(vapply(seq_len(turns), function(i) {
  gc()
  system.time(f())[["elapsed"]]
}, 0))

if ("speed" %in% what) {
  sizes <- c(1e3, 1e4, 1e5, 1e6)
  cat("\nLocal mean variance of a total, n sites (best of three, seconds)\n")
  times <- list()
  for (n in sizes) {
    set.seed(n)
    d <- data.frame(x = runif(n), y = runif(n), ip = runif(n, 0.1, 0.9))
    d$v <- d$x + rnorm(n)
    ours <- best_of(function() estimate_total(d, "v", variance = "lmv"))
    theirs <- if (n <= 1e5 && requireNamespace("BalancedSampling", quietly = TRUE))
      best_of(function() BalancedSampling::vsb(d$ip, d$v, cbind(d$x, d$y), 3)) else NA
    nbh <- best_of(function() estimate_total(d, "v", variance = "neighbourhood"), turns = 1)
    times[[length(times) + 1]] <- c(n = n, lmv = ours, vsb = theirs, neighbourhood = nbh)
    cat(sprintf("  n = %7d  lmv %7.3f  vsb %7.3f  ratio %5.2f  neighbourhood %7.3f\n",
                as.integer(n), ours, theirs, ours / theirs, nbh))
  }
  t <- do.call(rbind, times)
  growth <- t[-1, "lmv"] / t[-nrow(t), "lmv"] / (t[-1, "n"] * log(t[-1, "n"]) / (t[-nrow(t), "n"] * log(t[-nrow(t), "n"])))
  at <- t[, "n"] == 1e5
  cat(sprintf("Goal: lmv at most 2x vsb on 10^5 sites: %.2fx (%s)\n", t[at, "lmv"] / t[at, "vsb"],
              if (t[at, "lmv"] / t[at, "vsb"] <= 2) "met" else "NOT met"))
  cat(sprintf("Growth per tenfold n, over n log n: %s\n", paste(sprintf("%.2f", growth), collapse = ", ")))
  set.seed(3)
  N <- 1e6
  fr <- design_frame(sf::st_as_sf(data.frame(x = runif(N), y = runif(N)), coords = c("x", "y")), quiet = TRUE)
  design <- best_of(function() balanced_sample(fr, 1000, quiet = TRUE))
  s <- balanced_sample(fr, 1000, quiet = TRUE)
  s$v <- sf::st_coordinates(s)[, 1] + rnorm(1000)
  first <- system.time(estimate_total(s, "v"))[["elapsed"]]
  s$w <- s$v^2
  after <- best_of(function() estimate_total(s, "w"))
  cat(sprintf("Design replication, 1000 of 10^6 points: one design %.3f s, first estimate %.2f s (%.0f designs' time), next %.3f s\n",
              design, first, first / design, after))
}

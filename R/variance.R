# The variances of the estimates: site_variance() gives the variance of the
# total of one stratum's values, by the estimator the caller chose, the
# neighbourhoods its local estimators work on, and the redraws of the design
# the replication estimator works from.

# The estimators, the default first; "local" is the earlier name of "lmv".
variance_choices <- c("replication", "neighbourhood", "lmv", "independent")

# The estimator named by `variance`, "local" read as "lmv".
check_variance <- function(variance) {
  if (is_string(variance) && identical(variance, "local")) return("lmv")
  if (!is_string(variance) || !variance %in% variance_choices)
    arg_error("argument 'variance' must be \"replication\", \"neighbourhood\", \"lmv\" or \"independent\"")
  variance
}

# The estimator as the printed estimates name it.
variance_label <- function(variance, k) {
  switch(variance, independent = "independent variance",
         lmv = sprintf("local variance, k = %d", k),
         neighbourhood = sprintf("neighbourhood variance, k = %d", k),
         replication = sprintf("design replication, %d redraws, local term k = %d", replication_redraws(), k))
}

# TRUE when the estimator works on the sites' coordinates.
is_local_variance <- function(variance) variance != "independent"

# The neighbourhoods of the sites, as pairs: `site[p]` and `member[p]` say
# that site member[p] belongs to the neighbourhood of site site[p]; pairs
# come site by site, the site itself first. A site's neighbourhood is the
# site itself and the sites within the distance of its k-th nearest other
# site: every site at that distance is taken, so a neighbourhood holds
# k + 1 sites or more when distances tie. For the neighbourhood estimator
# the pairs also carry their weights, which depend on the sites and their
# probabilities alone, so that every variance of one stratum shares them.
neighbourhoods <- function(xy, k, ip = NULL, variance = "lmv") {
  n <- nrow(xy)
  # The index compares squared distances exactly, so ties on a lattice are
  # ties; with every tie taken, the neighbourhoods do not depend on the
  # order the sites are given in. Sites asked in strips across the plane
  # (an order that follows space) keep the search in memory it has just
  # used: on 10^6 sites twice as fast as in the sample's order.
  o <- strip_order(xy)
  found <- nearest_points(xy[o, , drop = FALSE], k = k, ties = TRUE, exclude_self = TRUE)
  query <- o[found$query]
  by_site <- order(query, method = "radix")
  size <- tabulate(query, n) + 1L
  first <- cumsum(size) - size + 1L
  member <- integer(sum(size))
  member[first] <- seq_len(n)
  member[-first] <- o[found$index][by_site]
  near <- list(site = rep.int(seq_len(n), size), member = member, size = size, n = n)
  if (variance == "neighbourhood") near$weight <- neighbourhood_weights(near, ip)
  near
}

# The sites ordered strip by strip (strips of about 16 sites across, by y),
# each strip by x.
strip_order <- function(xy) {
  span <- range(xy[, 2])
  strips <- max(1, floor(sqrt(nrow(xy) / 16)))
  height <- (span[2] - span[1]) / strips
  strip <- if (height > 0) pmin(floor((xy[, 2] - span[1]) / height), strips - 1) else numeric(nrow(xy))
  order(strip, xy[, 1], method = "radix")
}

# The sums of v within each neighbourhood, v given pair by pair in the order
# of the pairs.
neighbourhood_sums <- function(v, near) {
  if (all(near$size == near$size[1])) return(colSums(matrix(v, near$size[1])))
  as.vector(rowsum(v, near$site, reorder = FALSE))
}

# Neighbourhood weights: within each neighbourhood, proportional to the
# design weights 1 / ip of its members and summing to one.
neighbourhood_weights <- function(near, ip) {
  w <- 1 / ip[near$member]
  w / neighbourhood_sums(w, near)[near$site]
}

# The variance of the total of v over one stratum's sites, on z = v / ip.
site_variance <- function(v, s, opt) {
  z <- v / s$ip
  switch(opt$variance,
    independent = {
      if (s$n < 2) return(NA_real_)
      s$n / (s$n - 1) * sum((z - mean(z))^2)
    },
    lmv = local_mean_variance(z, s$near),
    neighbourhood = neighbourhood_variance(z, s$near),
    replication = replication_variance(z, s))
}

# The local mean variance: each site against the plain mean of its
# neighbourhood, m / (m - 1) (z_i - mean)^2 with m the neighbourhood's size.
local_mean_variance <- function(z, near) {
  m <- near$size
  mean <- neighbourhood_sums(z[near$member], near) / m
  sum(m / (m - 1) * (z - mean)^2)
}

# The neighbourhood variance: the weighted spread of z about the weighted
# mean within each neighbourhood, each scaled by 1 / (1 - sum of squared
# weights) so that values varying independently of place get their
# variance in full.
neighbourhood_variance <- function(z, near) {
  w <- near$weight
  zj <- z[near$member]
  mean <- neighbourhood_sums(w * zj, near)
  spread <- neighbourhood_sums(w * (zj - mean[near$site])^2, near)
  sum(spread / (1 - neighbourhood_sums(w^2, near)))
}

# ---- design replication ----------------------------------------------------------------

# The design-replication estimator. The values are split into a smooth
# surface, a polynomial in the coordinates fitted to the sites by weighted
# least squares, and the residuals about it. The surface is known over the
# whole frame, so the variance of its estimated total is the design's own:
# the covariance of the totals of the polynomial's terms over many redraws
# of the design on the frame, which depends on the design alone and is
# shared by every value estimated from its sites. The residuals get the
# local mean variance.

# The number of redraws of the design, option quadrix.redraws.
replication_redraws <- function() {
  r <- getOption("quadrix.redraws", 200L)
  if (!is_whole(r) || r < 20 || r > 1e5)
    arg_error("option 'quadrix.redraws' must be a whole number from 20 to 100000")
  as.integer(r)
}

# The seed of the redraws: fixed, so that a sample's variance is the same
# at every call; the caller's random numbers are left as they were.
redraw_seed <- 20030593L

# The degree of the polynomial for m sites: up to 4 (15 terms), with at
# least three sites per term, so that the fit follows the broad shape of
# the values and leaves their local detail to the residuals.
replication_degree <- function(m) {
  d <- 0L
  while (d < 4L && (d + 2) * (d + 3) / 2 <= m / 3) d <- d + 1L
  d
}

# The polynomial's terms at the points xy, degree by degree (1, x, y, x^2,
# x y, y^2, ...), in coordinates centred on the frame's box and scaled by
# half its larger side, where the powers stay well conditioned.
replication_terms <- function(xy, box, degree) {
  x <- (xy[, 1] - box[1]) / box[3]
  y <- (xy[, 2] - box[2]) / box[3]
  out <- matrix(1, nrow(xy), (degree + 1) * (degree + 2) / 2)
  col <- 1L
  for (d in seq_len(degree)) for (j in 0:d) {
    col <- col + 1L
    out[, col] <- x^(d - j) * y^j
  }
  out
}

# Why design replication cannot be done for a sample, NULL when it can: it
# needs the design that drew the sample, with its frame.
replication_refusal <- function(sample, names) {
  d <- attr(sample, "design")
  if (is.null(d) || is.null(d$frame)) return("the sample carries no design and frame (it was read from a file or built by hand)")
  if (identical(d$type, "raster") || is.null(d$ip)) return("the design of raster cells is not redrawn")
  if (!is.null(d$method) && !d$method %in% c("grid", "lpm")) return(sprintf("the design of method \"%s\" is not redrawn", d$method))
  if (length(d$ip) != d$frame$N) return("the design's densities do not match its frame")
  whole <- is.null(d$stratum) && length(names) == 1 && identical(names, as.character(d$strata$stratum))
  if (!is.na(names[1]) && !whole && (is.null(d$stratum) || !all(names %in% as.character(d$stratum))))
    return("the design does not say which records are in each stratum")
  NULL
}

# The neighbourhood variance in place of design replication, saying why
# when asked to.
replication_fallback <- function(opt, why) {
  inform(opt$verbose, "design replication cannot be done: %s; the neighbourhood variance is used instead", why)
  opt$variance <- "neighbourhood"
  opt
}

# A few recent covariances of redrawn totals, so that the estimates of many
# values, or of many samples of one design, redraw it once.
replication_cache <- new.env(parent = emptyenv())
replication_cache$entries <- list()
replication_cache_size <- 4L
clear_replication_cache <- function() replication_cache$entries <- list()

# The design's covariance of the totals of the polynomial's terms for the
# m sites of stratum `name` (NA: the whole frame), and what the variance of
# one value needs from it: the terms at the sites, the weighted least
# squares solution, and the covariance, reduced to the terms the sites can
# tell apart.
replication_setup <- function(s, design, name) {
  fr <- design$frame
  degree <- replication_degree(s$n)
  rec <- if (is.na(name) || is.null(design$stratum)) which(design$ip > 0) else
    which(as.character(design$stratum) %in% name & design$ip > 0)
  w <- as.double(design$ip[rec])
  level <- if (is.na(name)) design$strata$level[1] else design$strata$level[match(name, design$strata$stratum)]
  key <- list(frame = fr, rec = rec, m = s$n, degree = degree, redraws = replication_redraws(),
              method = design$method)
  # The densities of lines and polygons are the weights over the sampling
  # interval the grid measured, which differs in its last bits from design
  # to design.
  same <- function(e) identical(e$key, key) && isTRUE(all.equal(e$w, w, tolerance = 1e-10))
  hit <- Find(same, replication_cache$entries)
  if (is.null(hit)) {
    hit <- list(key = key, w = w, box = frame_box(fr), sigma = NULL)
    hit$sigma <- redrawn_covariance(fr, rec, w, s$n, degree, hit$box, key$redraws, level, design$method)
    replication_cache$entries <- c(list(hit), replication_cache$entries)[
      seq_len(min(replication_cache_size, length(replication_cache$entries) + 1L))]
  }
  replication_fit(replication_terms(s$xy, hit$box, degree), s$ip, hit$sigma)
}

# The frame's box as centre and half its larger side.
frame_box <- function(fr) {
  x <- range(fr$native$x[is.finite(fr$native$x)])
  y <- range(fr$native$y[is.finite(fr$native$y)])
  half <- max(x[2] - x[1], y[2] - y[1]) / 2
  c(mean(x), mean(y), if (half > 0) half else 1)
}

# The covariance of the totals of the terms over redraws of the design:
# the stratum's records with their densities w, m sites each time. Points
# the design takes with certainty are in every redraw and add nothing to
# the covariance.
redrawn_covariance <- function(fr, rec, w, m, degree, box, redraws, level, method) {
  p <- (degree + 1) * (degree + 2) / 2
  if (fr$type == "point") {
    # Probabilities for m sites (the design's own when m is its size).
    if (abs(sum(w) - m) > 1e-9 * m) w <- w * (m / sum(w))
    if (needs_certainty(w, m)) {
      cu <- certainty_ip(w, m)
      free <- setdiff(seq_along(w), cu$certain)
      m <- m - length(cu$certain)
      rec <- rec[free]
      w <- cu$ip[free]
    }
  }
  if (m < 1 || !length(rec)) return(matrix(0, p, p))
  # A design over every record draws as balanced_sample() draws it, and
  # equal densities over every point with no vector of weights at all.
  whole <- length(rec) == fr$N
  unit <- whole && fr$type == "point" && all(w == w[1])
  density <- if (unit) .Call(C_constantVector, 1, as.double(fr$N)) else numeric(fr$N)
  if (!unit) density[rec] <- w
  max_level <- max(10L, if (is.finite(level)) as.integer(level) else 0L, start_level(m))
  old <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(redraw_seed)
  totals <- matrix(0, redraws, p)
  for (b in seq_len(redraws)) {
    if (identical(method, "lpm")) {
      prob <- pmin(w, 1)
      id <- rec[.Call(C_quadrix_localPivotal, fr$native$x[rec], fr$native$y[rec], prob)]
      xy <- cbind(fr$native$x[id], fr$native$y[id])
      ip <- prob[match(id, rec)]
    } else {
      d <- draw_sites(fr, m, if (!unit) w, min(max_level, 12L), TRUE, records = if (!whole) rec)
      xy <- cbind(d$x, d$y)
      ip <- density[d$id] / d$sint
    }
    totals[b, ] <- colSums(replication_terms(xy, box, degree) / ip)
  }
  stats::cov(totals)
}

# What the variance of one value needs: the terms at the sites G, the
# solution A = (G'WG)^-1 G'W of the weighted least squares fit (W the
# design weights), and the covariance, on the terms the sites tell apart.
replication_fit <- function(G, ip, sigma) {
  w <- 1 / ip
  q <- qr(G * sqrt(w))
  keep <- sort(q$pivot[seq_len(q$rank)])
  G <- G[, keep, drop = FALSE]
  list(G = G, A = solve(crossprod(G * w, G), t(G * w)), sigma = sigma[keep, keep, drop = FALSE])
}

# The design-replication variance of the total of v = z ip. The fitted
# surface's design variance b' S b is that of a surface fitted to values
# with noise in them, which adds on average the trace of S times the
# covariance of the fit; that noise part, estimated from the residuals, is
# taken off (never below nothing). The residuals get the local mean
# variance.
replication_variance <- function(z, s) {
  r <- s$rep
  v <- z * s$ip
  beta <- drop(r$A %*% v)
  e <- v - drop(r$G %*% beta)
  p <- length(beta)
  fitted <- sum(beta * drop(r$sigma %*% beta))
  noise <- sum((r$A %*% (t(r$A) * (e^2 * (s$n / (s$n - p))))) * r$sigma)
  max(fitted - noise, 0) + local_mean_variance(e / s$ip, s$near)
}

# The design-replication setup of a subset of a stratum's sites (the sites
# of two surveys that match): the polynomial of a degree the subset can
# fit, on the stratum's covariance.
replication_subset <- function(r, rows, ip) {
  p <- (replication_degree(length(rows)) + 1) * (replication_degree(length(rows)) + 2) / 2
  p <- min(p, ncol(r$G))
  replication_fit(r$G[rows, seq_len(p), drop = FALSE], ip, r$sigma[seq_len(p), seq_len(p), drop = FALSE])
}

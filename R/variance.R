# The variances of the estimates: site_variance() gives the variance of the
# total of one stratum's values, by the estimator the caller chose, and the
# neighbourhoods its local estimators work on.

# The estimators, the default first; "local" is the earlier name of "lmv".
variance_choices <- c("neighbourhood", "lmv", "independent")

# The estimator named by `variance`, "local" read as "lmv".
check_variance <- function(variance) {
  if (is_string(variance) && identical(variance, "local")) return("lmv")
  if (!is_string(variance) || !variance %in% variance_choices)
    arg_error("argument 'variance' must be \"neighbourhood\", \"lmv\" or \"independent\"")
  variance
}

# The estimator as the printed estimates name it.
variance_label <- function(variance, k) {
  switch(variance, independent = "independent variance",
         lmv = sprintf("local variance, k = %d", k),
         neighbourhood = sprintf("neighbourhood variance, k = %d", k))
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
    neighbourhood = neighbourhood_variance(z, s$near))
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

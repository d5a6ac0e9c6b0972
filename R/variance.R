# The variances of the estimates: site_variance() gives the variance of the
# total of one stratum's values, by the estimator the caller chose, and the
# neighbourhoods its local estimator works on.

# For each site, its own index followed by the sites within the distance of
# its k-th nearest other site: every site at that distance is taken, so a
# neighbourhood holds k + 1 sites or more when distances tie. Distances are
# compared squared, exactly, so ties on a lattice are ties.
neighbourhoods <- function(xy, k) {
  lapply(seq_len(nrow(xy)), function(i) {
    d <- (xy[, 1] - xy[i, 1])^2 + (xy[, 2] - xy[i, 2])^2
    d[i] <- Inf
    reach <- sort(d, partial = k)[k]
    c(i, which(d <= reach))
  })
}

# The variance of the total of v over one stratum's sites.
site_variance <- function(v, s, opt) {
  z <- v / s$ip
  if (opt$variance == "independent") {
    if (s$n < 2) return(NA_real_)
    return(s$n / (s$n - 1) * sum((z - mean(z))^2))
  }
  sum(vapply(seq_along(z), function(i) {
    nb <- s$near[[i]]
    m <- length(nb)
    m / (m - 1) * (z[i] - mean(z[nb]))^2
  }, 0))
}

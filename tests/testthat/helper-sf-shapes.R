# Random shapes about n centres spread over [0, extent]^2: walk(i, k), a
# line of k vertices wandering from centre i, and ring(i, r, k), a closed
# ring of k vertices at about r from centre i, in either direction; x and y
# the centres.
random_shapes <- function(n, extent) {
  cx <- runif(n, 0, extent)
  cy <- runif(n, 0, extent)
  list(
    x = cx, y = cy,
    walk = function(i, k) cbind(cx[i] + cumsum(runif(k, -5, 5)), cy[i] + cumsum(runif(k, -5, 5))),
    ring = function(i, r, k) {
      a <- 2 * pi * (seq_len(k) - 1 + runif(k, 0, 0.9)) / k
      if (runif(1) < 0.5) a <- rev(a)
      m <- cbind(cx[i] + r * cos(a), cy[i] + r * sin(a))
      rbind(m, m[1, ])
    })
}

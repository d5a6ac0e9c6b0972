#' Distribution functions and percentiles from a sample
#'
#' `estimate_cdf()` estimates the distribution function of a column over
#' the resource: at each value \eqn{a}, the share of the resource (of its
#' points, or of its length or area for line and polygon samples) where
#' the column is at most \eqn{a}, and the estimated number (length, area)
#' there; by stratum and for the whole frame. `estimate_quantile()` reads
#' percentiles off that function, each with an interval from the
#' function's own interval.
#'
#' @section Estimators:
#' The share at \eqn{a} is the mean of the indicator \eqn{I(y_i \le a)}:
#' \deqn{\hat F(a) = \sum_i w_i I(y_i \le a) / \sum_i w_i}{F(a) = sum(w * (y <= a)) / sum(w)}
#' with the weights \eqn{w_i} of the sites used (the column `weight`, as
#' for [estimate_mean()]), its variance that of the mean of the indicator
#' (the same `variance` choices), and its interval the Wilson interval of a
#' proportion at the design's effective size, so that it stays inside
#' \[0, 1\]. The number is the total of the indicator, \eqn{\sum_i w_i
#' I(y_i \le a)}{sum(w * (y <= a))}, with its standard error `count_se`.
#'
#' The percentile of probability \eqn{p} is the smallest site value
#' \eqn{q} whose estimated share reaches \eqn{p}: \eqn{\hat F(q) \ge p}{F(q) >= p}.
#' Its interval is Woodruff's: the interval \eqn{[p_l, p_u]} of a share
#' \eqn{p} with the standard error of \eqn{\hat F(q)}{F(q)} (the Wilson
#' form at the effective size \eqn{\hat F(q) (1 - \hat F(q)) / se^2}{F(q) (1 - F(q)) / se^2})
#' is taken back through the estimated function: the lower bound is the
#' smallest site value whose share reaches \eqn{p_l}, the upper the
#' smallest whose share reaches \eqn{p_u} (the largest site value when none
#' does).
#'
#' @inheritParams estimate
#' @param y the name of a numeric (or logical) column of `sample`.
#' @param at the values at which to estimate the function, or `NULL` for
#'   every distinct value at the sites used.
#' @param probs the probabilities of the percentiles, between 0 and 1.
#' @return `estimate_cdf()`: a data frame of class `quadrix_cdf`, one row
#'   per stratum and value (the values in increasing order within each
#'   stratum, the whole frame's rows last, with `stratum` `NA`), with
#'   columns `stratum`, `value`, `estimate` (the share at most `value`),
#'   `se`, `lower`, `upper`, `count` (the estimated number, length or
#'   area at most `value`), `count_se` and `n`, the number of sites used.
#'   `plot()` draws it with its band. `estimate_quantile()`: a data frame
#'   of class `quadrix_estimate` with columns `stratum`, `prob`,
#'   `estimate`, `lower`, `upper` and `n`, one row per stratum and
#'   probability, the whole frame's last.
#' @references Woodruff, R. S. (1952). Confidence intervals for medians and
#'   other position measures. Journal of the American Statistical
#'   Association 47, 635-646.
#' @seealso [estimate_mean()], [plot.quadrix_cdf()]
#' @examples
#' set.seed(5)
#' g <- expand.grid(x = 1:20, y = 1:20)
#' sites <- g[sample(nrow(g), 40), ]
#' sites$ip <- 40 / 400
#' sites$depth <- round(2 + sites$x / 5 + stats::rnorm(40, sd = 0.3), 1)
#' sites$stratum <- ifelse(sites$x <= 10, "west", "east")
#' cdf <- estimate_cdf(sites, "depth", at = c(2.5, 3, 3.5, 4))
#' cdf
#' plot(estimate_cdf(sites, "depth"))
#' estimate_quantile(sites, "depth", probs = c(0.25, 0.5, 0.75))
#' @export
estimate_cdf <- function(sample, y, at = NULL, variance = "replication", k = 3, conf = 0.95, used = NULL,
                         verbose = getOption("quadrix.verbose", FALSE), quiet = getOption("quadrix.quiet")) {
  opt <- estimate_options(variance, k, conf, verbose, quiet)
  sites <- estimate_sites(sample, y, used, opt, "distribution function")
  opt <- sites$opt
  if (is.null(at)) {
    at <- sort(unique(unlist(lapply(sites$strata, `[[`, "y"))))
  } else {
    if (!is.numeric(at) || !length(at) || any(!is.finite(at)))
      arg_error("argument 'at' must be NULL or finite numbers")
    at <- sort(unique(as.double(at)))
  }
  indicators <- function(a) lapply(sites$strata, function(s) as.double(s$y <= a))
  shares <- lapply(at, function(a) ratio_estimates(sites$strata, indicators(a), opt))
  counts <- lapply(at, function(a) total_rows(sites$strata, indicators(a), opt))
  share_rows <- estimate_layout(sites, shares)
  count_rows <- estimate_layout(sites, counts)

  stratified <- !is.na(sites$names[1])
  n <- vapply(sites$strata, `[[`, 0L, "n")
  blocks <- length(share_rows) / length(at)
  out <- data.frame(stratum = rep(c(if (stratified) sites$names, NA_character_), each = length(at)),
                    value = rep(at, blocks), stringsAsFactors = FALSE)
  estimate <- vapply(share_rows, `[[`, 0, "estimate")
  se <- sqrt(pmax(vapply(share_rows, `[[`, 0, "var"), 0))
  count <- rep(c(if (stratified) n, sum(n)), each = length(at))
  bounds <- estimate_interval(estimate, se, count, opt$conf, share = TRUE)
  out$estimate <- estimate
  out$se <- se
  out$lower <- bounds$lower
  out$upper <- bounds$upper
  out$count <- vapply(count_rows, `[[`, 0, "estimate")
  out$count_se <- sqrt(pmax(vapply(count_rows, `[[`, 0, "var"), 0))
  out$n <- as.integer(count)
  check_finite(out, sites$y, "distribution function")
  attr(out, "estimator") <- list(kind = "cdf", y = sites$y, variance = opt$variance, k = opt$k,
                                 conf = opt$conf)
  class(out) <- c("quadrix_cdf", "quadrix_estimate", "data.frame")
  out
}

#' @rdname estimate_cdf
#' @export
estimate_quantile <- function(sample, y, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), variance = "replication", k = 3,
                              conf = 0.95, used = NULL, verbose = getOption("quadrix.verbose", FALSE),
                              quiet = getOption("quadrix.quiet")) {
  opt <- estimate_options(variance, k, conf, verbose, quiet)
  if (!is.numeric(probs) || !length(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    arg_error("argument 'probs' must be probabilities between 0 and 1")
  sites <- estimate_sites(sample, y, used, opt, "percentile")
  opt <- sites$opt
  strata <- sites$strata
  z <- stats::qnorm((1 + conf) / 2)
  # One row per probability for the sites of `hs`: the estimated function
  # at their sorted distinct values, read at p and at the bounds of p.
  rows_of <- function(hs) {
    y <- unlist(lapply(strata[hs], `[[`, "y"))
    w <- unlist(lapply(strata[hs], function(s) 1 / s$ip))
    values <- sort(unique(y))
    F <- cumsum(vapply(split(w, factor(y, levels = values)), sum, 0)) / sum(w)
    # Shares that reach p but for the last bits of their sum count as
    # reaching it.
    reach <- function(p) values[min(c(which(F >= p - 1e-12), length(values)))]
    t(vapply(probs, function(p) {
      q <- reach(p)
      part <- ratio_estimates(strata[hs], lapply(strata[hs], function(s) as.double(s$y <= q)), opt)
      row <- if (length(hs) == 1 && !identical(hs, seq_along(strata))) part$rows[[1]] else part$whole
      se <- sqrt(max(row$var, 0))
      Fq <- row$estimate
      eff <- if (is.finite(se) && se > 0 && Fq > 0 && Fq < 1) Fq * (1 - Fq) / se^2 else length(y)
      b <- wilson_bounds(p, eff, z)
      c(q, if (is.finite(eff)) c(if (b[1] <= 0) values[1] else reach(b[1]), reach(b[2])) else c(NA, NA),
        length(y))
    }, numeric(4)))
  }
  stratified <- !is.na(sites$names[1])
  parts <- c(if (stratified) lapply(seq_along(strata), rows_of), list(rows_of(seq_along(strata))))
  cells <- do.call(rbind, parts)
  out <- data.frame(stratum = rep(c(if (stratified) sites$names, NA_character_), each = length(probs)),
                    prob = rep(as.double(probs), length(parts)), estimate = cells[, 1], lower = cells[, 2],
                    upper = cells[, 3], n = as.integer(cells[, 4]), stringsAsFactors = FALSE)
  attr(out, "estimator") <- list(kind = "quantile", y = sites$y, variance = opt$variance, k = opt$k,
                                 conf = opt$conf)
  class(out) <- c("quadrix_estimate", "data.frame")
  out
}

#' Plot an estimated distribution function
#'
#' Draws the estimated distribution function of [estimate_cdf()] as a step
#' function with its confidence band shaded, one panel per stratum and one
#' for the whole frame (`"all"`), or the panels of the strata chosen. A
#' single panel is drawn in the current figure, so that more can be added
#' to it (a reference curve with [graphics::lines()], say).
#'
#' @param x an estimate from [estimate_cdf()].
#' @param strata `NULL` for every panel, or the names of the strata to draw,
#'   `"all"` for the whole frame.
#' @param band the colour of the band.
#' @param ... passed to [graphics::plot()] for each panel (for example
#'   `xlab`).
#' @return `x`, invisibly.
#' @examples
#' set.seed(2)
#' sites <- data.frame(x = runif(30), y = runif(30), ip = 0.1,
#'                     depth = round(stats::rnorm(30, 5), 1))
#' sites$stratum <- ifelse(sites$x < 0.5, "west", "east")
#' cdf <- estimate_cdf(sites, "depth", variance = "independent")
#' plot(cdf)
#' plot(cdf, strata = "all")
#' graphics::curve(stats::pnorm(x, 5), add = TRUE, col = "red")
#' @export
plot.quadrix_cdf <- function(x, strata = NULL, band = "grey85", ...) {
  e <- attr(x, "estimator")
  key <- ifelse(is.na(x$stratum), "all", x$stratum)
  panels <- unique(key)
  if (!is.null(strata)) {
    if (!is.character(strata) || !length(strata) || !all(strata %in% panels))
      arg_error("argument 'strata' must be NULL or names of the estimate's strata: %s",
                paste0("'", panels, "'", collapse = ", "))
    panels <- panels[panels %in% strata]
  }
  if (length(panels) > 1) {
    old <- graphics::par(mfrow = rev(grDevices::n2mfrow(length(panels))))
    on.exit(graphics::par(old))
  }
  for (p in panels) {
    d <- x[key == p, ]
    step_x <- c(rep(d$value, each = 2)[-1], d$value[nrow(d)])
    stairs <- function(v) rep(v, each = 2)
    args <- list(...)
    defaults <- list(x = range(d$value), y = c(0, 1), type = "n", xlab = e$y, ylab = "share at most",
                     main = if (p == "all") sprintf("%s, whole frame", e$y) else p)
    do.call(graphics::plot, c(args, defaults[setdiff(names(defaults), names(args))]))
    graphics::polygon(c(step_x, rev(step_x)), c(stairs(d$lower), rev(stairs(d$upper))), col = band,
                      border = NA)
    graphics::lines(step_x, stairs(d$estimate), lwd = 1.5)
  }
  invisible(x)
}

# The Wilson bounds of a share p at effective size eff.
wilson_bounds <- function(p, eff, z) {
  q <- z^2 / eff
  centre <- (p + q / 2) / (1 + q)
  half <- z / (1 + q) * sqrt(p * (1 - p) / eff + q / (4 * eff))
  c(max(centre - half, 0), min(centre + half, 1))
}

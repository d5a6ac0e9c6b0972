#' Design-based estimates from a sample
#'
#' After the field visits, the values measured at the sites are a column of
#' the sample. `estimate_total()` estimates the total of that column over the
#' resource, `estimate_mean()` its mean, and `estimate_proportion()` the
#' share of each category of a categorical column; each with a standard
#' error and a normal confidence interval, by stratum and for the whole
#' frame.
#'
#' @section Sites that take part:
#' Every site of `sample` takes part unless the sample has a column
#' `siteuse`: then only sites of use `"legacy"` and `"base"` do. `used`
#' names a logical column that selects the sites instead, whatever their
#' use: the base sites that were visited together with the replacement
#' sites (`"over"`, `"near"`) visited in place of others. `NA` in that
#' column counts as `FALSE`. Of those sites, the ones where `y` is `NA`
#' (not visited, no value) are left out, with a message saying how many.
#'
#' @section Estimators:
#' Each site \eqn{i} has its value \eqn{y_i} and its inclusion probability
#' \eqn{\pi_i} (the column `ip`, or `1 / weight` without it; for line and
#' polygon samples a density per unit of length or area, so that totals are
#' over the resource's length or area).
#' \itemize{
#'   \item Total: \eqn{\hat t = \sum_i y_i / \pi_i}{t = sum(y / ip)}.
#'   \item Mean: \eqn{\hat\mu = \hat t / \hat N}{m = t / N} with
#'     \eqn{\hat N = \sum_i 1 / \pi_i}{N = sum(1 / ip)}, the estimated size of
#'     the resource. Its variance is the variance of the total of the
#'     linearised values \eqn{e_i = (y_i - \hat\mu) / \hat N}{e = (y - m) / N}.
#'   \item Proportion of a category: the mean of the indicator of that
#'     category (1 at the sites of the category, 0 elsewhere). The
#'     proportions of a stratum sum to 1.
#' }
#'
#' @section Variances:
#' Both variances are computed on \eqn{z_i = v_i / \pi_i}{z = v / ip}, where
#' \eqn{v} is \eqn{y} for a total and the linearised \eqn{e} for a mean or a
#' proportion; \eqn{n} is the number of sites used.
#' \itemize{
#'   \item `variance = "local"`, the local mean variance estimator of
#'     Grafström and Schelin (2014), which captures the gain of a spatially
#'     balanced sample over an independent one: each site \eqn{i} with its
#'     `k` nearest sites of the sample (in the plane of the coordinates;
#'     sites at the same distance as the `k`-th nearest are all taken, so a
#'     neighbourhood \eqn{N_i} may hold more than `k + 1` sites) gives
#'     \deqn{\hat V = \sum_i \frac{m_i}{m_i - 1} (z_i - \bar z_i)^2}{V = sum over i of m_i / (m_i - 1) * (z_i - zbar_i)^2}
#'     with \eqn{m_i} the number of sites in \eqn{N_i}, \eqn{i} included
#'     (\eqn{m_i = k + 1} without ties, so that the factor is
#'     \eqn{(k + 1) / k}), and \eqn{\bar z_i}{zbar_i} the mean of \eqn{z}
#'     over \eqn{N_i}.
#'   \item `variance = "independent"`, which treats the sites as drawn
#'     independently with replacement:
#'     \deqn{\hat V = \frac{n}{n - 1} \sum_i (z_i - \bar z)^2}{V = n / (n - 1) * sum((z - mean(z))^2)}
#'     For a spatially balanced sample it is often about twice too large.
#' }
#' The standard error is \eqn{\sqrt{\hat V}}{sqrt(V)}, and the interval
#' `estimate` \eqn{\pm z_{(1 + conf)/2}}{+/- qnorm((1 + conf) / 2) *} `se`.
#'
#' @section Strata:
#' With a column `stratum` (not all `NA`), each stratum is estimated on its
#' own sites (neighbourhoods stay inside the stratum) and the whole frame
#' adds one more row. Its total and variance are the sums of the strata's;
#' its mean is the ratio of the summed totals of \eqn{y} and of
#' \eqn{1 / \pi}, with the variance of the linearised values
#' \eqn{(y_i - \hat\mu) / \hat N} summed over the strata; proportions
#' likewise. The whole-frame row has `stratum` `NA` (printed as `all`), so
#' it never clashes with a stratum's name; without strata it is the only
#' row.
#'
#' @param sample the sites: a data frame, or an `sf` object of `POINT`
#'   geometries, with a column `ip` (or `weight`), the values, and for
#'   `variance = "local"` the site coordinates (the geometry, or columns `x`
#'   and `y`). Optional columns `siteuse` and `stratum` are used as above.
#' @param y the name of the column of values: numeric for a total or a mean;
#'   a factor, character or logical column for proportions.
#' @param variance `"local"` (the default) or `"independent"`.
#' @param k the number of nearest sites in each neighbourhood of the local
#'   variance, a whole number of at least 1 and less than the number of
#'   sites used in each stratum.
#' @param conf the confidence level of the intervals, between 0 and 1.
#' @param used `NULL`, or the name of a logical column of `sample` marking
#'   the sites that take part.
#' @param quiet `TRUE` silences the message about sites without a value.
#'   The option `quadrix.quiet` sets the default.
#' @return A data frame of class `quadrix_estimate`, one row per stratum and
#'   one for the whole frame (for proportions, one row per category of each),
#'   with columns `stratum`, `category` (proportions only), `estimate`, `se`,
#'   `lower`, `upper` and `n`, the number of sites used.
#' @references Grafström, A. and Schelin, L. (2014). How to select
#'   representative samples. Scandinavian Journal of Statistics 41,
#'   277-290.
#' @examples
#' set.seed(5)
#' g <- expand.grid(x = 1:20, y = 1:20)
#' sites <- g[sample(nrow(g), 40), ]
#' sites$ip <- 40 / 400
#' sites$depth <- 2 + sites$x / 5 + stats::rnorm(40, sd = 0.3)
#' sites$depth[c(3, 17)] <- NA
#' estimate_total(sites, "depth")
#' estimate_mean(sites, "depth", variance = "independent")
#'
#' # Two strata, the condition class as proportions.
#' sites$stratum <- ifelse(sites$x <= 10, "west", "east")
#' sites$condition <- ifelse(sites$depth > 2.5 + sites$y / 8, "good", "poor")
#' estimate_proportion(sites, "condition", k = 4)
#'
#' # Replacement sites visited in place of base sites that were not.
#' sites$siteuse <- rep(c("base", "over"), c(30, 10))
#' sites$visited <- c(rep(TRUE, 27), FALSE, FALSE, FALSE, rep(TRUE, 3), rep(FALSE, 7))
#' estimate_total(sites, "depth", used = "visited")
#' @name estimate
NULL

#' @rdname estimate
#' @export
estimate_total <- function(sample, y, variance = "local", k = 3, conf = 0.95, used = NULL,
                           quiet = getOption("quadrix.quiet", FALSE)) {
  opt <- estimate_options(variance, k, conf, quiet)
  sites <- estimate_sites(sample, y, used, opt, "total")
  rows <- lapply(sites$strata, function(s) {
    c(estimate = sum(s$y / s$ip), var = site_variance(s$y, s, opt))
  })
  whole <- c(estimate = sum(vapply(rows, `[[`, 0, "estimate")), var = sum(vapply(rows, `[[`, 0, "var")))
  new_estimate(sites, rows, whole, opt, "total")
}

#' @rdname estimate
#' @export
estimate_mean <- function(sample, y, variance = "local", k = 3, conf = 0.95, used = NULL,
                          quiet = getOption("quadrix.quiet", FALSE)) {
  opt <- estimate_options(variance, k, conf, quiet)
  sites <- estimate_sites(sample, y, used, opt, "mean")
  parts <- ratio_estimates(sites$strata, lapply(sites$strata, `[[`, "y"), opt)
  new_estimate(sites, parts$rows, parts$whole, opt, "mean")
}

#' @rdname estimate
#' @export
estimate_proportion <- function(sample, y, variance = "local", k = 3, conf = 0.95, used = NULL,
                                quiet = getOption("quadrix.quiet", FALSE)) {
  opt <- estimate_options(variance, k, conf, quiet)
  sites <- estimate_sites(sample, y, used, opt, "proportion")
  by_category <- lapply(sites$categories, function(cat) {
    ratio_estimates(sites$strata, lapply(sites$strata, function(s) as.double(s$y == cat)), opt)
  })
  new_estimate(sites, lapply(by_category, `[[`, "rows"), lapply(by_category, `[[`, "whole"),
               opt, "proportion")
}

# ---- arguments and sites -------------------------------------------------------------

estimate_options <- function(variance, k, conf, quiet) {
  if (!is_string(variance) || !variance %in% c("local", "independent"))
    arg_error("argument 'variance' must be \"local\" or \"independent\"")
  if (!is_whole(k) || k < 1 || k > .Machine$integer.max)
    arg_error("argument 'k' must be a whole number of at least 1")
  if (!is.numeric(conf) || length(conf) != 1 || is.na(conf) || conf <= 0 || conf >= 1)
    arg_error("argument 'conf' must be a number between 0 and 1")
  check_flag(quiet, "quiet")
  list(variance = variance, k = as.integer(k), conf = conf, quiet = quiet)
}

# The sites that take part, with a value of y, split by stratum: per stratum
# a list of y, ip, the coordinates (local variance only) and the
# neighbourhoods of the local variance, which every category of a proportion
# shares.
estimate_sites <- function(sample, y, used, opt, kind) {
  if (!is.data.frame(sample))
    arg_error("argument 'sample' must be a data frame or an sf object of sites")
  if (!is_string(y) || !nzchar(y))
    arg_error("argument 'y' must be the name of a column of 'sample'")
  if (!y %in% names(sample))
    arg_error("argument 'y': 'sample' has no column '%s'", y)
  values <- sample[[y]]
  if (inherits(sample, "sf") && identical(y, attr(sample, "sf_column")))
    arg_error("argument 'y': column '%s' is the geometry of 'sample'", y)
  if (kind == "proportion") {
    if (!is.factor(values) && !is.character(values) && !is.logical(values))
      arg_error("argument 'y': column '%s' must be a factor, character or logical column for a proportion", y)
  } else if (!is.numeric(values) || is.factor(values)) {
    arg_error("argument 'y': column '%s' must be numeric for a %s", y, kind)
  }

  take <- taking_part(sample, used)
  ip <- site_probabilities(sample)
  xy <- if (opt$variance == "local") site_coordinates(sample) else NULL
  stratum <- sample[["stratum"]]
  if (is.null(stratum) || all(is.na(stratum[take]))) stratum <- rep(NA, nrow(sample))
  if (!all(is.na(stratum[take])) && anyNA(stratum[take]))
    arg_error("argument 'sample': column 'stratum' is NA at some of the sites used and not at others")
  names <- stratum_names(stratum[take])

  missing <- take & is.na(values)
  if (any(missing) && !opt$quiet)
    message(sprintf("%d of the %d sites used %s no value of '%s' and %s left out", sum(missing), sum(take),
                    if (sum(missing) == 1) "has" else "have", y, if (sum(missing) == 1) "is" else "are"))
  keep <- take & !is.na(values)
  bad <- keep & !(is.finite(ip) & ip > 0)
  if (any(bad))
    arg_error("argument 'sample': column '%s' must hold a positive number at every site used (site row %d)",
              attr(ip, "column"), which(bad)[1])
  if (!is.null(xy) && any(bad <- keep & !(is.finite(xy[, 1]) & is.finite(xy[, 2]))))
    arg_error("argument 'sample': the site in row %d has no coordinates", which(bad)[1])
  if (is.numeric(values) && any(bad <- keep & !is.finite(values)))
    arg_error("argument 'y': column '%s' is infinite in row %d", y, which(bad)[1])

  key <- if (is.na(names[1])) rep(1L, nrow(sample)) else match(as.character(stratum), names)
  strata <- lapply(seq_along(names), function(h) {
    rows <- which(keep & key == h)
    label <- if (is.na(names[h])) "the sample" else sprintf("stratum '%s'", names[h])
    if (!length(rows))
      arg_error("argument 'y': no site used in %s has a value of '%s'", label, y)
    s <- list(y = values[rows], ip = as.double(ip[rows]), n = length(rows))
    if (!is.null(xy)) {
      if (opt$k >= s$n)
        arg_error("argument 'k' must be less than the number of sites used: %s has %d", label, s$n)
      s$near <- neighbourhoods(xy[rows, , drop = FALSE], opt$k)
    }
    s
  })
  categories <- NULL
  if (kind == "proportion") {
    categories <- if (is.factor(values)) levels(values) else if (is.logical(values)) c(FALSE, TRUE) else
      sort(unique(values[keep]), method = "radix")
  }
  list(strata = strata, names = names, categories = categories, y = y)
}

# TRUE for the sites that take part: those `used` marks, else the legacy and
# base sites when the sample has site uses, else all.
taking_part <- function(sample, used) {
  if (!is.null(used)) {
    if (!is_string(used) || !nzchar(used))
      arg_error("argument 'used' must be NULL or the name of a logical column of 'sample'")
    if (!is.logical(sample[[used]]))
      arg_error("argument 'used': 'sample' has no logical column '%s'", used)
    return(sample[[used]] %in% TRUE)
  }
  use <- sample[["siteuse"]]
  if (is.null(use)) return(rep(TRUE, nrow(sample)))
  as.character(use) %in% c("legacy", "base")
}

site_probabilities <- function(sample) {
  ip <- sample[["ip"]]
  column <- "ip"
  if (is.null(ip)) {
    if (is.null(sample[["weight"]]))
      arg_error("argument 'sample' must have a column 'ip' (inclusion probabilities) or 'weight'")
    ip <- 1 / sample[["weight"]]
    column <- "weight"
  }
  if (!is.numeric(ip))
    arg_error("argument 'sample': column '%s' must be numeric", column)
  structure(as.double(ip), column = column)
}

# The site coordinates: the POINT geometry of an sf sample, else columns x
# and y.
site_coordinates <- function(sample) {
  if (inherits(sample, "sf")) {
    geometry <- sample[[attr(sample, "sf_column")]]
    if (!inherits(geometry, "sfc_POINT"))
      arg_error("argument 'sample': the local variance needs POINT sites, not %s", class(geometry)[1])
  } else if (!is.numeric(sample[["x"]]) || !is.numeric(sample[["y"]])) {
    arg_error("argument 'sample': the local variance needs the site coordinates, a POINT geometry or numeric columns x and y")
  }
  sample_xy(sample)
}

# The strata of the sites used, in the order of a factor's levels or sorted;
# NA alone without strata.
stratum_names <- function(stratum) {
  if (all(is.na(stratum))) return(NA_character_)
  present <- unique(stratum)
  if (is.factor(stratum)) return(levels(stratum)[levels(stratum) %in% as.character(present)])
  as.character(sort(present, method = "radix"))
}

# ---- estimators --------------------------------------------------------------------

# Ratio estimates of sum(v / ip) / sum(1 / ip), by stratum and for the whole
# frame, each with the variance of the total of its linearised values.
ratio_estimates <- function(strata, values, opt) {
  totals <- vapply(seq_along(strata), function(h) sum(values[[h]] / strata[[h]]$ip), 0)
  sizes <- vapply(strata, function(s) sum(1 / s$ip), 0)
  linear_var <- function(h, mean, size) site_variance((values[[h]] - mean) / size, strata[[h]], opt)
  rows <- lapply(seq_along(strata), function(h) {
    mean <- totals[h] / sizes[h]
    c(estimate = mean, var = linear_var(h, mean, sizes[h]))
  })
  mean <- sum(totals) / sum(sizes)
  whole <- c(estimate = mean, var = sum(vapply(seq_along(strata), linear_var, 0, mean, sum(sizes))))
  list(rows = rows, whole = whole)
}

# The result: the strata's rows and then the whole frame's (stratum NA); for
# proportions, `rows` and `whole` hold one entry per category and the rows
# go stratum by stratum, category by category.
new_estimate <- function(sites, rows, whole, opt, kind) {
  n <- vapply(sites$strata, `[[`, 0L, "n")
  stratified <- !is.na(sites$names[1])
  if (kind == "proportion") {
    by_stratum <- lapply(seq_along(sites$names), function(h) lapply(rows, `[[`, h))
    blocks <- c(if (stratified) by_stratum, list(whole))
    cells <- do.call(rbind, lapply(blocks, function(b) do.call(rbind, b)))
    out <- data.frame(stratum = rep(c(if (stratified) sites$names, NA_character_),
                                    each = length(sites$categories)),
                      category = rep(as.character(sites$categories), length(blocks)),
                      stringsAsFactors = FALSE)
    count <- rep(c(if (stratified) n, sum(n)), each = length(sites$categories))
  } else {
    cells <- do.call(rbind, c(if (stratified) rows, list(whole)))
    out <- data.frame(stratum = c(if (stratified) sites$names, NA_character_), stringsAsFactors = FALSE)
    count <- c(if (stratified) n, sum(n))
  }
  se <- sqrt(pmax(cells[, "var"], 0))
  half <- stats::qnorm((1 + opt$conf) / 2) * se
  out$estimate <- unname(cells[, "estimate"])
  out$se <- unname(se)
  out$lower <- unname(cells[, "estimate"] - half)
  out$upper <- unname(cells[, "estimate"] + half)
  out$n <- as.integer(count)
  attr(out, "estimator") <- list(kind = kind, y = sites$y, variance = opt$variance, k = opt$k,
                                 conf = opt$conf)
  class(out) <- c("quadrix_estimate", "data.frame")
  out
}

#' Print design-based estimates
#'
#' Says what was estimated, with which variance and interval, and shows the
#' rows, the whole frame's stratum as `all`.
#'
#' @param x an estimate from [estimate_total()], [estimate_mean()] or
#'   [estimate_proportion()].
#' @param ... passed to the data frame's print method (for example
#'   `digits`).
#' @return `x`, invisibly.
#' @examples
#' sites <- data.frame(x = c(1, 2, 3, 1, 2, 3), y = c(1, 1, 1, 2, 2, 2),
#'                     ip = 0.1, cover = c(12, 15, 11, 14, 18, 16))
#' print(estimate_total(sites, "cover"), digits = 4)
#' @export
print.quadrix_estimate <- function(x, ...) {
  e <- attr(x, "estimator")
  if (!is.null(e)) {
    what <- switch(e$kind, total = "Total", mean = "Mean", proportion = "Proportions")
    how <- if (e$variance == "local") sprintf("local variance, k = %d", e$k) else "independent variance"
    cat(sprintf("%s of '%s' (%s; %s%% normal intervals)\n", what, e$y, how, format(100 * e$conf)))
  }
  df <- x
  class(df) <- "data.frame"
  attr(df, "estimator") <- NULL
  if (!is.null(df$stratum)) df$stratum[is.na(df$stratum)] <- "all"
  print(df, ..., row.names = FALSE)
  invisible(x)
}

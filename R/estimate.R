#' Design-based estimates from a sample
#'
#' After the field visits, the values measured at the sites are a column of
#' the sample. `estimate_total()` estimates the total of that column over the
#' resource, `estimate_mean()` its mean, and `estimate_proportion()` the
#' share of each category of a categorical column; each with a standard
#' error and a confidence interval, by stratum and for the whole frame.
#' [estimate_cdf()], [estimate_quantile()] and [estimate_change()] build on
#' the same sites and variances.
#'
#' @section Sites that take part:
#' Every site of `sample` takes part unless the sample has a column
#' `siteuse`: then only sites of use `"legacy"` and `"base"` do. `used`
#' names a logical column that selects the sites instead, whatever their
#' use: the base sites that were visited together with the replacement
#' sites (`"over"`, `"near"`) visited in place of others. `NA` in that
#' column counts as `FALSE`. Of those sites, the ones where `y` is `NA`
#' (not visited, no value) are left out (with a message saying how many
#' when `verbose = TRUE`); the column `n` of the result counts the sites
#' used.
#'
#' A sample holds each site once: a sample whose `site` column repeats a
#' value (such as `rbind(s, s)`) is refused, and so is a sample of no rows.
#' A sample read back from a file that [write_sample()] wrote
#' ([sf::st_read()] or [read_attributes()]) is estimated as the sample
#' itself; blank text in its `stratum` column counts as no stratum.
#'
#' @section Estimators:
#' Each site \eqn{i} has its value \eqn{y_i} and its weight \eqn{w_i =
#' 1 / \pi_i}{w = 1 / ip}: the estimates use the column `weight`, which a
#' sample from [balanced_sample()] sets to `1 / ip`, so that a weight
#' changed after the design (by [adjust_weights()] for the sites that did
#' not take part, or by hand) is followed; the column `ip` is used only
#' when there is no column `weight`. For line and polygon samples `ip` is a
#' density per unit of length or area, so that totals are over the
#' resource's length or area. A logical `y` counts as 1 (`TRUE`) and 0
#' (`FALSE`) for totals and means: the total is the estimated number (or
#' length, or area) where it holds.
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
#' Every variance is computed on \eqn{z_i = v_i / \pi_i}{z = v / ip}, where
#' \eqn{v} is \eqn{y} for a total and the linearised \eqn{e} for a mean or a
#' proportion; \eqn{n} is the number of sites used. The local estimators
#' work on neighbourhoods of sites in the plane of the coordinates: site
#' \eqn{i} with every site within the distance of its `k`-th nearest other
#' site (sites at the same distance as the `k`-th nearest are all taken, so
#' a neighbourhood may hold more than `k + 1` sites).
#' \itemize{
#'   \item `variance = "replication"` (the default), design replication.
#'     The values \eqn{v} of a stratum's sites are split into a smooth
#'     surface, a polynomial in the site coordinates fitted by weighted
#'     least squares (weights \eqn{1 / \pi_i}{1 / ip}), and the residuals
#'     \eqn{r} about it. Its degree is the largest up to 4 whose
#'     \eqn{p = (d + 1)(d + 2) / 2}{p = (d + 1)(d + 2) / 2} terms leave at
#'     least three sites per term (a constant below 9 sites, a plane from 9,
#'     degree 2 from 18, 3 from 30, 4 from 45 sites): enough to follow the
#'     broad shape of the values, and no more. The surface is known over
#'     the whole frame, so the variance of its estimated total is the
#'     design's own, \eqn{\hat b' S \hat b}{b' S b}, with \eqn{\hat b}{b} the
#'     fitted coefficients and \eqn{S} the covariance of the estimated totals
#'     of the polynomial's terms over 200 redraws of the design on its frame
#'     (the stratum's records with their inclusion densities, as many sites
#'     each time as the stratum's sites used). Then
#'     \deqn{\hat V = \max(\hat b' S \hat b - \mathrm{tr}(S A D A'), 0) + \hat V_{lmv}(r)}{V = max(b' S b - trace(S A D A'), 0) + Vlmv(r)}
#'     where \eqn{A = (G' W G)^{-1} G' W}{A = (G' W G)^-1 G' W} gives the
#'     coefficients from the values (\eqn{G} the terms at the sites,
#'     \eqn{W} the weights) and \eqn{D} is diagonal with \eqn{r_i^2 n / (n -
#'     p)}{r^2 n / (n - p)}: a surface fitted to values with noise carries
#'     some of the noise, which adds that trace to \eqn{\hat b' S \hat b}{b'
#'     S b} on average and is taken off. The residuals get the local mean
#'     variance \eqn{\hat V_{lmv}}{Vlmv} below. Values on a polynomial
#'     surface of the degree used thus get exactly the variance of the
#'     redrawn designs' estimates. The design is redrawn as it was drawn: the grid design (or `method =
#'     "lpm"`) on the same inclusion densities, stratum by stratum; points
#'     of probability 1 are in every redraw and add nothing. A design with
#'     legacy sites, categories or a minimum distance is redrawn as the
#'     design of its inclusion densities. The redraws start from a fixed
#'     seed, so that a sample's variance is the same at every call, and
#'     leave the caller's random numbers as they were; the option
#'     `quadrix.redraws` sets their number (200; 20 to 100000). The
#'     covariances of the last four designs are kept, so that further
#'     estimates from the same design (other columns, the values of a
#'     distribution function, other samples of the design) do not redraw
#'     it: measured by `bench/variance.R`, the first estimate from 1000
#'     sites of \eqn{10^6} points takes 2.3-3.3 s (the time of 165-220
#'     designs), the next 0.025 s. Design replication needs the design that drew the sample, with its
#'     frame: a sample from [balanced_sample()] carries it (attribute
#'     `design`, kept by `$<-` and [adjust_weights()], dropped by taking
#'     rows with `[`). A sample read back from a file, sites made by hand,
#'     rows taken from a sample, a sample of raster cells or of `method =
#'     "cube"` have no design to redraw: their estimates use the
#'     neighbourhood variance below, which needs the sites alone, and
#'     `verbose = TRUE` says so.
#'   \item `variance = "neighbourhood"`, the neighbourhood estimator for
#'     spatially balanced samples (Stevens and Olsen 2003). Each site
#'     \eqn{j} of the neighbourhood \eqn{N_i} of site \eqn{i} has a weight
#'     \eqn{w_{ij}}{w_ij} proportional to \eqn{1 / \pi_j}{1 / ip_j}, the
#'     weights of a neighbourhood summing to one. Then
#'     \deqn{\hat V = \sum_i \frac{1}{1 - \sum_{j} w_{ij}^2} \sum_{j \in N_i} w_{ij} (z_j - \bar z_i)^2}{V = sum over i of [sum over j in N_i of w_ij (z_j - zbar_i)^2] / (1 - sum over j of w_ij^2)}
#'     with \eqn{\bar z_i = \sum_{j \in N_i} w_{ij} z_j}{zbar_i = sum over j of w_ij z_j}.
#'     The factor \eqn{1 / (1 - \sum_j w_{ij}^2)}{1 / (1 - sum of w_ij^2)}
#'     (4/3 for four sites of equal weight) gives values that vary
#'     independently of place their variance in full.
#'   \item `variance = "lmv"`, the local mean variance estimator of
#'     Grafström and Schelin (2014) (`"local"` is its earlier name, still
#'     accepted): with \eqn{N_i} the neighbourhood above,
#'     \deqn{\hat V = \sum_i \frac{m_i}{m_i - 1} (z_i - \bar z_i)^2}{V = sum over i of m_i / (m_i - 1) * (z_i - zbar_i)^2}
#'     with \eqn{m_i} the number of sites in \eqn{N_i}, \eqn{i} included
#'     (\eqn{m_i = k + 1} without ties, so that the factor is
#'     \eqn{(k + 1) / k}), and \eqn{\bar z_i}{zbar_i} the mean of \eqn{z}
#'     over \eqn{N_i}. It equals `BalancedSampling::vsb()`.
#'   \item `variance = "independent"`, which treats the sites as drawn
#'     independently with replacement:
#'     \deqn{\hat V = \frac{n}{n - 1} \sum_i (z_i - \bar z)^2}{V = n / (n - 1) * sum((z - mean(z))^2)}
#'     For a spatially balanced sample it is often several times too large.
#' }
#' Why design replication is the default: the local estimators see the
#' sites alone, and the designs of [balanced_sample()] spread them in a way
#' the sites cannot show. The local mean variance understates these
#' designs' error where the surface is smooth or has a gradient; the
#' neighbourhood variance, with its weights, covers there but overstates
#' where the surface is smooth or patchy. Redrawing the design measures its
#' own precision on the broad shape of the values, the part the local
#' estimators misjudge, and leaves them the local detail, where they do
#' well. Measured over 400 designs of each frame (`bench/variance.R`: 2000
#' points with n = 50, 100 and 200; the 100 county polygons and the county
#' borders with n = 50; smooth, patchy, gradient and pure noise surfaces),
#' 95% intervals for a total cover:
#' \tabular{llll}{
#'   \tab `"replication"` \tab `"neighbourhood"` \tab `"lmv"` \cr
#'   points, gradient (n = 50, 100, 200) \tab 0.953, 0.920, 0.953 \tab 0.970, 0.932, 0.960 \tab 0.848, 0.823, 0.820 \cr
#'   points, smooth \tab 0.948, 0.978, 0.960 \tab 0.990, 0.983, 0.978 \tab 0.938, 0.882, 0.848 \cr
#'   points, patchy \tab 0.983, 0.973, 0.975 \tab 0.993, 0.985, 0.998 \tab 0.990, 0.973, 0.965 \cr
#'   points, noise \tab 0.948, 0.965, 0.945 \tab 0.950, 0.963, 0.945 \tab 0.950, 0.963, 0.945 \cr
#'   polygons, gradient / smooth \tab 0.958 / 0.970 \tab 0.930 / 0.980 \tab 0.835 / 0.892 \cr
#'   polygons, patchy / noise \tab 0.980 / 0.922 \tab 0.980 / 0.932 \tab 0.940 / 0.927 \cr
#'   lines, gradient / smooth \tab 0.945 / 0.978 \tab 0.920 / 0.985 \tab 0.818 / 0.912 \cr
#'   lines, patchy / noise \tab 0.990 / 0.927 \tab 0.990 / 0.935 \tab 0.953 / 0.935 \cr
#' }
#' The mean standard error of design replication is 0.92-1.25 times the
#' true standard deviation of the estimate (the neighbourhood variance's
#' 0.88-1.45, the local mean variance's 0.65-1.27). A coverage of 92-98%
#' on points, 90-98% on polygons and lines, with a mean standard error
#' within 0.8-1.3 of the true one, holds in 18 of the 20 cases (the
#' neighbourhood variance 13, the local mean variance 11); the two others,
#' patchy surfaces with few sites (points and lines, n = 50), cover 0.983
#' and 0.990 with intervals 1.24-1.25 times as wide as need be, where every
#' local estimator measured errs the same way. Also measured: the
#' neighbourhood variance with three sites per neighbourhood (`k = 2`),
#' short on gradients (0.88-0.94); a neighbourhood growing with the sample,
#' short on gradients as the local mean variance is; neighbourhood weights
#' also balanced over the sites, which cover as the neighbourhood variance
#' does; successive differences along the design's line of cells, 1.7-1.8
#' times too wide; and design replication on a quadratic surface at every
#' sample size, without the noise taken off, 18 of 20 as well but wider on
#' smooth and patchy surfaces (up to 1.29). With 400 redraws in place of
#' 200 the coverage moved by at most 0.01 (18 of 20, the same two cases):
#' 200 redraws measure the surface's variance to about 10%, which the
#' intervals hardly feel.
#' The standard error is \eqn{\sqrt{\hat V}}{sqrt(V)}. The interval of a
#' total or a mean is the normal one, `estimate` \eqn{\pm z}{+/- z} `se`
#' with \eqn{z = }{z = }`qnorm((1 + conf) / 2)`. The interval of a
#' proportion \eqn{p} is the Wilson score interval at the design's
#' effective size \eqn{n_e = p (1 - p) / se^2}{ne = p (1 - p) / se^2}
#' (the number of sites \eqn{n} where \eqn{p} is 0 or 1):
#' \deqn{\frac{p + z^2 / (2 n_e) \pm z \sqrt{p (1 - p) / n_e + z^2 / (4 n_e^2)}}{1 + z^2 / n_e}}{(p + z^2 / (2 ne) +/- z sqrt(p (1 - p) / ne + z^2 / (4 ne^2))) / (1 + z^2 / ne)}
#' It is close to the normal interval where \eqn{p} is far from 0 and 1,
#' and stays inside \[0, 1\] where the normal one would run past it.
#'
#' Values so large that their sums overflow (near `1e308`) give an
#' infinite estimate or a standard error that is not a number: a warning
#' of class `quadrix_overflow_warning` says so.
#'
#' @section Strata:
#' With a column `stratum` (not all `NA`), each stratum is estimated on its
#' own sites (neighbourhoods stay inside the stratum) and the whole frame
#' adds one more row. Its total and variance are the sums of the strata's;
#' its mean is the ratio of the summed totals of \eqn{y} and of
#' \eqn{1 / \pi}, with the variance of the linearised values
#' \eqn{(y_i - \hat\mu) / \hat N} summed over the strata; proportions
#' likewise. The strata come in the design's order (a factor's levels, or
#' the order in which they first come in the sample, which is the
#' design's); the whole-frame row comes last, with `stratum` `NA` (printed
#' as `all`), so it never clashes with a stratum's name; without strata it
#' is the only row.
#'
#' @param sample the sites: a data frame, or an `sf` object of `POINT`
#'   geometries, with a column `weight` (or `ip`), the values, and for
#'   the local variances the site coordinates (the geometry, or columns `x`
#'   and `y`). Optional columns `siteuse` and `stratum` are used as above.
#' @param y the name of the column of values: numeric or logical for a
#'   total or a mean; a factor, character or logical column for proportions.
#' @param variance `"replication"` (the default; the neighbourhood
#'   variance for a sample without its design, see Variances),
#'   `"neighbourhood"`, `"lmv"` (or its earlier name `"local"`) or
#'   `"independent"`.
#' @param k the number of nearest sites in each neighbourhood of the local
#'   variances, a whole number of at least 1 and less than the number of
#'   sites used in each stratum.
#' @param conf the confidence level of the intervals, between 0 and 1.
#' @param used `NULL`, or the name of a logical column of `sample` marking
#'   the sites that take part.
#' @param verbose `TRUE` says how many sites were left out for want of a
#'   value, and why design replication gave way to the neighbourhood
#'   variance; quiet by default. The option `quadrix.verbose` sets the default.
#' @param quiet `NULL`, or the opposite of `verbose` (kept for earlier
#'   calls): `quiet = FALSE` is `verbose = TRUE`, and `TRUE` or `FALSE`
#'   overrides `verbose` (as does the option `quadrix.quiet`, its default).
#' @return A data frame of class `quadrix_estimate`, one row per stratum and
#'   one for the whole frame (for proportions, one row per category of each),
#'   with columns `stratum`, `category` (proportions only), `estimate`, `se`,
#'   `lower`, `upper` and `n`, the number of sites used.
#' @references Grafström, A. and Schelin, L. (2014). How to select
#'   representative samples. Scandinavian Journal of Statistics 41,
#'   277-290.
#'
#'   Stevens, D. L. and Olsen, A. R. (2003). Variance estimation for
#'   spatially balanced samples of environmental resources. Environmetrics
#'   14, 593-610.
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
#'
#' # A sample from balanced_sample() carries its design and frame: the
#' # default variance redraws the design on them.
#' path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
#' set.seed(3)
#' s <- balanced_sample(path, 30)
#' s$moisture <- 20 + s$x / 1e5 + stats::rnorm(30)
#' estimate_mean(s, "moisture")
#' @name estimate
NULL

#' @rdname estimate
#' @export
estimate_total <- function(sample, y, variance = "replication", k = 3, conf = 0.95, used = NULL,
                           verbose = getOption("quadrix.verbose", FALSE), quiet = getOption("quadrix.quiet")) {
  opt <- estimate_options(variance, k, conf, verbose, quiet)
  sites <- estimate_sites(sample, y, used, opt, "total")
  opt <- sites$opt
  new_estimate(sites, total_rows(sites$strata, lapply(sites$strata, `[[`, "y"), opt), opt, "total")
}

#' @rdname estimate
#' @export
estimate_mean <- function(sample, y, variance = "replication", k = 3, conf = 0.95, used = NULL,
                          verbose = getOption("quadrix.verbose", FALSE), quiet = getOption("quadrix.quiet")) {
  opt <- estimate_options(variance, k, conf, verbose, quiet)
  sites <- estimate_sites(sample, y, used, opt, "mean")
  opt <- sites$opt
  new_estimate(sites, ratio_estimates(sites$strata, lapply(sites$strata, `[[`, "y"), opt), opt, "mean")
}

#' @rdname estimate
#' @export
estimate_proportion <- function(sample, y, variance = "replication", k = 3, conf = 0.95, used = NULL,
                                verbose = getOption("quadrix.verbose", FALSE), quiet = getOption("quadrix.quiet")) {
  opt <- estimate_options(variance, k, conf, verbose, quiet)
  sites <- estimate_sites(sample, y, used, opt, "proportion")
  opt <- sites$opt
  new_estimate(sites, category_estimates(sites, opt), opt, "proportion")
}

# ---- arguments and sites -------------------------------------------------------------

estimate_options <- function(variance, k, conf, verbose = FALSE, quiet = NULL) {
  variance <- check_variance(variance)
  # A number of redraws out of range is refused, not fallen back from.
  if (variance == "replication") replication_redraws()
  if (!is_whole(k) || k < 1 || k > .Machine$integer.max)
    arg_error("argument 'k' must be a whole number of at least 1")
  if (!is.numeric(conf) || length(conf) != 1 || is.na(conf) || conf <= 0 || conf >= 1)
    arg_error("argument 'conf' must be a number between 0 and 1")
  list(variance = variance, k = as.integer(k), conf = conf, verbose = is_verbose(verbose, quiet))
}

# The sites that take part, with a value of y, split by stratum: per stratum
# its rows of `sample`, y, ip (1 / weight, what the variances divide by),
# the frame ids when the sample has them, the coordinates and the
# neighbourhoods of the local variance, which every category of a
# proportion and every value of a distribution function shares.
estimate_sites <- function(sample, y, used, opt, kind) {
  if (!is.data.frame(sample))
    arg_error("argument 'sample' must be a data frame or an sf object of sites")
  if (!is_string(y) || !nzchar(y))
    arg_error("argument 'y' must be the name of a column of 'sample'")
  if (!nrow(sample))
    arg_error("argument 'sample' has no sites: there is nothing to estimate from")
  if (!y %in% names(sample))
    arg_error("argument 'y': 'sample' has no column '%s'", y)
  values <- file_logical(sample[[y]])
  if (inherits(sample, "sf") && identical(y, attr(sample, "sf_column")))
    arg_error("argument 'y': column '%s' is the geometry of 'sample'", y)
  if (kind == "proportion") {
    if (!is.factor(values) && !is.character(values) && !is.logical(values))
      arg_error("argument 'y': column '%s' must be a factor, character or logical column for a proportion", y)
  } else if (is.logical(values)) {
    values <- as.double(values)
  } else if (!is.numeric(values) || is.factor(values)) {
    arg_error("argument 'y': column '%s' must be numeric or logical for a %s", y, kind)
  }
  check_unique_sites(sample)

  take <- taking_part(sample, used)
  ip <- site_probabilities(sample)
  xy <- if (is_local_variance(opt$variance)) site_coordinates(sample) else NULL
  stratum <- sample_strata(sample)
  if (all(is.na(stratum[take]))) stratum <- rep(NA, nrow(sample))
  if (!all(is.na(stratum[take])) && anyNA(stratum[take]))
    arg_error("argument 'sample': column 'stratum' is NA at some of the sites used and not at others")
  names <- stratum_names(stratum, take, attr(sample, "design")$strata$stratum)

  missing <- take & is.na(values)
  if (any(missing))
    inform(opt$verbose, "%d of the %d sites used %s no value of '%s' and %s left out", sum(missing), sum(take),
           if (sum(missing) == 1) "has" else "have", y, if (sum(missing) == 1) "is" else "are")
  keep <- take & !is.na(values)
  bad <- keep & !(is.finite(ip) & ip > 0)
  if (any(bad))
    arg_error("argument 'sample': column '%s' must hold a positive number at every site used (site row %d)",
              attr(ip, "column"), which(bad)[1])
  if (!is.null(xy) && any(bad <- keep & !(is.finite(xy[, 1]) & is.finite(xy[, 2]))))
    arg_error("argument 'sample': the site in row %d has no coordinates", which(bad)[1])
  if (is.numeric(values) && any(bad <- keep & !is.finite(values)))
    arg_error("argument 'y': column '%s' is infinite in row %d", y, which(bad)[1])

  if (opt$variance == "replication" && !is.null(why <- replication_refusal(sample, names)))
    opt <- replication_fallback(opt, why)
  design <- attr(sample, "design")
  key <- if (is.na(names[1])) rep(1L, nrow(sample)) else match(as.character(stratum), names)
  id <- sample[["id"]]
  strata <- lapply(seq_along(names), function(h) {
    rows <- which(keep & key == h)
    label <- if (is.na(names[h])) "the sample" else sprintf("stratum '%s'", names[h])
    if (!length(rows))
      arg_error("argument 'y': no site used in %s has a value of '%s'", label, y)
    s <- list(y = values[rows], ip = as.double(ip[rows]), n = length(rows), rows = rows,
              id = if (!is.null(id)) id[rows])
    if (!is.null(xy)) {
      if (opt$k >= s$n)
        arg_error("argument 'k' must be less than the number of sites used: %s has %d", label, s$n)
      s$xy <- xy[rows, , drop = FALSE]
      # The neighbourhood weights are kept for design replication too: it
      # falls back on them where the design cannot be redrawn.
      local <- if (opt$variance == "replication") "neighbourhood" else opt$variance
      s$near <- neighbourhoods(s$xy, opt$k, s$ip, local)
      if (opt$variance == "replication")
        s$rep <- tryCatch(replication_setup(s, design, names[h]), error = function(e) conditionMessage(e))
    }
    s
  })
  failed <- Filter(is.character, lapply(strata, `[[`, "rep"))
  if (length(failed)) {
    opt <- replication_fallback(opt, sprintf("the design could not be redrawn (%s)", failed[[1]]))
    strata <- lapply(strata, function(s) `[[<-`(s, "rep", NULL))
  }
  categories <- NULL
  if (kind == "proportion") {
    categories <- if (is.factor(values)) levels(values) else if (is.logical(values)) c(FALSE, TRUE) else
      sort(unique(values[keep]), method = "radix")
  }
  list(strata = strata, names = names, categories = categories, y = y, opt = opt)
}

# A logical column as a file gives it back: the letters T and F of a
# dBASE logical field (or the words TRUE and FALSE) are TRUE and FALSE;
# any other column is returned as it is.
file_logical <- function(x) {
  if (!is.character(x) || all(is.na(x))) return(x)
  words <- c("T", "F", "TRUE", "FALSE")
  if (!all(x[!is.na(x)] %in% words)) return(x)
  x %in% c("T", "TRUE") | ifelse(is.na(x), NA, FALSE)
}

# A sample holds each site once: a sample bound to itself (rbind(s, s))
# would count every site twice.
check_unique_sites <- function(sample) {
  site <- sample[["site"]]
  if (is.null(site) || inherits(site, "sfc")) return(invisible())
  twice <- which(duplicated(site, incomparables = NA))
  if (length(twice)) {
    first <- match(site[twice[1]], site)
    arg_error("argument 'sample': site %s is in rows %d and %d; a sample holds each site once (%d rows repeat a site)",
              format(site[twice[1]]), first, twice[1], length(twice))
  }
  invisible()
}

# TRUE for the sites that take part: those `used` marks, else the legacy and
# base sites when the sample has site uses, else all.
taking_part <- function(sample, used) {
  if (!is.null(used)) {
    if (!is_string(used) || !nzchar(used))
      arg_error("argument 'used' must be NULL or the name of a logical column of 'sample'")
    flags <- file_logical(sample[[used]])
    if (!is.logical(flags))
      arg_error("argument 'used': 'sample' has no logical column '%s'", used)
    return(flags %in% TRUE)
  }
  use <- sample[["siteuse"]]
  if (is.null(use)) return(rep(TRUE, nrow(sample)))
  as.character(use) %in% c("legacy", "base")
}

# The sites' inclusion probabilities as the estimates use them: 1 / weight,
# so that a weight adjusted after the design (for sites that did not take
# part) is followed; the column ip only when there is no weight.
site_probabilities <- function(sample) {
  w <- sample[["weight"]]
  if (!is.null(w)) {
    if (!is.numeric(w))
      arg_error("argument 'sample': column 'weight' must be numeric")
    return(structure(1 / as.double(w), column = "weight"))
  }
  ip <- sample[["ip"]]
  if (is.null(ip))
    arg_error("argument 'sample' must have a column 'ip' (inclusion probabilities) or 'weight'")
  if (!is.numeric(ip))
    arg_error("argument 'sample': column 'ip' must be numeric")
  structure(as.double(ip), column = "ip")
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

# The column stratum, blank text as NA: a sample written to a file and read
# back may hold "" where it had no stratum.
sample_strata <- function(sample) {
  stratum <- sample[["stratum"]]
  if (is.null(stratum)) return(rep(NA, nrow(sample)))
  if (is.character(stratum)) stratum[!nzchar(stratum)] <- NA
  stratum
}

# The strata of the sites used, in the design's order: a factor's levels,
# else the order of the design's strata, else the order in which they
# first come in the sample (a sample lists its strata in the design's
# order, and keeps it through a file). NA alone without strata.
stratum_names <- function(stratum, take, design_order = NULL) {
  used <- stratum[take]
  if (all(is.na(used))) return(NA_character_)
  present <- unique(as.character(used))
  order <- if (is.factor(stratum)) levels(stratum) else
    unique(c(as.character(design_order), as.character(stratum[!is.na(stratum)])))
  order[order %in% present]
}

# ---- estimators --------------------------------------------------------------------

# One row of an estimate: its value, the variance of its total, and the
# parts that variance comes from (per stratum h, the values v whose total's
# variance it is), which the change between surveys pairs up.
estimate_row <- function(estimate, parts, strata, opt) {
  var <- sum(vapply(parts, function(p) site_variance(p$v, strata[[p$h]], opt), 0))
  list(estimate = estimate, var = var, parts = parts)
}

# Totals of sum(v / ip), by stratum and for the whole frame.
total_rows <- function(strata, values, opt) {
  totals <- vapply(seq_along(strata), function(h) sum(values[[h]] / strata[[h]]$ip), 0)
  part <- function(h) list(h = h, v = values[[h]])
  rows <- lapply(seq_along(strata), function(h) estimate_row(totals[h], list(part(h)), strata, opt))
  list(rows = rows, whole = estimate_row(sum(totals), lapply(seq_along(strata), part), strata, opt))
}

# Ratio estimates of sum(v / ip) / sum(1 / ip), by stratum and for the whole
# frame, each with the variance of the total of its linearised values.
ratio_estimates <- function(strata, values, opt) {
  totals <- vapply(seq_along(strata), function(h) sum(values[[h]] / strata[[h]]$ip), 0)
  sizes <- vapply(strata, function(s) sum(1 / s$ip), 0)
  part <- function(h, mean, size) list(h = h, v = (values[[h]] - mean) / size)
  rows <- lapply(seq_along(strata), function(h) {
    mean <- totals[h] / sizes[h]
    estimate_row(mean, list(part(h, mean, sizes[h])), strata, opt)
  })
  mean <- sum(totals) / sum(sizes)
  list(rows = rows, whole = estimate_row(mean, lapply(seq_along(strata), part, mean, sum(sizes)), strata, opt))
}

# The proportion of each category: the ratio estimate of its indicator.
category_estimates <- function(sites, opt) {
  lapply(sites$categories, function(cat) {
    ratio_estimates(sites$strata, lapply(sites$strata, function(s) as.double(s$y == cat)), opt)
  })
}

# The rows of an estimate in order: the strata's, then the whole frame's
# last; for a list of blocks (one per category or value), stratum by
# stratum, block by block.
estimate_layout <- function(sites, blocks) {
  stratified <- !is.na(sites$names[1])
  by_stratum <- lapply(seq_along(sites$names), function(h) lapply(blocks, function(b) b$rows[[h]]))
  c(if (stratified) unlist(by_stratum, recursive = FALSE), lapply(blocks, `[[`, "whole"))
}

# The interval around an estimate: normal, or for a share (a proportion, a
# distribution function) the Wilson score interval at the design's
# effective size p (1 - p) / se^2, which stays inside [0, 1]; at a share
# of 0 or 1, or without a variance, the effective size is the number of
# sites.
estimate_interval <- function(estimate, se, n, conf, share = FALSE) {
  z <- stats::qnorm((1 + conf) / 2)
  if (!share) return(list(lower = estimate - z * se, upper = estimate + z * se))
  p <- pmin(pmax(estimate, 0), 1)
  eff <- ifelse(is.finite(se) & se > 0 & p > 0 & p < 1, p * (1 - p) / se^2, n)
  bounds <- vapply(seq_along(p), function(i) wilson_bounds(p[i], eff[i], z), c(0, 0))
  list(lower = bounds[1, ], upper = bounds[2, ])
}

# The result: the strata's rows and then the whole frame's (stratum NA); for
# proportions, `blocks` holds one entry per category and the rows go stratum
# by stratum, category by category.
new_estimate <- function(sites, blocks, opt, kind) {
  n <- vapply(sites$strata, `[[`, 0L, "n")
  stratified <- !is.na(sites$names[1])
  if (kind != "proportion") blocks <- list(blocks)
  rows <- estimate_layout(sites, blocks)
  each <- length(blocks)
  out <- data.frame(stratum = rep(c(if (stratified) sites$names, NA_character_), each = each),
                    stringsAsFactors = FALSE)
  if (kind == "proportion") out$category <- rep(as.character(sites$categories), length(rows) / each)
  estimate <- vapply(rows, `[[`, 0, "estimate")
  se <- sqrt(pmax(vapply(rows, `[[`, 0, "var"), 0))
  count <- rep(c(if (stratified) n, sum(n)), each = each)
  bounds <- estimate_interval(estimate, se, count, opt$conf, share = kind == "proportion")
  out$estimate <- estimate
  out$se <- se
  out$lower <- bounds$lower
  out$upper <- bounds$upper
  out$n <- as.integer(count)
  check_finite(out, sites$y, kind)
  attr(out, "estimator") <- list(kind = kind, y = sites$y, variance = opt$variance, k = opt$k,
                                 conf = opt$conf)
  class(out) <- c("quadrix_estimate", "data.frame")
  out
}

# Values so large that their sums overflow give Inf, and Inf - Inf in the
# variance NaN: say so rather than hand back a row that looks computed.
check_finite <- function(out, y, kind) {
  bad <- !is.finite(out$estimate) | !is.finite(out$se)
  if (any(bad))
    warn(sprintf("the %s of '%s' or its standard error is not finite (%d of %d rows): the values are too large to add up; rescale '%s' (divide it by a power of ten) and estimate again",
                 kind, y, sum(bad), length(bad), y), class = "quadrix_overflow_warning", column = y)
  invisible()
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
    what <- switch(e$kind, total = "Total", mean = "Mean", proportion = "Proportions",
                   cdf = "Distribution function", quantile = "Percentiles")
    how <- variance_label(e$variance, e$k)
    form <- switch(e$kind, proportion = , cdf = "Wilson", quantile = "Woodruff", "normal")
    cat(sprintf("%s of '%s' (%s; %s%% %s intervals)\n", what, e$y, how, format(100 * e$conf), form))
  }
  df <- x
  class(df) <- "data.frame"
  attr(df, "estimator") <- NULL
  if (!is.null(df$stratum)) df$stratum[is.na(df$stratum)] <- "all"
  print(df, ..., row.names = FALSE)
  invisible(x)
}

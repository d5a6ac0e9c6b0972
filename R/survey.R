#' A sample as a design of the survey package
#'
#' `as_svydesign()` turns the sites that take part into a
#' [survey::svydesign()] object with their weights and strata, so that the
#' analyses of the `survey` package (`svytotal()`, `svymean()`,
#' `svyquantile()`, `svyglm()`, `svyby()`, ...) run on a quadrix sample.
#' Its totals and means are quadrix's: the same sites, the same weights
#' (the column `weight`, adjusted or not, or `1 / ip`).
#'
#' @section The variance survey uses:
#' The design is declared with one site per cluster (`ids = ~1`), the
#' sites' weights and the strata, and no finite population correction:
#' `survey` then estimates variances as for sites drawn independently with
#' replacement within each stratum, which is quadrix's
#' `variance = "independent"` (the standard errors agree). That variance
#' ignores the spatial balance of the design, so it overstates the error
#' of a spatially balanced sample, often by a factor of two or more for a
#' smooth surface; quadrix's own estimates with the default variance
#' account for the balance.
#'
#' @param sample a sample from [balanced_sample()] (an `sf` object or a
#'   data frame), or one read back from a file, with its `weight` (or `ip`)
#'   column.
#' @param used `NULL`, or the name of a logical column of `sample` marking
#'   the sites that take part; by default the legacy and base sites (all
#'   sites of a sample without `siteuse`).
#' @return A `survey.design2` object (see [survey::svydesign()]) of the
#'   sites that take part, their attributes as its variables (without the
#'   geometry; an `sf` sample's coordinates as `x` and `y`), stratified by
#'   the column `stratum` when the sites have one.
#' @seealso [estimate_total()]
#' @examples
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   set.seed(5)
#'   g <- expand.grid(x = 1:20, y = 1:20)
#'   sites <- g[sample(nrow(g), 40), ]
#'   sites$weight <- 400 / 40
#'   sites$stratum <- ifelse(sites$x <= 10, "west", "east")
#'   sites$depth <- 2 + sites$x / 5 + stats::rnorm(40, sd = 0.3)
#'   d <- as_svydesign(sites)
#'   survey::svytotal(~depth, d)
#'   estimate_total(sites, "depth", variance = "independent")
#'   survey::svyquantile(~depth, d, quantiles = 0.5)
#' }
#' @export
as_svydesign <- function(sample, used = NULL) {
  if (!requireNamespace("survey", quietly = TRUE))
    abort("as_svydesign() needs the package survey: install it with install.packages(\"survey\")",
          "quadrix_dependency_error", package = "survey")
  if (!is.data.frame(sample) || !nrow(sample))
    arg_error("argument 'sample' must be a data frame or an sf object of sites")
  check_unique_sites(sample)
  take <- taking_part(sample, used)
  if (!any(take)) arg_error("argument 'sample': no site takes part")
  w <- 1 / site_probabilities(sample)
  bad <- take & !(is.finite(w) & w > 0)
  if (any(bad))
    arg_error("argument 'sample': column '%s' must hold a positive number at every site used (site row %d)",
              attr(w, "column"), which(bad)[1])
  stratum <- sample_strata(sample)
  if (!all(is.na(stratum[take])) && anyNA(stratum[take]))
    arg_error("argument 'sample': column 'stratum' is NA at some of the sites used and not at others")
  data <- sample
  if (inherits(sample, "sf")) {
    xy <- sample_xy(sample)
    data <- as.data.frame(sample)
    data[[attr(sample, "sf_column")]] <- NULL
    if (is.null(data$x) && is.null(data$y)) {
      data$x <- xy[, 1]
      data$y <- xy[, 2]
    }
  }
  data <- as.data.frame(data)[take, , drop = FALSE]
  rownames(data) <- NULL
  attr(data, "design") <- NULL
  if (all(is.na(stratum[take])))
    return(survey::svydesign(ids = ~1, weights = as.double(w[take]), data = data))
  data$stratum <- as.character(stratum[take])
  survey::svydesign(ids = ~1, strata = ~stratum, weights = as.double(w[take]), data = data)
}

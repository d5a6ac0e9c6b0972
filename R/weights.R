#' Adjust the weights of the sites that took part
#'
#' Some sites of a design are never visited: the owner refuses, the site
#' cannot be reached, it turns out not to belong to the resource. The sites
#' that took part then represent less of the resource than the design's
#' weights say. `adjust_weights()` scales their weights, group by group,
#' so that they sum to the known size of each group: the weight of the
#' sites that did not take part is spread over those of their group that
#' did. The estimates ([estimate_total()], [estimate_mean()], ...) use the
#' adjusted `weight`.
#'
#' @section The adjustment:
#' In each group \eqn{g} (a stratum by default) of known size \eqn{N_g}
#' (a number of points, a length or an area of the frame), a site \eqn{i}
#' that took part gets the weight
#' \deqn{w_i^* = w_i N_g / \sum_{j \in g} w_j}{w*_i = w_i N_g / sum over j in g of w_j}
#' the sum over the sites of \eqn{g} that took part. The weights of a
#' group keep their ratios and sum to \eqn{N_g}; sites that did not take
#' part get the weight `NA` (they represent nothing any more). A group
#' where no site took part cannot be adjusted and is refused, naming it:
#' merge it with a neighbouring group (`by`) or leave it out of the report.
#'
#' @section Weights of replacement sites:
#' A design with replacements lists, besides its base sites, an
#' over-sample (`siteuse` `"over"`) and near sites (`"near"`). Used in
#' place of base sites that were not visited, they take part with these
#' design weights before the adjustment:
#' \itemize{
#'   \item a near site stands in for the base site it `replaces` and
#'     carries that base site's `ip` and `weight`;
#'   \item an over-sample site carries `1 / ip` with the `ip` of its own
#'     selection (a second draw, given the base sample; see
#'     [balanced_sample()]). Used in place of a base site, it stands for
#'     what that base site would have: `adjust_weights()` starts it from
#'     the base design's weight of its own record, `1 / ip` of the base
#'     design, which the sample's design holds. A sample without its
#'     design (read back from a file) starts it from its own weight: set
#'     its `weight` to the base design's before adjusting.
#' }
#' Mark the sites that took part, base and replacements, in a logical
#' column and name it in `used` (here and in the estimates). Without
#' `used`, the legacy and base sites take part (all sites when the sample
#' has no `siteuse`).
#'
#' @param sample a sample from [balanced_sample()] (an `sf` object or a
#'   data frame) with its `weight` (or `ip`) column, or a sample read back
#'   from a file.
#' @param sizes the known sizes of the groups: a number for the whole frame,
#'   or a vector named by the groups (one number for each group of the
#'   sample).
#' @param by `NULL` (the column `stratum` when the sites that take part
#'   have one, else the whole frame as one group) or the name of a column
#'   of `sample` whose values are the groups.
#' @param used `NULL`, or the name of a logical column of `sample` marking
#'   the sites that took part.
#' @return `sample` with the adjusted `weight` and the design's weight kept
#'   in `old_weight` (kept as it is when `sample` already has one, so that a
#'   second adjustment starts from the design again).
#' @seealso [estimate_total()]
#' @examples
#' # 600 wells in the two halves of a square.
#' set.seed(3)
#' wells <- data.frame(x = runif(600), y = runif(600))
#' wells$half <- ifelse(wells$x < 0.5, "west", "east")
#' wells <- sf::st_as_sf(wells, coords = c("x", "y"))
#' s <- balanced_sample(wells, c(west = 6, east = 6), strata = "half",
#'                      n_over = 2, n_near = 1)
#' # Two base sites of the west are refused: one is replaced by its near
#' # site, the other by the first over-sample site of the west.
#' west <- s$site[s$siteuse == "base" & s$stratum == "west"]
#' s$visited <- s$siteuse == "base" & !s$site %in% west[c(2, 5)]
#' s$visited[s$siteuse == "near" & s$replaces %in% west[2]] <- TRUE
#' s$visited[which(s$siteuse == "over" & s$stratum == "west")[1]] <- TRUE
#' # The number of wells of each half is known: the sizes of the groups.
#' sizes <- table(wells$half)
#' sizes
#' a <- adjust_weights(s, sizes, used = "visited")
#' sf::st_drop_geometry(a[a$visited, c("siteuse", "stratum", "old_weight", "weight")])
#' tapply(a$weight, a$stratum, sum, na.rm = TRUE)
#' @export
adjust_weights <- function(sample, sizes, by = NULL, used = NULL) {
  if (!is.data.frame(sample) || !nrow(sample))
    arg_error("argument 'sample' must be a data frame or an sf object of sites")
  take <- taking_part(sample, used)
  # A sample adjusted before starts again from the design's weights.
  w <- if (is.numeric(sample[["old_weight"]])) structure(as.double(sample[["old_weight"]]), column = "old_weight") else
    1 / site_probabilities(sample)
  group <- weight_groups(sample, by, take)
  if (!is.numeric(sizes) || !length(sizes) || any(!is.finite(sizes)) || any(sizes <= 0))
    arg_error("argument 'sizes' must be positive numbers, the known sizes of the groups")
  names_g <- unique(group[!is.na(group)])
  if (is.null(group)) {
    if (length(sizes) != 1)
      arg_error("argument 'sizes' must be one number, the size of the whole frame, when the sample has no groups")
    group <- rep("all", nrow(sample))
    names_g <- "all"
    sizes <- c(all = unname(sizes))
  } else {
    if (is.null(names(sizes)) || anyNA(names(sizes)) || anyDuplicated(names(sizes)))
      arg_error("argument 'sizes' must be named by the groups of '%s': %s", attr(group, "column"),
                paste0("'", names_g, "'", collapse = ", "))
    missing <- setdiff(names_g, names(sizes))
    if (length(missing))
      arg_error("argument 'sizes' has no size for %s of '%s'", paste0("'", missing, "'", collapse = ", "),
                attr(group, "column"))
    extra <- setdiff(names(sizes), names_g)
    if (length(extra))
      arg_error("argument 'sizes' names %s, which %s no group of '%s' in the sample (its groups: %s)",
                paste0("'", extra, "'", collapse = ", "), if (length(extra) == 1) "is" else "are",
                attr(group, "column"), paste0("'", names_g, "'", collapse = ", "))
  }
  over <- which(take & as.character(sample[["siteuse"]] %||% "") == "over")
  base_w <- base_design_weights(sample, over)
  design_w <- w
  if (!is.null(base_w)) w[over] <- base_w
  bad <- take & !(is.finite(w) & w > 0)
  if (any(bad))
    arg_error("argument 'sample': column '%s' must hold a positive number at every site that took part (site row %d)",
              attr(w, "column"), which(bad)[1])
  new <- rep(NA_real_, nrow(sample))
  for (g in names_g) {
    rows <- which(take & group == g)
    if (!length(rows))
      abort(sprintf("no site of %s took part: its weights cannot be adjusted; merge it with another group (argument 'by') or leave it out",
                    if (identical(g, "all")) "the sample" else sprintf("group '%s'", g)),
            "quadrix_weights_error", group = g)
    new[rows] <- w[rows] * (sizes[[g]] / sum(w[rows]))
  }
  if (is.null(sample[["old_weight"]])) sample[["old_weight"]] <- as.double(design_w)
  sample[["weight"]] <- new
  sample
}

# The group of each site: the column `by`, else the strata when the sites
# taking part have them; NULL for one group. Every site taking part has one.
weight_groups <- function(sample, by, take) {
  if (is.null(by)) {
    stratum <- sample_strata(sample)
    if (all(is.na(stratum[take]))) return(NULL)
    by <- "stratum"
    column <- stratum
  } else {
    if (!is_string(by) || !nzchar(by))
      arg_error("argument 'by' must be NULL or the name of a column of 'sample'")
    if (!by %in% names(sample) || (inherits(sample, "sf") && identical(by, attr(sample, "sf_column"))))
      arg_error("argument 'by': 'sample' has no column '%s'", by)
    column <- sample[[by]]
  }
  group <- as.character(column)
  if (anyNA(group[take]))
    arg_error("argument 'by': column '%s' is NA at site row %d, which took part", by, which(take & is.na(group))[1])
  structure(group, column = by)
}

# The base design's weights of the records of the sites in `rows`, from
# the design the sample carries (each record's base inclusion density);
# NULL without it.
base_design_weights <- function(sample, rows) {
  design <- attr(sample, "design")
  id <- sample[["id"]]
  if (!length(rows) || is.null(design$ip) || !is.numeric(id) || length(design$ip) != design$records)
    return(NULL)
  p <- design$ip[id[rows]]
  ifelse(is.finite(p) & p > 0, 1 / p, NA_real_)
}

`%||%` <- function(a, b) if (is.null(a)) b else a


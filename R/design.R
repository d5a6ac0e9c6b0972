# Complete designs: strata, categories, legacy sites, a minimum distance
# between sites and replacement sites, built on draw_sites() and the
# building blocks of design-features.R. design_plan() checks every argument
# against the frame and computes each stratum's inclusion densities before
# anything is drawn; complete_design() draws and assembles the sites.

#' @name balanced_sample
#' @rdname balanced_sample
#' @param strata `NULL`, or the name of an attribute column whose values are
#'   the strata. `n` is then a vector of sizes named by the strata, one for
#'   every stratum of the frame, and each stratum is designed on its own
#'   records with exactly its size.
#' @param categories,category_n `NULL`, or the name of an attribute column
#'   of categories with, in `category_n`, the expected number of sites of
#'   each category: a vector named by the categories that sums to `n` (with
#'   `strata`, a list of such vectors named by the strata). The records of a
#'   category share its expected size in proportion to their `weights`.
#' @param legacy `NULL`, or the name of a logical attribute column of a
#'   point frame marking the sites of an earlier survey, all kept in the
#'   base sample.
#' @param min_dist `NULL`, or the least distance, in the frame's units,
#'   between any two sites of the base sample (legacy sites included).
#' @param max_try kept so that earlier calls run: the minimum distance is
#'   now built into the draw, which needs no retries (a whole number of at
#'   least 1, not used).
#' @param n_over the number of over-sample sites: one number for every
#'   stratum, or with `strata` a vector named by the strata.
#' @param n_near the number of near replacement sites of every base site
#'   (point frames).
#' @param panels `NULL`, or the sizes of the panels of a design without
#'   strata: a vector of whole numbers named by the panels that sums to
#'   `n`, such as `c(y2026 = 30, y2027 = 30, y2028 = 30)`.
#' @details
#' \subsection{Strata}{
#' With `strata`, every stratum is a design of its own: its grid is laid over
#' its records alone and it gets exactly its size. The sites come stratum by
#' stratum, in the order of the names of `n`.
#' }
#' \subsection{Categories}{
#' With `categories`, a record of category c gets the inclusion density
#' `category_n[c] * w / sum(w * size)`, the sum over the records of c (of
#' the stratum), `w` the record's weight and `size` 1 for a point, the
#' length of a line or the area of a polygon: the expected number of sites
#' of each category is its size. Points need every probability at most 1.
#' }
#' \subsection{Legacy sites}{
#' Legacy sites get inclusion probability 1 and are all in the base sample
#' (site use `"legacy"`); the other points keep an expected `n - L` sites
#' between them, `L` the number of legacy sites (of the stratum). The
#' probabilities are lowered where legacy sites already stand, following
#' Foster et al. (2017): each legacy site stands for `1 - p` sites more than
#' the design gave its surroundings (`p` its probability without legacy
#' sites), and that excess is taken from the nearest other points, nearest
#' first. Drawn on the one line of cells, a point of probability 1 takes
#' exactly one systematic position, so the legacy sites take the places of
#' the sites their surroundings would have had and the whole base sample
#' stays balanced.
#' }
#' \subsection{Minimum distance}{
#' With `min_dist`, the base sample is built from the candidates of a design
#' of more sites on the same densities (twice as many, then four times more
#' while they do not suffice, up to every point of positive weight; for
#' lines and polygons up to 64 times as many): walked in their balanced
#' order, each candidate is kept unless it lies within `min_dist` of a site
#' kept before it (the legacy sites, kept first, and the sites of the strata
#' drawn before). The sample keeps `n` sites whenever the walk finds them;
#' when the frame cannot hold `n` sites that far apart, a warning (class
#' `quadrix_min_dist_warning`, with fields `found` and `n`) says how many
#' were found, and the sample is filled up with the candidates passed over,
#' in their order. The stated `ip` stay those of the design without the
#' distance: the walk moves the realised frequencies away from them, most
#' where points crowd. Measured by `bench/min-dist.R` (a jittered lattice of
#' 200 points 10 apart with a clump of 20 points in a 4 x 4 square, `n =
#' 12`, 4,000 designs), realised frequency over stated `ip`: without
#' `min_dist` the lattice points' ratios run from 0.89 to 1.12 (5\% and 95\%
#' quantiles, chance alone) and the clump's mean is 1.01; with `min_dist =
#' 20` (half the spacing of 12 sites spread evenly) they run from 0.56 to
#' 1.24 and the clump's points are drawn 0.65 times as often as stated; with
#' `min_dist = 30`, from 0.52 to 1.57 and 0.44. Estimates that need exact
#' `ip` should not use `min_dist`.
#' }
#' \subsection{Replacement sites}{
#' With `n_over`, the base sample of each stratum is drawn first, on its
#' own: it is exactly the design of size `n` (the same sites, for the same
#' seed, as without an over-sample), so its `ip` are exact whatever
#' `n_over` is. The over-sample (site use `"over"`) is a second systematic
#' draw of `n_over` sites, in a balanced order of its own, to be used in
#' that order. On points it is drawn from the points the base sample left
#' (legacy sites left out too), in proportion to the weights of the base
#' design (by category), taking points with certainty as the base design
#' does: an over site's `ip` is its inclusion probability in that second
#' draw given the base sample, `n_over * w / sum(w)` over the points left,
#' which is what the weight of a used replacement is to be adjusted from.
#' Lines and polygons are drawn again whole, with densities scaled to
#' `n_over`. With `n_near`, every
#' site of the base sample (legacy sites included) of a point frame gets the
#' `n_near` points of its stratum nearest to it among those of positive
#' weight that are neither base nor legacy sites (site use `"near"`, nearest
#' first, ties by frame order; `replaces` is the `site` of the base site).
#' }
#' \subsection{Panels}{
#' With `panels`, the base sample (the same sites as without panels) is
#' divided along the design's line: its `n` positions take a pattern of
#' the panels turned by a random offset, the positions of each panel spread
#' evenly through it. With P panels of one size, panel j is every P-th
#' position from the offset, a systematic sample along the line in itself:
#' an exact spatially balanced design of its size. Whatever the sizes, a
#' record's inclusion probability in panel j is its `ip` times `n_j / n`,
#' stated in the column `panel_ip` beside the `panel` column (over sites
#' have no panel; a near site has the panel of the site it replaces). A
#' revisit pattern is a table of the visits of the panels: each panel is a
#' sample of its own, to be estimated with its `panel_ip`, and the panels of
#' one visit together with theirs summed.
#' }
#' \subsection{Site columns}{
#' `siteuse` is `"legacy"`, `"base"`, `"over"` or `"near"`; `replaces` is NA
#' but for near sites; `stratum` and `category` are the site's (NA without
#' them). `ip` is the inclusion density of the site's record in the base
#' design (strata, categories, certain points and legacy sites accounted
#' for); an over site has the one of the second draw it came from, and a near site
#' the `ip` and `weight` of the base site it replaces. `site` numbers run
#' from 1 over the legacy and base sites, then the over sites, then the near
#' sites.
#' }
#' @references Stevens, D. L. and Olsen, A. R. (2004). Spatially balanced
#'   sampling of natural resources. Journal of the American Statistical
#'   Association 99:262-278.
#'
#'   Foster, S. D., Hosack, G. R., Lawrence, E., Przeslawski, R., Hedge, P.,
#'   Caley, M. J., Barrett, N. S., Williams, A., Li, J., Lynch, T., Dambacher,
#'   J. M., Sweatman, H. P. A. and Hayes, K. R. (2017). Spatially balanced
#'   designs that incorporate legacy sites. Methods in Ecology and Evolution
#'   8:1433-1442.
#' @examples
#' path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
#' nc <- design_frame(path)
#'
#' # Strata of their own sizes, with two over-sample sites in each.
#' nc$data$region <- ifelse(nc$data$CNTY_ID < 1950, "north", "south")
#' set.seed(3)
#' st <- balanced_sample(nc, c(north = 6, south = 4), strata = "region",
#'                       n_over = 2, quiet = TRUE)
#' st
#'
#' # Expected sizes by category, sites at least 30 km apart.
#' nc$data$size <- ifelse(nc$data$AREA > 0.15, "large", "small")
#' set.seed(4)
#' ct <- balanced_sample(nc, 10, categories = "size",
#'                       category_n = c(large = 6, small = 4),
#'                       min_dist = 30000, quiet = TRUE)
#' table(ct$category)
#'
#' # Legacy sites and two near replacements per base site, on points.
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   towns <- suppressWarnings(sf::st_centroid(sf::st_read(path, quiet = TRUE)))
#'   towns$visited <- towns$NAME %in% c("Wake", "Ashe")
#'   set.seed(5)
#'   lg <- balanced_sample(towns, 8, legacy = "visited", n_near = 2, quiet = TRUE)
#'   print(lg, rows = 12)
#' }
#'
#' # Three panels of ten counties, visited in rotation: panel y1 in years
#' # 1, 4, 7, y2 in years 2, 5, 8, y3 in years 3, 6, 9.
#' set.seed(6)
#' pn <- balanced_sample(nc, 30, panels = c(y1 = 10, y2 = 10, y3 = 10))
#' table(pn$panel)
#' visits <- data.frame(year = 2026:2034, panel = rep(c("y1", "y2", "y3"), 3))
#' first_year <- pn[pn$panel == visits$panel[1], ]
#' # One panel alone estimates the frame's area (its sites' 1 / panel_ip).
#' c(panel = sum(1 / first_year$panel_ip), frame = sum(nc$size))
NULL

# ---- the plan ---------------------------------------------------------------------------

# Every argument checked against the frame, and per stratum: its records,
# its sizes, the densities of its base design and those it is drawn with.
#
# The records are grouped by stratum in one native pass, which also sums
# each stratum's weights; a stratum that needs nothing but its weights
# scaled (no category, legacy site or certain point, and its sizes within
# its points and the grid's levels) is checked from those sums alone. With
# `lean`, such a stratum's entry of `strata` is left NULL, to be made by
# stratum_plan() only where a design draws it on its own; every other
# stratum is planned here, in the order of the strata, so that the
# messages and refusals come as they would stratum by stratum.
design_plan <- function(fr, n, weights, strata, categories, category_n, legacy, min_dist, max_try,
                        n_over, n_near, max_level, panels = NULL, lean = FALSE) {
  point <- fr$type == "point"
  # Equal weights on points that all have coordinates: every weight, every
  # measure and (without strata) every density is one value, held as such
  # until a vector of them is read.
  unit <- point && is.null(weights) && !has_empty(fr)
  if (unit) {
    w <- .Call(C_constantVector, 1, as.double(fr$N))
  } else {
    w <- frame_weights(weights, fr)
    if (has_empty(fr)) w[fr$empty] <- 0
  }
  stratum <- attribute_column(fr, strata, "strata")
  # Weights of 1 each are not read as a vector.
  groups <- if (!is.null(stratum)) stratum_groups(n, stratum, if (!unit) w, if (!point) fr$size)
  names_h <- if (is.null(stratum)) NA_character_ else names(n)
  size <- if (is.null(stratum)) c(n) else as.integer(round(unname(n)))
  over <- per_stratum(n_over, names_h, "n_over")
  cat_col <- attribute_column(fr, categories, "categories")
  if (is.null(cat_col) && !is.null(category_n))
    arg_error("argument 'category_n' needs 'categories', the column of the categories")
  if (!is.null(cat_col) && is.null(category_n))
    arg_error("argument 'category_n' must give the expected size of each category of 'categories'")
  if (!is.null(cat_col)) category_n <- category_sizes(category_n, names_h)
  leg <- legacy_column(fr, legacy)
  if (!is.null(min_dist)) check_min_dist(min_dist)
  if (!is_whole(max_try) || max_try < 1) arg_error("argument 'max_try' must be a whole number of at least 1")
  if (!is_whole(n_near) || n_near < 0) arg_error("argument 'n_near' must be a whole number of at least 0")
  if (n_near > 0 && !point) arg_error("argument 'n_near': near sites need a point frame")
  panels <- panel_sizes(panels, n, strata, min_dist)

  H <- length(names_h)
  simple <- logical(H)
  if (!is.null(groups) && is.null(cat_col)) {
    L <- if (is.null(leg)) integer(H) else tabulate(groups$code[leg], H)
    mass <- groups$mass
    simple <- L == 0 & groups$positive > 0 & mass > 0 & levels_fit(size, max_level) &
      (over == 0 | levels_fit(pmax(over, 1L), max_level))
    if (point) {
      # The points hold the sites, and none needs certainty: the largest
      # density, the largest weight scaled as every weight is, at most 1.
      simple <- simple & groups$positive >= size + over &
        !(size * (groups$top * (size / mass)) > size * (1 + 1e-12))
    }
  }
  # The records stratum after stratum, in frame order within one (a
  # stable order of the codes), where a stratum is planned here.
  if (!is.null(groups)) groups$unit <- unit
  if (!is.null(groups) && !(lean && all(simple))) groups$order <- order(groups$code, method = "radix")
  # The coordinates are copied only for the legacy sites' inclusion in a
  # stratum, when first asked for: the whole frame's searches its index.
  delayedAssign("xy", if (point && !is.null(leg)) cbind(fr$native$x, fr$native$y) else NULL)
  plans <- vector("list", H)
  for (h in seq_len(H)) {
    if (simple[h] && lean) next
    rec <- if (is.na(names_h[h])) seq_len(fr$N) else stratum_records(groups, h)
    # Without strata every record is the stratum's: its values are taken
    # whole rather than copied by index.
    w_h <- if (is.na(names_h[h])) w else w[rec]
    size_h <- if (is.na(names_h[h])) fr$size else fr$size[rec]
    label <- if (is.na(names_h[h])) "" else sprintf(" (stratum '%s')", names_h[h])
    in_h <- function(code) {
      withCallingHandlers(code, quadrix_argument_error = function(e) {
        if (nzchar(label)) arg_error("%s%s", conditionMessage(e), label)
      })
    }
    L <- if (is.null(leg)) 0L else if (is.na(names_h[h])) sum(leg) else sum(leg[rec])
    if (L > size[h]) arg_error("argument 'legacy' marks %d sites, more than n = %d%s", L, size[h], label)
    if (!unit && !(max(w_h) > 0)) {
      if (is.na(names_h[h])) arg_error("argument 'weights': no record has a positive weight")
      arg_error("argument 'weights': no record of stratum '%s' has a positive weight", names_h[h])
    }
    cn <- if (is.null(cat_col)) NULL else category_n[[h]]
    lf <- if (L > 0 && is.na(names_h[h])) leg else if (L > 0) leg[rec] else .Call(C_constantVector, FALSE, as.double(length(rec)))
    # The densities of the base design in proportion to the weights (by
    # category), before certain points and legacy sites: the over-sample
    # is drawn in proportion to them too.
    # Equal weights and measures are passed as none: the densities are then
    # the categories' shares alone, with no pass over the weights.
    rel <- if (!is.null(cn)) {
      in_h(category_weights(size[h], if (is.na(names_h[h])) cat_col else cat_col[rec], cn,
                            if (!unit) w_h, if (!unit) size_h))
    } else if (unit && is.na(names_h[h])) {
      # Weights and measures of 1: the mass is the count, and every density
      # the one value 1 * (n / N).
      .Call(C_constantVector, 1 * (size[h] / as.double(fr$N)), as.double(fr$N))
    } else {
      mass <- sum(w_h * size_h)
      if (!(mass > 0)) arg_error("argument 'weights': the records%s have no extent", label)
      w_h * (size[h] / mass)
    }
    # Densities of one value (equal weights on every point, no strata, and
    # no categories or categories of one share each) are all positive and
    # none passes 1 (the points hold the sites): they are not read.
    constant <- unit && is.na(names_h[h]) && (is.null(cn) || !is.null(.Call(C_constantValueOf, rel)))
    base <- rel
    certain <- integer(0)
    if (point) {
      # The points of positive weight, and the legacy sites of none.
      check_fit(if (L > 0) positive_count(rel) + sum(!(rel[which(lf)] > 0)) else if (constant) fr$N else positive_count(rel),
                size[h], over[h], label)
      if (is.null(cn) && !constant && needs_certainty(rel, size[h], total = size[h], top = max(rel))) {
        cu <- certainty_ip(rel, size[h])
        base <- cu$ip
        certain <- rec[cu$certain]
        certainty_message(certain, label)
      }
    }
    check_max_level(max_level, size[h])
    if (over[h] > 0) check_max_level(max_level, over[h])
    if (L > 0 && !length(certain)) {
      base <- legacy_ip_placed(if (max(base) > 1) pmin(base, 1) else base, lf, size[h],
                               if (is.na(names_h[h])) xy else xy[rec, , drop = FALSE],
                               index = if (point && is.na(names_h[h])) frame_index(fr),
                               empty = if (point && any(fr$empty)) fr$empty[rec])
    } else if (L > 0) {
      # The certain points keep their probability 1: the legacy sites take
      # the places of the others' sites.
      free <- !(rec %in% certain)
      base[free] <- legacy_ip_placed(pmin(base[free], 1), lf[free], size[h] - length(certain),
                                     xy[rec[free], , drop = FALSE],
                                     empty = if (point && any(fr$empty)) fr$empty[rec[free]])
    }
    # Drawn on the weights themselves when they give the densities by
    # scaling alone, so that a design without categories, certain points or
    # legacy sites is the plain design of the stratum's weights, draw for
    # draw.
    plain <- is.null(cn) && L == 0 && !length(certain)
    plans[[h]] <- list(name = names_h[h], records = rec, n = size[h], over = over[h], legacy = L,
                       legacy_flags = lf, base = base, rel = rel, size = size_h,
                       draw = if (plain) w_h else base, plain = plain, certain = certain,
                       constant = constant, constant_base = constant && L == 0,
                       unit = plain && point && is.null(weights) && is.na(names_h[h]))
  }
  list(strata = plans, names = names_h, sizes = size, over = over, simple = simple, groups = groups,
       weights = w, unit = unit, stratum = stratum, category = cat_col,
       legacy = leg, min_dist = min_dist, max_try = as.integer(max_try), n_near = as.integer(n_near),
       strata_column = strata, categories_column = categories, panels = panels)
}

# The count of positive values of a non-negative vector, without a vector
# of tests when all are.
positive_count <- function(x) if (min(x) > 0) length(x) else sum(x > 0)

# Stratum h of a plan, as design_plan() plans it: a lean plan's entry made
# for a stratum of weights scaled alone, from its records.
stratum_plan <- function(fr, plan, h) {
  p <- plan$strata[[h]]
  if (!is.null(p)) return(p)
  rec <- stratum_records(plan$groups, h)
  w_h <- plan$weights[rec]
  size_h <- fr$size[rec]
  rel <- w_h * (plan$sizes[h] / sum(w_h * size_h))
  list(name = plan$names[h], records = rec, n = plan$sizes[h], over = plan$over[h], legacy = 0L,
       legacy_flags = logical(length(rec)), base = rel, rel = rel, size = size_h, draw = w_h,
       plain = TRUE, certain = integer(0), unit = FALSE)
}

# The records of stratum h (in frame order) of stratum_groups(), once their
# order is known.
stratum_records <- function(groups, h) {
  from <- groups$starts[h]
  groups$order[seq.int(from + 1L, length.out = groups$starts[h + 1L] - from)]
}

# Whether the starting level of the grid for each of `sizes` sites is in
# range and within max_level (check_max_level()'s test).
levels_fit <- function(sizes, max_level) {
  start <- as.integer(ceiling(log(sizes) / log(4)))
  start[start == 0L] <- 1L
  start <= 12L & max_level >= start
}

# The strata in the order of the names of n, each with a size: the records
# grouped by stratum in one native pass (with, per stratum, the records of
# positive weight `w`, the sum of w times `measure` and the largest w), the
# strata named by n that have no record and the values of the column that
# n does not name refused.
stratum_groups <- function(n, stratum, w, measure = NULL) {
  if (!is.numeric(n) || !length(n) || is.null(names(n)) || anyNA(names(n)) || any(!nzchar(names(n))) ||
      anyDuplicated(names(n)) || anyNA(n) || any(!is.finite(n)) || any(n != round(n)) || any(n < 1) ||
      any(n > .Machine$integer.max))
    arg_error("argument 'n' must be a vector of whole numbers of at least 1 named by the strata, each name once")
  g <- .Call(C_strataGroups, stratum, names(n), w, if (!is.null(measure)) as.double(measure), NULL, NULL)
  absent <- names(n)[diff(g$starts) == 0L]
  if (length(absent)) arg_error("argument 'n' names strata with no records: %s", quoted(absent))
  if (length(g$unnamed)) arg_error("argument 'n' has no size for the strata %s", quoted(g$unnamed))
  g
}

# The values of an attribute column named by argument `arg`, NULL for NULL.
attribute_column <- function(fr, column, arg) {
  if (is.null(column)) return(NULL)
  if (!is_string(column))
    arg_error("argument '%s' must be NULL or the name of a column of the frame's attributes", arg)
  if (!(column %in% names(fr$data))) column_error(arg, column, names(fr$data))
  values <- fr$data[[column]]
  if (anyNA(values)) arg_error("argument '%s': column '%s' has missing values", arg, column)
  as.character(values)
}

# One number for every stratum, or (with strata) a vector named by them.
per_stratum <- function(x, names_h, arg) {
  ok <- is.numeric(x) && length(x) >= 1 && !anyNA(x) && all(is.finite(x)) && all(x == round(x)) &&
    all(x >= 0) && all(x <= .Machine$integer.max)
  if (ok && length(x) == 1 && is.null(names(x))) return(rep(as.integer(x), length(names_h)))
  if (ok && !anyNA(names_h) && !is.null(names(x)) && setequal(names(x), names_h) && !anyDuplicated(names(x)))
    return(as.integer(x[names_h]))
  arg_error("argument '%s' must be a whole number of at least 0, or with strata one such number named by each stratum",
            arg)
}

# category_n as a list of one vector per stratum, in the strata's order.
category_sizes <- function(category_n, names_h) {
  if (is.na(names_h[1])) {
    if (is.list(category_n))
      arg_error("argument 'category_n' must be a vector of sizes named by the categories; a list is for strata")
    return(list(category_n))
  }
  if (!is.list(category_n) || is.null(names(category_n)) || !setequal(names(category_n), names_h) ||
      anyDuplicated(names(category_n)))
    arg_error("argument 'category_n' must be a list of vectors of sizes named by the categories, one named by each stratum")
  unname(category_n[names_h])
}

legacy_column <- function(fr, legacy) {
  if (is.null(legacy)) return(NULL)
  if (is_string(legacy) && !(legacy %in% names(fr$data))) column_error("legacy", legacy, names(fr$data))
  if (!is_string(legacy) ||
      !is.logical(fr$data[[legacy]]))
    arg_error("argument 'legacy' must be NULL or the name of a logical column of the frame's attributes")
  if (fr$type != "point") arg_error("argument 'legacy': legacy sites need a point frame")
  flags <- fr$data[[legacy]]
  if (anyNA(flags)) arg_error("argument 'legacy': column '%s' has missing values", legacy)
  if (any(fr$empty[which(flags)])) arg_error("argument 'legacy': a legacy site has no coordinates")
  flags
}

# A point frame (or stratum) of `count` points of positive weight holds at
# most that many sites: the base sample, and then the over-sample drawn
# from the points the base sample left.
check_fit <- function(count, n, over, label) {
  if (n > count) {
    arg_error("argument 'n' must be at most %d for this frame%s, the number of its points of positive weight",
              as.integer(count), label)
  }
  if (n + over > count) {
    arg_error("argument 'n_over' must be at most %d for this frame%s: the over-sample is drawn from the %d points of positive weight the base sample leaves",
              as.integer(count - n), label, as.integer(count - n))
  }
  invisible()
}

# The error for a column that is not there: the columns the frame has, and
# the nearest of them by spelling when one is close.
column_error <- function(arg, column, columns, what = "column") {
  hint <- ""
  if (length(columns)) {
    d <- drop(utils::adist(column, columns, ignore.case = TRUE))
    near <- columns[which.min(d)]
    if (min(d) <= max(2, nchar(column) %/% 3)) hint <- sprintf("; did you mean '%s'?", near)
  }
  listed <- if (length(columns)) paste0(" (its columns: ", quoted(columns), ")") else " (it has no attribute columns)"
  arg_error("argument '%s': the frame has no %s '%s'%s%s", arg, what, column, listed, hint)
}

# ---- the plain design --------------------------------------------------------------------

# A design of one stratum with no category, legacy site, minimum distance or
# replacement site, and valid max_try, n_over and n_near (those it ignores).
is_plain_design <- function(strata, categories, category_n, legacy, min_dist, max_try, n_over, n_near) {
  is.null(strata) && is.null(categories) && is.null(category_n) && is.null(legacy) && is.null(min_dist) &&
    is_whole(max_try) && max_try >= 1 && is_whole(n_over) && n_over == 0 && is.null(names(n_over)) &&
    is_whole(n_near) && n_near == 0
}

# The plain design without the plan of strata: the same checks, in the
# same order, and the same draw as design_plan() and complete_design() make
# for it, so the sample is identical to theirs, column for column.
plain_design <- function(fr, n, weights, max_level, quiet) {
  # Equal weights on points need no vector of them: a point with
  # coordinates weighs 1 and measures 1, an empty one 0, and draw_sites()
  # checks that some point has coordinates and that n fits.
  unit <- is.null(weights) && fr$type == "point"
  w <- NULL
  certain <- NULL
  if (!unit) {
    w <- frame_weights(weights, fr)
    if (any(fr$empty)) w[fr$empty] <- 0
    if (!any(w > 0)) arg_error("argument 'weights': no record has a positive weight")
    # A point measures 1, an empty one 0 (and weighs 0 by now).
    extent <- if (fr$type == "point") sum(w) else sum(w * fr$size)
    if (!(extent > 0)) arg_error("argument 'weights': the records have no extent")
    if (fr$type == "point") {
      check_fit(sum(w > 0), n, 0L, "")
      if (needs_certainty(w, n)) {
        certain <- certainty_ip(w, n)
        certainty_message(certain$certain)
        w <- certain$ip
      }
    }
  }
  s <- draw_sites(fr, n, w, max_level, quiet)
  id <- s$id
  na_chr <- rep(NA_character_, n)
  extra <- list(siteuse = rep("base", n), replaces = rep(NA_integer_, n), stratum = na_chr,
                category = na_chr)
  if (unit) {
    # Held as the one value until it is read when every point has
    # coordinates; an empty point has probability 0.
    if (s$used < fr$N) {
      ip <- rep(1 / s$sint, fr$N)
      ip[fr$empty] <- 0
    } else {
      ip <- .Call(C_constantVector, 1 / s$sint, as.double(fr$N))
    }
    site_ip <- rep(1 / s$sint, n)
    site_weight <- rep(s$sint, n)
  } else if (!is.null(certain)) {
    # Drawn on the probabilities themselves: they are stated as they are,
    # 1 for the certain points.
    ip <- w
    site_ip <- w[id]
    site_weight <- 1 / site_ip
  } else {
    ip <- w / s$sint
    site_ip <- as.double(w[id] / s$sint)
    site_weight <- as.double(s$sint / w[id])
  }
  design <- list(source = fr$source, type = fr$type, n = n, records = fr$N, used = s$used,
                 total = s$total, level = s$level, cell = s$cell, sint = s$sint,
                 prj = fr$prj_file, crs = fr$crs, frame = fr, ip = ip,
                 strata = new_data_frame(list(stratum = NA_character_, level = s$level, cell = s$cell,
                                              sint = s$sint)))
  sample_result(fr, as.double(s$x), as.double(s$y), id, site_ip, site_weight, design, extra)
}

# A data frame of equal-length columns, built without data.frame()'s
# conversions: compact row names, names as given.
new_data_frame <- function(columns) {
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1]])))
}

# ---- drawing and assembling -------------------------------------------------------------

# Stratum by stratum: the base sample, an exact design of its size (with
# min_dist, the walk of draw_spaced()), then the over-sample drawn from the
# records the base sample left.
complete_design <- function(fr, plan, max_level, quiet) {
  if (strata_at_once(fr, plan, quiet)) return(draw_point_strata(fr, plan, max_level))
  taken <- matrix(numeric(0), 0, 2)
  drawn <- vector("list", length(plan$strata))
  short <- NULL
  if (!is.null(plan$groups) && is.null(plan$groups$order))
    plan$groups$order <- order(plan$groups$code, method = "radix")
  step <- progress_bar(length(plan$strata), "Drawing the strata")
  for (h in seq_along(plan$strata)) {
    p <- stratum_plan(fr, plan, h)
    if (is.null(plan$min_dist)) {
      b <- draw_base(fr, p, max_level, quiet)
    } else {
      b <- draw_spaced(fr, p, plan$min_dist, taken, max_level, quiet)
      taken <- rbind(taken, cbind(b$x, b$y))
      if (b$found < p$n) short <- rbind(short, c(found = b$found, n = p$n))
    }
    # The panels take the base sites' positions on the line, from a random
    # turn of their pattern, before the over-sample is drawn.
    panel <- if (!is.null(plan$panels)) panel_of(b$position, plan$panels) else rep(NA_integer_, length(b$id))
    o <- draw_over(fr, p, b$id, max_level, quiet)
    drawn[[h]] <- list(x = c(b$x, o$x), y = c(b$y, o$y), id = c(b$id, o$id),
                       use = c(b$use, rep("over", length(o$id))), ip = c(b$ip, o$ip),
                       weight = c(b$weight, 1 / o$ip), panel = c(panel, rep(NA_integer_, length(o$id))),
                       grid = b$grid, plan = p, base_ip = b$base_ip)
    step()
  }
  if (!is.null(short)) {
    found <- sum(short[, "found"])
    n <- sum(short[, "n"])
    warn(sprintf("the frame cannot hold %d sites %s apart: %d were found that far apart; the other %d are the next candidates in balanced order",
                 n, format(plan$min_dist), found, n - found),
         class = "quadrix_min_dist_warning", found = found, n = n, min_dist = plan$min_dist)
  }
  assemble_sites(fr, plan, drawn)
}

# Whether the strata of a plan are drawn in native calls of many strata
# each (draw_point_strata()): the base samples alone of a quiet design on
# points, with neither a minimum distance nor replacement sites.
strata_at_once <- function(fr, plan, quiet) {
  quiet && fr$type == "point" && !is.null(plan$groups) && is.null(plan$min_dist) &&
    plan$n_near == 0L && all(plan$over == 0L)
}

# The base samples of every stratum of a point frame, drawn stratum after
# stratum in a few native calls of many strata each: each stratum is the
# design of its size on its records alone, with the draws of draw_base(),
# in its order, so the sample is the one complete_design() draws stratum by
# stratum, column for column. A stratum of weights scaled alone is drawn on
# its weights, every other on the densities of its plan.
draw_point_strata <- function(fr, plan, max_level) {
  g <- plan$groups
  H <- length(plan$names)
  w <- plan$weights
  changed <- which(!plan$simple)
  changed <- changed[!vapply(plan$strata[changed], `[[`, NA, "plain")]
  # Weights of 1 each (one value held) are passed as none, and read so.
  unit <- !length(changed) && identical(plan$groups$unit, TRUE)
  draw <- if (unit) NULL else w
  for (h in changed) draw[plan$strata[[h]]$records] <- plan$strata[[h]]$draw
  native <- design_coordinates(fr)
  sizes <- as.integer(plan$sizes)
  step <- progress_bar(H, "Drawing the strata")
  parts <- lapply(strata_runs(diff(g$starts)), function(run) {
    r <- design_call("frameStrataSites", native, g$code, g$starts, draw, sizes, max_level,
                     run[1], run[length(run)], quiet = TRUE)
    if (r$fault == 1L) check_fit(r$used, sizes[r$stratum], 0L, "")
    if (r$fault == 2L)
      stop(quadrix_error("no grid cell holds weight: the chosen records have no extent", "numLevels", character(0)))
    if (r$fault == 3L)
      stop(quadrix_error("a grid cell got more sites than it holds points", "balanced_sample", character(0)))
    for (h in run) step()
    r
  })
  id <- unlist(lapply(parts, `[[`, "id"), use.names = FALSE)
  level <- unlist(lapply(parts, `[[`, "level"), use.names = FALSE)
  cell <- unlist(lapply(parts, `[[`, "cell"), use.names = FALSE)
  sint <- unlist(lapply(parts, `[[`, "sint"), use.names = FALSE)
  at <- rep.int(seq_len(H), sizes)

  # A plain stratum states its weights over its sampling interval, as the
  # grid measured them; the others their plan's densities.
  ip <- .Call(C_strataDensities, if (!identical(plan$groups$unit, TRUE)) w, g$code, sint)
  for (h in changed) ip[plan$strata[[h]]$records] <- plan$strata[[h]]$base
  site_ip <- ip[id]
  weight <- sint[at] / w[id]
  other <- at %in% changed
  weight[other] <- 1 / site_ip[other]
  leg <- if (is.null(plan$legacy)) logical(length(id)) else plan$legacy[id]
  if (!is.null(plan$legacy)) {
    L <- vapply(seq_len(H), function(h) if (is.null(p <- plan$strata[[h]])) 0L else p$legacy, 0L)
    if (any(tabulate(at[leg], H) != L))
      stop(quadrix_error("a legacy site was left out of the sample", "balanced_sample", character(0)))
  }
  # Points all at one place are the one cell of their stratum, taken where
  # the frame holds them.
  xy <- frame_coordinates(fr, native$x[id], native$y[id])
  one <- level[at] == 0L
  if (any(one)) {
    xy$x[one] <- fr$native$x[id[one]]
    xy$y[one] <- fr$native$y[id[one]]
  }
  category <- if (is.null(plan$category)) rep(NA_character_, length(id)) else plan$category[id]
  extra <- list(siteuse = ifelse(leg, "legacy", "base"), replaces = rep(NA_integer_, length(id)),
                stratum = plan$names[at], category = category)
  design <- list(source = fr$source, type = fr$type, n = length(id), records = fr$N,
                 used = sum(g$positive), total = if (identical(g$unit, TRUE)) as.double(fr$N) else sum(w),
                 level = level[1], cell = cell[1], sint = sint[1],
                 prj = fr$prj_file, crs = fr$crs, frame = fr, ip = ip,
                 strata = new_data_frame(list(stratum = plan$names, level = level, cell = cell,
                                              sint = sint)))
  # Each record's stratum where the strata split the frame, as
  # assemble_sites() keeps it.
  if (!is.null(plan$stratum) && !(H == 1L && g$starts[2] - g$starts[1] == fr$N))
    design$stratum <- plan$stratum
  sample_result(fr, as.double(xy$x), as.double(xy$y), id, as.double(site_ip), as.double(weight),
                design, extra)
}

# The runs of strata drawn by one native call each: every call passes over
# the frame once to gather its strata's points, so a run holds about
# 2^20 records at most, and, where a progress bar shows, a sixteenth of
# the strata at most, the bar moving between the runs.
strata_runs <- function(counts, most = 2^20) {
  H <- length(counts)
  by_records <- (cumsum(counts) - counts) %/% most
  shows <- isTRUE(getOption("rlang_interactive", interactive())) && requireNamespace("cli", quietly = TRUE)
  by_strata <- if (shows) (seq_len(H) - 1L) %/% ceiling(H / 16) else integer(H)
  split(seq_len(H), cumsum(c(TRUE, diff(by_records) != 0 | diff(by_strata) != 0)))
}

# The sites of a design of n on the values `v` of a stratum's records (a
# stratum of every record draws on them as they are), and a frame record as
# its place in the stratum.
draw_stratum <- function(fr, p, n, v, max_level, quiet, positive = FALSE, one = FALSE) {
  whole <- length(p$records) == fr$N
  draw_sites(fr, n, v, max_level, quiet, records = if (!whole) p$records, positive = positive,
             one = one && whole)
}
place_in_stratum <- function(fr, p, id) if (length(p$records) == fr$N) id else match(id, p$records)

# The base sample of a stratum in balanced order: the design of its size n
# on its densities (legacy sites, of probability 1, in it for certain).
draw_base <- function(fr, p, max_level, quiet) {
  # Equal weights on every point are drawn as the plain design draws them,
  # with no vector of weights.
  # Densities of one value on every point are passed as that value.
  s <- if (p$unit) {
    draw_sites(fr, p$n, NULL, max_level, quiet)
  } else if (isTRUE(p$constant_base)) {
    draw_stratum(fr, p, p$n, p$draw, max_level, quiet, positive = TRUE, one = TRUE)
  } else {
    draw_stratum(fr, p, p$n, p$draw, max_level, quiet)
  }
  at <- place_in_stratum(fr, p, s$id)
  leg <- p$legacy_flags[at]
  if (sum(leg) != p$legacy)
    stop(quadrix_error("a legacy site was left out of the sample", "balanced_sample", character(0)))
  # A plain design states the weights over its sampling interval, as the
  # grid measured them.
  base_ip <- if (p$unit && s$used == fr$N) {
    # Every point has coordinates: the one value, held as plain_design()
    # holds it.
    .Call(C_constantVector, 1 / s$sint, as.double(fr$N))
  } else if (p$plain) {
    p$draw / s$sint
  } else {
    p$base
  }
  ip <- base_ip[at]
  weight <- if (p$plain) s$sint / p$draw[at] else 1 / ip
  use <- if (p$legacy > 0) ifelse(leg, "legacy", "base") else rep("base", length(leg))
  list(x = s$x, y = s$y, id = s$id, use = use, ip = ip, weight = weight,
       grid = s, base_ip = base_ip, position = s$position)
}

# The base sample with no two sites closer than min_dist (nor closer to a
# site of a stratum drawn before, in `taken`): the legacy sites, then the
# candidates of a design of K sites on the same densities walked in their
# balanced order, each kept unless it lies within min_dist of one kept.
# K starts at twice the sites needed and grows fourfold until they are
# found or K reaches every point of positive weight (for lines and
# polygons, 64 times the sites needed). When they are not found, the
# candidates passed over fill the sample, in balanced order, and `found`
# says how many kept the distance.
draw_spaced <- function(fr, p, min_dist, taken, max_level, quiet) {
  need <- p$n - p$legacy
  lf <- p$legacy_flags
  leg <- if (p$legacy > 0) p$records[lf] else integer(0)
  kx <- c(taken[, 1], fr$native$x[leg])
  ky <- c(taken[, 2], fr$native$y[leg])
  cand <- p$base
  if (p$legacy > 0) cand[lf] <- 0
  point <- fr$type == "point"
  # Densities of one value: every point a candidate, and none passes 1 in a
  # draw of at most every point.
  one <- isTRUE(p$constant_base)
  cap <- min(if (point && one) length(cand) else if (point) positive_count(cand) else 64 * need, 4^max_level)
  out <- list(x = fr$native$x[leg], y = fr$native$y[leg], id = leg)
  pick <- integer(0)
  s <- NULL
  K <- min(cap, 2 * need)
  while (need > 0) {
    w <- if (point && !one && needs_certainty(cand, K)) certainty_ip(cand, K)$ip else cand
    s <- draw_stratum(fr, p, K, w, max_level, quiet, positive = one, one = one)
    pick <- spaced_walk(s$x, s$y, kx, ky, min_dist, need)
    if (length(pick) == need || K >= cap) break
    K <- min(cap, 4 * K)
  }
  found <- p$legacy + length(pick)
  if (need > 0) {
    fill <- setdiff(seq_along(s$id), pick)[seq_len(need - length(pick))]
    pick <- c(pick, fill)
    out <- list(x = c(out$x, s$x[pick]), y = c(out$y, s$y[pick]), id = c(out$id, s$id[pick]))
  } else {
    s <- draw_base(fr, p, max_level, quiet)$grid
  }
  at <- place_in_stratum(fr, p, out$id)
  ip <- p$base[at]
  list(x = out$x, y = out$y, id = as.integer(out$id), use = rep(c("legacy", "base"), c(p$legacy, need)),
       ip = ip, weight = 1 / ip, grid = s, base_ip = p$base, found = found)
}

# The candidates (in order) kept by the walk: each at least d from every
# candidate kept before it and from the points (kx, ky), until `need` are
# kept. One native walk asks the spatial index for the points within d of
# each point taken and of each candidate it keeps, and blocks those closer
# than d (by the squared distance).
spaced_walk <- function(x, y, kx, ky, d, need) {
  .Call(C_spacedWalk, as.double(x), as.double(y), as.double(kx), as.double(ky), as.double(d), as.integer(need))
}

# The over-sample of a stratum, a second systematic draw of n_over sites
# in its own balanced order. On points it is drawn from the records the
# base sample left (legacy sites too are left out), in proportion to the
# base design's weights, certain points taken as in the base design: an
# over site's ip is its inclusion probability in that draw given the base
# sample, n_over w / (the weight of the points left). Lines and polygons
# are drawn again whole, with densities scaled to n_over.
#
# The base sample is drawn first, on its own, so that it is exactly the
# design of size n whatever n_over is. Taking the base as a part of one
# design of n + n_over sites would need every m-th position of that line
# to be a systematic sample of step 1 / n in itself, which holds only when
# n + n_over is a multiple of n; a second draw holds for every n_over.
draw_over <- function(fr, p, base_id, max_level, quiet) {
  if (!p$over) return(list(x = double(0), y = double(0), id = integer(0), ip = double(0)))
  rel <- p$rel
  if (fr$type == "point" && p$legacy == 0 && length(p$records) == fr$N) {
    # The points the base sample left and their probabilities, found in one
    # native pass, when none needs certainty: the draw's weights without a
    # vector of them for every record.
    # Densities of one value (equal weights) are passed as that value.
    one <- isTRUE(p$constant) || min(rel) == max(rel)
    left <- .Call(C_overSampleWeights, if (one) as.double(rel[1]) else rel, as.integer(base_id),
                  as.integer(p$over), as.integer(fr$N))
    if (!is.null(left)) {
      # With one weight the records kept are every record but the base
      # sites (`keep` negated): the grid and the placement leave those out.
      left$kept <- function(id) rel[id] * left$factor > 0 & !(id %in% base_id)
      s <- draw_sites(fr, p$over, NULL, max_level, quiet, chosen = left)
      return(list(x = s$x, y = s$y, id = s$id, ip = rel[s$id] * left$factor))
    }
  }
  if (fr$type == "point") {
    rel[place_in_stratum(fr, p, base_id)] <- 0
    if (p$legacy > 0) rel[p$legacy_flags] <- 0
    ip <- certainty_ip(rel, p$over)$ip
  } else {
    ip <- rel * (p$over / sum(rel * p$size))
  }
  s <- draw_stratum(fr, p, p$over, ip, max_level, quiet)
  list(x = s$x, y = s$y, id = s$id, ip = ip[place_in_stratum(fr, p, s$id)])
}

assemble_sites <- function(fr, plan, drawn) {
  drawn <- drawn[!vapply(drawn, is.null, NA)]
  part <- function(d, keep) {
    list(x = d$x[keep], y = d$y[keep], id = d$id[keep], ip = d$ip[keep], weight = d$weight[keep],
         use = d$use[keep], stratum = rep(d$plan$name, sum(keep)), panel = d$panel[keep])
  }
  join <- function(parts) {
    keys <- c("x", "y", "id", "ip", "weight", "use", "stratum", "panel")
    out <- lapply(keys, function(k) unlist(lapply(parts, `[[`, k)))
    names(out) <- keys
    out$replaces <- rep(NA_integer_, length(out$id))
    out
  }
  if (length(drawn) == 1L && plan$n_near == 0L) {
    # One stratum's sites are already base first, then over.
    d <- drawn[[1]]
    k <- length(d$id)
    all <- list(x = d$x, y = d$y, id = d$id, ip = d$ip, weight = d$weight, use = d$use,
                stratum = rep(d$plan$name, k), panel = d$panel, replaces = rep(NA_integer_, k))
    base <- list(id = d$id[d$use != "over"])
  } else {
    base <- join(lapply(drawn, function(d) part(d, d$use != "over")))
    over <- join(lapply(drawn, function(d) part(d, d$use == "over")))
    near <- near_rows(fr, plan, drawn, base)
    all <- lapply(names(base), function(k) c(base[[k]], over[[k]], near[[k]]))
    names(all) <- names(base)
  }
  id <- as.integer(all$id)
  category <- if (is.null(plan$category)) rep(NA_character_, length(id)) else plan$category[id]
  stratum <- as.character(all$stratum)
  extra <- list(siteuse = all$use, replaces = as.integer(all$replaces), stratum = stratum,
                category = category)
  if (!is.null(plan$panels)) {
    # A site's inclusion probability in its panel, an exact design of the
    # panel's size: the base design's times the panel's share of n.
    at <- as.integer(all$panel)
    extra$panel <- names(plan$panels)[at]
    extra$panel_ip <- as.double(all$ip * (plan$panels[at] / sum(plan$panels)))
  }
  grids <- lapply(drawn, function(d) d$grid)
  # Each record's inclusion density in the base design, 0 outside every
  # stratum drawn; a plain stratum's as draw_base() states it.
  if (length(drawn) == 1 && length(drawn[[1]]$plan$records) == fr$N) {
    ip <- drawn[[1]]$base_ip
  } else {
    ip <- numeric(fr$N)
    for (d in drawn) ip[d$plan$records] <- d$base_ip
  }
  design <- list(source = fr$source, type = fr$type, n = length(base$id), records = fr$N,
                 used = if (plan$unit) length(plan$weights) else positive_count(plan$weights),
                 total = if (plan$unit) as.double(fr$N) else sum(plan$weights),
                 level = grids[[1]]$level, cell = grids[[1]]$cell, sint = grids[[1]]$sint,
                 prj = fr$prj_file, crs = fr$crs, frame = fr, ip = ip,
                 strata = new_data_frame(list(stratum = vapply(drawn, function(d) d$plan$name, ""),
                                              level = vapply(grids, `[[`, 0L, "level"),
                                              cell = vapply(grids, `[[`, 0, "cell"),
                                              sint = vapply(grids, `[[`, 0, "sint"))))
  if (!is.null(plan$panels)) design$panels <- plan$panels
  # Each record's stratum where the strata split the frame, for the
  # variances that redraw the design.
  if (!is.null(plan$stratum) && !(length(drawn) == 1 && length(drawn[[1]]$plan$records) == fr$N))
    design$stratum <- plan$stratum
  sample_result(fr, as.double(all$x), as.double(all$y), id, as.double(all$ip), as.double(all$weight),
                design, extra)
}

# The near sites of every base site, stratum by stratum: the nearest points
# of its stratum of positive weight that are neither base nor legacy sites.
near_rows <- function(fr, plan, drawn, base) {
  empty <- list(x = double(0), y = double(0), id = integer(0), ip = double(0), weight = double(0),
                use = character(0),
                stratum = character(0), panel = integer(0), replaces = integer(0))
  if (plan$n_near == 0) return(empty)
  out <- list(empty)
  first <- 0L
  for (d in drawn) {
    b <- which(d$use != "over")
    # The stratum's points of positive weight that are neither base nor
    # legacy sites, their coordinates read once, and the nearest of them to
    # every base site from the spatial index, ties by frame order: the
    # search of near_sites(), without its copies of every point.
    held <- if (length(b) && length(d$plan$records) == fr$N) frame_index(fr)
    nb <- NULL
    if (!is.null(held)) {
      # A stratum of the whole frame asks the frame's index, leaving out
      # the records of weight 0 and the base and legacy sites.
      taken <- d$id[b]
      # Weights of 1 (a plain stratum's) are all positive.
      if (!isTRUE(d$plan$unit) && !(min(plan$weights) > 0)) taken <- c(which(!(plan$weights > 0)), taken)
      nb <- index_nearest(held, d$x[b], d$y[b], plan$n_near, taken)
      id <- nb$index
    } else if (length(b)) {
      rec <- d$plan$records
      wr <- plan$weights[rec]
      cand <- if (min(wr) > 0) rec else rec[wr > 0]
      open <- cand[!(cand %in% d$id[b])]
      k <- min(plan$n_near, length(open))
      if (k > 0) {
        nb <- .Call(C_quadrix_nearestPoints, fr$native$x[open], fr$native$y[open], as.double(d$x[b]),
                    as.double(d$y[b]), as.integer(k), FALSE, FALSE)
        id <- open[nb$index]
      }
    }
    if (length(nb$index)) {
      out[[length(out) + 1L]] <- list(x = fr$native$x[id], y = fr$native$y[id], id = id,
                                      ip = d$ip[b][nb$query], weight = d$weight[b][nb$query],
                                      panel = d$panel[b][nb$query],
                                      use = rep("near", length(id)),
                                      stratum = rep(d$plan$name, length(id)),
                                      replaces = first + nb$query)
    }
    first <- first + length(b)
  }
  res <- lapply(names(empty), function(k) unlist(lapply(out, `[[`, k)))
  names(res) <- names(empty)
  res
}

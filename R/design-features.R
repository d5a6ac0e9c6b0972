# The building blocks of a complete design: inclusion by category, legacy
# sites, nearest replacement sites, the minimum distance between sites and
# the split of a balanced order into base and over-sample sites. Each takes
# plain vectors, one element per frame record (or per site), and checks its
# arguments, naming the one at fault.

# ---- categories -------------------------------------------------------------------------

# Per-record inclusion densities that make the expected count of every
# category its size: within category c, record i gets
#   category_n[c] * weights[i] / sum(weights[j] * extent[j], j in c),
# so that sum(density * extent) over the category is category_n[c] and over
# the frame `size`. `extent` is the record's measure: 1 for points (the
# density is then the inclusion probability), the length of a line, the
# area of a polygon. Drawn with these as weights, the sampling interval is 1
# and each record's inclusion density is its weight.
category_weights <- function(size, category, category_n, weights = NULL, extent = NULL) {
  if (!is_whole(size) || size < 1)
    arg_error("argument 'size' must be a whole number of at least 1")
  if (!(is.atomic(category) || is.factor(category)) || !length(category) || anyNA(category))
    arg_error("argument 'category' must give a category, not NA, for every record")
  records <- length(category)
  key <- as.character(category)
  if (!is.numeric(category_n) || !length(category_n) || is.null(names(category_n)) ||
      anyNA(names(category_n)) || any(!nzchar(names(category_n))) || anyDuplicated(names(category_n)))
    arg_error("argument 'category_n' must be a vector of sizes named by the categories, each name once")
  if (any(!is.finite(category_n)) || any(category_n < 0))
    arg_error("argument 'category_n' must hold sizes of at least 0")
  if (abs(sum(category_n) - size) > 1e-9 * size)
    arg_error("argument 'category_n' must sum to the sample size %s, not %s",
              format(size), format(sum(category_n)))
  # Each record's category as its place in category_n, and the mass of
  # every category summed in record order, in one native pass; the
  # categories are checked before the weights and measures.
  valid <- is_record_values(weights, records) && is_record_values(extent, records)
  # Values of 1 each (NULL, or one value held) are not read as a vector:
  # a product with them is the other factor, and a sum of them a count.
  ones <- function(x) is.null(x) || (min(x) == 1 && max(x) == 1)
  unit_w <- valid && ones(weights)
  unit <- valid && ones(extent)
  if (valid) {
    if (!unit_w) weights <- as.double(weights)
    if (!unit) extent <- as.double(extent)
  }
  mass <- if (!valid) numeric(records) else if (unit_w && unit) NULL else if (unit) weights else if (unit_w) extent else weights * extent
  # The densities come from the same pass (one value held as such).
  g <- .Call(C_strataGroups, key, names(category_n), mass, NULL, as.double(category_n),
             if (valid && !unit_w) weights)
  at <- g$code
  absent <- names(category_n)[diff(g$starts) == 0L]
  if (length(absent))
    arg_error("argument 'category_n' names categories with no records: %s", quoted(absent))
  if (length(g$unnamed))
    arg_error("argument 'category_n' has no size for the categories %s", quoted(g$unnamed))
  if (!valid) {
    record_values(weights, records, "weights")
    record_values(extent, records, "extent")
  }
  total <- stats::setNames(g$sum, names(category_n))
  empty <- names(category_n)[category_n > 0 & !(total > 0)]
  if (length(empty))
    arg_error("argument 'weights': the categories %s have sizes but no record of positive weight",
              quoted(empty))
  density <- if (is.null(g$one)) g$density else .Call(C_constantVector, g$one, as.double(records))
  if (unit && g$densityTop > 1 + 1e-12) {
    over <- unique(key[density > 1 + 1e-12])
    arg_error("argument 'category_n' asks the categories %s for more sites than their points allow: a point would need an inclusion probability above 1",
              quoted(over))
  }
  density
}

# NULL for all ones, or one finite non-negative number per record. The
# least and the largest are NA with a missing number and infinite with an
# infinite one: no vector of tests, and no copy (range() makes one).
record_values <- function(x, records, name) {
  if (is.null(x)) return(rep(1, records))
  if (!is_record_values(x, records))
    arg_error("argument '%s' must be NULL or %d non-negative numbers, one per record", name, records)
  as.double(x)
}
is_record_values <- function(x, records) {
  is.null(x) || (is.numeric(x) && length(x) == records && is.finite(lo <- min(x)) && is.finite(max(x)) && lo >= 0)
}

quoted <- function(x) paste0("'", x, "'", collapse = ", ")

# ---- certainty units --------------------------------------------------------------------

# Inclusion probabilities of a design of n points in proportion to the
# weights `w`, with the points whose n w / sum(w) passes 1 taken with
# certainty: those get probability 1 and the other n - k sites are spread
# over the rest in proportion to weight, again while any passes 1. Drawn
# with these as weights, a certain point is a whole sampling interval of
# the line, so exactly one systematic position falls on it in every
# design. Returns the probabilities and the indices of the certain points.
# Needs n at most the number of positive weights.
certainty_ip <- function(w, n) {
  total <- sum(w)
  ip <- w * (n / total)
  # The largest passes 1 when any does.
  if (isTRUE(max(ip) <= 1 + 1e-12)) return(list(ip = ip, certain = integer(0)))
  certain <- logical(length(w))
  while (any(more <- !certain & ip > 1 + 1e-12)) {
    certain <- certain | more
    rest <- !certain
    ip[certain] <- 1
    left <- sum(w[rest])
    ip[rest] <- if (left > 0) w[rest] * ((n - sum(certain)) / left) else 0
  }
  ip[certain] <- 1
  list(ip = ip, certain = which(certain))
}

# Whether any point would need a probability above 1.
needs_certainty <- function(w, n, total = sum(w), top = max(w)) n * top > total * (1 + 1e-12)

# The message naming the records taken with certainty (frame records).
certainty_message <- function(records, label = "") {
  one <- length(records) == 1
  shown <- if (length(records) > 20) c(records[1:20], "...") else records
  text <- sprintf("%s %s taken with certainty (inclusion probability 1)%s: %s the sampling interval",
                  if (one) "record" else "records", paste(shown, collapse = ", "), label,
                  if (one) "its weight passes" else "their weights pass")
  message(structure(class = c("quadrix_certainty", "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL, records = as.integer(records))))
}

# ---- legacy sites -----------------------------------------------------------------------

# legacy_ip() over the records that have coordinates: a point frame's
# empty points (probability 0, never a legacy site) are near nothing, so
# the legacy sites take their places among the others alone.
legacy_ip_placed <- function(ip, legacy, n, xy = NULL, index = NULL, empty = NULL) {
  if (is.null(empty) || !any(empty)) return(legacy_ip(ip, legacy, n, xy, index = index))
  keep <- which(!empty)
  out <- numeric(length(ip))
  out[keep] <- legacy_ip(ip[keep], legacy[keep], n, xy[keep, , drop = FALSE])
  out
}

# Inclusion probabilities with the legacy sites in the sample for certain.
#
# The legacy sites get probability 1 and the other records keep an expected
# n - L sites between them, L the number of legacy sites, following the
# approach of Foster et al. (2017), "Spatially balanced designs that
# incorporate legacy sites", Methods in Ecology and Evolution 8:1433-1442:
# the probabilities of the new sites are lowered where legacy sites already
# stand, so that legacy and new sites together stay spread as the original
# probabilities would spread them.
#
# With the records' coordinates `xy`, that lowering is local: a legacy site
# of probability p_l stands for an expected 1 - p_l sites more than the
# design gave its surroundings, and that excess is taken from the nearest
# other records, nearest first (each down to 0 before the next is touched,
# ties by frame order), legacy sites in frame order. Every region keeps its
# expected count, legacy sites included, and the total stays n because
# sum(1 - p_l) <= n - sum(p_l) whenever L <= n. Without coordinates the
# other records are scaled alike by (n - L) / sum of their probabilities.
#
# In the grid design a record of probability 1 is a whole sampling interval
# on the line of cells, so exactly one systematic position falls on every
# legacy site and the other n - L positions fall on the other records, in
# the same hierarchical order: the legacy sites take the places of the
# sites that their surroundings would have had.
legacy_ip <- function(ip, legacy, n, xy = NULL, index = NULL) {
  if (!is_whole(n) || n < 1) arg_error("argument 'n' must be a whole number of at least 1")
  # The least and the largest tell a value not finite, below 0 or above 1.
  if (!is.numeric(ip) || !length(ip) || !is.finite(lo <- min(ip)) || !is.finite(hi <- max(ip)) || lo < 0 ||
      hi > 1 + 1e-12)
    arg_error("argument 'ip' must hold inclusion probabilities from 0 to 1")
  total <- sum(ip)
  if (abs(total - n) > 1e-9 * n)
    arg_error("argument 'ip' must sum to n = %s, not %s", format(n), format(total))
  records <- length(ip)
  if (!is.logical(legacy) || length(legacy) != records || anyNA(legacy))
    arg_error("argument 'legacy' must be TRUE or FALSE for each of the %d records", records)
  L <- sum(legacy)
  if (L > n) arg_error("argument 'legacy' marks %d sites, more than n = %s", L, format(n))
  if (hi > 1) total <- sum(ip <- pmin(as.double(ip), 1)) else ip <- as.double(ip)
  if (!L) return(ip)
  legacy_at <- which(legacy)
  out <- ip
  out[legacy_at] <- 1
  others <- records - L
  # The nearest other records (frame numbers) of the records `at`, k of
  # each, ties by frame order: from the frame's own index (`index`, of
  # these records, kept by frame_index()) when given, leaving the legacy
  # sites out, or from an index of the other records' coordinates `xy`.
  nearest <- NULL
  if (!is.null(index)) {
    if (!isTRUE(index$finite) || length(index$x) != records)
      arg_error("argument 'index' must be the index of the %d records' finite x and y", records)
    nearest <- function(at, k) {
      nb <- index_nearest(index, index$x[at], index$y[at], k, legacy_at)
      list(query = nb$query, id = nb$index)
    }
  } else if (!is.null(xy)) {
    finite <- function(v) is.finite(min(v)) && is.finite(max(v))
    if (!is.numeric(xy) || !is.matrix(xy) || nrow(xy) != records || ncol(xy) < 2 ||
        !(if (ncol(xy) == 2) finite(xy) else finite(xy[, 1:2])))
      arg_error("argument 'xy' must be NULL or a matrix of the %d records' finite x and y", records)
    # The others' coordinates as the index reads them (nearest_points()'s
    # search, on the columns themselves).
    other <- which(!legacy)
    rx <- as.double(xy[other, 1])
    ry <- as.double(xy[other, 2])
    nearest <- function(at, k) {
      nb <- .Call(C_quadrix_nearestPoints, rx, ry, as.double(xy[at, 1]), as.double(xy[at, 2]),
                  as.integer(k), FALSE, FALSE)
      list(query = nb$query, id = other[nb$index])
    }
  }
  if (!is.null(nearest)) {
    # The nearest other records of every legacy site, asked once for all:
    # as many as hold the excess, a first guess from their mean
    # probability; a legacy site whose neighbours hold less than its
    # excess asks again for twice as many, up to all of them.
    k <- min(others, 2L * ceiling(1 / max((total - sum(ip[legacy_at])) / max(others, 1), 1e-12)) + 8L)
    nb <- if (others) nearest(legacy_at, k)
    lists <- if (others) split(nb$id, factor(nb$query, levels = seq_along(legacy_at)))
    for (j in seq_along(legacy_at)) {
      l <- legacy_at[j]
      excess <- 1 - ip[l]
      if (!(excess > 0) || !others) next
      kj <- k
      by <- lists[[j]]
      held <- out[by]
      while (sum(held) < excess && kj < others) {
        kj <- min(others, 2L * kj)
        by <- nearest(l, kj)$id
        held <- out[by]
      }
      before <- cumsum(held) - held
      out[by] <- pmax(0, held - pmax(0, excess - before))
    }
    return(out)
  }
  # sum(rest) = n - sum(ip[legacy]) >= n - L, so the factor is at most 1
  # and no probability passes 1.
  other <- which(!legacy)
  rest <- ip[other]
  if (sum(rest) > 0) out[other] <- rest * (n - L) / sum(rest)
  out
}

# ---- near sites -------------------------------------------------------------------------

# For each base site, the n_near frame points nearest to it among those not
# `excluded` (the base and legacy sites): a data frame with the base site's
# row (`base`), the point's index (`near`), its rank (1 nearest) and its
# distance, base by base. Ties are broken by frame order. A point may be
# near to several base sites; fewer than n_near are given when fewer points
# are left.
near_sites <- function(base_xy, frame_xy, excluded, n_near) {
  base_xy <- coord_matrix(base_xy, "base_xy")
  frame_xy <- coord_matrix(frame_xy, "frame_xy")
  N <- nrow(frame_xy)
  if (is.logical(excluded) && length(excluded) == N && !anyNA(excluded)) {
    open <- which(!excluded)
  } else if (is.numeric(excluded) && !anyNA(excluded) && all(excluded == round(excluded)) &&
             all(excluded >= 1 & excluded <= N)) {
    open <- setdiff(seq_len(N), excluded)
  } else {
    arg_error("argument 'excluded' must be %d TRUE or FALSE values, or indices of frame points from 1 to %d", N, N)
  }
  if (!is_whole(n_near) || n_near < 1)
    arg_error("argument 'n_near' must be a whole number of at least 1")
  k <- min(n_near, length(open))
  n <- nrow(base_xy)
  if (!k || !n)
    return(data.frame(base = integer(0), near = integer(0), rank = integer(0), distance = numeric(0)))
  # The k nearest open points of every base site from the spatial index,
  # ties by the order of the open points, which is frame order.
  nb <- nearest_points(frame_xy[open, , drop = FALSE], base_xy, k = k)
  data.frame(base = nb$query, near = open[nb$index], rank = nb$rank, distance = nb$distance)
}

coord_matrix <- function(xy, name) {
  if (is.data.frame(xy)) xy <- as.matrix(xy[c("x", "y")])
  if (!is.numeric(xy) || !is.matrix(xy) || ncol(xy) < 2 || any(!is.finite(xy[, 1:2])))
    arg_error("argument '%s' must be a matrix (or data frame) of finite x and y", name)
  matrix(as.double(xy[, 1:2]), ncol = 2)
}

# ---- minimum distance -------------------------------------------------------------------

# The closest pair of points: list(distance, pair), the pair's indices in
# increasing order; distance Inf and pair integer(0) for fewer than two
# points. Each point's nearest other point comes from the spatial index;
# of pairs equally close, the one met first in the points' order.
closest_pair <- function(xy) {
  xy <- coord_matrix(xy, "xy")
  if (nrow(xy) < 2) return(list(distance = Inf, pair = integer(0)))
  near <- nearest_points(xy, k = 1, exclude_self = TRUE)
  at <- which.min(near$distance)
  list(distance = near$distance[at], pair = sort(c(near$query[at], near$index[at])))
}

min_dist_ok <- function(xy, min_dist) {
  check_min_dist(min_dist)
  closest_pair(xy)$distance >= min_dist
}

check_min_dist <- function(min_dist) {
  if (!is.numeric(min_dist) || length(min_dist) != 1 || !is.finite(min_dist) || min_dist < 0)
    arg_error("argument 'min_dist' must be one finite distance of at least 0")
  invisible(min_dist)
}

# The warning when no draw of max_try met the minimum distance.
min_dist_warning <- function(min_dist, max_try, closest) {
  sprintf("no sample of %d tries kept the sites %s apart: the closest pair of the sample returned is %s apart",
          as.integer(max_try), format(min_dist), format(signif(closest, 6)))
}

# ---- panels -----------------------------------------------------------------------------

# The panel sizes, checked: a vector of whole numbers named by the panels
# that sums to n, for a design of one stratum drawn in its systematic order.
panel_sizes <- function(panels, n, strata, min_dist) {
  if (is.null(panels)) return(NULL)
  if (!is.numeric(panels) || !length(panels) || is.null(names(panels)) || anyNA(names(panels)) ||
      any(!nzchar(names(panels))) || anyDuplicated(names(panels)) || anyNA(panels) ||
      any(!is.finite(panels)) || any(panels != round(panels)) || any(panels < 1))
    arg_error("argument 'panels' must be a vector of whole numbers of at least 1 named by the panels, each name once")
  if (!is.null(strata)) arg_error("argument 'panels': panels divide a design without strata")
  if (!is.null(min_dist))
    arg_error("argument 'panels': panels follow the systematic order of the design, which min_dist leaves; give one or the other")
  if (sum(panels) != n)
    arg_error("argument 'panels' must sum to n = %s, not %s", format(n), format(sum(panels)))
  stats::setNames(as.integer(panels), names(panels))
}

# The pattern of panels along n consecutive positions of the line: the
# slots of panel j at (i - 1/2) / n_j, i = 1..n_j, taken in order (ties by
# panel), so that each panel's positions are spread evenly. With P panels
# of one size it is 1, 2, ..., P, 1, 2, ...: every P-th position.
panel_pattern <- function(sizes) {
  key <- unlist(lapply(sizes, function(m) (seq_len(m) - 0.5) / m), use.names = FALSE)
  panel <- rep(seq_along(sizes), sizes)
  panel[order(key, panel)]
}

# The panel of each site from its position on the line (0 to n - 1): the
# pattern turned by a random offset, uniform on 0..n-1. Whatever position
# falls on a record, the turn makes it a position of panel j with
# probability n_j / n, so a record's inclusion probability in panel j is
# its base ip times n_j / n; with one size for every panel each is a
# systematic sample along the line in itself.
panel_of <- function(position, sizes) {
  n <- sum(sizes)
  turn <- floor(stats::runif(1) * n)
  panel_pattern(sizes)[(position + turn) %% n + 1]
}

# ---- over-sample ------------------------------------------------------------------------

# The use of each of n + n_over sites listed base first: the n sites of the
# base sample, then the over-sample, to be used in that order.
site_use <- function(n, n_over) {
  if (!is_whole(n) || n < 1) arg_error("argument 'n' must be a whole number of at least 1")
  if (!is_whole(n_over) || n_over < 0) arg_error("argument 'n_over' must be a whole number of at least 0")
  rep(c("base", "over"), c(n, n_over))
}

# The one spatial index, for the searches R makes: the k nearest points and
# the points within a radius, answered by the native k-d tree.

# A two-column numeric matrix (x, y) of points, as the searches take them.
index_points <- function(p, argument) {
  if (is.data.frame(p)) p <- as.matrix(p)
  if (!is.matrix(p) || ncol(p) != 2 || !(is.numeric(p) || is.logical(p)))
    arg_error("argument '%s' must be a two-column numeric matrix of x and y", argument)
  storage.mode(p) <- "double"
  p
}

neighbour_frame <- function(found) {
  data.frame(query = found$query, index = found$index, rank = found$rank,
             distance = found$distance)
}

# The k nearest rows of `ref` to each row of `query`: a data frame of the
# query row, the ref row (`index`), its rank (1 = nearest) and the distance,
# ordered by query then rank, equal distances by ref row. With `ties`, every
# ref point at the k-th distance is included, so a query may have more than
# k; with `exclude_self` (query is ref), each point is left out of its own
# neighbours. Points whose coordinates are not finite are never returned,
# and a query point that is not finite has none.
nearest_points <- function(ref, query = ref, k, ties = FALSE, exclude_self = FALSE) {
  self <- missing(query)
  ref <- index_points(ref, "ref")
  query <- index_points(query, "query")
  if (!is.numeric(k) || length(k) != 1 || is.na(k) || k < 0 || k != round(k))
    arg_error("argument 'k' must be a whole number not below 0")
  ties <- check_flag(ties, "ties")
  exclude_self <- check_flag(exclude_self, "exclude_self")
  if (exclude_self && !self && !identical(unname(ref), unname(query)))
    arg_error("argument 'exclude_self' needs the query points to be the ref points")
  k <- min(k, .Machine$integer.max)
  neighbour_frame(.Call(C_quadrix_nearestPoints, ref[, 1], ref[, 2], query[, 1], query[, 2],
                        as.integer(k), ties, exclude_self))
}

# Every row of `ref` within distance `r` of each row of `query`: the columns
# of nearest_points(), ordered by query then distance then ref row.
within_radius <- function(ref, query = ref, r) {
  ref <- index_points(ref, "ref")
  query <- index_points(query, "query")
  if (!is.numeric(r) || length(r) != 1 || is.na(r) || r < 0)
    arg_error("argument 'r' must be a number not below 0")
  neighbour_frame(.Call(C_quadrix_withinRadius, ref[, 1], ref[, 2], query[, 1], query[, 2],
                        as.double(r)))
}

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

# ---- the frame's index ------------------------------------------------------------------

# The spatial index of a point frame's records, built the first time a
# design on the frame asks for neighbours and kept in the frame's `index`
# environment, which every copy of the frame shares. It is held beside the
# very coordinate vectors it was built from: those are then shared, so R
# copies them before any change, and a frame whose coordinates are other
# vectors (changed, or another frame's) gets a tree of its own. A frame read
# back from a file holds a cleared pointer and builds it again. NULL for a
# frame that keeps no index (not of points, or made without the slot).
frame_index <- function(fr) {
  held <- fr$index
  if (!is.environment(held) || !identical(fr$type, "point")) return(NULL)
  x <- fr$native$x
  y <- fr$native$y
  if (!is.double(x) || !is.double(y) || length(x) != fr$N || length(y) != fr$N) return(NULL)
  if (!.Call(C_quadrix_treeFits, held$tree, held$x, held$y, x, y)) {
    held$tree <- NULL
    held$tree <- .Call(C_quadrix_pointTree, x, y)
    held$x <- x
    held$y <- y
    held$finite <- .Call(C_quadrix_treeAllFinite, held$tree)
    held$builds <- if (is.null(held$builds)) 1L else held$builds + 1L
  }
  held
}

# The k nearest records of the frame index `held` to each query point,
# leaving out the records `excluded` (frame numbers): the columns of
# nearest_points(), `index` the frame record, ties by frame order.
index_nearest <- function(held, qx, qy, k, excluded = NULL) {
  .Call(C_quadrix_treeNearest, held$tree, as.double(qx), as.double(qy), as.integer(k),
        if (length(excluded)) as.integer(excluded))
}

#' Draw a spatially balanced sample
#'
#' `balanced_sample()` draws `n` sites from the records of a point, line or
#' polygon shapefile (or of every shapefile of a directory) so that the
#' sites spread evenly over the resource, each record taking part in
#' proportion to its weight.
#'
#' The design is a hierarchical randomized grid:
#' \enumerate{
#'   \item A square grid, randomly shifted, is laid over the records and
#'     refined level by level (each level halves the cell side) until no
#'     cell holds more weight than one sampling interval, the total weight
#'     divided by `n`. The weight of a cell is the weight of the points in
#'     it, or weight times the length of the lines or the area of the
#'     polygons inside it.
#'   \item Every cell holding weight gets a hierarchical quadrant address,
#'     and the addresses are relabelled in a randomized hierarchical order:
#'     every node of the quadrant tree permutes its four children at random.
#'   \item The cells, in that order, are laid end to end on a line, each as
#'     long as its weight divided by the sampling interval. A start `u` is
#'     drawn uniformly on \[0, 1) and the sites are the positions `u`,
#'     `u + 1`, ..., `u + n - 1`: each cell gets as many sites as positions
#'     fall in it.
#'   \item Inside a chosen cell the site is placed: one of the cell's points,
#'     chosen with probability proportional to its weight (without
#'     replacement when the cell gets two sites); a point on the cell's
#'     lines, with probability proportional to weight times length; or a
#'     uniform random point of the cell, kept where it falls in a polygon
#'     with probability that polygon's weight over the largest weight, and
#'     drawn again otherwise.
#' }
#' Neighbouring positions on the line lie in neighbouring cells, so the
#' sites come back in reverse hierarchical order of their positions
#' (position k, counted from 0, ranked by its binary digits read
#' backwards): the first half of the sites are every other position on the
#' line, the first quarter every fourth, and any leading run of them
#' (`s[1:k, ]`) is itself spatially balanced. A record's inclusion density
#' is its weight divided by the sampling interval: for points the
#' probability that the point is chosen, for lines and polygons the expected
#' number of sites per unit of length or area. The design weight of a site
#' is the inverse of that density.
#'
#' All random numbers come from R's generator: the same `set.seed()` gives
#' the same sample.
#'
#' Records are identified by their record numbers, which shapefiles number
#' 1, 2, ... in each file; with `shapefile = NULL` the files of `dir` are
#' taken in byte-wise order of their names and their records numbered on
#' across them. Every `.shp` file needs its `.dbf`.
#'
#' @param n the number of sites, a whole number of at least 1.
#' @param shapefile the base name of one shapefile in `dir` (without
#'   `.shp`), or `NULL` for every shapefile of `dir` (all of one shape
#'   type).
#' @param dir the directory of the shapefiles; the working directory by
#'   default. The working directory is restored on every path.
#' @param weights `NULL` for equal weights; the name of a numeric column of
#'   the attribute table; or one non-negative number per record, in record
#'   order. Records of weight 0 are left out of the design.
#' @param max_level the finest grid level allowed (a grid at level L has
#'   \eqn{(2^L + 1)^2} cells, so the work grows fourfold per level).
#' @param quiet `TRUE` silences the progress messages (the grid levels
#'   reached, the sites placed). The option `quadrix.quiet` sets the
#'   default.
#' @return A data frame of class `quadrix_sample` with one row per site, in
#'   the randomized hierarchical order: `site` (1 to n), `x`, `y`, `id` (the
#'   record number of the point, line or polygon the site lies on) and
#'   `weight` (the design weight). The attribute `design` holds the frame
#'   and the grid, for [print()][print.quadrix_sample],
#'   [plot()][plot.quadrix_sample] and [write_sample()].
#' @seealso [write_sample()], [read_shapes()]
#' @examples
#' dir <- system.file("extdata", package = "quadrix")
#' set.seed(1)
#' s <- balanced_sample(n = 20, shapefile = "nc", dir = dir, quiet = TRUE)
#' s
#' plot(s)
#'
#' # Unequal inclusion: counties weighted by their number of births.
#' set.seed(2)
#' b <- balanced_sample(10, "nc_centroids", dir = dir, weights = "BIR74")
#' head(b, 3)
#' @export
balanced_sample <- function(n, shapefile = NULL, dir = ".", weights = NULL, max_level = 10,
                            quiet = getOption("quadrix.quiet", FALSE)) {
  if (!is_whole(n) || n < 1 || n > .Machine$integer.max)
    arg_error("argument 'n' must be a whole number of at least 1")
  n <- as.integer(n)
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  check_flag(quiet, "quiet")
  if (!is_whole(max_level) || max_level < 1 || max_level > 12)
    arg_error("argument 'max_level' must be a whole number from 1 to 12")
  start <- start_level(n)
  if (max_level < start)
    arg_error("argument 'max_level' must be at least %d, the starting level for n = %d", start, n)

  map <- read_shapes(shapefile, dir, quiet = quiet)
  type <- frame_type(map)
  w <- frame_weights(weights, map)
  if (type == "point") {
    xy <- point_coords(map)
    w[is.na(xy[, 1])] <- 0
  }
  keep <- which(w > 0)
  if (!length(keep)) arg_error("argument 'weights': no record has a positive weight")
  if (type == "point") {
    fit <- floor(sum(w[keep]) / max(w[keep]) * (1 + 1e-12))
    if (n > fit)
      arg_error("argument 'n' must be at most %d for this frame: a point weighing more than the total weight / n would need an inclusion probability above 1",
                as.integer(fit))
  }

  grid <- in_dir(dir, dot_call("numLevels", shapefile, n, 1L, NULL, as.integer(max_level),
                               as.integer(keep), as.double(w[keep]), quiet = quiet))
  cells <- which(grid$cel.wt > 0)
  if (!length(cells) || !(grid$sint > 0))
    stop(quadrix_error("no grid cell holds weight: the chosen records have no extent", "numLevels", character(0)))
  side <- as.integer(round(sqrt(length(grid$xc))))
  progress(quiet, "Grid: level %d, %d x %d cells, %d holding weight",
           as.integer(round(log2(side - 1))), side, side, length(cells))

  cells <- cells[hierarchical_order(cells, side, quiet)]
  sel <- systematic_cells(grid$cel.wt[cells] / grid$sint, n, quiet)
  sel <- cells[sel]

  site <- switch(type,
    point = place_points(sel, grid, xy[keep, , drop = FALSE], w[keep], keep),
    line = in_dir(dir, place_lines(sel, grid, shapefile, keep, w[keep], quiet)),
    polygon = in_dir(dir, place_polygons(sel, grid, shapefile, keep, w[keep], quiet)))
  if (anyNA(site$id) || any(site$id < 1 | site$id > length(w)) || any(w[site$id] <= 0))
    stop(quadrix_error("a site was placed on a record outside the design", "balanced_sample", character(0)))

  o <- reverse_hierarchical(n)
  out <- data.frame(site = seq_len(n), x = site$x[o], y = site$y[o], id = as.integer(site$id[o]),
                    weight = grid$sint / w[site$id[o]])
  design <- list(shapefile = shapefile, dir = dir, type = type, n = n,
                 records = length(map$Shapes), used = length(keep), total = sum(w[keep]),
                 level = as.integer(round(log2(side - 1))), cell = grid$dx, sint = grid$sint,
                 prj = frame_prj(shapefile, dir), frame = map)
  new_sample(out, design)
}

new_sample <- function(df, design) {
  attr(df, "design") <- design
  class(df) <- c("quadrix_sample", "data.frame")
  df
}

progress <- function(quiet, text, ...) if (!quiet) message(sprintf(text, ...))

# The level numLevels starts from, computed as it computes it.
start_level <- function(n) {
  level <- as.integer(ceiling(log(n) / log(4)))
  if (level == 0L) 1L else level
}

frame_type <- function(map) {
  type <- attr(map$Shapes, "shp.type")
  switch(if (is.null(type)) "" else type, point = "point", arc = "line", poly = "polygon",
         stop(quadrix_error("the frame holds no points, lines or polygons", "readShapeFile", character(0))))
}

# One weight per record: equal, from an attribute column, or given.
frame_weights <- function(weights, map) {
  records <- length(map$Shapes)
  if (is.null(weights)) return(rep(1, records))
  if (is.character(weights) && length(weights) == 1 && !is.na(weights)) {
    column <- map$att.data[[weights]]
    if (!is.numeric(column))
      arg_error("argument 'weights': the attribute table has no numeric column '%s'", weights)
    weights <- column
  }
  if (!is.numeric(weights) || length(weights) != records || anyNA(weights) ||
      any(!is.finite(weights)) || any(weights < 0))
    arg_error("argument 'weights' must be NULL, the name of a numeric attribute column, or %d non-negative numbers, one per record",
              records)
  as.double(weights)
}

# The x and y of every point record; NA for a record without a point.
point_coords <- function(map) {
  xy <- vapply(map$Shapes, function(s) {
    v <- s$verts
    if (is.matrix(v) && nrow(v) >= 1 && ncol(v) >= 2) as.double(v[1, 1:2]) else c(NA_real_, NA_real_)
  }, c(0, 0))
  matrix(xy, ncol = 2, byrow = TRUE)
}

# The order of the cells along the line: by their addresses relabelled in
# randomized hierarchical order. Cell k of the grid lies in column
# k mod side and row k div side. The addresses are built from those indexes
# with a unit cell, so that every cell gets its digits exactly (the corner
# coordinates, sums of accumulated steps, may fall on either side of a
# multiple of the cell size); they need as many levels as the largest index
# has bits.
hierarchical_order <- function(cells, side, quiet) {
  col <- (cells - 1L) %% side
  row <- (cells - 1L) %/% side
  levels <- 1L
  while (2^levels <= side - 1) levels <- levels + 1L
  addr <- dot_call("constructAddr", as.double(col), as.double(row), 1, 1, levels, quiet = quiet)
  addr <- dot_c("ranho", addr, length(addr), quiet = quiet)[[1]]
  order(addr, method = "radix")
}

# Systematic selection along the line of cells: the sites are at u, u + 1,
# ..., u + n - 1 with u uniform on [0, 1); returns the index (into the cell
# lengths) of the cell holding each site, in line order.
systematic_cells <- function(lengths, n, quiet) {
  u <- stats::runif(1)
  counts <- pmin(pmax(ceiling(cumsum(lengths) - u), 0), n)
  # Rounding may leave the last end a hair short of n.
  counts[length(counts)] <- n
  dot_call("pickGridCells", n, as.integer(counts), quiet = quiet) + 1L
}

# Consecutive positions on the line lie in neighbouring cells, so the sites
# are handed back in reverse hierarchical order: position k (from 0) is
# ranked by its binary digits read backwards. The first half of the sites
# are then every other position, the first quarter every fourth, and so on,
# which keeps every leading run spread along the line, and so over the
# frame.
reverse_hierarchical <- function(n) {
  k <- seq_len(n) - 1
  digits <- max(1, ceiling(log2(n) - 1e-9))
  key <- numeric(n)
  for (d in seq_len(digits)) {
    key <- key * 2 + k %% 2
    k <- k %/% 2
  }
  order(key)
}

# A point per site: within each chosen cell, among the points in it (the
# half-open cell test of the grid), chosen with probability proportional to
# weight, without replacement when the cell holds several sites.
place_points <- function(sel, grid, xy, w, ids) {
  n <- length(sel)
  chosen <- integer(n)
  runs <- rle(sel)
  end <- cumsum(runs$lengths)
  for (r in seq_along(runs$values)) {
    k <- runs$values[r]
    inside <- which(grid$xc[k] - grid$dx < xy[, 1] & xy[, 1] <= grid$xc[k] &
                    grid$yc[k] - grid$dy < xy[, 2] & xy[, 2] <= grid$yc[k])
    m <- runs$lengths[r]
    if (length(inside) < m)
      stop(quadrix_error("a grid cell got more sites than it holds points", "balanced_sample", character(0)))
    pick <- inside[sample.int(length(inside), m, prob = w[inside])]
    chosen[(end[r] - m + 1L):end[r]] <- pick
  }
  list(x = xy[chosen, 1], y = xy[chosen, 2], id = ids[chosen])
}

place_lines <- function(sel, grid, shapefile, ids, w, quiet) {
  res <- dot_call("linSample", shapefile, grid$xc[sel], grid$yc[sel], grid$dx, grid$dy,
                  as.integer(ids), as.double(w), quiet = quiet)
  list(x = res$x, y = res$y, id = res$lid)
}

# Uniform points of each chosen cell, kept where they fall in a polygon with
# probability its weight over the largest weight. Each round draws a batch
# of candidates for every site still open (twice as many as the round
# before) and keeps the first accepted one, so a cell that is mostly empty
# costs a few rounds, not one call per candidate.
place_polygons <- function(sel, grid, shapefile, ids, w, quiet) {
  n <- length(sel)
  x <- y <- rep(NA_real_, n)
  id <- rep(NA_integer_, n)
  top <- max(w)
  open <- seq_len(n)
  batch <- 4L
  rounds <- 0L
  while (length(open)) {
    rounds <- rounds + 1L
    if (rounds > 40L)
      stop(quadrix_error(sprintf("could not place %d of the %d sites inside their polygons", length(open), n),
                         "balanced_sample", character(0)))
    k <- batch
    cx <- rep(grid$xc[sel[open]], each = k)
    cy <- rep(grid$yc[sel[open]], each = k)
    px <- cx - grid$dx * stats::runif(length(cx))
    py <- cy - grid$dy * stats::runif(length(cy))
    keep <- stats::runif(length(cx))
    hit <- dot_call("pointInPolygonFile", shapefile, px, py, as.integer(ids), as.double(w),
                    quiet = quiet)
    ok <- matrix(hit$mdm > 0 & keep <= hit$mdm / top, nrow = k)
    first <- apply(ok, 2, function(col) match(TRUE, col))
    done <- which(!is.na(first))
    at <- (done - 1L) * k + first[done]
    x[open[done]] <- px[at]
    y[open[done]] <- py[at]
    id[open[done]] <- hit$id[at]
    open <- open[is.na(first)]
    progress(quiet, "Sites placed: %d of %d", n - length(open), n)
    batch <- min(batch * 2L, 4096L)
  }
  list(x = x, y = y, id = id)
}

# The projection file of the frame, to copy beside a written sample: the
# named shapefile's, or the first one in the files' byte-wise order.
frame_prj <- function(shapefile, dir) {
  bases <- if (!is.null(shapefile)) shapefile else {
    shp <- list.files(dir, pattern = "\\.shp$")
    shp <- shp[!dir.exists(file.path(dir, shp))]
    sub("\\.shp$", "", sort(shp, method = "radix"))
  }
  for (b in bases) {
    prj <- file.path(dir, paste0(b, ".prj"))
    if (file.exists(prj)) return(prj)
  }
  NULL
}

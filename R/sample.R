#' Draw a spatially balanced sample
#'
#' `balanced_sample()` draws `n` sites from the records of a frame of
#' points, lines or polygons so that the sites spread evenly over the
#' resource, each record taking part in proportion to its weight.
#'
#' The frame is an `sf` or `sfc` object, the path of a shapefile (read by
#' quadrix's own reader, without `sf`) or of any other vector file (read
#' through `sf`), or a frame prepared once by [design_frame()] for many
#' designs. It must be in planar coordinates: see [design_frame()] for the
#' geometries accepted and the refusal of longitude and latitude.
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
#'   \item Inside a chosen cell the site is placed. Points: the cell's
#'     points are laid end to end in a random order, each as long as its
#'     weight over the sampling interval, and each position falling in the
#'     cell takes the point it lands on, so that every point is chosen with
#'     probability its weight over the sampling interval, however close the
#'     points lie. Lines: a point on the cell's lines, with probability
#'     proportional to weight times length. Polygons: a uniform random
#'     point of the cell, kept where it falls in a polygon with probability
#'     that polygon's weight over the largest weight, and drawn again
#'     otherwise.
#' }
#' Neighbouring positions on the line lie in neighbouring cells, so the
#' sites come back in reverse hierarchical order of their positions
#' (position k, counted from 0, ranked by its binary digits read
#' backwards): the first half of the sites are every other position on the
#' line, the first quarter every fourth, and so on. Those leading runs
#' (`s[1:k, ]` for k = n / 2, n / 4, ... with n a power of two) are
#' systematic samples along the line in themselves and as balanced as a
#' design of their size; other leading runs are not. Measured by
#' `bench/leading-runs.R` on 1,000 uniform points over 300 designs (mean
#' Voronoi measure of [spatial_balance()], leading run over a fresh design of
#' size k): for n = 64, runs of 8, 16 and 32 sites gave 0.98, 0.93 and 0.96,
#' runs of 13 and 21 gave 1.10 and 1.09, and runs of 43 and 48 gave 1.22 and
#' 1.13; for n = 50, runs of 17 and 33 gave 1.15 and 1.20. For a smaller
#' sample, draw a design of that size. A record's inclusion density
#' `ip` is its weight divided by the sampling interval: for points the
#' probability that the point is chosen, for lines and polygons the expected
#' number of sites per unit of length or area. The design weight of a site
#' is its inverse.
#'
#' All random numbers come from R's generator: the same `set.seed()` gives
#' the same sample, whichever form the same frame is given in (an `sf`
#' object, a shapefile, a GeoPackage).
#'
#' Records are identified by their position in the frame (the row of an `sf`
#' object, the record's place in a shapefile, whatever numbers the file
#' stores). The earlier form `balanced_sample(n, shapefile, dir)` still
#' works: `shapefile` names one shapefile of `dir` (without `.shp`), or
#' `NULL` for every shapefile of `dir`, taken in byte-wise order of their
#' names and their records numbered on across them; it takes the files'
#' coordinates as they are.
#'
#' Points at one place, a frame of one point among them, are drawn as the
#' points of one cell: each is chosen with probability its weight over the
#' sampling interval.
#'
#' @param frame an `sf` or `sfc` object, the path of a vector file, or a
#'   frame from [design_frame()].
#' @param n the number of sites, a whole number of at least 1 (on points, at
#'   most the number of points of positive weight).
#' @param weights `NULL` for equal weights; the name of a numeric column of
#'   the attribute table; or one non-negative finite number per record, in
#'   record order. Records of weight 0, and empty geometries, are left out
#'   of the design. A point whose `n * w / sum(w)` passes 1 is taken with
#'   certainty (`ip = 1`, in every design, site use `"base"`), the other
#'   sites spread over the other points in proportion to weight (again while
#'   one passes 1), and a message (class `quadrix_certainty`, field
#'   `records`) names those records: it is a result of the design, shown
#'   whatever `verbose` says.
#' @param max_level the finest grid level allowed (a grid at level L has
#'   \eqn{(2^L + 1)^2} cells, so the work grows fourfold per level).
#' @param verbose `TRUE` explains the work as it goes (the grid levels
#'   reached, the sites placed); quiet by default. The option
#'   `quadrix.verbose` sets the default.
#' @param quiet the opposite of `verbose`, kept for earlier calls: `TRUE`
#'   or `FALSE` overrides `verbose` (as does the option `quadrix.quiet`).
#' @param allow_longlat `TRUE` designs on a frame in geographic coordinates
#'   as it is.
#' @param shapefile,dir the earlier form: the base name of one shapefile in
#'   `dir` (without `.shp`), or `NULL` for every shapefile of `dir`; `dir`
#'   the directory of the shapefiles, the working directory by default.
#' @return A sample of class `quadrix_sample`, one row per site in the
#'   randomized hierarchical order. For a frame from `sf` (an `sf` object or
#'   a file read through `sf`): an `sf` object of points in the frame's
#'   coordinate system (class `c("quadrix_sample", "sf", "data.frame")`)
#'   with columns `site` (1 to n), `id` (the frame's row), `ip` (inclusion
#'   probability, or density per unit of length or area), `weight` (`1 /
#'   ip`) and every attribute column of the site's record. For a shapefile
#'   read by quadrix: a data frame `site`, `x`, `y`, `id`, `ip`, `weight`,
#'   the design's columns and every attribute column of the site's record,
#'   read from the rows of the sites alone (the earlier form gives the
#'   coordinates without the attributes); [sf::st_as_sf()] turns it into
#'   the `sf` form. The attribute `design`
#'   holds the frame, the grid and each record's inclusion density in the
#'   base design, for [print()][print.quadrix_sample],
#'   [plot()][plot.quadrix_sample], [write_sample()] and
#'   [spatial_balance()].
#' @seealso [design_frame()], [write_sample()], [read_shapes()]
#' @examples
#' path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
#' set.seed(1)
#' s <- balanced_sample(path, 20)
#' s
#' plot(s)
#'
#' # Unequal inclusion: counties weighted by their number of births.
#' set.seed(2)
#' b <- balanced_sample(path, 10, weights = "BIR74")
#' head(b, 3)
#'
#' # A frame prepared once, sampled many times.
#' counties <- design_frame(path)
#' sizes <- vapply(1:20, function(i) nrow(balanced_sample(counties, 5)), 1L)
#' @export
balanced_sample <- function(frame, n, weights = NULL, strata = NULL, categories = NULL,
                            category_n = NULL, legacy = NULL, min_dist = NULL, max_try = 10,
                            n_over = 0, n_near = 0, panels = NULL, max_level = 10,
                            verbose = getOption("quadrix.verbose", FALSE), quiet = getOption("quadrix.quiet"),
                            allow_longlat = FALSE, shapefile = NULL, dir = ".", method = "grid", balance = NULL) {
  verbose <- is_verbose(verbose, quiet)
  features <- list(weights = weights, strata = strata, categories = categories, category_n = category_n,
                   legacy = legacy, min_dist = min_dist, max_try = max_try, n_over = n_over,
                   n_near = n_near, panels = panels, max_level = max_level, method = method,
                   balance = balance)
  # The earlier form balanced_sample(n, shapefile, dir): a number (or, with
  # a shapefile name second, anything) first, or shapefile or dir named.
  if (!missing(shapefile) || !missing(dir) || missing(frame) ||
      (!missing(n) && (is.character(n) || is.null(n)) && !inherits(frame, c("sf", "sfc", "quadrix_frame"))) ||
      (is.numeric(frame) && !is.object(frame) && !is.matrix(frame))) {
    return(sample_shapefiles(if (!missing(frame)) list(frame), if (!missing(n)) list(n),
                             if (!missing(shapefile)) list(shapefile), dir, features, verbose))
  }
  if (missing(n)) arg_error("argument 'n' must be a whole number of at least 1")
  check_flag(allow_longlat, "allow_longlat")
  check_sizes(n, strata, max_level)
  fr <- design_frame(frame, allow_longlat = allow_longlat, quiet = !verbose)
  design_on_frame(fr, n, features, verbose)
}

# The earlier form, balanced_sample(n, shapefile, dir): the arguments given
# (each a list of the value, NULL when it was not given) are sorted out, the
# shapefiles of `dir` read as a frame of their coordinates as they are, and
# the design drawn as for any frame.
sample_shapefiles <- function(frame, n, shapefile, dir, features, verbose) {
  if (is.null(frame)) {
    if (is.null(n)) arg_error("argument 'n' must be a whole number of at least 1")
    n <- n[[1]]
  } else {
    if (!is.null(n)) {
      if (!is.null(shapefile)) arg_error("argument 'frame': give either a frame or shapefile and dir")
      shapefile <- n
    }
    n <- frame[[1]]
  }
  shapefile <- if (is.null(shapefile)) NULL else shapefile[[1]]
  check_sizes(n, features$strata, features$max_level)
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  fr <- frame_from_dir(shapefile, dir, quiet = !verbose)
  design_on_frame(fr, n, features, verbose)
}

# The sizes checked before a frame is read: one whole number without
# strata, and a grid level in range. The level n needs is checked against
# the frame, once its points are counted.
check_sizes <- function(n, strata, max_level) {
  if (is.null(strata)) check_n(n)
  if (!is_whole(max_level) || max_level < 1 || max_level > 12)
    arg_error("argument 'max_level' must be a whole number from 1 to 12")
}

# A design on a frame read: the plain design, or the plan of strata,
# categories, legacy sites, minimum distance and replacement sites.
design_on_frame <- function(fr, n, features, verbose) {
  f <- features
  if (is.null(f$strata)) n <- as.integer(n)
  max_level <- as.integer(f$max_level)
  method <- check_method(f$method, f$balance)
  if (inherits(fr, "quadrix_raster"))
    return(raster_sample(fr, n, f$weights, f$strata, f$categories, f$category_n, f$legacy, f$min_dist,
                         f$max_try, f$n_over, f$n_near, max_level, !verbose, f$panels, method, f$balance))
  if (method != "grid")
    return(method_design(method, fr, n, f$weights, f$strata, f$categories, f$category_n, f$legacy,
                         f$min_dist, f$n_over, f$n_near, f$balance, !verbose, f$panels))
  if (is.null(f$panels) &&
      is_plain_design(f$strata, f$categories, f$category_n, f$legacy, f$min_dist, f$max_try, f$n_over, f$n_near))
    return(plain_design(fr, n, f$weights, max_level, !verbose))
  plan <- design_plan(fr, n, f$weights, f$strata, f$categories, f$category_n, f$legacy, f$min_dist,
                      f$max_try, f$n_over, f$n_near, max_level, f$panels, lean = TRUE)
  complete_design(fr, plan, max_level, !verbose)
}

check_n <- function(n) {
  if (!is_whole(n) || n < 1 || n > .Machine$integer.max)
    arg_error("argument 'n' must be a whole number of at least 1")
}

check_max_level <- function(max_level, n) {
  if (!is_whole(max_level) || max_level < 1 || max_level > 12)
    arg_error("argument 'max_level' must be a whole number from 1 to 12")
  start <- start_level(n)
  if (start > 12)
    arg_error("argument 'n' must be at most %d: the finest grid, of level 12, holds no more sites", 4L^12L)
  if (max_level < start)
    arg_error("argument 'max_level' must be at least %d, the starting level for n = %d", start, n)
}

# One draw of n sites on a prepared frame with one weight per record
# (records of weight 0 left out): the sites in balanced order (x, y, id)
# and the grid they were drawn on. The order of the random draws is fixed:
# the grid's shift and refinement, the randomized order, the start of the
# systematic sample, then the placement inside the cells.
#
# `w` NULL, on a point frame, weighs every point with coordinates 1: the
# native calls then take every record as it lies (an empty point holds no
# cell and widens no box), which gives what the ids of those points and a
# weight of 1 each give, and the sums below are counts.
#
# `positive` TRUE says that every record of a point frame has coordinates
# and a positive weight in `w`: the weights are then summed alone. `one`
# TRUE says besides that they are all one value: the native passes then
# take it once.
draw_sites <- function(fr, n, w, max_level, quiet, records = NULL, chosen = NULL, positive = FALSE,
                       one = FALSE) {
  if (!is.null(chosen)) {
    # The records of positive weight (with coordinates, rising) and their
    # weights, found by the caller with its test `kept` of a record: those
    # are drawn, the others never looked at. One weight for many records is
    # every kept record's (the native passes take it so), with their sum;
    # `sum`, when given, is the sum of the weights, as sum() adds them.
    # Negative ids keep every record but those, `used` of them.
    keep <- chosen$keep
    wk <- chosen$weights
    if (!is.null(chosen$used)) {
      used <- chosen$used
      if (!length(keep)) keep <- NULL
    } else {
      used <- length(keep)
    }
    if (!used) arg_error("argument 'weights': no record has a positive weight")
    total <- if (!is.null(chosen$sum)) chosen$sum else if (length(wk) == used) sum(wk) else chosen$total
  } else if (!is.null(records)) {
    # The weights of these records alone (a stratum's): the frame's other
    # records are never looked at.
    w[fr$empty[records]] <- 0
    pos <- w > 0
    keep <- records[pos]
    if (!length(keep)) arg_error("argument 'weights': no record has a positive weight")
    wk <- w[pos]
    used <- length(keep)
    total <- sum(wk)
  } else if (is.null(w)) {
    keep <- wk <- NULL
    # The reading of the points counted the empty ones.
    empties <- fr$native$empties
    used <- fr$N - if (is.integer(empties)) empties else sum(fr$empty)
    if (!used) arg_error("argument 'weights': no record has a positive weight")
    total <- as.double(used)
  } else if (positive && fr$type == "point") {
    keep <- NULL
    wk <- w
    used <- fr$N
    total <- sum(wk)
    if (one && used > 1) wk <- w[1]
  } else if (fr$type == "line") {
    # The records of positive weight with geometry, found in one native pass.
    keep <- .Call(C_framePositiveRecords, as.double(w), fr$empty)
    if (!length(keep)) arg_error("argument 'weights': no record has a positive weight")
    wk <- if (length(keep) == length(w)) w else w[keep]
    used <- length(keep)
    total <- sum(wk)
  } else {
    # No copy of the weights when every record is kept as it is.
    if (has_empty(fr)) w[fr$empty] <- 0
    if (fr$type == "point" && min(w) > 0) {
      # Points all kept are read as they lie, as without weights.
      keep <- NULL
      wk <- w
      used <- fr$N
    } else {
      keep <- which(w > 0)
      if (!length(keep)) arg_error("argument 'weights': no record has a positive weight")
      wk <- if (length(keep) == length(w)) w else w[keep]
      used <- length(keep)
      if (fr$type == "point" && used == fr$N) keep <- NULL
    }
    total <- sum(wk)
  }
  if (fr$type == "point") check_fit(used, n, 0L, "")
  check_max_level(max_level, n)
  native <- design_coordinates(fr)
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  grid <- if (fr$type == "point") {
    # Every record read: the box the frame keeps (NULL, computed, when it
    # keeps none).
    box <- if (is.null(keep) || (length(keep) && keep[1] < 0)) native$box
    design_call("framePointGrid", native, n, 1L, NULL, max_level, keep, wk, box, quiet = quiet)
  } else {
    design_call("frameLevels", native, n, 1L, NULL, max_level, keep, wk, quiet = quiet)
  }
  cells <- which(grid$cel.wt > 0)
  if ((!length(cells) || !(grid$sint > 0)) && fr$type == "point") {
    # Points all at one place lay no grid: they are one cell, drawn from the
    # same state of the generator as the grid would have been.
    if (!is.null(seed)) assign(".Random.seed", seed, envir = globalenv())
    one <- same_place_sites(fr, n, keep, if (length(wk) == 1 && used > 1) rep(wk, used) else wk, total)
    if (!is.null(one)) return(one)
  }
  if (!length(cells) || !(grid$sint > 0))
    stop(quadrix_error("no grid cell holds weight: the chosen records have no extent", "numLevels", character(0)))
  side <- as.integer(round(sqrt(length(grid$xc))))
  level <- as.integer(round(log2(side - 1)))
  progress(quiet, "Grid: level %d, %d x %d cells, %d holding weight", level, side, side, length(cells))

  cells <- cells[hierarchical_order(cells, side)]
  picked <- systematic_cells(grid$cel.wt[cells] / grid$sint, n)
  sel <- cells[picked$cell]

  site <- switch(fr$type,
    point = place_points(sel, picked$offset, grid, native, keep, wk),
    line = place_lines(sel, grid, native, keep, wk, quiet),
    polygon = place_polygons(sel, grid, native, keep, wk, quiet))
  outside <- if (!is.null(chosen)) {
    # The caller's test of the records it kept.
    !chosen$kept(site$id)
  } else if (!is.null(records)) {
    is.na(match(site$id, keep))
  } else if (is.null(w)) {
    fr$empty[site$id]
  } else if (fr$type == "line") {
    # The weights of a line frame keep their values on empty records.
    w[site$id] <= 0 | fr$empty[site$id]
  } else w[site$id] <= 0
  if (anyNA(site$id) || any(site$id < 1 | site$id > fr$N) || any(outside))
    stop(quadrix_error("a site was placed on a record outside the design", "balanced_sample", character(0)))

  o <- reverse_hierarchical(n)
  site <- c(frame_coordinates(fr, site$x[o], site$y[o]), list(id = site$id[o]))
  list(x = site$x, y = site$y, id = as.integer(site$id), used = used,
       total = total, level = level, cell = grid$dx, sint = grid$sint, position = o - 1L)
}

# Whether some record of the frame is empty: a point frame's reading
# counted its empty points, other frames test every record.
has_empty <- function(fr) {
  empties <- fr$native$empties
  if (fr$type == "point" && is.integer(empties) && length(empties) == 1L) empties > 0L else any(fr$empty)
}

# The sites of a point frame whose points (`ids`, NULL for every point
# with coordinates, weighing `w`, NULL for 1 each) all lie at one place:
# the points of the one cell laid end to end in a random order, each as
# long as its weight over the sampling interval, and the systematic
# positions u, u + 1, ..., u + n - 1 taking the points they land on, as
# inside any cell of the grid. NULL when the points are not at one place.
same_place_sites <- function(fr, n, ids, w, total) {
  native <- fr$native
  if (is.null(ids)) ids <- which(!fr$empty)
  if (length(ids) && ids[1] < 0) ids <- seq_len(fr$N)[ids]
  if (is.null(w)) w <- rep(1, length(ids))
  x <- native$x[ids]
  y <- native$y[ids]
  if (!length(ids) || any(x != x[1]) || any(y != y[1])) return(NULL)
  sint <- total / n
  o <- order(stats::runif(length(ids)))
  ends <- cumsum(w[o] / sint)
  u <- stats::runif(1)
  at <- pmin(findInterval(u + seq_len(n) - 1, ends) + 1L, length(ends))
  id <- ids[o][at]
  r <- reverse_hierarchical(n)
  list(x = native$x[id][r], y = native$y[id][r], id = as.integer(id[r]), used = length(ids),
       total = total, level = 0L, cell = 0, sint = sint, position = r - 1L)
}

# The sites as the frame's kind asks: an sf object of points in the frame's
# coordinate system with the records' attributes, for a frame from sf; the
# data frame of coordinates otherwise, with the records' attributes for a
# frame that carries them (a shapefile path). `extra` columns follow `weight`.
sample_result <- function(fr, x, y, id, ip, weight, design, extra = NULL) {
  n <- length(id)
  if (is.null(fr$geometry)) {
    out <- c(list(site = seq_len(n), x = x, y = y, id = id, ip = ip, weight = weight), extra)
    if (isTRUE(fr$carry)) out <- c(out, site_attributes(fr$data, id, names(out)))
    return(new_sample(structure(out, row.names = .set_row_names(n), class = "data.frame"), design))
  }
  out <- c(list(site = seq_len(n), id = id, ip = ip, weight = weight), extra)
  out <- c(out, site_attributes(fr$data, id, names(out)))
  agr <- structure(rep(NA_integer_, length(out)), levels = c("constant", "aggregate", "identity"),
                   class = "factor", names = names(out))
  out$geometry <- point_sfc(x, y, fr$crs)
  new_sample(structure(out, row.names = .set_row_names(n), sf_column = "geometry", agr = agr,
                       class = c("sf", "data.frame")), design)
}

# Points as an sfc, built from the coordinates without a call per point; the
# attributes as sf::st_sfc() sets them for points without an empty one.
point_sfc <- function(x, y, crs) {
  cls <- c("XY", "POINT", "sfg")
  # Each point's x and y, cut from one vector of them all in a single
  # split, take their class by the primitive itself (no closure per point).
  n <- length(x)
  xy <- as.vector(rbind(x, y, deparse.level = 0))
  pts <- lapply(unname(split(xy, rep.int(seq_len(n), rep.int(2L, n)))), `class<-`, cls)
  if (anyNA(x) || anyNA(y) || !length(x)) return(sf::st_sfc(pts, crs = crs))
  bbox <- structure(c(xmin = min(x), ymin = min(y), xmax = max(x), ymax = max(y)), class = "bbox")
  structure(pts, class = c("sfc_POINT", "sfc"), precision = 0, bbox = bbox, crs = crs, n_empty = 0L)
}

new_sample <- function(df, design) {
  attr(df, "design") <- design
  cls <- class(df)
  if (cls[1] != "quadrix_sample" || anyDuplicated(cls)) class(df) <- c("quadrix_sample", setdiff(cls, "quadrix_sample"))
  df
}

progress <- function(quiet, text, ...) if (!quiet) message(sprintf(text, ...))

# The level numLevels starts from, computed as it computes it.
start_level <- function(n) {
  level <- as.integer(ceiling(log(n) / log(4)))
  if (level == 0L) 1L else level
}

# One weight per record: equal, from an attribute column, or given. A
# weight that is missing, infinite or negative is named by its element (or
# its record, for a column).
frame_weights <- function(weights, fr) {
  records <- fr$N
  if (is.null(weights)) return(rep(1, records))
  from <- NULL
  if (is_string(weights)) {
    column <- fr$data[[weights]]
    if (!is.numeric(column)) {
      if (is.null(column)) column_error("weights", weights, names(fr$data), "numeric column")
      arg_error("argument 'weights': the attribute table has no numeric column '%s'", weights)
    }
    from <- weights
    weights <- column
  }
  if (!is.numeric(weights) || length(weights) != records)
    arg_error("argument 'weights' must be NULL, the name of a numeric attribute column, or %d non-negative numbers, one per record",
              records)
  # The least and the largest are NA with a missing weight and infinite
  # with an infinite one: no vector of tests, and no copy (range() makes
  # one).
  if (!is.finite(lo <- min(weights)) || !is.finite(max(weights)) || lo < 0) {
    bad <- which(!is.finite(weights) | weights < 0)[1]
    if (is.null(from)) {
      arg_error("argument 'weights': element %d is %s; give each of the %d records a non-negative finite weight",
                bad, format(weights[bad]), records)
    }
    arg_error("argument 'weights': column '%s' is %s at record %d; give each record a non-negative finite weight",
              from, format(weights[bad]), bad)
  }
  as.double(weights)
}

# The threads a design on a large frame of points may use (the option
# quadrix.threads, checked, or its default).
design_threads <- function() .Call(C_designThreadCount)

# The order of the cells along the line: by their addresses relabelled in
# randomized hierarchical order. Cell k of the grid lies in column
# (k - 1) mod side and row (k - 1) div side. The addresses are built from
# those indexes, so that every cell gets its digits exactly (the corner
# coordinates, sums of accumulated steps, may fall on either side of a
# multiple of the cell size); they need as many levels as the largest index
# has bits. One native call builds, relabels and orders them, with the
# draws of constructAddr(), ranho and order() on the address strings.
hierarchical_order <- function(cells, side) {
  .Call(C_hierarchicalCellOrder, as.integer(cells), as.integer(side))
}

# Systematic selection along the line of cells: the sites are at u, u + 1,
# ..., u + n - 1 with u uniform on [0, 1). Returns, in line order, the
# index (into the cell lengths) of the cell holding each site and the
# site's offset from that cell's start, in sampling intervals.
systematic_cells <- function(lengths, n) {
  u <- stats::runif(1)
  ends <- cumsum(lengths)
  counts <- pmin(pmax(ceiling(ends - u), 0), n)
  # Rounding may leave the last end a hair short of n.
  counts[length(counts)] <- n
  cell <- checked_value("pickGridCells", .Call(C_pickGridCells, n, as.integer(counts))) + 1L
  offset <- u + seq_len(n) - 1 - (ends[cell] - lengths[cell])
  list(cell = cell, offset = pmin(pmax(offset, 0), lengths[cell]))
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
  # The keys are distinct and below 2^digits (< 2n): their order is read off
  # the slots they fill.
  slot <- integer(2^digits)
  slot[key + 1] <- seq_len(n)
  slot[slot > 0L]
}

# A point per site. The points of each chosen cell are laid end to end in a
# random order, each as long as its weight over the sampling interval, and
# each site takes the point its offset in the cell lands on: a point is then
# chosen with probability weight / sampling interval, however close the
# points of a cell lie. One uniform draw per point of the chosen cells, in
# frame order, makes the random order.
#
# One native pass finds the points of the chosen cells, by the half-open
# test of the cell weights (xc - dx < x <= xc, yc - dy < y <= yc): every
# column of the grid shares its xc and every row its yc, so a point's column
# is the first whose right edge is not left of it, and its row likewise.
# The same call draws, orders the points by cell and draw, sums their
# stretches and takes each site's point. `ids` NULL stands for every record
# and `w` NULL for weight 1 each. The grid's pass over the points kept the
# cell of every point it proved away from the cell edges: only the others
# are located again.
place_points <- function(sel, offset, grid, native, ids, w) {
  res <- design_call("framePlacePoints", native, grid$xc, grid$yc, grid$dx, grid$dy, grid$sint,
                     if (!is.null(ids)) as.integer(ids), w, as.integer(sel), as.double(offset))
  if (!res$fits)
    stop(quadrix_error("a grid cell got more sites than it holds points", "balanced_sample", character(0)))
  id <- res$id
  list(x = native$x[id], y = native$y[id], id = id)
}

place_lines <- function(sel, grid, native, ids, w, quiet) {
  res <- design_call("frameLinSample", native, grid$xc[sel], grid$yc[sel], grid$dx, grid$dy,
                     as.integer(ids), as.double(w), quiet = quiet)
  list(x = res$x, y = res$y, id = res$lid)
}

# Uniform points of each chosen cell, kept where they fall in a polygon with
# probability its weight over the largest weight. Each round draws a batch
# of candidates for every site still open (twice as many as the round
# before) and keeps the first accepted one, so a cell that is mostly empty
# costs a few rounds, not one call per candidate. The rounds run in one
# native call, the records bucketed once for all of them; the draws are
# R's uniforms, in the order runif() would make them round by round: the x
# offsets, the y offsets and the acceptance draws of all candidates.
place_polygons <- function(sel, grid, native, ids, w, quiet) {
  n <- length(sel)
  res <- design_call("framePlacePolygons", native, grid$xc[sel], grid$yc[sel], grid$dx, grid$dy,
                     as.integer(ids), as.double(w), quiet = quiet)
  if (res$open > 0)
    stop(quadrix_error(sprintf("could not place %d of the %d sites inside their polygons", res$open, n),
                       "balanced_sample", character(0)))
  list(x = res$x, y = res$y, id = res$id)
}

#' Measure the spatial balance of a sample
#'
#' `spatial_balance()` gives the Voronoi measure of spatial balance of a
#' sample (Stevens and Olsen 2004, Journal of the American Statistical
#' Association 99:262-278). Every unit of the frame is assigned to its
#' nearest sample point; a unit at the same least distance from several
#' sample points is shared equally among them. For each sample point the
#' inclusion probabilities of its units are summed: a perfectly balanced
#' sample has every sum equal to 1. The measure is the mean of
#' \eqn{(sum - 1)^2} over the sample points: 0 for perfect balance, larger
#' for samples that leave regions empty or crowd others.
#'
#' For a point frame the units are its points. For a line or polygon frame
#' the units are a fine regular lattice of the frame: points evenly spaced
#' along the lines (on each part, at the middles of equal pieces), or the
#' centres of a square grid that fall inside the polygons. Each lattice
#' point carries the inclusion density of its record times its share of the
#' record's length or area, so the lattice points of a record carry exactly
#' its expected number of sites; a record too small to hold a lattice point
#' is represented by one point on it. Lengths, areas and distances are
#' planar, in the frame's units.
#'
#' A frame is checked as [balanced_sample()] checks it (an `sf` frame, a
#' coordinate matrix or a data frame of `x` and `y` goes through
#' [design_frame()], with the same messages): a record with
#' non-finite coordinates (or coordinates beyond 1e150, whose squared
#' distances overflow), a ring that is not closed or a polygon that is not
#' valid is refused with an error of class `quadrix_error` naming the
#' record (its field `record`), rather than measured wrong.
#'
#' @param sample the sample: an `sf` object of points, a data frame with
#'   columns `x` and `y` (such as [balanced_sample()] returns), or a
#'   two-column matrix of coordinates.
#' @param frame the frame: an `sf` or `sfc` object of points, lines or
#'   polygons, or (for a point frame) a data frame with columns `x` and `y`
#'   or a two-column matrix of coordinates, or a raster frame (a
#'   `terra::SpatRaster` or the path of a raster file), whose units are the
#'   centres of its cells. A raster of more than 10^7 cells is refused:
#'   aggregate it ([terra::aggregate()]) or measure on part of its cells as
#'   points ([terra::as.points()]).
#' @param ip the inclusion probability of each frame point, or for lines
#'   and polygons the inclusion density of each record (expected sites per
#'   unit of length or area): one number per frame record, the name of a
#'   numeric column of `frame`, or `NULL`. With `NULL`, a sample from
#'   [balanced_sample()] whose frame has as many records as `frame` is
#'   measured on the inclusion densities of its design (weights, strata,
#'   categories and legacy sites accounted for), scaled to sum to the
#'   number of sample points (which leaves those of a base sample as they
#'   are); any other sample on equal probabilities that sum to its size.
#'   On a raster frame the design's probabilities come from the cells'
#'   values as the design weighed them; `ip` may also name a layer or give
#'   one number per cell (`NA` leaves a cell out).
#' @param lattice the number of lattice points to lay over a line or
#'   polygon frame, about; ignored for point frames.
#' @return The measure, a single number, with the attribute `sums`: the
#'   summed inclusion probabilities of each sample point's units, in the
#'   order of the sample's rows.
#' @seealso [balanced_sample()]
#' @examples
#' # A 20 x 20 lattice of points: 16 sites spread evenly against 16 in a
#' # corner.
#' frame <- expand.grid(x = 1:20, y = 1:20)
#' even <- expand.grid(x = seq(3, 18, by = 5), y = seq(3, 18, by = 5))
#' corner <- expand.grid(x = 1:4, y = 1:4)
#' c(even = spatial_balance(even, frame), corner = spatial_balance(corner, frame))
#' @export
spatial_balance <- function(sample, frame, ip = NULL, lattice = 10000) {
  sites <- balance_sites(sample)
  if (!is_whole(lattice) || lattice < 1 || lattice > 1e8)
    arg_error("argument 'lattice' must be a whole number from 1 to 1e8")
  if (is_raster_input(frame)) {
    units <- raster_balance_units(frame, sample, ip, nrow(sites))
  } else {
    check_same_crs(sample, frame)
    check_balance_frame(frame)
    design_ip <- if (is.null(ip)) attr(sample, "design")$ip
    units <- balance_units(frame, if (is.null(ip)) design_ip else ip, nrow(sites), lattice,
                           scaled = !is.null(design_ip))
  }
  sums <- voronoi_sums(sites, units$xy, units$ip)
  structure(mean((sums - 1)^2), sums = sums)
}

# The coordinates of the sample points, a matrix of two columns.
balance_sites <- function(sample) {
  xy <- if (inherits(sample, c("sf", "sfc"))) {
    geom <- sf::st_geometry(sample)
    if (!all(as.character(sf::st_geometry_type(geom)) == "POINT"))
      arg_error("argument 'sample' must hold points only")
    if (any(sf::st_is_empty(geom)))
      arg_error("argument 'sample' holds empty points")
    sf::st_coordinates(geom)[, 1:2, drop = FALSE]
  } else {
    table_xy(sample, "sample")
  }
  if (!nrow(xy)) arg_error("argument 'sample' holds no points")
  xy
}

# x and y from a data frame with columns x and y, or from a matrix whose
# first two columns are x and y; every coordinate finite.
table_xy <- function(x, name) {
  xy <- if (is.data.frame(x)) {
    if (!is.numeric(x$x) || !is.numeric(x$y))
      arg_error("argument '%s' must have numeric columns 'x' and 'y'", name)
    cbind(as.double(x$x), as.double(x$y))
  } else if (is.matrix(x) && is.numeric(x) && ncol(x) >= 2) {
    cbind(as.double(x[, 1]), as.double(x[, 2]))
  } else {
    arg_error("argument '%s' must be an sf object, a data frame with columns 'x' and 'y', or a matrix of coordinates",
              name)
  }
  if (any(!is.finite(xy)))
    arg_error("argument '%s' has missing or infinite coordinates", name)
  if (any(abs(xy) > max_coordinate))
    arg_error("argument '%s' has coordinates beyond 1e150, too large to measure distances between", name)
  xy
}

# Beyond this the squared distances overflow.
max_coordinate <- 1e150

# A frame that balanced_sample() would refuse is refused here with the
# same message: an sf frame, a coordinate matrix of two columns and a data
# frame of x and y go through design_frame(). The checks after
# it are what the measure itself needs of the records (finite coordinates
# small enough to square, closed rings, valid polygons), should the frame
# pass design_frame().
check_balance_frame <- function(frame) {
  table <- (is.matrix(frame) && is.numeric(frame) && ncol(frame) == 2) ||
    (is.data.frame(frame) && !inherits(frame, "sf") && is.numeric(frame$x) && is.numeric(frame$y))
  if (!table && !inherits(frame, c("sf", "sfc"))) return(invisible())
  design_frame(frame, allow_longlat = TRUE)
  geom <- if (!table) sf::st_geometry(frame)
  # design_frame() has held every point to finite coordinates of magnitude
  # at most 1e100: what follows would find nothing more in points.
  if (table || inherits(geom, "sfc_POINT")) return(invisible())
  # Records of points alone are checked in one piece; the rest one by one.
  records <- if (inherits(geom, "sfc_POINT")) {
    xy <- sample_xy(sf::st_sf(geometry = geom))
    empty <- is.na(xy[, 1]) & is.na(xy[, 2])
    which(!empty & (!is.finite(xy[, 1]) | !is.finite(xy[, 2]) | abs(xy[, 1]) > max_coordinate |
                      abs(xy[, 2]) > max_coordinate))
  } else {
    seq_along(geom)
  }
  for (i in records) {
    g <- geom[[i]]
    v <- as.double(unlist(unclass(g), use.names = FALSE))
    if (inherits(g, "POINT") && all(is.na(v))) next
    if (any(!is.finite(v)))
      abort(sprintf("record %d has non-finite coordinates", i), "quadrix_frame_error", record = i)
    if (any(abs(v) > max_coordinate))
      abort(sprintf("record %d has coordinates beyond 1e150, too large to measure distances between", i),
            "quadrix_frame_error", record = i)
    if (inherits(g, c("POLYGON", "MULTIPOLYGON"))) {
      rings <- if (inherits(g, "POLYGON")) unclass(g) else unlist(unclass(g), recursive = FALSE)
      open <- vapply(rings, function(r) nrow(r) > 0 && any(r[1, ] != r[nrow(r), ]), NA)
      if (any(open))
        abort(sprintf("record %d has a ring that is not closed (its last vertex is not its first): close it or mend the record with sf::st_make_valid()", i),
              "quadrix_frame_error", record = i)
    }
  }
  if (all(as.character(sf::st_geometry_type(geom)) %in% c("POLYGON", "MULTIPOLYGON"))) {
    valid <- sf::st_is_valid(geom, reason = TRUE)
    bad <- which(!is.na(valid) & valid != "Valid Geometry")
    if (length(bad))
      abort(sprintf("record %d is not a valid polygon (%s): mend it with sf::st_make_valid()", bad[1], valid[bad[1]]),
            "quadrix_frame_error", record = bad[1])
  }
  invisible()
}

check_same_crs <- function(sample, frame) {
  if (!inherits(sample, c("sf", "sfc")) || !inherits(frame, c("sf", "sfc"))) return(invisible())
  a <- sf::st_crs(sample)
  b <- sf::st_crs(frame)
  if (!is.na(a) && !is.na(b) && a != b)
    arg_error("argument 'sample' is in another coordinate system than 'frame': transform it with sf::st_transform()")
  invisible()
}

# The units of the frame, each with its inclusion probability: the frame's
# points, or a lattice over its lines or polygons. `scaled` marks the
# densities of a sample's design: used when they are one per frame record
# (equal probabilities otherwise), and scaled so that the units carry n
# expected sites.
balance_units <- function(frame, ip, n, lattice, scaled = FALSE) {
  if (!inherits(frame, c("sf", "sfc"))) {
    xy <- table_xy(frame, "frame")
    if (scaled && length(ip) != nrow(xy)) return(balance_units(frame, NULL, n, lattice))
    p <- unit_ip(ip, frame, nrow(xy), n, "each frame point")
    return(list(xy = xy, ip = if (scaled) p * (n / sum(p)) else p))
  }
  geom <- sf::st_set_crs(sf::st_geometry(frame), NA)
  if (scaled && length(ip) != length(geom)) return(balance_units(frame, NULL, n, lattice))
  # Points of x and y alone are read in one piece, an empty one as NA NA.
  v <- if (inherits(geom, "sfc_POINT")) unlist(geom, use.names = FALSE)
  if (length(v) == 2L * length(geom)) {
    xy <- matrix(v, ncol = 2, byrow = TRUE)
    kind <- "point"
    empty <- is.na(xy[, 1]) & is.na(xy[, 2])
  } else {
    kind <- frame_kind(geom)
    empty <- sf::st_is_empty(geom)
    xy <- NULL
  }
  if (kind == "point") {
    p <- unit_ip(ip, frame, length(geom), n, "each frame point")
    if (scaled) p <- p * (n / sum(p[!empty]))
    if (is.null(xy)) {
      xy <- matrix(NA_real_, length(geom), 2)
      if (any(!empty)) xy[!empty, ] <- sf::st_coordinates(geom[!empty])[, 1:2]
    }
    return(list(xy = xy[!empty, , drop = FALSE], ip = p[!empty]))
  }
  extent <- if (kind == "line") as.numeric(sf::st_length(geom)) else as.numeric(sf::st_area(geom))
  total <- sum(extent)
  if (!(total > 0)) arg_error("argument 'frame': its %ss have no extent", kind)
  density <- if (is.null(ip)) rep(n / total, length(geom)) else
    unit_ip(ip, frame, length(geom), n, "each frame record")
  if (scaled) density <- density * (n / sum(density * extent))
  if (kind == "line") line_lattice(geom, extent, density, lattice) else
    polygon_lattice(geom, extent, density, lattice)
}

frame_kind <- function(geom) {
  types <- unique(as.character(sf::st_geometry_type(geom)))
  if (all(types == "POINT")) return("point")
  if (all(types %in% c("LINESTRING", "MULTILINESTRING"))) return("line")
  if (all(types %in% c("POLYGON", "MULTIPOLYGON"))) return("polygon")
  arg_error("argument 'frame' must hold points, lines or polygons, all of one kind")
}

# Inclusion probabilities given, named or equal (n / N).
unit_ip <- function(ip, frame, records, n, what) {
  if (is.null(ip)) return(rep(n / records, records))
  if (is_string(ip)) {
    column <- if (is.data.frame(frame)) frame[[ip]] else NULL
    if (!is.numeric(column))
      arg_error("argument 'ip': the frame has no numeric column '%s'", ip)
    ip <- as.vector(column)
  }
  if (!is.numeric(ip) || length(ip) != records || any(!is.finite(ip)) || any(ip < 0))
    arg_error("argument 'ip' must be NULL, the name of a numeric column of the frame, or %d non-negative numbers, one for %s",
              records, what)
  as.double(ip)
}

# Points at the middles of equal pieces of each part, the pieces as close
# to the lattice spacing as a whole number of them allows (at least one per
# part of positive length).
line_lattice <- function(geom, extent, density, lattice) {
  keep <- which(extent > 0)
  parts <- sf::st_sf(record = keep, geometry = sf::st_cast(geom[keep], "MULTILINESTRING"))
  parts <- suppressWarnings(sf::st_cast(parts, "LINESTRING"))
  len <- as.numeric(sf::st_length(parts))
  on <- len > 0
  parts <- parts[on, ]
  len <- len[on]
  count <- pmax(1, round(len / (sum(extent) / lattice)))
  xy <- sf::st_coordinates(sf::st_line_sample(sf::st_geometry(parts), n = count, type = "regular"))
  part <- xy[, "L1"]
  rec <- parts$record[part]
  list(xy = unname(xy[, 1:2, drop = FALSE]), ip = density[rec] * len[part] / count[part])
}

# Centres of a square grid inside the polygons, each record's share of
# them carrying its expected number of sites; a record that holds no centre
# is represented by a point on its surface.
polygon_lattice <- function(geom, extent, density, lattice) {
  side <- sqrt(sum(extent) / lattice)
  centres <- sf::st_make_grid(geom, cellsize = side, what = "centers")
  hits <- sf::st_intersects(geom, centres)
  count <- lengths(hits)
  alone <- which(count == 0 & extent > 0)
  cxy <- sf::st_coordinates(centres)[, 1:2, drop = FALSE]
  rec <- rep(seq_along(hits), count)
  xy <- cxy[unlist(hits), , drop = FALSE]
  share <- density[rec] * extent[rec] / count[rec]
  if (length(alone)) {
    inner <- sf::st_coordinates(suppressWarnings(sf::st_point_on_surface(geom[alone])))[, 1:2, drop = FALSE]
    xy <- rbind(xy, inner)
    share <- c(share, density[alone] * extent[alone])
  }
  list(xy = unname(xy), ip = share)
}

# Sums of the units' inclusion probabilities per nearest sample point, a
# unit at the same least distance from several sites shared equally.
voronoi_sums <- function(sites, xy, ip) {
  pairs <- nearest_pairs(xy, sites)
  share <- ip[pairs$point] / tabulate(pairs$point, nrow(xy))[pairs$point]
  sums <- numeric(nrow(sites))
  if (length(share)) {
    by_site <- rowsum(share, pairs$site)
    sums[as.integer(rownames(by_site))] <- by_site[, 1]
  }
  sums
}

# Every pair (point of xy, site) where the site is at the point's least
# squared distance, ties included: the one spatial index, built on the
# sites, answers each point's nearest sites. Distances are compared
# exactly, squared as dx^2 + dy^2.
nearest_pairs <- function(xy, sites) {
  if (!nrow(xy)) return(list(point = integer(0), site = integer(0)))
  found <- .Call(C_quadrix_nearestPoints, as.double(sites[, 1]), as.double(sites[, 2]),
                 as.double(xy[, 1]), as.double(xy[, 2]), 1L, TRUE, FALSE)
  list(point = found$query, site = found$index)
}

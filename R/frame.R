#' Prepare a sampling frame
#'
#' `design_frame()` turns a frame as a survey designer holds it into the
#' one form every design works on: an `sf` or `sfc` object, the path of a
#' shapefile (`.shp`, read by quadrix's own reader, without `sf`), the path
#' of any other vector file (GeoPackage, GeoJSON, ..., read through
#' [sf::st_read()]), or a frame already prepared. A prepared frame can be
#' sampled many times without being read or converted again: pass it to
#' [balanced_sample()] wherever a frame is accepted.
#'
#' A numeric matrix of two columns (or with columns named `x` and `y`), or
#' a data frame with numeric columns `x` and `y` (or `X` and `Y`), is a
#' frame of points without a coordinate system: one point per row, the
#' other columns of a data frame its attributes. A row with neither
#' coordinate is an empty point.
#'
#' A frame holds one kind of geometry: `POINT` (a finite resource, one unit
#' per feature), `LINESTRING` and `MULTILINESTRING` (a linear resource; the
#' parts of a record are separate pieces of line), or `POLYGON` and
#' `MULTIPOLYGON`, holes included (an areal resource). Z and M values are
#' dropped; shapefiles of the Z and M types are read on their x and y. An
#' empty geometry is kept as a record of weight 0 and never gets a site.
#' `MULTIPOINT`, `GEOMETRYCOLLECTION`, curves and frames mixing points,
#' lines and polygons are refused with an error saying how to convert them.
#' The coordinates of `sf` lines and polygons are copied into the frame on
#' the threads the option `quadrix.threads` allows (see [quadrix-package]);
#' the frame is the same on any number of them.
#'
#' Cells of the design's grid are squares in the frame's coordinates, so a
#' design must be drawn in planar coordinates. A frame in geographic
#' coordinates (longitude and latitude: [sf::st_is_longlat()] is `TRUE`, or
#' the `.prj` file beside a shapefile starts with `GEOGCS`) is refused
#' unless `allow_longlat = TRUE`; project it with [sf::st_transform()],
#' preferably to an equal-area projection. A frame without a coordinate
#' system is taken as planar.
#'
#' Rings are stored as shapefiles store them: outer rings clockwise, holes
#' counter-clockwise (the first ring of each `sf` polygon is its outer
#' ring). A shapefile polygon whose rings all run counter-clockwise is read
#' by the rings' nesting, with a warning saying how many records were
#' turned.
#'
#' Every frame is checked before any design reads it, with an error of class
#' `quadrix_frame_error` whose field `record` names the first record at
#' fault (`records` holds them all):
#' \itemize{
#'   \item a coordinate that is not a finite number of magnitude at most
#'     1e100 (`NaN`, `NA`, `Inf`, 1e300): beyond that bound the squares and
#'     products of coordinates that the design sums overflow. A point with
#'     neither coordinate is empty, not wrong.
#'   \item a polygon record whose rings do not enclose the area they
#'     measure: a ring of no area (collinear, fewer than three distinct
#'     vertices), a ring that crosses or touches itself (a bow-tie, a spike),
#'     two rings that cross or share an edge, a hole outside every outer ring
#'     (or bigger than its outer ring), an outer ring directly inside another
#'     one. A design weighs the cells by the net area of the rings and places
#'     the sites in the region they enclose: for such a record the two
#'     differ. Rings may touch each other at a point. [sf::st_make_valid()]
#'     mends such records. The same check serves `sf` frames and shapefiles,
#'     so the same records are accepted whichever form they come in; it
#'     agrees with [sf::st_is_valid()] on these faults, at a fraction of its
#'     time. It accepts rings that touch one another at several points,
#'     which [sf::st_is_valid()] refuses as an interior in pieces: the sites
#'     still follow the area measured.
#' }
#'
#' The attribute table of one shapefile is not read with the frame: its
#' columns read the `.dbf` file as they are used. A design reads whole only
#' the columns it uses (weights, strata, categories, legacy sites, balancing
#' columns) and, of the others, the rows of its sites alone;
#' `frame$data$NAME` reads a column whole, `frame$data$NAME[1:5]` those five
#' rows. The values are those [read_attributes()] gives, and its warnings
#' (a value that is not a number or a date, a record marked deleted) come as
#' those rows are read. The frame reads the file it was made from: one
#' changed or removed since then is refused with an error of class
#' `quadrix_file_error` (prepare the frame again); a frame saved with
#' [saveRDS()] holds its table whole.
#'
#' A frame lying far from the origin of its coordinates compared with its
#' extent (more than 65536 times, such as points at 1e15 spread over a few
#' units) is designed in coordinates relative to the corner of its box, on
#' the axes that are that far, and its sites are given back in the frame's
#' coordinates: without it the grid's cells, a tiny fraction of the
#' coordinates, would be rounded into one another and the inclusion
#' probabilities lost. The frame keeps its own coordinates in `native`.
#'
#' @param frame an `sf` or `sfc` object, the path of a vector file, a
#'   coordinate matrix or a data frame with columns `x` and `y` (a frame of
#'   points), or a frame from `design_frame()` (returned as it is).
#' @param allow_longlat `TRUE` accepts a frame in geographic coordinates.
#' @param verbose `TRUE` says what was read (the records, the empty ones,
#'   the reader's lines). Quiet by default; the option `quadrix.verbose`
#'   sets the default.
#' @param quiet the opposite of `verbose`, kept for the calls that give it:
#'   `NULL` (the default) leaves the choice to `verbose`.
#' @return A list of class `quadrix_frame`: `type` (`"point"`, `"line"` or
#'   `"polygon"`), `N` (the number of records), `size` (per record: 1 for a
#'   point, the length of a line, the net area of a polygon, 0 for an empty
#'   record), `data` (the attribute data frame, one row per record; for a
#'   shapefile, columns that read the table as they are used), `crs`
#'   (the `sf` coordinate reference system, or `NULL`), `prj` (the text of a
#'   shapefile's `.prj`, or `NULL`), `geometry` (the `sfc` the frame came
#'   from, or `NULL`), and `native`, the coordinates and part and record
#'   offsets the native library designs on (for points read from one file
#'   or from an `sf` object, with their box and the number of empty ones);
#'   for a frame far from its origin, `origin` (the x and y taken off) and
#'   `local`, the same list in the coordinates a design draws on.
#' @seealso [balanced_sample()]
#' @examples
#' path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
#' counties <- design_frame(path)
#' counties
#' set.seed(1)
#' balanced_sample(counties, 10, quiet = TRUE)
#' @export
design_frame <- function(frame, allow_longlat = FALSE, verbose = getOption("quadrix.verbose", FALSE),
                         quiet = NULL) {
  check_flag(allow_longlat, "allow_longlat")
  verbose <- is_verbose(verbose, quiet)
  if (inherits(frame, "quadrix_frame")) return(frame)
  if (is_raster_input(frame)) return(raster_frame(frame, allow_longlat))
  fr <- if (inherits(frame, c("sf", "sfc"))) {
    frame_from_sf(frame, allow_longlat, source = "an sf object")
  } else if (is_string(frame) && nzchar(frame)) {
    if (!file.exists(frame) || dir.exists(frame))
      arg_error("argument 'frame': there is no file %s", frame)
    path <- normalizePath(frame)
    if (grepl("\\.shp$", path, ignore.case = TRUE)) {
      frame_from_shapefiles(path, allow_longlat, quiet = !verbose)
    } else {
      frame_from_file(path, allow_longlat)
    }
  } else if (is.matrix(frame) || (is.data.frame(frame) && !inherits(frame, "sf"))) {
    frame_from_table(frame)
  } else {
    arg_error("argument 'frame' must be an sf or sfc object, the path of a vector file, a coordinate matrix, a data frame with columns x and y, or a frame from design_frame()")
  }
  inform(verbose, "Frame: %d %s from %s, %d empty", fr$N, kind_words[[fr$type]], fr$source, sum(fr$empty))
  if (!is.null(fr$origin))
    inform(verbose, "Designed in coordinates relative to (%s, %s), the frame lying far from the origin",
           format(fr$origin[1], digits = 15, scientific = FALSE),
           format(fr$origin[2], digits = 15, scientific = FALSE))
  fr
}

#' @export
print.quadrix_frame <- function(x, ...) {
  cat(sprintf("Sampling frame of %d %s from %s\n", x$N, kind_words[[x$type]], x$source))
  cat(sprintf("Coordinate system: %s\n", frame_crs_name(x)))
  cat(sprintf("Attributes: %s\n", if (ncol(x$data)) paste(names(x$data), collapse = ", ") else "none"))
  invisible(x)
}

frame_crs_name <- function(fr) {
  if (!is.null(fr$crs) && !is.na(fr$crs)) {
    name <- fr$crs$Name
    if (is.null(name) || !nzchar(name)) name <- fr$crs$input
    if (!is.null(name) && !is.na(name) && nzchar(name)) return(name)
  }
  if (!is.null(fr$prj)) {
    m <- regmatches(fr$prj, regexpr("^[A-Z_]+\\[\"[^\"]*\"", fr$prj))
    if (length(m)) return(sub("^[A-Z_]+\\[\"", "", sub("\"$", "", m)))
    return("from the .prj file")
  }
  "none (planar)"
}

frame_error <- function(text, ...) stop(quadrix_error(sprintf(text, ...), "design_frame", character(0)))

# sf, an optional package, for `purpose` ("an sf frame", "reading x.gpkg");
# `instead` names what works without it.
need_sf <- function(purpose, entry, instead = NULL) {
  if (requireNamespace("sf", quietly = TRUE)) return(invisible())
  stop(quadrix_error(sprintf("%s needs the sf package: install.packages(\"sf\")%s", purpose,
                             if (is.null(instead)) "" else paste0(", or ", instead)), entry, character(0)))
}

longlat_error <- function() {
  frame_error(paste("the frame is in geographic coordinates (longitude and latitude), where cells of equal",
                    "side are not of equal area: project it first with sf::st_transform(), preferably to an",
                    "equal-area projection, or set allow_longlat = TRUE to design on the degrees as they are"))
}

# `checked`, when not NULL, holds what the reading of a line file (or the
# extraction of sf lines) found: the box of the vertices, every one of them
# finite and within the bound, the records' lengths and which are empty. The frame's vertices then need no
# other walk, unless it is designed in local coordinates.
new_frame <- function(native, type, data, source, crs = NULL, prj = NULL, prj_file = NULL,
                      geometry = NULL, path = NULL, checked = NULL) {
  N <- if (type == "point") length(native$x) else length(native$record) - 1L
  if (!N) frame_error("the frame holds no features")
  data <- if (is.null(data)) {
    structure(list(), names = character(0), row.names = .set_row_names(N), class = "data.frame")
  } else {
    as.data.frame(data)
  }
  if (nrow(data) != N) data <- data[seq_len(N), , drop = FALSE]
  attr(data, "row.names") <- .set_row_names(N)
  local <- if (is.null(checked)) check_frame(native) else local_coordinates(native, checked$box)
  # A point measures 1, or 0 without coordinates. Points none of which is
  # empty (as the reading counted them) measure 1 each: held as the one
  # value until read.
  if (type == "point" && identical(native$empties, 0L)) {
    size <- .Call(C_constantVector, 1, as.double(N))
    empty <- .Call(C_constantVector, FALSE, as.double(N))
  } else if (!is.null(checked) && is.null(local)) {
    size <- checked$sizes
    empty <- checked$empty
  } else {
    size <- design_call("frameSizes", if (is.null(local)) native else local)
    empty <- if (type == "point") size == 0 else diff(native$record) == 0L
  }
  structure(list(native = native, type = type, N = N, size = size, empty = empty, data = data,
                 crs = crs, prj = prj, prj_file = prj_file, geometry = geometry, source = source,
                 path = path, origin = local$origin, local = local,
                 # The spatial index of the points, built by the first design
                 # that needs neighbours (frame_index()).
                 index = new.env(parent = emptyenv())),
            class = "quadrix_frame")
}

# ---- checks and coordinates the design can trust -------------------------------------------

# Refuses a frame with a coordinate that is not a finite number of magnitude
# at most 1e100 (beyond it the squares and products the design sums
# overflow), and a polygon record whose rings do not enclose the region its
# net area measures: the cells would weigh one region while the sites are
# placed in another. Both name the first record at fault (field `record`;
# `records` holds them all).
#
# Returns local_coordinates() of the frame, whose rings are checked in the
# coordinates the design draws on.
check_frame <- function(native) {
  found <- design_call("frameCheck", native)
  local <- if (!length(found$nonfinite)) local_coordinates(native, found$box)
  if (!is.null(local)) found <- design_call("frameCheck", local)
  if (length(found$nonfinite)) {
    k <- found$nonfinite
    abort(sprintf("record %d has non-finite coordinates%s: every coordinate must be a finite number of magnitude at most 1e100; mend or drop %s first",
                  k[1], more_records(k), if (length(k) == 1) "it" else "them"),
          class = "quadrix_frame_error", record = k[1], records = k)
  }
  if (length(found$invalid)) {
    k <- found$invalid
    abort(sprintf("record %d is not a valid polygon (%s)%s: its rings must enclose the area they measure; mend it first, for instance with sf::st_make_valid()",
                  k[1], ring_faults[found$fault[1]], more_records(k)),
          class = "quadrix_frame_error", record = k[1], records = k, fault = names(ring_faults)[found$fault[1]])
  }
  local
}

more_records <- function(k) {
  if (length(k) == 1) return("")
  sprintf(" (and %d more record%s)", length(k) - 1L, if (length(k) == 2) "" else "s")
}

# The faults of polygon records, in the order of their native codes.
ring_faults <- c(no_area = "a ring has no area", self_crossing = "a ring crosses itself",
                 rings_cross = "two rings cross or share an edge",
                 hole_outside = "a hole lies outside every outer ring",
                 nested_shell = "an outer ring lies inside another outer ring")

# A frame far from the origin of its coordinates compared with its extent
# (more than 65536 times) is designed on its vertices less the corner of its
# box, on each axis that is that far: the grid's cells, a tiny fraction of
# the coordinates' magnitude, would otherwise be rounded to other cells and
# the inclusion probabilities lost. There each coordinate is within a factor
# 1 + 1/65535 of the corner, so the difference is exact, and a vertex less
# the corner plus the corner is the vertex again. NULL for a frame that
# needs none; otherwise its native list in those coordinates, with `origin`.
# `box` is that of its vertices.
local_coordinates <- function(native, box) {
  extent <- max(box[3] - box[1], box[4] - box[2])
  far <- pmax(abs(box[1:2]), abs(box[3:4])) > 65536 * extent
  if (!any(far)) return(NULL)
  origin <- ifelse(far, box[1:2], 0)
  local <- native
  local$x <- native$x - origin[1]
  local$y <- native$y - origin[2]
  if (!is.null(box <- native$box)) local$box <- box - origin[c(1, 2, 1, 2)]
  local$origin <- origin
  local
}

# The native list a design draws on: the frame's own, or its vertices less
# its origin (local_coordinates()).
design_coordinates <- function(fr) if (is.null(fr$local)) fr$native else fr$local

# Sites drawn on design_coordinates() in the frame's coordinates.
frame_coordinates <- function(fr, x, y) {
  if (is.null(fr$origin)) return(list(x = x, y = y))
  list(x = x + fr$origin[1], y = y + fr$origin[2])
}

# ---- sf objects ------------------------------------------------------------------------

# sfc classes a frame may hold, by the kind of frame they make.
sf_kinds <- c(POINT = "point", LINESTRING = "line", MULTILINESTRING = "line",
              POLYGON = "polygon", MULTIPOLYGON = "polygon")

sf_refusal <- function(types) {
  curves <- c("CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON", "MULTICURVE", "MULTISURFACE",
              "CURVE", "SURFACE")
  if ("MULTIPOINT" %in% types)
    frame_error("the frame holds MULTIPOINT geometries: cast them to POINT first, with sf::st_cast(frame, \"POINT\")")
  if ("GEOMETRYCOLLECTION" %in% types)
    frame_error(paste("the frame holds GEOMETRYCOLLECTION geometries: take out its points, lines or polygons",
                      "first, with sf::st_collection_extract()"))
  bad <- intersect(types, curves)
  if (length(bad))
    frame_error("the frame holds curved geometries (%s): turn them into straight segments first, with sf::st_cast() to LINESTRING or POLYGON",
                paste(bad, collapse = ", "))
  bad <- setdiff(types, names(sf_kinds))
  if (length(bad))
    frame_error("the frame holds %s geometries: a frame holds points, lines or polygons", paste(bad, collapse = ", "))
  frame_error("the frame mixes %s geometries: a frame holds points, lines or polygons of one kind; keep one kind first",
              paste(types, collapse = " and "))
}

frame_from_sf <- function(x, allow_longlat, source, path = NULL) {
  need_sf("an sf frame", "design_frame")
  geom <- sf::st_geometry(x)
  data <- if (inherits(x, "sf")) drop_geometry(x) else NULL
  crs <- sf::st_crs(geom)
  if (!is.na(crs) && isTRUE(sf::st_is_longlat(geom)) && !allow_longlat) longlat_error()
  N <- length(geom)
  if (!N) frame_error("the frame holds no features")
  kind <- sub("^sfc_", "", class(geom)[1])
  features <- geom
  if (kind == "GEOMETRY") {
    # Mixed classes: empties of any type stand for empty records; the others
    # must be of one kind. The native extraction takes the single and
    # multi-part shapes of a kind alike, so the features are read as they
    # are, the empty ones as empties of that kind, with no cast of each.
    k <- design_call("sfFeatureKinds", geom)
    types <- k$types
    full <- k$full
    if (anyNA(types[full])) types <- vapply(geom, function(g) class(g)[2], "")
    used <- unique(types[full])
    kinds <- unique(sf_kinds[used])
    if (!length(used)) frame_error("the frame holds no features")
    if (anyNA(kinds) || length(kinds) != 1) sf_refusal(used)
    target <- c(point = "POINT", line = "MULTILINESTRING", polygon = "MULTIPOLYGON")[[kinds]]
    empty_geom <- switch(target, POINT = sf::st_point(), MULTILINESTRING = sf::st_multilinestring(),
                         MULTIPOLYGON = sf::st_multipolygon())
    features <- unclass(geom)
    features[!full] <- list(empty_geom)
    kind <- target
  }
  if (is.na(sf_kinds[kind])) sf_refusal(kind)
  native <- sf_native(features, kind)
  # Lines come with their box and lengths when every coordinate is finite.
  checked <- NULL
  if (kind != "POINT") {
    if (!is.null(native$sizes)) checked <- native[c("box", "sizes", "empty")]
    native$box <- native$sizes <- native$empty <- NULL
  }
  new_frame(native, sf_kinds[[kind]], data, source = source, crs = crs, geometry = geom, path = path,
            checked = checked)
}

# The attribute table of an sf object, as sf::st_drop_geometry() leaves it:
# every column but the geometry, the classes but "sf", without the sf
# attributes. The columns are not copied, nor the row names: attributes set
# one by one leave them in their compact form, where structure() would
# spell them out as a vector of every row's number and pack them again.
drop_geometry <- function(x) {
  cols <- unclass(x)
  cols[[attr(x, "sf_column")]] <- NULL
  attr(cols, "sf_column") <- NULL
  attr(cols, "agr") <- NULL
  class(cols) <- setdiff(class(x), "sf")
  cols
}

# The vertices of an sfc of one class in the native frame's layout, with no
# R loop over records. Points are read natively, x and y of each (NA for an
# empty one); lines and polygons likewise, every non-empty line or ring a
# part, the rings turned as shapefiles store them (the first ring of each
# polygon clockwise, the others counter-clockwise).
sf_native <- function(geom, kind) {
  if (kind == "POINT") {
    xy <- design_call("sfPointCoordinates", geom)
    # The box of every point, kept for the designs that read them all.
    return(list(type = 1L, x = xy$x, y = xy$y, part = NULL, record = NULL, box = xy$box,
                empties = xy$empties))
  }
  design_call("sfFrameCoordinates", geom, kind %in% c("POLYGON", "MULTIPOLYGON"))
}

# ---- coordinate tables -------------------------------------------------------------------

# A matrix of x and y, or a data frame with x and y columns and attributes:
# a frame of points without a coordinate system.
frame_from_table <- function(frame) {
  cols <- colnames(frame)
  pick <- function(a, b) if (all(c(a, b) %in% cols)) match(c(a, b), cols)
  at <- pick("x", "y")
  if (is.null(at)) at <- pick("X", "Y")
  if (is.null(at) && is.matrix(frame) && ncol(frame) == 2) at <- 1:2
  what <- if (is.matrix(frame)) "a coordinate matrix" else "a data frame"
  if (is.null(at))
    arg_error("argument 'frame': %s of points needs columns x and y%s", what,
              if (length(cols)) sprintf(" (it has %s)", paste(cols, collapse = ", ")) else
                if (is.matrix(frame)) sprintf(" or two columns (it has %d)", ncol(frame)) else "")
  x <- frame[, at[1]]
  y <- frame[, at[2]]
  if (is.data.frame(frame)) {
    x <- frame[[at[1]]]
    y <- frame[[at[2]]]
  }
  if (!is.numeric(x) || !is.numeric(y))
    arg_error("argument 'frame': the x and y of %s must be numeric", what)
  data <- if (is.data.frame(frame)) frame[-at] else NULL
  native <- list(type = 1L, x = as.double(unname(x)), y = as.double(unname(y)), part = NULL, record = NULL)
  new_frame(native, "point", data, source = what)
}

# ---- files -----------------------------------------------------------------------------

frame_from_file <- function(path, allow_longlat) {
  need_sf(paste("reading", basename(path)), "design_frame", instead = "give a shapefile (.shp)")
  x <- tryCatch(sf::st_read(path, quiet = TRUE), error = function(e) {
    frame_error("the file %s could not be read: %s", path, conditionMessage(e))
  })
  if (!nrow(x)) frame_error("the file %s holds no features", path)
  frame_from_sf(x, allow_longlat, source = path, path = path)
}

# One shapefile, or several (a directory's, in byte-wise order of names),
# read by the native reader; records numbered on across the files. The
# attribute table is read when every file has its .dbf.
frame_from_shapefiles <- function(paths, allow_longlat, quiet, source = NULL, dir = NULL, carry = TRUE) {
  parts <- lapply(paths, read_shape_frame)
  types <- vapply(parts, function(f) as.integer(f$type), 1L)
  if (length(unique(types)) > 1)
    stop(quadrix_error("Multiple shape files have different shape types.\nOccured in readShapeFile() in shapeParser",
                       "readShapeFile", character(0)))
  turned <- sum(vapply(parts, function(f) as.integer(if (is.null(f$turned)) 0L else f$turned), 1L))
  if (turned > 0)
    warning(sprintf("%d polygon record%s had every ring counter-clockwise and %s read by the rings' nesting",
                    turned, if (turned == 1) "" else "s", if (turned == 1) "was" else "were"), call. = FALSE)
  # A file of points keeps its box of every point, which the designs that
  # read them all take as it is.
  native <- if (length(parts) == 1) {
    parts[[1]][c("type", "x", "y", "part", "record", if (types[1] == 1L) c("box", "empties"))]
  } else {
    join_frames(parts)
  }
  native$type <- as.integer(native$type)
  type <- c("1" = "point", "3" = "line", "5" = "polygon")[[as.character(native$type)]]
  bases <- sub("\\.shp$", "", paths, ignore.case = TRUE)
  dbf <- paste0(bases, ".dbf")
  data <- NULL
  if (all(file.exists(dbf))) {
    # The product tables (dates as Date, blank text NA): one file's read as
    # its columns are needed, several joined file after file.
    data <- if (length(paths) == 1) frame_table(paths, parts[[1]]) else frame_tables(paths, parts)
  }
  prj_file <- paste0(bases, ".prj")
  prj_file <- prj_file[file.exists(prj_file)][1]
  prj <- if (!is.na(prj_file)) paste(readLines(prj_file, warn = FALSE), collapse = "\n") else NULL
  if (!is.null(prj) && grepl("^[[:space:]]*GEOGCS", prj) && !allow_longlat) longlat_error()
  # One line file read whole and finite: its box and lengths as read.
  checked <- if (length(parts) == 1 && !is.null(parts[[1]]$sizes)) parts[[1]][c("box", "sizes", "empty")]
  fr <- new_frame(native, type, data, source = if (is.null(source)) paths[1] else source,
                  prj = prj, prj_file = if (is.na(prj_file)) NULL else prj_file, path = paths,
                  checked = checked)
  # The sites of a design on a shapefile path carry their records'
  # attributes; those of the earlier call form are the coordinates alone.
  fr$carry <- carry
  fr
}

# The table beside one main file (read as `frame`) as columns that read the
# file when they are needed (tableColumns): a design reads whole only the
# columns it uses (weights, strata, categories, legacy sites) and of the
# others the rows of its sites, so that neither the table nor a copy of it
# is held. Warned of as frame_tables() warns when its rows and the records
# differ.
frame_table <- function(path, frame) {
  dbf <- table_path(path)
  table <- .Call(C_tableColumns, dbf)
  check_table_rows(table, dbf, frame)
  table
}

# The attributes of the records `id` (the sites of a design), one column per
# column of `data`: the columns of a table not yet read, from the rows of
# the sites alone (each table's rows read once for all its columns), the
# others by subscript. `taken` are the names of the design's own columns,
# which the attributes' names are made distinct from.
site_attributes <- function(data, id, taken) {
  cols <- unclass(data)
  att <- vector("list", length(cols))
  lazy <- lapply(cols, function(col) .Call(C_tableColumnSource, col))
  waiting <- which(!vapply(lazy, is.null, NA))
  rows <- sort(unique(id[!is.na(id)]))
  tables <- vapply(waiting, function(k) paste(unlist(lazy[[k]]$source), collapse = "\r"), "")
  for (key in unique(tables)) {
    ks <- waiting[tables == key]
    fields <- vapply(ks, function(k) lazy[[k]]$field, 1L)
    read <- .Call(C_tableRows, lazy[[ks[1]]]$source, fields, as.integer(rows - 1L))
    at <- match(id, rows)
    for (i in seq_along(ks)) att[[ks[i]]] <- read[[i]][at]
  }
  for (k in setdiff(seq_along(cols), waiting)) att[[k]] <- cols[[k]][id]
  names(att) <- make.unique(c(taken, names(cols)))[length(taken) + seq_along(cols)]
  att
}

# Frames of one type laid one after another: vertex, part and record offsets
# shifted by what comes before.
join_frames <- function(parts) {
  x <- unlist(lapply(parts, `[[`, "x"))
  y <- unlist(lapply(parts, `[[`, "y"))
  if (parts[[1]]$type == 1L) return(list(type = 1L, x = x, y = y, part = NULL, record = NULL))
  nv <- cumsum(c(0L, vapply(parts, function(f) length(f$x), 1L)))
  np <- cumsum(c(0L, vapply(parts, function(f) length(f$part), 1L)))
  part <- unlist(lapply(seq_along(parts), function(i) parts[[i]]$part + nv[i]))
  record <- c(unlist(lapply(seq_along(parts), function(i) {
    r <- parts[[i]]$record
    r[-length(r)] + np[i]
  })), np[length(np)])
  list(type = parts[[1]]$type, x = x, y = y, part = as.integer(part), record = as.integer(record))
}

# The frame of the earlier call form: one shapefile of `dir`, or all of them.
frame_from_dir <- function(shapefile, dir, quiet) {
  if (is.null(shapefile)) {
    shp <- list.files(dir, pattern = "\\.shp$")
    shp <- shp[!dir.exists(file.path(dir, shp))]
    shp <- sort(shp, method = "radix")
    if (!length(shp)) stop(quadrix_error(sprintf("there is no shapefile in %s", dir), "readShapeFile", character(0)))
    return(frame_from_shapefiles(file.path(dir, shp), allow_longlat = TRUE, quiet = quiet,
                                 source = paste("every shapefile of", dir), dir = dir, carry = FALSE))
  }
  frame_from_shapefiles(file.path(dir, paste0(shapefile, ".shp")), allow_longlat = TRUE, quiet = quiet,
                        source = sprintf("%s.shp in %s", shapefile, dir), carry = FALSE)
}

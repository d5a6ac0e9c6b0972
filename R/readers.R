#' Read shapefiles
#'
#' `read_shapes()` reads the shapes and attributes of one shapefile, or of
#' every shapefile of a directory, into one `Map` object. `read_attributes()`
#' reads only the attribute table, with each record's length or area for line
#' and polygon files. `shape_box()` gives the bounding box of chosen records,
#' `record_sizes()` the length of every line record or the net area of every
#' polygon record.
#'
#' With `shapefile = NULL` every `*.shp` file of `dir` is read, in byte-wise
#' order of their names, and the records are numbered 1, 2, ... across the
#' files in that order; all files must hold the same shape type, and every
#' `.shp` file needs its `.dbf` beside it.
#'
#' `read_attributes()`, `shape_box()` and `record_sizes()` read every kind
#' of shapefile of points, lines or polygons: the Z and M types
#' (`PointZ`, `PolygonM`, ...) are read on their x and y. Files of
#' `MultiPoint` or `MultiPatch` shapes are refused with an error saying how
#' to convert them. Polygon rings are read as designs read them: outer rings
#' clockwise and holes counter-clockwise, and a record whose rings all run
#' counter-clockwise is read by the rings' nesting, so that its area is
#' positive. A damaged file is refused with an error of class
#' `quadrix_file_error` naming the file and the record (its `file` and
#' `record` elements); a record with vertices but no part is read as empty,
#' with a warning. Records are numbered by their position in the files.
#'
#' Attribute tables (`read_attributes()`): a numeric field that is blank or
#' holds only `*` (dBASE's missing number) reads as `NA`, and so does one
#' whose text is not a number (with a warning naming the field); a date
#' field (`D`) reads as `Date`, `NA` where it is blank or `00000000`; a
#' blank text field reads as `NA`. A field of a type that is not read
#' (other than `C`, `N`, `F`, `L`, `D`, `M`) is read as text, with a
#' warning. A header that counts more records than the file holds gives the
#' records that are there, with a warning. `read_shapes()` keeps the `Map`
#' as it always was: every value as it stands in the table, numbers through
#' the C library's reading. Text and field names are read in
#' the code page that the `.cpg` file beside the table names (such as
#' `UTF-8`, `KOI8-R`, `1251`, `ANSI 1251`, `ISO-8859-2`, `BIG5`), or, without
#' one, the code page of the table's language-driver byte, and come back as
#' UTF-8; a code page that cannot be converted gives a warning and the text
#' as it stands. Without either, text that is ASCII or valid in the
#' session's encoding is kept as it is and anything else is marked latin1.
#' A table whose number of rows differs from the number of records of its
#' main file gives a warning saying both (`read_attributes()` counts the
#' records of line and polygon files only, where it reads them for their
#' measures; with several files it compares the totals).
#'
#' `read_shapes()` runs in `dir` and restores the working directory on
#' every path; a failure of its native reader becomes an R error of class
#' `quadrix_error` whose message holds the reader's error lines (without
#' their `Error: ` prefix; the lines as printed are in its `lines` element),
#' and its `Warning: ` lines become R warnings. The calls are quiet unless
#' `verbose = TRUE`.
#'
#' @param shapefile the base name of one shapefile (without `.shp`), or
#'   `NULL` for every shapefile of `dir`.
#' @param dir the directory that holds the shapefiles; the working directory
#'   by default.
#' @param verbose `TRUE` tells what was read; by default the option
#'   `quadrix.verbose`, else `FALSE`.
#' @param quiet the opposite of `verbose`, kept for the calls that had it:
#'   `quiet = FALSE` is `verbose = TRUE`.
#' @return `read_shapes()`: a list of class `Map` with elements `Shapes` (one
#'   list per record: its vertices `verts`, and for lines and polygons its
#'   parts `Pstart`, box `bbox`, and `length` or ring `areas`; the element
#'   carries the attribute `shp.type`, one of `"point"`, `"arc"`, `"poly"`)
#'   and `att.data` (the attribute data frame).
#'
#'   `read_attributes()`: a data frame with one row per record and one column
#'   per dBASE field (numeric for numeric fields), plus `length_mdm` for line
#'   files or `area_mdm` for polygon files.
#' @examples
#' dir <- system.file("extdata", package = "quadrix")
#' counties <- read_shapes("nc", dir = dir)
#' length(counties$Shapes)
#' head(read_attributes("nc", dir = dir)[, c("NAME", "area_mdm")])
#' shape_box("nc", ids = 1:3, dir = dir)
#' sum(record_sizes("nc_borders", dir = dir))
#' @export
read_shapes <- function(shapefile = NULL, dir = ".", verbose = getOption("quadrix.verbose", FALSE),
                        quiet = NULL) {
  verbose <- is_verbose(verbose, quiet)
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  map <- design_call("readShapeMap", shapefile, dir, quiet = !verbose)
  inform(verbose, "read %d shapes and %d attribute rows", length(map$Shapes), nrow(map$att.data))
  map
}

#' @rdname read_shapes
#' @export
read_attributes <- function(shapefile = NULL, dir = ".", verbose = getOption("quadrix.verbose", FALSE),
                            quiet = NULL) {
  verbose <- is_verbose(verbose, quiet)
  dir <- check_dir(dir)
  paths <- main_files(check_shapefile(shapefile, dir), dir)
  frames <- lapply(paths, read_shape_frame)
  type <- frames_type(frames, dir)
  table <- frame_tables(paths, frames, verbose)
  if (type != 1L) {
    sizes <- unlist(lapply(frames, function(f) {
      s <- .Call(C_frameSizes, f)
      s[diff(f$record) == 0L] <- NA_real_
      s
    }))
    measure <- sizes[seq_len(nrow(table))]
    table[[if (type == 5L) "area_mdm" else "length_mdm"]] <- measure
  }
  table
}

#' @rdname read_shapes
#' @param ids record numbers of the chosen records (numbered across the files
#'   when `shapefile` is `NULL`); `NULL` for every record.
#' @return `shape_box()`: a named numeric vector `xmin`, `ymin`, `xmax`,
#'   `ymax`: the union of the chosen records' boxes, or the extent of the
#'   chosen points.
#' @export
shape_box <- function(shapefile = NULL, ids = NULL, dir = ".", verbose = getOption("quadrix.verbose", FALSE),
                      quiet = NULL) {
  verbose <- is_verbose(verbose, quiet)
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  if (!is.null(ids)) {
    if (!is.numeric(ids) || anyNA(ids) || any(ids != round(ids)) || any(abs(ids) > .Machine$integer.max))
      arg_error("argument 'ids' must be NULL or whole record numbers")
    if (!length(ids)) arg_error("argument 'ids' must name at least one record")
  }
  frames <- lapply(main_files(shapefile, dir), read_shape_frame)
  frames_type(frames, dir)
  boxes <- do.call(rbind, lapply(frames, record_boxes))
  chosen <- if (is.null(ids)) seq_len(nrow(boxes)) else unique(as.integer(ids))
  chosen <- chosen[chosen >= 1 & chosen <= nrow(boxes)]
  b <- boxes[chosen, , drop = FALSE]
  b <- b[!is.na(b[, 1]), , drop = FALSE]
  if (!nrow(b)) abort("none of the chosen records has any geometry, so they have no box.",
                      class = "quadrix_file_error")
  inform(verbose, "box of %d record%s", nrow(b), if (nrow(b) == 1) "" else "s")
  c(xmin = min(b[, 1]), ymin = min(b[, 2]), xmax = max(b[, 3]), ymax = max(b[, 4]))
}

#' @rdname read_shapes
#' @return `record_sizes()`: a numeric vector with the length (line files) or
#'   net area, holes subtracted (polygon files), of every record, in the
#'   coordinate units of the files; 0 for a record without geometry.
#' @export
record_sizes <- function(shapefile = NULL, dir = ".", verbose = getOption("quadrix.verbose", FALSE),
                         quiet = NULL) {
  verbose <- is_verbose(verbose, quiet)
  dir <- check_dir(dir)
  paths <- main_files(check_shapefile(shapefile, dir), dir)
  frames <- lapply(paths, read_shape_frame)
  if (frames_type(frames, dir) == 1L)
    abort(sprintf("%s holds points, which have no size: record sizes are the lengths of lines or the areas of polygons.",
                  basename(paths[1])), class = "quadrix_file_error", file = paths[1])
  sizes <- unlist(lapply(frames, function(f) .Call(C_frameSizes, f)))
  inform(verbose, "sizes of %d records", length(sizes))
  sizes
}

# The main files of a call: the named one, or every .shp of `dir` in
# byte-wise order of their names.
main_files <- function(shapefile, dir) {
  if (!is.null(shapefile)) return(file.path(dir, paste0(shapefile, ".shp")))
  shp <- list.files(dir, pattern = "\\.shp$")
  shp <- sort(shp[!dir.exists(file.path(dir, shp))], method = "radix")
  if (!length(shp)) abort(sprintf("there is no shapefile (.shp) in %s.", dir), class = "quadrix_file_error", file = dir)
  file.path(dir, shp)
}

# The table beside a main file: its base name with ".dbf".
table_path <- function(path) paste0(sub("\\.shp$", "", path, ignore.case = TRUE), ".dbf")

# The shape type (1, 3 or 5) of the frames of one call, which must agree.
frames_type <- function(frames, dir) {
  types <- vapply(frames, function(f) as.integer(f$type), 1L)
  if (length(unique(types)) > 1)
    abort(sprintf("the shapefiles of %s hold different kinds of shapes (%s): read them one at a time.", dir,
                  paste(unique(c("1" = "points", "3" = "lines", "5" = "polygons")[as.character(types)]), collapse = ", ")),
          class = "quadrix_file_error", file = dir)
  types[1]
}

frame_records <- function(f) if (f$type == 1L) length(f$x) else length(f$record) - 1L

# The box of every record of a frame, one row each (NA for an empty record).
record_boxes <- function(f) {
  if (f$type == 1L) return(cbind(f$x, f$y, f$x, f$y))
  n <- length(f$record) - 1L
  out <- matrix(NA_real_, n, 4)
  if (!length(f$x)) return(out)
  # The vertex range of each record, by its parts.
  first_part <- f$record[-length(f$record)] + 1L
  full <- which(diff(f$record) > 0L)
  part_end <- c(f$part[-1], length(f$x))
  v0 <- f$part[first_part[full]] + 1L
  v1 <- part_end[f$record[full + 1L]]
  rec <- rep(full, v1 - v0 + 1L)
  idx <- unlist(lapply(seq_along(full), function(k) v0[k]:v1[k]))
  out[full, 1] <- tapply(f$x[idx], rec, min)
  out[full, 2] <- tapply(f$y[idx], rec, min)
  out[full, 3] <- tapply(f$x[idx], rec, max)
  out[full, 4] <- tapply(f$y[idx], rec, max)
  out
}

# The tables beside the main files `paths` (read as `frames`), each held to
# its main file's record count (a warning when they differ), then joined.
frame_tables <- function(paths, frames, verbose = FALSE) {
  tables <- lapply(seq_along(paths), function(i) {
    path <- table_path(paths[i])
    table <- read_table(path)
    check_table_rows(table, path, frames[[i]])
    inform(verbose, "%s: %d rows, %d fields", basename(path), nrow(table), ncol(table))
    table
  })
  join_tables(tables, paths)
}

# A warning when the table at `path` has not as many rows as `frame`, the
# main file beside it, has records.
check_table_rows <- function(table, path, frame) {
  records <- frame_records(frame)
  if (nrow(table) != records)
    warn(sprintf("%s has %d rows but the main file has %d records.", basename(path), nrow(table), records),
         class = "quadrix_file_warning", file = path)
}

# The tables of several main files, row after row; they must have the same
# fields by name and order.
join_tables <- function(tables, paths) {
  if (length(tables) == 1) return(tables[[1]])
  first <- names(tables[[1]])
  for (i in seq_along(tables)[-1]) {
    if (!identical(names(tables[[i]]), first))
      abort(sprintf("the tables beside the shapefiles differ: %s has the fields %s, %s has %s; read them one at a time.",
                    basename(table_path(paths[1])), paste(first, collapse = ", "),
                    basename(table_path(paths[i])), paste(names(tables[[i]]), collapse = ", ")),
            class = "quadrix_file_error", file = table_path(paths[i]))
  }
  out <- do.call(rbind, tables)
  attr(out, "row.names") <- .set_row_names(nrow(out))
  out
}

# ---- the product path's results ------------------------------------------------------

read_shape_frame <- function(path) .Call(C_readShapeFrame, path)

# The attribute table of one .dbf file (a path) as the product readers give
# it: typed columns, NA for blanks, its faults and warnings as conditions.
read_table <- function(path) {
  if (!file.exists(path))
    abort(sprintf("there is no %s beside %s: a shapefile's attributes are in its .dbf file.", basename(path),
                  sub("\\.dbf$", ".shp", basename(path))), class = "quadrix_file_error", file = path)
  .Call(C_readAttributeTable, path)
}

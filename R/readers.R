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
#' Attribute tables: a numeric field that is blank or holds only `*`
#' (dBASE's missing number) reads as `NA`. Text and field names are read in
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
#' Each function runs in `dir` and restores the working directory on every
#' path. A failure of the native reader becomes an R error of class
#' `quadrix_error` whose message holds the reader's error lines (without
#' their `Error: ` prefix; the lines as printed are in its `lines` element);
#' its `Warning: ` lines become R warnings.
#'
#' @param shapefile the base name of one shapefile (without `.shp`), or
#'   `NULL` for every shapefile of `dir`.
#' @param dir the directory that holds the shapefiles; the working directory
#'   by default.
#' @param quiet `TRUE` drops the reader's progress lines.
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
read_shapes <- function(shapefile = NULL, dir = ".", quiet = getOption("quadrix.quiet", FALSE)) {
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  check_flag(quiet, "quiet")
  in_dir(dir, dot_call("readShapeFile", shapefile, quiet = quiet))
}

#' @rdname read_shapes
#' @export
read_attributes <- function(shapefile = NULL, dir = ".", quiet = getOption("quadrix.quiet", FALSE)) {
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  check_flag(quiet, "quiet")
  in_dir(dir, dot_call("readDbfFile", shapefile, quiet = quiet))
}

#' @rdname read_shapes
#' @param ids record numbers of the chosen records (numbered across the files
#'   when `shapefile` is `NULL`); `NULL` for every record.
#' @return `shape_box()`: a named numeric vector `xmin`, `ymin`, `xmax`,
#'   `ymax`: the union of the chosen records' boxes, or the extent of the
#'   chosen points.
#' @export
shape_box <- function(shapefile = NULL, ids = NULL, dir = ".", quiet = getOption("quadrix.quiet", FALSE)) {
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  check_flag(quiet, "quiet")
  if (is.null(ids)) {
    ids <- seq_along(read_shapes(shapefile, dir, quiet = quiet)$Shapes)
  } else if (!is.numeric(ids) || anyNA(ids) || any(ids != round(ids)) || any(abs(ids) > .Machine$integer.max)) {
    arg_error("argument 'ids' must be NULL or whole record numbers")
  }
  if (!length(ids)) arg_error("argument 'ids' must name at least one record")
  box <- in_dir(dir, dot_call("getShapeBox", shapefile, as.integer(ids), quiet = quiet))
  unlist(box)
}

#' @rdname read_shapes
#' @return `record_sizes()`: a numeric vector with the length (line files) or
#'   net area, holes subtracted (polygon files), of every record, in the
#'   coordinate units of the files.
#' @export
record_sizes <- function(shapefile = NULL, dir = ".", quiet = getOption("quadrix.quiet", FALSE)) {
  dir <- check_dir(dir)
  shapefile <- check_shapefile(shapefile, dir)
  check_flag(quiet, "quiet")
  in_dir(dir, dot_call("getRecordShapeSizes", shapefile, quiet = quiet))
}

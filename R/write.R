#' Write a sample as a point file
#'
#' Writes the sites by the extension of `file`. Without one, or with
#' `.shp`: `file.shp`, `file.shx` and `file.dbf` in `dir` through quadrix's
#' own writer, with every column of the sample in the attribute table
#' (`site`, `x`, `y`, `id`, `ip`, `weight`, the records' attributes, and any
#' column added), and `file.prj`: the frame's projection file, or the `sf`
#' sample's coordinate system as GDAL writes it. Any other vector format
#' (`.gpkg`, `.geojson`, `.fgb`, `.kml`, ...) is written through
#' [sf::st_write()]. Text is written as UTF-8 (whatever encoding R holds
#' it in), and a shapefile's `file.cpg` says so.
#'
#' Numbers are written with 15 decimals; integer, logical and text columns
#' as they are; factors as their labels. A missing value (`NA`) of any type
#' is a blank field, which readers take as missing. Field names are cut to
#' 10 bytes (never inside a character); a name that an earlier field
#' already has, letter case aside, ends in `_1`, `_2`, ... instead, cut to
#' make room: `population_2010` and `population_2020` become `population`
#' and `populati_1`. A column that is not numeric, text or logical is
#' refused before any file is written. A text longer than the 255 bytes a
#' dBASE field holds is cut, with a warning naming the column.
#'
#' Existing files of the same names are replaced whole or not at all: every
#' file is written under a temporary name in `dir` and the files take their
#' names only once all of them are written (for a shapefile, the `.shp`,
#' `.shx`, `.prj`, `.dbf` and `.cpg` together). When a write fails (a full
#' disk, a folder without write permission) the temporary files are removed,
#' the files that were there are left as they were, and the error (of class
#' `quadrix_write_error`) names the path and the system's reason. A file
#' written through `sf` is read back before it takes its name: an empty or
#' unreadable file is a failure.
#'
#' @param sample a sample from [balanced_sample()] (a data frame or an `sf`
#'   object), or any data frame with numeric columns `x` and `y`.
#' @param file the file name, without a directory: a shapefile's base name
#'   (with or without `.shp`), or a name ending in the extension of another
#'   vector format.
#' @param dir the directory to write into; the working directory by default.
#' @param prj the projection file to copy (a path to a `.prj` file), `NULL`
#'   for none; by default the frame's.
#' @param verbose `TRUE` tells what was written; by default the option
#'   `quadrix.verbose`, else `FALSE`.
#' @param quiet the opposite of `verbose`, kept for the calls that had it.
#' @return The paths of the files written, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "quadrix")
#' set.seed(4)
#' s <- balanced_sample(10, "nc_centroids", dir = dir, quiet = TRUE)
#' out <- tempfile("sites-")
#' dir.create(out)
#' write_sample(s, "sites", dir = out)
#' read_attributes("sites", dir = out)
#' unlink(out, recursive = TRUE)
#' @export
write_sample <- function(sample, file, dir = ".", prj = attr(sample, "design")$prj,
                         verbose = getOption("quadrix.verbose", FALSE), quiet = NULL) {
  verbose <- is_verbose(verbose, quiet)
  is_sf <- inherits(sample, "sf")
  xy <- if (is.data.frame(sample) && (is_sf || (is.numeric(sample$x) && is.numeric(sample$y)))) sample_xy(sample)
  if (is.null(xy) || !nrow(sample) || any(!is.finite(xy)))
    arg_error("argument 'sample' must be a sample or a data frame of sites with finite numeric columns x and y")
  if (!is_string(file) || !nzchar(file) || grepl("[/\\\\]", file))
    arg_error("argument 'file' must be one file name, without a directory")
  dir <- check_dir(dir)
  ext <- if (grepl(".", file, fixed = TRUE)) tolower(sub(".*\\.", "", file)) else ""
  if (ext %in% sf_extensions) return(write_sample_sf(sample, file.path(dir, file), verbose))
  file <- sub("\\.shp$", "", file, ignore.case = TRUE)
  crs_prj <- missing(prj) && is.null(prj) && is_sf && !is.na(sf::st_crs(sample))
  if (crs_prj) {
    # The coordinate system as GDAL writes it beside a shapefile (the WKT of
    # sf::st_crs() is not read back from a .prj), from a one-point layer
    # written in the session's temporary directory.
    crs_dir <- tempfile("sample-crs-")
    dir.create(crs_dir)
    on.exit(unlink(crs_dir, recursive = TRUE), add = TRUE)
    one <- sf::st_sf(id = 1L, geometry = sf::st_sfc(sf::st_point(c(0, 0)), crs = sf::st_crs(sample)))
    sf::st_write(one, file.path(crs_dir, "crs.shp"), quiet = TRUE)
    prj <- file.path(crs_dir, "crs.prj")
    if (!file.exists(prj)) {
      prj <- file.path(crs_dir, "wkt.prj")
      writeLines(sf::st_crs(sample)$wkt, prj)
    }
  }
  if (!is.null(prj)) {
    if (!is_string(prj) || !grepl("\\.prj$", prj) || !file.exists(prj))
      arg_error("argument 'prj' must be NULL or the path of an existing .prj file")
    prj <- sub("\\.prj$", "", normalizePath(prj))
  }
  table <- as.data.frame(sample)
  if (is_sf) {
    table <- table[names(table) != attr(sample, "sf_column")]
    table <- cbind(table[1], x = xy[, 1], y = xy[, 2], table[-1])
  }
  columns <- lapply(table, function(col) {
    if (is.factor(col) || inherits(col, c("Date", "POSIXt"))) as.character(col)
    else if (is.numeric(col) && !is.integer(col)) as.double(col) else col
  })
  bad <- !vapply(columns, function(col) is.atomic(col) && (is.numeric(col) || is.character(col) || is.logical(col)), NA)
  if (any(bad))
    arg_error("argument 'sample': column '%s' is not numeric, text or logical", names(columns)[bad][1])
  paths <- .Call(C_writePointFiles, as.double(xy[, 1]), as.double(xy[, 2]), prj,
                 names(columns), unname(columns), file.path(dir, file))
  inform(verbose, "wrote %d sites to %s", nrow(sample), paste(basename(paths), collapse = ", "))
  invisible(paths)
}

# Extensions of the vector formats written through sf; any other name is the
# base name of a shapefile.
sf_extensions <- c("gpkg", "geojson", "json", "geojsonseq", "fgb", "kml", "gml", "gpx", "sqlite",
                   "csv", "mif", "tab", "dxf")

# Any other format, by its extension, through sf: written to a temporary
# name in the same folder, read back (an empty or unreadable file is a
# failure), then given its name; a failure leaves the file there as it was.
write_sample_sf <- function(sample, path, verbose) {
  need_sf(paste("writing", basename(path)), "write_sample", instead = "write a shapefile (.shp)")
  x <- if (inherits(sample, "sf")) sample else st_as_sf.quadrix_sample(sample)
  x <- sf::st_sf(as.data.frame(x))
  ext <- sub(".*\\.", "", basename(path))
  temp <- tempfile(paste0(".", basename(path), "-"), tmpdir = dirname(path), fileext = paste0(".", ext))
  on.exit(unlink(temp), add = TRUE)
  fail <- function(reason)
    abort(sprintf("cannot write %s: %s; the file there is left as it was.", path, reason),
          class = "quadrix_write_error", file = path)
  written <- tryCatch({
    sf::st_write(x, temp, layer = sub("\\.[^.]*$", "", basename(path)), quiet = TRUE)
    TRUE
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  if (!isTRUE(written)) fail(written)
  size <- file.size(temp)
  if (is.na(size) || size == 0) fail("the file written is empty (the disk may be full)")
  back <- tryCatch(sf::st_read(temp, quiet = TRUE), error = function(e) NULL, warning = function(w) NULL)
  if (is.null(back) || nrow(back) != nrow(x)) fail("the file written cannot be read back (the disk may be full)")
  renamed <- tryCatch(file.rename(temp, path), warning = function(w) conditionMessage(w))
  if (!isTRUE(renamed))
    fail(if (is.character(renamed)) sub(".*reason '(.*)'$", "\\1", renamed) else "it cannot be renamed into place")
  inform(verbose, "wrote %d sites to %s", nrow(x), path)
  invisible(path)
}

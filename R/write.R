#' Write a sample as a point shapefile
#'
#' Writes the sites as `file.shp`, `file.shx` and `file.dbf` in `dir`, with
#' every column of the sample in the attribute table (`site`, `x`, `y`,
#' `id`, `weight`, and any column added to it), and copies the frame's
#' projection file to `file.prj` when the frame has one. Text is written as
#' UTF-8 (whatever encoding R holds it in), and `file.cpg` says so.
#'
#' Numbers are written with 15 decimals; integer, logical and text columns
#' as they are; factors as their labels. A missing value (`NA`) of any type
#' is a blank field, which readers take as missing. Field names are cut to
#' 10 bytes (never inside a character); a name that an earlier field
#' already has, letter case aside, ends in `_1`, `_2`, ... instead, cut to
#' make room: `population_2010` and `population_2020` become `population`
#' and `populati_1`. A column that is not numeric, text or logical is
#' refused before any file is written. Existing files of the same names are
#' replaced.
#'
#' @param sample a sample from [balanced_sample()], or any data frame with
#'   numeric columns `x` and `y`.
#' @param file the base name of the files to write, without extension.
#' @param dir the directory to write into; the working directory by default.
#' @param prj the projection file to copy (a path to a `.prj` file), `NULL`
#'   for none; by default the frame's.
#' @param quiet `TRUE` drops the writer's progress lines.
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
                         quiet = getOption("quadrix.quiet", FALSE)) {
  if (!is.data.frame(sample) || !is.numeric(sample$x) || !is.numeric(sample$y) || !nrow(sample) ||
      any(!is.finite(sample$x)) || any(!is.finite(sample$y)))
    arg_error("argument 'sample' must be a sample or a data frame of sites with finite numeric columns x and y")
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file) || grepl("[/\\\\]", file))
    arg_error("argument 'file' must be one file name, without a directory")
  file <- sub("\\.shp$", "", file)
  dir <- check_dir(dir)
  if (!is.null(prj)) {
    if (!is.character(prj) || length(prj) != 1 || is.na(prj) || !grepl("\\.prj$", prj) || !file.exists(prj))
      arg_error("argument 'prj' must be NULL or the path of an existing .prj file")
    prj <- sub("\\.prj$", "", normalizePath(prj))
  }
  check_flag(quiet, "quiet")
  columns <- lapply(as.data.frame(sample), function(col) {
    if (is.factor(col)) as.character(col) else if (is.numeric(col) && !is.integer(col)) as.double(col) else col
  })
  bad <- !vapply(columns, function(col) is.atomic(col) && (is.numeric(col) || is.character(col) || is.logical(col)), NA)
  if (any(bad))
    arg_error("argument 'sample': column '%s' is not numeric, text or logical", names(columns)[bad][1])
  in_dir(dir, dot_call("writeShapeFile", as.double(sample$x), as.double(sample$y), prj,
                       names(columns), unname(columns), file, quiet = quiet))
  ext <- c(".shp", ".shx", if (!is.null(prj)) ".prj", ".dbf", ".cpg")
  invisible(file.path(dir, paste0(file, ext)))
}

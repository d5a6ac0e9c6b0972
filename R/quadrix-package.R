#' quadrix: spatially balanced samples of points, lines and polygons
#'
#' [balanced_sample()] draws a spatially balanced sample from the records of
#' point, line or polygon shapefiles, with equal or unequal inclusion;
#' [plot()][plot.quadrix_sample] shows it on its frame and [write_sample()]
#' writes it as a point shapefile. [read_shapes()], [read_attributes()],
#' [shape_box()] and [record_sizes()] read shapefiles.
#'
#' The work is done by the package's native library, whose entry points are
#' registered routines called with `.Call` (and `.C` for `ranho`); the
#' functions above call them in the shapefiles' directory and turn their
#' console lines into R errors, warnings and messages. The option
#' `quadrix.quiet = TRUE` silences the progress messages.
#' @keywords internal
#' @useDynLib quadrix, .registration = TRUE, .fixes = "C_"
"_PACKAGE"

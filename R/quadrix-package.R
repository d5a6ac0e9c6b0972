#' quadrix: spatially balanced samples of points, lines and polygons
#'
#' The package's native library lays and refines the sampling grid, orders
#' its cells hierarchically, places sample points, and reads and writes
#' shapefiles. Its entry points are registered routines, called with
#' `.Call` (and `.C` for `ranho`).
#' @keywords internal
"_PACKAGE"

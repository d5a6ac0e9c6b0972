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
#' console lines into R errors, warnings and messages.
#'
#' @section Options:
#' \describe{
#'   \item{`quadrix.verbose`}{`TRUE` makes the calls explain what they do
#'     (the grid levels reached, the sites placed, the records read), as
#'     `verbose = TRUE` does; they are quiet by default.}
#'   \item{`quadrix.threads`}{The number of threads (1 to 64) that a design
#'     on a large frame of points (several hundred thousand or more) may use
#'     for its passes over the points: the counts of points in the grid
#'     cells and the finding of the points of the chosen cells; and that
#'     [design_frame()] may use to copy the coordinates of many `sf` lines
#'     or polygons. By default
#'     half the machine's cores, from 1 to 4, at most 2 under
#'     `R CMD check` (`_R_CHECK_LIMIT_CORES_`) and at most the environment's
#'     `OMP_THREAD_LIMIT`. The sample does not depend on
#'     it: the same seed gives the same sites on any number of threads.}
#' }
#' @keywords internal
#' @useDynLib quadrix, .registration = TRUE, .fixes = "C_"
"_PACKAGE"

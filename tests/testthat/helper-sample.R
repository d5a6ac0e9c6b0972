# For the tests of the R interface: which entry points are built, and small
# frames with their attribute tables.

# An entry point that is not built yet answers every call with the error
# "<name>: not built yet"; probed once, in an empty directory, with arguments
# a built one answers with a failure.
entry_probes <- list(
  numLevels = function() .Call("numLevels", NULL, 1L, 1L, NULL, 1L, integer(0), numeric(0), PACKAGE = "quadrix"),
  linSample = function() .Call("linSample", NULL, numeric(0), numeric(0), 1, 1, integer(0), numeric(0), PACKAGE = "quadrix"),
  pointInPolygonFile = function() .Call("pointInPolygonFile", NULL, numeric(0), numeric(0), integer(0), numeric(0), PACKAGE = "quadrix"),
  readShapeFile = function() .Call("readShapeFile", NULL, PACKAGE = "quadrix"),
  readDbfFile = function() .Call("readDbfFile", NULL, PACKAGE = "quadrix"),
  getRecordShapeSizes = function() .Call("getRecordShapeSizes", NULL, PACKAGE = "quadrix"),
  pickGridCells = function() .Call("pickGridCells", 0L, integer(0), PACKAGE = "quadrix"),
  constructAddr = function() .Call("constructAddr", numeric(0), numeric(0), 1, 1, 1L, PACKAGE = "quadrix"),
  writeShapeFile = function() .Call("writeShapeFile", 1, 1, NULL, "a", list(1L), "probe", PACKAGE = "quadrix"),
  # The ranho stub draws nothing: a built one relabels these under this seed.
  ranho = function() withr::with_seed(1, {
    r <- .C("ranho", c("1", "2", "3", "4"), 4L, PACKAGE = "quadrix")[[1]]
    if (identical(r, c("1", "2", "3", "4"))) stop("ranho: not built yet")
  })
)
entry_state <- new.env()

entry_built <- function(name) {
  if (is.null(entry_state[[name]])) {
    entry_state[[name]] <- withr::with_tempdir(tryCatch({
      utils::capture.output(entry_probes[[name]]())
      TRUE
    }, error = function(e) !grepl("not built yet", conditionMessage(e), fixed = TRUE)))
  }
  entry_state[[name]]
}

skip_unless_built <- function(...) {
  for (name in c(...)) if (!entry_built(name)) testthat::skip(paste(name, "is not built yet"))
}

# Every entry point a whole design needs, by shape type.
design_entries <- list(
  point = c("readShapeFile", "numLevels", "constructAddr", "ranho", "pickGridCells"),
  line = c("readShapeFile", "numLevels", "constructAddr", "ranho", "pickGridCells", "linSample"),
  polygon = c("readShapeFile", "numLevels", "constructAddr", "ranho", "pickGridCells", "pointInPolygonFile")
)
skip_unless_design <- function(type) skip_unless_built(design_entries[[type]])

# A point shapefile with its attribute table: fields ID and W (numeric).
write_point_frame <- function(base, x, y, w = rep(1, length(x))) {
  write_points(paste0(base, ".shp"), x, y)
  write_dbf(paste0(base, ".dbf"), dbf_fields(c("ID", "W"), c("N", "N"), c(4, 8)),
            lapply(seq_along(x), function(i) c(as.character(i), format(w[i]))))
  invisible(base)
}

# Sites per cell of a cols x rows grid over a box (xmin, ymin, xmax, ymax),
# cells numbered with x fastest; points on the upper edges go to the last cell.
cell_counts <- function(x, y, box, cols, rows) {
  cx <- pmin(floor((x - box[1]) / (box[3] - box[1]) * cols), cols - 1)
  cy <- pmin(floor((y - box[2]) / (box[4] - box[2]) * rows), rows - 1)
  tabulate(cy * cols + cx + 1, cols * rows)
}

# The distance from a point to a polyline given as a vertex matrix.
distance_to_line <- function(px, py, v) {
  if (nrow(v) < 2) return(sqrt((v[1, 1] - px)^2 + (v[1, 2] - py)^2))
  x1 <- v[-nrow(v), 1]; y1 <- v[-nrow(v), 2]; x2 <- v[-1, 1]; y2 <- v[-1, 2]
  dx <- x2 - x1; dy <- y2 - y1
  t <- pmin(1, pmax(0, ((px - x1) * dx + (py - y1) * dy) / pmax(dx^2 + dy^2, 1e-300)))
  min(sqrt((x1 + t * dx - px)^2 + (y1 + t * dy - py)^2))
}

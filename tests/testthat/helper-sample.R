# For the tests of the R interface: small frames with their attribute tables,
# and measures of where the sites fall.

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

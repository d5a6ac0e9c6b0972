#' Print and plot a balanced sample
#'
#' `print()` shows what the sample was drawn from and the sites; `plot()`
#' draws the frame (points, lines or polygons) and the sites on it,
#' numbered in their order when there are few of them.
#'
#' A subset of the rows (`s[1:10, ]`, `head(s)`) keeps the design, so it
#' prints and plots as a sample too.
#'
#' @param x a sample from [balanced_sample()].
#' @param ... further arguments: for `print()`, passed to the data frame's
#'   print method; for `plot()`, to [graphics::plot.default()] (for example
#'   `main`).
#' @param labels `TRUE` numbers the sites on the plot; by default they are
#'   numbered when there are at most 50.
#' @param frame `FALSE` leaves the frame out of the plot.
#' @return `x`, invisibly.
#' @examples
#' dir <- system.file("extdata", package = "quadrix")
#' set.seed(3)
#' s <- balanced_sample(15, "nc_borders", dir = dir, quiet = TRUE)
#' print(s)
#' plot(s, main = "15 sites on the county borders")
#' plot(s[1:5, ])
#' @name sample-methods
NULL

kind_words <- c(point = "points", line = "lines", polygon = "polygons")

#' @rdname sample-methods
#' @export
print.quadrix_sample <- function(x, ...) {
  d <- attr(x, "design")
  if (!is.null(d)) {
    from <- if (is.null(d$shapefile)) "every shapefile of" else paste0(d$shapefile, ".shp in")
    cat(sprintf("Spatially balanced sample of %d site%s from %s %s\n", nrow(x),
                if (nrow(x) == 1) "" else "s", from, d$dir))
    cat(sprintf("Frame: %d %s, %d with positive weight, total weight %s\n", d$records,
                kind_words[[d$type]], d$used, format(d$total, digits = 7)))
    cat(sprintf("Grid: level %d, cell side %s, sampling interval %s\n", d$level,
                format(d$cell, digits = 7), format(d$sint, digits = 7)))
  }
  print(as.data.frame(x), ..., row.names = FALSE)
  invisible(x)
}

#' @rdname sample-methods
#' @export
plot.quadrix_sample <- function(x, ..., labels = nrow(x) <= 50, frame = TRUE) {
  d <- attr(x, "design")
  shapes <- if (frame && !is.null(d)) d$frame$Shapes else list()
  verts <- lapply(shapes, function(s) s$verts)
  verts <- verts[vapply(verts, function(v) is.matrix(v) && nrow(v) > 0, NA)]
  all_xy <- do.call(rbind, c(list(cbind(x$x, x$y)), lapply(verts, function(v) v[, 1:2, drop = FALSE])))
  args <- list(...)
  defaults <- list(x = range(all_xy[, 1], na.rm = TRUE), y = range(all_xy[, 2], na.rm = TRUE),
                   type = "n", asp = 1, xlab = "x", ylab = "y",
                   main = sprintf("%d site%s", nrow(x), if (nrow(x) == 1) "" else "s"))
  do.call(graphics::plot, utils::modifyList(defaults, args))
  if (length(shapes)) draw_frame(shapes, d$type)
  graphics::points(x$x, x$y, pch = 21, bg = "firebrick", col = "white", cex = 1.4)
  if (isTRUE(labels) && nrow(x))
    graphics::text(x$x, x$y, labels = x$site, pos = 3, cex = 0.7, col = "firebrick4")
  invisible(x)
}

# The parts of a line or polygon shape, as vertex matrices.
shape_parts <- function(s) {
  v <- s$verts
  if (!is.matrix(v) || !nrow(v)) return(list())
  starts <- if (length(s$Pstart)) s$Pstart + 1L else 1L
  ends <- c(starts[-1] - 1L, nrow(v))
  lapply(seq_along(starts), function(i) v[starts[i]:ends[i], 1:2, drop = FALSE])
}

# Joins parts with NA rows, so one call draws them all and keeps them apart.
join_parts <- function(parts) {
  if (!length(parts)) return(NULL)
  xy <- do.call(rbind, lapply(parts, function(p) rbind(p, c(NA, NA))))
  xy[-nrow(xy), , drop = FALSE]
}

draw_frame <- function(shapes, type) {
  if (type == "point") {
    xy <- do.call(rbind, lapply(shapes, function(s) s$verts[, 1:2, drop = FALSE]))
    graphics::points(xy, pch = 20, cex = 0.6, col = "grey45")
  } else if (type == "line") {
    xy <- join_parts(unlist(lapply(shapes, shape_parts), recursive = FALSE))
    if (!is.null(xy)) graphics::lines(xy, col = "grey45")
  } else {
    # One path per record, so that holes are drawn as holes.
    for (s in shapes) {
      xy <- join_parts(shape_parts(s))
      if (!is.null(xy)) graphics::polypath(xy, col = "grey92", border = "grey55", rule = "evenodd")
    }
  }
}

#' @export
`[.quadrix_sample` <- function(x, ...) {
  d <- attr(x, "design")
  out <- NextMethod()
  if (is.data.frame(out) && all(c("site", "x", "y", "id", "weight") %in% names(out))) {
    new_sample(out, d)
  } else {
    if (is.data.frame(out)) {
      attr(out, "design") <- NULL
      class(out) <- "data.frame"
    }
    out
  }
}

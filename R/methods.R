#' Print and plot a balanced sample
#'
#' `print()` shows what the sample was drawn from and the first sites:
#' their number, coordinates, `id`, `ip` and `weight`, then the design's
#' columns that say something (site uses other than base, strata,
#' categories) and the attributes, as many as fit the console's width
#' (`getOption("width")`); a last line names the columns left out. `plot()`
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

kind_words <- c(point = "points", line = "lines", polygon = "polygons", raster = "raster cells")

#' @rdname sample-methods
#' @param rows the number of sites printed; the rest are counted.
#' @export
print.quadrix_sample <- function(x, ..., rows = 10) {
  d <- attr(x, "design")
  if (!is.null(d)) {
    cat(sprintf("Spatially balanced sample of %d site%s from %s\n", nrow(x),
                if (nrow(x) == 1) "" else "s", d$source))
    cat(sprintf("Frame: %d %s, %d with positive weight, total weight %s\n", d$records,
                kind_words[[d$type]], d$used, format(d$total, digits = 7)))
    if (!is.null(d$method) && d$method != "grid") {
      cat(sprintf("Method: %s%s\n", method_names[[d$method]],
                  if (length(d$balance)) paste0(", balanced on ", paste(d$balance, collapse = ", ")) else ""))
    } else if (!is.null(d$strata) && nrow(d$strata) > 1) {
      for (h in seq_len(nrow(d$strata)))
        cat(sprintf("Grid of stratum '%s': level %d, cell side %s, sampling interval %s\n", d$strata$stratum[h],
                    d$strata$level[h], format(d$strata$cell[h], digits = 7), format(d$strata$sint[h], digits = 7)))
    } else {
      cat(sprintf("Grid: level %d, cell side %s, sampling interval %s\n", d$level,
                  format(d$cell, digits = 7), format(d$sint, digits = 7)))
    }
    if (!is.null(d$frame) && (!is.null(d$frame$crs) || !is.null(d$frame$prj)))
      cat(sprintf("Coordinate system: %s\n", frame_crs_name(d$frame)))
  }
  print_design_sizes(x)
  df <- as.data.frame(x)
  if (inherits(x, "sf")) {
    xy <- sample_xy(x)
    df <- df[names(df) != attr(x, "sf_column")]
    df <- cbind(df[1], x = xy[, 1], y = xy[, 2], df[-1])
  }
  shown <- min(nrow(df), max(0, rows))
  head <- df[seq_len(shown), , drop = FALSE]
  cols <- fitting_columns(head, df)
  print(head[cols], ..., row.names = FALSE)
  if (nrow(df) > shown)
    cat(sprintf("... %d more site%s\n", nrow(df) - shown, if (nrow(df) - shown == 1) "" else "s"))
  hidden <- names(df)[!cols]
  if (length(hidden))
    cat(strwrap(sprintf("%d more column%s: %s", length(hidden), if (length(hidden) == 1) "" else "s",
                        paste(hidden, collapse = ", ")), width = getOption("width")), sep = "\n")
  invisible(x)
}

# The columns of the printed rows `df` (of the sample `all`) that fit on one
# line of the console: the site, its place and its weights always; then the
# design's columns that say something in the sample (a use other than base,
# a stratum or category), the attributes, and the design's columns that say
# nothing, until one does not fit. The chosen columns keep their order.
fitting_columns <- function(df, all) {
  core <- names(df) %in% c("site", "x", "y", "id", "ip", "weight")
  design <- names(df) %in% c("siteuse", "replaces", "stratum", "category", "panel", "panel_ip")
  telling <- design & vapply(all, function(v) any(!is.na(v) & v != "base"), NA)
  width <- vapply(seq_along(df), function(j) {
    text <- format(df[[j]])
    max(nchar(names(df)[j], type = "width"), if (length(text)) nchar(text, type = "width") else 0L) + 1L
  }, 1L)
  keep <- core
  room <- getOption("width") - sum(width[keep])
  for (j in c(which(telling), which(!core & !design), which(design & !telling))) {
    if (width[j] > room) break
    keep[j] <- TRUE
    room <- room - width[j]
  }
  keep
}

# The sites by use, and by stratum, category and panel, for a design with more than
# base sites alone.
print_design_sizes <- function(x) {
  use <- x[["siteuse"]]
  if (is.null(use)) return(invisible())
  uses <- c("legacy", "base", "over", "near")
  use <- factor(use, levels = uses[uses %in% use])
  designed <- !all(use == "base") || any(!is.na(x[["stratum"]])) || any(!is.na(x[["category"]])) ||
    any(!is.na(x[["panel"]]))
  if (!designed) return(invisible())
  counts <- table(use)
  cat(sprintf("Site use: %s\n", paste(names(counts), counts, sep = " ", collapse = ", ")))
  for (by in c("stratum", "category", "panel")) {
    v <- x[[by]]
    if (is.null(v) || all(is.na(v))) next
    tab <- table(factor(v, levels = unique(v)), use)
    m <- matrix(as.integer(tab), nrow(tab), dimnames = list(rownames(tab), colnames(tab)))
    m <- cbind(m, total = rowSums(m))
    cat(sprintf("Sites by %s:\n", by))
    print(m)
  }
  invisible()
}

# The sites' coordinates, a matrix of two columns: the points of an sf
# sample (x and y of each, NA for an empty point), else columns x and y.
sample_xy <- function(x) {
  if (inherits(x, "sf")) {
    g <- x[[attr(x, "sf_column")]]
    # Points of x and y alone are read in one piece.
    xy <- if (all(lengths(g) == 2L)) as.double(unlist(g, use.names = FALSE)) else
      vapply(g, function(p) if (length(p) >= 2) as.double(p[1:2]) else c(NA_real_, NA_real_), c(0, 0))
    return(matrix(xy, ncol = 2, byrow = TRUE))
  }
  cbind(as.double(x$x), as.double(x$y))
}

#' @rdname sample-methods
#' @export
plot.quadrix_sample <- function(x, ..., labels = nrow(x) <= 50, frame = TRUE) {
  d <- attr(x, "design")
  fr <- if (frame && !is.null(d)) d$frame else NULL
  xy <- sample_xy(x)
  all_x <- c(xy[, 1], if (!is.null(fr)) fr$native$x)
  all_y <- c(xy[, 2], if (!is.null(fr)) fr$native$y)
  args <- list(...)
  defaults <- list(x = range(all_x, na.rm = TRUE), y = range(all_y, na.rm = TRUE),
                   type = "n", asp = 1, xlab = "x", ylab = "y",
                   main = sprintf("%d site%s", nrow(x), if (nrow(x) == 1) "" else "s"))
  do.call(graphics::plot, utils::modifyList(defaults, args))
  if (!is.null(fr)) draw_frame(fr)
  graphics::points(xy[, 1], xy[, 2], pch = 21, bg = "firebrick", col = "white", cex = 1.4)
  if (isTRUE(labels) && nrow(x))
    graphics::text(xy[, 1], xy[, 2], labels = x$site, pos = 3, cex = 0.7, col = "firebrick4")
  invisible(x)
}

# The frame's vertices with an NA between parts, so that one call draws
# every line, or every ring (holes as holes, by the even-odd rule).
part_path <- function(native) {
  v <- length(native$x)
  if (!v) return(NULL)
  start <- native$part + 1L
  pos <- seq_len(v) + findInterval(seq_len(v), start) - 1L
  px <- py <- rep(NA_real_, v + length(start) - 1L)
  px[pos] <- native$x
  py[pos] <- native$y
  list(x = px, y = py)
}

draw_frame <- function(fr) {
  native <- fr$native
  if (fr$type == "point") {
    graphics::points(native$x, native$y, pch = 20, cex = 0.6, col = "grey45")
    return(invisible())
  }
  xy <- part_path(native)
  if (is.null(xy)) return(invisible())
  if (fr$type == "line") {
    graphics::lines(xy$x, xy$y, col = "grey45")
  } else {
    graphics::polypath(xy$x, xy$y, col = "grey92", border = "grey55", rule = "evenodd")
  }
  invisible()
}

#' @export
`[.quadrix_sample` <- function(x, ...) {
  d <- attr(x, "design")
  out <- NextMethod()
  located <- all(c("x", "y") %in% names(out)) || inherits(out, "sf")
  if (is.data.frame(out) && located && all(c("site", "id", "weight") %in% names(out))) {
    new_sample(out, d)
  } else {
    if (is.data.frame(out)) {
      attr(out, "design") <- NULL
      class(out) <- setdiff(class(out), "quadrix_sample")
    }
    out
  }
}

# sf::st_as_sf() for a sample: the sites as points in the frame's coordinate
# system (registered when sf is loaded).
st_as_sf.quadrix_sample <- function(x, ...) {
  if (inherits(x, "sf")) return(x)
  d <- attr(x, "design")
  crs <- if (!is.null(d$crs)) d$crs else if (!is.null(d$frame$prj)) sf::st_crs(d$frame$prj) else sf::NA_crs_
  df <- as.data.frame(x)
  out <- sf::st_sf(df[setdiff(names(df), c("x", "y"))],
                   geometry = sf::st_geometry(sf::st_as_sf(df[c("x", "y")], coords = c("x", "y"), crs = crs)))
  new_sample(out, d)
}

register_st_as_sf <- function(...) {
  if (isNamespaceLoaded("sf"))
    registerS3method("st_as_sf", "quadrix_sample", st_as_sf.quadrix_sample, envir = asNamespace("sf"))
}

.onLoad <- function(libname, pkgname) {
  register_st_as_sf()
  setHook(packageEvent("sf", "onLoad"), register_st_as_sf)
}

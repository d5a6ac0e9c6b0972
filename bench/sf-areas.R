# numLevels on polygons with holes against the same grid's cell areas
# computed with sf (st_make_grid, st_intersection, st_area): the times and
# the largest relative difference of the cell weights.
#
#   Rscript bench/sf-areas.R [records, default 10000] [level, default 7]
suppressMessages(library(quadrix))
if (!requireNamespace("sf", quietly = TRUE)) {
  cat("sf is not installed: nothing to compare against\n")
  quit(status = 0)
}
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e4
level <- if (length(opt) >= 2 && !is.na(opt[2])) opt[2] else 7
set.seed(11)
dir <- bench_dir()
v <- write_polygon_frame("f.shp", n)
wts <- runif(n, 0.5, 2)
polys <- polygon_sf(v)

g <- NULL
tq <- seconds(g <- num_levels("f", 50, level, level, seq_len(n), wts, shift = 1L))

# The very cells of the grid, from its corners (upper-right xc, yc and side
# d), built before the clock starts: the time is that of the areas alone.
d <- g$dx
cells <- sf::st_sfc(lapply(seq_along(g$xc), function(k) {
  x0 <- g$xc[k] - d
  y0 <- g$yc[k] - d
  sf::st_polygon(list(cbind(c(x0, x0, g$xc[k], g$xc[k], x0), c(y0, g$yc[k], g$yc[k], y0, y0))))
}))
areas <- NULL
ts <- seconds({
  pieces <- suppressWarnings(sf::st_intersection(sf::st_sf(cell = seq_along(cells), geometry = cells),
                                sf::st_sf(w = wts, geometry = polys)))
  areas <- numeric(length(cells))
  byCell <- tapply(as.numeric(sf::st_area(pieces)) * pieces$w, pieces$cell, sum)
  areas[as.integer(names(byCell))] <- byCell
})
scale <- max(abs(areas))
cat(sprintf("records %d, level %d, cells %d\n", n, level, length(g$cel.wt)))
cat(sprintf("numLevels %.3f s, sf %.3f s, ratio %.1f\n", tq, ts, ts / tq))
cat(sprintf("largest difference of a cell weight, relative to the largest weight: %.2e\n",
            max(abs(g$cel.wt - areas)) / scale))
big <- abs(areas) > 1e-6 * scale
cat(sprintf("largest relative difference over the cells weighing above 1e-6 of the largest: %.2e\n",
            max(abs(g$cel.wt[big] - areas[big]) / abs(areas[big]))))
# Shoelace areas of small pieces lose relative precision with the size of
# the coordinates: the smallest share of the largest weight above which
# every cell agrees with sf to 1e-9 relative.
rel <- abs(g$cel.wt - areas) / abs(areas)
off <- abs(areas) > 0 & rel > 1e-9
cat(sprintf("cells agreeing to 1e-9 relative: %d of %d with weight; all those above %.1e of the largest\n",
            sum(abs(areas) > 0 & !off), sum(abs(areas) > 0),
            if (any(off)) max(abs(areas[off])) / scale else 0))
cat(sprintf("total weight: numLevels %.12g, sf %.12g\n", sum(g$cel.wt), sum(areas)))
setwd(tempdir())
unlink(dir, recursive = TRUE)

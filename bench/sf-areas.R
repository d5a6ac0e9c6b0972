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

# The same cells: m + 1 columns and rows of side d, from the lower-left
# corner of the first, in the same order (x fastest).
areas <- NULL
ts <- seconds({
  d <- g$dx
  side <- sqrt(length(g$xc))
  cells <- sf::st_make_grid(polys, cellsize = d, offset = c(g$xc[1] - d, g$yc[1] - d),
                            n = c(side, side))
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
cat(sprintf("total weight: numLevels %.12g, sf %.12g\n", sum(g$cel.wt), sum(areas)))
setwd(tempdir())
unlink(dir, recursive = TRUE)

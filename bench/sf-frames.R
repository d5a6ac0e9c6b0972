# design_frame() of sf lines and of sf polygons with holes against the same
# records read from a shapefile by quadrix's own reader. One goal, at most
# 3x, and for each kind one floor: design_frame() of the shapefile of the
# same records, read from the same state (its file written beforehand, the
# sf object built beforehand, R's heap collected before each call of
# either), the two calls taking turns. The ratio is that of the best times
# of one run; the spread is that of the ratios of its rounds.
#
#   R_LIBS=.rlib Rscript bench/sf-frames.R [records, default 100000]
suppressMessages(library(quadrix))
if (!requireNamespace("sf", quietly = TRUE)) {
  cat("sf is not installed: nothing to measure\n")
  quit(status = 0)
}
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e5
goal <- 3
set.seed(17)
dir <- bench_dir()

# The polygons (an outer ring around a hole) and the lines (random walks of
# five vertices) of bench/frames.R, written as shapefiles and held as sf
# objects of the same records with a table of one column, as a frame read
# through sf holds them.
v <- write_polygon_frame("polygons.shp", n)
write_id_table("polygons.dbf", n)
polygons <- sf::st_sf(id = seq_len(n), geometry = polygon_sf(v))
write_line_frame("lines.shp", n)
write_id_table("lines.dbf", n)
ln <- design_frame("lines.shp")$native
lines <- sf::st_sf(id = seq_len(n), geometry = sf::st_sfc(lapply(seq_len(n), function(r) {
  i <- (ln$part[r] + 1L):(if (r < n) ln$part[r + 1L] else length(ln$x))
  sf::st_linestring(cbind(ln$x[i], ln$y[i]))
})))

# The frames built either way are the same frame.
same <- function(a, b) identical(a$native[c("x", "y", "part", "record")], b$native[c("x", "y", "part", "record")]) &&
  identical(a$size, b$size)
stopifnot(same(design_frame(polygons), design_frame("polygons.shp")),
          same(design_frame(lines), design_frame("lines.shp")))

rounds <- 3
t <- lapply(seq_len(rounds), function(i) best_in_turns(list(
  polygons_shp = quote(design_frame("polygons.shp")),
  polygons_sf = quote(design_frame(polygons)),
  lines_shp = quote(design_frame("lines.shp")),
  lines_sf = quote(design_frame(lines))), times = 9))
cat(sprintf("records %d; %d rounds, each the best of 9 in turns; threads %d\n", n, rounds,
            quadrix:::design_threads()))
for (kind in c("polygons", "lines")) {
  floors <- vapply(t, `[[`, 0, paste0(kind, "_shp"))
  sf_times <- vapply(t, `[[`, 0, paste0(kind, "_sf"))
  ratio <- min(sf_times) / min(floors)
  spread <- range(sf_times / floors)
  cat(sprintf("design_frame() of sf %-8s %.4f s, of the shapefile %.4f s: ratio %.2f (rounds %.2f-%.2f; goal at most %g: %s)\n",
              kind, min(sf_times), min(floors), ratio, spread[1], spread[2], goal,
              if (ratio <= goal) "met" else "NOT met"))
}
setwd(tempdir())
unlink(dir, recursive = TRUE)

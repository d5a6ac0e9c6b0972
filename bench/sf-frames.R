# design_frame() of sf lines and of sf polygons with holes against the same
# records read from a shapefile by quadrix's own reader: the ratios, in one
# run, against the goal of at most 3x.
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

t <- best_in_turns(list(
  polygons_shp = quote(design_frame("polygons.shp")),
  polygons_sf = quote(design_frame(polygons)),
  lines_shp = quote(design_frame("lines.shp")),
  lines_sf = quote(design_frame(lines))), times = 9)
cat(sprintf("records %d; best of 9, in turns\n", n))
for (kind in c("polygons", "lines")) {
  floor <- t[[paste0(kind, "_shp")]]
  sf_time <- t[[paste0(kind, "_sf")]]
  ratio <- sf_time / floor
  cat(sprintf("design_frame() of sf %-8s %.4f s, of the shapefile %.4f s: ratio %.2f (goal at most %g: %s)\n",
              kind, sf_time, floor, ratio, goal, if (ratio <= goal) "met" else "NOT met"))
}
setwd(tempdir())
unlink(dir, recursive = TRUE)

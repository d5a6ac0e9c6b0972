# Raster designs against one pass of terra over the same file.
#
#   R_LIBS=.rlib Rscript bench/raster.R [cells]
#
# A land-cover GeoTIFF of 10,000 x 10,000 cells (7 classes, a block of
# cells without a value, LZW-compressed 256 x 256 tiles) with a second layer
# of weights is written once into the cache folder (QUADRIX_BENCH_CACHE, by
# default R's user cache for quadrix) and reused. `cells` = 1e9 writes and
# designs a raster of 31,623 x 31,623 cells instead (about 1 GB of disk: a
# run to make by hand on a quiet machine, not a routine one).
#
# Measured in one run, each figure in a fresh R process with terra and
# quadrix loaded:
#   - time: one terra::global(r, "sum", na.rm = TRUE) pass, and the designs
#     of n = 1000 (plain, by class, weighted by the second layer, by class in
#     the points' order);
#   - memory: the process's peak resident size during each design above its
#     size before it (an idle session with terra loaded).
# Floors: plain design <= 3 x the terra pass; strata and weights each <= 2 x
# the plain design; every design's peak <= 300 MB above idle. A plain design
# reads the raster twice (weighing, placing); strata in the default order
# draw every stratum's shifts ahead and weigh all strata together, then place
# them in one pass, so they read it about twice too. The strata in the
# points' order (options(quadrix.raster_order = "points"), the draws of the
# point frame of the cells' centres, stratum after stratum) read it S + 1
# times and are printed for comparison, with no floor. `cells` = 1e9 measures
# the default orders only (a second argument "both" adds the points' order).
# Last run (one run each, the machine shared): 10^8 cells, strata 1.35 x the
# plain design (the points' order 3.93 x), weights 1.42 x, plain 1.73 x the
# terra pass, peak 231 MB; 10^9 cells, strata 1.54 x, weights 1.70 x, plain
# 1.43 x the terra pass, peak 247 MB.

args <- commandArgs(trailingOnly = TRUE)
cells <- if (length(args)) as.numeric(args[1]) else 1e8
side <- as.integer(round(sqrt(cells)))
cache <- Sys.getenv("QUADRIX_BENCH_CACHE", tools::R_user_dir("quadrix", "cache"))
dir.create(cache, recursive = TRUE, showWarnings = FALSE)
path <- file.path(cache, sprintf("landcover-%d.tif", side))

if (!requireNamespace("terra", quietly = TRUE) || !requireNamespace("callr", quietly = TRUE))
  stop("bench/raster.R needs terra and callr")

# The land cover: patches of 7 classes (a coarse pattern with noise), the
# weights 1 to 10 by class and noise, and a block of a tenth of the rows and
# a third of the columns without a value in the middle.
write_landcover <- function(path, side) {
  library(terra)
  r <- rast(nrows = side, ncols = side, nlyrs = 2, xmin = 0, xmax = side * 30, ymin = 0, ymax = side * 30,
            crs = "EPSG:5070", names = c("class", "weight"))
  tmp <- sub("\\.tif$", ".part.tif", path)
  b <- writeStart(r, tmp, overwrite = TRUE, datatype = "INT1U", names = c("class", "weight"),
                  filetype = "GTiff", gdal = c("COMPRESS=LZW", "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"))
  set.seed(1)
  cols <- seq_len(side)
  na_rows <- round(side * 0.45):round(side * 0.55)
  na_cols <- round(side / 3):round(2 * side / 3)
  for (i in seq_len(b$n)) {
    rows <- b$row[i] + seq_len(b$nrows[i]) - 1
    cl <- outer(rows %/% 97, cols %/% 131, function(a, c) (a * 3 + c * 5 + (a * c) %% 7) %% 7 + 1)
    noise <- matrix(sample.int(7, length(cl), TRUE), nrow = length(rows))
    cl[noise == 1] <- ((cl[noise == 1] + 2) %% 7) + 1
    wt <- (cl * 3 + (noise %% 4)) %% 10 + 1
    hole <- rows %in% na_rows
    cl[hole, na_cols] <- NA
    wt[hole, na_cols] <- NA
    # Row-major cells, layer after layer.
    writeValues(r, c(as.vector(t(cl)), as.vector(t(wt))), b$row[i], b$nrows[i])
  }
  writeStop(r)
  file.rename(tmp, path)
}

if (!file.exists(path)) {
  message(sprintf("writing %s (%d x %d cells)", path, side, side))
  callr::r(write_landcover, list(path, side), libpath = .libPaths())
}

# One measured call in a fresh R process: seconds and MB of peak resident
# size above the size with terra and quadrix loaded.
measure <- function(what, path) {
  callr::r(function(what, path) {
    suppressPackageStartupMessages({
      library(terra)
      library(quadrix)
    })
    status <- function(key) {
      line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
    }
    r <- rast(path)
    gc()
    idle <- status("VmRSS")
    # The peak from here on.
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
    set.seed(1)
    t <- system.time(switch(what,
      terra = global(r[[1]], "sum", na.rm = TRUE),
      plain = balanced_sample(r, 1000, quiet = TRUE),
      strata = balanced_sample(r, setNames(c(rep(143, 6), 142), 1:7), strata = "class", quiet = TRUE),
      points = withr::with_options(list(quadrix.raster_order = "points"),
        balanced_sample(r, setNames(c(rep(143, 6), 142), 1:7), strata = "class", quiet = TRUE)),
      weights = balanced_sample(r, 1000, weights = "weight", quiet = TRUE)))[["elapsed"]]
    c(seconds = t, peak = status("VmHWM") - idle)
  }, list(what, path), libpath = .libPaths())
}

what <- c(terra = "terra", plain = "plain", strata = "strata", weights = "weights")
if (cells < 1e9 || identical(args[2], "both")) what <- c(what, points = "points")
runs <- lapply(what, measure, path = path)
secs <- vapply(runs, `[[`, 0, "seconds")
peak <- vapply(runs, `[[`, 0, "peak")
cat(sprintf("raster: %d x %d cells, n = 1000\n", side, side))
for (k in names(secs)) cat(sprintf("  %-8s %7.2f s  peak %6.0f MB above idle\n", k, secs[[k]], peak[[k]]))
cat(sprintf("plain design / terra pass:   %.2f (floor 3)\n", secs[["plain"]] / secs[["terra"]]))
cat(sprintf("strata / plain design:       %.2f (floor 2)\n", secs[["strata"]] / secs[["plain"]]))
cat(sprintf("weights / plain design:      %.2f (floor 2)\n", secs[["weights"]] / secs[["plain"]]))
if ("points" %in% names(secs))
  cat(sprintf("strata, points' order / plain: %.2f (no floor)\n", secs[["points"]] / secs[["plain"]]))
cat(sprintf("largest design peak:         %.0f MB (floor 300)\n", max(peak[setdiff(names(peak), "terra")])))

# Whole designs through balanced_sample(), against the byte floor of reading
# the same file, measured in one run:
#   - repeated designs on a prepared 200-point frame (milliseconds each),
#     plain and with over-sample sites;
#   - 10^6 points, n = 1000, from the shapefile (with a table of ten
#     attribute columns: numbers, texts, dates, a logical, which the sites
#     carry) and from an sf object, against one readShapeFilePts of the file;
#   - the same design from the shapefile on 10^7 points with the same ten
#     columns, against one readShapeFilePts of its points, and its peak
#     memory in a fresh R process (its peak resident size, VmHWM, less its
#     resident size before the design) against the points' coordinates (16
#     bytes a point);
#   - 10^5 lines and 10^5 polygons (with holes), n = 1000, against one
#     readShapeFile of the file (and the main file read alone, readShapeFrame);
#   - BalancedSampling::lpm2 on the same 10^6 points (when installed);
#   - the peak memory of a design on the 10^6 points, in a fresh R process
#     (Linux: its peak resident size reset once the frame is prepared),
#     against the frame's coordinates (16 bytes a point);
#   - the growth of a design's time from 10^4 to 10^6 points.
# Each time is the shortest of five runs (best_seconds), the floors' too;
# the 10^6 points' read and designs are timed in turns (best_in_turns).
#
#   Rscript bench/design.R [points, default 1e6] [records, default 1e5] [large points, default 1e7; 0 for none]
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
np <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e6
nr <- if (length(opt) >= 2 && !is.na(opt[2])) opt[2] else 1e5
big <- if (length(opt) >= 3 && !is.na(opt[3])) opt[3] else 1e7
has_sf <- requireNamespace("sf", quietly = TRUE)
options(quadrix.quiet = TRUE)
set.seed(3)
dir <- bench_dir()

# Repeated designs on a small prepared frame.
small <- if (has_sf) {
  sf::st_as_sf(data.frame(x = runif(200), y = runif(200)), coords = c("x", "y"))
} else {
  write_point_frame("small.shp", 200)
  "small.shp"
}
fr <- design_frame(small)
reps <- 2000
t_small <- seconds(for (i in seq_len(reps)) balanced_sample(fr, 20))
cat(sprintf("prepared 200-point frame (%s), n = 20: %.3f ms per design (goal: at most 1)\n",
            if (has_sf) "sf" else "shapefile", 1000 * t_small / reps))
# The same with two over-sample sites, through the plan of strata that
# complete designs take.
t_over <- seconds(for (i in seq_len(reps)) balanced_sample(fr, 20, n_over = 2))
cat(sprintf("prepared 200-point frame, n = 20 and n_over = 2: %.3f ms per design\n", 1000 * t_over / reps))

# 10^6 points, with a table of ten columns.
write_point_frame("p.shp", np)
write_wide_table("p.dbf", np)
# The passes over the points of a large frame run on quadrix.threads
# threads (by default half the cores, 1 to 4); the same designs on one
# thread are shown after them.
threads <- quadrix:::design_threads()
on_one_thread <- function(expr) {
  old <- options(quadrix.threads = 1)
  on.exit(options(old))
  expr
}
calls <- list(read = quote(.Call("readShapeFilePts", "p", PACKAGE = "quadrix")),
              shp = quote(balanced_sample("p.shp", 1000)),
              one = quote(on_one_thread(balanced_sample("p.shp", 1000))))
if (has_sf) {
  xy <- .Call("readShapeFilePts", "p", PACKAGE = "quadrix")
  pts <- sf::st_as_sf(data.frame(x = xy$x, y = xy$y), coords = c("x", "y"))
  calls$sf <- quote(balanced_sample(pts, 1000))
}
t <- best_in_turns(calls)
t_read <- t[["read"]]
t_shp <- t[["shp"]]
cat(sprintf("%g points with 10 attribute columns, n = 1000, from the shapefile (%d threads): %.1f ms, %.2f x one readShapeFilePts (%.1f ms; goal: at most 2)\n",
            np, threads, 1000 * t_shp, t_shp / t_read, 1000 * t_read))
if (has_sf)
  cat(sprintf("%g points, n = 1000, from an sf object (%d threads): %.1f ms, %.2f x one readShapeFilePts (goal: at most 2)\n",
              np, threads, 1000 * t[["sf"]], t[["sf"]] / t_read))
cat(sprintf("%g points, n = 1000, from the shapefile on one thread: %.1f ms, %.2f x one readShapeFilePts\n",
            np, 1000 * t[["one"]], t[["one"]] / t_read))
for (k in c(1e4, 1e5)) {
  if (k >= np) next
  write_point_frame("q.shp", k)
  write_wide_table("q.dbf", k)
  t_k <- best_seconds(balanced_sample("q.shp", 1000))
  cat(sprintf("%g points, n = 1000: %.3f s (growth to %g points: %.1f for %.0f times the records)\n",
              k, t_k, np, t_shp / t_k, np / k))
}

# Peak memory (MB) of one design in a fresh R process: the peak resident
# size is reset (clear_refs 5) after `prepare` has run and R has collected,
# so what is measured is what `design` adds to the resident size then. The
# package is loaded from where this session found it (a relative R_LIBS
# would not hold in the bench folder).
design_peak <- function(prepare, design) {
  if (!file.exists("/proc/self/clear_refs")) return(NA)
  peak_script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("suppressMessages(library(quadrix, lib.loc = %s)); options(quadrix.quiet = TRUE)",
            deparse(dirname(find.package("quadrix")))),
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE)))",
    prepare, "invisible(gc())",
    "cat('5', file = '/proc/self/clear_refs')",
    "base <- status('^VmRSS'); set.seed(1)", design,
    "cat(status('^VmHWM') - base, '\\n')"), peak_script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), peak_script, stdout = TRUE, stderr = FALSE))
  as.numeric(out[length(out)]) / 1024
}

# The design on the prepared frame of p.shp: what the design adds.
peak <- design_peak("fr <- design_frame('p.shp')", "s <- balanced_sample(fr, 1000)")
coords <- 16 * np / 2^20
cat(sprintf("%g points, n = 1000: peak memory of a design %.1f MB, %.2f x the frame's coordinates (%.1f MB; goal: at most 3)\n",
            np, peak, peak / coords, coords))

# 10^7 points with the same ten columns: the design from the file, and its
# peak memory from the file's read to the sites with their attributes.
if (big > 0) {
  write_point_frame("big.shp", big)
  write_wide_table("big.dbf", big)
  t_big <- best_in_turns(list(read = quote(.Call("readShapeFilePts", "big", PACKAGE = "quadrix")),
                          shp = quote(balanced_sample("big.shp", 1000))), times = 3)
  cat(sprintf("%g points with 10 attribute columns, n = 1000, from the shapefile: %.0f ms, %.2f x one readShapeFilePts (%.0f ms; goal: at most 2)\n",
              big, 1000 * t_big[["shp"]], t_big[["shp"]] / t_big[["read"]], 1000 * t_big[["read"]]))
  peak_big <- design_peak("NULL", "s <- balanced_sample('big.shp', 1000)")
  coords_big <- 16 * big / 2^20
  cat(sprintf("%g points with 10 attribute columns, n = 1000, from the shapefile: peak memory %.0f MB, %.2f x the points' coordinates (%.0f MB; goal: at most 3)\n",
              big, peak_big, peak_big / coords_big, coords_big))
  unlink(c("big.shp", "big.dbf"))
}

if (requireNamespace("BalancedSampling", quietly = TRUE)) {
  X <- cbind(xy$x, xy$y)
  t_lpm <- seconds(BalancedSampling::lpm2(rep(1000 / np, np), X))
  cat(sprintf("lpm2 on the same %g points, n = 1000: %.2f s; quadrix's design from the shapefile is %.1f times faster (goal: at least 10)\n",
              np, t_lpm, t_lpm / t_shp))
}

# Lines and polygons, each main file with its attribute table of ids. The
# floor is one read of the file by the library's reader of lines and
# polygons (readShapeFile: the main file and the table); the read of the
# main file alone into the vectors a frame holds (readShapeFrame) is shown
# beside it.
for (kind in c("lines", "polygons")) {
  write_frame(kind, "r.shp", nr)
  write_id_table("r.dbf", nr)
  t_file <- best_seconds(.Call("readShapeFile", "r", PACKAGE = "quadrix"))
  t_frame <- best_seconds(.Call("readShapeFrame", file.path(dir, "r.shp"), PACKAGE = "quadrix"))
  t_des <- best_seconds(balanced_sample("r.shp", 1000))
  cat(sprintf("%g %s, n = 1000: %.3f s, %.2f x one readShapeFile of the file (%.3f s; goal: at most 3); %.2f x readShapeFrame (%.3f s; for information: bench/lines.R holds the goal on that floor)\n",
              nr, kind, t_des, t_des / t_file, t_file, t_des / t_frame, t_frame))
}

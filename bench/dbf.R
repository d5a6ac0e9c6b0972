# dBASE reading and writing on generated frames: readDbfFile against
# foreign::read.dbf(as.is = TRUE) in time and peak memory on point, line and
# polygon frames (the measure column of lines and polygons included), the
# table read for design frames (readDbfTable, without the measure column)
# against readDbfFile, a shapefile frame's table of ten columns as a design
# reads it (the rows of 1000 sites, one column whole) against the product
# read of the whole table, and writeShapeFile of points with three columns
# against sf::st_write.
#
#   Rscript bench/dbf.R [largest frame, default 1e6]
#
# Runs against the installed package (R_LIBS as for any script). Peak memory
# is the growth of the process's high-water mark (VmHWM) over a fresh R
# process that has loaded the packages and read nothing, so each reading runs
# in an Rscript of its own.
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
largest <- as.numeric(commandArgs(trailingOnly = TRUE)[1])
if (is.na(largest)) largest <- 1e6
if (!requireNamespace("foreign", quietly = TRUE)) stop("bench/dbf.R needs the foreign package")
set.seed(10)
dir <- bench_dir()

# The table of a frame: a record number, a double and a text of a few
# letters, as a design's frame typically carries.
# The table is written by writeShapeFile beside a point file of its own and
# moved next to the frame.
write_table <- function(base, n) {
  cols <- list(seq_len(n), runif(n, 0, 1000), sample(c("forest", "grass", "water", "urban"), n, TRUE))
  .Call("writeShapeFile", runif(n), runif(n), NULL, c("id", "value", "cover"), cols, "table_tmp",
        PACKAGE = "quadrix")
  file.rename("table_tmp.dbf", paste0(base, ".dbf"))
  file.rename("table_tmp.cpg", paste0(base, ".cpg"))
  unlink(c("table_tmp.shp", "table_tmp.shx"))
}

# Seconds and peak memory (MB) of one reading, in a fresh Rscript.
run_fresh <- function(reader, base) {
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  writeLines(c(
    # The package from where this session found it (a relative R_LIBS
    # would not hold in the bench folder).
    sprintf("suppressMessages({library(quadrix, lib.loc = %s); library(foreign)})",
            deparse(dirname(find.package("quadrix")))),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc())",
    "before <- hwm()",
    sprintf("t <- system.time(d <- %s)[['elapsed']]",
            switch(reader,
                   quadrix = sprintf(".Call('readDbfFile', '%s', PACKAGE = 'quadrix')", base),
                   foreign = sprintf("foreign::read.dbf('%s.dbf', as.is = TRUE)", base))),
    "after <- hwm()",
    sprintf("saveRDS(list(seconds = t, mb = after - before, frame = d), '%s')", out)),
    script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE)
  readRDS(out)
}

cat("== readDbfFile against foreign::read.dbf(as.is = TRUE)\n")
cat(sprintf("%-9s %8s %9s %9s %7s %8s %8s %7s %s\n", "frame", "rows", "ours (s)", "foreign",
            "speed", "ours MB", "foreign", "memory", "same values"))
sizes <- c(1e5, 1e6)
sizes <- sizes[sizes <= largest]
for (n in sizes) {
  for (kind in names(shape_type)) {
    write_frame(kind, "f.shp", n)
    write_table("f", n)
    ours <- run_fresh("quadrix", "f")
    ref <- run_fresh("foreign", "f")
    # Same columns and values; ours adds the measure column to lines and polygons.
    cols <- names(ref$frame)
    same <- isTRUE(all.equal(unclass(ours$frame)[cols], unclass(ref$frame)[cols],
                             check.attributes = FALSE))
    cat(sprintf("%-9s %8d %9.3f %9.3f %7.2f %8.1f %8.1f %7.2f %s\n", kind, n, ours$seconds,
                ref$seconds, ref$seconds / ours$seconds, ours$mb, ref$mb, ours$mb / ref$mb, same))
  }
}
cat("speed: foreign's time over ours (at least 1 is the goal); memory: ours over foreign's",
    "(at most 1.2)\n")

cat("\n== The table of a design frame (readDbfTable, no measure column) against readDbfFile\n")
cat(sprintf("%-9s %8s %13s %14s %7s %s\n", "frame", "rows", "readDbfFile", "readDbfTable", "ratio",
            "same table"))
for (n in sizes) {
  for (kind in c("lines", "polygons")) {
    write_frame(kind, "f.shp", n)
    write_table("f", n)
    full <- .Call("readDbfFile", "f", PACKAGE = "quadrix")
    table <- .Call("readDbfTable", "f", PACKAGE = "quadrix")
    same <- identical(table, full[setdiff(names(full), c("length_mdm", "area_mdm"))])
    t_full <- best_seconds(.Call("readDbfFile", "f", PACKAGE = "quadrix"))
    t_table <- best_seconds(.Call("readDbfTable", "f", PACKAGE = "quadrix"))
    cat(sprintf("%-9s %8d %13.4f %14.4f %7.2f %s\n", kind, n, t_full, t_table, t_table / t_full, same))
  }
}

cat("\n== A frame's table as a design reads it (ten columns), against the whole table (readAttributeTable)\n")
cat(sprintf("%8s %12s %18s %9s %16s %9s %s\n", "rows", "whole (s)", "1000 sites' rows", "ratio",
            "one column (s)", "ratio", "same values"))
for (n in sizes) {
  write_point_frame("w.shp", n)
  write_wide_table("w.dbf", n)
  whole <- .Call("readAttributeTable", "w.dbf", PACKAGE = "quadrix")
  chosen <- sort(sample.int(n, 1000))
  # The columns stand for the table until they are read: each call reads
  # the sites' rows again, or its column whole from a table opened anew.
  data <- design_frame("w.shp")$data
  rows <- quadrix:::site_attributes(data, chosen, character(0))
  column <- sum(.Call("tableColumns", "w.dbf", PACKAGE = "quadrix")$DEPTH)
  same <- identical(rows, lapply(whole, `[`, chosen)) && identical(column, sum(whole$DEPTH))
  t_whole <- best_seconds(.Call("readAttributeTable", "w.dbf", PACKAGE = "quadrix"))
  t_rows <- best_seconds(quadrix:::site_attributes(data, chosen, character(0)))
  t_column <- best_seconds(sum(.Call("tableColumns", "w.dbf", PACKAGE = "quadrix")$DEPTH))
  cat(sprintf("%8d %12.3f %18.4f %9.4f %16.3f %9.3f %s\n", n, t_whole, t_rows, t_rows / t_whole, t_column,
              t_column / t_whole, same))
}
# 1000 sites are 1000 positioned reads of a few microseconds each, whatever
# the table's size; one column is a pass over the file converting one field.
cat("ratios over the whole table's read; goals at 10^6 rows: the sites' rows at most 0.02, one column at most 0.25\n")

if (requireNamespace("sf", quietly = TRUE)) {
  cat("\n== writeShapeFile of points with three columns against sf::st_write\n")
  cat(sprintf("%8s %9s %9s %7s\n", "points", "ours (s)", "sf (s)", "speed"))
  for (n in sizes) {
    x <- runif(n, 0, 1000); y <- runif(n, 0, 1000)
    cols <- list(seq_len(n), runif(n, 0, 1000), sample(c("forest", "grass", "water"), n, TRUE))
    nm <- c("id", "value", "cover")
    t_ours <- seconds(.Call("writeShapeFile", x, y, NULL, nm, cols, "w", PACKAGE = "quadrix"))
    df <- data.frame(id = cols[[1]], value = cols[[2]], cover = cols[[3]])
    s <- sf::st_as_sf(cbind(df, x = x, y = y), coords = c("x", "y"))
    t_sf <- seconds(sf::st_write(s, "s.shp", quiet = TRUE, delete_dsn = file.exists("s.shp")))
    cat(sprintf("%8d %9.3f %9.3f %7.1f\n", n, t_ours, t_sf, t_sf / t_ours))
  }
  cat("speed: sf's time over ours (at least 10 is the goal)\n")
}
setwd(tempdir())
unlink(dir, recursive = TRUE)

# The main-file readers against the floor: a plain C routine (plain-read.c)
# that reads the same file with one fread and fills two R vectors with the
# coordinates. Prints, for 10^5 and 10^6 points, readShapeFilePts / floor
# and, for 10^5 polygons with holes, readShapeFile / floor, each with a
# check that both give the same values. Two measures of each: back to back
# (best of three rounds of repeated calls, each call's result left to the
# collector of the next ones) and one call in a session whose heap holds no
# garbage (best of seven calls, each after gc()). They differ where a
# reader makes many R objects: the Map of 10^5 polygons is 1.2 million of
# them, and back to back R's collector walks them all about once a call.
# So the polygons get a second floor: the Map's R objects alone, made by a
# plain C routine (map_objects in plain-read.c) from the same file without
# computing anything, which no reader returning that structure can go below.
# How much of a call R's collector takes depends on the state earlier calls
# left its heap in, so the polygons are measured a second time in a child
# session whose heap is sized for the Map from the start (R_NSIZE and
# R_VSIZE): there no call collects, and the ratios are those of the work.
#
#   Rscript bench/readers.R
#
# Runs against the installed package (R_LIBS as for any script).
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
set.seed(11)

# The floor, built into R's temporary directory.
build <- file.path(tempdir(), "plain-read")
invisible(dir.create(build))
invisible(file.copy(file.path(here, "plain-read.c"), build))
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(file.path(build, "plainread.so")),
                  shQuote(file.path(build, "plain-read.c"))), stdout = FALSE, stderr = FALSE)
if (status != 0) stop("R CMD SHLIB failed on plain-read.c")
dll <- dyn.load(file.path(build, "plainread.so"))
plain_read <- function(path) .Call(dll$plain_read, path)
map_objects <- function(path) .Call(dll$map_objects, path)

child <- nzchar(Sys.getenv("QUADRIX_BENCH_NO_COLLECTION"))
dir <- bench_dir()

# A table of n records with one numeric field, as readShapeFile wants one
# beside the main file.
write_id_dbf <- function(path, n) {
  width <- 9L
  header <- c(as.raw(3), as.raw(c(124, 1, 1)), int_le(n), writeBin(65L, raw(), size = 2, endian = "little"),
              writeBin(width + 1L, raw(), size = 2, endian = "little"), raw(20))
  field <- c(charToRaw("ID"), raw(9), charToRaw("N"), raw(4), as.raw(width), as.raw(0), raw(14))
  rows <- charToRaw(paste0(sprintf(" %9d", seq_len(n)), collapse = ""))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(header, field, as.raw(0x0d), rows, as.raw(0x1a)), con)
}

# Seconds of one call of each of `calls` (a named list of calls), back to
# back: a call repeated until 0.3 s have passed, the best mean of three such
# rounds (a single read of a small file is below the clock's resolution).
# The calls take turns round by round, so that none of them is timed only
# in a heap the others left behind.
best <- function(calls, rounds = 3, env = parent.frame()) {
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(rounds)) {
    for (k in seq_along(calls)) {
      gc()
      count <- 0
      start <- proc.time()[["elapsed"]]
      repeat {
        utils::capture.output(invisible(eval(calls[[k]], env)))
        count <- count + 1
        spent <- proc.time()[["elapsed"]] - start
        if (spent >= 0.3) break
      }
      times[i, k] <- spent / count
    }
  }
  apply(times, 2, min)
}

# One call of each made after a collection: best_in_turns (frames.R).

cat(sprintf("%-28s %9s %10s %9s %7s %10s %9s %7s %s\n", "", "", "back to", "back", "",
            "one call", "", "", ""))
cat(sprintf("%-28s %9s %10s %9s %7s %10s %9s %7s %s\n", "reader", "records", "reader (s)", "floor (s)", "ratio",
            "reader (s)", "floor (s)", "ratio", "identical"))
report <- function(what, n, t, f, t1, f1, same) {
  cat(sprintf("%-28s %9.0f %10.4f %9.4f %7.2f %10.4f %9.4f %7.2f %s\n", what, n, t, f, t / f, t1, f1, t1 / f1,
              same))
}

for (n in if (child) numeric(0) else c(1e5, 1e6)) {
  write_point_frame("p.shp", n)
  floor <- plain_read("p.shp")
  pts <- .Call("readShapeFilePts", "p", PACKAGE = "quadrix")
  same <- identical(pts$x, floor[[1]]) && identical(pts$y, floor[[2]]) && nrow(pts) == n
  calls <- list(reader = quote(.Call("readShapeFilePts", "p", PACKAGE = "quadrix")),
                floor = quote(plain_read("p.shp")))
  b <- best(calls)
  s <- best_in_turns(calls)
  report("readShapeFilePts (points)", n, b[["reader"]], b[["floor"]], s[["reader"]], s[["floor"]], same)
}

n <- 1e5
write_polygon_frame("g.shp", n)
write_id_dbf("g.dbf", n)
floor <- plain_read("g.shp")
m <- .Call("readShapeFile", "g", PACKAGE = "quadrix")
verts <- do.call(rbind, lapply(m$Shapes, `[[`, "verts"))
same <- identical(verts[, 1], floor[[1]]) && identical(verts[, 2], floor[[2]]) &&
  length(m$Shapes) == n && identical(m$att.data$ID, as.double(seq_len(n)))
objects <- map_objects("g.shp")
same_objects <- identical(lapply(objects, `[[`, "verts"), lapply(m$Shapes, `[[`, "verts")) &&
  identical(lapply(objects, names), lapply(m$Shapes, names))
rm(m, verts, objects)
calls <- list(reader = quote(.Call("readShapeFile", "g", PACKAGE = "quadrix")), floor = quote(plain_read("g.shp")),
              objects = quote(map_objects("g.shp")))
b <- best(calls)
s <- best_in_turns(calls)
report("readShapeFile (polygons)", n, b[["reader"]], b[["floor"]], s[["reader"]], s[["floor"]], same)
report("  the Map's objects alone", n, b[["objects"]], b[["floor"]], s[["objects"]], s[["floor"]], same_objects)
cat(sprintf("readShapeFile over the Map's objects alone: %.2f back to back, %.2f one call\n",
            b[["reader"]] / b[["objects"]], s[["reader"]] / s[["objects"]]))

if (!child) {
  cat("\n== The polygons again, in a session whose heap is sized for the Map (no collection within a call)\n")
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(file.path(here, "readers.R")), stdout = TRUE,
                 env = c("QUADRIX_BENCH_NO_COLLECTION=1", "R_NSIZE=4000000", "R_VSIZE=2000000000"))
  cat(out, sep = "\n")
}

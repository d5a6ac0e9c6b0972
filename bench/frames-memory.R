# The frame held in memory against the file path: frameLevels against
# numLevels on the same points (same seed, results compared), and
# readShapeFrame against readShapeFilePts on the same file; ratios in one run.
#
#   Rscript bench/frames-memory.R [sizes, default 1e5,1e6] [level, default 10]
#
# Runs against the installed package (R_LIBS as for any script).
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
trailing <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(trailing) >= 1) as.numeric(strsplit(trailing[1], ",")[[1]]) else c(1e5, 1e6)
level <- if (length(trailing) >= 2) as.integer(trailing[2]) else 10L
set.seed(10)
dir <- bench_dir()

# The best of three runs, so that one slow run on a busy machine counts less.
best <- function(f) min(vapply(1:3, function(i) seconds(f()), 0))

cat(sprintf("== grid at level %d and reading, points\n", level))
cat(sprintf("%8s %13s %14s %7s %9s %18s %20s %7s %9s\n", "points", "numLevels (s)",
            "frameLevels (s)", "ratio", "identical", "readShapeFilePts (s)", "readShapeFrame (s)",
            "ratio", "same xy"))
for (n in sizes) {
  write_point_frame("f.shp", n)
  ids <- seq_len(n)
  wts <- runif(n, 0.5, 2)
  frame <- .Call("readShapeFrame", "f.shp", PACKAGE = "quadrix")
  run_file <- function() withr::with_seed(1, num_levels("f", 50, level, level, ids, wts, shift = 1L))
  run_frame <- function() withr::with_seed(1, .Call("frameLevels", frame, 50L, 1L, level, level, ids,
                                                    wts, PACKAGE = "quadrix"))
  tf <- best(run_file)
  tm <- best(run_frame)
  same <- identical(utils::capture.output(a <- run_file()), utils::capture.output(b <- run_frame())) &&
    identical(a, b)
  rp <- best(function() .Call("readShapeFilePts", "f", PACKAGE = "quadrix"))
  rf <- best(function() .Call("readShapeFrame", "f.shp", PACKAGE = "quadrix"))
  pts <- .Call("readShapeFilePts", "f", PACKAGE = "quadrix")
  fr <- .Call("readShapeFrame", "f.shp", PACKAGE = "quadrix")
  cat(sprintf("%8d %13.3f %14.3f %7.2f %9s %18.3f %20.3f %7.2f %9s\n", as.integer(n), tf, tm, tm / tf,
              same, rp, rf, rf / rp, identical(pts$x, fr$x) && identical(pts$y, fr$y)))
}
cat("ratio: frame time over file time (below 1: the frame is faster)\n")

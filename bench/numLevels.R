# numLevels on generated frames: against the routine that visits every cell
# for every record and reads the working shapefile at every level, against
# reading the file (a plain C read, bench/plain-read.c, built here with
# R CMD SHLIB), across frame sizes, and its peak memory. Goals: 10^5 points at
# level 7 at least 300 times the reference; 10^6 points at level 10 at most
# 10 times the plain read.
#
#   Rscript bench/numLevels.R [largest frame, default 1e6]
#
# Runs against the installed package (R_LIBS as for any script).
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
largest <- as.numeric(commandArgs(trailingOnly = TRUE)[1])
if (is.na(largest)) largest <- 1e6
set.seed(10)
dir <- bench_dir()

# The floor: the plain read, compiled into the bench directory.
invisible(file.copy(file.path(here, "plain-read.c"), "plain-read.c"))
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", "plain-read.so", "plain-read.c"),
        stdout = FALSE, stderr = FALSE)
dyn.load(file.path(dir, "plain-read.so"))
plain_read <- function(path) .Call("plain_read", path)

# One untimed call of each routine on a small frame first, so that the one
# timed run does not carry R's compiling of the bench's own functions.
write_frame("points", "w.shp", 100)
invisible(utils::capture.output(num_levels("w", 5, 3, 3, 1:100, rep(1, 100)),
                                num_levels("w", 5, 3, 3, 1:100, rep(1, 100), reference = TRUE),
                                plain_read("w.shp")))

cat("== numLevels against the reference, one grid at each level\n")
cat(sprintf("%-9s %8s %5s %10s %13s %7s %s\n", "frame", "records", "level", "fast (ms)",
            "reference (s)", "ratio", "identical"))
# Records enough for the fixed costs (the working shapefile, the grid
# arrays) not to hide the per-record work, few enough for the reference.
records <- c(points = 1e5, lines = 1e4, polygons = 1e3)
for (kind in names(shape_type)) {
  n <- records[[kind]]
  write_frame(kind, "f.shp", n)
  ids <- seq_len(n)
  wts <- runif(n, 0.5, 2)
  for (level in c(7, 8)) {
    if (kind != "points" && level == 8) next  # the reference alone takes minutes
    fast <- ref <- NULL
    # One seed for both, so that both draw the same shifts. A fast call takes
    # milliseconds, near the clock's resolution: it is timed over ten calls,
    # the best of five such runs; the reference the best of two single calls.
    tf <- best_seconds(for (i in 1:10) {
      set.seed(1)
      fast <- num_levels("f", 50, level, level, ids, wts, shift = 1L)
    }) / 10
    tr <- best_seconds({
      set.seed(1)
      ref <- num_levels("f", 50, level, level, ids, wts, shift = 1L, reference = TRUE)
    }, times = 2)
    cat(sprintf("%-9s %8d %5d %10.2f %13.3f %7.0f %s\n", kind, n, level, 1000 * tf, tr, tr / tf,
                identical(fast, ref)))
  }
}

cat("\n== numLevels on 10^6 points, one grid at level 10, against reading the file\n")
n <- min(largest, 1e6)
write_frame("points", "p.shp", n)
ids <- seq_len(n)
wts <- rep(1, n)
tc <- best_seconds(plain <- plain_read("p.shp"))
tp <- best_seconds(pts <- .Call("readShapeFilePts", "p", PACKAGE = "quadrix"))
tl <- best_seconds(g <- num_levels("p", 100, 10, 10, ids, wts, shift = 1L))
cat(sprintf("records %d: plain read %.3f s, readShapeFilePts %.3f s, numLevels %.3f s\n",
            n, tc, tp, tl))
cat(sprintf("numLevels / plain read %.2f, numLevels / readShapeFilePts %.2f (cells %d, total weight %g; same values read: %s)\n",
            tl / tc, tl / tp, length(g$cel.wt), sum(g$cel.wt),
            identical(plain[[1]], pts$x) && identical(plain[[2]], pts$y)))
tl2 <- best_seconds(g2 <- num_levels("p", 1000, 1, 10, ids, wts, shift = 1L))
cat(sprintf("refined from level 1 with the maximum at 10 (last grid at level %d): %.3f s, %.2f times the plain read\n",
            g2$nlev - 1, tl2, tl2 / tc))

cat("\n== Growth of time with frame size, one grid at level 10 (seconds)\n")
sizes <- 10^(3:6)
sizes <- sizes[sizes <= largest]
cat(sprintf("%-9s %s\n", "frame", paste(sprintf("%10s", format(sizes, scientific = TRUE)),
                                         collapse = "")))
for (kind in names(shape_type)) {
  times <- vapply(sizes, function(n) {
    write_frame(kind, "f.shp", n)
    ids <- seq_len(n)
    wts <- runif(n, 0.5, 2)
    seconds(num_levels("f", 100, 10, 10, ids, wts, shift = 1L))
  }, 0)
  cat(sprintf("%-9s %s\n", kind, paste(sprintf("%10.3f", times), collapse = "")))
}

cat("\n== Peak memory of numLevels, one grid at level 10\n")
# Peak resident bytes of one numLevels call above the resident size before
# it, measured in a fresh R process (NA where the peak cannot be read).
peak_bytes <- function(name, n) {
  code <- sprintf('
    suppressMessages(library(quadrix))
    kb <- function(key) as.numeric(gsub("[^0-9]", "", grep(paste0("^", key, ":"),
                                   readLines("/proc/self/status"), value = TRUE))) * 1024
    set.seed(1); ids <- seq_len(%d); wts <- runif(%d, 0.5, 2); gc()
    base <- kb("VmRSS")
    try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
    invisible(utils::capture.output(g <- .Call("numLevels", "%s", 100L, 1L, 10L, 10L, ids, wts,
                                               PACKAGE = "quadrix")))
    cat(kb("VmHWM") - base, "\n")', n, n, name)
  out <- tryCatch(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                          stdout = TRUE, stderr = FALSE,
                          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))),
                  error = function(e) NA)
  suppressWarnings(as.numeric(out[length(out)]))
}
for (kind in names(shape_type)) {
  n <- min(largest, 1e6)
  write_frame(kind, "f.shp", n)
  ids <- seq_len(n)
  wts <- runif(n, 0.5, 2)
  vertices <- n * c(points = 1, lines = 5, polygons = 11)[[kind]]
  peak <- peak_bytes("f", n)
  cells <- (2^10 + 1)^2
  grid <- 3 * 8 * cells * 2                       # xc, yc, cel.wt and their R copies
  parts <- if (kind == "polygons") 2 * n else if (kind == "lines") n else 0
  frame <- 16 * vertices + 8 * (n + 1) + 8 * n + 4 * parts +
    if (kind == "points") 0 else 8 * (n + 1) + 32 * n
  index <- (4 * 4 + 4 + 2) * cells                # bucket entries, marks, bucket starts
  cat(sprintf("%-9s records %d: peak %.1f MB; grid arrays %.1f MB + records %.1f MB + index %.1f MB = %.1f MB\n",
              kind, n, peak / 2^20, grid / 2^20, frame / 2^20, index / 2^20,
              (grid + frame + index) / 2^20))
}
setwd(tempdir())
unlink(dir, recursive = TRUE)

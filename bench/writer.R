# writeShapeFile (main file, index and table) against sf::st_write of the
# same points and columns, both into fresh files; skipped without sf.
#
#   Rscript bench/writer.R [points, default 1e6]
#
# Runs against the installed package (R_LIBS as for any script).
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
n <- as.numeric(commandArgs(trailingOnly = TRUE)[1])
if (is.na(n)) n <- 1e6
set.seed(12)
dir <- bench_dir()

x <- runif(n, 0, 1000)
y <- runif(n, 0, 1000)
columns <- list(siteID = sprintf("Site-%d", seq_len(n)), wgt = runif(n, 1, 100), stratum = sample(1:9, n, TRUE))

once <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  gc()
  unname(system.time(utils::capture.output(invisible(eval(expr, env))))[["elapsed"]])
}

ours <- once(.Call("writeShapeFile", x, y, NULL, names(columns), columns, "ours", PACKAGE = "quadrix"))
back <- .Call("readShapeFilePts", "ours", PACKAGE = "quadrix")
table <- .Call("readDbfFile", "ours", PACKAGE = "quadrix")
same <- identical(back$x, x) && identical(back$y, y) && identical(table$siteID, columns$siteID) &&
  identical(table$stratum, as.double(columns$stratum))
cat(sprintf("%-34s %9s %8s %s\n", "writer", "points", "time (s)", "ratio"))
cat(sprintf("%-34s %9.0f %8.3f (read back identical: %s)\n", "writeShapeFile", n, ours, same))
if (requireNamespace("sf", quietly = TRUE)) {
  frame <- sf::st_as_sf(data.frame(columns, x = x, y = y), coords = c("x", "y"))
  theirs <- once(sf::st_write(frame, "theirs.shp", quiet = TRUE))
  cat(sprintf("%-34s %9.0f %8.3f sf / writeShapeFile: %.1f\n", "sf::st_write", n, theirs, theirs / ours))
} else {
  cat("sf::st_write: skipped, sf is not installed\n")
}

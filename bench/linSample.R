# linSample on a generated line file: 1,000 cells against one read of the
# file, and against the routine that walks the file once per cell.
#
#   Rscript bench/linSample.R [records, default 1e5] [cells, default 1000]
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e5
cells <- if (length(opt) >= 2 && !is.na(opt[2])) opt[2] else 1000
set.seed(12)
dir <- bench_dir()
write_line_frame("l.shp", n)
ids <- seq_len(n)
wts <- runif(n, 0.5, 2)

# Cells of positive weight from a grid over the lines, as a design would pass.
g <- NULL
invisible(utils::capture.output(g <- num_levels("l", cells, 8, 8, ids, wts)))
pick <- sample(which(g$cel.wt > 0), cells, replace = TRUE)
xc <- g$xc[pick]; yc <- g$yc[pick]

sample_lines <- function(name) .Call(name, "l", xc, yc, g$dx, g$dy, ids, wts, PACKAGE = "quadrix")
sizes <- NULL
tr <- seconds(sizes <- .Call("getRecordShapeSizes", "l", PACKAGE = "quadrix"))
stopifnot(length(sizes) == n)
a <- b <- NULL
set.seed(1)
tf <- seconds(a <- sample_lines("linSample"))
cat(sprintf("records %d, cells %d\n", n, cells))
cat(sprintf("linSample %.3f s; one read of every record (getRecordShapeSizes) %.3f s; ratio %.2f\n",
            tf, tr, tf / tr))
# The reference reads the file once per cell: 100 cells of the same list.
keep <- seq_len(min(100, cells))
xc <- xc[keep]; yc <- yc[keep]
set.seed(1)
tf100 <- seconds(a <- sample_lines("linSample"))
set.seed(1)
tr100 <- seconds(b <- sample_lines("quadrix_linSampleReference"))
cat(sprintf("first %d cells: linSample %.3f s, reference %.3f s, ratio %.0f, identical %s\n",
            length(keep), tf100, tr100, tr100 / tf100, identical(a, b)))
setwd(tempdir())
unlink(dir, recursive = TRUE)

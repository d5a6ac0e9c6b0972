# A design on a line frame against one read of its file: 10^5 line records
# (random walks of bench/frames.R), n = 1000. The goal: the design from the
# file at most 3 x one read (readShapeFrame, which also sums the records'
# lengths and checks their coordinates, as the frame takes them from it),
# both measured in this run.
# Each figure is the fastest of several runs (the read and the design from
# the file in turns); the native steps of the design
# (frameLevels: the grid and its cell weights; frameLinSample: the sites in
# the chosen cells, timed on their own, without the grid's memo of the
# segments' cells that the design's placement takes) are timed on the
# arguments the design passes them, on the threads the option
# quadrix.threads allows (the results do not depend on it). A digest of the
# design's sample, of both steps' values and of the generator state after
# them shows that a change left the results as they were.
#
#   Rscript bench/lines.R [records, default 1e5] [runs, default 7]
suppressMessages(library(quadrix))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
source(file.path(here, "frames.R"))
opt <- as.numeric(commandArgs(trailingOnly = TRUE))
nr <- if (length(opt) >= 1 && !is.na(opt[1])) opt[1] else 1e5
runs <- if (length(opt) >= 2 && !is.na(opt[2])) opt[2] else 7
options(quadrix.quiet = TRUE)
set.seed(3)
dir <- bench_dir()
write_line_frame("r.shp", nr)

# The fastest of `runs` evaluations on the microsecond clock, each after gc().
fastest_seconds <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  min(vapply(seq_len(runs), function(i) {
    gc()
    start <- as.numeric(Sys.time())
    eval(expr, env)
    as.numeric(Sys.time()) - start
  }, 1))
}
digest <- function(x) {
  f <- tempfile()
  on.exit(unlink(f))
  saveRDS(x, f, compress = FALSE)
  unname(tools::md5sum(f))
}

# The floor and the goal's design take turns on the microsecond clock, so
# that both see the same moments of the machine (a clock of milliseconds
# would move the ratio by a sixth at these sizes).
turns <- best_in_turns(list(read = quote(.Call("readShapeFrame", file.path(dir, "r.shp"), PACKAGE = "quadrix")),
                            design = quote({ set.seed(1); balanced_sample("r.shp", 1000) })),
                       times = runs)
t_read <- turns[["read"]]
t_des <- turns[["design"]]
fr <- design_frame("r.shp")
t_pre <- fastest_seconds({ set.seed(1); balanced_sample(fr, 1000) })

# The two native steps on the design's arguments.
native <- fr$native
ids <- seq_len(nr)
w <- rep(1, nr)
grid <- NULL
t_lev <- fastest_seconds({
  set.seed(1)
  grid <- .Call("frameLevels", native, 1000L, 1L, NULL, 12L, ids, w, PACKAGE = "quadrix")
})
after_levels <- .Random.seed
sel <- which(grid$cel.wt > 0)
set.seed(2)
sel <- sel[sort(sample(length(sel), min(1000, length(sel))))]
sites <- NULL
t_lin <- fastest_seconds({
  set.seed(1)
  sites <- .Call("frameLinSample", native, grid$xc[sel], grid$yc[sel], grid$dx, grid$dy, ids, w,
                 PACKAGE = "quadrix")
})
after_sites <- .Random.seed
set.seed(1)
s <- balanced_sample("r.shp", 1000)

cat(sprintf("%g lines, n = 1000, %d threads: one read of the file %.4f s\n", nr,
            .Call("designThreadCount", PACKAGE = "quadrix"), t_read))
cat(sprintf("  design from the file    %.4f s, %.2f x one read (goal: at most 3)\n", t_des, t_des / t_read))
cat(sprintf("  design, prepared frame  %.4f s, %.2f x one read\n", t_pre, t_pre / t_read))
cat(sprintf("  frameLevels %.1f ms, frameLinSample %.1f ms (%d cells)\n", 1000 * t_lev, 1000 * t_lin,
            length(sel)))
cat(sprintf("  digest: sample %s, grid %s, sites %s\n", digest(list(lapply(seq_along(s), function(j) s[[j]]), names(s), .Random.seed)),
            digest(list(grid, after_levels)), digest(list(sites, after_sites))))
setwd(tempdir())
unlink(dir, recursive = TRUE)

# Balanced samples of a point frame for the estimate tests, one per seed,
# each a data frame with the frame's record number `id`, the coordinates and
# `weight` (1 / ip). The frame is written once, as a point shapefile, and
# prepared once.
balanced_samples <- function(x, y, n, seeds) {
  dir <- withr::local_tempdir("quadrix-frame-")
  write_point_frame(file.path(dir, "frame"), x, y)
  frame <- design_frame(file.path(dir, "frame.shp"), quiet = TRUE)
  lapply(seeds, function(seed) {
    set.seed(seed)
    as.data.frame(balanced_sample(frame, n, quiet = TRUE))
  })
}

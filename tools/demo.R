# The main job on the bundled sample data: a spatially balanced sample of 20
# sites over North Carolina's counties, printed, and drawn into a PNG (the
# file named by the first argument, else quadrix-sample.png here).
library(quadrix)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "quadrix-sample.png"
data_dir <- system.file("extdata", package = "quadrix")

set.seed(2024)
s <- balanced_sample(n = 20, shapefile = "nc", dir = data_dir)
print(s)

grDevices::png(out, width = 900, height = 420, res = 96)
plot(s, main = "20 sites over North Carolina's counties")
invisible(grDevices::dev.off())
cat("Plot written to", normalizePath(out), "\n")

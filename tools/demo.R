# The main job on the bundled sample data: a spatially balanced sample of 20
# sites over North Carolina's counties (projected to the state plane, in
# metres), printed, and drawn into a PNG (the file named by the first
# argument, else quadrix-sample.png here). The counties are read through sf
# when it is installed, by quadrix's own reader otherwise.
library(quadrix)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "quadrix-sample.png"
path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
counties <- if (requireNamespace("sf", quietly = TRUE)) sf::st_read(path, quiet = TRUE) else path

set.seed(2024)
s <- balanced_sample(counties, 20)
print(s)

grDevices::png(out, width = 900, height = 420, res = 96)
plot(s, main = "20 sites over North Carolina's counties (state plane, metres)")
invisible(grDevices::dev.off())
cat("Plot written to", normalizePath(out), "\n")

# The main job on the bundled North Carolina sample data.
library(quadrix)
data_dir <- system.file("extdata", package = "quadrix")
old <- setwd(data_dir)
on.exit(setwd(old))

ids <- c(1L, 5L, 17L, 42L)
box <- .Call("getShapeBox", "nc", ids, PACKAGE = "quadrix")
cat("Bounding box of counties", paste(ids, collapse = ", "), "of nc.shp:\n")
print(unlist(box))

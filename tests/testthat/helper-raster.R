# Rasters built in the tests, and the point frame of their cells' centres.

# A raster of nr x nc cells of 10 m in a projected system: layer `class`
# (values 1 to k) and layer `wt` (weights), with NA at cells `holes` of
# both layers.
test_raster <- function(nr, nc, k = 4, holes = integer(0), seed = 1, crs = "EPSG:3857") {
  withr::with_seed(seed, {
    r <- terra::rast(nrows = nr, ncols = nc, xmin = 1000, xmax = 1000 + nc * 10, ymin = 5000,
                     ymax = 5000 + nr * 10, crs = crs, nlyrs = 2, names = c("class", "wt"))
    cl <- sample.int(k, nr * nc, replace = TRUE)
    wt <- round(stats::runif(nr * nc, 0.5, 4), 2)
    cl[holes] <- NA
    wt[holes] <- NA
    terra::values(r) <- cbind(cl, wt)
  })
  r
}

# The point frame of the raster's cells with a value, in cell order: the
# frame a raster design must reproduce.
centre_points <- function(r) {
  v <- terra::values(r)
  cells <- which(!is.na(v[, 1]))
  xy <- terra::xyFromCell(r, cells)
  sf::st_as_sf(data.frame(cell = cells, class = v[cells, 1], wt = v[cells, 2], x = xy[, 1], y = xy[, 2]),
               coords = c("x", "y"), crs = sf::st_crs(terra::crs(r)))
}

skip_without_terra <- function() {
  skip_if_not_installed("terra")
  skip_if_not_installed("sf")
}

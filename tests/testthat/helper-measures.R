# Record measures read by an independent reader (sf), for cross-checks of the
# cell weights on real files. Coordinates are taken as planar.

planar_geometry <- function(base) {
  suppressMessages(sf::sf_use_s2(FALSE))
  sf::st_set_crs(sf::st_geometry(sf::st_read(paste0(base, ".shp"), quiet = TRUE)), NA)
}

# Length of each polyline record: the sum of its parts' lengths (a part of a
# polyline is a separate piece of line).
planar_lengths <- function(base) as.numeric(sf::st_length(sf::st_zm(planar_geometry(base))))

planar_areas <- function(base) as.numeric(sf::st_area(planar_geometry(base)))

# Record measures read by an independent reader (sf), for cross-checks of the
# cell weights on real files. Coordinates are taken as planar.

planar_geometry <- function(base) {
  suppressMessages(sf::sf_use_s2(FALSE))
  sf::st_set_crs(sf::st_geometry(sf::st_read(paste0(base, ".shp"), quiet = TRUE)), NA)
}

# Length of each polyline record measured as one chain of its vertices: the
# length of its parts plus the segments joining the end of each part to the
# start of the next.
chain_lengths <- function(base) {
  vapply(planar_geometry(base), function(rec) {
    ends <- lapply(rec, function(part) part[c(1, nrow(part)), , drop = FALSE])
    joins <- vapply(seq_len(length(ends) - 1), function(p) {
      sqrt(sum((ends[[p + 1]][1, ] - ends[[p]][2, ])^2))
    }, 0)
    as.numeric(sf::st_length(sf::st_sfc(rec))) + sum(joins)
  }, 0)
}

planar_areas <- function(base) as.numeric(sf::st_area(planar_geometry(base)))

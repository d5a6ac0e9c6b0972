# The native extraction of sf lines and polygons builds the frame that
# sf::st_coordinates() and the rings' signed areas built: the same vertices,
# parts, records and ring directions.

# The frame as it was built from sf::st_coordinates(): every vertex numbered
# by its ring or line (L1), polygon (L2 of a MULTIPOLYGON) and feature; a
# part wherever any L number changes; rings turned so that the first ring of
# each polygon runs clockwise and the others counter-clockwise, judged by
# their signed areas on the vertices less the smallest x and y.
reference_frame <- function(geom, kind) {
  N <- length(geom)
  full <- which(lengths(geom) > 0)
  if (!length(full)) {
    return(list(type = if (kind %in% c("POLYGON", "MULTIPOLYGON")) 5L else 3L, x = double(0),
                y = double(0), part = integer(0), record = integer(N + 1L)))
  }
  xy <- sf::st_coordinates(if (length(full) < N) geom[full] else geom)
  L <- xy[, grep("^L[0-9]$", colnames(xy)), drop = FALSE]
  x <- unname(as.double(xy[, 1]))
  y <- unname(as.double(xy[, 2]))
  feature <- full[L[, ncol(L)]]
  v <- length(x)
  change <- c(TRUE, rowSums(L[-1, , drop = FALSE] != L[-v, , drop = FALSE]) > 0)
  start <- which(change)
  part_feature <- feature[start]
  type <- 3L
  if (kind %in% c("POLYGON", "MULTIPOLYGON")) {
    ends <- c(start[-1] - 1L, v)
    ring <- cumsum(change)
    outer <- L[start, 1] == 1
    x0 <- x - min(x)
    y0 <- y - min(y)
    same <- ring[-1] == ring[-v]
    cross <- (x0[-v] * y0[-1] - x0[-1] * y0[-v])[same]
    area <- numeric(length(start))
    s <- rowsum(cross, ring[-v][same], reorder = TRUE)
    area[as.integer(rownames(s))] <- s[, 1]
    turn <- (outer & area > 0) | (!outer & area < 0)
    if (any(turn)) {
      i <- seq_len(v)
      flip <- turn[ring]
      i[flip] <- (start[ring] + ends[ring])[flip] - i[flip]
      x <- x[i]
      y <- y[i]
    }
    type <- 5L
  }
  list(type = type, x = x, y = y, part = as.integer(start - 1L),
       record = as.integer(c(0L, cumsum(tabulate(part_feature, N)))))
}

# A random ring of k vertices on the circle of radius r about (cx, cy),
# counter-clockwise or not: one vertex in each k-th of the circle, so that
# its edges stay at least r cos(2 pi / k) from the centre.
random_ring <- function(cx, cy, r, k, ccw) {
  a <- 2 * pi * (seq_len(k) - 1 + runif(k, 0, 0.9)) / k
  if (!ccw) a <- rev(a)
  m <- cbind(cx + r * cos(a), cy + r * sin(a))
  rbind(m, m[1, ])
}

test_that("sf lines and polygons give the frame st_coordinates() gave, ring directions included", {
  skip_if_not_installed("sf")
  set.seed(21)
  n <- 300
  cx <- runif(n, 0, 1e5)
  cy <- runif(n, 4e6, 4.1e6)
  shell <- function(i) random_ring(cx[i], cy[i], 50, sample(5:9, 1), runif(1) < 0.5)
  hole <- function(i) random_ring(cx[i], cy[i], 10, sample(3:6, 1), runif(1) < 0.5)
  polygons <- sf::st_sfc(lapply(seq_len(n), function(i) {
    rings <- c(list(shell(i)), if (i %% 3 == 0) list(hole(i)))
    sf::st_polygon(rings)
  }))
  multipolygons <- sf::st_sfc(lapply(seq_len(n), function(i) {
    if (i %% 17 == 0) return(sf::st_multipolygon())
    parts <- list(list(shell(i), hole(i)), list(random_ring(cx[i] + 200, cy[i], 30, 5, runif(1) < 0.5)))
    sf::st_multipolygon(parts[seq_len(1 + i %% 2)])
  }))
  walk <- function(i, k) cbind(cx[i] + cumsum(runif(k, -5, 5)), cy[i] + cumsum(runif(k, -5, 5)))
  lines <- sf::st_sfc(lapply(seq_len(n), function(i) sf::st_linestring(walk(i, 2 + i %% 4))))
  multilines <- sf::st_sfc(lapply(seq_len(n), function(i) {
    if (i %% 11 == 0) return(sf::st_multilinestring())
    sf::st_multilinestring(lapply(seq_len(1 + i %% 3), function(p) walk(i, 3)))
  }))
  zpolygons <- sf::st_sfc(lapply(seq_len(20), function(i) {
    m <- shell(i)
    sf::st_polygon(list(cbind(m, 7)))
  }))
  # Whole-number coordinates are held as integers.
  ints <- sf::st_sfc(sf::st_polygon(list(cbind(c(0L, 4L, 4L, 0L, 0L), c(0L, 0L, 4L, 4L, 0L)))),
                     sf::st_polygon(list(cbind(c(5L, 5L, 6L, 5L), c(5L, 6L, 6L, 5L)))))
  cases <- list(POLYGON = polygons, MULTIPOLYGON = multipolygons, LINESTRING = lines,
                MULTILINESTRING = multilines, "POLYGON Z" = zpolygons, "integer POLYGON" = ints)
  for (what in names(cases)) {
    g <- cases[[what]]
    kind <- sub("^sfc_", "", class(g)[1])
    fr <- design_frame(g)
    expect_identical(fr$native, reference_frame(g, kind), info = what)
    # As shapefiles store them: the net areas are sf's areas.
    if (kind %in% c("POLYGON", "MULTIPOLYGON"))
      expect_equal(fr$size, as.numeric(sf::st_area(g)), tolerance = 1e-9, info = what)
    else
      expect_equal(fr$size, as.numeric(sf::st_length(g)), tolerance = 1e-12, info = what)
  }
})

test_that("the extraction refuses what is no list of sf lines or polygons, naming the argument", {
  skip_if_not_installed("sf")
  call <- function(g, polygons) .Call("sfFrameCoordinates", g, polygons, PACKAGE = "quadrix")
  ring <- cbind(c(0, 1, 1, 0), c(0, 0, 1, 0))
  cases <- list(
    list("not a list", 1:3, TRUE, "argument 'geometry' must be a list of sf lines or polygons"),
    list("a vector for a line", list(c(1, 2)), FALSE, "argument 'geometry' must be a list of sf lines or polygons"),
    list("a matrix for a polygon", list(ring), TRUE, "argument 'geometry' must be a list of sf lines or polygons"),
    list("text in a ring", list(list(matrix("a", 2, 2))), TRUE, "argument 'geometry' must be a list of sf lines or polygons"),
    list("one column", list(matrix(1, 3, 1)), FALSE, "argument 'geometry' must be a list of sf lines or polygons"),
    list("polygons NA", list(ring), NA, "argument 'polygons' must be TRUE or FALSE"))
  for (case in cases)
    expect_error(call(case[[2]], case[[3]]), case[[4]], fixed = TRUE, info = case[[1]])
})

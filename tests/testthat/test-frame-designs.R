# Designs on frames as survey designers hold them: sf objects, shapefiles
# read natively, other vector files through sf, prepared frames.

square <- function(x0, y0, s) cbind(x0 + c(0, s, s, 0, 0), y0 + c(0, 0, s, s, 0))

# A projected frame of each kind with attributes: points; lines, one of
# them of two parts far apart; polygons with a hole and a two-part record.
sf_frames <- function() {
  crs <- sf::st_crs(32119)
  set.seed(99)
  px <- runif(60, 0, 1000)
  py <- runif(60, 0, 500)
  points <- sf::st_sf(name = sprintf("p%02d", 1:60), size = round(runif(60, 1, 9)),
                      geometry = sf::st_sfc(lapply(1:60, function(i) sf::st_point(c(px[i], py[i]))), crs = crs))
  lines <- sf::st_sf(name = c("a", "b", "c", "d"), size = c(1, 2, 3, 4), geometry = sf::st_sfc(
    sf::st_linestring(cbind(c(0, 400, 800), c(0, 100, 0))),
    sf::st_multilinestring(list(cbind(c(0, 300), c(300, 300)), cbind(c(700, 1000), c(450, 450)))),
    sf::st_linestring(cbind(c(100, 100, 900), c(50, 400, 400))),
    sf::st_linestring(cbind(c(500, 600), c(0, 500))), crs = crs))
  polygons <- sf::st_sf(name = c("holed", "pair", "plain"), size = c(1, 2, 3), geometry = sf::st_sfc(
    sf::st_polygon(list(square(0, 0, 400), square(100, 100, 200)[5:1, ])),
    sf::st_multipolygon(list(list(square(500, 0, 200)), list(square(800, 300, 150)))),
    sf::st_polygon(list(square(450, 250, 250))), crs = crs))
  list(point = points, line = lines, polygon = polygons)
}

site_xy <- function(s) if (inherits(s, "sf")) unname(sf::st_coordinates(s)[, 1:2]) else unname(cbind(s$x, s$y))

test_that("the earlier call form gives the samples it gave before frames were held in memory", {
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids")
  # Drawn with the file-based design under these seeds (lines with the
  # joins between parts left out); every chosen cell
  # of the point design holds one point, so the choice inside cells does
  # not enter.
  pins <- list(
    list("lines", 3, list(n = 15, shapefile = "nc_borders"),
         ids = c(42, 45, 52, 13, 90, 95, 99, 47, 34, 51, 85, 33, 72, 80, 88),
         x1 = -80.477855623156586, y1 = 35.832495535686149, w = 11.152617156009509),
    list("polygons", 2024, list(n = 20, shapefile = "nc"),
         ids = c(94, 55, 13, 97, 87, 88, 68, 93, 8, 35, 48, 85, 26, 33, 2, 62, 43, 51, 31, 73),
         x1 = -79.292255124518917, y1 = 34.601550773886807, w = 0.63139010598899858),
    list("weighted polygons", 31, list(n = 25, shapefile = "nc", weights = "BIR74"),
         ids = c(5, 31, 54, 66, 98, 76, 48, 93, 3, 94, 74, 76, 26, 93, 40, 70, 88, 68, 26, 51, 34, 67, 82, 68, 37),
         x1 = -77.613121565745686, y1 = 36.54467185140328, w = 1.3463126078038439),
    list("points, one per cell", 7, list(n = 90, shapefile = "nc_centroids"),
         ids = c(14, 22, 88, 17, 52, 91, 30, 10, 70, 92, 84, 53, 26, 18, 47, 98, 42, 93, 16, 76, 95, 54, 90,
                 29, 1, 60, 8, 39, 74, 28, 77, 87, 31, 72, 9, 2, 86, 99, 69, 66, 7, 43, 51, 82, 78, 27, 32,
                 62, 21, 46, 36, 13, 61, 44, 94, 85, 38, 15, 23, 67, 100, 50, 55, 33, 34, 59, 63, 73, 11, 19,
                 48, 20, 68, 83, 6, 64, 45, 49, 81, 24, 25, 89, 96, 71, 35, 4, 65, 80, 37, 58)))
  for (pin in pins) {
    set.seed(pin[[2]])
    s <- do.call(balanced_sample, c(pin[[3]], list(quiet = TRUE)))
    expect_identical(s$id, as.integer(pin$ids), info = pin[[1]])
    if (!is.null(pin$x1)) {
      expect_identical(c(s$x[1], s$y[1], s$weight[1]), c(pin$x1, pin$y1, pin$w), info = pin[[1]])
    }
    expect_equal(s$ip * s$weight, rep(1, length(s$id)), tolerance = 1e-15, info = pin[[1]])
  }
})

test_that("an sf object, its shapefile and its GeoPackage give the same sample", {
  skip_if_not_installed("sf")
  local_workdir()
  on_parts <- list()
  for (kind in names(sf_frames())) {
    x <- sf_frames()[[kind]]
    sf::st_write(x, paste0(kind, ".shp"), quiet = TRUE)
    sf::st_write(x, paste0(kind, ".gpkg"), quiet = TRUE)
    n <- if (kind == "point") 12 else 10
    draws <- lapply(list(x, paste0(kind, ".shp"), paste0(kind, ".gpkg"), design_frame(x)), function(f) {
      set.seed(17)
      balanced_sample(f, n, weights = "size", quiet = TRUE)
    })
    for (i in 2:4) {
      expect_identical(draws[[i]]$id, draws[[1]]$id, info = paste(kind, i))
      expect_lt(max(abs(site_xy(draws[[i]]) - site_xy(draws[[1]]))), 1e-6)
      expect_equal(draws[[i]]$ip, draws[[1]]$ip, tolerance = 1e-12, info = paste(kind, i))
    }
    s <- draws[[1]]
    expect_s3_class(s, c("quadrix_sample", "sf", "data.frame"), exact = TRUE)
    expect_identical(names(s), c("site", "id", "ip", "weight", "siteuse", "replaces", "stratum", "category", "name", "size", "geometry"), info = kind)
    expect_identical(sf::st_crs(s), sf::st_crs(x), info = kind)
    # Attributes ride along with each site's record.
    expect_identical(s$name, x$name[s$id], info = kind)
    expect_equal(s$weight, 1 / s$ip, tolerance = 1e-14, info = kind)
    # Sites lie on or in their records.
    g <- sf::st_geometry(x)[s$id]
    if (kind == "polygon") {
      expect_true(all(lengths(sf::st_intersects(s, sf::st_geometry(x))[seq_len(nrow(s))]) >= 1), info = kind)
      expect_true(all(mapply(function(p, q) lengths(sf::st_intersects(sf::st_sfc(p), sf::st_sfc(q))) == 1,
                             sf::st_geometry(s), g)), info = kind)
    } else {
      off <- as.numeric(sf::st_distance(s, g, by_element = TRUE))
      multi <- sf::st_geometry_type(g) == "MULTILINESTRING"
      expect_lt(max(off[!multi]), 1e-6)
      on_parts[[kind]] <- off[multi]
    }
    # The natively read shapefile gives the data frame form, with the
    # attributes of the sites' records, which st_as_sf turns into the sf form.
    native <- draws[[2]]
    expect_identical(names(native), c("site", "x", "y", "id", "ip", "weight", "siteuse", "replaces", "stratum", "category",
                                      "name", "size"), info = kind)
    expect_identical(native$name, x$name[native$id], info = kind)
    expect_equal(native$size, x$size[native$id], tolerance = 1e-12, info = kind)
    back <- sf::st_as_sf(native)
    expect_s3_class(back, "sf")
    expect_true(sf::st_crs(back) == sf::st_crs(x), info = kind)
  }
  # Sites of the two-part line lie on its parts: the segment joining them is
  # no piece of the line.
  expect_lt(max(on_parts$line), 1e-6)
})

test_that("a polygon's ip is its weight over the sampling interval, per unit of area", {
  skip_if_not_installed("sf")
  x <- sf_frames()$polygon
  fr <- design_frame(x)
  # Net areas: the hole is left out; the two-part record adds its parts.
  expect_equal(fr$size, c(400^2 - 200^2, 200^2 + 150^2, 250^2), tolerance = 1e-12)
  set.seed(5)
  s <- balanced_sample(fr, 8, weights = "size", quiet = TRUE)
  total <- sum(fr$size * x$size)
  expect_equal(s$ip, 8 * x$size[s$id] / total, tolerance = 1e-12)
})

test_that("frames that cannot be designed are refused with what to do", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc")
  pt <- sf::st_sfc(sf::st_point(c(1, 2)), sf::st_point(c(3, 4)))
  ln <- sf::st_sfc(sf::st_linestring(cbind(0:1, 0:1)))
  writeLines("not a vector file", "broken.gpkg")
  empty <- sf::st_sf(a = integer(0), geometry = sf::st_sfc(crs = 32119))
  cases <- list(
    list("multipoint", sf::st_sfc(sf::st_multipoint(cbind(1:3, 1:3))),
         "the frame holds MULTIPOINT geometries: cast them to POINT first, with sf::st_cast(frame, \"POINT\")"),
    list("collection", sf::st_sfc(sf::st_geometrycollection(list(sf::st_point(c(1, 1))))),
         "the frame holds GEOMETRYCOLLECTION geometries: take out its points, lines or polygons first, with sf::st_collection_extract()"),
    list("mixed", c(pt, ln),
         "the frame mixes POINT and LINESTRING geometries: a frame holds points, lines or polygons of one kind; keep one kind first"),
    list("curve", sf::st_as_sfc("CIRCULARSTRING(0 0, 1 1, 2 0)"),
         "the frame holds curved geometries (CIRCULARSTRING): turn them into straight segments first, with sf::st_cast() to LINESTRING or POLYGON"),
    list("longlat sf", sf::st_set_crs(pt, 4326),
         "the frame is in geographic coordinates (longitude and latitude), where cells of equal side are not of equal area: project it first with sf::st_transform(), preferably to an equal-area projection, or set allow_longlat = TRUE to design on the degrees as they are"),
    list("GEOGCS .prj", "nc.shp",
         "the frame is in geographic coordinates (longitude and latitude), where cells of equal side are not of equal area: project it first with sf::st_transform(), preferably to an equal-area projection, or set allow_longlat = TRUE to design on the degrees as they are"),
    list("no features", empty, "the frame holds no features")
  )
  for (case in cases) {
    err <- expect_error(balanced_sample(case[[2]], 1, quiet = TRUE), class = "quadrix_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  err <- expect_error(design_frame("broken.gpkg"), class = "quadrix_error")
  expect_match(conditionMessage(err), paste0("^the file ", normalizePath("broken.gpkg"), " could not be read: "))
  args <- list(
    list("missing file", "nothere.shp", "argument 'frame': there is no file nothere.shp"),
    list("a folder", ".", "argument 'frame': there is no file ."),
    list("a list", list(1), "argument 'frame' must be an sf or sfc object, the path of a vector file, a coordinate matrix, a data frame with columns x and y, or a frame from design_frame()"),
    list("allow_longlat NA", NULL, "argument 'allow_longlat' must be TRUE or FALSE"))
  for (case in args) {
    call <- if (is.null(case[[2]])) function() design_frame(pt, allow_longlat = NA) else function() balanced_sample(case[[2]], 1)
    err <- expect_error(call(), class = "quadrix_argument_error", info = case[[1]])
    expect_s3_class(err, "quadrix_error")
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  # The user who knows what they do goes ahead.
  set.seed(1)
  expect_identical(nrow(balanced_sample("nc.shp", 3, allow_longlat = TRUE, quiet = TRUE)), 3L)
  expect_identical(nrow(balanced_sample(sf::st_set_crs(pt, 4326), 1, allow_longlat = TRUE, quiet = TRUE)), 1L)
})

test_that("weights are checked against the frame, naming the argument", {
  skip_if_not_installed("sf")
  x <- sf_frames()$point[1:5, ]
  x$text <- letters[1:5]
  msg <- "argument 'weights' must be NULL, the name of a numeric attribute column, or 5 non-negative numbers, one per record"
  cases <- list(
    list("short", list(weights = c(1, 2)), msg),
    list("negative", list(weights = c(1, -1, 1, 1, 1)),
         "argument 'weights': element 2 is -1; give each of the 5 records a non-negative finite weight"),
    list("NA", list(weights = c(1, NA, 1, 1, 1)),
         "argument 'weights': element 2 is NA; give each of the 5 records a non-negative finite weight"),
    list("infinite", list(weights = c(1, Inf, 1, 1, 1)),
         "argument 'weights': element 2 is Inf; give each of the 5 records a non-negative finite weight"),
    list("text column", list(weights = "text"), "argument 'weights': the attribute table has no numeric column 'text'"),
    list("no column", list(weights = "height"),
         "argument 'weights': the frame has no numeric column 'height' (its columns: 'name', 'size', 'text')"),
    list("n above the points", list(n = 6),
         "argument 'n' must be at most 5 for this frame, the number of its points of positive weight"),
    list("n missing", list(n = NULL), "argument 'n' must be a whole number of at least 1"),
    list("n = 0", list(n = 0), "argument 'n' must be a whole number of at least 1"))
  for (case in cases) {
    args <- utils::modifyList(list(frame = x, n = 2, quiet = TRUE), case[[2]])
    if ("n" %in% names(case[[2]]) && is.null(case[[2]]$n)) args$n <- NULL
    err <- expect_error(do.call(balanced_sample, args), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

test_that("empty geometries weigh nothing and never get a site", {
  skip_if_not_installed("sf")
  pts <- sf::st_sf(k = 1:5, geometry = sf::st_sfc(sf::st_point(c(0, 0)), sf::st_point(), sf::st_point(c(5, 1)),
                                                   sf::st_point(), sf::st_point(c(2, 7))))
  fr <- design_frame(pts)
  expect_identical(fr$size, c(1, 0, 1, 0, 1))
  for (seed in 1:5) {
    set.seed(seed)
    expect_identical(sort(balanced_sample(fr, 3, quiet = TRUE)$id), c(1L, 3L, 5L), info = seed)
  }
  err <- expect_error(balanced_sample(fr, 4, quiet = TRUE), class = "quadrix_argument_error")
  expect_identical(conditionMessage(err), "argument 'n' must be at most 3 for this frame, the number of its points of positive weight")
  polys <- sf::st_sf(k = 1:3, geometry = sf::st_sfc(sf::st_polygon(list(square(0, 0, 1))), sf::st_polygon(),
                                                     sf::st_polygon(list(square(3, 0, 1)))))
  lines <- sf::st_sf(k = 1:3, geometry = sf::st_sfc(sf::st_linestring(), sf::st_linestring(cbind(0:1, 0:1)),
                                                     sf::st_linestring(cbind(3:4, 0:1))))
  # An empty record in a column of mixed classes (as GDAL reads a Null shape).
  mixed <- sf::st_sf(k = 1:3, geometry = sf::st_sfc(sf::st_polygon(list(square(0, 0, 1))),
                                                     sf::st_geometrycollection(),
                                                     sf::st_multipolygon(list(list(square(3, 0, 1))))))
  for (case in list(list("polygons", polys, 2L), list("lines", lines, 1L), list("mixed", mixed, 2L))) {
    fr <- design_frame(case[[2]])
    expect_identical(fr$size[case[[3]]], 0, info = case[[1]])
    set.seed(3)
    s <- balanced_sample(fr, 6, quiet = TRUE)
    expect_false(case[[3]] %in% s$id, info = case[[1]])
  }
})

test_that("shapefiles of the Z and M types, stored numbers from 0 and counter-clockwise polygons are designed", {
  local_workdir()
  xy <- cbind(c(0, 3, 6, 9), c(0, 5, 1, 7))
  write_shp("pz.shp", 11, lapply(1:4, function(i) rec_point(xy[i, 1], xy[i, 2], z = i, m = -1e39, number = i - 1)))
  write_points("p.shp", xy[, 1], xy[, 2])
  ring <- square(0, 0, 2)
  # square() runs counter-clockwise: reversed, it is an outer ring as the
  # format stores it.
  write_shp("ccw.shp", 5, list(rec_poly(ring), rec_poly(list(square(5, 0, 4), square(6, 1, 1)))))
  write_shp("cw.shp", 5, list(rec_poly(ring[5:1, ]), rec_poly(list(square(5, 0, 4)[5:1, ], square(6, 1, 1)))))
  set.seed(8)
  a <- balanced_sample("pz.shp", 2, quiet = TRUE)
  set.seed(8)
  b <- balanced_sample("p.shp", 2, quiet = TRUE)
  expect_identical(unclass(a)[names(a)], unclass(b)[names(b)])
  expect_warning(fr <- design_frame("ccw.shp"),
                 "^2 polygon records had every ring counter-clockwise and were read by the rings' nesting$")
  expect_equal(fr$size, c(4, 15))
  set.seed(9)
  s1 <- balanced_sample(fr, 4, quiet = TRUE)
  set.seed(9)
  s2 <- balanced_sample("cw.shp", 4, quiet = TRUE)
  expect_identical(s1$id, s2$id)
  expect_identical(s1$x, s2$x)
})

test_that("a sample prints the columns that fit the console and names the others", {
  skip_if_not_installed("sf")
  local_workdir()
  x <- sf_frames()$point
  x$zone <- ifelse(sf::st_coordinates(x)[, 1] < 500, "west", "east")
  x$long_attribute_name <- x$size * 1000.5
  set.seed(6)
  plain <- balanced_sample(x, 8, quiet = TRUE)
  strat <- balanced_sample(x, c(west = 4, east = 4), strata = "zone", n_over = 1, quiet = TRUE)
  core <- c("site", "x", "y", "id", "ip", "weight")
  cases <- list(
    # The design columns of a plain design say nothing: the attributes come
    # first, up to the first that does not fit.
    list("plain at 56", plain, 56, c(core, "name", "size")),
    list("plain at 80", plain, 80, c(core, "name", "size", "zone", "long_attribute_name")),
    list("strata at 56", strat, 56, c(core, "siteuse")),
    list("strata at 80", strat, 80, c(core, "siteuse", "stratum", "name", "size", "zone")),
    list("plain at 200", plain, 200, c(core, "siteuse", "replaces", "stratum", "category", "name", "size",
                                       "zone", "long_attribute_name"))
  )
  for (case in cases) {
    withr::local_options(width = case[[3]])
    out <- utils::capture.output(print(case[[2]], rows = 3))
    at <- grep("^ site ", out)
    expect_identical(strsplit(trimws(out[at]), " +")[[1]], case[[4]], info = case[[1]])
    expect_true(all(nchar(out[at:length(out)]) <= case[[3]]), info = case[[1]])
    columns <- setdiff(names(case[[2]]), "geometry")
    hidden <- setdiff(columns, case[[4]])
    note <- paste(out[-seq_len(at + 4)], collapse = " ")
    if (length(hidden)) {
      expect_identical(note, sprintf("%d more column%s: %s", length(hidden), if (length(hidden) == 1) "" else "s",
                                     paste(hidden, collapse = ", ")), info = case[[1]])
    } else {
      expect_identical(note, "", info = case[[1]])
    }
  }
})

test_that("samples print a summary and their first rows, plot, and write by extension", {
  skip_if_not_installed("sf")
  local_workdir()
  x <- sf_frames()$point
  set.seed(4)
  s <- balanced_sample(x, 14, quiet = TRUE)
  withr::local_options(width = 200)
  out <- utils::capture.output(print(s))
  expect_identical(out[1:4], c("Spatially balanced sample of 14 sites from an sf object",
                               "Frame: 60 points, 60 with positive weight, total weight 60",
                               sprintf("Grid: level %d, cell side %s, sampling interval %s", attr(s, "design")$level,
                                       format(attr(s, "design")$cell, digits = 7), format(60 / 14, digits = 7)),
                               "Coordinate system: NAD83 / North Carolina"))
  expect_match(out[5], "^ site +x +y +id +ip +weight +siteuse +replaces +stratum +category +name +size$")
  expect_match(out[6], sprintf("^ +1 +%d\\.[0-9]+ +%d\\.[0-9]+ +%d +", floor(site_xy(s)[1, 1]), floor(site_xy(s)[1, 2]), s$id[1]))
  expect_identical(length(out), 5L + 10L + 1L)
  expect_identical(out[16], "... 4 more sites")
  expect_s3_class(s[1:3, ], "quadrix_sample")
  expect_identical(attr(s[1:3, ], "design"), attr(s, "design"))
  grDevices::png("plot.png", width = 400, height = 300)
  expect_identical(withVisible(plot(s)), list(value = s, visible = FALSE))
  grDevices::dev.off()
  expect_gt(file.size("plot.png"), 1000)
  # .shp through quadrix's writer with a .prj from the coordinate system;
  # any other extension through sf.
  write_sample(s, "sites.shp", quiet = TRUE)
  write_sample(s, "sites.gpkg", quiet = TRUE)
  expect_true(all(file.exists(c("sites.shp", "sites.shx", "sites.dbf", "sites.prj", "sites.gpkg"))))
  for (f in c("sites.shp", "sites.gpkg")) {
    back <- sf::st_read(f, quiet = TRUE)
    expect_true(sf::st_crs(back) == sf::st_crs(x), info = f)
    expect_identical(unname(sf::st_coordinates(back)[, 1:2]), site_xy(s), info = f)
    expect_identical(back$name, s$name, info = f)
    expect_identical(as.integer(back$id), s$id, info = f)
  }
  expect_identical(setdiff(list.files(), c("plot.png", "sites.shp", "sites.shx", "sites.dbf", "sites.prj",
                                           "sites.gpkg", "sites.cpg")), character(0))
})

# Inclusion probabilities inside cells. Each point's count over R
# independent designs is exactly Binomial(R, ip); a point fails when its
# count lies outside the central interval of probability 1 - 1e-5 (by
# pbinom), so a correct design fails one of the 40 points of this test with
# probability below 4e-4, while the successive choice the design made
# before (0.787 for 0.9 at a coincident pair, 12 standard errors off at
# R = 2000) fails at once. The seeds are fixed, so the verdict never
# changes between runs.
binomial_outliers <- function(counts, R, p, level = 1e-5) {
  lo <- stats::pbinom(counts, R, p)
  hi <- stats::pbinom(counts - 1, R, p, lower.tail = FALSE)
  which(pmin(lo, hi) < level / 2)
}

test_that("a close pair of unequal points is included with its stated probabilities", {
  skip_if_not_installed("sf")
  # The pair (0.9 and 0.5) at the origin among eight points of 0.325 around
  # it: n = 4 and a sampling interval of 1, so the pair (1.4) outweighs one
  # interval in every cell that holds it and the grid stops with it in one
  # cell.
  ring <- cbind(c(-1, 0, 1, -1, 1, -1, 0, 1), c(-1, -1, -1, 0, 0, 1, 1, 1))
  ip <- c(0.9, 0.5, rep(0.325, 8))
  R <- 2000
  for (gap in c(0, 1e-6, 0.01, 0.03)) {
    fr <- design_frame(sf::st_sfc(lapply(seq_len(10), function(i) {
      sf::st_point(if (i == 1) c(0, 0) else if (i == 2) c(gap, 0) else ring[i - 2, ])
    })))
    counts <- integer(10)
    for (seed in seq_len(R)) {
      set.seed(seed)
      counts <- counts + tabulate(balanced_sample(fr, 4, weights = ip, quiet = TRUE)$id, 10)
    }
    expect_identical(binomial_outliers(counts, R, ip), integer(0), info = paste("gap", gap, ":", toString(counts)))
  }
})

test_that("points of unequal weights are included in proportion to their weights", {
  skip_if_not_installed("sf")
  set.seed(123)
  N <- 24
  w <- round(runif(N, 1, 10))
  # Clusters of three points 0.001 apart, so that cells hold several points.
  cx <- rep(runif(N / 3, 0, 10), each = 3) + c(0, 0.001, 0.002)
  cy <- rep(runif(N / 3, 0, 10), each = 3)
  fr <- design_frame(sf::st_as_sf(data.frame(x = cx, y = cy, w = w), coords = c("x", "y")))
  n <- 5
  ip <- n * w / sum(w)
  R <- 2000
  counts <- integer(N)
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(fr, n, weights = "w", quiet = TRUE)
    counts <- counts + tabulate(s$id, N)
  }
  expect_identical(binomial_outliers(counts, R, ip), integer(0), info = toString(counts))
  expect_equal(s$ip, ip[s$id], tolerance = 1e-12)
})

test_that("point sites on an sf frame are spread at least twice as evenly as a simple random sample", {
  skip_if_not_installed("sf")
  nc <- sf::st_read(system.file("extdata", "nc_sp.shp", package = "quadrix"), quiet = TRUE)
  pts <- suppressWarnings(sf::st_point_on_surface(sf::st_geometry(nc)))
  fr <- design_frame(pts)
  xy <- sf::st_coordinates(pts)
  box <- c(min(xy[, 1]), min(xy[, 2]), max(xy[, 1]), max(xy[, 2]))
  n <- 20
  N <- nrow(xy)
  p <- cell_counts(xy[, 1], xy[, 2], box, 4, 1) / N
  srs <- sum(n * p * (1 - p)) * (N - n) / (N - 1)
  spread <- mean(vapply(1:40, function(seed) {
    set.seed(seed)
    s <- balanced_sample(fr, n, quiet = TRUE)
    sxy <- site_xy(s)
    sum((cell_counts(sxy[, 1], sxy[, 2], box, 4, 1) - n * p)^2)
  }, 0))
  expect_lte(spread, srs / 2)
})

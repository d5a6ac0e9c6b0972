# Record measures (getRecordShapeSizes) and ring areas (getPartAreas).

sizes <- function(name) .Call("getRecordShapeSizes", name, PACKAGE = "quadrix")
part_areas <- function() .Call("getPartAreas", PACKAGE = "quadrix")

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
ccw <- function(m) m[nrow(m):1, , drop = FALSE]
hole <- ccw(cbind(c(0.25, 0.25, 0.75, 0.75, 0.25), c(0.25, 0.75, 0.75, 0.25, 0.25)))

test_that("net areas subtract holes and ring areas keep their sign", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_poly(list(square(0, 0), hole)),
                             rec_poly(ccw(square(0, 0, 2))), rec_null(), rec_poly(list())))
  expect_printed(expect_identical(sizes("g"), c(1, 0.75, -4, 0, 0)), "Warning: Ignoring Null shape.\n")
  # Records without geometry have no parts and so no ring area.
  expect_printed(expect_identical(part_areas(), c(1, 1, -0.25, -4)), "Warning: Ignoring Null shape.\n")
})

test_that("a polyline measures the sum of its parts' lengths, not the steps between them", {
  local_workdir()
  write_shp("l.shp", 3, list(rec_poly(list(cbind(c(0, 1), c(0, 0)), cbind(c(1, 2), c(1, 1))), type = 3),
                             rec_poly(cbind(c(0, 3, 3), c(0, 4, 0)), type = 3),
                             rec_poly(cbind(5, 5), type = 3),
                             rec_poly(list(cbind(c(0, 3), c(0, 4)), cbind(c(100, 100), c(100, 110)),
                                           cbind(-50, -50)), type = 3)))
  expect_identical(sizes("l"), c(2, 9, 0, 15))
})

test_that("Z files measure as the 2-D files of the same x and y", {
  local_workdir()
  polys <- list(square(0, 0), list(square(0, 0), hole), square(10, 20, 3))
  lines <- list(cbind(c(0, 3, 3), c(0, 4, 0)), list(cbind(c(0, 1), c(0, 0)), cbind(c(1, 2), c(1, 1))))
  zs <- function(g) if (is.list(g)) seq_len(sum(vapply(g, nrow, 1))) else seq_len(nrow(g))
  write_shp("a.shp", 5, lapply(polys, rec_poly))
  write_shp("az.shp", 15, lapply(polys, function(g) rec_poly(g, type = 15, z = zs(g), m = zs(g))))
  write_shp("azn.shp", 15, lapply(polys, function(g) rec_poly(g, type = 15, z = zs(g))))
  write_shp("l.shp", 3, lapply(lines, rec_poly, type = 3))
  write_shp("lz.shp", 13, lapply(lines, function(g) rec_poly(g, type = 13, z = zs(g))))
  expect_identical(sizes("az"), sizes("a"))
  expect_identical(sizes("azn"), sizes("a"))
  expect_identical(sizes("lz"), sizes("l"))
  expect_identical(sizes("l"), c(9, 2))
})

test_that("a header-only file gives an empty vector", {
  local_workdir()
  write_shp("e.shp", 5)
  expect_identical(sizes("e"), numeric(0))
  expect_identical(part_areas(), numeric(0))
})

test_that("files of the directory are measured in enumeration order, one named file alone", {
  local_workdir()
  write_shp("b.shp", 5, list(rec_poly(square(0, 0, 2)), rec_poly(square(0, 0, 3))))
  write_shp("a.shp", 5, list(rec_poly(list(square(0, 0), hole))))
  expect_identical(sizes(NULL), c(0.75, 4, 9))
  expect_identical(sizes("b"), c(4, 9))
  expect_identical(part_areas(), c(1, -0.25, 4, 9))
})

test_that("getPartAreas measures Polygon and PolygonZ files side by side", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(list(square(0, 0), hole))))
  write_shp("b.shp", 15, list(rec_poly(square(0, 0, 2), type = 15, z = 1:5)))
  expect_identical(part_areas(), c(1, -0.25, 4))
})

test_that("getRecordShapeSizes failures print their lines and return their list", {
  parser_error <- "Error: Reading polygon or polyline data from file in C function.\n"
  cases <- list(
    list(what = "empty directory", name = NULL, files = function() NULL,
         lines = "Error: Couldn't find a .shp file.\n"),
    list(what = "missing named file", name = "none", files = function() NULL,
         lines = "Error: Opening shape file in C function.\n"),
    list(what = "short header", name = "h", files = function() writeBin(shp_bytes(5)[1:60], "h.shp"),
         lines = "Error: Reading shape file in shapeParser\nError: Reading main file header in C function.\n"),
    list(what = "header shorter than its words", name = NULL, files = function() writeBin(shp_bytes(5)[1:20], "h.shp"),
         lines = "Error: Reading main file header in C function.\n"),
    list(what = "polyline beside polygon", name = NULL,
         files = function() { write_shp("a.shp", 5); write_shp("b.shp", 3) },
         lines = "Error: Multiple shape files have different shape types.\nError: Occured in readShapeFile() in shapeParser\n"),
    list(what = "point file after a polygon file", name = NULL,
         files = function() { write_shp("a.shp", 5); write_points("b.shp", 1, 1) },
         lines = "Error: Multiple shape files have different shape types.\nError: Occured in readShapeFile() in shapeParser\n"),
    list(what = "named point file", name = "p", files = function() write_points("p.shp", 1, 1),
         lines = "Error: Invalid shape type found in p.shp.\nError: Shape type must be polygons or polylines,\nError: for getRecordShapeSizes().\n"),
    list(what = "PointZ files of the directory", name = NULL,
         files = function() write_shp("pz.shp", 11, list(rec_point(1, 1, z = 1))),
         lines = "Error: Invalid shape type found in pz.shp.\nError: Shape type must be polygons or polylines,\nError: for getRecordShapeSizes().\n"),
    list(what = "unhandled type", name = "m", files = function() write_shp("m.shp", 8),
         lines = "Error: Unrecognized shape type.\n"),
    list(what = "corrupt record in a later file", name = NULL,
         files = function() { write_shp("a.shp", 5, list(rec_poly(square(0, 0))));
                              write_shp("b.shp", 5, list(rec_poly(square(0, 0), num_points = 99))) },
         lines = paste0("Error: Reading shape file in shapeParser\n", parser_error))
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(sizes(case$name), failure_list(2), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("getPartAreas failures print their lines and return their list", {
  invalid <- function(f) paste0("Error: Invalid shape type found in ", f, ".\n",
                                "Error: Shape type must be polygons.\n",
                                "Error: Occurred in getPartAreas() in shapeParser.\n")
  cases <- list(
    list(what = "empty directory", files = function() NULL, lines = "Error: Couldn't find a .shp file.\n"),
    list(what = "short header", files = function() writeBin(shp_bytes(5)[1:99], "h.shp"),
         lines = "Error: Reading shape file in shapeParser\nError: Reading main file header in C function.\n"),
    list(what = "polyline file", files = function() { write_shp("a.shp", 5); write_shp("l.shp", 3) },
         lines = invalid("l.shp")),
    list(what = "PolyLineZ file", files = function() write_shp("l.shp", 13), lines = invalid("l.shp")),
    list(what = "point file", files = function() write_points("p.shp", 1, 1), lines = invalid("p.shp")),
    list(what = "PointZ file", files = function() write_shp("p.shp", 11), lines = invalid("p.shp")),
    list(what = "unhandled type", files = function() write_shp("m.shp", 31),
         lines = "Error: Unrecognized shape type.\n"),
    list(what = "truncated record", files = function() writeBin(head(shp_bytes(15, list(rec_poly(square(0, 0), type = 15, z = 1:5))), -1), "t.shp"),
         lines = "Error: Reading shape file in shapeParser\nError: Reading polygon or polyline data from file in C function.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(part_areas(), failure_list(2), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("a name that is not a character string is refused before anything is read", {
  local_workdir()
  expect_error(sizes(1), "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile", fixed = TRUE)
  expect_error(sizes(NA_character_), "fileNamePrefix")
})

test_that("real polygon areas match planar areas from an independent reader", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc")
  got <- sizes("nc")
  nc <- sf::st_read("nc.shp", quiet = TRUE)
  ref <- as.numeric(sf::st_area(sf::st_set_crs(sf::st_geometry(nc), NA)))
  expect_equal(got, ref, tolerance = 1e-12)
  # The ring areas add up to the record areas.
  rings <- part_areas()
  parts <- vapply(.Call("quadrix_parseRecords", "nc.shp", 0L, PACKAGE = "quadrix")$records,
                  function(r) length(r$parts), 1L)
  expect_length(rings, sum(parts))
  expect_equal(vapply(split(rings, rep(seq_along(parts), parts)), sum, 0), got,
               tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("real polyline lengths match an independent reader, records of several parts too", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc_borders", "storms_xyz_feature")
  for (base in c("nc_borders", "storms_xyz_feature")) {
    got <- sizes(base)
    geom <- sf::st_zm(sf::st_set_crs(sf::st_geometry(sf::st_read(paste0(base, ".shp"), quiet = TRUE)), NA))
    ref <- as.numeric(sf::st_length(geom))
    xy <- sf::st_coordinates(geom)
    feature <- xy[, ncol(xy)]
    parts <- tapply(if (ncol(xy) > 3) xy[, "L1"] else rep(1, nrow(xy)), feature, function(l) length(unique(l)))
    expect_gt(sum(parts == 1), 10)
    if (base == "nc_borders") expect_identical(sum(parts > 1), 6L)
    expect_equal(got, ref, tolerance = 1e-12, info = base)
    # Every record measures its parts' vertices walked in stored order.
    part <- if (ncol(xy) > 3) paste(feature, xy[, "L1"]) else feature
    walk <- tapply(seq_len(nrow(xy)), feature, function(i) {
      sum(unlist(lapply(split(i, part[i]), function(k) sqrt(diff(xy[k, 1])^2 + diff(xy[k, 2])^2))))
    })
    expect_equal(got, as.vector(walk), tolerance = 1e-12, info = base)
  }
})

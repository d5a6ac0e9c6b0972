# The product readers (read_attributes(), shape_box(), record_sizes() and
# the frames of balanced_sample() from .shp paths) on every shapefile a user
# has: the Z and M types, dates, blanks, counter-clockwise rings, and
# damaged files refused or warned of with the file and the record.

sq <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
ccw <- function(m) m[nrow(m):1, , drop = FALSE]
ids_table <- function(path, n) write_dbf(path, dbf_fields("ID", "N", 4), as.list(as.character(seq_len(n))))

# A record of a 2-D type given an M type: `type` and the M block after it.
with_m <- function(rec, type, n) {
  rec$content[1:4] <- int_le(type)
  rec$content <- c(rec$content, dbl_le(c(0, 1, seq_len(n))))
  rec
}

# The sites of a seeded design on a shapefile, without the design's record
# (which names the file).
sites <- function(path) {
  s <- withr::with_seed(3, balanced_sample(design_frame(path), 2))
  attr(s, "design") <- NULL
  s
}

test_that("the Z and M types read as their 2-D types in every product reader and a design", {
  local_workdir()
  pts <- list(c(1, 2), c(4, -1), c(2.5, 7))
  lines <- list(list(cbind(c(0, 1, 2), c(0, 1, 0)), cbind(c(5, 6), c(5, 5))), cbind(c(0, 3), c(0, 4)))
  polys <- list(list(sq(0, 0, 4), ccw(sq(1, 1, 1))), sq(6, 0, 2))
  nv <- function(g) if (is.list(g)) sum(vapply(g, nrow, 1)) else nrow(g)
  kinds <- list(
    point = list(type = 1, plain = lapply(pts, function(p) rec_point(p[1], p[2])),
                 z = lapply(pts, function(p) rec_point(p[1], p[2], z = 9, m = 3)),
                 zn = lapply(pts, function(p) rec_point(p[1], p[2], z = 9)),
                 m = lapply(pts, function(p) rec_raw(c(int_le(21), dbl_le(c(p, 5)))))),
    line = list(type = 3, plain = lapply(lines, rec_poly, type = 3),
                z = lapply(lines, function(g) rec_poly(g, type = 13, z = seq_len(nv(g)), m = seq_len(nv(g)))),
                zn = lapply(lines, function(g) rec_poly(g, type = 13, z = seq_len(nv(g)))),
                m = lapply(lines, function(g) with_m(rec_poly(g, type = 3), 23, nv(g)))),
    polygon = list(type = 5, plain = lapply(polys, rec_poly),
                   z = lapply(polys, function(g) rec_poly(g, type = 15, z = seq_len(nv(g)), m = seq_len(nv(g)))),
                   zn = lapply(polys, function(g) rec_poly(g, type = 15, z = seq_len(nv(g)))),
                   m = lapply(polys, function(g) with_m(rec_poly(g), 25, nv(g)))))
  for (kind in names(kinds)) {
    k <- kinds[[kind]]
    write_shp("plain.shp", k$type, k$plain)
    ids_table("plain.dbf", length(k$plain))
    expected <- list(attributes = read_attributes("plain"), box = shape_box("plain"),
                     sizes = if (k$type != 1) record_sizes("plain"))
    for (form in c("z", "zn", "m")) {
      info <- paste(kind, form)
      type <- k$type + if (form == "m") 20 else 10
      write_shp("zm.shp", type, k[[form]])
      ids_table("zm.dbf", length(k[[form]]))
      expect_identical(read_attributes("zm"), expected$attributes, info = info)
      expect_identical(shape_box("zm"), expected$box, info = info)
      expect_identical(shape_box("zm", ids = 2), shape_box("plain", ids = 2), info = info)
      if (k$type != 1) expect_identical(record_sizes("zm"), expected$sizes, info = info)
      expect_identical(sites("zm.shp"), sites("plain.shp"), info = info)
    }
  }
})

test_that("Z and M files written by GDAL read as sf reads their x and y", {
  skip_if_not_installed("sf")
  local_workdir()
  polys <- sf::st_sfc(sf::st_polygon(list(cbind(sq(0, 0, 4), 1))),
                      sf::st_polygon(list(cbind(sq(10, 0, 3), 7))))
  pts <- sf::st_sfc(sf::st_point(c(1, 2, 3, 4), dim = "XYZM"), sf::st_point(c(5, 6, 7, 8), dim = "XYZM"))
  mpts <- sf::st_sfc(sf::st_point(c(1, 2, 3), dim = "XYM"), sf::st_point(c(5, 6, 7), dim = "XYM"))
  sf::st_write(sf::st_sf(id = 1:2, geometry = polys), "pz.shp", quiet = TRUE, layer_options = "SHPT=POLYGONZ")
  sf::st_write(sf::st_sf(id = 1:2, geometry = pts), "ptz.shp", quiet = TRUE)
  sf::st_write(sf::st_sf(id = 1:2, geometry = mpts), "ptm.shp", quiet = TRUE)
  expect_identical(shp_header("pz.shp")$shape_type, 15L)
  expect_identical(shp_header("ptm.shp")$shape_type, 21L)
  # GDAL writes the rings clockwise, with Z and M blocks; the areas and
  # boxes are those of the geometries written.
  att <- read_attributes("pz")
  expect_equal(att$area_mdm, as.numeric(sf::st_area(sf::st_zm(polys))))
  expect_identical(att$id, c(1, 2))
  expect_identical(unname(shape_box("pz")), unname(as.numeric(sf::st_bbox(polys))))
  for (f in c("ptz", "ptm")) {
    xy <- sf::st_coordinates(if (f == "ptz") pts else mpts)[, 1:2]
    expect_identical(unname(shape_box(f)), c(min(xy[, 1]), min(xy[, 2]), max(xy[, 1]), max(xy[, 2])), info = f)
    expect_identical(nrow(read_attributes(f)), 2L, info = f)
  }
})

test_that("MultiPoint and MultiPatch files are refused naming the type and what to do", {
  local_workdir()
  write_shp("mpatch.shp", 31)
  ids_table("mpatch.dbf", 0)
  cases <- list(
    list(file = "mpatch.shp", message = function(p) sprintf(paste(
      "mpatch.shp holds MultiPatch shapes (3-D surfaces), which quadrix does not read: turn them into",
      "polygons first, with sf::st_cast(sf::st_read(\"%s\"), \"MULTIPOLYGON\")"), p)))
  if (requireNamespace("sf", quietly = TRUE)) {
    sf::st_write(sf::st_sf(id = 1, geometry = sf::st_sfc(sf::st_multipoint(cbind(1:2, 3:4)))), "mp.shp",
                 quiet = TRUE)
    cases <- c(cases, list(list(file = "mp.shp", message = function(p) sprintf(paste(
      "mp.shp holds MultiPoint shapes, which quadrix does not read: cast them to POINT first, with",
      "sf::st_cast(sf::st_read(\"%s\"), \"POINT\")"), p))))
  }
  for (cs in cases) {
    path <- normalizePath(cs$file)
    base <- sub("\\.shp$", "", cs$file)
    for (call in list(function() read_attributes(base), function() shape_box(base),
                      function() record_sizes(base), function() balanced_sample(cs$file, 1))) {
      err <- expect_error(call(), class = "quadrix_file_error", info = cs$file)
      expect_identical(conditionMessage(err), cs$message(path), info = cs$file)
      expect_identical(err$file, path, info = cs$file)
    }
  }
})

test_that("dates read as Date and blank texts as NA, as GDAL reads them", {
  local_workdir()
  write_points("d.shp", 1:5, 1:5)
  write_dbf("d.dbf", dbf_fields(c("WHEN", "NAME"), c("D", "C"), c(8, 6)),
            list(c("20200101", "a b"), c("00000000", ""), c("", "  "), c("19991231", " x"), c("20240229", "y ")))
  d <- read_attributes("d")
  expect_identical(d$WHEN, as.Date(c("2020-01-01", NA, NA, "1999-12-31", "2024-02-29")))
  expect_identical(d$NAME, c("a b", NA, NA, "x", "y"))
  # The Map keeps the texts as they stand.
  expect_identical(read_shapes("d")$att.data$WHEN, c("20200101", "00000000", "", "19991231", "20240229"))
  expect_identical(read_shapes("d")$att.data$NAME, c("a b", "", "", "x", "y"))
  # A design frame from the file carries them too.
  expect_identical(design_frame("d.shp")$data, d)
  # A text that is no date is NA, with a warning naming the field.
  write_dbf("d.dbf", dbf_fields("WHEN", "D", 8), list("20200101", "20201301", "2020xx01", "", "20200230"))
  w <- expect_warning(d <- read_attributes("d"), class = "quadrix_file_warning")
  expect_identical(conditionMessage(w), paste("d.dbf: field WHEN holds 3 values that are not a date YYYYMMDD",
                                              "(the first, \"20201301\", in record 2); read as NA"))
  expect_identical(w$field, "WHEN")
  expect_identical(w$record, 2)
  expect_identical(d$WHEN, as.Date(c("2020-01-01", NA, NA, NA, NA)))
  skip_if_not_installed("sf")
  s <- sf::st_sf(when = as.Date(c("2021-06-30", NA)), name = c("a", NA),
                 geometry = sf::st_sfc(sf::st_point(c(0, 0)), sf::st_point(c(1, 1))))
  sf::st_write(s, "g.shp", quiet = TRUE)
  ref <- sf::st_drop_geometry(sf::st_read("g.shp", quiet = TRUE))
  got <- read_attributes("g")
  expect_identical(got$when, ref$when)
  expect_identical(got$name, ref$name)
})

test_that("record sizes and areas follow the rings' nesting, as GDAL reads them", {
  local_workdir()
  # One counter-clockwise ring; an outer ring around a hole, both
  # counter-clockwise; and a record as the format stores it.
  recs <- list(rec_poly(ccw(sq(0, 0, 100))), rec_poly(list(ccw(sq(200, 0, 4)), ccw(sq(201, 1, 1)))),
               rec_poly(list(sq(300, 0, 2), ccw(sq(300.5, 0.5, 1)))))
  write_shp("g.shp", 5, recs)
  ids_table("g.dbf", 3)
  expect_identical(record_sizes("g"), c(10000, 15, 3))
  expect_identical(read_attributes("g")$area_mdm, c(10000, 15, 3))
  # The record measure of the entry point keeps its documented signed sum.
  expect_identical(.Call("getRecordShapeSizes", "g", PACKAGE = "quadrix"), c(-10000, -17, 3))
  skip_if_not_installed("sf")
  withr::local_envvar(SHAPE_RESTORE_SHX = "YES")  # the fixture has no index file
  g <- sf::st_geometry(sf::st_read("g.shp", quiet = TRUE))
  # GDAL takes a ring that runs as its outer ring does for another outer
  # ring (17 for the second record); the single ring and the stored form agree.
  expect_equal(record_sizes("g")[c(1, 3)], as.numeric(sf::st_area(sf::st_set_crs(g, NA)))[c(1, 3)])
})

test_that("damaged files are refused or warned of with the file, the record and the field", {
  local_workdir()
  # Polylines under a Polygon header once measured as areas of -1.1e9.
  write_shp("mixed.shp", 5, list(rec_poly(cbind(c(0, 3e4, 3e4), c(0, 4e4, 0)), type = 3)))
  ids_table("mixed.dbf", 1)
  err <- expect_error(record_sizes("mixed"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), paste("mixed.shp: record 1 is a PolyLine record, but the header says",
                                                "the file holds Polygon records; the file is damaged or mixes",
                                                "shape types, and is not read"))
  expect_identical(err$record, 1)
  expect_error(read_attributes("mixed"), class = "quadrix_file_error")
  # A record with vertices but no part loses them: read as empty, with a warning.
  write_shp("np.shp", 5, list(rec_poly(sq(0, 0)), rec_poly(sq(2, 0), num_parts = 0, starts = integer(0))))
  ids_table("np.dbf", 2)
  w <- expect_warning(sizes <- record_sizes("np"), class = "quadrix_file_warning")
  expect_identical(conditionMessage(w), "np.shp: 1 record has vertices but no part (the first is record 2) and it is read as empty")
  expect_identical(w$record, 2)
  expect_identical(sizes, c(1, 0))
  expect_identical(suppressWarnings(read_attributes("np"))$area_mdm, c(1, NA))
  # A number that is no number, a field of an unknown type, and a header
  # that counts more records than the file holds.
  write_points("t.shp", 1:3, 1:3)
  fields <- dbf_fields(c("V", "Q"), c("N", "Q"), c(10, 2))
  write_dbf("t.dbf", fields, list(c("1.2.3e--x", "a"), c("7", "b"), c("1.5e3", "c")), num_records = 5)
  got <- list()
  d <- withCallingHandlers(read_attributes("t"), warning = function(w) {
    got[[length(got) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  expect_identical(vapply(got, conditionMessage, ""), c(
    "t.dbf: field Q has type 'Q', which is not a dBASE type read here (C, N, F, L, D, M); it is read as text",
    "t.dbf: the header counts 5 records but the file holds 3; the 3 there are read",
    "t.dbf: field V holds 1 value that is not a number (the first, \"1.2.3e--x\", in record 1); read as NA"))
  expect_true(all(vapply(got, inherits, NA, "quadrix_file_warning")))
  expect_identical(got[[1]]$field, "Q")
  expect_identical(got[[3]]$field, "V")
  expect_identical(d, data.frame(V = c(NA, 7, 1500), Q = c("a", "b", "c")))
})

test_that("the shapefiles of a folder read as one table, fields held alike", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(sq(0, 0, 2)), rec_poly(sq(5, 0, 1))))
  write_shp("b.shp", 15, list(rec_poly(sq(0, 9, 3), type = 15, z = rep(1, 5))))
  ids_table("a.dbf", 2)
  write_dbf("b.dbf", dbf_fields("ID", "N", 4), list("*"), flags = "*")
  w <- expect_warning(d <- read_attributes(), class = "quadrix_file_warning")
  expect_identical(conditionMessage(w), "b.dbf: 1 record is marked deleted (the first is record 1) and read as the others")
  expect_identical(d, data.frame(ID = c(1, 2, NA), area_mdm = c(4, 1, 9)))
  expect_identical(record_sizes(), c(4, 1, 9))
  expect_identical(shape_box(ids = 2:3), c(xmin = 0, ymin = 0, xmax = 6, ymax = 12))
  write_dbf("b.dbf", dbf_fields("CODE", "N", 4), list("1"))
  err <- expect_error(read_attributes(), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), paste("the tables beside the shapefiles differ: a.dbf has the fields ID,",
                                                "b.dbf has CODE; read them one at a time"))
  write_points("c.shp", 1, 1)
  err <- expect_error(record_sizes(), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), sprintf(
    "the shapefiles of %s hold different kinds of shapes (polygons, points): read them one at a time",
    normalizePath(".")))
})

test_that("the product readers are quiet unless asked to explain", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(sq(0, 0, 2))))
  ids_table("g.dbf", 1)
  calls <- list(read_attributes = function(...) read_attributes("g", ...),
                shape_box = function(...) shape_box("g", ...),
                record_sizes = function(...) record_sizes("g", ...),
                read_shapes = function(...) read_shapes("g", ...),
                write_sample = function(...) write_sample(data.frame(x = 1, y = 2), "out", ...))
  for (name in names(calls)) {
    expect_silent(calls[[name]]())
    expect_message(calls[[name]](verbose = TRUE), info = name)
    expect_message(calls[[name]](quiet = FALSE), info = name)
    expect_silent(calls[[name]](verbose = TRUE, quiet = TRUE))
    withr::with_options(list(quadrix.verbose = TRUE), expect_message(calls[[name]](), info = name))
  }
})

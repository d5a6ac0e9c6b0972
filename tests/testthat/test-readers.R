# The friendly readers against the real files and independent readers.

test_that("read_shapes and read_attributes agree with independent readers on the counties", {
  local_workdir()
  use_fixture("nc")
  map <- read_shapes("nc", quiet = TRUE)
  expect_s3_class(map, "Map")
  expect_identical(attr(map$Shapes, "shp.type"), "poly")
  expect_length(map$Shapes, 100L)
  att <- read_attributes("nc", quiet = TRUE)
  expect_identical(names(att), c(names(map$att.data)))
  expect_identical(att$area_mdm, record_sizes("nc", quiet = TRUE))
  expect_identical(sum(vapply(map$Shapes, function(s) sum(s$areas), 0)), sum(att$area_mdm))
  if (requireNamespace("foreign", quietly = TRUE)) {
    ref <- foreign::read.dbf("nc.dbf", as.is = TRUE)
    expect_identical(att$NAME, ref$NAME)
    expect_equal(att$BIR74, ref$BIR74)
  }
  skip_if_not_installed("sf")
  g <- sf::st_geometry(sf::st_read("nc.shp", quiet = TRUE))
  sf::st_crs(g) <- NA
  expect_equal(att$area_mdm, as.numeric(sf::st_area(g)), tolerance = 1e-9)
  v <- sf::st_coordinates(g[[1]])
  expect_identical(unname(map$Shapes[[1]]$verts), unname(v[, 1:2]))
  expect_equal(shape_box("nc", quiet = TRUE), unlist(as.list(sf::st_bbox(g))))
})

test_that("record_sizes gives line lengths, and a point file is refused with its lines", {
  local_workdir()
  write_shp("l.shp", 3, list(rec_poly(list(cbind(c(0, 1), c(0, 0)), cbind(c(1, 2), c(1, 1))), type = 3),
                             rec_poly(cbind(c(0, 3), c(0, 4)), type = 3)))
  # The first record's parts measure 1 each; the step between them is not on the line.
  expect_identical(record_sizes("l"), c(2, 5))
  write_points("p.shp", 1, 1)
  err <- expect_error(record_sizes("p"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err),
                   "p.shp holds points, which have no size: record sizes are the lengths of lines or the areas of polygons.")
})

test_that("a missing table is an error and a record without geometry a warning", {
  local_workdir()
  write_shp("roads.shp", 1, list(rec_point(1, 1)))
  err <- expect_error(read_shapes("roads"), class = "quadrix_error")
  expect_identical(conditionMessage(err), "Couldn't find .dbf file for roads.shp")
  write_shp("gap.shp", 1, list(rec_point(1, 1), rec_null(), rec_point(2, 2)))
  write_dbf("gap.dbf", dbf_fields("ID", "N", 2), list("1", "2", "3"))
  expect_warning(map <- read_shapes("gap", quiet = TRUE), "^Ignoring Null shape\\.$")
  expect_length(map$Shapes, 3L)
})

test_that("a polygon record without geometry has no part areas, whatever the other records hold", {
  local_workdir()
  cases <- list(
    list(name = "only a Null record", records = list(rec_null()), empty = 1),
    list(name = "only a record without parts", records = list(rec_poly(list())), empty = 1),
    list(name = "a Null record beside a polygon",
         records = list(rec_null(), rec_poly(cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0)))), empty = 1))
  for (cs in cases) {
    write_shp("g.shp", 5, cs$records)
    write_dbf("g.dbf", dbf_fields("ID", "N", 2), as.list(as.character(seq_along(cs$records))))
    map <- suppressWarnings(read_shapes("g", quiet = TRUE))
    for (k in cs$empty) {
      expect_identical(map$Shapes[[k]]$areas, numeric(0), info = cs$name)
      expect_identical(attr(map$Shapes[[k]], "areas"), numeric(0), info = cs$name)
    }
  }
})

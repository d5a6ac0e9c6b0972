# The working shapefile (built through a test routine to a path of the
# test's choosing) and getShapeBox, which builds it in the session temporary
# directory and removes it.

build <- function(name, ids, path = "work.bin") {
  ok <- .Call("quadrix_buildWorkingShapefile", name, as.integer(ids), path, PACKAGE = "quadrix")
  list(ok = ok, header = if (ok) shp_header(path), records = if (ok) shp_records(path))
}

box <- function(name, ids) .Call("getShapeBox", name, ids, PACKAGE = "quadrix")

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))

test_that("records of several files get global numbers and only the chosen are copied", {
  local_workdir()
  write_points("a.shp", c(1, 2, 3), c(10, 20, 30))
  write_points("b.shp", c(4, 5), c(40, 50))
  a <- shp_records("a.shp")
  w <- build(NULL, c(5L, 2L))
  expect_true(w$ok)
  expect_identical(w$header$file_length, 78L)
  expect_identical(w$header$box, c(2, 20, 5, 50))
  expect_identical(vapply(w$records, `[[`, 1L, "number"), c(2L, 5L))
  expect_identical(w$records[[1]]$content, a[[2]]$content)
  expect_identical(w$records[[2]]$content, shp_records("b.shp")[[2]]$content)
  # The header is the first file's, but for its length and box.
  expect_identical(readBin("work.bin", raw(), 100)[-c(25:28, 37:68)],
                   readBin("a.shp", raw(), 100)[-c(25:28, 37:68)])
  # Order and repetition of the ids make no difference.
  expect_identical(readBin("work.bin", raw(), 1000),
                   { build(NULL, c(2L, 5L, 5L, 2L), "again.bin"); readBin("again.bin", raw(), 1000) })
  expect_identical(box(NULL, c(5L, 2L)), list(xmin = 2, ymin = 20, xmax = 5, ymax = 50))
  expect_no_working_file()
})

test_that("a named file keeps its stored numbers, in file order", {
  local_workdir()
  write_points("p.shp", c(1, 3, 9), c(5, 2, 7), numbers = c(11L, 12L, 13L))
  w <- build("p", c(12L, 11L))
  expect_identical(vapply(w$records, `[[`, 1L, "number"), c(11L, 12L))
  expect_identical(w$header$file_length, 78L)
  expect_identical(box("p", c(12L, 11L)), list(xmin = 1, ymin = 2, xmax = 3, ymax = 5))
  expect_identical(box("p", c(11L, 12L, 12L)), box("p", c(12L, 11L)))
  # A single point: a box of zero width and height.
  expect_identical(box("p", 13L), list(xmin = 9, ymin = 7, xmax = 9, ymax = 7))
})

test_that("no record chosen gives a header-only file and a zero box", {
  local_workdir()
  write_points("p.shp", c(1, 3), c(5, 2))
  w <- build("p", c(7L, 8L))
  expect_identical(w$header$file_length, 50L)
  expect_identical(w$header$box, c(0, 0, 0, 0))
  expect_length(w$records, 0)
  expect_identical(box("p", integer(0)), list(xmin = 0, ymin = 0, xmax = 0, ymax = 0))
})

test_that("polygon boxes come from the stored record boxes, not the vertices", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0), box = c(-5, -6, 7, 8)),
                             rec_poly(square(10, 10), type = 3)))
  expect_identical(box("g", 1L), list(xmin = -5, ymin = -6, xmax = 7, ymax = 8))
  # A PolyLine record may stand in a Polygon file: both share one layout.
  expect_identical(box("g", 1:2), list(xmin = -5, ymin = -6, xmax = 11, ymax = 11))
})

test_that("Null records are counted for the numbering and never copied", {
  local_workdir()
  write_shp("a.shp", 1, list(rec_point(1, 1), rec_null(), rec_point(3, 3)))
  write_points("b.shp", 7, 7)
  w <- build(NULL, c(2L, 3L, 4L))
  expect_identical(vapply(w$records, `[[`, 1L, "number"), c(3L, 4L))
  expect_identical(w$header$file_length, 50L + 28L)
  expect_identical(w$header$box, c(3, 3, 7, 7))
})

test_that("records without part or vertex are kept but add nothing to the box", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(list(), box = c(-100, -100, 100, 100)),
                             rec_poly(square(1, 1))))
  w <- build("g", 1:2)
  expect_identical(vapply(w$records, `[[`, 1L, "number"), 1:2)
  expect_identical(w$header$box, c(1, 1, 2, 2))
})

test_that("bad sources fail with their lines, an R error and no file left", {
  cases <- list(
    list(what = "PointZ source", files = function() write_shp("z.shp", 11, list(rec_point(1, 2, z = 3, m = 4))),
         name = "z", lines = "Error: Unrecognized shape type.\n"),
    list(what = "record of another layout", files = function() write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_point(1, 1))),
         name = "g", lines = "Error: Unrecognized shape type.\n"),
    list(what = "truncated record", files = function() writeBin(head(shp_bytes(5, list(rec_poly(square(0, 0)))), -10), "t.shp"),
         name = "t", lines = "Error: Reading shape file in grts\n"),
    list(what = "NumPoints beyond the record", files = function() write_shp("c.shp", 5, list(rec_poly(square(0, 0), num_points = 1e6))),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "negative NumParts", files = function() write_shp("c.shp", 5, list(rec_poly(square(0, 0), num_parts = -3))),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "part start out of range", files = function() write_shp("c.shp", 5, list(rec_poly(square(0, 0), starts = 9L))),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "part starts not increasing", files = function() write_shp("c.shp", 5, list(rec_poly(list(square(0, 0), square(2, 2)), starts = c(3L, 1L)))),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "content length past the file", files = function() write_shp("c.shp", 1, list(rec_point(1, 1)), content_lengths = 1e8),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "file length past the file", files = function() write_shp("c.shp", 1, list(rec_point(1, 1)), file_length = 1000),
         name = "c", lines = "Error: Reading shape file in grts\n"),
    list(what = "missing source", files = function() NULL,
         name = "nothere", lines = "Error: Opening nothere.shp file in C function.\n"),
    list(what = "short header", files = function() writeBin(shp_bytes(1)[1:60], "h.shp"),
         name = "h", lines = "Error: Reading shape file in shapeParser\nError: Reading h.shp file header in C function.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_error(box(case$name, 1L), "Error: Creating temporary shapefile.\n", fixed = TRUE),
                    case$lines, info = case$what)
      expect_no_working_file()
    })
  }
})

test_that("directory mode fails on mixed types and on an empty directory", {
  local_workdir()
  expect_printed(expect_error(box(NULL, 1L), "Error: Combining multiple shapefiles.\n", fixed = TRUE),
                "Error: Couldn't find a .shp file.\n")
  write_points("a.shp", 1, 1)
  write_shp("b.shp", 5, list(rec_poly(square(0, 0))))
  expect_printed(expect_error(box(NULL, 1L), "Error: Combining multiple shapefiles.\n", fixed = TRUE),
                "Error: Multiple shape files with varying shape types.\n")
  expect_no_working_file()
})

test_that("the enumeration is case-sensitive, byte-ordered and skips dot files and folders", {
  local_workdir()
  write_points("b.shp", 2, 2)
  write_points("B.shp", 1, 1)
  write_points(".hidden.shp", 99, 99)
  write_points("c.SHP", 98, 98)
  dir.create("d.shp")
  # "B.shp" sorts before "b.shp": record 1 is B's, record 2 is b's.
  expect_identical(box(NULL, 1L), list(xmin = 1, ymin = 1, xmax = 1, ymax = 1))
  expect_identical(box(NULL, 2L), list(xmin = 2, ymin = 2, xmax = 2, ymax = 2))
  expect_identical(box(NULL, 3L), list(xmin = 0, ymin = 0, xmax = 0, ymax = 0))
})

test_that("getShapeBox on the real fixtures matches the record boxes", {
  local_workdir()
  use_fixture("nc", "nc_centroids")
  b <- box("nc", 1:100)
  h <- shp_header("nc.shp")
  expect_equal(unlist(b), setNames(h$box, c("xmin", "ymin", "xmax", "ymax")))
  recs <- shp_records("nc_centroids.shp")
  xy <- t(vapply(recs, function(r) readBin(r$content[5:20], double(), 2), c(0, 0)))
  b <- box("nc_centroids", c(3L, 50L, 7L))
  expect_identical(unlist(b, use.names = FALSE),
                   c(min(xy[c(3, 7, 50), 1]), min(xy[c(3, 7, 50), 2]),
                     max(xy[c(3, 7, 50), 1]), max(xy[c(3, 7, 50), 2])))
  expect_no_working_file()
})

test_that("arguments of the wrong type are refused before any file is made", {
  local_workdir()
  write_points("p.shp", 1, 1)
  expect_error(box(1, 1L), "fileNamePrefix")
  expect_error(box("p", 1), "ids")
  expect_error(box("p", "1"), "ids")
  expect_error(box(NA_character_, 1L), "fileNamePrefix")
  expect_no_working_file()
})

# readShapeFile (the Map of shapes and attributes) and readShapeFilePts.

read_map <- function(name) .Call("readShapeFile", name, PACKAGE = "quadrix")
read_pts <- function(name) .Call("readShapeFilePts", name, PACKAGE = "quadrix")

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
ccw <- function(m) m[nrow(m):1, , drop = FALSE]
hole <- ccw(cbind(c(0.25, 0.25, 0.75, 0.75, 0.25), c(0.25, 0.75, 0.75, 0.25, 0.25)))
null_warning <- "Warning: Ignoring Null shape.\n"

id_name <- dbf_fields(c("NAME", "ID"), c("C", "N"), c(6, 4))
rows <- function(n, from = 1) lapply(seq_len(n) + from - 1, function(i) c(letters[i], as.character(10 * i)))

frame <- function(cols, n) structure(cols, row.names = as.character(seq_len(n)), class = "data.frame")

test_that("a point Map holds one 1 x 2 verts matrix per record and its attribute table", {
  local_workdir()
  write_points("pts.shp", c(1, 2, 3), c(4, 5, 6))
  write_dbf("pts.dbf", id_name, rows(3))
  m <- read_map("pts")
  shape <- function(x, y) structure(list(verts = matrix(c(x, y), 1, 2), shp.type = 1L), shp.type = 1L)
  expected <- structure(
    list(Shapes = structure(list(shape(1, 4), shape(2, 5), shape(3, 6)), shp.type = "point"),
         att.data = frame(list(NAME = c("a", "b", "c"), ID = c(10, 20, 30)), 3)),
    class = "Map")
  expect_identical(m, expected)
  expect_identical(names(attributes(m$Shapes)), "shp.type")
  expect_identical(names(attributes(m$att.data)), c("names", "row.names", "class"))
  expect_identical(names(attributes(m)), c("names", "class"))
})

test_that("a PointZ Map has x, y, z, m verts, NA for a measure not stored", {
  local_workdir()
  write_shp("z.shp", 11, list(rec_point(1, 2, z = 3, m = 4), rec_point(5, 6, z = 7)))
  write_dbf("z.dbf", id_name, rows(2))
  m <- read_map("z")
  expect_identical(lapply(m$Shapes, `[[`, "verts"), list(matrix(c(1, 2, 3, 4), 1), matrix(c(5, 6, 7, NA), 1)))
  expect_identical(vapply(m$Shapes, `[[`, 1L, "shp.type"), c(11L, 11L))
  expect_null(m$att.data$area_mdm)
})

test_that("a polygon Map carries parts, ring directions, areas and the area column", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(list(square(0, 0), hole)), rec_poly(ccw(square(5, 5)))))
  write_dbf("g.dbf", id_name, rows(2))
  m <- read_map("g")
  expect_identical(m$Shapes[[1]], structure(
    list(Pstart = c(0L, 5L), verts = unname(rbind(square(0, 0), hole)), shp.type = 5L,
         nVerts = 10L, nParts = 2L, bbox = c(0, 0, 1, 1), RingDir = c(1L, -1L), areas = c(1, -0.25)),
    nVerts = 10L, nParts = 2L, shp.type = 5L, bbox = c(0, 0, 1, 1), areas = c(1, -0.25),
    RingDir = c(1L, -1L)))
  expect_identical(names(attributes(m$Shapes[[1]])),
                   c("names", "nVerts", "nParts", "shp.type", "bbox", "areas", "RingDir"))
  # One part: outer whatever its turn, its area signed as it runs.
  expect_identical(m$Shapes[[2]][c("Pstart", "RingDir", "areas")],
                   list(Pstart = 0L, RingDir = 1L, areas = -1))
  expect_identical(attributes(m$Shapes),
                   list(shp.type = "poly", nshps = 2L, minbb = c(0, 0, 0, 0), maxbb = c(6, 6, 0, 0),
                        class = "ShapeList"))
  expect_identical(m$att.data, frame(list(NAME = c("a", "b"), ID = c(10, 20), area_mdm = c(0.75, -1)), 2))
})

test_that("a polyline Map measures each record as the sum of its parts' lengths", {
  local_workdir()
  write_shp("l.shp", 3, list(rec_poly(list(cbind(c(0, 1), c(0, 0)), cbind(c(1, 2), c(1, 1))), type = 3)))
  write_dbf("l.dbf", id_name, rows(1))
  m <- read_map("l")
  expect_identical(names(m$Shapes[[1]]),
                   c("Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", "length"))
  # The step from (1, 0) to (1, 1) between the parts is not on the line.
  expect_identical(m$Shapes[[1]]$length, 2)
  expect_identical(attr(m$Shapes[[1]], "length"), 2)
  expect_identical(attr(m$Shapes, "shp.type"), "arc")
  expect_identical(m$att.data$length_mdm, 2)
})

test_that("Z Maps add Z and M, NA where the file stores no measures", {
  local_workdir()
  write_shp("gz.shp", 15, list(rec_poly(square(0, 0), type = 15, z = 1:5, m = 11:15)))
  write_shp("lz.shp", 13, list(rec_poly(cbind(c(0, 3), c(0, 4)), type = 13, z = c(7, 9))))
  write_dbf("gz.dbf", id_name, rows(1))
  write_dbf("lz.dbf", id_name, rows(1))
  g <- read_map("gz")$Shapes[[1]]
  z_names <- c("zRange", "zArray", "mRange", "mArray")
  expect_identical(names(g), c("Pstart", "verts", "shp.type", "nVerts", "nParts", "bbox", "RingDir", "areas", z_names))
  expect_identical(names(attributes(g)),
                   c("names", "nVerts", "nParts", "shp.type", "bbox", "areas", z_names, "RingDir"))
  expect_identical(g[c("areas", z_names)],
                   list(areas = 1, zRange = c(1, 5), zArray = as.double(1:5), mRange = c(11, 15), mArray = as.double(11:15)))
  l <- read_map("lz")
  expect_identical(l$Shapes[[1]][c("length", z_names)],
                   list(length = 5, zRange = c(7, 9), zArray = c(7, 9), mRange = c(NA_real_, NA_real_), mArray = c(NA_real_, NA_real_)))
  expect_identical(attr(l$Shapes[[1]], "mArray"), c(NA_real_, NA_real_))
  expect_identical(l$att.data$length_mdm, 5)
})

test_that("records without geometry keep a recognisable slot and an NA measure", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_null(), rec_poly(list())))
  write_shp("gz.shp", 15, list(rec_null()))
  write_shp("p.shp", 1, list(rec_null(), rec_point(1, 2)))
  for (f in c("g", "gz", "p")) write_dbf(paste0(f, ".dbf"), id_name, rows(3))
  # The measure column reads the main file again, so its Null record is reported twice.
  m <- expect_printed(read_map("g"), strrep(null_warning, 2))
  empty <- structure(
    list(Pstart = integer(0), verts = matrix(numeric(0), 0, 2), shp.type = 0L, nVerts = 0L,
         nParts = 0L, bbox = rep(NA_real_, 4), RingDir = integer(0), areas = numeric(0)),
    nVerts = 0L, nParts = 0L, shp.type = 0L, bbox = rep(NA_real_, 4), areas = numeric(0),
    RingDir = integer(0))
  expect_identical(m$Shapes[2:3], list(empty, empty))
  expect_identical(attr(m$Shapes, "nshps"), 3L)
  expect_identical(m$att.data$area_mdm, c(1, NA, NA))
  # gz and p have fewer records than their tables have rows, and say so.
  z <- expect_printed(read_map("gz"), paste0(null_warning, "Warning: gz.dbf has 3 rows but the main file has 1 records.\n",
                                             null_warning))
  expect_identical(z$Shapes[[1]][c("shp.type", "zRange", "zArray", "mRange", "mArray")],
                   list(shp.type = 0L, zRange = c(NA_real_, NA_real_), zArray = numeric(0),
                        mRange = c(NA_real_, NA_real_), mArray = numeric(0)))
  expect_identical(z$att.data$area_mdm, c(NA_real_, NA_real_, NA_real_))
  p <- expect_printed(read_map("p"), paste0(null_warning, "Warning: p.dbf has 3 rows but the main file has 2 records.\n"))
  expect_identical(p$Shapes[[1]], structure(list(verts = matrix(numeric(0), 0, 2), shp.type = 0L), shp.type = 0L))
})

test_that("two main files read together make one Map", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(1, 1))), box = c(-1, 0, 2, 2))
  write_shp("b.shp", 5, list(rec_poly(square(5, -3, 2))))
  write_dbf("a.dbf", id_name, rows(2))
  write_dbf("b.dbf", id_name, rows(1, from = 3))
  m <- read_map(NULL)
  expect_length(m$Shapes, 3)
  expect_identical(lapply(m$Shapes, `[[`, "bbox"), list(c(0, 0, 1, 1), c(1, 1, 2, 2), c(5, -3, 7, -1)))
  expect_identical(attributes(m$Shapes)[c("nshps", "minbb", "maxbb")],
                   list(nshps = 3L, minbb = c(-1, -3, 0, 0), maxbb = c(7, 2, 0, 0)))
  expect_identical(m$att.data, frame(list(NAME = c("a", "b", "c"), ID = c(10, 20, 30), area_mdm = c(1, 1, 4)), 3))
})

test_that("attribute rows and shape records that do not pair up", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(0, 0, 2))))
  # More rows than records: the rows past the last record have no measure.
  write_dbf("g.dbf", id_name, rows(4))
  expect_identical(read_map("g")$att.data$area_mdm, c(1, 4, NA, NA))
  # Fewer rows: the first measures.
  write_dbf("g.dbf", id_name, rows(1))
  m <- read_map("g")
  expect_length(m$Shapes, 2)
  expect_identical(m$att.data$area_mdm, 1)
})

test_that("numeric fields convert their leading number, blanks are NA; other types stay text", {
  local_workdir()
  write_points("p.shp", c(1, 2, 3), c(1, 2, 3))
  f <- dbf_fields(c("N", "F", "D", "L"), c("N", "F", "D", "L"), c(6, 6, 8, 1))
  write_dbf("p.dbf", f, list(c("", "1.5e3", "20050307", "T"), c(" 12.5", "-3x", "", "?"), c("abc", ".5", "1", "F")))
  expect_identical(read_map("p")$att.data,
                   frame(list(N = c(NA, 12.5, 0), F = c(1500, -3, 0.5), D = c("20050307", "", "1"), L = c("T", "?", "F")), 3))
})

test_that(".dbf files are matched by their exact name in directory mode", {
  local_workdir()
  write_points("Roads.shp", 1, 1)
  write_dbf("Roads.DBF", id_name, rows(1))
  write_dbf("roads.dbf", id_name, rows(1))
  expect_printed(expect_identical(read_map(NULL), failure_list(2)), "Error: Couldn't find .dbf file for Roads.shp\n")
  expect_printed(expect_identical(read_map("Roads"), failure_list(1)), "Error: Couldn't find .dbf file for Roads.shp\n")
})

test_that("readShapeFile failures print their lines and return their list", {
  sq <- rec_poly(square(0, 0))
  cases <- list(
    list(what = "empty directory", name = NULL, len = 2, files = function() NULL,
         lines = "Error: Couldn't find a .shp file.\n"),
    list(what = "missing named file", name = "none", len = 2, files = function() NULL,
         lines = "Error: Opening shape file in C function.\n"),
    list(what = "short header", name = "h", len = 2, files = function() writeBin(shp_bytes(5)[1:50], "h.shp"),
         lines = "Error: Reading shape file in shapeParser\nError: Reading main file header in C function.\n"),
    list(what = "polygon and point files", name = NULL, len = 2,
         files = function() { write_shp("a.shp", 5); write_dbf("a.dbf", id_name); write_points("b.shp", 1, 1) },
         lines = "Error: Multiple shape files have different shape types.\nError: Occured in readShapeFile() in shapeParser\n"),
    list(what = "unhandled type", name = "m", len = 2, files = function() write_shp("m.shp", 8),
         lines = "Error: Unrecognized shape type.\n"),
    list(what = "point parser fails", name = "p", len = 2,
         files = function() writeBin(head(shp_bytes(1, list(rec_point(1, 1))), -1), "p.shp"),
         lines = "Error: Reading shape file.\nError: Occurred in shapeParser\nError: Reading point data from file in C function.\n"),
    list(what = "PointZ parser fails", name = "p", len = 2,
         files = function() write_shp("p.shp", 11, list(rec_raw(c(int_le(11), dbl_le(1))))),
         lines = "Error: Reading shape file.\nError: Occurred in shapeParser\nError: Reading point data from file in C function.\n"),
    list(what = "polygon parser fails", name = "g", len = 2,
         files = function() write_shp("g.shp", 5, list(rec_poly(square(0, 0), starts = 7L))),
         lines = "Error: Reading shape file in shapeParser\nError: Reading polygon or polyline data from file in C function.\n"),
    list(what = "named file without table", name = "roads", len = 1, files = function() write_shp("roads.shp", 5, list(sq)),
         lines = "Error: Couldn't find .dbf file for roads.shp\n"),
    list(what = "directory file without table", name = NULL, len = 2,
         files = function() { write_shp("a.shp", 5, list(sq)); write_dbf("a.dbf", id_name, rows(1)); write_shp("b.shp", 5) },
         lines = "Error: Couldn't find .dbf file for b.shp\n"),
    list(what = "table header too short", name = "g", len = 1,
         files = function() { write_shp("g.shp", 5, list(sq)); writeBin(raw(10), "g.dbf") },
         lines = "Error: Reading dbf file header in C function.\n"),
    list(what = "table truncated", name = "g", len = 1,
         files = function() { write_shp("g.shp", 5, list(sq)); writeBin(head(dbf_bytes(id_name, rows(1)), -3), "g.dbf") },
         lines = "Error: Reading dbf fields in C function.\n"),
    list(what = "tables with different field counts", name = NULL, len = 1,
         files = function() { write_shp("a.shp", 5); write_shp("b.shp", 5)
                              write_dbf("a.dbf", id_name); write_dbf("b.dbf", id_name[1, ]) },
         lines = "Error: Multiple .dbf files have varying number of fields.\nError: Occured in readShapeFile() in shapeParser\n"),
    list(what = "tables with fields in another order", name = NULL, len = 1,
         files = function() { write_shp("a.shp", 5); write_shp("b.shp", 5)
                              write_dbf("a.dbf", id_name); write_dbf("b.dbf", id_name[2:1, ]) },
         lines = "Error: Multiple .dbf files have varying field names.\nError: Occured in readShapeFile() in shapeParser\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(read_map(case$name), failure_list(case$len), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("a table that is listed but cannot be opened fails with its line", {
  local_workdir()
  write_points("p.shp", 1, 1)
  write_dbf("p.dbf", id_name, rows(1))
  Sys.chmod("p.dbf", "000")
  on.exit(Sys.chmod("p.dbf", "644"))
  skip_if(file.access("p.dbf", 4) == 0, "files stay readable for this user")
  expect_printed(expect_identical(read_map(NULL), failure_list(1)), "Error: Opening dbf file in C function.\n")
})

test_that("readShapeFilePts gives x and y of every point record, NA without geometry", {
  local_workdir()
  write_shp("a.shp", 1, list(rec_point(1, 2), rec_null(), rec_point(3, 4)))
  write_shp("b.shp", 1, list(rec_point(5, 6)))
  write_shp("z.shp", 11, list(rec_point(7, 8, z = 9, m = 10), rec_point(1, 1, z = 2)))
  expect_identical(expect_printed(read_pts("a"), null_warning), frame(list(x = c(1, NA, 3), y = c(2, NA, 4)), 3))
  expect_identical(read_pts("z"), frame(list(x = c(7, 1), y = c(8, 1)), 2))
  file.remove("z.shp")
  expect_identical(expect_printed(read_pts(NULL), null_warning),
                   frame(list(x = c(1, NA, 3, 5), y = c(2, NA, 4, 6)), 4))
})

test_that("readShapeFilePts failures print their lines and return their list", {
  cases <- list(
    list(what = "empty directory", name = NULL, files = function() NULL,
         lines = "Error: Couldn't find a .shp file in working directory.\n"),
    list(what = "missing named file", name = "none", files = function() NULL,
         lines = "Error: Opening shape file in C function.\n"),
    list(what = "short header", name = NULL, files = function() writeBin(shp_bytes(1)[1:30], "h.shp"),
         lines = "Error: Reading main file header in C function.\n"),
    list(what = "point and PointZ files", name = NULL,
         files = function() { write_points("a.shp", 1, 1); write_shp("b.shp", 11) },
         lines = "Error: Multiple shape files have different shape types.\nError: Occured in readShapeFile() in shapeParser\n"),
    list(what = "parser fails", name = "p", files = function() writeBin(head(shp_bytes(1, list(rec_point(1, 1))), -8), "p.shp"),
         lines = "Error: Reading shape file.\nError: Occurred in shapeParser\nError: Reading point data from file in C function.\n"),
    list(what = "named polygon file", name = "g", files = function() write_shp("g.shp", 5),
         lines = "Error: Invalid shape type in readShpFilesPts().\nError: Function only works with point shape types.\n"),
    list(what = "directory of polygon files", name = NULL,
         files = function() { write_shp("a.shp", 5); write_shp("b.shp", 5) },
         lines = "Error: No point shape files found for readShpFilesPts(),\nError: In current working directory.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(read_pts(case$name), failure_list(2), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("arguments that name no shapefile are refused before anything is read", {
  local_workdir()
  msg <- "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile"
  for (bad in list(1, NA_character_, character(0), list("a"))) {
    expect_error(read_map(bad), msg, fixed = TRUE)
    expect_error(read_pts(bad), msg, fixed = TRUE)
  }
})

test_that("the Map is built safely while R collects garbage at every allocation", {
  local_workdir()
  write_shp("g.shp", 15, list(rec_poly(list(square(0, 0), hole), type = 15, z = 1:10), rec_null()))
  write_dbf("g.dbf", id_name, rows(2))
  write_shp("p.shp", 1, list(rec_point(1, 2)))
  write_dbf("p.dbf", id_name, rows(1))
  ref <- expect_printed(read_map("g"), strrep(null_warning, 2))
  gctorture(TRUE)
  got <- expect_printed(tryCatch(list(read_map("g"), read_map("p"), read_pts("p")), finally = gctorture(FALSE)),
                        strrep(null_warning, 2))
  expect_identical(got[[1]], ref)
  expect_identical(got[[3]], frame(list(x = 1, y = 2), 1))
})

test_that("the real files read as independent readers read them", {
  skip_if_not_installed("sf")
  skip_if_not_installed("foreign")
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids", "storms_xyz_feature")
  for (base in c("nc", "nc_borders", "nc_centroids", "storms_xyz_feature")) {
    m <- expect_printed(read_map(base), "", info = base)
    xy <- sf::st_coordinates(sf::st_read(paste0(base, ".shp"), quiet = TRUE))
    got <- do.call(rbind, lapply(m$Shapes, function(s) s$verts[, 1:2, drop = FALSE]))
    expect_identical(got, unname(xy[, c("X", "Y")]), info = base)
    ref <- foreign::read.dbf(paste0(base, ".dbf"), as.is = TRUE)
    att <- m$att.data
    expect_identical(names(att)[seq_along(ref)], names(ref), info = base)
    expect_identical(attr(att, "row.names"), as.character(seq_len(nrow(ref))), info = base)
    for (j in names(ref)) {
      if (is.character(ref[[j]])) expect_identical(att[[j]], ref[[j]], info = paste(base, j))
      else expect_equal(att[[j]], as.numeric(ref[[j]]), tolerance = 1e-15, info = paste(base, j))
    }
  }
  pts <- read_pts("nc_centroids")
  xy <- sf::st_coordinates(sf::st_read("nc_centroids.shp", quiet = TRUE))
  expect_identical(pts$x, unname(xy[, "X"]))
  expect_identical(pts$y, unname(xy[, "Y"]))
})

test_that("a main file padded far past its records is read where memory is limited below its size", {
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  local_workdir()
  # Two records, then zero padding up to a stated length of 250 MB, left
  # sparse on disk: the readers' room ahead, sized by the file, is more than
  # the child below may take, and the records need almost none of it.
  write_padded <- function(path, type, records, bytes = 250e6) {
    writeBin(shp_bytes(type, records, file_length = bytes / 2), path)
    con <- file(path, "r+b")
    seek(con, bytes - 1, rw = "write")
    writeBin(as.raw(0), con)
    close(con)
  }
  write_padded("g.shp", 5, list(rec_poly(square(0, 0)), rec_poly(list(square(3, 3), hole + 3))))
  write_dbf("g.dbf", id_name, rows(2))
  write_padded("p.shp", 1, list(rec_point(1, 2), rec_point(3, 4)))
  calls <- quote(list(map = .Call("readShapeFile", "g", PACKAGE = "quadrix"),
                      frame = .Call("readShapeFrame", "g.shp", PACKAGE = "quadrix"),
                      points = .Call("readShapeFilePts", "p", PACKAGE = "quadrix")))
  want <- eval(calls)
  expect_length(want$map$Shapes, 2)

  # The same calls in an R limited to 400 MB of address space.
  rscript <- file.path(R.home("bin"), "Rscript")
  limited <- function(code) {
    writeLines(c("suppressMessages(library(quadrix))", code), "child.R")
    command <- sprintf("ulimit -v 400000 && exec %s --vanilla child.R", shQuote(rscript))
    suppressWarnings(system2("sh", c("-c", shQuote(command)), stdout = FALSE, stderr = FALSE,
                             env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  }
  if (!identical(limited('saveRDS(TRUE, "probe.rds")'), 0L) || !file.exists("probe.rds"))
    skip("R does not start under an address-space limit here")
  expect_identical(limited(sprintf('saveRDS(%s, "got.rds")', deparse1(calls))), 0L)
  expect_identical(readRDS("got.rds"), want)
})

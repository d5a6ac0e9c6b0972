# Record parsing into the in-memory record list, typed by each record's own
# shape type, through a test routine that reads main files as the reading
# entry points do (each by the parser of its header's type).

parse <- function(paths, dump = 0L) .Call("quadrix_parseRecords", paths, dump, PACKAGE = "quadrix")

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
ccw <- function(m) m[nrow(m):1, , drop = FALSE]

kinds <- function(p) vapply(p$records, `[[`, "", "kind")
numbers <- function(p) vapply(p$records, `[[`, 1L, "number")

test_that("a header-only file adds no record", {
  local_workdir()
  for (type in c(1, 3, 5, 11, 13, 15)) {
    write_shp("e.shp", type)
    p <- expect_printed(parse("e.shp"), "")
    expect_identical(p[c("status", "recordCount", "partCount")],
                     list(status = 1L, recordCount = 0L, partCount = 0L), info = type)
  }
})

test_that("points and point records of other types keep the walk in step", {
  local_workdir()
  write_shp("p.shp", 1, list(rec_point(1, 2), rec_null(), rec_poly(square(0, 0), type = 5),
                             rec_point(3, 4, number = 9L)))
  p <- expect_printed(parse("p.shp"), strrep("Warning: Ignoring Null shape.\n", 2))
  expect_identical(p$status, 1L)
  expect_identical(kinds(p), c("point", "none", "none", "point"))
  expect_identical(numbers(p), c(1L, 2L, 3L, 9L))
  expect_identical(vapply(p$records, `[[`, 1L, "shapeType"), c(1L, 0L, 5L, 1L))
  expect_identical(p$records[[3]]$contentLength, (4L + 32L + 8L + 4L + 80L) %/% 2L)
  expect_identical(p$records[[4]]$xy, c(3, 4))
  # Every record a point parser appends counts one part, those without geometry too.
  expect_identical(c(p$recordCount, p$partCount), c(4L, 4L))
})

test_that("PointZ records are read with or without their measure", {
  local_workdir()
  write_shp("z.shp", 11, list(rec_point(1, 2, z = 3, m = 4), rec_point(5, 6, z = 7),
                              rec_point(8, 9, z = 10, m = 11)))
  p <- parse("z.shp")
  expect_identical(vapply(p$records, `[[`, 1L, "contentLength"), c(18L, 14L, 18L))
  got <- t(vapply(p$records, function(r) c(r$xy, r$z, r$m), numeric(4)))
  expect_identical(got, rbind(c(1, 2, 3, 4), c(5, 6, 7, NA), c(8, 9, 10, 11)))
})

test_that("polygon records keep their parts, vertices and ring directions", {
  local_workdir()
  hole <- ccw(cbind(c(0.25, 0.25, 0.75, 0.75, 0.25), c(0.25, 0.75, 0.75, 0.25, 0.25)))
  write_shp("g.shp", 5, list(
    rec_poly(list(square(0, 0), hole)),
    rec_poly(ccw(square(5, 5))),                       # one part: outer whatever its turn
    rec_null(),
    rec_poly(list(square(0, 0), square(3, 0)), type = 3),  # polylines follow the same rule
    rec_poly(list(ccw(square(0, 0)), square(3, 0)), box = c(-9, -9, 9, 9))
  ))
  p <- expect_printed(parse("g.shp"), "Warning: Ignoring Null shape.\n")
  expect_identical(kinds(p), c("poly", "poly", "none", "poly", "poly"))
  expect_identical(lapply(p$records[-3], `[[`, "ringDir"),
                   list(c(1L, -1L), 1L, c(1L, 1L), c(-1L, 1L)))
  expect_identical(p$records[[1]]$parts, c(0L, 5L))
  expect_identical(p$records[[1]]$xy, rbind(square(0, 0), hole), ignore_attr = TRUE)
  # The stored box is replaced by the box of the vertices.
  expect_identical(p$records[[5]]$box, c(0, 0, 4, 1))
  # The null record adds to recordCount but not to partCount.
  expect_identical(c(p$recordCount, p$partCount), c(5L, 7L))
})

test_that("Z records carry Z and, when stored, M; files without M stay in step", {
  local_workdir()
  a <- square(0, 0)
  b <- cbind(c(2, 3, 4), c(2, 2, 5))
  write_shp("z.shp", 15, list(rec_poly(a, type = 15, z = 1:5, m = 11:15),
                              rec_poly(b, type = 13, z = c(7, 8, 9)),
                              rec_poly(b, type = 15, z = c(1, 2, 3), m = c(4, 5, 6))))
  p <- parse("z.shp")
  expect_identical(kinds(p), rep("polyZ", 3))
  expect_identical(lapply(p$records, `[[`, "z"), list(as.double(1:5), c(7, 8, 9), c(1, 2, 3)))
  expect_identical(lapply(p$records, `[[`, "m"), list(as.double(11:15), rep(NA_real_, 3), c(4, 5, 6)))
  expect_identical(lapply(p$records, `[[`, "mRange"), list(c(11, 15), c(NA_real_, NA_real_), c(4, 6)))
  expect_identical(p$records[[2]]$zRange, c(7, 9))
  expect_identical(p$records[[3]]$xy, b, ignore_attr = TRUE)
})

test_that("records of a type their parser does not handle are stepped over whole", {
  local_workdir()
  # A PolygonZ record in a Polygon file, a Polygon record in a PolygonZ file.
  write_shp("g.shp", 5, list(rec_poly(square(0, 0), type = 15, z = 1:5, m = 1:5),
                             rec_poly(square(2, 2))))
  write_shp("z.shp", 15, list(rec_poly(square(0, 0)), rec_poly(square(2, 2), type = 15, z = 1:5)))
  for (f in c("g.shp", "z.shp")) {
    p <- expect_printed(parse(f), "Warning: Ignoring Null shape.\n", info = f)
    expect_identical(kinds(p)[1], "none", info = f)
    expect_identical(p$records[[2]]$xy, square(2, 2), ignore_attr = TRUE, info = f)
    expect_identical(c(p$recordCount, p$partCount), c(2L, 1L), info = f)
  }
})

test_that("polyline and polygon records without part or vertex are kept without geometry", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(list()),
                             rec_poly(square(0, 0), num_parts = 0, starts = integer(0)),
                             rec_poly(square(3, 3))))
  p <- expect_printed(parse("g.shp"), "")
  expect_identical(kinds(p), c("none", "none", "poly"))
  expect_identical(vapply(p$records, `[[`, 1L, "shapeType"), c(5L, 5L, 5L))
  expect_identical(c(p$recordCount, p$partCount), c(3L, 1L))
})

test_that("a second file appends its records and widens the running box", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(1, 1))))
  # The second header's box is wider than its records; the vertices of the
  # first record reach outside the first header's box.
  write_shp("b.shp", 5, list(rec_poly(square(2, -3), number = 7L)), box = c(1, -4, 3, -1))
  b <- shp_bytes(5, list(rec_poly(square(0, 0))), box = c(0.5, 0.5, 0.6, 0.6))
  writeBin(b, "c.shp")
  p <- parse(c("a.shp", "b.shp"))
  expect_identical(numbers(p), c(1L, 2L, 7L))
  expect_identical(c(p$recordCount, p$partCount), c(3L, 3L))
  expect_identical(p$box, c(0, -4, 3, 2))
  expect_identical(parse("c.shp")$box, c(0, 0, 1, 1))
})

test_that("corrupt or truncated records fail with the read-error line and keep what came before", {
  good_point <- rec_point(1, 1)
  good_poly <- rec_poly(square(0, 0))
  point_error <- "Error: Reading shape file.\nError: Occurred in shapeParser\n"
  poly_error <- "Error: Reading shape file in shapeParser\n"
  cases <- list(
    list(what = "truncated point record", type = 1, error = point_error,
         bytes = function() head(shp_bytes(1, list(good_point, rec_point(2, 2))), -4)),
    list(what = "point content shorter than X and Y", type = 1, error = point_error,
         bytes = function() shp_bytes(1, list(good_point, rec_raw(c(int_le(1), dbl_le(2)))))),
    list(what = "PointZ without Z", type = 11, error = point_error,
         bytes = function() shp_bytes(11, list(rec_point(1, 1, z = 1), rec_raw(c(int_le(11), dbl_le(c(2, 2))))))),
    list(what = "content length past the file", type = 1, error = point_error,
         bytes = function() shp_bytes(1, list(good_point, good_point), content_lengths = c(10, 1e8))),
    list(what = "negative content length", type = 1, error = point_error,
         bytes = function() shp_bytes(1, list(good_point, good_point), content_lengths = c(10, -6))),
    list(what = "content without a shape type", type = 1, error = point_error,
         bytes = function() shp_bytes(1, list(good_point, rec_raw(raw(0))))),
    list(what = "file length past the file", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly), file_length = 1000)),
    list(what = "NumPoints beyond the record", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly, rec_poly(square(0, 0), num_points = 6)))),
    list(what = "NumParts of 2^31 - 1", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly, rec_poly(square(0, 0), num_parts = .Machine$integer.max)))),
    list(what = "negative NumPoints", type = 3, error = poly_error,
         bytes = function() shp_bytes(3, list(good_poly, rec_poly(square(0, 0), num_points = -1)))),
    list(what = "part start out of range", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly, rec_poly(square(0, 0), starts = 5L)))),
    list(what = "part starts not increasing", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly, rec_poly(list(square(0, 0), square(2, 2)), starts = c(0L, 0L))))),
    list(what = "contents shorter than box and counts", type = 5, error = poly_error,
         bytes = function() shp_bytes(5, list(good_poly, rec_raw(c(int_le(5), dbl_le(c(0, 0, 1, 1))))))),
    list(what = "Z block missing", type = 15, error = poly_error,
         bytes = function() shp_bytes(15, list(rec_poly(square(0, 0), type = 15, z = 1:5), rec_poly(square(0, 0), type = 15))))
  )
  for (case in cases) {
    local({
      local_workdir()
      writeBin(case$bytes(), "bad.shp")
      p <- expect_printed(parse("bad.shp"), case$error, info = case$what)
      expect_identical(p$status, -1L, info = case$what)
      expect_identical(p$recordCount, 1L, info = case$what)
    })
  }
})

test_that("a stated file length shorter than the header reads no record", {
  # Records end where the stated length ends: below 50 words there is room
  # for none, whatever bytes follow. Every parser and readShapeFilePts agree.
  cases <- list(
    list(type = 1, rec = function() rec_point(1, 2)),
    list(type = 11, rec = function() rec_point(1, 2, z = 3)),
    list(type = 5, rec = function() rec_poly(square(0, 0))),
    list(type = 15, rec = function() rec_poly(square(0, 0), type = 15, z = 1:5))
  )
  for (case in cases) {
    local({
      local_workdir()
      writeBin(shp_bytes(case$type, list(case$rec()), file_length = 1), "short.shp")
      what <- paste("shape type", case$type)
      p <- expect_printed(parse("short.shp"), "", info = what)
      expect_identical(p$status, 1L, info = what)
      expect_identical(p$recordCount, 0L, info = what)
      if (case$type %in% c(1, 11)) {
        pts <- .Call("readShapeFilePts", "short", PACKAGE = "quadrix")
        expect_identical(nrow(pts), 0L, info = what)
      }
    })
  }
})

test_that("printShape dumps the header and every record", {
  local_workdir()
  write_shp("p.shp", 1, list(rec_point(1.5, -2), rec_null(number = 8L)))
  header <- function(type, len, box) paste0(
    "File code: 9994\nFile length: ", len, "\nFile Version: 1000\nShape type: ", type, "\n",
    sprintf("Xmin: %f\nYmin: %f\nXmax: %f\nYmax: %f\n", box[1], box[2], box[3], box[4]),
    "Zmin: 0.000000\nZmax: 0.000000\nMmin: 0.000000\nMmax: 0.000000\n")
  expect_printed(parse("p.shp", 1L), paste0(
    "Warning: Ignoring Null shape.\n", header(1, 70, c(1.5, -2, 1.5, -2)),
    "number: 1\ncontentLength: 10\nX: 1.500000\nY: -2.000000\n",
    "number: 8\ncontentLength: 2\n"))
  write_shp("g.shp", 5, list(rec_poly(list(square(0, 0), square(2, 2), square(4, 4)))))
  write_shp("z.shp", 15, list(rec_poly(square(0, 0), type = 15, z = 1:5)))
  expect_printed(parse("g.shp", 1L), paste0(
    header(5, 50 + 4 + (44 + 12 + 15 * 16) / 2, c(0, 0, 5, 5)),
    "number: 1\ncontentLength: 148\nPART: 0 5 10 \n"))
  # Z records print their number and length only.
  expect_printed(parse("z.shp", 1L), paste0(
    header(15, 50 + 4 + (44 + 4 + 80 + 56) / 2, c(0, 0, 1, 1)),
    "number: 1\ncontentLength: 92\n"))
})

test_that("the real PolyLineZ file, stored without measures, reads as an independent reader sees it", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("storms_xyz_feature")
  p <- expect_printed(parse("storms_xyz_feature.shp"), "")
  expect_identical(p$status, 1L)
  expect_identical(p$recordCount, 71L)
  expect_true(all(kinds(p) == "polyZ"))
  expect_true(all(is.na(unlist(lapply(p$records, `[[`, "m")))))
  ref <- sf::st_coordinates(sf::st_read("storms_xyz_feature.shp", quiet = TRUE))
  got <- do.call(rbind, lapply(p$records, function(r) cbind(r$xy, r$z)))
  expect_identical(unname(got), unname(ref[, c("X", "Y", "Z")]))
  expect_identical(unlist(lapply(p$records, `[[`, "zRange")),
                   unlist(lapply(p$records, function(r) range(r$z))))
})

test_that("the real polygon and polyline files read whole", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc", "nc_borders")
  for (base in c("nc", "nc_borders")) {
    p <- expect_printed(parse(paste0(base, ".shp")), "", info = base)
    expect_identical(p$recordCount, 100L, info = base)
    ref <- sf::st_coordinates(sf::st_read(paste0(base, ".shp"), quiet = TRUE))
    got <- do.call(rbind, lapply(p$records, `[[`, "xy"))
    expect_identical(unname(got), unname(ref[, c("X", "Y")]), info = base)
    expect_identical(p$partCount, sum(vapply(p$records, function(r) length(r$parts), 1L)), info = base)
  }
})

test_that("a list read from point and PolygonZ files keeps each record's own Z and M", {
  local_workdir()
  write_points("a.shp", c(1, 2), c(3, 4))
  ring <- cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0))
  write_shp("b.shp", 15, list(rec_poly(ring, type = 15, z = 1:5, m = c(5, 4, 3, 2, -1e39))))
  r <- .Call("quadrix_parseRecords", c("a.shp", "b.shp", "a.shp", "b.shp"), 0L, PACKAGE = "quadrix")
  expect_identical(r$status, 1L)
  kinds <- vapply(r$records, `[[`, "", "kind")
  expect_identical(kinds, c("point", "point", "polyZ", "point", "point", "polyZ"))
  for (k in c(3, 6)) {
    rec <- r$records[[k]]
    expect_identical(rec$xy, unname(ring), info = k)
    expect_identical(rec$z, as.double(1:5), info = k)
    expect_identical(rec$m, c(5, 4, 3, 2, NA), info = k)
  }
  expect_identical(lapply(r$records[c(1, 2, 4, 5)], `[[`, "xy"), list(c(1, 3), c(2, 4), c(1, 3), c(2, 4)))
})

# The frame held in memory: the same records given as R vectors and as a main
# file give the same grid, box, sizes, placement and point-in-polygon results,
# bit for bit, with the same draws and printed lines; and readShapeFrame
# reads a main file straight into such a frame.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# Value, lines (printed, or noted by a routine of the design path) and
# generator state after f() under a fixed seed.
seeded <- function(f, seed = 11) {
  withr::with_seed(seed, {
    c(value_and_lines(f), list(seed = .Random.seed))
  })
}

# The doubles next above and below each of x (finite, not 0).
nextafter_up <- function(x) x + abs(x) * .Machine$double.eps
nextafter_down <- function(x) x - abs(x) * .Machine$double.eps / 2

sq <- function(x0, y0, s) cbind(c(x0, x0, x0 + s, x0 + s, x0), c(y0, y0 + s, y0 + s, y0, y0))

# Fixture records: points (one Null record among them), lines of one and of
# several parts, polygons with holes and with two outer rings.
frame_records <- local({
  pts <- withr::with_seed(5, cbind(runif(300, 0, 10), runif(300, 0, 10)))
  points <- lapply(seq_len(nrow(pts)), function(i) rec_point(pts[i, 1], pts[i, 2]))
  points[[17]] <- rec_null()
  walk <- function(k, n) withr::with_seed(k, cbind(cumsum(runif(n, 0, 1)), cumsum(runif(n, -1, 1)) + k))
  lines <- lapply(1:30, function(k) rec_poly(list(walk(k, 6), walk(k + 100, 4) + 3), type = 3))
  lines[[4]] <- rec_null()
  single <- lapply(1:30, function(k) rec_poly(walk(k, 7), type = 3))
  polys <- list()
  for (i in 0:4) for (j in 0:4) {
    outer <- sq(2 * i, 2 * j, 1.8)
    hole <- sq(2 * i + 0.4, 2 * j + 0.4, 0.7)[5:1, ]
    polys[[length(polys) + 1]] <- rec_poly(if ((i + j) %% 2) list(outer, hole) else list(outer))
  }
  polys[[7]] <- rec_null()
  polys[[length(polys) + 1]] <- rec_poly(list(sq(11, 0, 1), sq(11, 3, 1.5), sq(11.2, 3.2, 0.5)[5:1, ]))
  list(points = list(type = 1, records = points), lines = list(type = 3, records = lines),
       single = list(type = 3, records = single), polygons = list(type = 5, records = polys))
})

level_cases <- list(
  list(name = "points", kind = "points", n = 20L, shift = 0L, ids = 1:300),
  list(name = "points shifted", kind = "points", n = 50L, shift = 1L, ids = 1:300),
  list(name = "points weighted, ids reversed, repeated and a subset", kind = "points", n = 30L,
       shift = 1L, ids = c(280:3, 5L, 7L, 17L), wts = withr::with_seed(2, runif(281, 0.5, 3))),
  list(name = "lines of two parts", kind = "lines", n = 10L, shift = 1L, ids = 1:30),
  list(name = "lines subset weighted", kind = "lines", n = 12L, shift = 0L, ids = c(25:2, 2L),
       wts = seq(0.5, 3, length.out = 25)),
  list(name = "lines of one part", kind = "single", n = 15L, shift = 1L, ids = 1:30),
  list(name = "polygons with holes", kind = "polygons", n = 8L, shift = 1L, ids = 1:26),
  list(name = "polygons start level", kind = "polygons", n = 8L, shift = 1L, ids = 1:26,
       start = 2L, max = 6L),
  list(name = "polygons subset repeated", kind = "polygons", n = 6L, shift = 0L,
       ids = c(26L, 3:20, 3L), wts = c(4, seq(1, 2, length.out = 18), 9))
)

test_that("frameLevels gives numLevels' grid, lines and draws on the same records", {
  local_workdir()
  for (cs in level_cases) {
    fx <- frame_records[[cs$kind]]
    write_shp("c.shp", fx$type, fx$records)
    fr <- qcall("readShapeFrame", "c.shp")
    wts <- if (is.null(cs$wts)) rep(1, length(cs$ids)) else cs$wts
    max <- if (is.null(cs$max)) 10L else cs$max
    from_file <- seeded(function() qcall("numLevels", "c", cs$n, cs$shift, cs$start, max, cs$ids, wts))
    from_frame <- seeded(function() qcall("frameLevels", fr, cs$n, cs$shift, cs$start, max, cs$ids, wts))
    expect_false(is.null(from_file$value$nlev), info = cs$name)
    expect_identical(from_frame, from_file, info = cs$name)
    expect_identical(qcall("frameBox", fr, cs$ids), qcall("getShapeBox", "c", cs$ids), info = cs$name)
    if (fx$type != 1) {
      # linSample on the cells of the grid, every cell with weight
      g <- from_file$value
      keep <- which(g$cel.wt > 0)
      expect_identical(
        seeded(function() qcall("frameLinSample", fr, g$xc[keep], g$yc[keep], g$dx, g$dy, cs$ids, wts)),
        seeded(function() qcall("linSample", "c", g$xc[keep], g$yc[keep], g$dx, g$dy, cs$ids, wts)),
        info = cs$name)
    }
    if (fx$type == 5) {
      px <- rep(seq(-0.05, 13, by = 0.15), each = 70)
      py <- rep(seq(-0.05, 10.3, by = 0.15), times = 88)[seq_along(px)]
      expect_identical(qcall("framePointInPolygon", fr, px, py, cs$ids, wts),
                       qcall("pointInPolygonFile", "c", px, py, cs$ids, wts), info = cs$name)
    }
  }
  expect_no_working_file()
})

test_that("a frame built in R equals the frame read from the file", {
  local_workdir()
  rings <- list(list(sq(0, 0, 4), sq(1, 1, 1)[5:1, ]), NULL, list(sq(5, 0, 2)))
  write_shp("g.shp", 5, lapply(rings, function(r) if (is.null(r)) rec_null() else rec_poly(r)))
  xy <- do.call(rbind, unlist(rings, recursive = FALSE))
  built <- list(type = 5L, x = xy[, 1], y = xy[, 2], part = c(0L, 5L, 10L), record = c(0L, 2L, 2L, 3L))
  read <- qcall("readShapeFrame", "g.shp")
  expect_identical(read[c("type", "x", "y", "part", "record")], built)
  expect_identical(read$box, c(0, 0, 7, 4))
  expect_identical(read$turned, 0L)
  expect_identical(seeded(function() qcall("frameLevels", built, 4L, 1L, NULL, 8L, 1:3, c(1, 1, 1))),
                   seeded(function() qcall("numLevels", "g", 4L, 1L, NULL, 8L, 1:3, c(1, 1, 1))))
  # An NA point is an empty record, as a Null record is in a file.
  write_shp("p.shp", 1, list(rec_point(1, 2), rec_null(), rec_point(3, 0.5)))
  pts <- list(type = 1L, x = c(1, NA, 3), y = c(2, NA, 0.5))
  expect_identical(seeded(function() qcall("frameLevels", pts, 2L, 1L, NULL, 8L, 1:3, c(1, 2, 3))),
                   seeded(function() qcall("numLevels", "p", 2L, 1L, NULL, 8L, 1:3, c(1, 2, 3))))
  expect_identical(qcall("frameBox", pts, 2:3), qcall("getShapeBox", "p", 2:3))
})

test_that("frameSizes gives each record's size", {
  local_workdir()
  for (kind in c("polygons", "single")) {
    fx <- frame_records[[kind]]
    write_shp("c.shp", fx$type, fx$records)
    sizes <- suppressWarnings(capture.output(expected <- qcall("getRecordShapeSizes", "c")))
    expect_identical(qcall("frameSizes", qcall("readShapeFrame", "c.shp")), expected, info = kind)
  }
  # Lines: the parts' lengths summed, no segment between parts.
  two <- list(type = 3L, x = c(0, 3, 3, 10, 10), y = c(0, 4, 0, 0, 1), part = c(0L, 2L, 4L),
              record = c(0L, 2L, 2L, 3L))
  expect_identical(qcall("frameSizes", two), c(5 + 7, 0, 0))
  expect_identical(qcall("frameSizes", list(type = 1L, x = c(1, NA, 2), y = c(1, 1, NA))), c(1, 0, 0))
  # Net area: the outer ring less its hole.
  holed <- list(type = 5L, x = c(0, 0, 4, 4, 0, 1, 2, 2, 1, 1), y = c(0, 4, 4, 0, 0, 1, 1, 2, 2, 1),
                part = c(0L, 5L), record = c(0L, 2L))
  expect_identical(qcall("frameSizes", holed), 15)
})

# ---- readShapeFrame --------------------------------------------------------------------

# A record given another shape type, with `extra` bytes (Z and M blocks) after it.
retyped <- function(rec, type, extra = raw()) {
  rec$content[1:4] <- int_le(type)
  rec$content <- c(rec$content, extra)
  rec
}

test_that("readShapeFrame reads the Z and M types as their 2-D types", {
  local_workdir()
  xs <- c(1, 4, 2.5)
  ys <- c(2, -1, 7)
  write_shp("p.shp", 1, list(rec_point(xs[1], ys[1]), rec_null(), rec_point(xs[3], ys[3])))
  plain_points <- qcall("readShapeFrame", "p.shp")
  expect_identical(plain_points[c("type", "x", "y", "part", "record")],
                   list(type = 1L, x = c(1, NA, 2.5), y = c(2, NA, 7), part = NULL, record = NULL))
  expect_identical(plain_points$box, c(1, 2, 2.5, 7))
  lines <- list(cbind(c(0, 1, 2), c(0, 1, 0)), cbind(c(5, 6), c(5, 5)))
  holed <- list(sq(0, 0, 4), sq(1, 1, 1)[5:1, ])
  polys <- list(rec_poly(holed), rec_null(), rec_poly(sq(6, 0, 1)))
  write_shp("l.shp", 3, list(rec_poly(lines, type = 3), rec_poly(lines[[2]], type = 3)))
  write_shp("g.shp", 5, polys)
  plain <- list(p = plain_points, l = qcall("readShapeFrame", "l.shp"), g = qcall("readShapeFrame", "g.shp"))
  zm <- function(n) dbl_le(c(0, 1, seq_len(n)))
  cases <- list(
    list(name = "PointZ with M", base = "p", type = 11,
         records = list(rec_point(xs[1], ys[1], z = 3, m = 4), rec_null(), rec_point(xs[3], ys[3], z = 5, m = 6))),
    list(name = "PointZ without M", base = "p", type = 11,
         records = list(rec_point(xs[1], ys[1], z = 3), rec_null(), rec_point(xs[3], ys[3], z = 5))),
    list(name = "PointM", base = "p", type = 21,
         records = list(rec_raw(c(int_le(21), dbl_le(c(xs[1], ys[1], 9)))), rec_null(),
                        rec_raw(c(int_le(21), dbl_le(c(xs[3], ys[3], -1e39))))),
         box = c(1, 2, 2.5, 7)),
    list(name = "PolyLineZ", base = "l", type = 13,
         records = list(rec_poly(lines, type = 13, z = 1:5, m = 1:5), rec_poly(lines[[2]], type = 13, z = 1:2))),
    list(name = "PolyLineM", base = "l", type = 23,
         records = list(retyped(rec_poly(lines, type = 3), 23, zm(5)), retyped(rec_poly(lines[[2]], type = 3), 23, zm(2)))),
    list(name = "PolygonZ", base = "g", type = 15,
         records = list(rec_poly(holed, type = 15, z = 1:10), rec_null(), rec_poly(sq(6, 0, 1), type = 15, z = 1:5, m = 1:5))),
    list(name = "PolygonM", base = "g", type = 25,
         records = list(retyped(polys[[1]], 25, zm(10)), rec_null(), retyped(polys[[3]], 25, zm(5))))
  )
  for (cs in cases) {
    write_shp("z.shp", cs$type, cs$records, box = cs$box)
    expect_identical(qcall("readShapeFrame", "z.shp"), plain[[cs$base]], info = cs$name)
  }
})

test_that("readShapeFrame numbers records by position, whatever numbers are stored", {
  local_workdir()
  recs <- list(rec_poly(sq(0, 0, 1), number = 0), rec_null(number = 7), rec_poly(sq(2, 0, 1), number = 0))
  write_shp("a.shp", 5, recs)
  write_shp("b.shp", 5, lapply(recs, function(r) {
    r$number <- NULL
    r
  }))
  expect_identical(qcall("readShapeFrame", "a.shp"), qcall("readShapeFrame", "b.shp"))
  expect_identical(qcall("readShapeFrame", "a.shp")$record, c(0L, 1L, 1L, 2L))
})

test_that("polygon records whose rings all run counter-clockwise are turned by nesting", {
  local_workdir()
  ccw <- function(r) r[nrow(r):1, ]
  # Record 1: an outer ring around a hole, both counter-clockwise; record 2:
  # two outer rings, one holding an island in a hole; record 3 as the format
  # stores it; record 4: one counter-clockwise ring.
  right <- list(list(sq(0, 0, 4), ccw(sq(1, 1, 1))),
                list(sq(10, 0, 6), ccw(sq(11, 1, 4)), sq(12, 2, 1), sq(20, 0, 1)),
                list(sq(30, 0, 2), ccw(sq(30.5, 0.5, 1))),
                list(sq(40, 0, 3)))
  turned <- list(lapply(right[[1]], ccw)[c(1, 2)], list(ccw(right[[2]][[1]]), right[[2]][[2]],
                 ccw(right[[2]][[3]]), ccw(right[[2]][[4]])), right[[3]], list(ccw(right[[4]][[1]])))
  turned[[1]][[2]] <- right[[1]][[2]]  # a hole stays counter-clockwise
  write_shp("right.shp", 5, lapply(right, rec_poly))
  write_shp("turned.shp", 5, lapply(turned, rec_poly))
  a <- qcall("readShapeFrame", "right.shp")
  b <- qcall("readShapeFrame", "turned.shp")
  expect_identical(a$turned, 0L)
  expect_identical(b$turned, 3L)
  expect_identical(b[names(b) != "turned"], a[names(a) != "turned"])
  expect_identical(qcall("frameSizes", b), c(15, 36 - 16 + 1 + 1, 4 - 1, 9))
})

test_that("a main file the frame reader cannot read is a file error naming the file and the record", {
  local_workdir()
  good <- shp_bytes(5, list(rec_poly(sq(0, 0, 1)), rec_poly(sq(2, 0, 1))))
  damaged <- "the file is damaged."
  cases <- list(
    list(name = "short header", bytes = good[1:60], record = NULL,
         message = "bad.shp is not a shapefile: its 100-byte header is cut short (60 bytes)."),
    list(name = "point record in a polygon file", record = 2,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1)), rec_point(1, 1))),
         message = paste("bad.shp: record 2 is a Point record, but the header says the file holds Polygon",
                         "records; the file is damaged or mixes shape types, and is not read.")),
    list(name = "line records in a polygon file", record = 1,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1), type = 3))),
         message = paste("bad.shp: record 1 is a PolyLine record, but the header says the file holds Polygon",
                         "records; the file is damaged or mixes shape types, and is not read.")),
    list(name = "file length past the end", record = 2,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1))), file_length = 500),
         message = "bad.shp: record 2 is cut short (needs 8 bytes, 0 left); the file may be truncated."),
    list(name = "content length past the end", record = 1,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1))), content_lengths = 4000),
         message = "bad.shp: record 1 is cut short (needs 8,008 bytes, 136 left); the file may be truncated."),
    list(name = "a zero content length", record = 1,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1))), content_lengths = 0),
         message = "bad.shp: record 1 has a content length of 0 words, which no record has; the file is damaged."),
    list(name = "more vertices than the content holds", record = 1,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1), num_points = 60))),
         message = sprintf("bad.shp: record 1 claims 1 parts and 60 vertices, more than its 128 bytes hold; %s", damaged)),
    list(name = "part starts not increasing", record = 1,
         bytes = shp_bytes(5, list(rec_poly(list(sq(0, 0, 1), sq(2, 0, 1)), starts = c(0, 0)))),
         message = sprintf("bad.shp: record 1 has part starts that do not rise within its 10 vertices; %s", damaged)),
    list(name = "part start past the vertices", record = 1,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1), starts = 5))),
         message = sprintf("bad.shp: record 1 has part starts that do not rise within its 5 vertices; %s", damaged)),
    list(name = "short point record", record = 1,
         bytes = shp_bytes(1, list(rec_raw(c(int_le(1), dbl_le(1))))),
         message = sprintf("bad.shp: record 1 holds 12 bytes, too few for a point; %s", damaged)),
    list(name = "non-zero bytes after a zero record header", record = 3,
         bytes = c(good, as.raw(rep(0, 8)), as.raw(c(0, 1)), as.raw(rep(0, 6))),
         message = "bad.shp: record 3 has a content length of 0 words, which no record has; the file is damaged."),
    # The stated length ends four bytes into the third record's header; the
    # file holds the whole record after it.
    list(name = "record header cut by the stated length", record = 3,
         bytes = shp_bytes(5, list(rec_poly(sq(0, 0, 1)), rec_poly(sq(2, 0, 1)), rec_poly(sq(4, 0, 1)))),
         stated = length(good) + 4,
         message = "bad.shp: record 3 is cut short (needs 8 bytes, 4 left); the file may be truncated.")
  )
  for (cs in cases) {
    b <- cs$bytes
    if (cs$name == "non-zero bytes after a zero record header") b[25:28] <- int_be(length(b) / 2)
    if (!is.null(cs$stated)) b[25:28] <- int_be(cs$stated / 2)
    writeBin(b, "bad.shp")
    err <- expect_error(design_frame("bad.shp"), class = "quadrix_file_error", info = cs$name)
    expect_identical(conditionMessage(err), cs$message, info = cs$name)
    expect_identical(err$file, normalizePath("bad.shp"), info = cs$name)
    expect_identical(err$record, cs$record, info = cs$name)
  }
  # The routine itself raises its fault, with the file.
  err <- expect_error(qcall("readShapeFrame", "none.shp"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), "cannot open none.shp: No such file or directory.")
  expect_identical(err$file, "none.shp")
  # Zeros padding the records to the stated length end the records.
  padded <- c(good, as.raw(rep(0, 40)))
  padded[25:28] <- int_be(length(padded) / 2)
  writeBin(padded, "pad.shp")
  writeBin(good, "good.shp")
  expect_identical(qcall("readShapeFrame", "pad.shp"), qcall("readShapeFrame", "good.shp"))
})

test_that("readShapeFrame agrees with sf on the real fixtures", {
  skip_if_not_installed("sf")
  local_workdir()
  files <- unlist(lapply(fixture_dirs, list.files, pattern = "\\.shp$", full.names = TRUE))
  if (!length(files)) skip("fixtures not available")
  checked <- 0
  for (f in utils::head(files, 12)) {
    fr <- qcall("readShapeFrame", f)
    if (is.null(fr[[1]])) next
    g <- suppressWarnings(sf::st_geometry(sf::st_read(f, quiet = TRUE)))
    if (length(g) != if (fr$type == 1) length(fr$x) else length(fr$record) - 1) next
    xy <- sf::st_coordinates(g)
    expect_equal(range(fr$x, na.rm = TRUE), range(xy[, 1]), info = f)
    expect_equal(range(fr$y, na.rm = TRUE), range(xy[, 2]), info = f)
    if (fr$type == 5) {
      area <- as.numeric(sf::st_area(sf::st_set_crs(g, NA)))
      expect_equal(qcall("frameSizes", fr), area, tolerance = 1e-9, info = f)
    }
    checked <- checked + 1
  }
  expect_gt(checked, 0)
})

# ---- arguments -------------------------------------------------------------------------

test_that("frame entry points refuse a malformed frame, naming the argument", {
  poly <- list(type = 5L, x = c(0, 0, 1, 0), y = c(0, 1, 1, 0), part = 0L, record = c(0L, 1L))
  with <- function(...) utils::modifyList(poly, list(...))
  bad <- function(what) paste0("argument 'frame' ", what)
  cases <- list(
    list(name = "not a list", frame = 1:3,
         msg = bad("must be a frame list with elements \"type\", \"x\", \"y\", \"part\" and \"record\"")),
    list(name = "no type", frame = poly[-1],
         msg = bad("element \"type\" must be 1 (points), 3 (lines) or 5 (polygons)")),
    list(name = "type 8", frame = with(type = 8L),
         msg = bad("element \"type\" must be 1 (points), 3 (lines) or 5 (polygons)")),
    list(name = "integer x", frame = with(x = 1:4), msg = bad("elements \"x\" and \"y\" must be double vectors")),
    list(name = "x and y lengths", frame = with(y = c(0, 1, 1)),
         msg = bad("elements \"x\" and \"y\" must have the same length")),
    list(name = "double part", frame = with(part = 0), msg = bad("element \"part\" must be an integer vector")),
    list(name = "part not increasing", frame = with(part = c(0L, 0L), record = c(0L, 2L)),
         msg = bad("element \"part\" must hold increasing vertex indices within \"x\"")),
    list(name = "part past x", frame = with(part = c(0L, 4L), record = c(0L, 2L)),
         msg = bad("element \"part\" must hold increasing vertex indices within \"x\"")),
    list(name = "part NA", frame = with(part = NA_integer_),
         msg = bad("element \"part\" must hold increasing vertex indices within \"x\"")),
    list(name = "no record", frame = with(record = integer(0)),
         msg = bad("element \"record\" must be an integer vector of one value more than the number of records")),
    list(name = "record decreasing", frame = with(record = c(0L, 1L, 0L)),
         msg = bad("element \"record\" must be nondecreasing within 0..length(part)")),
    list(name = "record past part", frame = with(record = c(0L, 2L)),
         msg = bad("element \"record\" must be nondecreasing within 0..length(part)")),
    list(name = "points with parts", frame = with(type = 1L),
         msg = bad("elements \"part\" and \"record\" must be NULL for points"))
  )
  calls <- list(
    frameLevels = function(fr) qcall("frameLevels", fr, 2L, 0L, NULL, 5L, 1L, 1),
    frameBox = function(fr) qcall("frameBox", fr, 1L),
    frameLinSample = function(fr) qcall("frameLinSample", fr, 1, 1, 1, 1, 1L, 1),
    framePointInPolygon = function(fr) qcall("framePointInPolygon", fr, 0.5, 0.5, 1L, 1),
    frameSizes = function(fr) qcall("frameSizes", fr)
  )
  for (cs in cases) for (nm in names(calls))
    expect_error(calls[[nm]](cs$frame), cs$msg, fixed = TRUE, info = paste(nm, cs$name))

  ids_msg <- "argument 'ids' must hold record positions from 1 to the number of records"
  arg_cases <- list(
    list(name = "id 0", call = function() qcall("frameLevels", poly, 2L, 0L, NULL, 5L, 0L, 1), msg = ids_msg),
    list(name = "id past N", call = function() qcall("frameBox", poly, 2L), msg = ids_msg),
    list(name = "id NA", call = function() qcall("frameLinSample", poly, 1, 1, 1, 1, NA_integer_, 1), msg = ids_msg),
    list(name = "double ids", call = function() qcall("framePointInPolygon", poly, 1, 1, 1, 1),
         msg = "argument 'ids' must be an integer vector"),
    list(name = "weights short", call = function() qcall("frameLevels", poly, 2L, 0L, NULL, 5L, c(1L, 1L), 1),
         msg = "argument 'weights' must be at least as long as 'ids'"),
    list(name = "sample size", call = function() qcall("frameLevels", poly, 0L, 0L, NULL, 5L, 1L, 1),
         msg = "argument 'sampleSize' must be at least 1"),
    list(name = "points for lines", call = function() qcall("frameLinSample", list(type = 1L, x = 1, y = 1), 1, 1, 1, 1, 1L, 1),
         msg = "argument 'frame' must be a frame of lines or polygons"),
    list(name = "path", call = function() qcall("readShapeFrame", 3), msg = "argument 'path' must be a non-empty character vector")
  )
  for (cs in arg_cases) expect_error(cs$call(), cs$msg, fixed = TRUE, info = cs$name)
})

test_that("points on cell edges count in the cells the test of every cell gives", {
  local_workdir()
  # The box is fixed by the corners (0, 0) and (16, 16); the other points
  # lie on the grid lines of level 3 (and so near those of level 4), on
  # corners, on the lower and upper edges of cells and just beside them.
  base <- list(type = 1L, x = c(0, 16), y = c(0, 16))
  g <- seeded(function() qcall("frameLevels", base, 4L, 0L, 3L, 3L, 1:2, c(1, 1)))$value
  inside <- g$xc >= 0 & g$xc <= 16 & g$yc >= 0 & g$yc <= 16
  lx <- g$xc[inside]
  ly <- g$yc[inside]
  x <- c(0, 16, lx, lx - g$dx, lx, nextafter_up(lx), lx, 0.5 + 0 * lx)
  y <- c(0, 16, ly, ly, ly - g$dy, ly, nextafter_down(ly), ly)
  keep <- x >= 0 & x <= 16 & y >= 0 & y <= 16
  x <- x[keep]
  y <- y[keep]
  write_points("e.shp", x, y)
  fr <- qcall("readShapeFrame", "e.shp")
  ids <- seq_along(x)
  wts <- seq(1, 2, length.out = length(x))
  for (level in 3:5) {
    expect_identical(
      seeded(function() qcall("frameLevels", fr, 4L, 0L, level, level, ids, wts)),
      seeded(function() qcall("quadrix_numLevelsReference", "e", 4L, 0L, level, level, ids, wts)),
      info = paste("level", level))
  }
  # And with the grid shifted, on many points.
  expect_identical(
    seeded(function() qcall("frameLevels", fr, 40L, 1L, NULL, 6L, ids, wts)),
    seeded(function() qcall("quadrix_numLevelsReference", "e", 40L, 1L, NULL, 6L, ids, wts)))
})

test_that("framePointCells finds each point's one cell by column and row, as the placement asks", {
  # Each point's cell by the half-open test written with findInterval: the
  # first column whose xc is not below x, the first such row, kept when the
  # point lies right of and above that cell's lower edges.
  by_interval <- function(x, y, g, sel) {
    side <- as.integer(round(sqrt(length(g$xc))))
    xs <- g$xc[seq_len(side)]
    ys <- g$yc[(seq_len(side) - 1L) * side + 1L]
    col <- findInterval(x, xs, left.open = TRUE) + 1L
    row <- findInterval(y, ys, left.open = TRUE)
    cell <- row * side + col
    cell[col > side | row >= side] <- NA
    chosen <- logical(side * side)
    chosen[sel] <- TRUE
    cand <- which(chosen[cell])
    cell <- cell[cand]
    ok <- xs[(cell - 1L) %% side + 1L] - g$dx < x[cand] & ys[(cell - 1L) %/% side + 1L] - g$dy < y[cand]
    list(point = cand[ok], cell = cell[ok])
  }
  base <- list(type = 1L, x = c(0, 16), y = c(0, 16))
  withr::local_seed(11)
  for (shift in 0:1) {
    g <- seeded(function() qcall("frameLevels", base, 4L, shift, 3L, 3L, 1:2, c(1, 1)))$value
    lx <- g$xc
    ly <- g$yc
    x <- c(0, 16, NA, lx, lx - g$dx, lx, nextafter_up(lx), lx, runif(300, -1, 17))
    y <- c(0, 16, 3, ly, ly, ly - g$dy, ly, nextafter_down(ly), runif(300, -1, 17))
    fr <- list(type = 1L, x = x, y = y)
    sel <- sort(c(sample(length(g$xc), 40), 5L))
    cases <- list(all = seq_along(x), some = sort(sample(length(x), 200)), none = integer(0))
    for (nm in names(cases)) {
      ids <- cases[[nm]]
      expect_identical(qcall("framePointCells", fr, g$xc, g$yc, g$dx, g$dy, ids, sel),
                       by_interval(x[ids], y[ids], g, sel), info = paste("shift", shift, nm))
    }
  }
})

# Main-file header and byte-order readers.

test_that("byte-order readers decode 4 bytes both ways", {
  cases <- list(
    list(bytes = c(0x00, 0x00, 0x27, 0x0A), big = 9994L),
    list(bytes = c(0xE8, 0x03, 0x00, 0x00), little = 1000L),
    list(bytes = c(0xFF, 0xFF, 0xFF, 0xFF), big = -1L, little = -1L),
    list(bytes = c(0x80, 0x00, 0x00, 0x00), big = NA_integer_, little = 128L),
    list(bytes = c(0x01, 0x02, 0x03, 0x04), big = 16909060L, little = 67305985L)
  )
  for (case in cases) {
    got <- .Call("quadrix_readEndian", as.raw(case$bytes), PACKAGE = "quadrix")
    label <- paste(case$bytes, collapse = " ")
    if (!is.null(case$big)) expect_identical(got[1], case$big, label = label)
    if (!is.null(case$little)) expect_identical(got[2], case$little, label = label)
  }
})

test_that("parseHeader reads every field and refuses short files", {
  local_workdir()
  write_shp("a.shp", 5, list(rec_poly(cbind(c(0, 0, 2, 2, 0), c(0, 3, 3, 0, 0)))))
  h <- .Call("quadrix_parseHeader", "a.shp", PACKAGE = "quadrix")
  expect_identical(h$status, 1L)
  expect_identical(h$fileCode, 9994L)
  expect_identical(h$version, 1000L)
  expect_identical(h$shapeType, 5L)
  expect_identical(h$fileLength, as.integer(file.size("a.shp") / 2))
  expect_identical(h$box, c(0, 0, 2, 3, 0, 0, 0, 0))

  # Odd codes and versions are read without complaint.
  b <- shp_bytes(1)
  b[1:4] <- int_be(1234)
  b[29:32] <- int_le(7)
  writeBin(b, "odd.shp")
  h <- .Call("quadrix_parseHeader", "odd.shp", PACKAGE = "quadrix")
  expect_identical(c(h$status, h$fileCode, h$version), c(1L, 1234L, 7L))

  writeBin(shp_bytes(1)[1:99], "short99.shp")
  expect_printed(h <- .Call("quadrix_parseHeader", "short99.shp", PACKAGE = "quadrix"),
                "Error: Reading shape file in shapeParser\n")
  expect_identical(h$status, -1L)

  writeBin(shp_bytes(1)[1:20], "short20.shp")
  out <- capture.output(h <- .Call("quadrix_parseHeader", "short20.shp", PACKAGE = "quadrix"))
  expect_identical(out, character(0))
  expect_identical(h$status, -1L)
})

test_that("M values below -1e38, the format's no data, read as NA", {
  local_workdir()
  m <- c(5, -1e39, -1e38, -Inf, -1.8e308)
  want <- c(5, NA, -1e38, NA, NA)
  line <- cbind(c(0, 1, 2, 3, 4), c(0, 1, 0, 1, 0))
  ring <- cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0))
  write_shp("lz.shp", 13, list(rec_poly(line, type = 13, z = 1:5, m = m)))
  write_shp("gz.shp", 15, list(rec_poly(ring, type = 15, z = 1:5, m = m)))
  write_shp("pz.shp", 11, list(rec_point(1, 2, z = 3, m = -1e39), rec_point(4, 5, z = 6, m = -1.8e308),
                              rec_point(7, 8, z = 9, m = -1e38)))
  for (base in c("lz", "gz", "pz")) write_dbf(paste0(base, ".dbf"), dbf_fields("ID", "N", 4), as.list(c("1", "2", "3")[seq_len(if (base == "pz") 3 else 1)]))
  for (base in c("lz", "gz")) {
    shape <- .Call("readShapeFile", base, PACKAGE = "quadrix")$Shapes[[1]]
    # The stored range is (-1.8e308, 5).
    expect_identical(shape$mArray, want, info = base)
    expect_identical(attr(shape, "mArray"), want, info = base)
    expect_identical(shape$mRange, c(NA, 5), info = base)
    expect_identical(attr(shape, "mRange"), c(NA, 5), info = base)
    rec <- .Call("quadrix_parseRecords", paste0(base, ".shp"), 0L, PACKAGE = "quadrix")$records[[1]]
    expect_identical(rec$m, want, info = base)
    expect_identical(rec$mRange, c(NA, 5), info = base)
  }
  verts <- lapply(.Call("readShapeFile", "pz", PACKAGE = "quadrix")$Shapes, `[[`, "verts")
  expect_identical(verts, list(matrix(c(1, 2, 3, NA), 1), matrix(c(4, 5, 6, NA), 1), matrix(c(7, 8, 9, -1e38), 1)))
  recs <- .Call("quadrix_parseRecords", "pz.shp", 0L, PACKAGE = "quadrix")$records
  expect_identical(vapply(recs, `[[`, 0, "m"), c(NA, NA, -1e38))
})

# ---- zero padding after the last record --------------------------------------------

# Every reader of main files, run in the working directory on the frame "f"
# of one shape type: what it returns and prints, from a fixed seed.
padding_readers <- function(type) {
  ids <- 1:3
  w <- c(1, 2, 0.5)
  cells <- list(xc = rep(c(2, 4), 2), yc = rep(c(2, 4), each = 2), side = 2)
  call <- function(...) .Call(..., PACKAGE = "quadrix")
  weights <- function(kind, fn) function() call(fn, "f.shp", kind, cells$xc, cells$yc, cells$side, cells$side, ids, w)
  levels <- function(name) function() call("numLevels", name, 3L, 1L, NULL, 4L, ids, w)
  all <- list(map = function() call("readShapeFile", "f"),
              map_all = function() call("readShapeFile", NULL),
              records = function() call("quadrix_parseRecords", "f.shp", 0L))
  table <- list(table = function() call("readDbfFile", "f"))  # Point, PolyLine and Polygon files
  points <- list(points = function() call("readShapeFilePts", "f"))
  sizes <- list(sizes = function() call("getRecordShapeSizes", "f"),
                sizes_all = function() call("getRecordShapeSizes", NULL))
  grid <- list(levels = levels("f"), levels_all = levels(NULL),
               levels_reference = function() call("quadrix_numLevelsReference", "f", 3L, 1L, NULL, 4L, ids, w),
               box = function() call("getShapeBox", "f", ids),
               box_all = function() call("getShapeBox", NULL, ids),
               design = function() {
                 s <- balanced_sample(3, "f", quiet = TRUE)
                 # The directory differs: every text naming it is set aside.
                 here <- normalizePath(getwd())
                 attr(s, "design") <- rapply(attr(s, "design"), function(v) gsub(here, "<dir>", v, fixed = TRUE),
                                             classes = "character", how = "replace")
                 s
               })
  switch(as.character(type),
    "1" = c(all, table, points, grid, list(cells = weights("cWtFcn", "quadrix_cellWeights"),
                                    cells_reference = weights("cWtFcn", "quadrix_cellWeightsReference"))),
    "11" = c(all, points),
    "3" = c(all, table, sizes, grid, list(
      cells = weights("lintFcn", "quadrix_cellWeights"),
      cells_reference = weights("lintFcn", "quadrix_cellWeightsReference"),
      sites = function() call("linSample", "f", cells$xc, cells$yc, 2, 2, ids, w),
      sites_all = function() call("linSample", NULL, cells$xc, cells$yc, 2, 2, ids, w),
      sites_reference = function() call("quadrix_linSampleReference", "f", cells$xc, cells$yc, 2, 2, ids, w),
      scale = function() call("linSampleIRS", "f", c(2, 6, 7), c(0.5, 3, 6.5), ids, c(2, 2, 2), w),
      scale_all = function() call("linSampleIRS", NULL, c(2, 6, 7), c(0.5, 3, 6.5), ids, c(2, 2, 2), w))),
    "13" = c(all, sizes),
    "5" = c(all, table, sizes, grid, list(
      areas = function() call("getPartAreas"),
      cells = weights("areaIntersection", "quadrix_cellWeights"),
      cells_reference = weights("areaIntersection", "quadrix_cellWeightsReference"),
      integrated = function() call("quadrix_pintFcn", "f.shp", cells$xc, cells$yc, 8L, 2, 2, ids, w),
      inside = function() call("pointInPolygonFile", "f", c(0.5, 2.5, 4.5), c(0.5, 2.5, 4.5), ids, w))),
    "15" = c(all, sizes, list(areas = function() call("getPartAreas"))))
}

padding_frames <- list(
  list(type = 1, records = list(rec_point(0.5, 0.5), rec_point(2.5, 3), rec_point(3.5, 1))),
  list(type = 11, records = list(rec_point(0.5, 0.5, z = 1, m = 2), rec_point(2.5, 3, z = 1))),
  list(type = 3, records = list(rec_poly(cbind(c(0, 2), c(0.5, 0.5)), type = 3),
                                rec_poly(list(cbind(c(3, 3), c(0, 2)), cbind(c(0.5, 1.5), c(3, 3))), type = 3),
                                rec_poly(cbind(c(1, 3), c(3.5, 3.5)), type = 3))),
  list(type = 13, records = list(rec_poly(cbind(c(0, 2), c(0.5, 0.5)), type = 13, z = 1:2, m = 3:4))),
  list(type = 5, records = list(rec_poly(cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0))),
                                rec_null(),
                                rec_poly(cbind(c(2, 2, 4, 4, 2), c(2, 4, 4, 2, 2))))),
  list(type = 15, records = list(rec_poly(cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0)), type = 15, z = 1:5)))
)

# The frame in directory `dir`, followed by `pad` (bytes) that the stated
# file length covers, or not when `counted` is FALSE.
write_padded <- function(dir, frame, pad = raw(), counted = TRUE) {
  dir.create(dir)
  b <- shp_bytes(frame$type, frame$records)
  if (counted) b[25:28] <- int_be((length(b) + length(pad)) / 2)
  writeBin(c(b, pad), file.path(dir, "f.shp"))
  write_dbf(file.path(dir, "f.dbf"), dbf_fields("ID", "N", 4), as.list(as.character(seq_along(frame$records))))
}

# What a reader returns, prints and warns in a directory, from a fixed seed.
run_in <- function(dir, reader) {
  withr::with_dir(dir, {
    set.seed(99)
    warned <- character(0)
    printed <- utils::capture.output(value <- withCallingHandlers(reader(), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }))
    list(value = value, printed = printed, warned = warned, seed = .Random.seed)
  })
}

test_that("zero bytes after the last record, inside the stated length, are ignored by every reader", {
  local_workdir()
  write_padded("plain", padding_frames[[1]])
  for (frame in padding_frames) {
    # 2 and 6 bytes leave no room for a record header; 70000 bytes run past
    # the walk's read-ahead block.
    pads <- c(2, 6, 8, 100, 70000)
    unlink("plain", recursive = TRUE)
    write_padded("plain", frame)
    for (pad in pads) {
      dir <- paste0("pad", pad)
      unlink(dir, recursive = TRUE)
      write_padded(dir, frame, raw(pad))
      for (name in names(padding_readers(frame$type))) {
        reader <- padding_readers(frame$type)[[name]]
        info <- sprintf("type %d, %d zero bytes, %s", frame$type, pad, name)
        want <- run_in("plain", reader)
        got <- run_in(dir, reader)
        expect_identical(got, want, info = info)
        # The plain reading is a success, not a failure list.
        expect_false(is.list(want$value) && length(want$value) && all(vapply(want$value, is.null, NA)), info = info)
      }
    }
  }
  expect_no_working_file()
})

test_that("anything but zeros up to the stated length still fails as a corrupt record does", {
  local_workdir()
  line <- padding_frames[[3]]
  short_line <- "Error: Reading shape file in shapeParser\nError: Reading polygon or polyline data from file in C function.\n"
  cases <- list(
    list(what = "zeros, then one byte that is not", pad = c(raw(40), as.raw(1), raw(7))),
    list(what = "a last byte that is not zero", pad = c(raw(15), as.raw(9))),
    list(what = "a short tail that is not zero", pad = as.raw(c(0, 0, 0, 5))),
    list(what = "zeros that end before the stated length", pad = raw(16), short = 8),
    # A fourth record whose header the stated length cuts after four bytes:
    # the rest of it lies in the file, past that length.
    list(what = "a record header cut by the stated length", pad = c(int_be(4), int_be(40))[1:4],
         after = c(c(int_be(4), int_be(40))[5:8], rec_poly(cbind(c(0, 1), c(0, 1)), type = 3)$content)))
  for (case in cases) {
    dir <- gsub("[^a-z]", "", case$what)
    write_padded(dir, line, case$pad)
    f <- file.path(dir, "f.shp")
    if (!is.null(case$short))
      writeBin(head(readBin(f, raw(), file.info(f)$size), -case$short), f)
    if (!is.null(case$after))
      writeBin(c(readBin(f, raw(), file.info(f)$size), case$after), f)
    withr::with_dir(dir, {
      expect_printed(expect_identical(.Call("readShapeFile", "f", PACKAGE = "quadrix"), failure_list(2), info = case$what),
                     short_line, info = case$what)
      expect_printed(expect_identical(.Call("getRecordShapeSizes", "f", PACKAGE = "quadrix"), failure_list(2), info = case$what),
                     short_line, info = case$what)
      got <- expect_printed(.Call("quadrix_cellWeights", "f.shp", "lintFcn", 4, 4, 4, 4, 1:3, c(1, 1, 1), PACKAGE = "quadrix"),
                            "Error: reading shape file in grtslin\n", info = case$what)
      expect_identical(got$status, -1L, info = case$what)
      expect_printed(expect_identical(.Call("linSample", "f", 4, 4, 4, 4, 1:3, c(1, 1, 1), PACKAGE = "quadrix"), failure_list(1), info = case$what),
                     "Error: Reading shape file in C function.\n", info = case$what)
    })
  }
})

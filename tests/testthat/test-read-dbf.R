# readDbfFile (attribute data frame with its measure column) and
# readDbfFileOLD (plain text columns).

read_dbf <- function(name) .Call("readDbfFile", name, PACKAGE = "quadrix")
read_old <- function(name) .Call("readDbfFileOLD", name, PACKAGE = "quadrix")

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
frame <- function(cols, n) structure(cols, row.names = as.character(seq_len(n)), class = "data.frame")

id_name <- dbf_fields(c("ID", "NAME"), c("N", "C"), c(5, 6))
pts_rows <- list(c("1", "one"), c("  2.5", "two  "), c("", "three"))

test_that("a point file's table becomes a data frame without a measure column", {
  local_workdir()
  write_points("pts.shp", 1:3, 1:3)
  write_dbf("pts.dbf", id_name, pts_rows)
  expect_identical(read_dbf("pts"), frame(list(ID = c(1, 2.5, NA), NAME = c("one", "two", "three")), 3))
  expect_identical(read_old("pts"), list(ID = c("1", "2.5", ""), NAME = c("one", "two", "three")))
})

test_that("polygon and polyline tables gain their measure column", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0, 2)), rec_null(), rec_poly(square(0, 0))))
  write_shp("l.shp", 3, list(rec_poly(cbind(c(0, 3), c(0, 4)), type = 3)))
  write_dbf("g.dbf", id_name, pts_rows)
  write_dbf("l.dbf", id_name, pts_rows[1:2])
  # Only the measures read the records; a record without geometry has none,
  # nor do rows past the last record.
  expect_printed(expect_identical(read_dbf("g")$area_mdm, c(4, NA, 1)), "Warning: Ignoring Null shape.\n")
  expect_identical(names(read_dbf("l")), c("ID", "NAME", "length_mdm"))
  expect_identical(read_dbf("l")$length_mdm, c(5, NA))
})

test_that("measures that cannot be had are NA, after the lines of the failed reading", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(0, 0), num_points = 40)))
  write_dbf("g.dbf", id_name, pts_rows[1:2])
  d <- expect_printed(read_dbf("g"), paste0("Error: Reading shape file in shapeParser\n",
                                            "Error: Reading polygon or polyline data from file in C function.\n"))
  expect_identical(d, frame(list(ID = c(1, 2.5), NAME = c("one", "two"), area_mdm = c(NA_real_, NA_real_)), 2))
})

test_that("tables of several shapefiles join row after row, typed by the last one", {
  local_workdir()
  write_points("a.shp", 1:2, 1:2)
  write_points("b.shp", 1:3, 1:3)
  write_dbf("a.dbf", id_name, pts_rows[1:2])
  write_dbf("b.dbf", dbf_fields(c("ID", "NAME"), c("C", "C"), c(3, 6)), list(c("x", "p"), c("1.5e3", "q"), c("7", "r")))
  write_dbf("c.dbf", id_name, pts_rows)  # no main file: readDbfFile never sees it
  expect_identical(read_dbf(NULL),
                   frame(list(ID = c("1", "2.5", "x", "1.5", "7"), NAME = c("one", "two", "p", "q", "r")), 5))
  file.rename("b.dbf", "b.txt")
  write_dbf("b.dbf", id_name, list(c("1.5e3", "p")))
  expect_identical(read_dbf(NULL)$ID, c(1, 2.5, 1500))
  # The older reader joins every table of the directory, text as it stands.
  expect_identical(read_old(NULL), list(ID = c("1", "2.5", "1.5e3", "1", "2.5", ""),
                                        NAME = c("one", "two", "p", "one", "two", "three")))
})

test_that("readDbfFile failures print their lines and return their list", {
  here <- "Error: Occured in readDbfFile().\n"
  join <- "Error: Occured in readDbfFile() in dbfFileParser\n"
  with_table <- function(type, name = "a") { write_shp(paste0(name, ".shp"), type); write_dbf(paste0(name, ".dbf"), id_name) }
  cases <- list(
    list(what = "empty directory", name = NULL, len = 2, files = function() NULL,
         lines = paste0("Error: Couldn't find any .shp file in current directory.\n", here)),
    list(what = "missing named file", name = "none", len = 2, files = function() write_dbf("none.dbf", id_name),
         lines = paste0("Error: Opening shape file in C function.\n",
                        "Error: Make sure there is a corresponding .shp file for the specified .dbf file.\n", here)),
    list(what = "short header", name = "h", len = 2, files = function() writeBin(shp_bytes(1)[1:40], "h.shp"),
         lines = paste0("Error: Reading shape file in shapeParser\nError: Reading .shp file header in C function.\n", here)),
    list(what = "point and polygon files", name = NULL, len = 2, files = function() { with_table(1, "a"); with_table(5, "b") },
         lines = paste0("Error: Multiple shape files have different shape types.\n", here)),
    list(what = "PolygonZ file", name = "z", len = 2, files = function() with_table(15, "z"),
         lines = paste0("Error: Unrecognized shape type.\n", here)),
    list(what = "PointZ file", name = NULL, len = 2, files = function() with_table(11, "z"),
         lines = paste0("Error: Unrecognized shape type.\n", here)),
    list(what = "named file without table", name = "pts", len = 1, files = function() write_shp("pts.shp", 1),
         lines = "Error: Couldn't find .dbf file for pts.shp\n"),
    list(what = "table differing in case", name = NULL, len = 2,
         files = function() { write_shp("Pts.shp", 1); write_dbf("Pts.DBF", id_name) },
         lines = "Error: Couldn't find .dbf file for Pts.shp\n"),
    list(what = "table header too short", name = "a", len = 1, files = function() { write_shp("a.shp", 1); writeBin(raw(31), "a.dbf") },
         lines = paste0("Error: Reading dbf file header in C function.\n", here)),
    list(what = "table truncated", name = "a", len = 1,
         files = function() { write_shp("a.shp", 1); writeBin(head(dbf_bytes(id_name, pts_rows), -5), "a.dbf") },
         lines = paste0("Error: Reading dbf fields in C function.\n", here)),
    list(what = "tables with different field counts", name = NULL, len = 1,
         files = function() { with_table(1, "a"); write_shp("b.shp", 1); write_dbf("b.dbf", id_name[1, ]) },
         lines = paste0("Error: Multiple .dbf files have varying number of fields.\n", join)),
    list(what = "tables with other field names", name = NULL, len = 1,
         files = function() { with_table(1, "a"); write_shp("b.shp", 1); write_dbf("b.dbf", dbf_fields(c("ID", "NAMES"), c("N", "C"), c(5, 6))) },
         lines = paste0("Error: Multiple .dbf files have varying field names.\n", join))
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(read_dbf(case$name), failure_list(case$len), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("readDbfFileOLD failures print their lines and return their list", {
  join <- "Error: Occured in readDbfFile() in dbfFileParser\n"
  cases <- list(
    list(what = "empty directory", name = NULL, len = 2, files = function() write_points("a.shp", 1, 1),
         lines = "Error: Couldn't find a .dbf file.\n"),
    list(what = "missing named file", name = "none", len = 2, files = function() NULL,
         lines = "Error: Opening dbf file in C function.\n"),
    list(what = "table header too short", name = NULL, len = 1, files = function() writeBin(raw(3), "a.dbf"),
         lines = "Error: Reading dbf file header in C function.\n"),
    list(what = "header length below 33", name = "a", len = 1, files = function() write_dbf("a.dbf", id_name, header_length = 20),
         lines = "Error: Reading dbf file header in C function.\n"),
    list(what = "table truncated", name = "a", len = 1, files = function() writeBin(head(dbf_bytes(id_name, pts_rows), -2), "a.dbf"),
         lines = "Error: Reading dbf fields in C function.\n"),
    list(what = "tables with different field counts", name = NULL, len = 1,
         files = function() { write_dbf("a.dbf", id_name); write_dbf("b.dbf", id_name[2, ]) },
         lines = paste0("Error: Multiple .dbf files have varying number of fields.\n", join)),
    list(what = "tables with fields in another order", name = NULL, len = 1,
         files = function() { write_dbf("a.dbf", id_name); write_dbf("b.dbf", id_name[2:1, ]) },
         lines = paste0("Error: Multiple .dbf files have varying field names.\n", join))
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(expect_identical(read_old(case$name), failure_list(case$len), info = case$what),
                     case$lines, info = case$what)
    })
  }
})

test_that("files that are listed but cannot be opened fail with their lines", {
  local_workdir()
  write_points("p.shp", 1, 1)
  write_dbf("p.dbf", id_name, pts_rows[1])
  Sys.chmod("p.dbf", "000")
  on.exit(Sys.chmod("p.dbf", "644"))
  skip_if(file.access("p.dbf", 4) == 0, "files stay readable for this user")
  expect_printed(expect_identical(read_dbf(NULL), failure_list(1)),
                 "Error: Opening dbf file in C function.\nError: Occured in readDbfFile().\n")
  expect_printed(expect_identical(read_old(NULL), failure_list(2)), "Error: Opening dbf file in C function.\n")
  Sys.chmod("p.shp", "000")
  on.exit(Sys.chmod("p.shp", "644"), add = TRUE)
  expect_printed(expect_identical(.Call("getPartAreas", PACKAGE = "quadrix"), failure_list(2)),
                 "Error: Opening shape file in C function.\n")
})

test_that("deleted records are reported and kept as ordinary rows", {
  local_workdir()
  write_points("p.shp", 1:2, 1:2)
  write_dbf("p.dbf", id_name, pts_rows[1:2], flags = c("*", " "))
  d <- expect_printed(read_dbf("p"), "Warning: Encountered deleted record.\n")
  expect_identical(d$ID, c(1, 2.5))
})

test_that("texts not valid in the session's encoding reach R marked latin1", {
  local_workdir()
  write_points("p.shp", 1:3, 1:3)
  f <- dbf_fields(c("NAME", "N\xc9"), c("C", "C"), c(8, 4))
  # Latin-1 bytes, a valid UTF-8 text, plain ASCII.
  write_dbf("p.dbf", f, list(c("caf\xe9", "a"), c("caf\u00e9", "b"), c("cafe", "c")))
  for (got in list(read_dbf("p"), read_old("p"), .Call("readShapeFile", "p", PACKAGE = "quadrix")$att.data)) {
    name <- got$NAME
    if (l10n_info()$`UTF-8`) {
      expect_identical(Encoding(name), c("latin1", "unknown", "unknown"))
      expect_identical(enc2utf8(name), c("caf\u00e9", "caf\u00e9", "cafe"))
    }
    expect_identical(nchar(name, type = "bytes"), c(4L, 5L, 4L))
    expect_true(all(validEnc(name)))
    expect_identical(enc2utf8(names(got)[2]), "N\u00c9")
  }
})

test_that("the attribute entry points are safe while R collects garbage at every allocation", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(0, 0, 2))))
  write_dbf("g.dbf", id_name, pts_rows)
  ref <- list(read_dbf("g"), read_old("g"))
  gctorture(TRUE)
  got <- tryCatch(list(read_dbf("g"), read_old("g")), finally = gctorture(FALSE))
  expect_identical(got, ref)
  expect_identical(ref[[1]]$area_mdm, c(1, 4, NA))
})

test_that("arguments that name no shapefile are refused before anything is read", {
  local_workdir()
  msg <- "argument 'fileNamePrefix' must be NULL or a character vector naming a shapefile"
  for (bad in list(1, NA_character_, character(0))) {
    expect_error(read_dbf(bad), msg, fixed = TRUE)
    expect_error(read_old(bad), msg, fixed = TRUE)
  }
})

test_that("the real tables read as an independent reader reads them", {
  skip_if_not_installed("foreign")
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids")
  for (base in c("nc", "nc_borders", "nc_centroids")) {
    d <- read_dbf(base)
    old <- read_old(base)
    ref <- foreign::read.dbf(paste0(base, ".dbf"), as.is = TRUE)
    expect_identical(names(old), names(ref), info = base)
    for (j in names(ref)) {
      if (is.character(ref[[j]])) {
        expect_identical(d[[j]], ref[[j]], info = paste(base, j))
      } else {
        expect_equal(d[[j]], as.numeric(ref[[j]]), tolerance = 1e-15, info = paste(base, j))
        expect_equal(as.numeric(old[[j]]), as.numeric(ref[[j]]), tolerance = 1e-15, info = paste(base, j))
      }
    }
    measure <- setdiff(names(d), names(ref))
    expect_identical(measure, switch(base, nc = "area_mdm", nc_borders = "length_mdm", nc_centroids = character(0)))
    if (length(measure))
      expect_identical(d[[measure]], .Call("getRecordShapeSizes", base, PACKAGE = "quadrix"), info = base)
  }
})

test_that("blank and all-* numbers are NA where numbers are read, texts where texts are", {
  local_workdir()
  write_points("p.shp", 1:5, 1:5)
  f <- dbf_fields(c("N", "F", "C"), c("N", "F", "C"), c(6, 8, 4))
  write_dbf("p.dbf", f, list(c("", "********", "*"), c("******", "  ", "  "), c("*", "1.5", "**"),
                             c("-2", "*1", "x"), c(" 0 ", "***", "")))
  numbers <- frame(list(N = c(NA, NA, NA, -2, 0), F = c(NA, NA, 1.5, 0, NA),
                        C = c("*", "", "**", "x", "")), 5)
  expect_identical(read_dbf("p"), numbers)
  expect_identical(.Call("readShapeFile", "p", PACKAGE = "quadrix")$att.data, numbers)
  expect_identical(read_shapes("p", quiet = TRUE)$att.data, numbers)
  # The product reader: a text that is not a number is NA with a warning
  # naming the field, and blank text is missing.
  w <- expect_warning(d <- read_attributes("p"), class = "quadrix_file_warning")
  expect_identical(conditionMessage(w),
                   "p.dbf: field F holds 1 value that is not a number (the first, \"*1\", in record 4); read as NA.")
  expect_identical(c(w$field, w$record), c("F", "4"))
  expect_identical(d, data.frame(N = c(NA, NA, NA, -2, 0), F = c(NA, NA, 1.5, NA, NA),
                                 C = c("*", NA, "**", "x", NA)))
  # The older reader gives the texts as they stand.
  expect_identical(read_old("p"), list(N = c("", "******", "*", "-2", "0"), F = c("********", "", "1.5", "*1", "***"),
                                       C = c("*", "", "**", "x", "")))
  skip_if_not_installed("foreign")
  expect_identical(as.numeric(foreign::read.dbf("p.dbf", as.is = TRUE)$N), numbers$N)
})

test_that("a table whose rows differ from its main file's records says so", {
  poly <- function(file, n) write_shp(file, 5, lapply(seq_len(n), function(i) rec_poly(square(i, 0))))
  cases <- list(
    list(what = "no rows beside 3 polygons", files = function() { poly("nc.shp", 3); write_dbf("nc.dbf", id_name) },
         name = "nc", dbf = "Warning: nc.dbf has 0 rows but the main file has 3 records.\n",
         shp = "Warning: nc.dbf has 0 rows but the main file has 3 records.\n"),
    list(what = "more rows than polygons", files = function() { poly("g.shp", 1); write_dbf("g.dbf", id_name, pts_rows[1:2]) },
         name = "g", dbf = "Warning: g.dbf has 2 rows but the main file has 1 records.\n",
         shp = "Warning: g.dbf has 2 rows but the main file has 1 records.\n"),
    list(what = "two files, one short", name = NULL,
         files = function() { poly("a.shp", 2); poly("b.shp", 2); write_dbf("a.dbf", id_name, pts_rows[1:2]); write_dbf("b.dbf", id_name, pts_rows[1]) },
         dbf = "Warning: The .dbf files have 3 rows but the main files have 4 records.\n",
         shp = "Warning: b.dbf has 1 rows but the main file has 2 records.\n"),
    list(what = "two files, one short and one long", name = NULL,
         files = function() { poly("a.shp", 1); poly("b.shp", 2); write_dbf("a.dbf", id_name, pts_rows[1:2]); write_dbf("b.dbf", id_name, pts_rows[1]) },
         dbf = "",
         shp = paste0("Warning: a.dbf has 2 rows but the main file has 1 records.\n",
                      "Warning: b.dbf has 1 rows but the main file has 2 records.\n")),
    list(what = "matching counts", files = function() { poly("g.shp", 2); write_dbf("g.dbf", id_name, pts_rows[1:2]) },
         name = "g", dbf = "", shp = ""),
    # readDbfFile reads no point record, so it does not count them.
    list(what = "a point file", files = function() { write_points("p.shp", 1:3, 1:3); write_dbf("p.dbf", id_name, pts_rows[1]) },
         name = "p", dbf = "", shp = "Warning: p.dbf has 1 rows but the main file has 3 records.\n")
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      expect_printed(read_dbf(case$name), case$dbf, info = case$what)
      expect_printed(.Call("readShapeFile", case$name, PACKAGE = "quadrix"), case$shp, info = case$what)
    })
  }
  local_workdir()
  poly("nc.shp", 3)
  write_dbf("nc.dbf", id_name)
  expect_warning(d <- read_attributes("nc", quiet = TRUE), "nc.dbf has 0 rows but the main file has 3 records.",
                 fixed = TRUE)
  expect_identical(nrow(d), 0L)
  expect_warning(m <- read_shapes("nc", quiet = TRUE), "nc.dbf has 0 rows but the main file has 3 records.",
                 fixed = TRUE)
  expect_length(m$Shapes, 3)
})

test_that("the table read without its measure column is readDbfFile's table, lines and failures", {
  # readDbfTable serves design frames: the same reading as readDbfFile, the
  # measure column left out but the records still walked and checked, so
  # that every line (row counts, null records, faults) and failure stays.
  read_table <- function(name) .Call("readDbfTable", name, PACKAGE = "quadrix")
  poly <- function(file, n, type = 5) write_shp(file, type, lapply(seq_len(n), function(i) rec_poly(square(i, 0), type = type)))
  cases <- list(
    list(what = "points", name = "p", files = function() { write_points("p.shp", 1:3, 1:3); write_dbf("p.dbf", id_name, pts_rows) }),
    list(what = "polygons with a null record", name = "g",
         files = function() { write_shp("g.shp", 5, list(rec_poly(square(0, 0, 2)), rec_null(), rec_poly(square(0, 0)))); write_dbf("g.dbf", id_name, pts_rows) }),
    list(what = "lines, fewer rows than records", name = "l",
         files = function() { poly("l.shp", 3, type = 3); write_dbf("l.dbf", id_name, pts_rows[1:2]) }),
    list(what = "two polygon files, counts differ", name = NULL,
         files = function() { poly("a.shp", 2); poly("b.shp", 2); write_dbf("a.dbf", id_name, pts_rows[1:2]); write_dbf("b.dbf", id_name, pts_rows[1]) }),
    list(what = "a part start past the vertices", name = "c",
         files = function() { write_shp("c.shp", 5, list(rec_poly(square(0, 0)), rec_poly(square(0, 0), starts = 7))); write_dbf("c.dbf", id_name, pts_rows[1:2]) }),
    list(what = "no table beside a named file", name = "n", files = function() poly("n.shp", 1)),
    list(what = "a table that cannot be read", name = "t",
         files = function() { poly("t.shp", 1); writeBin(as.raw(3), "t.dbf") }),
    list(what = "no main file", name = NULL, files = function() write_dbf("x.dbf", id_name, pts_rows))
  )
  for (case in cases) {
    local({
      local_workdir()
      case$files()
      full_out <- utils::capture.output(full <- read_dbf(case$name))
      table_out <- utils::capture.output(table <- read_table(case$name))
      expect_identical(table_out, full_out, info = case$what)
      if (is.data.frame(full)) {
        kept <- setdiff(names(full), c("length_mdm", "area_mdm"))
        expect_identical(table, full[kept], info = case$what)
        expect_identical(names(table), names(read_old(if (is.null(case$name)) NULL else case$name)),
                         info = case$what)
      } else {
        expect_identical(table, full, info = case$what)
      }
    })
  }
})

test_that("a design frame from a shapefile carries the table without a measure column", {
  local_workdir()
  write_shp("g.shp", 5, list(rec_poly(square(0, 0, 2)), rec_poly(square(3, 0))))
  write_dbf("g.dbf", id_name, pts_rows[1:2])
  fr <- design_frame("g.shp", quiet = TRUE)
  full <- read_dbf("g")
  expect_identical(as.list(fr$data), as.list(full[c("ID", "NAME")]))
  expect_identical(nrow(fr$data), 2L)
  # Lines of the reading come as they did: a table short of the records warns.
  write_dbf("g.dbf", id_name, pts_rows[1])
  expect_warning(design_frame("g.shp", quiet = TRUE), "g.dbf has 1 rows but the main file has 2 records.",
                 fixed = TRUE)
  # A stored column that bears a measure column's name is the table's own.
  for (kind in list(list(type = 5, name = "area_mdm"), list(type = 3, name = "length_mdm"))) {
    rec <- function(x0) rec_poly(if (kind$type == 5) square(x0, 0) else cbind(c(x0, x0 + 1), c(0, 0)),
                                 type = kind$type)
    write_shp("m.shp", kind$type, list(rec(0), rec(3)))
    write_dbf("m.dbf", dbf_fields(c("ID", kind$name), c("N", "N"), c(5, 5)), list(c("1", "7"), c("2", "8")))
    fr <- design_frame("m.shp", quiet = TRUE)
    expect_identical(as.list(fr$data), setNames(list(c(1, 2), c(7, 8)), c("ID", kind$name)), info = kind$name)
  }
})

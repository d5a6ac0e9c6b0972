# writeShapeFile: point main file, index file, projection copy and the
# dBASE table written beside them.

write_shapefile <- function(x, y, columns = list(ID = seq_along(x)), base = "out", prj = NULL,
                            names = base::names(columns)) {
  .Call("writeShapeFile", x, y, prj, names, unname(columns), base, PACKAGE = "quadrix")
}

# The parts of a written dBASE table, read byte by byte.
dbf_layout <- function(path) {
  b <- readBin(path, raw(), file.info(path)$size)
  u16 <- function(i) as.integer(b[i]) + 256L * as.integer(b[i + 1])
  hl <- u16(9)
  rl <- u16(11)
  n <- readBin(b[5:8], integer(), size = 4, endian = "little")
  desc <- lapply(seq_len((hl - 33) %/% 32), function(k) b[32 * k + 1:32])
  records <- lapply(seq_len(n), function(r) b[hl + (r - 1) * rl + seq_len(rl)])
  list(version = as.integer(b[1]), date = as.integer(b[2:4]), num_records = n,
       header_length = hl, record_length = rl,
       name = vapply(desc, function(d) rawToChar(d[1:11][d[1:11] != 0]), ""),
       name_bytes = lapply(desc, function(d) d[1:11]),
       type = vapply(desc, function(d) rawToChar(d[12][d[12] != 0]), ""),
       width = vapply(desc, function(d) as.integer(d[17]), 1L),
       decimals = vapply(desc, function(d) as.integer(d[18]), 1L),
       reserved_zero = all(vapply(desc, function(d) all(d[c(13:16, 19:32)] == 0), TRUE)),
       header_rest = b[13:32], terminator = b[hl], records = records,
       eof = b[length(b)], size_agrees = length(b) == hl + n * rl + 1)
}

# The bytes of field k in every record.
field_bytes <- function(layout, k) {
  start <- 1 + sum(layout$width[seq_len(k - 1)])
  lapply(layout$records, function(r) r[start + seq_len(layout$width[k])])
}
field_texts <- function(layout, k) vapply(field_bytes(layout, k), rawToChar, "")

today_bytes <- function() {
  d <- as.POSIXlt(Sys.time())
  c(d$year %% 256, d$mon + 1, d$mday)
}

# The index file the main file of these points has: the main header with
# the index's own length, then (offset, 10) per record, in 16-bit words.
shx_expected <- function(shp, n) {
  head <- shp[1:100]
  head[25:28] <- int_be(50 + 4 * n)
  c(head, int_be(rbind(50 + 14 * seq(0, length.out = n), rep(10, n))))
}

test_that("main and index files hold the points byte for byte", {
  cases <- list(
    list(what = "two points", x = c(1, 3), y = c(2, -4), box = c(1, -4, 3, 2), sizes = c(156, 116)),
    list(what = "one point", x = 5.5, y = -2.25, box = c(5.5, -2.25, 5.5, -2.25), sizes = c(128, 108)),
    list(what = "unsorted points keep their order", x = c(9, -1, 4, 0), y = c(0, 7, -3, 1),
         box = c(-1, -3, 9, 7)),
    list(what = "NaN and NA never become bounds", x = c(NaN, 2, 5), y = c(1, NA, 3), box = c(2, 1, 5, 3)),
    list(what = "no number at all gives a zero box", x = c(NA, NaN), y = c(NaN, NA), box = c(0, 0, 0, 0)),
    list(what = "a longer y is used up to the length of x", x = c(1, 2), y = c(3, 4, -100),
         box = c(1, 3, 2, 4)),
    list(what = "no points", x = numeric(0), y = numeric(0), box = c(0, 0, 0, 0), sizes = c(100, 100))
  )
  for (case in cases) {
    local({
      local_workdir()
      writeBin(as.raw(1:250), "out.shp")  # replaced, not appended to
      n <- length(case$x)
      expect_null(write_shapefile(case$x, case$y))
      recs <- lapply(seq_len(n), function(i) rec_point(case$x[i], case$y[i]))
      shp <- shp_bytes(1, recs, box = case$box)
      expect_identical(readBin("out.shp", raw(), 1e4), shp, info = case$what)
      expect_identical(readBin("out.shx", raw(), 1e4), shx_expected(shp, n), info = case$what)
      expect_identical(shp_header("out.shp")$file_length, as.integer(50 + 14 * n), info = case$what)
      if (!is.null(case$sizes))
        expect_identical(unname(file.size(c("out.shp", "out.shx"))), case$sizes, info = case$what)
      expect_identical(vapply(shp_records("out.shp"), `[[`, 1L, "number"), seq_len(n), info = case$what)
      expect_identical(sort(list.files()), c("out.cpg", "out.dbf", "out.shp", "out.shx"), info = case$what)
    })
  }
})

test_that("the ID/NAME/OK table is written byte for byte", {
  local_workdir()
  before <- today_bytes()
  write_shapefile(c(1, 3), c(2, -4), list(ID = c(7L, 12L), NAME = c("a", "bcd"), OK = c(TRUE, FALSE)))
  after <- today_bytes()
  got <- readBin("out.dbf", raw(), 1e4)
  expected <- dbf_bytes(dbf_fields(c("ID", "NAME", "OK"), c("N", "C", "L"), c(2, 3, 1)),
                        list(c("7", "a", "T"), c("12", "bcd", "F")))
  # Everything but the date of writing, which is today's local date.
  expect_identical(got[-(2:4)], expected[-(2:4)])
  expect_true(identical(as.integer(got[2:4]), as.integer(before)) ||
                identical(as.integer(got[2:4]), as.integer(after)))
  d <- dbf_layout("out.dbf")
  expect_identical(c(d$header_length, d$record_length), c(129L, 7L))
  expect_identical(d$records, list(charToRaw(" 7 a  T"), charToRaw(" 12bcdF")))
})

test_that("each column type gets its field type, width, decimals and texts", {
  latin1 <- strrep("\xe9", 300)
  Encoding(latin1) <- "latin1"
  latin1_short <- "caf\xe9"
  Encoding(latin1_short) <- "latin1"
  cases <- list(
    list(what = "doubles with 15 decimals", col = c(3.25, -10), type = "F", width = 19L, decimals = 15L,
         texts = c("3.250000000000000  ", "-10.000000000000000")),
    list(what = "non-finite doubles are blank", col = c(NA, NaN, 1, Inf, -Inf), type = "F", width = 17L,
         decimals = 15L, texts = c(strrep(" ", 17), strrep(" ", 17), "1.000000000000000",
                                   strrep(" ", 17), strrep(" ", 17))),
    list(what = "a column of non-finite doubles keeps one blank, without decimals", col = c(NA_real_, NaN),
         type = "F", width = 1L, decimals = 0L, texts = c(" ", " ")),
    list(what = "decimals leave room for a digit and the point", col = c(NA, 0.5), type = "F", width = 17L,
         decimals = 15L, texts = c(strrep(" ", 17), "0.500000000000000")),
    list(what = "the widest fixed double fits", col = c(1e238, 2), type = "F", width = 255L, decimals = 15L,
         texts = c(sprintf("%.15f", 1e238), format("2.000000000000000", width = 255))),
    list(what = "wider doubles take an exponent form", col = c(2e239, -1.2345678901234567e250, 2.5e300),
         type = "F", width = 24L, decimals = 6L,
         texts = format(c("2e+239", "-1.2345678901234567e+250", "2.5e+300"), width = 24)),
    list(what = "integers, NA blank", col = c(5L, NA, -300L), type = "N",
         width = 4L, decimals = 0L, texts = c("5   ", "    ", "-300")),
    list(what = "integers all NA keep one blank", col = c(NA_integer_, NA), type = "N", width = 1L,
         decimals = 0L, texts = c(" ", " ")),
    list(what = "strings, NA blank", col = c("abc", NA, ""), type = "C", width = 3L,
         decimals = 0L, texts = c("abc", "   ", "   ")),
    list(what = "empty strings keep one blank", col = c("", ""), type = "C", width = 1L, decimals = 0L,
         texts = c(" ", " ")),
    list(what = "strings all NA keep one blank", col = c(NA_character_, NA), type = "C", width = 1L,
         decimals = 0L, texts = c(" ", " ")),
    list(what = "long strings are cut to 255 bytes", col = c(strrep("x", 300), "y"), type = "C",
         width = 255L, decimals = 0L, texts = c(strrep("x", 255), format("y", width = 255))),
    list(what = "long UTF-8 strings are cut before a character", col = c(strrep("\u00e9", 200), "y"),
         type = "C", width = 254L, decimals = 0L,
         texts = c(strrep("\u00e9", 127), format("y", width = 254))),
    list(what = "latin1 strings are written as UTF-8, cut before a character", col = c(latin1, "y"),
         type = "C", width = 254L, decimals = 0L, texts = c(strrep("\u00e9", 127), format("y", width = 254))),
    list(what = "latin1 and UTF-8 strings side by side are all UTF-8", col = c(latin1_short, "\u00f1and\u00fa", "a"),
         type = "C", width = 7L, decimals = 0L, texts = c("caf\u00e9  ", "\u00f1and\u00fa", "a      ")),
    list(what = "logicals, NA blank", col = c(TRUE, NA, FALSE), type = "L", width = 1L, decimals = 0L,
         texts = c("T", " ", "F")),
    list(what = "complex columns are blank F fields", col = c(1i, 2 + 0i), type = "F", width = 1L,
         decimals = 0L, texts = c(" ", " "))
  )
  for (case in cases) {
    local({
      local_workdir()
      n <- length(case$col)
      expect_printed(write_shapefile(as.double(seq_len(n)), rep(0, n), list(A = 1:n, V = case$col)), "",
                     info = case$what)
      d <- dbf_layout("out.dbf")
      expect_identical(d$type, c("N", case$type), info = case$what)
      expect_identical(d$width[2], case$width, info = case$what)
      expect_identical(d$decimals[2], case$decimals, info = case$what)
      expect_identical(d$record_length, 1L + d$width[1] + case$width, info = case$what)
      expect_true(d$size_agrees, info = case$what)
      got <- vapply(field_bytes(d, 2), function(b) { s <- rawToChar(b); Encoding(s) <- "UTF-8"; s }, "")
      expect_identical(got, case$texts, info = case$what)
      expect_identical(readBin("out.cpg", raw(), 100), charToRaw("UTF-8"), info = case$what)
    })
  }
})

test_that("field names keep at most 10 bytes and never a part of a character", {
  local_workdir()
  nm <- c("ABCDEFGHIJKL", "short", "abcdefghi\u00e9z", "")
  write_shapefile(1, 1, list(1L, 2L, 3L, 4L), names = nm)
  d <- dbf_layout("out.dbf")
  expect_identical(d$name, c("ABCDEFGHIJ", "short", "abcdefghi", ""))
  expect_identical(d$name_bytes[[2]], c(charToRaw("short"), raw(6)))
  expect_true(d$reserved_zero)
  expect_identical(d$header_rest, c(raw(17), as.raw(27), raw(2)))
})

test_that("a column of a type without a field is refused before any file is made", {
  cases <- list(
    list(what = "a factor and a list", columns = list(F = factor(c("a", "b")), ID = 1:2, L = list(1, "a")), bad = 2),
    list(what = "a list after good columns", columns = list(ID = 1:2, S = c("a", "b"), L = list(1, "a")), bad = 1),
    list(what = "a raw column", columns = list(R = as.raw(1:2)), bad = 1)
  )
  for (case in cases) {
    local({
      local_workdir()
      writeBin(charToRaw("src"), "src.prj")
      expect_printed(expect_null(write_shapefile(c(1, 2), c(3, 4), case$columns, prj = "src")),
                     strrep("Error: Invalid field type for dbf file.\nError: Occurred in dbfFileParser\n", case$bad),
                     info = case$what)
      expect_identical(list.files(), "src.prj", info = case$what)
    })
  }
})

test_that("text marked as bytes is refused, naming the column, before any file is made", {
  local_workdir()
  b <- "caf\xe9"
  Encoding(b) <- "bytes"
  expect_error(write_shapefile(1, 2, list(ID = 1L, NAME = b)),
               "argument 'columns' holds text of unknown (\"bytes\") encoding in 'NAME': it cannot be written as UTF-8",
               fixed = TRUE)
  expect_identical(list.files(), character(0))
})

test_that("no rows give a table of one-byte fields", {
  local_workdir()
  write_shapefile(numeric(0), numeric(0), list(I = integer(0), D = double(0), S = character(0)))
  d <- dbf_layout("out.dbf")
  expect_identical(d$num_records, 0L)
  expect_identical(d$width, c(1L, 1L, 1L))
  expect_identical(d$decimals, c(0L, 0L, 0L))
  expect_identical(c(d$header_length, d$record_length), c(129L, 4L))
  expect_identical(c(d$terminator, d$eof), as.raw(c(0x0D, 0x1A)))
  expect_true(d$size_agrees)
})

test_that("tables the format cannot hold are refused before any file is made", {
  wide <- strrep("w", 255)
  cases <- list(
    list(what = "2047 fields", columns = rep(list(1L), 2047), ok = FALSE,
         lines = "Error: Too many fields for dbf file.\nError: Occurred in dbfFileParser\n"),
    list(what = "2046 fields", columns = rep(list(1L), 2046), ok = TRUE, header = 32L * 2046L + 33L,
         record = 2047L),
    list(what = "records of 65536 bytes", columns = rep(list(wide), 257), ok = FALSE,
         lines = "Error: Records too long for dbf file.\nError: Occurred in dbfFileParser\n"),
    list(what = "records of 65281 bytes", columns = rep(list(wide), 256), ok = TRUE,
         header = 32L * 256L + 33L, record = 65281L)
  )
  for (case in cases) {
    local({
      local_workdir()
      nm <- sprintf("F%d", seq_along(case$columns))
      if (case$ok) {
        expect_printed(write_shapefile(1, 2, case$columns, names = nm), "", info = case$what)
        d <- dbf_layout("out.dbf")
        expect_identical(c(d$header_length, d$record_length), c(case$header, case$record), info = case$what)
        expect_true(d$size_agrees, info = case$what)
      } else {
        expect_printed(write_shapefile(1, 2, case$columns, names = nm), case$lines, info = case$what)
        expect_identical(list.files(all.files = TRUE, no.. = TRUE), character(0), info = case$what)
      }
    })
  }
})

test_that("bad arguments are R errors naming them, before any file is made", {
  big <- 1e10:(1e10 + 2e8)  # held compactly by R: its length is what counts
  cases <- list(
    list(args = list(1:2, c(1, 2)), msg = "argument 'x' must be a double vector"),
    list(args = list(c(1, 2), c("1", "2")), msg = "argument 'y' must be a double vector"),
    list(args = list(c(1, 2), 1), msg = "argument 'y' must be at least as long as 'x'"),
    list(args = list(big, big, NULL, "a", list(1L)), msg = "argument 'x' has more points than a shapefile can hold"),
    list(args = list(1, 1, 5), msg = "argument 'prj' must be NULL or a character vector naming a projection file"),
    list(args = list(1, 1, NA_character_), msg = "argument 'prj' must be NULL or a character vector naming a projection file"),
    list(args = list(1, 1, NULL, 1), msg = "argument 'names' must be a character vector"),
    list(args = list(1, 1, NULL, "a", 1L), msg = "argument 'columns' must be a list"),
    list(args = list(1, 1, NULL, character(0), list()), msg = "argument 'columns' must hold at least one column"),
    list(args = list(1, 1, NULL, "a", list(1L, 2L)), msg = "argument 'names' must hold one name per column of 'columns'"),
    list(args = list(1, 1, NULL, c("a", "b", "c"), list(1L, 2L)), msg = "argument 'names' must hold one name per column of 'columns'"),
    list(args = list(c(1, 2), c(1, 2), NULL, c("a", "b"), list(1:2, 1:3)), msg = "argument 'columns' must hold columns of one length"),
    list(args = list(c(1, 2), c(1, 2), NULL, "a", list(1L)), msg = "argument 'columns' must hold one value per point of 'x' in every column"),
    list(args = list(1, 1, NULL, "a", list(1L), NULL), msg = "argument 'base' must be a non-empty character vector"),
    list(args = list(1, 1, NULL, "a", list(1L), NA_character_), msg = "argument 'base' must be a non-empty character vector")
  )
  defaults <- list(1, 1, NULL, "ID", list(1L), "out")
  for (case in cases) {
    local({
      local_workdir()
      args <- defaults
      for (i in seq_along(case$args)) args[i] <- list(case$args[[i]])
      expect_error(.Call("writeShapeFile", args[[1]], args[[2]], args[[3]], args[[4]], args[[5]], args[[6]],
                         PACKAGE = "quadrix"),
                   case$msg, fixed = TRUE, info = case$msg)
      expect_identical(list.files(all.files = TRUE, no.. = TRUE), character(0), info = case$msg)
    })
  }
})

test_that("the projection file is copied byte for byte, even onto itself", {
  local_workdir()
  content <- as.raw(c(0:255, 10, 0, 13))
  writeBin(content, "src.prj")
  write_shapefile(c(1, 2), c(3, 4), prj = "src")
  expect_identical(readBin("out.prj", raw(), 1e4), content)
  expect_true(file.exists("out.dbf"))

  write_shapefile(c(1, 2), c(3, 4), prj = "out")
  expect_identical(readBin("out.prj", raw(), 1e4), content)

  writeBin(raw(0), "empty.prj")
  write_shapefile(1, 2, base = "e", prj = "empty")
  expect_identical(file.size("e.prj"), 0)
})

test_that("failures print their lines and stop where they happen", {
  full <- file.exists("/dev/full")
  shp_create <- "Error: Creating shape file to write to in C function.\nError: Occured in shapeParser\n"
  shp_write <- "Error: Writing to shape file in C function.\nError: Occured in shapeParser\n"
  cases <- list(
    list(what = "no prj argument", setup = function() NULL, prj = NULL, lines = "",
         files = c("out.cpg", "out.dbf", "out.shp", "out.shx")),
    list(what = "missing folder", setup = function() NULL, base = "nodir/out", lines = shp_create,
         files = character(0)),
    list(what = "index file cannot be made", setup = function() dir.create("out.shx"), lines = shp_create,
         files = c("out.shp", "out.shx")),
    list(what = "missing projection file", setup = function() NULL, prj = "nothere",
         lines = "Error: Opening projection file in C function.\nError: Occured in shapeParser\n",
         files = c("out.shp", "out.shx")),
    list(what = "unreadable projection file", setup = function() dir.create("src.prj"), prj = "src",
         lines = "Error: Opening projection file in C function.\nError: Occured in shapeParser\n",
         files = c("out.shp", "out.shx", "src.prj")),
    list(what = "projection copy cannot be made", setup = function() { writeBin(charToRaw("P"), "src.prj"); dir.create("out.prj") },
         prj = "src", lines = "Error: Creating .prj file to write to in C function.\nError: Occured in shapeParser\n",
         files = c("out.prj", "out.shp", "out.shx", "src.prj")),
    list(what = "table cannot be made", setup = function() dir.create("out.dbf"),
         lines = "Error: Creating dbf file to write to in C function.\nError: Occured in shapeParser\n",
         files = c("out.dbf", "out.shp", "out.shx")),
    list(what = "main file write fails", setup = function() file.symlink("/dev/full", "out.shp"), needs_full = TRUE,
         lines = shp_write, files = c("out.shp", "out.shx")),
    list(what = "index file write fails", setup = function() file.symlink("/dev/full", "out.shx"), needs_full = TRUE,
         lines = shp_write, files = c("out.shp", "out.shx")),
    list(what = "projection write fails", setup = function() { writeBin(charToRaw("P"), "src.prj"); file.symlink("/dev/full", "out.prj") },
         prj = "src", needs_full = TRUE, lines = shp_write, files = c("out.prj", "out.shp", "out.shx", "src.prj")),
    list(what = "table write fails", setup = function() file.symlink("/dev/full", "out.dbf"), needs_full = TRUE,
         lines = "Error: Writing dbf file in dbfFileParser\n", files = c("out.dbf", "out.shp", "out.shx")),
    list(what = "code page file cannot be made", setup = function() dir.create("out.cpg"),
         lines = "Error: Creating .cpg file to write to in C function.\nError: Occurred in dbfFileParser\n",
         files = c("out.cpg", "out.dbf", "out.shp", "out.shx")),
    list(what = "code page file write fails", setup = function() file.symlink("/dev/full", "out.cpg"), needs_full = TRUE,
         lines = "Error: Writing .cpg file in dbfFileParser\n", files = c("out.cpg", "out.dbf", "out.shp", "out.shx"))
  )
  for (case in cases) {
    if (isTRUE(case$needs_full) && !full) next
    local({
      local_workdir()
      case$setup()
      base <- if (is.null(case$base)) "out" else case$base
      expect_printed(expect_null(write_shapefile(c(1, 2), c(3, 4), base = base, prj = case$prj)),
                     case$lines, info = case$what)
      expect_identical(sort(list.files()), case$files, info = case$what)
    })
  }
})

test_that("a folder without write permission gets no file", {
  skip_on_os("windows")
  local_workdir()
  dir.create("locked")
  Sys.chmod("locked", "555")
  on.exit(Sys.chmod("locked", "755"), add = TRUE)
  skip_if(file.create("locked/probe", showWarnings = FALSE), "permissions are not enforced (running as root)")
  expect_printed(write_shapefile(1, 2, base = "locked/out"),
                 "Error: Creating shape file to write to in C function.\nError: Occured in shapeParser\n")
  expect_identical(list.files("locked"), character(0))
})

# A table with every kind of missing value, non-ASCII text and names, long
# names that share their first 10 bytes, and columns of only empty texts or
# only NA: what an independent reader should read back from it.
tricky_table <- function() {
  latin1 <- "Caf\xe9"
  Encoding(latin1) <- "latin1"
  list(columns = list(ID = c(1L, NA, 30L, 4L),
                      VALUE = c(3.25, NA, -1e300, Inf),
                      NAME = c("alpha", NA, "\u00d1and\u00fa", latin1),
                      FLAG = c(TRUE, NA, FALSE, TRUE),
                      "\u00c1rea" = c(1L, 2L, 3L, 4L),
                      population_2010 = c(10L, 20L, 30L, 40L),
                      population_2020 = c(11L, 21L, 31L, 41L),
                      population_2030 = c(12L, 22L, 32L, 42L),
                      EMPTY = c("", "", "", ""),
                      NODATA = rep(NA_real_, 4),
                      NOINT = rep(NA_integer_, 4)),
       names = c("ID", "VALUE", "NAME", "FLAG", "\u00c1rea", "population", "populati_1", "populati_2",
                 "EMPTY", "NODATA", "NOINT"),
       NAME = c("alpha", NA, "\u00d1and\u00fa", "Caf\u00e9"))
}

test_that("missing values, non-ASCII text and long names read back through independent readers", {
  local_workdir()
  tab <- tricky_table()
  x <- c(-78.5, 0, 1e-8, 12345.678)
  y <- c(35.25, -1, 90, -0.5)
  expect_printed(write_shapefile(x, y, tab$columns), "")
  expect_identical(dbf_layout("out.dbf")$name, enc2native(tab$names))

  skip_if_not_installed("foreign")
  r <- foreign_dbf("out.dbf")
  expect_identical(enc2utf8(names(r)), tab$names)
  expect_identical(r$ID, c(1L, NA, 30L, 4L))
  expect_identical(r$VALUE, c(3.25, NA, -1e300, NA))
  expect_identical(enc2utf8(r$NAME), tab$NAME)
  expect_identical(r$FLAG, c(TRUE, NA, FALSE, TRUE))
  expect_identical(r$populati_2, c(12L, 22L, 32L, 42L))
  expect_identical(r$EMPTY, rep(NA_character_, 4))
  expect_identical(as.numeric(r$NODATA), rep(NA_real_, 4))
  expect_identical(as.numeric(r$NOINT), rep(NA_real_, 4))

  skip_if_not_installed("sf")
  s <- sf::st_drop_geometry(sf::st_read("out.shp", quiet = TRUE, stringsAsFactors = FALSE))
  expect_identical(names(s), tab$names)
  expect_identical(as.numeric(s$ID), c(1, NA, 30, 4))
  expect_identical(s$VALUE, c(3.25, NA, -1e300, NA))
  expect_identical(s$NAME, tab$NAME)
  expect_identical(s$FLAG, c("T", NA, "F", "T"))
  expect_identical(as.numeric(s[["\u00c1rea"]]), c(1, 2, 3, 4))
  expect_identical(as.numeric(s$populati_1), c(11, 21, 31, 41))
  expect_identical(s$EMPTY, rep(NA_character_, 4))
  expect_identical(as.numeric(s$NODATA), rep(NA_real_, 4))
  expect_identical(as.numeric(s$NOINT), rep(NA_real_, 4))
  g <- sf::st_read("out.shp", quiet = TRUE)
  expect_identical(unname(sf::st_coordinates(g)[, 1:2]), cbind(x, y, deparse.level = 0))
  expect_identical(as.vector(sf::st_bbox(g)), c(min(x), min(y), max(x), max(y)))
})

test_that("names cut to 10 bytes are made unique with a suffix that fits", {
  local_workdir()
  nm <- c("population", "POPULATION", "population_x", "populati_1", "a", "a", "a",
          strrep("\u00e9", 6), strrep("\u00e9", 7))
  write_shapefile(1, 1, as.list(seq_along(nm)), names = nm)
  got <- dbf_layout("out.dbf")$name
  Encoding(got) <- "UTF-8"
  # Letter case aside, as readers compare names; a cut never splits a character.
  expect_identical(got, c("population", "POPULATI_1", "populati_2", "populati_3", "a", "a_1", "a_2",
                          strrep("\u00e9", 5), paste0(strrep("\u00e9", 4), "_1")))
})

test_that("a real point layer written again reads back the same", {
  skip_if_not_installed("sf")
  local_workdir()
  use_fixture("nc_centroids")
  src <- sf::st_read("nc_centroids.shp", quiet = TRUE, stringsAsFactors = FALSE)
  xy <- sf::st_coordinates(src)
  attrs <- sf::st_drop_geometry(src)
  # Compact sequences and deferred strings, as R makes them, are written too.
  cols <- c(as.list(attrs), list(SEQ = seq_len(nrow(attrs)), SEQTEXT = as.character(seq_len(nrow(attrs)))))
  write_shapefile(xy[, 1], xy[, 2], cols, base = "copy", prj = "nc_centroids")
  expect_identical(readBin("copy.prj", raw(), 1e5), readBin("nc_centroids.prj", raw(), 1e5))
  back <- sf::st_read("copy.shp", quiet = TRUE, stringsAsFactors = FALSE)
  expect_identical(sf::st_coordinates(back), xy)
  expect_identical(sf::st_crs(back), sf::st_crs(src))
  expect_identical(back$NAME, attrs$NAME)
  expect_identical(back$FIPS, attrs$FIPS)
  expect_equal(back$BIR74, attrs$BIR74, tolerance = 0)
  expect_identical(as.integer(back$SEQ), seq_len(nrow(attrs)))
  expect_identical(back$SEQTEXT, as.character(seq_len(nrow(attrs))))
  # The main file holds the coordinates as given, in record order.
  recs <- shp_records("copy.shp")
  expect_identical(length(recs), nrow(xy))
  expect_identical(recs[[17]]$content, rec_point(xy[17, 1], xy[17, 2])$content)
})

test_that("points and attributes read back through the package's own readers", {
  local_workdir()
  df <- data.frame(ID = c(1L, NA, 30L, 4L),
                   VALUE = c(3.25, NA, -1e300, 0.5),
                   NAME = c("alpha", NA, "", "delta gamma"),
                   FLAG = c(TRUE, NA, FALSE, TRUE), stringsAsFactors = FALSE)
  x <- c(-78.5, 0, 1e-8, 12345.678)
  y <- c(35.25, -1, 90, -0.5)
  write_shapefile(x, y, df)

  pts <- .Call("readShapeFilePts", "out", PACKAGE = "quadrix")
  expect_identical(pts, data.frame(x = x, y = y, row.names = as.character(1:4)))

  att <- .Call("readDbfFile", "out", PACKAGE = "quadrix")
  expect_identical(names(att), names(df))
  # Numeric fields come back as numbers, a missing one (written blank) as NA;
  # text fields as text, where a blank is the empty text.
  expect_identical(att$ID, c(1, NA, 30, 4))
  expect_identical(att$VALUE, c(3.25, NA, -1e300, 0.5))
  expect_identical(att$NAME, c("alpha", "", "", "delta gamma"))
  expect_identical(att$FLAG, c("T", "", "F", "T"))
  expect_identical(attr(att, "row.names"), as.character(1:4))

  map <- .Call("readShapeFile", "out", PACKAGE = "quadrix")
  expect_identical(attr(map$Shapes, "shp.type"), "point")
  expect_identical(lapply(map$Shapes, function(s) unname(s$verts)),
                   lapply(1:4, function(i) matrix(c(x[i], y[i]), 1)))
  expect_identical(map$att.data, att)
  expect_no_working_file()
})

test_that("write_sample into a folder without write permission names the path and the reason", {
  skip_on_os("windows")
  local_workdir()
  dir.create("locked")
  s <- data.frame(site = 1:2, x = c(1, 2), y = c(3, 4))
  write_sample(s, "old", dir = "locked")
  before <- lapply(file.path("locked", sort(list.files("locked"))), function(f) readBin(f, raw(), file.size(f)))
  Sys.chmod("locked", "555")
  on.exit(Sys.chmod("locked", "755"), add = TRUE)
  skip_if(file.create("locked/probe", showWarnings = FALSE), "permissions are not enforced (running as root)")
  path <- file.path(normalizePath("locked"), "old.shp")
  err <- expect_error(write_sample(s[1, ], "old", dir = "locked"), class = "quadrix_write_error")
  expect_identical(conditionMessage(err),
                   sprintf("cannot write %s: Permission denied; the files there are left as they were", path))
  expect_identical(err$file, path)
  after <- lapply(file.path("locked", sort(list.files("locked"))), function(f) readBin(f, raw(), file.size(f)))
  expect_identical(after, before)
})

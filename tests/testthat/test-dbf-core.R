# The dBASE reading core: header, descriptors and trimmed text values,
# through a test routine that runs parseDbfHeader and parseFields on a file.

parse_dbf <- function(path, dump = NULL) .Call("quadrix_parseDbf", path, dump, PACKAGE = "quadrix")
values <- function(t) setNames(lapply(t$table, `[[`, "values"), vapply(t$table, `[[`, "", "name"))

fields3 <- dbf_fields(c("ID", "NAME", "SCORE"), c("N", "C", "F"), c(4, 10, 8))

test_that("the header and descriptors are read as stored", {
  local_workdir()
  write_dbf("t.dbf", fields3, list(c("1", "ab", "2.5"), c("22", "cd", "-1")))
  t <- expect_printed(parse_dbf("t.dbf"), "")
  expect_identical(t[c("header", "fields", "version", "year", "month", "day", "numRecords",
                       "headerLength", "recordLength", "numFields")],
                   list(header = 1L, fields = 1L, version = 3L, year = 126L, month = 12L, day = 20L,
                        numRecords = 2L, headerLength = 129L, recordLength = 23L, numFields = 3L))
  expect_identical(lapply(t$table, `[`, c("name", "type", "length")),
                   list(list(name = "ID", type = "N", length = 4L),
                        list(name = "NAME", type = "C", length = 10L),
                        list(name = "SCORE", type = "F", length = 8L)))
  # Numbers stay the text they are in the file.
  expect_identical(values(t), list(ID = c("1", "22"), NAME = c("ab", "cd"), SCORE = c("2.5", "-1")))
})

test_that("values lose their outer blanks only, and end at a zero byte", {
  local_workdir()
  f <- dbf_fields(c("A", "B"), c("C", "C"), c(10, 6))
  b <- dbf_bytes(f, list(c("  abc de  ", "x"), c("          ", "  y   "), c("ab cd", " z")))
  # Records start at byte 98 (32 + 2 x 32 + 1, counted from 1) and take 17
  # bytes; the "c" of record 3's "ab cd" becomes a zero byte.
  b[98 + 2 * 17 + 4] <- as.raw(0)
  writeBin(b, "t.dbf")
  expect_identical(values(parse_dbf("t.dbf")), list(A = c("abc de", "", "ab"), B = c("x", "y", "z")))
})

test_that("a header length of 33 gives a table of no fields with its records", {
  local_workdir()
  write_dbf("t.dbf", dbf_fields(character(0), character(0), numeric(0)), list(character(0), character(0)))
  t <- parse_dbf("t.dbf")
  expect_identical(t[c("fields", "numRecords", "headerLength", "numFields")],
                   list(fields = 1L, numRecords = 2L, headerLength = 33L, numFields = 0L))
  expect_length(t$table, 0)
})

test_that("deleted records are reported once each and kept", {
  local_workdir()
  write_dbf("t.dbf", fields3[1:2, ], list(c("1", "a"), c("2", "b"), c("3", "c")), flags = c(" ", "*", "D"))
  t <- expect_printed(parse_dbf("t.dbf"), strrep("Warning: Encountered deleted record.\n", 2))
  expect_identical(values(t), list(ID = c("1", "2", "3"), NAME = c("a", "b", "c")))
})

test_that("a field of length 0 reads as the empty text", {
  local_workdir()
  f <- dbf_fields(c("EMPTY", "ID", "NONE"), c("C", "N", "C"), c(0, 3, 0))
  write_dbf("t.dbf", f, list(c("", "7", ""), c("", "8", "")))
  expect_identical(values(parse_dbf("t.dbf")), list(EMPTY = c("", ""), ID = c("7", "8"), NONE = c("", "")))
  write_dbf("n.dbf", f)
  expect_identical(values(parse_dbf("n.dbf")), list(EMPTY = character(0), ID = character(0), NONE = character(0)))
})

test_that("bytes between the terminator and the records are passed over", {
  local_workdir()
  rows <- list(c("1", "ab", "2.5"), c("22", "cd", "-1"))
  write_dbf("plain.dbf", fields3, rows)
  # A 263-byte backlink after the terminator, and a header padded with 0x0D.
  write_dbf("link.dbf", fields3, rows, extra_header = as.raw(rep(7, 263)))
  write_dbf("pad.dbf", fields3, rows, extra_header = as.raw(rep(13, 40)))
  for (f in c("link.dbf", "pad.dbf")) {
    t <- parse_dbf(f)
    expect_identical(t$numFields, 3L, info = f)
    expect_identical(values(t), values(parse_dbf("plain.dbf")), info = f)
  }
  expect_identical(parse_dbf("link.dbf")$headerLength, 129L + 263L)
})

test_that("a name of 11 characters is kept whole", {
  local_workdir()
  write_dbf("t.dbf", dbf_fields("ELEVENCHARS", "C", 2), list("ok"))
  expect_identical(parse_dbf("t.dbf")$table[[1]]$name, "ELEVENCHARS")
})

test_that("short, truncated or corrupt tables fail without a line", {
  ok <- function() dbf_bytes(fields3, list(c("1", "ab", "2.5"), c("22", "cd", "-1")))
  cases <- list(
    list(what = "file shorter than its header", bytes = function() ok()[1:31], header = -1L),
    list(what = "header length below 33", bytes = function() dbf_bytes(fields3, header_length = 32), header = -1L),
    list(what = "header length 0", bytes = function() dbf_bytes(fields3, header_length = 0), header = -1L),
    list(what = "file ending within the descriptors", bytes = function() ok()[1:80], header = 1L, fields = -1L),
    list(what = "file ending within a value", bytes = function() head(ok(), -10), header = 1L, fields = -1L),
    list(what = "more records claimed than held", bytes = function() dbf_bytes(fields3, list(c("1", "a", "1")), num_records = 3),
         header = 1L, fields = -1L),
    list(what = "four billion records claimed", bytes = function() dbf_bytes(fields3, list(c("1", "a", "1")), num_records = -2),
         header = 1L, fields = -1L)
  )
  for (case in cases) {
    local({
      local_workdir()
      writeBin(case$bytes(), "t.dbf")
      t <- expect_printed(parse_dbf("t.dbf"), "", info = case$what)
      expect_identical(t$header, case$header, info = case$what)
      if (!is.null(case$fields)) expect_identical(t$fields, case$fields, info = case$what)
    })
  }
})

test_that("printDbf dumps the header, the descriptors and every record", {
  local_workdir()
  write_dbf("t.dbf", fields3[1:2, ], list(c("1", "ab c"), c("22", "")))
  parse_dbf("t.dbf", "dump.txt")
  expect_identical(readChar("dump.txt", file.size("dump.txt"), useBytes = TRUE), paste0(
    "Version: 3\nYear: 126\nMonth: 12\nDay: 20\nNum of Records: 2\nHeader length: 97\n",
    "Record length: 15\n\n",
    "1 - Name: ID\n  Type: N\n  Length: 4\n",
    "2 - Name: NAME\n  Type: C\n  Length: 10\n",
    "NEW RECORD:\n1\nab c\nNEW RECORD:\n22\n\n"))
})

test_that("the real tables read as an independent reader reads them", {
  skip_if_not_installed("foreign")
  local_workdir()
  use_fixture("nc", "nc_borders", "nc_centroids", "storms_xyz_feature")
  for (f in list.files(".", "\\.dbf$")) {
    t <- expect_printed(parse_dbf(f), "", info = f)
    ref <- foreign::read.dbf(f, as.is = TRUE)
    expect_identical(names(values(t)), names(ref), info = f)
    expect_identical(vapply(t$table, `[[`, "", "type"), unname(attr(ref, "data_types")), info = f)
    for (j in seq_along(ref)) {
      v <- t$table[[j]]$values
      if (is.character(ref[[j]])) expect_identical(v, ref[[j]], info = paste(f, j))
      else expect_equal(as.numeric(v), as.numeric(ref[[j]]), tolerance = 1e-15, info = paste(f, j))
    }
  }
})

# Text of dBASE tables in a code page: named by the .cpg file beside the
# table, else by the language-driver byte of its header (byte 29); converted
# to UTF-8 by every reader.

read_dbf <- function(name) .Call("readDbfFile", name, PACKAGE = "quadrix")
read_old <- function(name) .Call("readDbfFileOLD", name, PACKAGE = "quadrix")
read_map <- function(name) .Call("readShapeFile", name, PACKAGE = "quadrix")

# A point file of one record with its index (so that other readers open it),
# and a table of one text field whose name and value are `name` and `value`
# (UTF-8) stored in code page `cp`; `ldid` sets header byte 29, `cpg` the
# content of the .cpg file (NULL for none).
code_page_table <- function(base, cp, name, value, cpg = cp, ldid = 27) {
  .Call("writeShapeFile", 1, 1, NULL, "X", list(1L), base, PACKAGE = "quadrix")
  unlink(paste0(base, c(".dbf", ".cpg")))
  enc <- function(s) rawToChar(iconv(s, "UTF-8", cp, toRaw = TRUE)[[1]])
  b <- dbf_bytes(dbf_fields(enc(name), "C", 20), list(enc(value)))
  b[30] <- as.raw(ldid)
  writeBin(b, paste0(base, ".dbf"))
  if (!is.null(cpg)) writeBin(charToRaw(cpg), paste0(base, ".cpg"))
}

# What each reader gives for the table: its one field's name and value.
readings <- function(base) {
  list(readDbfFile = read_dbf(base), readDbfFileOLD = read_old(base), readShapeFile = read_map(base)$att.data)
}

# The .cpg content of a case: its own (NULL for none), else its code page.
case_cpg <- function(case) if ("cpg" %in% names(case)) case$cpg else case$cp

russian <- "\u0440\u0443\u0441\u0441\u043a\u0438\u0439"
russian_name <- "\u0418\u041c\u042f"

code_page_cases <- list(
  list(what = "KOI8-R", cp = "KOI8-R", name = russian_name, value = russian),
  list(what = "CP1251", cp = "CP1251", name = russian_name, value = russian),
  list(what = "bare number with a line end", cp = "CP1251", cpg = "1251\r\n", name = russian_name, value = russian),
  list(what = "ANSI and number", cp = "CP1251", cpg = " ANSI 1251 ", name = russian_name, value = russian, sf = FALSE),
  list(what = "windows- name in lower case", cp = "CP1251", cpg = "windows-1251", name = russian_name, value = russian),
  list(what = "Latin-2", cp = "ISO-8859-2", name = "\u0141\u00d3D\u0179", value = "\u0141\u00f3d\u017a"),
  list(what = "Latin-2 as 88592", cp = "ISO-8859-2", cpg = "88592", name = "\u0141\u00d3D\u0179", value = "\u0141\u00f3d\u017a"),
  list(what = "Big5", cp = "BIG5", name = "\u540d\u7a31", value = "\u4e2d\u6587\u5b57"),
  list(what = "EUC-KR", cp = "EUC-KR", name = "\uc774\ub984", value = "\ud55c\uad6d\uc5b4"),
  list(what = "Windows-874 by number", cp = "CP874", cpg = "874", name = "\u0e0a\u0e37\u0e48\u0e2d",
       value = "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"),
  list(what = "UTF-8", cp = "UTF-8", name = "\u00d1AME", value = "\u00d1and\u00fa"),
  list(what = "language byte 0xC9 (CP1251), no .cpg", cp = "CP1251", cpg = NULL, ldid = 0xC9,
       name = russian_name, value = russian),
  list(what = "language byte 0x26 (CP866), no .cpg", cp = "CP866", cpg = NULL, ldid = 0x26,
       name = russian_name, value = russian),
  list(what = "language byte 0x03 (CP1252), no .cpg", cp = "CP1252", cpg = NULL, ldid = 0x03,
       name = "PR\u00c9", value = "caf\u00e9 \u20ac"),
  list(what = "the .cpg before the language byte", cp = "KOI8-R", ldid = 0xC9, name = russian_name, value = russian),
  list(what = "an empty .cpg leaves the language byte", cp = "CP1251", cpg = " \n", ldid = 0xC9,
       name = russian_name, value = russian)
)

test_that("text and field names in a named code page read as UTF-8 in every reader", {
  for (case in code_page_cases) {
    local({
      local_workdir()
      ldid <- if (is.null(case$ldid)) 27 else case$ldid
      code_page_table("t", case$cp, case$name, case$value, cpg = case_cpg(case), ldid = ldid)
      for (reader in names(got <- readings("t"))) {
        info <- paste(case$what, reader)
        expect_identical(names(got[[reader]]), case$name, info = info)
        expect_identical(got[[reader]][[1]], case$value, info = info)
        expect_identical(Encoding(got[[reader]][[1]]), "UTF-8", info = info)
        expect_identical(Encoding(names(got[[reader]])), "UTF-8", info = info)
      }
      expect_identical(read_attributes("t", quiet = TRUE)[[1]], case$value, info = case$what)
    })
  }
})

test_that("an independent reader decodes the code pages alike", {
  skip_if_not_installed("sf")
  for (case in code_page_cases) {
    # Cases of the language byte, and a .cpg text the other reader does not know.
    if (!is.null(case$ldid) || isFALSE(case$sf)) next
    local({
      local_workdir()
      code_page_table("t", case$cp, case$name, case$value, cpg = case_cpg(case))
      ref <- sf::st_drop_geometry(sf::st_read("t.shp", quiet = TRUE, stringsAsFactors = FALSE))
      got <- read_dbf("t")
      expect_identical(got[[1]], trimws(ref[[1]]), info = case$what)
      # Its data frame makes syntactic names of the field names.
      expect_identical(make.names(names(got)), names(ref), info = case$what)
    })
  }
})

test_that("without a code page, texts keep today's rule: ASCII and valid native kept, else latin1", {
  cases <- list(
    list(what = "no .cpg, language byte 0", ldid = 0, cpg = NULL),
    list(what = "no .cpg, language byte 0x57 (ANSI)", ldid = 0x57, cpg = NULL),
    list(what = "no .cpg, the writer's language byte 0x1B", ldid = 0x1B, cpg = NULL),
    list(what = "an empty .cpg", ldid = 0, cpg = "")
  )
  for (case in cases) {
    local({
      local_workdir()
      code_page_table("t", "latin1", "N\u00c9", "caf\u00e9", cpg = case_cpg(case), ldid = case$ldid)
      got <- expect_printed(read_dbf("t"), "", info = case$what)
      expect_identical(Encoding(got[[1]]), "latin1", info = case$what)
      expect_identical(got[[1]], "caf\u00e9", info = case$what)
      expect_identical(names(got), "N\u00c9", info = case$what)
    })
  }
})

test_that("a code page that cannot be converted warns and keeps the bytes", {
  local_workdir()
  code_page_table("t", "latin1", "N\u00c9", "caf\u00e9", cpg = "NO-SUCH-PAGE\n")
  line <- "Warning: Cannot convert text of code page NO-SUCH-PAGE in t.dbf; it is read as it stands.\n"
  for (reader in c("readDbfFile", "readDbfFileOLD", "readShapeFile")) {
    got <- expect_printed(.Call(reader, "t", PACKAGE = "quadrix"), line, info = reader)
    value <- if (reader == "readShapeFile") got$att.data[[1]] else got[[1]]
    expect_identical(value, "caf\u00e9", info = reader)
    expect_identical(Encoding(value), "latin1", info = reader)
  }
  expect_warning(read_attributes("t", quiet = TRUE),
                 "Cannot convert text of code page NO-SUCH-PAGE in t.dbf; it is read as it stands.", fixed = TRUE)
})

test_that("a value that is not valid in its code page is kept as it stands, the others converted", {
  local_workdir()
  .Call("writeShapeFile", c(1, 2, 3), c(1, 2, 3), NULL, "X", list(1:3), "t", PACKAGE = "quadrix")
  big5 <- rawToChar(iconv("\u4e2d\u6587", "UTF-8", "BIG5", toRaw = TRUE)[[1]])
  # 0xFF starts no Big5 character; 0xA4 alone at the end is a character cut short.
  write_dbf("t.dbf", dbf_fields("NAME", "C", 8), list(big5, "ab\xff\xfe", "x\xa4"))
  writeBin(charToRaw("BIG5"), "t.cpg")
  got <- expect_printed(read_dbf("t"), "")$NAME
  expect_identical(got[1], "\u4e2d\u6587")
  expect_identical(Encoding(got), c("UTF-8", "latin1", "latin1"))
  expect_identical(nchar(got[2:3], type = "bytes"), c(4L, 2L))
  # A .cpg of UTF-8 beside bytes that are not UTF-8.
  write_dbf("t.dbf", dbf_fields("NAME", "C", 8), list("caf\xe9", "\u00f1", "plain"))
  writeBin(charToRaw("UTF-8"), "t.cpg")
  got <- read_dbf("t")$NAME
  expect_identical(Encoding(got), c("latin1", "UTF-8", "unknown"))
  expect_identical(enc2utf8(got), c("caf\u00e9", "\u00f1", "plain"))
})

test_that("what the writer writes reads back as written, through the .cpg it writes", {
  local_workdir()
  latin1 <- "Caf\xe9"
  Encoding(latin1) <- "latin1"
  cols <- list(NAME = c("\u00d1and\u00fa", latin1, russian, NA), "\u00c1REA" = 1:4)
  .Call("writeShapeFile", as.double(1:4), as.double(1:4), NULL, names(cols), unname(cols), "w", PACKAGE = "quadrix")
  expect_identical(readBin("w.cpg", raw(), 100), charToRaw("UTF-8"))
  got <- read_dbf("w")
  expect_identical(names(got), c("NAME", "\u00c1REA"))
  expect_identical(got$NAME, c("\u00d1and\u00fa", "Caf\u00e9", russian, ""))
  expect_identical(Encoding(got$NAME), c("UTF-8", "UTF-8", "UTF-8", "unknown"))
})

test_that("converted texts are safe while R collects garbage at every allocation", {
  local_workdir()
  code_page_table("t", "KOI8-R", russian_name, russian)
  ref <- readings("t")
  gctorture(TRUE)
  got <- tryCatch(readings("t"), finally = gctorture(FALSE))
  expect_identical(got, ref)
  expect_identical(ref$readDbfFile[[1]], russian)
})

# dBASE values converted as their records are read (a block of records at a
# time) and tables written a block at a time: numbers as the C library's
# atof reads them, tables larger than one block, chains of tables, and
# number texts formatted as "%.15f" gives them.

read_dbf <- function(name) .Call("readDbfFile", name, PACKAGE = "quadrix")
read_old <- function(name) .Call("readDbfFileOLD", name, PACKAGE = "quadrix")
write_shape <- function(x, y, names, columns, base) {
  .Call("writeShapeFile", as.double(x), as.double(y), NULL, names, columns, base, PACKAGE = "quadrix")
}

# A table of many rows in one pass: `cols` a list of character vectors,
# `widths` their field lengths, every field of type `types`; deletion flags
# `flags` (blank by default).
dbf_table_bytes <- function(cols, names, types, widths, flags = NULL) {
  n <- length(cols[[1]])
  fields <- dbf_fields(names, types, widths)
  header <- dbf_bytes(fields)  # header, descriptors, terminator, end-of-file byte
  header <- header[-length(header)]
  header[5:8] <- int_le(n)
  padded <- Map(function(v, w) formatC(v, width = -w), cols, widths)
  if (is.null(flags)) flags <- rep(" ", n)
  c(header, charToRaw(paste(do.call(paste0, c(list(flags), padded)), collapse = "")), as.raw(26))
}

test_that("numeric fields read as atof reads their text", {
  local_workdir()
  cases <- list(
    list("1", 1), list("-2.5", -2.5), list("0.1", 0.1), list(".5", 0.5), list("+5", 5),
    list("0x1A", 26), list("1e5", 1e5), list("1.5E-3", 1.5e-3), list("12abc", 12), list("1,5", 1),
    list("-", 0), list(".", 0), list("-0", -0), list("1e400", Inf), list("-1e400", -Inf),
    list("1e-400", 0), list("inf", Inf), list("4.9406564584124654e-324", 4.9406564584124654e-324),
    list("123456789012345678901234", 123456789012345678901234),
    list("0.30000000000000004", 0.30000000000000004), list("**", NA_real_), list("", NA_real_),
    list("007", 7), list("-000", -0), list("123456789012345", 123456789012345),
    list("-999999999999999", -999999999999999), list("9007199254740993", 9007199254740992),
    list("12.", 12), list("12e", 12), list("12e2", 1200), list("3-4", 3))
  texts <- vapply(cases, `[[`, "", 1)
  write_points("n.shp", seq_along(texts), seq_along(texts))
  writeBin(dbf_table_bytes(list(texts), "V", "N", 25), "n.dbf")
  got <- read_dbf("n")$V
  for (i in seq_along(cases)) {
    want <- cases[[i]][[2]]
    expect_identical(got[i], want, info = texts[i])
    if (identical(want, 0) || identical(want, -0)) expect_identical(1 / got[i], 1 / want, info = texts[i])
  }
})

test_that("tables of several blocks, one after another, keep every value and report deleted records in order", {
  local_workdir()
  # Records of 261 bytes: 5000 of them take more than one read block.
  n <- 5000
  for (k in 1:2) {
    id <- as.character(seq_len(n) + (k - 1) * n)
    text <- paste0(strrep("x", (seq_len(n) %% 240) + 1), id)
    flags <- rep(" ", n)
    flags[c(1, n %/% 2, n)] <- "*"
    write_points(sprintf("t%d.shp", k), seq_len(n), seq_len(n))
    writeBin(dbf_table_bytes(list(id, text), c("ID", "TEXT"), c("N", "C"), c(10, 250), flags),
             sprintf("t%d.dbf", k))
  }
  d <- expect_printed(read_dbf(NULL), strrep("Warning: Encountered deleted record.\n", 6))
  ids <- seq_len(2 * n)
  expect_identical(d$ID, as.double(ids))
  expect_identical(d$TEXT, paste0(strrep("x", (((ids - 1) %% n + 1) %% 240) + 1), ids))
  expect_identical(attr(d, "row.names"), as.character(ids))
  old <- expect_printed(read_old(NULL), strrep("Warning: Encountered deleted record.\n", 6))
  expect_identical(old$ID, as.character(ids))
  expect_identical(old$TEXT, d$TEXT)
  if (requireNamespace("foreign", quietly = TRUE)) {
    ref <- rbind(foreign_dbf("t1.dbf"), foreign_dbf("t2.dbf"))
    expect_identical(d$TEXT, ref$TEXT)
    expect_identical(d$ID, as.double(ref$ID))
  }
})

test_that("a table written over several blocks holds every value as \"%.15f\" and \"%d\" give it", {
  local_workdir()
  n <- 30000  # records of more than 35 bytes: more than one write block
  set.seed(3)
  x <- c(-0, 2^-16, 0.5, 2.5e-16, 1e15 + 0.3, -123.456, runif(n - 6, -1e6, 1e6))
  id <- c(NA, seq_len(n - 1) - 5L)
  text <- rep(c("forest", "grass", NA), length.out = n)
  write_shape(seq_len(n), seq_len(n), c("id", "value", "cover"), list(id, x, text), "w")
  old <- read_old("w")
  expect_identical(old$value, sprintf("%.15f", x))
  expect_identical(old$id, ifelse(is.na(id), "", sprintf("%d", id)))
  expect_identical(old$cover, ifelse(is.na(text), "", text))
  expect_identical(read_dbf("w")$value, as.double(sprintf("%.15f", x)))
  if (requireNamespace("foreign", quietly = TRUE)) {
    ref <- foreign_dbf("w.dbf")
    expect_identical(ref$value, as.double(sprintf("%.15f", x)))
    expect_identical(ref$id, id)
  }
})

# An interrupt that arrives while a result is being built (a check inside the
# builder, itself inside the entry's guard) reaches the caller's handlers as
# R's own interrupt condition. Run in a child R session, so that the signal
# reaches only that session.

# A dBASE table of n records of one text field, written as raw bytes in one
# piece: long enough to read that the reading checks for an interrupt.
write_text_table <- function(path, n) {
  header <- raw(32)
  header[1] <- as.raw(3)
  header[5:8] <- writeBin(as.integer(n), raw(), size = 4, endian = "little")
  header[9:10] <- writeBin(65L, raw(), size = 2, endian = "little")
  header[11:12] <- writeBin(11L, raw(), size = 2, endian = "little")
  field <- raw(32)
  field[1:4] <- charToRaw("NAME")
  field[12] <- charToRaw("C")
  field[17] <- as.raw(10)
  record <- c(charToRaw(" "), charToRaw("abcdefghij"))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(header, field, as.raw(13)), con)
  writeBin(rep(record, n), con)
}

test_that("an interrupt during a table read reaches the caller's tryCatch() as an interrupt", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  dir <- local_workdir()
  write_text_table("big.dbf", 3e6)
  got <- callr::r(function(path) {
    library(quadrix)
    tryCatch({
      # The interrupt is pending before the read starts; the read's first
      # check (50 ms into it) raises it from inside the table's builder.
      tools::pskill(Sys.getpid(), tools::SIGINT)
      .Call("readAttributeTable", path, PACKAGE = "quadrix")
      "finished"
    }, interrupt = function(c) class(c), error = function(e) conditionMessage(e))
  }, list(path = file.path(dir, "big.dbf")))
  expect_identical(got, c("interrupt", "condition"))
})

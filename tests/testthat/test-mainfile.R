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

# Inputs found by fuzzing the readers (fuzz/, tools/fuzz), kept under
# fuzz-cases/ and replayed through the entry points: each must end in its
# error lines and a failure result (or the entry point's R error), never a
# crash, and leave no working shapefile.

fuzz_case_dir <- normalizePath(test_path("fuzz-cases"))

# Copies a kept input into the current directory as case.shp or case.dbf.
use_fuzz_case <- function(file) {
  ext <- tools::file_ext(file)
  file.copy(file.path(fuzz_case_dir, file), paste0("case.", ext), overwrite = TRUE)
  invisible(ext)
}

# Every entry point that reads a main file or a table, on the case's files
# (and, for those that take records, its records 1 to 100).
readers <- list(
  getShapeBox = function() .Call("getShapeBox", "case", 1:100, PACKAGE = "quadrix"),
  numLevels = function() .Call("numLevels", "case", 10L, 0L, NULL, 4L, 1:100, rep(1, 100),
                               PACKAGE = "quadrix"),
  readShapeFile = function() .Call("readShapeFile", "case", PACKAGE = "quadrix"),
  readShapeFilePts = function() .Call("readShapeFilePts", "case", PACKAGE = "quadrix"),
  design_frame = function() design_frame("case.shp"),
  getRecordShapeSizes = function() .Call("getRecordShapeSizes", "case", PACKAGE = "quadrix"),
  getPartAreas = function() .Call("getPartAreas", PACKAGE = "quadrix"),
  readDbfFile = function() .Call("readDbfFile", "case", PACKAGE = "quadrix"),
  readDbfFileOLD = function() .Call("readDbfFileOLD", "case", PACKAGE = "quadrix"),
  pointInPolygonFile = function() .Call("pointInPolygonFile", "case", c(0.5, 10), c(0.5, 10),
                                        1:100, rep(1, 100), PACKAGE = "quadrix"),
  linSample = function() withr::with_seed(1, .Call("linSample", "case", c(10, 10), c(10, 10), 10, 10,
                                                   1:100, rep(1, 100), PACKAGE = "quadrix")),
  linSampleIRS = function() .Call("linSampleIRS", "case", c(1, 2), c(0.5, 1.5), 1:2, c(1, 1), c(1, 1),
                                  PACKAGE = "quadrix")
)

# What each kept input must print and return, entry point by entry point.
fuzz_cases <- list(
  list(file = "walk-content-length-past-end.shp",
       why = "a content length far past the end of a stream whose size was not known",
       reader = "getShapeBox", lines = "Error: Reading shape file in grts\n",
       error = "Error: Creating temporary shapefile.\n"),
  list(file = "cells-inverted-rectangle.shp",
       why = "a header box upside down, so cells of negative height, and NaN vertices",
       reader = "getShapeBox", lines = "Error: Reading shape file in grts\n",
       error = "Error: Creating temporary shapefile.\n"),
  list(file = "cells-inverted-rectangle.shp",
       why = "the same bytes read by the record parser",
       reader = "readShapeFile",
       lines = paste0("Error: Reading shape file in shapeParser\n",
                      "Error: Reading polygon or polyline data from file in C function.\n"),
       length = 2),
  list(file = "walk-content-length-past-end.shp",
       why = "a content length far past the end, read into a frame",
       reader = "design_frame", lines = "",
       error = "case.shp: record 75 is cut short (needs 2,516,582,408 bytes, 729 left); the file may be truncated.")
)

test_that("kept fuzz inputs fail with their lines and leave nothing behind", {
  for (case in fuzz_cases) {
    local({
      local_workdir()
      use_fuzz_case(case$file)
      info <- paste(case$file, case$reader, sep = ": ")
      call <- readers[[case$reader]]
      if (is.null(case$error)) {
        value <- expect_printed(call(), case$lines, info = info)
        expect_identical(value, failure_list(case$length), info = info)
      } else {
        expect_printed(expect_error(call(), case$error, fixed = TRUE), case$lines, info = info)
      }
      expect_no_working_file()
    })
  }
})

test_that("every reader ends cleanly on every kept input", {
  files <- list.files(fuzz_case_dir)
  expect_gt(length(files), 0)
  for (file in files) {
    for (reader in names(readers)) {
      local({
        local_workdir()
        use_fuzz_case(file)
        info <- paste(file, reader, sep = ": ")
        out <- capture.output(value <- tryCatch(readers[[reader]](), error = function(e) e))
        # Only error and warning lines, whatever the reader made of the bytes.
        expect_true(all(grepl("^(Error|Warning): ", out)), info = info)
        expect_true(inherits(value, "error") || is.list(value) || is.null(value), info = info)
        expect_no_working_file()
      })
    }
  }
})

test_that("every kept input is named in the table of cases", {
  expect_setequal(list.files(fuzz_case_dir), unique(vapply(fuzz_cases, `[[`, "", "file")))
})

test_that("a cell of negative width or height rejects every segment instead of clipping for ever", {
  # An end point with a NaN coordinate between the bounds of an upside-down
  # cell once moved from one bound to the other without end: directly, and
  # through linSample, whose cell sizes come from R. The calls run in a child
  # R, so that such a regression fails instead of stopping the suite.
  skip_if_not_installed("callr")
  local_workdir()
  write_shp("l.shp", 3, list(rec_poly(cbind(c(NaN, -10), c(6, NaN)), type = 3, box = c(-10, 6, 0, 6))))
  got <- callr::r(function(dir) {
    setwd(dir)
    library(quadrix)
    list(segment = .Call("quadrix_lineLength", c(NaN, 6, -10, NaN), c(-5, 7, 5, 5), PACKAGE = "quadrix"),
         sample = .Call("linSample", "l", 5, 5, 10, -2, 1L, 1, PACKAGE = "quadrix"))
  }, list(dir = getwd()), timeout = 60)
  expect_identical(got$segment, c(0, NA, NA, NA, NA))
  expect_identical(got$sample, list(x = NA_real_, y = NA_real_, lid = NA_integer_))
})

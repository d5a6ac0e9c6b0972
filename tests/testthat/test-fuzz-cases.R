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
       error = "Error: Creating temporary shapefile.\n")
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
  expect_setequal(list.files(fuzz_case_dir), vapply(fuzz_cases, `[[`, "", "file"))
})

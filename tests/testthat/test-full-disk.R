# Writes that fail part-way because the file system is full: each is reported
# with its error lines and never taken for success. A small tmpfs is mounted
# for each case, so these tests run only as root where mounting is allowed.

# Mounts a tmpfs of `kb` kilobytes in a fresh folder for the rest of the
# calling test, or skips the test.
local_small_fs <- function(kb, env = parent.frame()) {
  skip_on_os(c("windows", "mac", "solaris"))
  if (!identical(unname(Sys.info()[["effective_user"]]), "root")) skip("needs root to mount a file system")
  dir <- withr::local_tempdir("quadrix-full-", .local_envir = env)
  status <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", sprintf("size=%dk", kb), "tmpfs", shQuote(dir)),
                                     stdout = FALSE, stderr = FALSE))
  if (!identical(status, 0L)) skip("cannot mount a tmpfs")
  withr::defer(system2("umount", shQuote(dir)), envir = env, priority = "first")
  dir
}

write_points_to <- function(base, n, text_width = 1) {
  x <- as.double(seq_len(n))
  .Call("writeShapeFile", x, -x, NULL, c("ID", "LABEL"),
        list(seq_len(n), rep(strrep("a", text_width), n)), base, PACKAGE = "quadrix")
}

test_that("a point shapefile that does not fit is reported, file by file", {
  skip_on_cran()
  cases <- list(
    list(what = "the main file fills the disk", n = 5000L, width = 1L,
         lines = "Error: Writing to shape file in C function.\nError: Occured in shapeParser\n",
         written = c("pts.shp", "pts.shx")),
    list(what = "the table fills the disk", n = 500L, width = 250L,
         lines = "Error: Writing dbf file in dbfFileParser\n",
         written = c("pts.dbf", "pts.shp", "pts.shx"))
  )
  for (case in cases) {
    local({
      local_workdir()
      fs <- local_small_fs(64)
      value <- expect_printed(write_points_to(file.path(fs, "pts"), case$n, case$width), case$lines,
                              info = case$what)
      expect_null(value)
      # Files already written stay; a failed main file stops before the table.
      expect_identical(sort(list.files(fs)), case$written, info = case$what)
    })
  }
  # The same calls succeed where there is room: the failures above come from
  # the full disk alone.
  local({
    local_workdir()
    fs <- local_small_fs(4096)
    expect_printed(value <- write_points_to(file.path(fs, "pts"), 20000L), "")
    expect_identical(file.size(file.path(fs, "pts.shp")), 100 + 28 * 20000)
  })
})

test_that("a working shapefile that does not fit ends the call with its lines and its R error", {
  skip_on_cran()
  skip_if_not_installed("callr")
  local_workdir()
  write_points("big.shp", as.double(1:3000), as.double(1:3000))
  fs <- local_small_fs(64)
  calls <- list(
    getShapeBox = list(call = function() .Call("getShapeBox", "big", 1:3000, PACKAGE = "quadrix"),
                       error = "Error: Creating temporary shapefile.\n"),
    numLevels = list(call = function() .Call("numLevels", "big", 10L, 0L, NULL, 5L, 1:3000,
                                             rep(1, 3000), PACKAGE = "quadrix"),
                     error = "Error: Creating new shape temp shape file.\n"),
    pointInPolygonFile = list(call = function() .Call("pointInPolygonFile", NULL, 1, 1, 1:3000,
                                                      rep(1, 3000), PACKAGE = "quadrix"),
                              error = NULL),
    linSample = list(call = function() .Call("linSample", NULL, 10, 10, 10, 10, 1:3000,
                                             rep(1, 3000), PACKAGE = "quadrix"),
                     error = NULL)
  )
  # The working shapefile lives in R's session temporary directory, so the
  # calls run in an R whose temporary directory is on the small file system.
  # Grid calls end in their R error, placement calls in the failure list.
  res <- callr::r(function(dir, calls) {
    setwd(dir)
    library(quadrix)
    lapply(calls, function(case) {
      out <- capture.output(err <- tryCatch(case$call(), error = conditionMessage))
      list(out = out, err = err, left = list.files(tempdir(), "^897362ugh", all.files = TRUE))
    })
  }, list(dir = getwd(), calls = calls), env = c(callr::rcmd_safe_env(), TMPDIR = fs))
  for (name in names(calls)) {
    expect_identical(res[[name]]$out, c("Error: Writing to new .shp file", "Error: Occured int grts"),
                     info = name)
    expect_identical(res[[name]]$err, if (is.null(calls[[name]]$error)) failure_list(1) else calls[[name]]$error,
                     info = name)
    expect_identical(res[[name]]$left, character(0), info = name)
  }
})

# A sample of n points with a text column of `width` characters.
sample_of <- function(n, width = 1) {
  data.frame(site = seq_len(n), x = as.double(seq_len(n)), y = -as.double(seq_len(n)),
             label = rep(strrep("b", width), n))
}

# The bytes of every file of a folder, by name (hidden files included).
folder_bytes <- function(dir) {
  files <- sort(list.files(dir, all.files = TRUE, no.. = TRUE))
  setNames(lapply(file.path(dir, files), function(f) readBin(f, raw(), file.size(f))), files)
}

test_that("an overwrite that does not fit leaves the old shapefile whole and names the reason", {
  skip_on_cran()
  local_workdir()
  fs <- local_small_fs(64)
  write_sample(sample_of(3), "keep", dir = fs)
  # Fill the rest of the disk but for 8 KB.
  avail <- as.numeric(system2("df", c("-B1", "--output=avail", shQuote(fs)), stdout = TRUE)[2])
  filler <- file.path(fs, "filler")
  writeBin(raw(max(0, avail - 8192)), filler)
  before <- folder_bytes(fs)
  err <- expect_error(write_sample(sample_of(2000, 40), "keep", dir = fs), class = "quadrix_write_error")
  expect_match(conditionMessage(err),
               sprintf("^cannot write %s/keep\\.(shp|shx|dbf): No space left on device; the files there are left as they were$",
                       normalizePath(fs)))
  expect_identical(folder_bytes(fs), before)
  # The earlier entry point replaces none of them either, and prints its lines.
  value <- expect_printed(write_points_to(file.path(fs, "keep"), 2000L, 40L),
                          "Error: Writing to shape file in C function.\nError: Occured in shapeParser\n")
  expect_identical(folder_bytes(fs), before)
  # Through sf: an empty or cut file is not taken for the sample.
  skip_if_not_installed("sf")
  err <- expect_error(write_sample(sample_of(2000, 40), "keep.geojson", dir = fs), class = "quadrix_write_error")
  expect_match(conditionMessage(err), sprintf("^cannot write %s/keep\\.geojson: ", normalizePath(fs)))
  expect_identical(folder_bytes(fs), before)
  unlink(filler)
  # With room, the same writes replace the files whole.
  write_sample(sample_of(5), "keep", dir = fs)
  expect_identical(nrow(read_attributes("keep", dir = fs)), 5L)
  write_sample(sample_of(5), "keep.geojson", dir = fs)
  expect_identical(nrow(sf::st_read(file.path(fs, "keep.geojson"), quiet = TRUE)), 5L)
  expect_identical(grep("^\\.", list.files(fs, all.files = TRUE, no.. = TRUE), value = TRUE), character(0))
})

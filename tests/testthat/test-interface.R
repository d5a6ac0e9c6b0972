# The friendly functions: argument checks, the conversion of the entry
# points' console lines into R conditions, the working directory, progress.

test_that("wrong arguments are refused with messages that name them", {
  local_workdir()
  write_point_frame("pts", c(0, 1), c(0, 1))
  here <- normalizePath(".")
  cases <- list(
    list("n = 0", function() balanced_sample(0, "pts"), "argument 'n' must be a whole number of at least 1"),
    list("n = 2.5", function() balanced_sample(2.5, "pts"), "argument 'n' must be a whole number of at least 1"),
    list("n as text", function() balanced_sample("2", "pts"), "argument 'n' must be a whole number of at least 1"),
    list("n = NA", function() balanced_sample(NA_real_, "pts"), "argument 'n' must be a whole number of at least 1"),
    list("two n", function() balanced_sample(c(1, 2), "pts"), "argument 'n' must be a whole number of at least 1"),
    list("missing dir", function() balanced_sample(1, "pts", dir = "nothere"), "argument 'dir' must name an existing directory"),
    list("missing shapefile", function() balanced_sample(1, "roads"), sprintf("argument 'shapefile': there is no roads.shp in %s", here)),
    list("shapefile a number", function() balanced_sample(1, 3), "argument 'shapefile' must be NULL or one shapefile name"),
    list("two shapefiles", function() balanced_sample(1, c("pts", "pts")), "argument 'shapefile' must be NULL or one shapefile name"),
    list("max_level 0", function() balanced_sample(1, "pts", max_level = 0), "argument 'max_level' must be a whole number from 1 to 12"),
    list("max_level 13", function() balanced_sample(1, "pts", max_level = 13), "argument 'max_level' must be a whole number from 1 to 12"),
    list("n above the points", function() balanced_sample(100, "pts", max_level = 3),
         "argument 'n' must be at most 2 for this frame, the number of its points of positive weight"),
    list("quiet NA", function() balanced_sample(1, "pts", quiet = NA), "argument 'quiet' must be TRUE or FALSE"),
    list("reader dir", function() read_shapes("pts", dir = 1), "argument 'dir' must name an existing directory"),
    list("reader shapefile", function() read_attributes("roads"), sprintf("argument 'shapefile': there is no roads.shp in %s", here)),
    list("box ids", function() shape_box("pts", ids = 1.5), "argument 'ids' must be NULL or whole record numbers"),
    list("box no ids", function() shape_box("pts", ids = integer(0)), "argument 'ids' must name at least one record"),
    list("sizes quiet", function() record_sizes("pts", quiet = "yes"), "argument 'quiet' must be TRUE or FALSE"),
    list("write no sample", function() write_sample(list(x = 1, y = 1), "out"),
         "argument 'sample' must be a sample or a data frame of sites with finite numeric columns x and y"),
    list("write NA coordinate", function() write_sample(data.frame(x = c(1, NA), y = 1:2), "out"),
         "argument 'sample' must be a sample or a data frame of sites with finite numeric columns x and y"),
    list("write into a path", function() write_sample(data.frame(x = 1, y = 1), "a/out"),
         "argument 'file' must be one file name, without a directory"),
    list("write missing prj", function() write_sample(data.frame(x = 1, y = 1), "out", prj = "none.prj"),
         "argument 'prj' must be NULL or the path of an existing .prj file"),
    list("write a list column", function() write_sample(data.frame(x = 1, y = 1, z = I(list(1))), "out"),
         "argument 'sample': column 'z' is not numeric, text or logical")
  )
  for (case in cases) {
    err <- expect_error(case[[2]](), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  expect_identical(sort(list.files()), c("pts.dbf", "pts.shp"))
  expect_no_working_file()
})

test_that("an entry point's error lines become one R error, and the directory is restored", {
  local_workdir()
  dir.create("data")
  writeBin(head(shp_bytes(5, list(rec_poly(cbind(c(0, 0, 1, 1, 0), c(0, 1, 1, 0, 0))))), -10), "data/cut.shp")
  before <- getwd()
  # The file interface's entry prints its lines; the error of each product reader
  # names the file and the record.
  lines <- withr::with_dir("data", utils::capture.output(invisible(.Call("readShapeFile", "cut", PACKAGE = "quadrix"))))
  expect_identical(lines, c("Error: Reading shape file in shapeParser",
                            "Error: Reading polygon or polyline data from file in C function."))
  err <- expect_error(read_shapes("cut", dir = "data"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), "cut.shp: record 1 is cut short (needs 136 bytes, 126 left); the file may be truncated.")
  expect_identical(err$record, 1)
  expect_identical(getwd(), before)
  # The product readers say which file and record, with the condition's fields.
  err <- expect_error(shape_box("cut", ids = 1, dir = "data"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err), "cut.shp: record 1 is cut short (needs 136 bytes, 126 left); the file may be truncated.")
  expect_identical(err$record, 1)
  expect_identical(getwd(), before)
  expect_no_working_file()
})

test_that("the friendly box matches the entry point and runs in the given directory", {
  local_workdir()
  dir.create("data")
  write_points("data/p.shp", c(1, 3, 9), c(5, 2, 7))
  expect_identical(shape_box("p", ids = c(1, 2), dir = "data"), c(xmin = 1, ymin = 2, xmax = 3, ymax = 5))
  expect_identical(getwd(), normalizePath("."))
})

test_that("progress lines are relayed as messages when verbose, and designs are quiet by default", {
  local_workdir()
  # Four points a unit apart: the first grid (level 1, cells 0.54 wide)
  # holds one point per cell, no more than one sampling interval (2).
  write_point_frame("sq", c(0, 1, 0, 1), c(0, 0, 1, 1))
  lines <- c("Initial number of levels: 1\n", "Current number of levels: 1\n",
             "Final number of levels: 1\n", "Grid: level 1, 3 x 3 cells, 4 holding weight\n")
  explained <- list(list(verbose = TRUE), list(quiet = FALSE))
  for (args in explained) {
    set.seed(1)
    msgs <- character(0)
    withCallingHandlers(do.call(balanced_sample, c(list(2, "sq"), args)), message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    expect_identical(msgs, lines, info = names(args))
  }
  expect_silent(balanced_sample(2, "sq"))
  withr::with_options(list(quadrix.verbose = TRUE), expect_message(balanced_sample(2, "sq"), "Grid: level 1"))
  expect_silent(balanced_sample(2, "sq", quiet = TRUE))
  withr::local_options(quadrix.quiet = TRUE)
  expect_silent(balanced_sample(2, "sq"))
  expect_silent(read_shapes("sq"))
})

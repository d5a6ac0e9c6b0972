# Every routine of the product path reports the same way: it raises its
# warnings and its fault itself, as classed conditions with the file, record
# and field, once its work is done; its value carries no issues of its own.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

# The value of `expr` and every warning raised while it ran.
collect_warnings <- function(expr) {
  warned <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warned[[length(warned) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warned)
}

# A table with a number that is not one (record 2 of field N).
write_bad_numbers <- function(path) {
  write_dbf(path, dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)), list(c("a", "1"), c("b", "x")))
}

test_that("the product routines raise their faults as classed conditions naming the file", {
  local_workdir()
  cases <- list(
    list(what = "a main file that is not there", call = function() qcall("readShapeFrame", "none.shp"),
         class = "quadrix_file_error", message = "cannot open none.shp: No such file or directory.",
         file = "none.shp"),
    list(what = "a table that is not there", call = function() qcall("readAttributeTable", "none.dbf"),
         class = "quadrix_file_error", message = "cannot open none.dbf: No such file or directory.",
         file = "none.dbf"),
    list(what = "a projection file that is not there",
         call = function() qcall("writePointFiles", 1, 2, "none", "ID", list(1L), "out"),
         class = "quadrix_write_error",
         message = "cannot read the projection file none.prj: No such file or directory.", file = "none.prj"))
  for (cs in cases) {
    err <- expect_error(cs$call(), class = cs$class, info = cs$what)
    expect_s3_class(err, "quadrix_error")
    expect_identical(conditionMessage(err), cs$message, info = cs$what)
    expect_identical(err$file, cs$file, info = cs$what)
    expect_null(err$call)
  }
  # A record at fault is named by its position.
  write_shp("g.shp", 5, list(rec_poly(list(cbind(c(0, 0, 1, 0), c(0, 1, 1, 0))))))
  bytes <- readBin("g.shp", "raw", file.size("g.shp"))
  writeBin(bytes[seq_len(length(bytes) - 8)], "cut.shp")
  err <- expect_error(qcall("readShapeFrame", "cut.shp"), class = "quadrix_file_error")
  expect_identical(conditionMessage(err),
                   "cut.shp: record 1 is cut short (needs 120 bytes, 112 left); the file may be truncated.")
  expect_identical(err$record, 1)
  # The record's 8-byte header and its content (type 4, box 32, counts 8,
  # one part start 4, four vertices 64) against the bytes left after it.
  expect_identical(c(err$expected, err$found), c(120, 112))
})

test_that("warnings come from the routine, classed, with their field and record, beside a plain value", {
  local_workdir()
  write_bad_numbers("t.dbf")
  got <- collect_warnings(qcall("readAttributeTable", "t.dbf"))
  expect_length(got$warnings, 1L)
  w <- got$warnings[[1]]
  expect_identical(class(w), c("quadrix_file_warning", "quadrix_warning", "warning", "condition"))
  expect_identical(conditionMessage(w),
                   "t.dbf: field N holds 1 value that is not a number (the first, \"x\", in record 2); read as NA.")
  expect_identical(w$file, "t.dbf")
  expect_identical(w$record, 2)
  expect_identical(w$field, "N")
  expect_identical(got$value$N, c(1, NA))
  expect_null(attr(got$value, "quadrix_issues", exact = TRUE))
  # A count at fault says what the file should hold and what it holds.
  write_dbf("short.dbf", dbf_fields("N", "N", 3), list("1", "2"), num_records = 3)
  got <- collect_warnings(qcall("readAttributeTable", "short.dbf"))
  w <- got$warnings[[1]]
  expect_identical(conditionMessage(w), "short.dbf: the header counts 3 records but the file holds 2; the 2 there are read.")
  expect_identical(c(w$expected, w$found), c(3, 2))
  expect_identical(got$value$N, c(1, 2))
  # The lines a routine of the design path prints as warnings are raised the
  # same way; its notes stay with the value.
  got <- collect_warnings(qcall("quadrix_designNotes", 0L))
  expect_identical(vapply(got$warnings, conditionMessage, ""), "the cells are few")
  expect_s3_class(got$warnings[[1]], "quadrix_warning")
  expect_identical(got$warnings[[1]]$entry, "quadrix_designNotes")
  expect_identical(attributes(got$value), list(notes = "Level 3 reached "))
})

test_that("a warning turned into an error, or a handler that calls another routine, leaves each call whole", {
  local_workdir()
  write_bad_numbers("t.dbf")
  write_dbf("u.dbf", dbf_fields("N", "N", 3), list("y"))
  # With warn = 2 the warning ends the call as an error, and the next call
  # answers as before.
  err <- withr::with_options(list(warn = 2), expect_error(qcall("readAttributeTable", "t.dbf")))
  expect_match(conditionMessage(err), "field N holds 1 value that is not a number")
  expect_identical(suppressWarnings(qcall("readAttributeTable", "t.dbf"))$NAME, c("a", "b"))
  # A handler of the first call's warning reads another table, which warns
  # in turn: each call answers its own value and raises its own warnings.
  inner <- NULL
  seen <- character(0)
  outer <- withCallingHandlers(qcall("readAttributeTable", "t.dbf"), warning = function(w) {
    seen <<- c(seen, w$file)
    inner <<- collect_warnings(qcall("readAttributeTable", "u.dbf"))
    invokeRestart("muffleWarning")
  })
  expect_identical(seen, "t.dbf")
  expect_identical(outer$NAME, c("a", "b"))
  expect_identical(outer$N, c(1, NA))
  expect_identical(inner$value$N, NA_real_)
  expect_identical(vapply(inner$warnings, function(w) w$file, ""), "u.dbf")
})

test_that("any number of warnings is raised without holding the protection stack", {
  local_workdir()
  # Each null record prints its warning lines (as readShapeFile prints
  # them); 6,000 of them make some 70,000 objects of conditions, more than
  # R's stack of 50,000 protections holds at once: each condition is let go
  # once it is in place.
  write_shp("one.shp", 5, list(rec_null()))
  write_dbf("one.dbf", dbf_fields("N", "N", 3), list("1"))
  per_record <- sum(grepl("^Warning: ", utils::capture.output(qcall("readShapeFile", "one"))))
  n <- 6000
  write_shp("nulls.shp", 5, rep(list(rec_null()), n))
  write_dbf("nulls.dbf", dbf_fields("N", "N", 3), rep(list("1"), n))
  count <- 0L
  map <- withCallingHandlers(qcall("readShapeMap", "nulls", "."), warning = function(w) {
    count <<- count + 1L
    invokeRestart("muffleWarning")
  })
  expect_identical(count, as.integer(n * per_record))
  expect_length(map$Shapes, n)
})

test_that("read_shapes() reads the files of its directory without changing the working directory", {
  local_workdir()
  dir.create("data")
  square <- cbind(c(0, 0, 2, 2, 0), c(0, 2, 2, 0, 0))
  # A shapefile where the session works, which a reading of data/ must not see.
  write_shp("other.shp", 5, list(rec_poly(list(square)), rec_poly(list(square + 3))))
  write_dbf("other.dbf", dbf_fields("N", "N", 3), list("1", "2"))
  write_shp("data/a.shp", 5, list(rec_poly(list(square)), rec_null()))
  write_dbf("data/a.dbf", dbf_fields("N", "N", 3), list("1", "2"))
  write_shp("data/b.shp", 5, list(rec_poly(list(square * 2))))
  write_dbf("data/b.dbf", dbf_fields("N", "N", 3), list("3"))
  write_shp("data/roads.shp", 1, list(rec_point(1, 1)))
  here <- getwd()
  seen <- character(0)
  map <- withCallingHandlers(read_shapes(c("a"), dir = "data"), warning = function(w) {
    seen <<- c(seen, getwd())
    invokeRestart("muffleWarning")
  })
  # The warnings of the Null record are raised while the working directory
  # is the caller's.
  expect_true(length(seen) > 0)
  expect_identical(unique(seen), here)
  expect_identical(map$att.data$N, c(1, 2))
  # Every shapefile of the directory, in name order, and none of the working
  # directory's; a missing table is named as the file is within it.
  unlink("data/roads.shp")
  all <- suppressWarnings(read_shapes(dir = "data"))
  expect_identical(all$att.data$N, c(1, 2, 3))
  write_shp("data/roads.shp", 1, list(rec_point(1, 1)))
  err <- expect_error(read_shapes("roads", dir = "data"), class = "quadrix_error")
  expect_identical(conditionMessage(err), "Couldn't find .dbf file for roads.shp")
  expect_identical(getwd(), here)
  # The file routine itself still reads where the session works.
  utils::capture.output(own <- .Call("readShapeFile", "other", PACKAGE = "quadrix"))
  expect_identical(own$att.data$N, c(1, 2))
})

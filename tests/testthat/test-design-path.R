# The design path: its routines print nothing and read nothing back from
# the console. A routine answers its value with the lines its work noted, or
# raises a quadrix_error whose class and fields say what failed; the R layer
# shows the notes only when asked.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

square_frame <- list(type = 5L, x = c(0, 0, 4, 4, 0), y = c(0, 4, 4, 0, 0), part = 0L,
                     record = c(0L, 1L))

# What f() raised, with the console lines printed while it ran.
raised <- function(f) {
  printed <- utils::capture.output(cond <- tryCatch(f(), error = identity))
  list(cond = cond, printed = printed)
}

test_that("a failing routine raises its failure as a condition and prints nothing", {
  cases <- list(
    list(what = "level above the maximum", entry = "frameLevels",
         call = function() qcall("frameLevels", square_frame, 2L, 0L, 9L, 5L, 1L, 1),
         class = c("quadrix_error", "error", "condition"),
         message = "Initial number of levels 9 is above the maximum of 5 in numLevels()\nOccured in grts",
         lines = c("Initial number of levels: 9 ",
                   "Error: Initial number of levels 9 is above the maximum of 5 in numLevels()",
                   "Error: Occured in grts"),
         notes = "Initial number of levels: 9 ", argument = NULL),
    list(what = "id out of range", entry = "frameLevels",
         call = function() qcall("frameLevels", square_frame, 2L, 0L, NULL, 5L, 0L, 1),
         class = c("quadrix_argument_error", "quadrix_error", "error", "condition"),
         message = "argument 'ids' must hold record positions from 1 to the number of records",
         lines = character(0), notes = character(0), argument = "ids"),
    list(what = "points for lines", entry = "frameLinSample",
         call = function() qcall("frameLinSample", list(type = 1L, x = 1, y = 1), 1, 1, 1, 1, 1L, 1),
         class = c("quadrix_argument_error", "quadrix_error", "error", "condition"),
         message = "argument 'frame' must be a frame of lines or polygons",
         lines = character(0), notes = character(0), argument = "frame"),
    list(what = "grid of one cell", entry = "hierarchicalCellOrder",
         call = function() qcall("hierarchicalCellOrder", 1:3, 1L),
         class = c("quadrix_argument_error", "quadrix_error", "error", "condition"),
         message = "argument 'side' must be at least 2",
         lines = character(0), notes = character(0), argument = "side"),
    list(what = "threads option", entry = "frameLevels",
         call = function() withr::with_options(list(quadrix.threads = 0L),
                                               qcall("frameLevels", square_frame, 2L, 0L, NULL, 5L, 1L, 1)),
         class = c("quadrix_error", "error", "condition"),
         message = "option 'quadrix.threads' must be a whole number from 1 to 64",
         lines = character(0), notes = character(0), argument = NULL),
    list(what = "not a frame", entry = "frameSizes",
         call = function() qcall("frameSizes", 1),
         class = c("quadrix_argument_error", "quadrix_error", "error", "condition"),
         message = paste("argument 'frame' must be a frame list with elements \"type\", \"x\", \"y\",",
                         "\"part\" and \"record\""),
         lines = character(0), notes = character(0), argument = "frame")
  )
  for (cs in cases) {
    got <- raised(cs$call)
    expect_identical(got$printed, character(0), info = cs$what)
    expect_identical(class(got$cond), cs$class, info = cs$what)
    expect_identical(conditionMessage(got$cond), cs$message, info = cs$what)
    expect_identical(got$cond$lines, cs$lines, info = cs$what)
    expect_identical(got$cond$notes, cs$notes, info = cs$what)
    expect_identical(got$cond$argument, cs$argument, info = cs$what)
    expect_identical(got$cond$entry, cs$entry, info = cs$what)
  }
})

test_that("a routine's value carries the lines its work noted, and prints none", {
  printed <- utils::capture.output(
    g <- withr::with_seed(3, qcall("frameLevels", square_frame, 2L, 1L, NULL, 5L, 1L, 1)))
  expect_identical(printed, character(0))
  expect_identical(attr(g, "notes"), c("Initial number of levels: 1 ", "Current number of levels: 1 ",
                                       "Final number of levels: 1 "))
  # A routine with nothing to note answers its plain value.
  expect_identical(qcall("frameSizes", square_frame), 16)
})

test_that("balanced_sample reads nothing from the console and shows the notes unless quiet", {
  skip_if_not_installed("sf")
  frames <- list(
    point = sf::st_sf(geometry = sf::st_sfc(lapply(1:40, function(i) sf::st_point(c(i %% 7, i %/% 7))))),
    line = sf::st_sf(geometry = sf::st_sfc(sf::st_linestring(cbind(c(0, 5, 9), c(0, 4, 1))),
                                           sf::st_linestring(cbind(c(1, 8), c(6, 7))))),
    polygon = sf::st_sf(geometry = sf::st_sfc(sf::st_polygon(list(cbind(c(0, 0, 6, 6, 0), c(0, 5, 5, 0, 0)))),
                                              sf::st_polygon(list(cbind(c(7, 7, 9, 9, 7), c(0, 2, 2, 0, 0))))))
  )
  # Every opening of a sink or a text connection while the designs run
  # (no output is captured in here, so that the counts are the designs' own).
  opened <- 0L
  counter <- function() opened <<- opened + 1L
  tracer <- bquote(.(counter)())
  suppressMessages({
    trace("sink", tracer, where = baseenv(), print = FALSE)
    trace("textConnection", tracer, where = baseenv(), print = FALSE)
  })
  on.exit(suppressMessages({
    untrace("sink", where = baseenv())
    untrace("textConnection", where = baseenv())
  }), add = TRUE)
  design <- function(kind, quiet) {
    shown <- character(0)
    withr::with_seed(7, withCallingHandlers(
      s <- balanced_sample(frames[[kind]], 4, quiet = quiet),
      message = function(m) {
        shown <<- c(shown, conditionMessage(m))
        invokeRestart("muffleMessage")
      }))
    list(n = nrow(s), shown = shown)
  }
  for (kind in names(frames)) {
    loud <- design(kind, quiet = FALSE)
    expect_identical(loud$n, 4L, info = kind)
    expect_true("Initial number of levels: 1\n" %in% loud$shown, info = kind)
    expect_identical(sum(startsWith(loud$shown, "Final number of levels: ")), 1L, info = kind)
    quiet <- design(kind, quiet = TRUE)
    expect_identical(quiet$n, 4L, info = kind)
    expect_identical(quiet$shown, character(0), info = kind)
  }
  expect_identical(opened, 0L)
})

test_that("an interrupt check is made on R's thread alone", {
  # A check on a thread of its own would call R from there: it is refused.
  expect_true(.Call("quadrix_interruptOffThread", PACKAGE = "quadrix"))
})

test_that("design_call() raises the warnings and shows the notes a routine hands back", {
  design_call <- quadrix:::design_call
  # Notes as messages (trailing blanks dropped), warnings as warnings, the
  # value without them.
  expect_warning(
    expect_message(v <- design_call("quadrix_designNotes", 0L), "^Level 3 reached\n$"),
    "^the cells are few$")
  expect_identical(v, 1L)
  # Quiet: no message; the warning all the same.
  expect_no_message(expect_warning(v <- design_call("quadrix_designNotes", 0L, quiet = TRUE),
                                   "^the cells are few$"))
  expect_identical(v, 1L)
  # A failure: the condition carries the lines; design_call() shows the note
  # and raises the warning before the error goes on.
  shown <- character(0)
  err <- tryCatch(withCallingHandlers(design_call("quadrix_designNotes", 1L),
                                      message = function(m) {
                                        shown <<- c(shown, conditionMessage(m))
                                        invokeRestart("muffleMessage")
                                      },
                                      warning = function(w) {
                                        shown <<- c(shown, conditionMessage(w))
                                        invokeRestart("muffleWarning")
                                      }),
                  error = identity)
  expect_s3_class(err, "quadrix_error")
  expect_identical(conditionMessage(err), "Allocating memory in grts.")
  expect_identical(err$entry, "quadrix_designNotes")
  expect_identical(err$warnings, "the cells are few")
  expect_identical(err$notes, "Level 3 reached ")
  expect_identical(shown, c("the cells are few", "Level 3 reached\n"))
})

test_that("read_shapes prints nothing and raises the reader's warnings and failures as conditions", {
  local_workdir()
  # A clockwise square, as shapefiles store outer rings.
  square <- cbind(c(0, 0, 2, 2, 0), c(0, 2, 2, 0, 0))
  write_shp("g.shp", 5, list(rec_poly(list(square)), rec_null()))
  write_dbf("g.dbf", dbf_fields("N", "N", 3), list("1", "2"))
  warned <- character(0)
  printed <- utils::capture.output(withCallingHandlers(m <- read_shapes("g"), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  expect_identical(printed, character(0))
  # The lines readShapeFile prints for the Null record, each as a warning.
  lines <- utils::capture.output(.Call("readShapeFile", "g", PACKAGE = "quadrix"))
  expect_identical(warned, sub("^Warning: ", "", grep("^Warning: ", lines, value = TRUE)))
  expect_true(length(warned) > 0 && all(warned == "Ignoring Null shape."))
  expect_length(m$Shapes, 2L)
  expect_null(attr(m, "notes"))
  utils::capture.output(map <- .Call("readShapeFile", "g", PACKAGE = "quadrix"))
  expect_identical(m, map)
  writeBin(readBin("g.shp", "raw", 120), "cut.shp")
  file.copy("g.dbf", "cut.dbf")
  printed <- utils::capture.output(err <- expect_error(read_shapes("cut"), class = "quadrix_file_error"))
  expect_identical(printed, character(0))
  expect_identical(conditionMessage(err), "cut.shp: record 1 is cut short (needs 136 bytes, 20 left); the file may be truncated.")
  expect_identical(err$record, 1)
})

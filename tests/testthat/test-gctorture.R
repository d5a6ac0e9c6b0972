# Every entry point on small inputs under gctorture: a collection at every
# allocation finds any R object left unprotected while a result is built.
# Each result must equal the one of a normal run.

torture_cases <- function() {
  square <- cbind(c(0, 0, 2, 2, 0), c(0, 2, 2, 0, 0))
  list(
    getShapeBox = list(
      files = function() write_points("p.shp", c(1, 3), c(5, 2)),
      call = function() .Call("getShapeBox", "p", 1:2, PACKAGE = "quadrix")),
    getShapeBox_failure = list(
      files = function() NULL,
      call = function() capture.output(r <- tryCatch(.Call("getShapeBox", "none", 1L, PACKAGE = "quadrix"),
                                                     error = conditionMessage))),
    pickGridCells = list(
      files = function() NULL,
      call = function() .Call("pickGridCells", 3L, c(0L, 1L, 1L, 3L), PACKAGE = "quadrix")),
    constructAddr = list(
      files = function() NULL,
      call = function() .Call("constructAddr", c(0.5, 1.5, 3.5), c(0.5, 2.5, 3.5), 1, 1, 2L,
                              PACKAGE = "quadrix")),
    ranho = list(
      files = function() NULL,
      call = function() withr::with_seed(7, .C("ranho", c("12", "13", "21", "44"), 4L,
                                               PACKAGE = "quadrix"))),
    quadrix_perms = list(
      files = function() NULL,
      call = function() .Call("quadrix_perms", PACKAGE = "quadrix")),
    writeShapeFile = list(
      files = function() writeLines("GEOGCS[]", "src.prj"),
      call = function() {
        out <- capture.output(.Call("writeShapeFile", c(1, 3), c(2, -4), "src", c("ID", "NAME", "W"),
                                    list(1:2, c("a", "b"), c(0.5, NA)), "out", PACKAGE = "quadrix"))
        sizes <- file.size(c("out.shp", "out.shx", "out.prj", "out.dbf"))
        unlink(c("out.shp", "out.shx", "out.prj", "out.dbf"))
        list(out, sizes)
      })
  )
}

test_that("entry points build their results with every object protected", {
  for (name in names(torture_cases())) {
    case <- torture_cases()[[name]]
    local({
      local_workdir()
      case$files()
      normal <- case$call()
      gctorture(TRUE)
      tortured <- tryCatch(case$call(), finally = gctorture(FALSE))
      expect_identical(tortured, normal, info = name)
    })
  }
})

test_that("every entry point that is built has a case above", {
  routines <- getDLLRegisteredRoutines("quadrix")
  entries <- c(names(routines$.Call), names(routines$.C))
  entries <- entries[!startsWith(entries, "quadrix_") | entries == "quadrix_perms"]
  covered <- unique(sub("_failure$", "", names(torture_cases())))
  for (name in setdiff(entries, covered)) {
    # Only a routine that is not built yet may lack a case.
    n <- if (name %in% names(routines$.Call)) routines$.Call[[name]]$numParameters else 0L
    expect_error(do.call(.Call, c(list(name), rep(list(NULL), n), PACKAGE = "quadrix")),
                 "not built yet", info = name)
  }
})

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
                                                     error = conditionMessage)))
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

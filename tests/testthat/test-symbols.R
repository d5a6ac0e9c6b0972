# The library's surface: R reaches its routines only through the registration
# table, and the shared library exports nothing of its own but the routine R
# calls when it loads it.

test_that("the shared library exports R_init_quadrix alone", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available to read the dynamic symbol table")
  so <- getLoadedDLLs()[["quadrix"]][["path"]]
  out <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(so)),
                                  stdout = TRUE, stderr = FALSE))
  skip_if(!is.null(attr(out, "status")), "nm cannot read the shared library's dynamic symbols")
  # "address type name": the weak symbols of the C++ standard library's
  # templates, which a library exports by default, are kept local too.
  name <- sub("^\\S*\\s+\\S\\s+", "", out)
  expect_identical(name, "R_init_quadrix")
})

test_that("registered routines are found by name, and nothing else is", {
  routines <- getDLLRegisteredRoutines("quadrix")
  expect_false(getLoadedDLLs()[["quadrix"]][["dynamicLookup"]])
  for (name in names(routines$.Call))
    expect_true(is.loaded(name, PACKAGE = "quadrix", type = "Call"), info = name)
  expect_true(is.loaded("ranho", PACKAGE = "quadrix", type = "C"))
  # Functions and tables of the library that are not entry points.
  internal <- c("writeDbfFile", "cWtFcn", "printDbf", "perms", "any", "sum", "seq", "inside")
  for (name in internal) {
    expect_false(is.loaded(name, PACKAGE = "quadrix"), info = name)
    expect_error(.Call(name, PACKAGE = "quadrix"),
                 sprintf("\"%s\" not available for .Call() for package \"quadrix\"", name),
                 fixed = TRUE, info = name)
    expect_error(.C(name, PACKAGE = "quadrix"),
                 sprintf("\"%s\" not available for .C() for package \"quadrix\"", name),
                 fixed = TRUE, info = name)
  }
})

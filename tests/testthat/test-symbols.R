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
  # "address type name", C++ names mangled.
  type <- sub("^\\S*\\s+(\\S)\\s.*$", "\\1", out)
  name <- sub("^\\S*\\s+\\S\\s+", "", out)
  expect_identical(name[!type %in% c("W", "V", "u")], "R_init_quadrix")
  # Weak and unique symbols come from templates of the C++ standard library
  # (namespaces std and __gnu_cxx, and statics local to their functions),
  # which every C++ library exports alike (vague linkage); none is ours.
  # Mangled, std:: is "St" or one of the abbreviations "Sa" (allocator),
  # "Sb", "Ss", "Si", "So", "Sd" (strings and streams).
  vague <- name[type %in% c("W", "V", "u")]
  expect_identical(vague[!grepl("^_ZZ?N?K?(S[tabsiod]|9__gnu_cxx)", vague)], character(0))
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

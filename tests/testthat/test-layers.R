# The native layers below the R glue build without R: no source under them
# includes an R header, directly or through the headers it includes. Read
# from the source tree beside the tests; an installed package has none.

# The package's src/ beside the tests, or NULL.
source_tree <- function() {
  root <- normalizePath(test_path("..", ".."), mustWork = FALSE)
  desc <- file.path(root, "DESCRIPTION")
  src <- file.path(root, "src")
  if (!file.exists(desc) || !dir.exists(src)) return(NULL)
  if (!identical(unname(read.dcf(desc, "Package")[1, 1]), "quadrix")) return(NULL)
  src
}

r_header <- "^(R|Rinternals|Rmath|Rdefines|Rconfig|Rversion|Rembedded|Rinterface|Rcpp)\\.h$|^(R_ext|Rcpp|cpp11)/|^cpp11\\.hpp$"

# The headers a source names in its #include lines, as written.
included <- function(path) {
  lines <- readLines(path, warn = FALSE)
  m <- regmatches(lines, regexec("^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([^>\"]+)[>\"]", lines))
  vapply(Filter(length, m), `[`, "", 2)
}

# For every source and header of the tree, the shortest chain of includes
# by which it reaches an R header ("" when it reaches none). Quoted and
# angled names are looked up from src/ (as the build names them) and beside
# the includer.
r_chains <- function(src) {
  files <- list.files(src, pattern = "\\.(cpp|h|hpp|c)$", recursive = TRUE)
  resolve <- function(name, from) {
    for (candidate in c(name, file.path(dirname(from), name))) {
      candidate <- sub("^\\./", "", gsub("[^/]+/\\.\\./", "", candidate))
      if (candidate %in% files) return(candidate)
    }
    NA_character_
  }
  names_of <- setNames(lapply(files, function(f) included(file.path(src, f))), files)
  chain_of <- function(start) {
    queue <- start
    via <- setNames(start, start)
    while (length(queue)) {
      f <- queue[[1]]
      queue <- queue[-1]
      for (h in names_of[[f]]) {
        if (grepl(r_header, h)) {
          path <- paste0("<", h, ">")
          repeat {
            path <- paste(f, path, sep = " -> ")
            if (f == start) return(path)
            f <- via[[f]]
          }
        }
        inner <- resolve(h, f)
        if (!is.na(inner) && !inner %in% names(via)) {
          via[[inner]] <- f
          queue <- c(queue, inner)
        }
      }
    }
    ""
  }
  setNames(vapply(files, chain_of, ""), files)
}

test_that("the layers below the R glue include no R header, directly or through others", {
  src <- source_tree()
  if (is.null(src)) skip("the package's sources are not beside the tests")
  chains <- r_chains(src)
  layers <- c("io", "shp", "dbf", "geom", "index", "design")
  below <- chains[sub("/.*", "", names(chains)) %in% layers]
  # The walk sees the tree: every layer has sources, and the glue does reach R.
  expect_setequal(unique(sub("/.*", "", names(below))), layers)
  expect_true(nzchar(chains[["r/host.cpp"]]))
  expect_identical(Filter(nzchar, below), setNames(character(), character()))
})

test_that("the include walk finds an R header however deep it is, and only a real one", {
  withr::local_dir(withr::local_tempdir())
  dir.create("src/io", recursive = TRUE)
  dir.create("src/base")
  writeLines(c("#include <cstdio>", "#include \"base/b.h\""), "src/io/a.cpp")
  writeLines("  #  include \"c.h\"", "src/base/b.h")
  writeLines("#include <R_ext/Riconv.h>", "src/base/c.h")
  writeLines(c("#include <Rtypes.h>", "#include \"base/d.h\"", "#include <string>"), "src/io/e.cpp")
  writeLines("#include \"../io/e.h\"", "src/base/d.h")
  writeLines("#include \"base/d.h\"", "src/io/e.h")
  chains <- r_chains("src")
  expect_identical(chains[["io/a.cpp"]], "io/a.cpp -> base/b.h -> base/c.h -> <R_ext/Riconv.h>")
  # A name that only looks like R's, and a cycle of includes, reach nothing.
  expect_identical(chains[["io/e.cpp"]], "")
  expect_identical(chains[["io/e.h"]], "")
})

test_that("results are built under the Protect guard: no source counts its protections by hand", {
  src <- source_tree()
  if (is.null(src)) skip("the package's sources are not beside the tests")
  files <- list.files(src, pattern = "\\.(cpp|h)$", recursive = TRUE)
  counted <- vapply(files, function(f) {
    code <- sub("//.*$", "", readLines(file.path(src, f), warn = FALSE))
    sum(grepl("\\b(UN)?PROTECT\\(", code))
  }, 0)
  # The guard itself (base/rcall.h) and the settling of a call's outcome
  # (r/issues.cpp), whose warnings may end it by R's jump, where a guard's
  # destructor would not run: one PROTECT and its UNPROTECT.
  expect_identical(as.list(counted[counted > 0]), list(`base/rcall.h` = 3, `r/issues.cpp` = 2))
})

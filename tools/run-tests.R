# Runs the test suite against the installed package and prints one closing
# line with the counts of passed and failed tests.
suppressPackageStartupMessages({
  library(testthat)
  library(quadrix)
})
# The whole suite runs here, also the tests kept from CRAN's machines.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
args <- commandArgs(trailingOnly = TRUE)
# The test files run in parallel worker sessions unless TESTTHAT_PARALLEL says
# otherwise (memcheck runs them in one session, under valgrind).
if (is.na(Sys.getenv("TESTTHAT_PARALLEL", NA))) {
  Sys.setenv(TESTTHAT_PARALLEL = "TRUE")
  if (is.na(Sys.getenv("TESTTHAT_CPUS", NA)))
    Sys.setenv(TESTTHAT_CPUS = min(8L, max(2L, parallel::detectCores(logical = FALSE), na.rm = TRUE)))
}
filter <- if (length(args)) args[1] else NULL
res <- testthat::test_dir("tests/testthat", package = "quadrix", load_package = "installed",
                          filter = filter, stop_on_failure = FALSE,
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE))
df <- as.data.frame(res)
bad <- df$failed > 0 | df$error
ok <- !bad & !df$skipped
cat(sprintf("tests: %d passed, %d failed\n", sum(ok), sum(bad)))
quit(status = if (any(bad)) 1 else 0)

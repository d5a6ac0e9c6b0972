# Long work shows a progress bar in interactive sessions only; the bar's
# delay is set to nothing here, so that a short design shows it.
test_that("a design of many strata shows a progress bar in an interactive session, and none otherwise", {
  skip_if_not_installed("cli")
  withr::local_options(cli.progress_show_after = 0)
  g <- expand.grid(x = 1:20, y = 1:20)
  g$zone <- rep(letters[1:8], length.out = nrow(g))
  fr <- design_frame(g)
  sizes <- stats::setNames(rep(2, 8), letters[1:8])
  bars <- function(interactive) {
    shown <- 0L
    withCallingHandlers(
      # The option rlang_interactive says what interactive() would.
      withr::with_options(list(rlang_interactive = interactive),
                          withr::with_seed(3, balanced_sample(fr, sizes, strata = "zone"))),
      cliMessage = function(m) {
        shown <<- shown + 1L
        invokeRestart("muffleMessage")
      })
    shown
  }
  expect_gt(bars(TRUE), 0L)
  expect_identical(bars(FALSE), 0L)
})

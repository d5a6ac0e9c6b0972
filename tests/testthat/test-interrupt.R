# A user interrupt (SIGINT, as Ctrl-C sends) during a long call: the call
# stops at its next check, every file it holds is released, the working
# shapefile removed, and R signals the interrupt as its own. Each case runs
# in a child R session so that the signal reaches only that session.

# Lines of many vertices, so that every pass over the records takes a while.
write_long_lines <- function(path, type, records = 20, vertices = 5000) {
  t <- seq(0, 2 * pi, length.out = vertices)
  recs <- lapply(seq_len(records), function(k) {
    xy <- cbind(50 + 40 * cos(t) / k, 50 + 40 * sin(t) / k)
    xy[vertices, ] <- xy[1, ]
    rec_poly(xy, type = type)
  })
  write_shp(path, type, recs)
}

# Each case's call would run for minutes. The interrupt is sent once the
# call's working shapefile exists, which every call here makes first.
interrupt_cases <- function() {
  list(
    holding_the_working_shapefile = list(
      files = function() NULL,
      call = function() .Call("quadrix_holdWorkingShapefile", 1000000L, PACKAGE = "quadrix")),
    numLevels_refining_a_fine_grid = list(
      files = function() write_long_lines("g.shp", 5),
      call = function() .Call("numLevels", NULL, 1000000L, 0L, NULL, 12L, 1:20, rep(1, 20),
                              PACKAGE = "quadrix")),
    linSample_over_many_cells = list(
      files = function() write_long_lines("l.shp", 3),
      call = function() .Call("linSample", NULL, rep(60, 1e6), rep(60, 1e6), 20, 20, 1:20,
                              rep(1, 20), PACKAGE = "quadrix")),
    pointInPolygonFile_over_many_points = list(
      files = function() write_long_lines("g.shp", 5),
      call = function() .Call("pointInPolygonFile", NULL, rep(50.5, 1e6), rep(50.5, 1e6), 1:20,
                              rep(1, 20), PACKAGE = "quadrix"))
  )
}

# Polls `ready` every 50 ms until it is true or `limit` seconds have passed.
wait_until <- function(ready, limit = 30) {
  for (i in seq_len(limit * 20)) {
    if (isTRUE(ready())) return(TRUE)
    Sys.sleep(0.05)
  }
  FALSE
}

test_that("an interrupted call stops, removes its working shapefile and leaves R usable", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  for (name in names(interrupt_cases())) {
    case <- interrupt_cases()[[name]]
    local({
      dir <- local_workdir()
      case$files()
      rs <- callr::r_session$new(wait = TRUE)
      on.exit(rs$close(), add = TRUE)
      tmp <- rs$run(function(dir) {
        setwd(dir)
        library(quadrix)
        tempdir()
      }, list(dir = dir))
      rs$call(function(call) {
        tryCatch(list(value = call(), interrupted = FALSE),
                 interrupt = function(e) list(value = class(e), interrupted = TRUE))
      }, list(call = case$call))
      expect_true(wait_until(function() length(list.files(tmp, "^897362ugh")) > 0), info = name)
      rs$interrupt()
      expect_identical(rs$poll_process(30000), "ready", info = name)
      res <- rs$read()
      expect_null(res$error, info = name)
      expect_identical(res$result, list(value = c("interrupt", "condition"), interrupted = TRUE),
                       info = name)
      expect_identical(list.files(tmp, "^897362ugh", all.files = TRUE), character(0), info = name)
      # The session goes on: a call made after the interrupt runs to its end.
      again <- rs$run(function() .Call("quadrix_holdWorkingShapefile", 1L, PACKAGE = "quadrix"))
      expect_match(again, "^.*/897362ugh[0-9a-f]{16}\\.temp$", info = name)
      expect_false(file.exists(again), info = name)
    })
  }
})

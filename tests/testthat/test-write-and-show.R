# Writing a sample as a shapefile, printing and plotting it.

# A sample as balanced_sample() makes it, without drawing one.
fake_sample <- function(x, y, prj = NULL) {
  quadrix:::new_sample(
    data.frame(site = seq_along(x), x = x, y = y, id = seq_along(x), weight = rep(2.5, length(x))),
    list(source = "pts.shp in /data", type = "point", n = length(x), records = 10L, used = 8L,
         total = 25, level = 2L, cell = 0.75, sint = 2.5, prj = prj, frame = NULL))
}

test_that("a written sample reads back the same through independent readers", {
  local_workdir()
  file.copy(system.file("extdata", "nc.prj", package = "quadrix"), "frame.prj")
  s <- fake_sample(c(-76.5, -80.25, -78), c(35.125, 36, 34.5), prj = normalizePath("frame.prj"))
  s$note <- c("a", "bb", "")
  s$ok <- c(TRUE, FALSE, NA)
  s$kind <- factor(c("x", "y", "x"))
  dir.create("out")
  files <- write_sample(s, "sites", dir = "out")
  expect_identical(files, file.path(normalizePath("out"), c("sites.shp", "sites.shx", "sites.prj", "sites.dbf", "sites.cpg")))
  expect_identical(readBin("out/sites.prj", raw(), 1e4), readBin("frame.prj", raw(), 1e4))
  expect_identical(shp_header("out/sites.shp")$box, c(-80.25, 34.5, -76.5, 36))
  if (requireNamespace("foreign", quietly = TRUE)) {
    back <- foreign_dbf("out/sites.dbf")
    expect_identical(names(back), names(s))
    expect_equal(back$x, s$x)
    expect_equal(back$weight, s$weight)
    expect_identical(back$site, s$site)
    expect_identical(back$kind, c("x", "y", "x"))
    expect_identical(back$ok, s$ok)
  }
  skip_if_not_installed("sf")
  g <- sf::st_read("out/sites.shp", quiet = TRUE)
  expect_identical(unname(sf::st_coordinates(g)[, 1:2]), unname(cbind(s$x, s$y)))
})

test_that("without a projection file none is written, and an existing sample is replaced", {
  local_workdir()
  write_sample(fake_sample(1:3, 3:1), "s")
  write_sample(fake_sample(5, 6), "s.shp")
  expect_identical(sort(list.files()), c("s.cpg", "s.dbf", "s.shp", "s.shx"))
  expect_identical(shp_header("s.shp")$box, c(5, 6, 5, 6))
})

test_that("a writer failure becomes an error", {
  local_workdir()
  dir.create("s.shp")
  err <- expect_error(write_sample(fake_sample(1, 1), "s"), class = "quadrix_write_error")
  path <- file.path(normalizePath("."), "s.shp")
  expect_identical(conditionMessage(err), sprintf("cannot write %s: Is a directory; the files there are left as they were", path))
  expect_identical(err$file, path)
  # No file is left behind, under its name or a temporary one.
  expect_identical(list.files(all.files = TRUE, no.. = TRUE), "s.shp")
})

test_that("a sample prints its design and its sites", {
  local_workdir()
  s <- fake_sample(c(1.5, 2), c(3, 4.25))
  expect_printed(print(s), paste0(
    "Spatially balanced sample of 2 sites from pts.shp in /data\n",
    "Frame: 10 points, 8 with positive weight, total weight 25\n",
    "Grid: level 2, cell side 0.75, sampling interval 2.5\n",
    " site   x    y id weight\n",
    "    1 1.5 3.00  1    2.5\n",
    "    2 2.0 4.25  2    2.5\n"))
  # A leading run keeps the design; a column selection is a plain data frame.
  expect_identical(attr(s[1, ], "design"), attr(s, "design"))
  expect_s3_class(head(s, 1), "quadrix_sample")
  expect_identical(class(s[, c("x", "y")]), "data.frame")
})

test_that("plot draws the frame and the sites into a file", {
  local_workdir()
  use_fixture("nc")
  set.seed(3)
  s <- balanced_sample(10, "nc", quiet = TRUE)
  for (what in list(s, s[1:4, ], fake_sample(1:3, 1:3))) {
    grDevices::png("plot.png", width = 400, height = 300)
    expect_identical(withVisible(plot(what)), list(value = what, visible = FALSE))
    grDevices::dev.off()
    expect_gt(file.size("plot.png"), 1000)
    unlink("plot.png")
  }
})

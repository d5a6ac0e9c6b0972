# write_sample(): the files of a shapefile replaced together, texts cut to a
# field's width told, and files written through sf checked before they
# take their names.

test_that("a text longer than a field holds is cut with a warning naming the column", {
  local_workdir()
  s <- data.frame(site = 1:3, x = c(1, 2, 3), y = c(1, 2, 3),
                  note = c("short", strrep("n", 300), strrep("m", 256)), ok = c("a", "b", "c"))
  w <- expect_warning(write_sample(s, "s"), class = "quadrix_write_warning")
  expect_identical(conditionMessage(w), paste("column 'note': 2 texts are longer than the 255 bytes a dBASE field",
                                              "holds and are cut when written (the first in row 2)"))
  expect_identical(w$field, "note")
  expect_identical(w$record, 2)
  expect_identical(read_attributes("s")$note, c("short", strrep("n", 255), strrep("m", 255)))
  # A column whose texts fit gives no warning.
  expect_silent(write_sample(s[c("site", "x", "y", "ok")], "t"))
})

test_that("an existing shapefile is replaced as a whole set, with nothing left behind", {
  local_workdir()
  s <- data.frame(site = 1:4, x = c(1, 2, 3, 4), y = c(4, 3, 2, 1), name = c("a", "b", NA, ""))
  write_sample(s, "set")
  paths <- write_sample(s[2:3, ], "set")
  expect_identical(basename(paths), c("set.shp", "set.shx", "set.dbf", "set.cpg"))
  expect_identical(sort(list.files(all.files = TRUE, no.. = TRUE)), c("set.cpg", "set.dbf", "set.shp", "set.shx"))
  expect_identical(shp_header("set.shp")$box, c(2, 2, 3, 3))
  back <- read_attributes("set")
  expect_identical(back$site, c(2, 3))
  # The blank text written for NA reads back as NA.
  expect_identical(back$name, c("b", NA))
  expect_identical(file.mode("set.shp") & as.octmode("600"), as.octmode("600"))
})

test_that("a file written through sf is read back before it replaces the old one", {
  skip_if_not_installed("sf")
  local_workdir()
  s <- data.frame(site = 1:3, x = c(1, 2, 3), y = c(1, 2, 3))
  write_sample(s, "s.geojson")
  write_sample(s[1:2, ], "s.gpkg")
  expect_identical(nrow(sf::st_read("s.geojson", quiet = TRUE)), 3L)
  expect_identical(sf::st_layers("s.gpkg")$name, "s")
  expect_identical(sort(list.files(all.files = TRUE, no.. = TRUE)), c("s.geojson", "s.gpkg"))
  # A path that cannot be written leaves the old file and names the path.
  dir.create("d.geojson")
  err <- expect_error(write_sample(s, "d.geojson"), class = "quadrix_write_error")
  path <- file.path(normalizePath("."), "d.geojson")
  expect_identical(conditionMessage(err), sprintf("cannot write %s: Is a directory; the file there is left as it was", path))
  expect_identical(err$file, path)
  expect_true(dir.exists("d.geojson"))
  expect_identical(sort(list.files(all.files = TRUE, no.. = TRUE)), c("d.geojson", "s.geojson", "s.gpkg"))
})

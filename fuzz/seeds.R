# Small files of every shape type and a few dBASE tables, written with the
# test suite's fixture writers, as seeds for the fuzz targets.
# Usage: Rscript fuzz/seeds.R <helper-files.R> <output folder>
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
out <- args[2]
dir.create(file.path(out, "shp"), recursive = TRUE, showWarnings = FALSE)
dir.create(file.path(out, "dbf"), recursive = TRUE, showWarnings = FALSE)
shp <- function(name, ...) write_shp(file.path(out, "shp", paste0(name, ".shp")), ...)
dbf <- function(name, ...) write_dbf(file.path(out, "dbf", paste0(name, ".dbf")), ...)

square <- function(x0, y0, s = 1) cbind(x0 + c(0, 0, s, s, 0), y0 + c(0, s, s, 0, 0))
hole <- function(x0, y0, s = 1) square(x0, y0, s)[5:1, ]
line <- cbind(c(0, 1, 3), c(0, 2, 1))

shp("header-only", 1)
shp("points", 1, list(rec_point(1, 2), rec_point(-3, 4), rec_point(5, -6)))
shp("points-null", 1, list(rec_point(1, 2), rec_null(), rec_point(3, 3, number = 7L)))
shp("polyline", 3, list(rec_poly(line, type = 3), rec_poly(list(line, line + 5), type = 3)))
shp("polygon", 5, list(rec_poly(list(square(0, 0, 4), hole(1, 1))), rec_null(),
                       rec_poly(square(10, 10), box = c(-1, -1, 1, 1))))
shp("polygon-empty", 5, list(rec_poly(list()), rec_poly(square(2, 2))))
shp("pointz", 11, list(rec_point(1, 2, z = 3, m = 4), rec_point(5, 6, z = 7, m = 8)))
shp("polylinez", 13, list(rec_poly(line, type = 13, z = c(1, 2, 3), m = c(0, 1, 2))))
shp("polygonz", 15, list(rec_poly(list(square(0, 0, 3), hole(1, 1)), type = 15,
                                  z = seq_len(10), m = seq_len(10) / 2)))

f <- dbf_fields(c("NAME", "COUNT", "AREA", "OK"), c("C", "N", "F", "L"), c(12, 6, 20, 1))
dbf("table", f, list(c("  Alpha ", "12", "1.500000000000000", "T"),
                     c("Beta", "  -3", "", "F"), c("", "", "", "?")))
dbf("deleted", f[1:2, ], list(c("a", "1"), c("b", "2")), flags = c(" ", "*"))
dbf("no-fields", f[0, ], list(character(0), character(0)))
dbf("no-records", f, list())

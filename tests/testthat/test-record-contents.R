# One reader of record contents: a record whose first part starts after
# vertex 0 reads, through every reader, as the same record without the
# vertices before that start (they belong to no part); a record cut short
# by its counts and a record of another shape type than its file fail
# through every product reader with the same error, naming the file and
# the record.

qcall <- function(name, ...) .Call(name, ..., PACKAGE = "quadrix")

square <- function(x, y, s = 1) cbind(c(x, x, x + s, x + s, x), c(y, y + s, y + s, y, y))

# Record 2 of `junk.shp` stores two vertices before its first part start;
# `clean.shp` is the same file without them. Header and record boxes are
# those of the geometry in both, and so are its stored Z and M ranges.
write_pair <- function(type, z = FALSE) {
  parts <- list(square(2, 2), square(2.25, 2.25, 0.5)[5:1, ])
  lead <- rbind(c(50, 50), c(60, -60))
  geometry <- do.call(rbind, parts)
  zm <- function(k) if (z) list(z = seq_len(k) / 4, m = -seq_len(k)) else list(z = NULL, m = NULL)
  first <- rec_poly(list(square(0, 0)), type = type, z = zm(5)$z, m = zm(5)$m)
  box <- c(0, 0, 3, 3)
  clean <- rec_poly(parts, type = type, z = zm(10)$z, m = zm(10)$m)
  junk <- rec_poly(list(rbind(lead, geometry)), type = type, num_parts = 2L, starts = c(2L, 7L),
                   box = c(2, 2, 3, 3), z = if (z) c(1, 2, zm(10)$z), m = if (z) c(-3, -4, zm(10)$m))
  write_shp("clean.shp", type, list(first, clean), box = box)
  write_shp("junk.shp", type, list(first, junk), box = box)
  for (f in c("clean", "junk")) write_dbf(paste0(f, ".dbf"), dbf_fields("ID", "N", 4), list("1", "2"))
}

# What every reader makes of file `f` (the walks of the grid levels read
# files of the 2-D types).
readings <- function(f, walks) {
  shp <- paste0(f, ".shp")
  fr <- design_frame(shp)
  s <- withr::with_seed(4, balanced_sample(shp, 6))
  c(list(map = read_shapes(f), spec_map = qcall("readShapeFile", f), sizes = record_sizes(f),
         spec_sizes = qcall("getRecordShapeSizes", f), box = shape_box(f, ids = 2),
         attributes = read_attributes(f), frame = fr$native[c("x", "y", "part", "record")], size = fr$size,
         sample = lapply(seq_along(s), function(j) s[[j]])),
    if (walks) list(grid = withr::with_seed(4, qcall("numLevels", f, 6L, 1L, NULL, 6L, 1:2, c(1, 2)))))
}

test_that("vertices before the first part start are no geometry through every reader", {
  local_workdir()
  cases <- list(list(name = "polylines", type = 3), list(name = "polygons", type = 5),
                list(name = "polylines with Z and M", type = 13, z = TRUE),
                list(name = "polygons with Z and M", type = 15, z = TRUE))
  for (cs in cases) {
    write_pair(cs$type, isTRUE(cs$z))
    junk <- suppressWarnings(readings("junk", cs$type < 10))
    clean <- suppressWarnings(readings("clean", cs$type < 10))
    expect_identical(names(junk), names(clean))
    for (k in names(clean)) expect_identical(junk[[k]], clean[[k]], info = paste(cs$name, k))
    expect_identical(clean$map$Shapes[[2]]$Pstart, c(0L, 5L), info = cs$name)
  }
})

test_that("a cut record and a record of another type fail alike through every product reader", {
  local_workdir()
  cases <- list(
    list(name = "counts past the record", records = list(rec_poly(square(0, 0)), rec_poly(square(2, 2), num_points = 9L)),
         message = "bad.shp: record 2 claims 1 parts and 9 vertices, more than its 128 bytes hold; the file is damaged."),
    list(name = "part start past the vertices", records = list(rec_poly(square(0, 0)), rec_poly(square(2, 2), starts = 7L)),
         message = NULL),
    list(name = "a point record in a polygon file", records = list(rec_poly(square(0, 0)), rec_point(1, 2)),
         message = NULL),
    list(name = "a file cut inside record 2", records = list(rec_poly(square(0, 0)), rec_poly(square(2, 2))), cut = 40,
         message = NULL))
  readers <- list(read_shapes = function() read_shapes("bad"), read_attributes = function() read_attributes("bad"),
                  record_sizes = function() record_sizes("bad"), shape_box = function() shape_box("bad"),
                  design_frame = function() design_frame("bad.shp"),
                  balanced_sample = function() balanced_sample("bad.shp", 2))
  for (cs in cases) {
    write_shp("bad.shp", 5, cs$records)
    if (!is.null(cs$cut)) {
      bytes <- readBin("bad.shp", "raw", file.size("bad.shp"))
      writeBin(bytes[seq_len(length(bytes) - cs$cut)], "bad.shp")
    }
    write_dbf("bad.dbf", dbf_fields("ID", "N", 4), list("1", "2"))
    errors <- lapply(readers, function(f) tryCatch(f(), error = function(e) e))
    for (nm in names(errors)) {
      e <- errors[[nm]]
      info <- paste(cs$name, nm)
      expect_s3_class(e, "quadrix_file_error")
      expect_identical(e$record, 2, info = info)
      expect_identical(basename(e$file), "bad.shp", info = info)
      expect_match(conditionMessage(e), "^bad.shp: record 2 ", info = info)
      expect_identical(conditionMessage(e), conditionMessage(errors[[1]]), info = info)
    }
    if (!is.null(cs$message)) expect_identical(conditionMessage(errors[[1]]), cs$message, info = cs$name)
  }
})

# Fixture writers: shapefile main files and dBASE tables from short
# descriptions, so that each fixture is one readable line in its test.

int_be <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "big")
int_le <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")
dbl_le <- function(x) writeBin(as.double(x), raw(), size = 8, endian = "little")

# ---- records ------------------------------------------------------------------

# A Point record (type 1), or PointZ (type 11) when z is given; m = NULL
# leaves the measure out, as writers of XYZ data do.
rec_point <- function(x, y, z = NULL, m = NULL, number = NULL) {
  if (is.null(z)) {
    content <- c(int_le(1), dbl_le(c(x, y)))
    xy <- cbind(x, y)
  } else {
    content <- c(int_le(11), dbl_le(c(x, y, z)), if (!is.null(m)) dbl_le(m))
    xy <- cbind(x, y)
  }
  list(number = number, content = content, xy = xy)
}

# A PolyLine (3) or Polygon (5) record from a list of parts, each a two-column
# matrix of vertices; type 13 or 15 with z (one value per vertex) and,
# optionally, m. `box` replaces the stored record box; `num_parts`,
# `num_points` and `starts` replace the stored counts (for corrupt files).
rec_poly <- function(parts, type = 5, z = NULL, m = NULL, box = NULL, number = NULL,
                     num_parts = NULL, num_points = NULL, starts = NULL) {
  if (is.matrix(parts)) parts <- list(parts)
  xy <- do.call(rbind, c(list(matrix(numeric(0), 0, 2)), parts))
  n <- nrow(xy)
  if (is.null(starts)) starts <- if (length(parts)) cumsum(c(0, vapply(parts, nrow, 1)))[seq_along(parts)] else integer(0)
  if (is.null(box)) box <- if (n) c(min(xy[, 1]), min(xy[, 2]), max(xy[, 1]), max(xy[, 2])) else c(0, 0, 0, 0)
  content <- c(int_le(type), dbl_le(box),
               int_le(if (is.null(num_parts)) length(parts) else num_parts),
               int_le(if (is.null(num_points)) n else num_points),
               if (length(starts)) int_le(starts), if (n) dbl_le(as.vector(t(xy))))
  if (!is.null(z)) {
    content <- c(content, dbl_le(range(z)), dbl_le(z))
    if (!is.null(m)) content <- c(content, dbl_le(range(m)), dbl_le(m))
  }
  list(number = number, content = content, xy = xy)
}

rec_null <- function(number = NULL) list(number = number, content = int_le(0), xy = NULL)

# A record of any content bytes.
rec_raw <- function(content, number = NULL) list(number = number, content = content, xy = NULL)

# ---- main files ---------------------------------------------------------------------

# The bytes of a main file: a 100-byte header and the records, numbered
# 1, 2, ... unless a record names its number. `file_length` (in 16-bit words)
# and `box` replace what the records imply.
shp_bytes <- function(type, records = list(), file_length = NULL, box = NULL,
                      content_lengths = NULL) {
  body <- raw()
  for (i in seq_along(records)) {
    r <- records[[i]]
    num <- if (is.null(r$number)) i else r$number
    cl <- if (!is.null(content_lengths)) content_lengths[i] else length(r$content) / 2
    body <- c(body, int_be(num), int_be(cl), r$content)
  }
  if (is.null(box)) {
    xy <- do.call(rbind, c(list(matrix(numeric(0), 0, 2)), lapply(records, `[[`, "xy")))
    box <- if (nrow(xy)) c(min(xy[, 1]), min(xy[, 2]), max(xy[, 1]), max(xy[, 2])) else c(0, 0, 0, 0)
  }
  if (is.null(file_length)) file_length <- (100 + length(body)) / 2
  header <- c(int_be(9994), int_be(rep(0, 5)), int_be(file_length), int_le(1000),
              int_le(type), dbl_le(box), dbl_le(c(0, 0, 0, 0)))
  c(header, body)
}

write_shp <- function(path, type, records = list(), ...) {
  writeBin(shp_bytes(type, records, ...), path)
  invisible(path)
}

# Point file from coordinate vectors.
write_points <- function(path, x, y, numbers = NULL) {
  recs <- lapply(seq_along(x), function(i) rec_point(x[i], y[i], number = numbers[i]))
  write_shp(path, 1, recs)
}

# Reads the records of a main file back as a list of (number, content bytes).
shp_records <- function(path) {
  b <- readBin(path, raw(), file.info(path)$size)
  pos <- 101
  out <- list()
  while (pos + 7 <= length(b)) {
    num <- readBin(b[pos:(pos + 3)], integer(), size = 4, endian = "big")
    cl <- readBin(b[(pos + 4):(pos + 7)], integer(), size = 4, endian = "big")
    out[[length(out) + 1]] <- list(number = num, content_length = cl,
                                   content = b[(pos + 8):(pos + 7 + 2 * cl)])
    pos <- pos + 8 + 2 * cl
  }
  out
}

shp_header <- function(path) {
  b <- readBin(path, raw(), 100)
  list(file_code = readBin(b[1:4], integer(), size = 4, endian = "big"),
       file_length = readBin(b[25:28], integer(), size = 4, endian = "big"),
       version = readBin(b[29:32], integer(), size = 4, endian = "little"),
       shape_type = readBin(b[33:36], integer(), size = 4, endian = "little"),
       box = readBin(b[37:68], double(), n = 4, size = 8, endian = "little"))
}

# ---- dBASE tables ---------------------------------------------------------------------

# The bytes of a dBASE table. `fields` is a data frame of name, type, length;
# `rows` a list of character vectors, one per record, each value padded or cut
# to its field's length. `flags` gives each record's deletion flag.
dbf_bytes <- function(fields, rows = list(), flags = NULL, header_length = NULL,
                      extra_header = raw(), num_records = NULL) {
  nf <- nrow(fields)
  rec_len <- 1 + sum(fields$length)
  hl <- if (is.null(header_length)) 32 * nf + 33 + length(extra_header) else header_length
  nr <- if (is.null(num_records)) length(rows) else num_records
  header <- c(as.raw(3), as.raw(c(126, 12, 20)), int_le(nr),
              writeBin(as.integer(hl), raw(), size = 2, endian = "little"),
              writeBin(as.integer(rec_len), raw(), size = 2, endian = "little"),
              raw(17), as.raw(27), raw(2))
  desc <- raw()
  for (i in seq_len(nf)) {
    nm <- charToRaw(fields$name[i])
    desc <- c(desc, nm, raw(11 - length(nm)), charToRaw(fields$type[i]), raw(4),
              as.raw(fields$length[i]), as.raw(0), raw(14))
  }
  recs <- raw()
  for (r in seq_along(rows)) {
    flag <- if (is.null(flags)) " " else flags[r]
    recs <- c(recs, charToRaw(flag))
    for (i in seq_len(nf)) {
      v <- charToRaw(rows[[r]][i])
      v <- c(v, rep(charToRaw(" "), max(0, fields$length[i] - length(v))))[seq_len(fields$length[i])]
      recs <- c(recs, v)
    }
  }
  c(header, desc, as.raw(13), extra_header, recs, as.raw(26))
}

write_dbf <- function(path, fields, rows = list(), ...) {
  writeBin(dbf_bytes(fields, rows, ...), path)
  invisible(path)
}

dbf_fields <- function(name, type, length) {
  data.frame(name = name, type = type, length = length, stringsAsFactors = FALSE)
}

# ---- working directories ----------------------------------------------------------------

# Runs the rest of the calling test in a fresh directory of its own.
local_workdir <- function(env = parent.frame()) {
  dir <- withr::local_tempdir("quadrix-test-", .local_envir = env)
  withr::local_dir(dir, .local_envir = env)
  invisible(dir)
}

# Real files written by independent software: the shared fixtures folder
# when the suite runs from a checkout (QUADRIX_FIXTURES names another), else
# the copies shipped in the package and beside the tests. Found when the suite
# starts, since tests change directory later.
fixture_dirs <- local({
  candidates <- c(Sys.getenv("QUADRIX_FIXTURES", ""),
                  file.path(getwd(), "..", "..", "..", "shared", "fixtures"),
                  file.path(getwd(), "fixtures"),
                  system.file("extdata", package = "quadrix"))
  candidates <- candidates[nzchar(candidates) & dir.exists(candidates)]
  unique(normalizePath(candidates))
})

fixture_file <- function(file) {
  for (d in fixture_dirs) if (file.exists(file.path(d, file))) return(file.path(d, file))
  ""
}

# Copies real fixture files (by base name) into the current directory, or
# skips the test when the fixtures folder is not there.
use_fixture <- function(...) {
  for (base in c(...)) {
    shp <- fixture_file(paste0(base, ".shp"))
    if (!nzchar(shp)) testthat::skip(paste("fixture", base, "not available"))
    files <- list.files(dirname(shp), pattern = paste0("^", base, "\\."), full.names = TRUE)
    file.copy(files, ".", overwrite = TRUE)
    Sys.chmod(basename(files), "644")
  }
  invisible(TRUE)
}

# Working shapefiles left anywhere a call could have put one.
working_files <- function() {
  c(list.files(tempdir(), pattern = "^897362ugh", all.files = TRUE),
    list.files(".", pattern = "^897362ugh", all.files = TRUE))
}

expect_no_working_file <- function() {
  testthat::expect_identical(working_files(), character(0))
}

# Asserts the exact text an expression prints on the console (every byte,
# the last newline included) and returns the expression's value.
expect_printed <- function(expr, text, info = NULL) {
  f <- tempfile("printed-")
  con <- file(f, open = "wb")
  sink(con)
  value <- tryCatch(expr, finally = {
    sink()
    close(con)
  })
  size <- file.size(f)
  out <- if (size > 0) readChar(f, size, useBytes = TRUE) else ""
  unlink(f)
  testthat::expect_identical(out, text, info = info)
  invisible(value)
}

failure_list <- function(n) rep(list(NULL), n)

# foreign::read.dbf, which reads a blank logical field (the writer's NA) as
# missing but warns about it; that one warning is dropped.
foreign_dbf <- function(path) {
  withCallingHandlers(foreign::read.dbf(path, as.is = TRUE), warning = function(w) {
    if (grepl("found in logical field", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
}

# Frame writers for the benchmarks: point, polyline and polygon main files of
# any size, written in one pass from vectors (the test helpers build one
# record at a time and are meant for small files).

int_be <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "big")
int_le <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")
dbl_le <- function(x) writeBin(as.double(x), raw(), size = 8, endian = "little")

write_main <- function(path, type, body, box) {
  header <- c(int_be(9994), int_be(rep(0, 5)), int_be((100 + length(body)) / 2), int_le(1000),
              int_le(type), dbl_le(box), dbl_le(c(0, 0, 0, 0)))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(header, con)
  writeBin(body, con)
  invisible(path)
}

# Records of one layout: `vx`, `vy` hold k vertices per record (record-major),
# `starts` the part starts shared by every record.
poly_body <- function(type, vx, vy, k, starts) {
  n <- length(vx) / k
  np <- length(starts)
  content <- 4 + 32 + 8 + 4 * np + 16 * k
  X <- matrix(vx, k); Y <- matrix(vy, k)
  box <- rbind(apply(X, 2, min), apply(Y, 2, min), apply(X, 2, max), apply(Y, 2, max))
  rec <- matrix(as.raw(0), 8 + content, n)
  rec[1:4, ] <- int_be(seq_len(n))
  rec[5:8, ] <- int_be(rep(content / 2, n))
  rec[9:12, ] <- int_le(rep(type, n))
  rec[13:44, ] <- dbl_le(box)
  rec[45:48, ] <- int_le(rep(np, n))
  rec[49:52, ] <- int_le(rep(k, n))
  rec[52 + seq_len(4 * np), ] <- int_le(rep(starts, n))
  xy <- matrix(rbind(as.vector(X), as.vector(Y)), 2 * k)
  rec[52 + 4 * np + seq_len(16 * k), ] <- dbl_le(xy)
  list(body = as.vector(rec), box = c(min(vx), min(vy), max(vx), max(vy)))
}

# n points uniform on a square of side sqrt(n).
write_point_frame <- function(path, n) {
  s <- sqrt(n)
  x <- runif(n, 0, s); y <- runif(n, 0, s)
  rec <- matrix(as.raw(0), 28, n)
  rec[1:4, ] <- int_be(seq_len(n))
  rec[5:8, ] <- int_be(rep(10, n))
  rec[9:12, ] <- int_le(rep(1, n))
  rec[13:28, ] <- dbl_le(rbind(x, y))
  write_main(path, 1, as.vector(rec), c(0, 0, s, s))
}

# n random walks of five vertices (four segments of length up to about 1)
# on a square of side sqrt(n).
write_line_frame <- function(path, n) {
  s <- sqrt(n)
  k <- 5
  x0 <- runif(n, 0, s); y0 <- runif(n, 0, s)
  vx <- as.vector(rbind(x0, matrix(runif(n * (k - 1), -0.7, 0.7), k - 1)))
  vy <- as.vector(rbind(y0, matrix(runif(n * (k - 1), -0.7, 0.7), k - 1)))
  vx <- as.vector(apply(matrix(vx, k), 2, cumsum))
  vy <- as.vector(apply(matrix(vy, k), 2, cumsum))
  b <- poly_body(3, vx, vy, k, 0L)
  write_main(path, 3, b$body, b$box)
}

# n polygons on a square of side sqrt(n): a clockwise outer ring of six
# vertices (a square of side up to 0.8 with one slanted corner) around a
# counter-clockwise square hole.
write_polygon_frame <- function(path, n) {
  s <- sqrt(n)
  x0 <- runif(n, 0, s - 1); y0 <- runif(n, 0, s - 1); a <- runif(n, 0.3, 0.8)
  ox <- rbind(x0, x0, x0 + a / 2, x0 + a, x0 + a, x0)
  oy <- rbind(y0, y0 + a, y0 + a * 1.1, y0 + a, y0, y0)
  hx <- rbind(x0 + a / 4, x0 + 3 * a / 4, x0 + 3 * a / 4, x0 + a / 4, x0 + a / 4)
  hy <- rbind(y0 + a / 4, y0 + a / 4, y0 + 3 * a / 4, y0 + 3 * a / 4, y0 + a / 4)
  vx <- as.vector(rbind(ox, hx)); vy <- as.vector(rbind(oy, hy))
  b <- poly_body(5, vx, vy, 11, c(0L, 6L))
  write_main(path, 5, b$body, b$box)
  invisible(list(x = matrix(vx, 11), y = matrix(vy, 11)))
}

# The polygons of write_polygon_frame as simple features (outer ring, hole).
polygon_sf <- function(v) {
  rings <- lapply(seq_len(ncol(v$x)), function(r) {
    sf::st_polygon(list(cbind(v$x[1:6, r], v$y[1:6, r]), cbind(v$x[7:11, r], v$y[7:11, r])))
  })
  sf::st_sfc(rings)
}

write_frame <- function(kind, path, n) {
  switch(kind, points = write_point_frame(path, n), lines = write_line_frame(path, n),
         polygons = write_polygon_frame(path, n))
}

shape_type <- c(points = 1L, lines = 3L, polygons = 5L)

# Seconds of one evaluation, console output discarded.
seconds <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  gc()
  t <- system.time(utils::capture.output(invisible(eval(expr, env))))
  unname(t[["elapsed"]])
}

# The shortest of `times` evaluations: on a shared machine the fastest run
# is the one least disturbed by other work, for the floor and the measured
# call alike.
best_seconds <- function(expr, times = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  min(vapply(seq_len(times), function(i) eval(call("seconds", expr), env), 0))
}

# The shortest of `times` evaluations of each of `calls` (a named list of
# calls), timed with the microsecond clock, each after gc(), the calls
# taking turns: a floor and what is measured against it see the same
# moments of a shared machine, and the same state of R's heap.
best_in_turns <- function(calls, times = 7, env = parent.frame()) {
  spent <- matrix(NA_real_, times, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(times)) {
    for (k in seq_along(calls)) {
      gc()
      start <- as.numeric(Sys.time())
      utils::capture.output(invisible(eval(calls[[k]], env)))
      spent[i, k] <- as.numeric(Sys.time()) - start
    }
  }
  apply(spent, 2, min)
}

# A dBASE table of one numeric column "id" (1..n) beside a main file, as
# every shapefile has.
write_id_table <- function(path, n) {
  header <- c(as.raw(3), as.raw(c(126, 12, 21)), writeBin(as.integer(n), raw(), size = 4, endian = "little"),
              writeBin(c(65L, 11L), raw(), size = 2, endian = "little"), raw(20))
  field <- c(charToRaw("id"), raw(9), charToRaw("N"), raw(4), as.raw(c(10, 0)), raw(14))
  rows <- charToRaw(paste(sprintf(" %10d", seq_len(n)), collapse = ""))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(header, field, as.raw(13), rows, as.raw(26)), con)
  invisible(path)
}

# Runs the rest of a script in a fresh directory under R's temporary one.
bench_dir <- function() {
  dir <- tempfile("quadrix-bench-")
  dir.create(dir)
  setwd(dir)
  dir
}

num_levels <- function(name, n, start, max, ids, wts, shift = 0L, reference = FALSE) {
  .Call(if (reference) "quadrix_numLevelsReference" else "numLevels", name, as.integer(n),
        as.integer(shift), if (is.null(start)) NULL else as.integer(start), as.integer(max),
        ids, wts, PACKAGE = "quadrix")
}

# A dBASE table of ten columns beside a main file of n records, as a survey
# frame carries them: numbers (a record number, a count, a measurement, a
# ratio), texts (a name, a code, a region), dates (surveyed, updated) and a
# logical. Written
# `chunk` rows at a time, so that a table of 10^7 rows needs no more memory
# than one of 10^6.
wide_fields <- list(c("ID", "N", 10, 0), c("COUNT", "N", 6, 0), c("DEPTH", "N", 12, 4),
                    c("RATIO", "F", 14, 6), c("NAME", "C", 12, 0), c("CODE", "C", 4, 0),
                    c("REGION", "C", 8, 0), c("SURVEYED", "D", 8, 0), c("UPDATED", "D", 8, 0),
                    c("VISITED", "L", 1, 0))

write_wide_table <- function(path, n, chunk = 1e6) {
  widths <- vapply(wide_fields, function(f) as.integer(f[3]), 1L)
  record <- 1L + sum(widths)
  header_length <- 32L + 32L * length(wide_fields) + 1L
  header <- c(as.raw(3), as.raw(c(126, 12, 21)), writeBin(as.integer(n), raw(), size = 4, endian = "little"),
              writeBin(c(header_length, record), raw(), size = 2, endian = "little"), raw(20))
  descriptors <- unlist(lapply(wide_fields, function(f) {
    c(charToRaw(f[1]), raw(11 - nchar(f[1])), charToRaw(f[2]), raw(4), as.raw(as.integer(f[3])),
      as.raw(as.integer(f[4])), raw(14))
  }))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(header, descriptors, as.raw(13)), con)
  regions <- c("north", "south", "east", "west", "central")
  day0 <- as.Date("1990-01-01")
  for (from in seq(1, n, by = chunk)) {
    k <- seq(from, min(n, from + chunk - 1))
    m <- length(k)
    surveyed <- format(day0 + sample.int(12000, m, TRUE), "%Y%m%d")
    updated <- ifelse(k %% 11 == 0, "        ", format(day0 + sample.int(12000, m, TRUE), "%Y%m%d"))
    rows <- sprintf(" %10d%6d%12.4f%14.6f%-12s%-4s%-8s%8s%8s%s", k, sample.int(99999, m, TRUE),
                    runif(m, 0, 5000), runif(m), sprintf("site %07d", k %% 1e7),
                    sprintf("%04X", k %% 65536), regions[k %% 5 + 1], surveyed, updated,
                    c("T", "F", "?")[k %% 3 + 1])
    writeBin(charToRaw(paste(rows, collapse = "")), con)
  }
  writeBin(as.raw(26), con)
  invisible(path)
}

# Polylines as their parts: each part of a record is a separate piece of
# line, and the step from the end of one part to the start of the next is
# not on the line.

# The parts of every record of a PolyLine main file, read from its bytes:
# a list per record of two-column vertex matrices.
record_parts <- function(path) {
  lapply(shp_records(path), function(r) {
    b <- r$content
    np <- readBin(b[37:40], integer(), size = 4, endian = "little")
    nv <- readBin(b[41:44], integer(), size = 4, endian = "little")
    starts <- readBin(b[45:(44 + 4 * np)], integer(), n = np, size = 4, endian = "little")
    xy <- readBin(b[(45 + 4 * np):length(b)], double(), n = 2 * nv, size = 8, endian = "little")
    xy <- matrix(xy, ncol = 2, byrow = TRUE)
    ends <- c(starts[-1], nv)
    lapply(seq_len(np), function(k) xy[(starts[k] + 1):ends[k], , drop = FALSE])
  })
}

# The segments of a record's parts as rows x1, y1, x2, y2, in vertex order.
part_segments <- function(parts) {
  do.call(rbind, c(list(matrix(numeric(0), 0, 4)), lapply(parts, function(v) {
    if (nrow(v) < 2) return(NULL)
    cbind(v[-nrow(v), , drop = FALSE], v[-1, , drop = FALSE])
  })))
}

# Distance from each point (px, py) to the nearest segment of the parts.
part_distance <- function(parts, px, py) {
  s <- part_segments(parts)
  best <- rep(Inf, length(px))
  for (k in seq_len(nrow(s))) {
    dx <- s[k, 3] - s[k, 1]
    dy <- s[k, 4] - s[k, 2]
    len2 <- dx^2 + dy^2
    t <- if (len2 > 0) pmin(1, pmax(0, ((px - s[k, 1]) * dx + (py - s[k, 2]) * dy) / len2)) else 0
    best <- pmin(best, sqrt((s[k, 1] + t * dx - px)^2 + (s[k, 2] + t * dy - py)^2))
  }
  best
}

# Distance from each site to the parts of the record it names (lid).
site_distance <- function(parts, x, y, lid) {
  d <- rep(NA_real_, length(x))
  for (r in unique(lid)) {
    on <- which(lid == r)
    d[on] <- part_distance(parts[[r]], x[on], y[on])
  }
  d
}

# Length of a record: the sum of its parts' lengths.
parts_length <- function(parts) {
  s <- part_segments(parts)
  sum(sqrt((s[, 3] - s[, 1])^2 + (s[, 4] - s[, 2])^2))
}

# The point at distance `at` from the record's first vertex, walking its
# parts one after another.
parts_point <- function(parts, at) {
  s <- part_segments(parts)
  len <- sqrt((s[, 3] - s[, 1])^2 + (s[, 4] - s[, 2])^2)
  k <- min(which(cumsum(len) >= at), length(len))
  f <- (at - c(0, cumsum(len))[k]) / len[k]
  s[k, 1:2] + f * (s[k, 3:4] - s[k, 1:2])
}

# The index file of a main file written by shp_bytes(), for readers that
# need one: the main header with the index's own length, then each record's
# offset and content length in 16-bit words.
write_shx <- function(shp_path) {
  b <- readBin(shp_path, raw(), file.info(shp_path)$size)
  recs <- shp_records(shp_path)
  offsets <- 50 + cumsum(c(0, vapply(recs, function(r) 4 + r$content_length, 0)))[seq_along(recs)]
  header <- b[1:100]
  header[25:28] <- int_be(50 + 4 * length(recs))
  body <- unlist(lapply(seq_along(recs), function(i) c(int_be(offsets[i]), int_be(recs[[i]]$content_length))))
  writeBin(c(header, body), sub("\\.shp$", ".shx", shp_path))
}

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

# Distance from (px, py) to the nearest segment of the parts.
part_distance <- function(parts, px, py) {
  s <- part_segments(parts)
  d <- s[, 3:4, drop = FALSE] - s[, 1:2, drop = FALSE]
  len2 <- rowSums(d^2)
  t <- ifelse(len2 > 0, ((px - s[, 1]) * d[, 1] + (py - s[, 2]) * d[, 2]) / len2, 0)
  t <- pmin(1, pmax(0, t))
  min(sqrt((s[, 1] + t * d[, 1] - px)^2 + (s[, 2] + t * d[, 2] - py)^2))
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

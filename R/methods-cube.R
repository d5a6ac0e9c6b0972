# The local cube method's balancing columns (the draw is method_draw() in
# methods-lpm.R, the rest of the design shared with the local pivotal method).

# The attribute columns named by `balance`, as a numeric matrix of one row
# per record (an empty matrix of no column for NULL: the size alone).
balance_columns <- function(fr, balance) {
  if (is.null(balance)) return(matrix(0, fr$N, 0))
  if (!is.character(balance) || !length(balance) || anyNA(balance) || anyDuplicated(balance))
    arg_error("argument 'balance' must be NULL or the names of numeric columns of the frame's attributes, each once")
  absent <- setdiff(balance, names(fr$data))
  if (length(absent))
    arg_error("argument 'balance' names columns the frame's attributes do not have: %s", quoted(absent))
  for (b in balance) {
    v <- fr$data[[b]]
    if (!is.numeric(v))
      arg_error("argument 'balance': column '%s' is not numeric", b)
    if (!all(is.finite(v)))
      arg_error("argument 'balance': column '%s' has missing or infinite values", b)
  }
  m <- vapply(balance, function(b) as.double(fr$data[[b]]), numeric(fr$N), USE.NAMES = FALSE)
  # vapply() gives a matrix but for one record.
  if (!is.matrix(m)) m <- matrix(m, nrow = fr$N)
  colnames(m) <- balance
  m
}

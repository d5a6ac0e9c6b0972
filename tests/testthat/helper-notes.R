# The routines of the design path print nothing: what their work notes (the
# grid levels reached, the sites placed) comes back as the attribute "notes"
# of their value, line for line what the file routines print on the console.

# The value without its notes.
without_notes <- function(value) {
  if (!is.null(attr(value, "notes", exact = TRUE))) attr(value, "notes") <- NULL
  value
}

# The lines printed while f() ran followed by those its value noted, and the
# value without them: list(value, printed), so that a routine of the design
# path and its file counterpart are compared line for line.
value_and_lines <- function(f) {
  printed <- utils::capture.output(value <- f())
  list(value = without_notes(value), printed = c(printed, attr(value, "notes", exact = TRUE)))
}

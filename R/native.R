# Calling the native entry points from the friendly functions.
#
# The routines of the product path (frameLevels, framePointGrid,
# frameLinSample, framePlacePolygons, framePlacePoints, frameSizes,
# sfPointCoordinates, readShapeFrame, readAttributeTable, writePointFiles,
# ...) print nothing: each answers its value, or raises a quadrix_error of
# its own (with the subclass, file, record and field of its fault), after
# raising its warnings as quadrix_warning conditions; what its work noted
# comes back with the value. design_call() calls them and shows the notes.
# Nothing here reads the console.

# Calls a routine of the product path. Its value comes back with the lines
# its work noted (the grid levels reached, the sites placed) as the attribute
# "notes"; a failure is a quadrix_error raised by the routine
# (quadrix_argument_error for a wrong argument, with the field `argument`),
# carrying them in its field `notes`. The notes are shown as messages unless
# `quiet`; the routine has raised its warnings itself.
design_call <- function(entry, ..., quiet = FALSE) {
  routine <- native_routine(entry)
  value <- withCallingHandlers(do.call(.Call, list(routine, ...)),
                               quadrix_error = function(e) show_notes(e$notes, quiet))
  notes <- attr(value, "notes", exact = TRUE)
  if (!is.null(notes)) {
    attr(value, "notes") <- NULL
    show_notes(notes, quiet)
  }
  value
}

show_notes <- function(notes, quiet) {
  if (!quiet) for (l in notes) message(sub("[[:space:]]+$", "", l))
}

# A list of NULLs of length 1 or 2 is how a failing .Call entry point answers.
is_failure_list <- function(x) {
  is.list(x) && !is.object(x) && length(x) %in% 1:2 && all(vapply(x, is.null, NA))
}

quadrix_error <- function(message, entry, lines) {
  structure(class = c("quadrix_error", "error", "condition"),
            list(message = message, call = NULL, entry = entry, lines = lines))
}

# Every registered routine is bound in the namespace as C_<name>
# (useDynLib(.fixes = "C_")): the calls a design makes on every draw name
# those objects directly, and design_call(), which takes a routine's name,
# finds its object there.
native_routine <- function(entry) {
  routine <- get0(paste0("C_", entry), envir = package_env, inherits = FALSE)
  if (is.null(routine)) stop(quadrix_error(sprintf("%s() is not a routine of quadrix", entry), entry, character(0)))
  routine
}

package_env <- environment()

# The value of an entry point that prints nothing unless an allocation
# fails, called without capturing the console: a failure list raises the
# error, any other value is returned.
checked_value <- function(entry, value) {
  if (is_failure_list(value))
    stop(quadrix_error(sprintf("%s() failed: memory could not be allocated", entry), entry, character(0)))
  value
}

# ---- conditions and verbosity ------------------------------------------------------------

# Raises an error of class quadrix_error, with `class` in front of it (such
# as "quadrix_file_error") and the named fields that say where it happened
# (file, record, field, ...), which handlers read as elements of the condition.
abort <- function(message, class = NULL, ...) {
  stop(structure(class = c(class, "quadrix_error", "error", "condition"),
                 list(message = message, call = NULL, ...)))
}

# The same for warnings, of class quadrix_warning.
warn <- function(message, class = NULL, ...) {
  warning(structure(class = c(class, "quadrix_warning", "warning", "condition"),
                    list(message = message, call = NULL, ...)))
}

# Whether a call explains what it does. Quiet by default: `verbose = TRUE`
# (or the option quadrix.verbose) explains; `quiet`, the argument of the
# calls that had it, is its opposite where a caller gives it.
is_verbose <- function(verbose, quiet = NULL) {
  if (!is.null(quiet)) return(!check_flag(quiet, "quiet"))
  check_flag(verbose, "verbose")
}

# A progress bar over `total` steps of long work, in interactive sessions
# only and only once the work has run for two seconds (cli's own delay):
# the function to call after each step. The bar closes when the caller
# (`envir`) returns.
progress_bar <- function(total, what, envir = parent.frame()) {
  # The option rlang_interactive, where set, says what interactive() would.
  if (!isTRUE(getOption("rlang_interactive", interactive())) || total < 2 || !requireNamespace("cli", quietly = TRUE))
    return(function() invisible())
  id <- cli::cli_progress_bar(what, total = total, .envir = envir)
  function() cli::cli_progress_update(id = id, .envir = envir)
}

# A message shown only when the call is verbose.
inform <- function(verbose, text, ...) if (verbose) message(sprintf(text, ...))

# ---- argument checks ------------------------------------------------------------------

arg_error <- function(text, ...) {
  stop(structure(class = c("quadrix_argument_error", "quadrix_error", "error", "condition"),
                 list(message = sprintf(text, ...), call = NULL)))
}

check_dir <- function(dir) {
  if (!is_string(dir) || !dir.exists(dir))
    arg_error("argument 'dir' must name an existing directory")
  normalizePath(dir)
}

# A shapefile base name, or NULL for every shapefile of the directory. A
# named file must be there: the entry points would only say that they could
# not open it.
check_shapefile <- function(shapefile, dir) {
  if (is.null(shapefile)) return(NULL)
  if (!is_string(shapefile) || !nzchar(shapefile))
    arg_error("argument 'shapefile' must be NULL or one shapefile name")
  shapefile <- sub("\\.shp$", "", shapefile)
  if (!file.exists(file.path(dir, paste0(shapefile, ".shp"))))
    arg_error("argument 'shapefile': there is no %s.shp in %s", shapefile, dir)
  shapefile
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    arg_error("argument '%s' must be TRUE or FALSE", name)
  x
}

# One string, not NA.
is_string <- function(x) is.character(x) && length(x) == 1 && !is.na(x)

is_whole <- function(x) {
  is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x) && x == round(x)
}

# Reads valgrind's XML reports and prints the errors whose stack passes
# through the package's shared object, one block per error with its kind and
# frames. Exits non-zero when there is any.
files <- commandArgs(trailingOnly = TRUE)
field <- function(x, tag) {
  m <- regmatches(x, regexpr(sprintf("<%s>[^<]*</%s>", tag, tag), x))
  if (length(m)) gsub(sprintf("</?%s>", tag), "", m) else ""
}
unescape <- function(s) {
  s <- gsub("&lt;", "<", s, fixed = TRUE)
  s <- gsub("&gt;", ">", s, fixed = TRUE)
  gsub("&amp;", "&", s, fixed = TRUE)
}
found <- 0L
for (f in files) {
  xml <- paste(readLines(f, warn = FALSE), collapse = "\n")
  errors <- regmatches(xml, gregexpr("<error>.*?</error>", xml))[[1]]
  for (e in errors) {
    frames <- regmatches(e, gregexpr("<frame>.*?</frame>", e))[[1]]
    objs <- vapply(frames, field, "", tag = "obj")
    if (!any(grepl("quadrix\\.so$", objs))) next
    found <- found + 1L
    kind <- field(e, "kind")
    what <- unescape(field(e, "text"))
    if (!nzchar(what)) what <- unescape(field(e, "what"))
    cat(sprintf("memcheck: %s: %s\n", kind, what))
    # The frames down to the package's outermost one tell the story; the
    # rest is R's evaluator.
    last <- max(which(grepl("quadrix\\.so$", objs)))
    for (fr in frames[seq_len(min(length(frames), last + 1L))]) {
      fn <- unescape(field(fr, "fn"))
      file <- field(fr, "file")
      line <- field(fr, "line")
      where <- if (nzchar(file)) sprintf("%s:%s", file, line) else basename(field(fr, "obj"))
      cat(sprintf("    %s (%s)\n", if (nzchar(fn)) fn else "?", where))
    }
  }
}
cat(sprintf("memcheck: %d report%s from the package in %d process%s\n",
            found, if (found == 1L) "" else "s", length(files), if (length(files) == 1L) "" else "es"))
quit(status = if (found > 0L) 1L else 0L)

# The attribute table of a design on a shapefile: read as the design needs
# it (whole columns for the weights, strata and categories, the rows of the
# sites for the rest), and carried by the sites as the table reads.

# A frame of 40 points with a wide table: whole numbers (one of them
# negative, one blank), decimals, an F field with an exponent, texts (padded,
# blank, in the code page `cp`), regions for strata, dates (blank and
# 00000000 among them), logicals (T, F, ?, blank) and positive weights.
# Record `certain` weighs as much as all the others together, so that every
# design takes it; `flags` marks records deleted; `bad` puts a text that is
# no number in COUNT of that record. `ldid` sets the language-driver byte,
# `cpg` writes the .cpg beside the table.
wide_frame <- function(base = "t", cp = "ASCII", ldid = 27, cpg = NULL, flags = NULL, bad = NULL,
                       certain = 7) {
  n <- 40
  k <- seq_len(n)
  write_points(paste0(base, ".shp"), (k * 37) %% 41, (k * 13) %% 43)
  enc <- function(s) rawToChar(iconv(s, "UTF-8", if (cp == "ASCII") "UTF-8" else cp, toRaw = TRUE)[[1]])
  notes <- c("\u0440\u0435\u043a\u0430", "\u043e\u0437\u0435\u0440\u043e", "\u0431\u043e\u043b\u043e\u0442\u043e", "")
  if (cp == "ASCII") notes <- c("river", "lake", "marsh", "")
  fields <- dbf_fields(c("ID", "COUNT", "DEPTH", "RATIO", "NAME", "CODE", "REGION", "SURVEYED", "UPDATED",
                         "VISITED", "NOTE", "W"),
                       c("N", "N", "N", "F", "C", "C", "C", "D", "D", "L", "C", "N"),
                       c(6, 8, 10, 12, 14, 4, 8, 8, 8, 1, 20, 9))
  rows <- lapply(k, function(i) {
    c(as.character(i), if (i %% 9 == 0) "" else if (isTRUE(i == bad)) "x" else as.character((i * 7919) %% 1000 - 300),
      sprintf("%.3f", i * 1.25), sprintf("%.4e", i / 3), sprintf("  site %d", i), sprintf("%04X", i * 331),
      c("north", "south", "east", "west")[i %% 4 + 1],
      if (i %% 10 == 0) "" else format(as.Date("2001-02-03") + 37 * i, "%Y%m%d"),
      if (i %% 6 == 0) "00000000" else format(as.Date("2019-12-30") + i, "%Y%m%d"),
      c("T", "F", "?", " ")[i %% 4 + 1], enc(notes[i %% 4 + 1]),
      sprintf("%.2f", if (i == certain) 2000 else 1 + i %% 5))
  })
  b <- dbf_bytes(fields, rows, flags = flags)
  b[30] <- as.raw(ldid)
  # The decimal counts of DEPTH, RATIO and W, which readers of the format
  # take to tell decimals from whole numbers.
  decimals <- c(DEPTH = 3, RATIO = 4, W = 2)
  b[33 + 32 * (match(names(decimals), fields$name) - 1) + 17] <- as.raw(decimals)
  writeBin(b, paste0(base, ".dbf"))
  if (!is.null(cpg)) writeBin(charToRaw(cpg), paste0(base, ".cpg"))
  paste0(base, ".shp")
}

attribute_names <- c("ID", "COUNT", "DEPTH", "RATIO", "NAME", "CODE", "REGION", "SURVEYED", "UPDATED",
                     "VISITED", "NOTE", "W")

# Whether column j of a frame's table has been read whole (or is no table
# column at all).
read_whole <- function(fr, j) is.null(.Call("tableColumnSource", fr$data[[j]], PACKAGE = "quadrix"))

# The columns of a sample or table as a plain named list.
columns_of <- function(x) {
  cols <- unclass(x)
  attributes(cols) <- list(names = names(x))
  cols
}

# Warnings of expr, muffled: their messages and conditions.
warnings_of <- function(expr) {
  got <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    got[[length(got) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = got)
}

site_cases <- list(
  list(what = "a wide table", frame = function() wide_frame()),
  list(what = "a deleted record and a value that is no number among the sites",
       frame = function() wide_frame(flags = ifelse(seq_len(40) %in% c(7, 20), "*", " "), bad = 7),
       # The weights are read whole, then the rows of the sites.
       warned = c("t.dbf: 2 records are marked deleted (the first is record 7) and read as the others.",
                  "t.dbf: field COUNT holds 1 value that is not a number (the first, \"x\", in record 7); read as NA.",
                  "t.dbf: 1 record is marked deleted (the first is record 7) and read as the others.")),
  list(what = "CP866 by the language-driver byte, no .cpg", cp = "CP866",
       frame = function() wide_frame(cp = "CP866", ldid = 0x26)),
  list(what = "KOI8-R by the .cpg", cp = "KOI8-R", frame = function() wide_frame(cp = "KOI8-R", cpg = "KOI8-R"))
)

test_that("the sites of a design on a shapefile carry their records' attributes as the table reads", {
  for (case in site_cases) {
    local({
      local_workdir()
      path <- case$frame()
      full <- suppressWarnings(read_attributes("t", quiet = TRUE))
      set.seed(31)
      got <- warnings_of(balanced_sample(path, 12, weights = "W", quiet = TRUE))
      s <- got$value
      expect_identical(names(s), c("site", "x", "y", "id", "ip", "weight", "siteuse", "replaces", "stratum",
                                   "category", attribute_names), info = case$what)
      expect_true(7L %in% s$id, info = case$what)
      # The same names, types, values and encodings as the whole table.
      att <- columns_of(s)[attribute_names]
      want <- columns_of(full[s$id, ])
      expect_identical(att, want, info = case$what)
      expect_identical(Encoding(att$NOTE), Encoding(want$NOTE), info = case$what)
      # What the design reads from rows it does not hold it warns of by their
      # records in the file.
      expect_identical(vapply(got$warnings, conditionMessage, ""), as.character(case$warned), info = case$what)
      for (w in got$warnings) {
        expect_s3_class(w, "quadrix_file_warning")
        expect_identical(w$record, 7, info = case$what)
        expect_identical(w$file, normalizePath("t.dbf"), info = case$what)
      }
      # The same values as an independent reader of the table.
      skip_if_not_installed("foreign")
      other <- foreign_dbf("t.dbf")[s$id, ]
      for (j in c("ID", "COUNT", "DEPTH", "RATIO", "W")) expect_identical(att[[j]], as.double(other[[j]]), info = j)
      for (j in c("SURVEYED", "UPDATED")) expect_identical(att[[j]], other[[j]], info = j)
      for (j in c("NAME", "CODE", "REGION")) expect_identical(att[[j]], other[[j]], info = j)
      note <- other$NOTE
      if (!is.null(case$cp)) note <- iconv(note, case$cp, "UTF-8")
      expect_identical(enc2utf8(att$NOTE), note, info = case$what)
      expect_identical(unname(c(T = TRUE, F = FALSE)[att$VISITED]), other$VISITED, info = case$what)
    })
  }
})

test_that("a design reads whole only the columns it uses, and the sample is the one of the table read whole", {
  local_workdir()
  path <- wide_frame()
  full <- read_attributes("t", quiet = TRUE)
  uses <- list(list(args = list(), read = character(0)),
               list(args = list(weights = "W"), read = "W"),
               list(args = list(n = c(north = 3, south = 3, east = 3, west = 3), strata = "REGION"), read = "REGION"),
               list(args = list(categories = "REGION", category_n = c(north = 1, south = 2, east = 3, west = 2)),
                    read = "REGION"))
  for (use in uses) {
    fr <- design_frame(path)
    plain <- fr
    plain$data <- full
    args <- utils::modifyList(list(n = 8, quiet = TRUE), use$args)
    set.seed(4)
    s <- do.call(balanced_sample, c(list(fr), args))
    set.seed(4)
    ref <- do.call(balanced_sample, c(list(plain), args))
    what <- paste(names(use$args), collapse = ", ")
    expect_identical(columns_of(s), columns_of(ref), info = what)
    expect_identical(names(fr$data)[vapply(seq_along(fr$data), function(j) read_whole(fr, j), NA)], use$read,
                     info = what)
  }
})

test_that("a frame's table columns read as the table, whole, in part and changed", {
  local_workdir()
  fr <- design_frame(wide_frame(cp = "KOI8-R", cpg = "KOI8-R"))
  full <- read_attributes("t", quiet = TRUE)
  expect_identical(names(fr$data), names(full))
  expect_identical(nrow(fr$data), 40L)
  # A few elements come from their rows; the column stays unread.
  picks <- c(38, 2, NA, 2, 41, 0)
  for (j in names(full)) {
    expect_identical(fr$data[[j]][picks], full[[j]][picks], info = j)
    expect_false(read_whole(fr, which(names(fr$data) == j)), info = j)
  }
  expect_identical(fr$data[c(5, 1), ], full[c(5, 1), ])
  # Whole, for any use.
  for (j in names(full)) expect_identical(fr$data[[j]], full[[j]], info = j)
  expect_true(all(vapply(seq_along(fr$data), function(j) read_whole(fr, j), NA)))
  # Changed in place, as any column.
  fr2 <- design_frame("t.shp")
  fr2$data$NAME[2] <- "changed"
  fr2$data$DEPTH[3] <- -1
  expect_identical(fr2$data$NAME, replace(full$NAME, 2, "changed"))
  expect_identical(fr2$data$DEPTH, replace(full$DEPTH, 3, -1))
  # The sites carry the columns as the frame holds them: changed, added and
  # not yet read alike.
  fr2$data$ZONE <- ifelse(full$ID > 20, "b", "a")
  want <- full
  want$NAME[2] <- "changed"
  want$DEPTH[3] <- -1
  want$ZONE <- fr2$data$ZONE
  set.seed(2)
  s <- balanced_sample(fr2, 40, quiet = TRUE)
  expect_setequal(s$id, 1:40)
  expect_identical(columns_of(s)[names(want)], columns_of(want[s$id, ]))
  expect_false(read_whole(fr2, which(names(fr2$data) == "CODE")))
  # Saved and restored, the frame holds its values.
  saveRDS(design_frame("t.shp"), "frame.rds")
  expect_identical(readRDS("frame.rds")$data, full)
})

test_that("a table changed or removed since its frame was read is refused, naming the file", {
  local_workdir()
  cases <- list(
    list(what = "rewritten", change = function() wide_frame(certain = 8),
         message = "t.dbf has changed since the frame was read from it: prepare the frame again with design_frame()."),
    list(what = "removed", change = function() unlink("t.dbf"),
         message = "cannot open t.dbf: No such file or directory."))
  for (case in cases) {
    wide_frame()
    fr <- design_frame("t.shp")
    # The file changes (a newer time stamp, another size) once the frame is read.
    Sys.sleep(0.01)
    case$change()
    if (file.exists("t.dbf")) {
      b <- readBin("t.dbf", raw(), 1e5)
      writeBin(c(b, as.raw(26)), "t.dbf")
    }
    for (use in list(function() balanced_sample(fr, 5, quiet = TRUE),
                     function() fr$data$W[1:2],
                     function() sum(fr$data$W))) {
      err <- expect_error(use(), class = "quadrix_file_error", info = case$what)
      expect_identical(conditionMessage(err), case$message, info = case$what)
      expect_identical(err$file, file.path(normalizePath("."), "t.dbf"), info = case$what)
    }
  }
})

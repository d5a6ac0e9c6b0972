# Raster frames: every cell holding a value is a unit, sampled as a finite
# resource at the cell's centre. The design is the one drawn on the frame of
# those centres (in cell order, weighed as the points would be), but the
# raster is never turned into points: the grid's weights at every level and
# the chosen cells' units come from passes over the raster's blocks, and
# what is held is bounded by the grid and the sample.
#
# A design without strata draws as the design on the centres, in its order
# (base sample, panels' turn, over-sample): the grid levels' shifts (drawn
# ahead, so that one pass weighs several levels, the generator then set to
# where the levels used leave it), the randomized order, the systematic
# start and one draw per unit of the chosen cells in cell order. The same
# seed gives the same sample as the point frame of the cells' centres; with
# a weights layer the stretches of a large chosen cell are summed in another
# order, which moves a site only where a sum rounds across a unit's end.
#
# Strata are drawn ahead by default: every stratum's shifts first, then all
# strata's grids weighed in the same passes, each stratum's order and start,
# and one pass placing the sites of all of them; about two passes however
# many strata. The design is the same (each stratum an exact design of its
# size with the same inclusion probabilities), the draws in another order.
# With options(quadrix.raster_order = "points") the strata are drawn one
# after another as on the point frame of the centres: a stratum starts
# where the one before ends, known once that one's grid is, so each
# stratum's grid is weighed in the pass that places the sites of the one
# before, S + 1 passes for S strata.

#' @name balanced_sample
#' @rdname balanced_sample
#' @section Raster frames:
#' A `terra::SpatRaster`, or the path of a raster file (`.tif`, `.tiff`,
#' `.vrt`, `.img`, opened with [terra::rast()]), is a frame whose units are
#' the cells holding a value (in the first layer, or in the `weights`
#' layer), each sampled as a finite resource at the cell's centre. The
#' result is an `sf` object of points at the chosen cells' centres in the
#' raster's coordinate system, with `id` the cell number (as
#' [terra::cellFromXY()] gives it), `ip`, `weight` and every layer's value
#' at the cell. `weights = "<layer>"` weighs each cell by that layer's value
#' (`NA` or 0 leaves the cell out; negative or infinite values are refused,
#' naming the layer and the cell); `strata = "<layer>"` takes that layer's
#' values as the strata, labelled by the raster's category table where it
#' has one and by the numbers otherwise, and `n` is named by those labels.
#' `n_over` draws the over-sample on the cells the base sample left, as on
#' points; `min_dist` draws the base sample again (up to `max_try` times)
#' until no two sites are closer, keeping the best draw with a warning when
#' none manages. `categories = "<layer>"` with `category_n` (named by the
#' layer's labels as strata are, per stratum a list) gives a cell of
#' category c weighing w the inclusion probability
#' `category_n[c] * w / sum(w)`, the sum over the cells of c (of its
#' stratum); a cell that would need a probability above 1 is refused.
#' `panels` divides the base sample as on points. `n_near` gives every base
#' site the `n_near` cells of its stratum nearest to it that hold a unit and
#' are not base sites (ties by cell number), read from a window of cells
#' around the site that grows until no cell outside it could be nearer: the
#' raster is not read whole for them. `method = "lpm"` and `method =
#' "cube"` (with `balance` naming layers) read the cells holding a unit as
#' the point frame of their centres, with every layer's values (labels
#' where a layer has a category table), and draw on it as on any frame of
#' points, the same sample for the same seed; the points must fit in a
#' budget of `getOption("quadrix.raster_points_mb", 1024)` MB, about
#' `8 * (12 + layers)` bytes a cell, and a larger raster is refused: design
#' it with the default method, read block by block, or aggregate it
#' ([terra::aggregate()]). Legacy sites need the cells as points
#' ([terra::as.points()]). A raster in longitude and latitude is refused as
#' a vector frame is (project it with [terra::project()]).
#'
#' The raster is read block by block and never held whole: one or two
#' passes weigh the grid levels (the levels' shifts are drawn ahead, so one
#' pass serves several levels, and the generator is then set where the
#' levels used leave it), and one more finds the chosen cells' units. A
#' design without strata makes the draws, sums and tests of the design on
#' the point frame of the cells' centres in cell order, over-samples and
#' categories included, so the same seed gives the same sample (up to the
#' rounding of sums of unequal weights in a large chosen cell, which may
#' move a site on a rare draw).
#'
#' Strata are drawn ahead: every stratum's grid shifts are drawn before any
#' site is placed, the grids of all strata weighed in the same passes and
#' their sites placed in one, so a stratified design costs about two passes
#' however many strata it has (an over-sample, weighed on the cells its base
#' sample left, two more). Each stratum is the same exact design of its
#' size, with the same inclusion probabilities, as on the point frame of the
#' cells' centres; only the order of the draws differs, so the same seed
#' gives another sample than the points give. `options(quadrix.raster_order
#' = "points")` draws the strata one after another as the point frame does,
#' the same sample for the same seed, at a pass a stratum and one more
#' (each stratum's grid needs the generator where the stratum before it
#' ends, and is weighed while the sites of the one before are placed); the
#' default is `"ahead"`.
#' @examples
#'
#' # A raster frame: cells with a value are the units.
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   lc <- terra::rast(nrows = 40, ncols = 50, xmin = 0, xmax = 5000, ymin = 0, ymax = 4000,
#'                     crs = "EPSG:3857", vals = rep_len(1:3, 2000), names = "class")
#'   set.seed(6)
#'   cells <- balanced_sample(lc, c("1" = 4, "2" = 3, "3" = 3), strata = "class")
#'   table(cells$stratum)
#' }
NULL

#' @name design_frame
#' @rdname design_frame
#' @section Raster frames:
#' A `terra::SpatRaster`, or the path of a `.tif`, `.tiff`, `.vrt` or
#' `.img` file, gives a raster frame (class `quadrix_raster`): the raster
#' opened, not read, with its layout, layers and coordinate system; its
#' cells holding a value are the units (see [balanced_sample()]). A raster
#' in longitude and latitude is refused unless `allow_longlat = TRUE`:
#' project it with [terra::project()], preferably to an equal-area
#' projection.
NULL

raster_extensions <- "\\.(tif|tiff|vrt|img)$"

# Whether `frame` is a raster: a SpatRaster, or the path of a raster file.
is_raster_input <- function(frame) {
  inherits(frame, "SpatRaster") || (is_string(frame) && grepl(raster_extensions, frame, ignore.case = TRUE))
}

need_terra <- function(purpose) {
  if (requireNamespace("terra", quietly = TRUE)) return(invisible())
  abort(sprintf("%s needs the terra package: install.packages(\"terra\")", purpose),
        "quadrix_dependency_error", package = "terra")
}

raster_longlat_error <- function() {
  frame_error(paste("the raster is in geographic coordinates (longitude and latitude), where cells of equal",
                    "side are not of equal area: project it first with terra::project(), preferably to an",
                    "equal-area projection, or set allow_longlat = TRUE to design on the degrees as they are"))
}

# The frame of a raster: the SpatRaster (a file's is opened, not read), its
# layout and the centres of its columns.
raster_frame <- function(frame, allow_longlat) {
  need_terra("a raster frame")
  path <- NULL
  if (is_string(frame)) {
    if (!file.exists(frame) || dir.exists(frame)) arg_error("argument 'frame': there is no file %s", frame)
    path <- normalizePath(frame)
    r <- tryCatch(terra::rast(path), error = function(e) {
      frame_error("the file %s could not be read as a raster: %s", path, conditionMessage(e))
    })
  } else {
    r <- frame
  }
  if (!terra::hasValues(r)) frame_error("the raster holds no values")
  if (isTRUE(terra::is.lonlat(r)) && !allow_longlat) raster_longlat_error()
  wkt <- terra::crs(r)
  crs <- if (nzchar(wkt) && requireNamespace("sf", quietly = TRUE)) sf::st_crs(wkt) else NULL
  ncol <- terra::ncol(r)
  nrow <- terra::nrow(r)
  structure(list(raster = r, type = "raster", N = ncol * nrow, ncol = ncol, nrow = nrow,
                 layers = names(r), crs = crs, wkt = wkt, prj = NULL, prj_file = NULL,
                 source = if (is.null(path)) "a SpatRaster" else path, path = path,
                 colX = as.double(terra::xFromCol(r, seq_len(ncol)))),
            class = c("quadrix_raster", "quadrix_frame"))
}

#' @export
print.quadrix_raster <- function(x, ...) {
  cat(sprintf("Raster frame of %d x %d cells (%s) from %s\n", x$nrow, x$ncol,
              format(x$N, big.mark = ",", scientific = FALSE), x$source))
  cat(sprintf("Coordinate system: %s\n", frame_crs_name(x)))
  cat(sprintf("Layers: %s\n", paste(x$layers, collapse = ", ")))
  invisible(x)
}

# The layer a design argument names, as its index.
raster_layer <- function(fr, name, arg) {
  if (is.null(name)) return(NULL)
  if (!is_string(name) || !(name %in% fr$layers))
    arg_error("argument '%s' must be NULL or the name of a layer of the raster (%s)", arg,
              paste(fr$layers, collapse = ", "))
  match(name, fr$layers)
}

# The rows of the raster's blocks: about a million values a block (cells
# times the layers read), in whole tiles of 256 rows where the rows are
# short enough. What a pass holds at once is a few blocks, so it is the
# block, not the raster, that bounds it.
raster_blocks <- function(fr, layers = 1L) {
  rows <- max(1, floor(2^20 / (fr$ncol * layers)))
  if (rows >= 256) rows <- rows %/% 256 * 256
  starts <- seq(1, fr$nrow, by = rows)
  list(start = starts, rows = pmin(rows, fr$nrow - starts + 1))
}

# One pass over the raster's blocks: `visit(values, at, rowY, first)` is
# called for each, with the values of the layers `layers` names (each layer
# read once, however many roles it plays: `values` holds the rows of each
# layer read, one layer after another, and `at` the place, from 1, of the
# layer of each role), the rows' centres and the 0-based number of the
# block's first cell. A long pass shows its progress in an interactive
# session.
raster_pass <- function(fr, layers, visit) {
  read <- unique(layers)
  at <- match(layers, read)
  r <- fr$raster[[read]]
  b <- raster_blocks(fr, length(read))
  # The file's cache holds what a pass reads again (the tiles of a block's
  # rows that the next block starts in), not every tile read: a pass in
  # order would otherwise fill it to its size, a share of the machine's
  # memory. The size is the caller's again afterwards.
  cache <- terra::gdalCache()
  bytes <- c(INT1U = 1, INT1S = 1, INT2U = 2, INT2S = 2, INT4U = 4, INT4S = 4, FLT4S = 4)[terra::datatype(r)]
  bytes[is.na(bytes)] <- 8
  need <- ceiling(2 * 256 * fr$ncol * sum(bytes) / 2^20) + 8
  if (is.finite(cache) && cache > need) {
    terra::gdalCache(need)
    on.exit(terra::gdalCache(cache), add = TRUE)
  }
  terra::readStart(r)
  on.exit(terra::readStop(r), add = TRUE)
  bar <- interactive() && fr$N > 2e7 && length(b$start) > 1 && requireNamespace("cli", quietly = TRUE)
  if (bar) {
    id <- cli::cli_progress_bar("Reading the raster", total = length(b$start), .auto_close = FALSE)
    on.exit(cli::cli_progress_done(id = id), add = TRUE)
  }
  for (k in seq_along(b$start)) {
    v <- terra::readValues(r, row = b$start[k], nrows = b$rows[k], col = 1, ncols = fr$ncol)
    if (!is.double(v)) storage.mode(v) <- "double"
    rowY <- as.double(terra::yFromRow(r, b$start[k] + seq_len(b$rows[k]) - 1))
    visit(v, at, rowY, (b$start[k] - 1) * fr$ncol)
    # The block is garbage once visited: let it go before the next is read.
    v <- NULL
    if (bar) cli::cli_progress_update(id = id)
  }
}

# The labels of a stratum layer's values: the raster's category table where
# it has one, the numbers otherwise.
layer_labels <- function(fr, layer) {
  r <- fr$raster[[layer]]
  if (isTRUE(terra::is.factor(r))) {
    tab <- terra::levels(r)[[1]]
    if (is.data.frame(tab) && ncol(tab) >= 2) {
      active <- max(1, terra::activeCat(r)) + 1
      return(list(codes = as.double(tab[[1]]), labels = as.character(tab[[min(active, ncol(tab))]])))
    }
  }
  NULL
}

code_labels <- function(codes, table) {
  if (is.null(table)) return(format(codes, trim = TRUE, scientific = FALSE, digits = 15))
  out <- table$labels[match(codes, table$codes)]
  ifelse(is.na(out), format(codes, trim = TRUE, digits = 15), out)
}

# ---- the design ---------------------------------------------------------------------------

raster_sample <- function(fr, n, weights, strata, categories, category_n, legacy, min_dist, max_try,
                          n_over, n_near, max_level, quiet, panels = NULL, method = "grid", balance = NULL) {
  if (!is.null(legacy))
    arg_error("argument 'legacy': legacy sites are not offered on a raster frame; give the legacy sites and the raster's cells as points (terra::as.points()) to design with them")
  if (!is_whole(n_near) || n_near < 0) arg_error("argument 'n_near' must be a whole number of at least 0")
  wl <- raster_layer(fr, weights, "weights")
  sl <- raster_layer(fr, strata, "strata")
  cl <- raster_layer(fr, categories, "categories")
  if (!identical(method, "grid"))
    return(raster_method_design(fr, method, n, weights, wl, strata, categories, category_n, min_dist, n_over,
                                n_near, balance, quiet, panels))
  if (is.null(cl) && !is.null(category_n))
    arg_error("argument 'category_n' needs 'categories', the column of the categories")
  if (!is.null(cl) && is.null(category_n))
    arg_error("argument 'category_n' must give the expected size of each category of 'categories'")
  if (!is.null(min_dist)) check_min_dist(min_dist)
  if (!is_whole(max_try) || max_try < 1) arg_error("argument 'max_try' must be a whole number of at least 1")
  panels <- panel_sizes(panels, n, strata, min_dist)
  table <- NULL
  if (is.null(sl)) {
    names_h <- NA_character_
    size <- as.integer(n)
    codes <- NULL
  } else {
    if (!is.numeric(n) || !length(n) || is.null(names(n)) || anyNA(names(n)) || any(!nzchar(names(n))) ||
        anyDuplicated(names(n)) || anyNA(n) || any(!is.finite(n)) || any(n != round(n)) || any(n < 1) ||
        any(n > .Machine$integer.max))
      arg_error("argument 'n' must be a vector of whole numbers of at least 1 named by the strata, each name once")
    names_h <- names(n)
    size <- as.integer(round(unname(n)))
    table <- layer_labels(fr, sl)
    codes <- if (is.null(table)) suppressWarnings(as.double(names_h)) else table$codes[match(names_h, table$labels)]
    codes[is.na(codes)] <- NaN
  }
  over <- as.integer(per_stratum(n_over, names_h, "n_over"))
  M <- size + over
  for (m in M) check_max_level(max_level, m)
  layers <- c(if (is.null(wl)) 1L else wl, sl)
  # The base sample is an exact design of n sites per stratum; the
  # over-sample a design of n_over more on the cells the base sample left,
  # as a design on points draws them.
  plan <- list(fr = fr, names = names_h, size = size, over = over, M = size, use = "base",
               unit = is.null(wl), layers = layers, codes = codes, table = table,
               max_level = as.integer(max_level), weights = weights, strata = strata, quiet = quiet,
               excluded = NULL, share = NULL)
  if (!is.null(cl)) plan <- raster_categories(plan, cl, category_sizes(category_n, names_h))
  # Without min_dist the phases are drawn in one go, stratum after stratum
  # (base sample, then over-sample) as on points; with it the base samples
  # are drawn again until their sites keep the distance, then the
  # over-samples on the cells the best of them left.
  best <- NULL
  for (try in seq_len(max_try)) {
    drawn <- draw_raster(plan, raster_phases(plan, if (is.null(min_dist)) c("base", "over") else "base"),
                         panels)
    if (is.null(min_dist)) {
      best <- drawn
      break
    }
    base <- drawn$use == "base"
    closest <- closest_pair(cbind(drawn$x[base], drawn$y[base]))$distance
    if (is.null(best) || closest > best_closest) {
      best <- drawn
      best_closest <- closest
    }
    if (closest >= min_dist) break
  }
  if (!is.null(min_dist) && best_closest < min_dist)
    warning(min_dist_warning(min_dist, max_try, best_closest), call. = FALSE)
  if (!is.null(min_dist) && any(over > 0)) {
    extra <- draw_raster(plan, raster_phases(plan, "over", excluded = best$id), known = best$units)
    keys <- c("id", "x", "y", "w", "use", "stratum", "s", "position", "sint", "total")
    for (k in keys) best[[k]] <- c(best[[k]], extra[[k]])
  }
  # The base sample states the weights over its sampling interval, as the
  # grid measured them (and as the design on points states them); the
  # over-sample its inclusion in its own design, n_over in proportion to
  # weight over the cells it was drawn from.
  base <- best$use == "base"
  best$ip <- ifelse(base, best$w / best$sint, best$w * (over[best$s] / best$total))
  best$weight <- ifelse(base, best$sint / best$w, 1 / best$ip)
  # The base sites' positions on the line take the panels, from a turn of
  # their pattern drawn after the base sample.
  if (!is.null(panels)) {
    end <- rng_state()
    set_rng_state(best$turn_seed)
    best$panel <- rep(NA_integer_, length(best$id))
    best$panel[base] <- panel_of(best$position[base], panels)
    if (any(!base)) set_rng_state(end)
  }
  best$replaces <- rep(NA_integer_, length(best$id))
  if (n_near > 0) best <- raster_near(plan, best, as.integer(n_near))
  plan$panels <- panels
  raster_result(plan, best)
}

# ---- the local pivotal and cube methods ------------------------------------------------------

# The budget, in MB, of the points that the local pivotal and cube methods
# read a raster's cells into (the option quadrix.raster_points_mb sets it).
raster_points_mb <- function() {
  mb <- getOption("quadrix.raster_points_mb", 1024)
  if (!is.numeric(mb) || length(mb) != 1 || !is.finite(mb) || mb <= 0)
    arg_error("option 'quadrix.raster_points_mb' must be a positive number of MB")
  mb
}

# What a cell held as a point costs: its coordinates and layers' values,
# and about ten numbers the design holds per unit (weights, probabilities,
# the spatial index).
raster_point_bytes <- function(layers) 8 * (2 + layers + 10)

# A design by the local pivotal or cube method on a raster: its units (the
# cells with a value in the weighing layer, or the first) read as the point
# frame of their centres, with every layer's values as attributes (labels
# where a layer has a category table), when they fit in the budget; the
# methods then run on it as on any frame of points.
raster_method_design <- function(fr, method, n, weights, wl, strata, categories, category_n, min_dist, n_over,
                                 n_near, balance, quiet, panels) {
  mb <- raster_points_mb()
  L <- length(fr$layers)
  room <- floor(mb * 2^20 / raster_point_bytes(L))
  unit <- is.null(wl)
  wl <- if (unit) 1L else wl
  chunks <- list()
  held <- 0
  raster_pass(fr, seq_len(L), function(v, at, rowY, first) {
    cells <- length(rowY) * fr$ncol
    w <- v[(wl - 1L) * cells + seq_len(cells)]
    bad <- which(!is.na(w) & (w < 0 | is.infinite(w)))
    if (!unit && length(bad)) bad_weight_error(list(weights = weights), c(first + bad[1], w[bad[1]]))
    keep <- which(!is.na(w) & (unit | w > 0))
    if (!length(keep)) return()
    held <<- held + length(keep)
    if (held > room)
      arg_error("argument 'method': method = \"%s\" holds a raster's cells with a value as points, in a budget of %s MB (option quadrix.raster_points_mb) that has room for %s cells of this raster's %d layer%s, and this raster has more; use the default method (method = \"grid\"), which reads the raster block by block, or aggregate the raster first (terra::aggregate())",
                method, format(mb), format(room, big.mark = ",", scientific = FALSE), L, if (L == 1) "" else "s")
    row <- (keep - 1L) %/% fr$ncol
    chunks[[length(chunks) + 1L]] <<- list(cell = first + keep, x = fr$colX[(keep - 1L) %% fr$ncol + 1L],
                                           y = rowY[row + 1L],
                                           values = matrix(v, cells)[keep, , drop = FALSE])
  })
  if (!held) arg_error("argument 'weights': no record has a positive weight")
  cell <- unlist(lapply(chunks, `[[`, "cell"))
  x <- unlist(lapply(chunks, `[[`, "x"))
  y <- unlist(lapply(chunks, `[[`, "y"))
  values <- do.call(rbind, lapply(chunks, `[[`, "values"))
  chunks <- NULL
  data <- lapply(seq_len(L), function(k) {
    table <- layer_labels(fr, k)
    if (is.null(table)) values[, k] else code_labels(values[, k], table)
  })
  names(data) <- fr$layers
  values <- NULL
  native <- list(type = 1L, x = x, y = y, part = NULL, record = NULL, empties = 0L)
  pfr <- new_frame(native, "point", new_data_frame(data), source = fr$source, crs = fr$crs)
  s <- method_design(method, pfr, n, weights, strata, categories, category_n, NULL, min_dist, n_over, n_near,
                     balance, quiet, panels)
  d <- attr(s, "design")
  id <- cell[s$id]
  category <- s$category
  if (is.numeric(category)) category <- code_labels(category, NULL)
  out <- list(site = s$site, id = if (all(id <= .Machine$integer.max)) as.integer(id) else as.double(id),
              ip = s$ip, weight = s$weight, siteuse = s$siteuse, replaces = s$replaces,
              stratum = as.character(s$stratum), category = as.character(category))
  out <- raster_site_columns(fr, out, id, s$x, s$y)
  # The design keeps every unit's probability by its cell, for the
  # balance measure on the raster.
  d[c("source", "type", "records", "frame", "crs")] <- list(fr$source, "raster", fr$N, fr, fr$crs)
  d$units_ip <- list(cells = cell, ip = d$ip, ncol = fr$ncol, nrow = fr$nrow, layers = character(0))
  d$ip <- NULL
  new_sample(raster_sites_sf(out, length(id)), d)
}

# The columns of a raster sample's sites after their own: the layers'
# values at each site's cell (names made unique against the sites'), and
# the cell centres as the geometry, in the raster's coordinate system.
raster_site_columns <- function(fr, out, cells, x, y) {
  att <- as.list(terra::extract(fr$raster, cells))
  names(att) <- make.unique(c(names(out), names(att)))[-seq_along(out)]
  out <- c(out, att)
  need_sf("a sample of a raster frame", "balanced_sample")
  out$geometry <- point_sfc(x, y, if (is.null(fr$crs)) sf::NA_crs_ else fr$crs)
  out
}

# The sites' columns as an sf data frame of n rows, every attribute of no
# stated relation to the geometry.
raster_sites_sf <- function(out, n) {
  cols <- setdiff(names(out), "geometry")
  agr <- structure(rep(NA_integer_, length(cols)), levels = c("constant", "aggregate", "identity"),
                   class = "factor", names = cols)
  structure(out, row.names = .set_row_names(n), sf_column = "geometry", agr = agr,
            class = c("sf", "data.frame"))
}

# ---- near sites ---------------------------------------------------------------------------

# The near sites of every base site, as on the point frame of the cells'
# centres: the n_near cells nearest to it among the units of its stratum
# that are not base sites, nearest first, ties by cell order, each with the
# ip, weight and panel of the site it replaces. They are found in a window
# of cells around the site, read from the raster, that grows until the
# n_near-th nearest lies closer than any cell outside it.
raster_near <- function(plan, d, k) {
  fr <- plan$fr
  read <- unique(plan$layers[seq_len(if (is.null(plan$codes)) 1L else 2L)])
  r <- fr$raster[[read]]
  terra::readStart(r)
  on.exit(terra::readStop(r), add = TRUE)
  res <- terra::res(r)
  base <- which(d$use == "base")
  out <- list()
  for (j in seq_along(base)) {
    i <- base[j]
    mine <- base[d$s[base] == d$s[i]]
    nb <- near_cells(plan, r, res, d$id[i], d$x[i], d$y[i], d$s[i], d$id[mine], k)
    m <- length(nb$cell)
    out[[j]] <- list(id = nb$cell, x = nb$x, y = nb$y, w = nb$w, use = rep("near", m),
                     stratum = rep(d$stratum[i], m), s = rep(d$s[i], m), ip = rep(d$ip[i], m),
                     weight = rep(d$weight[i], m), panel = rep(if (is.null(d$panel)) NA_integer_ else d$panel[i], m),
                     replaces = rep(j, m))
  }
  keys <- c("id", "x", "y", "w", "use", "stratum", "s", "ip", "weight", "panel", "replaces")
  for (key in keys) {
    if (key == "panel" && is.null(d$panel)) next
    d[[key]] <- c(d[[key]], unlist(lapply(out, `[[`, key)))
  }
  d
}

# The k units of stratum s nearest to the site at cell `cell` (x, y), but
# those of `excluded`: their cells, centres and weights.
near_cells <- function(plan, r, res, cell, x, y, s, excluded, k) {
  fr <- plan$fr
  row <- (cell - 1) %/% fr$ncol + 1
  col <- (cell - 1) %% fr$ncol + 1
  h <- ceiling(sqrt(k + length(excluded))) + 1
  repeat {
    r0 <- max(1, row - h)
    r1 <- min(fr$nrow, row + h)
    c0 <- max(1, col - h)
    c1 <- min(fr$ncol, col + h)
    v <- terra::readValues(r, row = r0, nrows = r1 - r0 + 1, col = c0, ncols = c1 - c0 + 1, mat = TRUE)
    w <- v[, 1]
    ok <- !is.na(w) & (plan$unit | w > 0)
    if (!is.null(plan$codes)) ok <- ok & v[, ncol(v)] %in% plan$codes[s]
    # Row-major in the window, which is cell order.
    rows <- rep(r0:r1, each = c1 - c0 + 1)
    cols <- rep(c0:c1, times = r1 - r0 + 1)
    cells <- (rows - 1) * fr$ncol + cols
    ok <- ok & !(cells %in% excluded)
    at <- which(ok)
    whole <- r0 == 1 && r1 == fr$nrow && c0 == 1 && c1 == fr$ncol
    got <- NULL
    if (length(at)) {
      xy <- cbind(fr$colX[cols[at]], as.double(terra::yFromRow(r, rows[at])))
      got <- nearest_points(xy, cbind(x, y), k = min(k, length(at)))
    }
    # Any cell outside the window lies at least this far from the site.
    edge <- c(if (c0 > 1) (col - c0 + 1) * res[1], if (c1 < fr$ncol) (c1 - col + 1) * res[1],
              if (r0 > 1) (row - r0 + 1) * res[2], if (r1 < fr$nrow) (r1 - row + 1) * res[2])
    if (whole || (!is.null(got) && nrow(got) == k && max(got$distance) < min(edge) * (1 - 1e-9))) {
      if (is.null(got)) return(list(cell = double(0), x = double(0), y = double(0), w = double(0)))
      pick <- at[got$index]
      return(list(cell = cells[pick], x = xy[got$index, 1], y = xy[got$index, 2],
                  w = if (plan$unit) rep(1, length(pick)) else w[pick]))
    }
    h <- 2 * h
  }
}

# ---- categories ---------------------------------------------------------------------------

# Categories on a raster: within stratum h a cell of category c weighing w
# gets the inclusion probability category_n[h][c] * w / sum(w over the
# cells of c in h). One pass sums the weights by stratum and category (and
# finds the heaviest cell of each, which must not need a probability above
# 1); the grid then weighs every cell by w * share[h, c], share[h, c] =
# category_n[h][c] / that sum, so that each stratum's weights sum to its n.
raster_categories <- function(plan, layer, category_n) {
  fr <- plan$fr
  table <- layer_labels(fr, layer)
  names_c <- unique(unlist(lapply(category_n, names)))
  codes_c <- if (is.null(table)) suppressWarnings(as.double(names_c)) else table$codes[match(names_c, table$labels)]
  plan$layers <- c(plan$layers, layer)
  plan$category_layer <- layer
  plan$category_codes <- codes_c
  S <- length(plan$M)
  C <- length(codes_c)
  total <- numeric(S * C)
  top <- numeric(S * C)
  unknown <- numeric(0)
  raster_pass(fr, plan$layers, function(v, at, rowY, first) {
    cells <- length(rowY) * fr$ncol
    w <- v[(at[1] - 1L) * cells + seq_len(cells)]
    if (plan$unit) w[!is.na(w)] <- 1
    bad <- which(!is.na(w) & (w < 0 | is.infinite(w)))
    if (length(bad)) bad_weight_error(plan, c(first + bad[1], w[bad[1]]))
    keep <- which(!is.na(w) & w > 0)
    if (!length(keep)) return()
    code <- v[(at[length(at)] - 1L) * cells + keep]
    if (anyNA(code))
      arg_error("argument 'categories': layer '%s' holds no category (NA) at cell %s, which holds a weight; every cell in the design needs a category",
                fr$layers[layer], format(first + keep[which(is.na(code))[1]], scientific = FALSE))
    s <- if (is.null(plan$codes)) rep(1L, length(keep)) else match(v[(at[2] - 1L) * cells + keep], plan$codes)
    k <- match(code, codes_c)
    unknown <<- union(unknown, code[is.na(k) & !is.na(s)])
    ok <- !is.na(k) & !is.na(s)
    key <- (k[ok] - 1L) * S + s[ok]
    w <- w[keep][ok]
    if (!length(key)) return()
    sums <- rowsum(w, key, reorder = FALSE)
    at <- as.integer(rownames(sums))
    total[at] <<- total[at] + sums[, 1]
    tops <- vapply(split(w, key), max, 0)
    at <- as.integer(names(tops))
    top[at] <<- pmax(top[at], tops)
  })
  total <- matrix(total, S, C)
  top <- matrix(top, S, C)
  if (length(unknown))
    arg_error("argument 'category_n' has no size for the categories %s", quoted(code_labels(sort(unknown), table)))
  share <- matrix(0, S, C)
  for (s in seq_len(S)) {
    label <- if (is.na(plan$names[s])) "" else sprintf(" (stratum '%s')", plan$names[s])
    cn <- category_n[[s]]
    j <- match(names(cn), names_c)
    present <- total[s, j] > 0
    # The checks and the shares of a design on points, on the categories'
    # sums of weight in place of their records.
    withCallingHandlers(
      share[s, j[present]] <- category_weights(plan$size[s], rep(names(cn)[present], 1), cn,
                                               extent = total[s, j[present]])
      , quadrix_argument_error = function(e) {
        if (nzchar(label)) arg_error("%s%s", conditionMessage(e), label)
      })
    over <- names(cn)[share[s, j] * top[s, j] > 1 + 1e-12]
    if (length(over))
      arg_error("argument 'category_n' asks the categories %s for more sites than their cells allow: a cell would need an inclusion probability above 1%s; cells taken with certainty are offered on the cells as points (terra::as.points())",
                quoted(over), label)
  }
  plan$share <- share
  plan
}

# A block's values for the grid, with the places of the weighing and
# stratum layers in it: with categories, the weighing layer's values times
# the share of each cell's stratum and category (then the stratum layer's
# values); as read otherwise.
category_block <- function(plan, v, at) {
  if (is.null(plan$share)) return(list(v = v, at = at[seq_len(min(2L, length(at)))]))
  cells <- length(v) %/% max(at)
  layer <- function(k) v[(at[k] - 1L) * cells + seq_len(cells)]
  w <- layer(1L)
  if (plan$unit) w[!is.na(w)] <- 1
  k <- match(layer(length(at)), plan$category_codes)
  strata <- length(at) == 3
  s <- if (!strata) 1L else match(layer(2L), plan$codes)
  f <- plan$share[cbind(if (length(s) == 1) rep(s, cells) else s, k)]
  # A cell of a stratum outside the plan keeps its weight, for the pass to
  # tell (or, in an over-sample's plan, to pass over).
  f[is.na(s) & !is.na(w)] <- 1
  out <- w * f
  if (strata) list(v = c(out, layer(2L)), at = 1:2) else list(v = out, at = 1L)
}

# The cells of a weighing layer that are no weight, as the error names them.
bad_weight_error <- function(plan, bad) {
  arg_error("argument 'weights': layer '%s' holds %s at cell %s; weights must be non-negative and finite (NA leaves a cell out)",
            plan$weights, format(bad[2]), format(bad[1], scientific = FALSE))
}

# The largest number of grid cells weighed in one pass (their weights and
# counts), beyond the levels the refinement must weigh.
max_pass_cells <- 2^22

# The phases of a design in the order the design on the point frame of the
# cells' centres draws them: stratum after stratum, its base sample, then
# its over-sample (`uses` says which of the two are drawn). Over-sample
# phases leave out the cells `excluded` holds (the base sites).
raster_phases <- function(plan, uses = c("base", "over"), excluded = NULL) {
  phases <- list()
  for (s in seq_along(plan$size)) {
    if ("base" %in% uses) phases[[length(phases) + 1L]] <- list(s = s, use = "base", M = plan$size[s])
    if ("over" %in% uses && plan$over[s] > 0)
      phases[[length(phases) + 1L]] <- list(s = s, use = "over", M = plan$over[s], excluded = excluded)
  }
  phases
}

# The generator moved on by k uniform draws, as runif(k) moves it, in
# pieces that hold little; the number of draws made.
skip_draws <- function(k) {
  made <- k
  piece <- 2^16
  while (k > 0) {
    stats::runif(min(k, piece))
    k <- k - piece
  }
  made
}

rng_state <- function() get(".Random.seed", envir = globalenv())
set_rng_state <- function(seed) assign(".Random.seed", seed, envir = globalenv())

# The draws of a design's phases, from the generator's state on entry.
#
# The design on points draws, phase after phase: the grid levels' shifts
# (a pair per level tried), the randomized order, the systematic start and
# one draw per unit of the chosen cells in cell order (with panels, the
# panels' turn after the base sample). Here each phase's shifts are drawn
# ahead (as many pairs as the finest level could need, so that one pass
# weighs several levels), and the generator then set to where the pairs
# used leave it. A phase starts where the one before ends, which is known
# as soon as its grid is: its randomized order and start are drawn then,
# and its units' draws skipped (their number is the count of the chosen
# cells), so that the next phase's grid is weighed in the pass that places
# the sites of the one before. With no over-sample each stratum costs one
# pass; an over-sample needs its base sites, so is weighed once they are
# placed.
draw_raster <- function(plan, phases, panels = NULL, known = NULL) {
  if (strata_ahead(plan)) return(draw_strata_ahead(plan, phases, known))
  fr <- plan$fr
  Q <- length(phases)
  pairs <- plan$max_level + 1L
  # The generator's state, set up as a first draw would set it.
  RNGkind()
  box0 <- raster_box(fr)
  start_phase <- function(q) {
    phases[[q]]$seed <<- rng_state()
    phases[[q]]$pool <<- matrix(stats::runif(2 * pairs), nrow = 2)
    phases[[q]]$st <<- check_level(list(L = start_level(phases[[q]]$M), pair = 1L, prevMax = 3, top = 2,
                                        over = TRUE, done = FALSE, last = NULL, sint = NA_real_,
                                        max_level = plan$max_level))
  }
  # Every phase's box is its stratum's, found by the first pass (or
  # given): an over-sample's is checked again on the cells it is drawn from.
  set_boxes <- function(units) {
    for (q in seq_len(Q)) if (is.null(phases[[q]]$box)) phases[[q]]$box <<- units$box[, phases[[q]]$s]
  }
  for (q in seq_len(Q)) phases[[q]][c("box", "request", "placed", "units")] <- list(NULL)
  if (!is.null(known)) set_boxes(known)
  start_phase(1L)
  units <- NULL
  # The phases after q drawn again from where q's draws truly end.
  restart_after <- function(q, draws) {
    for (r in seq_len(Q)[-seq_len(q)])
      phases[[r]][c("seed", "pool", "st", "request", "placed", "units")] <<- list(NULL)
    set_rng_state(phases[[q]]$request$seed)
    phases[[q]]$request$skipped <<- skip_draws(draws)
    if (!is.null(panels) && phases[[q]]$use == "base") {
      turn_seed <<- rng_state()
      stats::runif(1)
    }
    start_phase(q + 1L)
  }
  turn_seed <- NULL
  repeat {
    # The phase to weigh: the first whose grid is not found, once its start
    # is known and, for an over-sample, its base sites placed.
    weigh <- NULL
    for (q in seq_len(Q)) if (is.null(phases[[q]]$request)) {
      p <- phases[[q]]
      if (!is.null(p$seed) && (p$use == "base" || !is.null(p$excluded))) weigh <- q
      break
    }
    # The phase to place: the first whose grid is found and sites not.
    place <- NULL
    for (q in seq_len(Q)) if (!is.null(phases[[q]]$request) && is.null(phases[[q]]$placed)) {
      place <- q
      break
    }
    if (is.null(weigh) && is.null(place)) break
    wpass <- NULL
    grids <- list()
    if (!is.null(weigh)) {
      p <- phases[[weigh]]
      grids <- raster_pass_grids(p, if (is.null(p$box)) box0 else p$box, plan$max_level)
      wpass <- .Call(C_rasterWeighStart, fr$colX, plan$codes, as.integer(plan$unit && is.null(plan$share)),
                     grids, if (is.null(p$excluded)) NULL else sort(as.double(p$excluded)))
    }
    ppass <- NULL
    if (!is.null(place)) {
      p <- phases[[place]]
      ppass <- .Call(C_rasterPlaceStart, fr$colX, if (is.null(plan$codes)) NULL else plan$codes[p$s],
                     as.integer(plan$unit && is.null(plan$share)), list(p$request),
                     if (is.null(p$excluded)) NULL else sort(as.double(p$excluded)))
      resume <- rng_state()
      set_rng_state(p$request$seed)
    }
    raster_pass(fr, plan$layers, function(v, at, rowY, first) {
      b <- category_block(plan, v, at)
      if (!is.null(wpass)) {
        bad <- .Call(C_rasterWeighBlock, wpass, b$v, b$at, rowY, first, fr$ncol)
        if (!is.null(bad)) bad_weight_error(plan, bad)
      }
      if (!is.null(ppass)) {
        bad <- .Call(C_rasterPlaceBlock, ppass, b$v, b$at, rowY, first, fr$ncol)
        if (!is.null(bad)) bad_weight_error(plan, bad)
      }
    })
    if (!is.null(ppass)) {
      # A phase's draws end where the next phase's start was found.
      placed <- .Call(C_rasterPlaceResult, ppass)[[1]]
      if (length(placed$missed)) {
        # A site's window of draws missed its unit: the cell is kept whole
        # and its pass made again from the same draws.
        phases[[place]]$request$wholeCells <- sort(unique(c(phases[[place]]$request$wholeCells, placed$missed)))
      } else {
        if (!placed$fits)
          stop(quadrix_error("a grid cell got more sites than it holds points", "balanced_sample", character(0)))
        if (anyNA(placed$cell))
          stop(quadrix_error("a site was placed on a record outside the design", "balanced_sample", character(0)))
        phases[[place]]$placed <- placed
        p <- phases[[place]]
        # A placed phase keeps its sites, not its grid's weights: what is
        # held stays one grid, however many strata.
        phases[[place]]$request[c("cellCount", "cellWeight", "xs", "ys")] <- list(NULL)
        if (p$use == "base") {
          for (q in seq_len(Q))
            if (phases[[q]]$use == "over" && phases[[q]]$s == p$s) phases[[q]]$excluded <- placed$cell
        }
        # The units' draws were skipped by the count of the chosen cells;
        # where a unit on a grid line counted in two cells made it another
        # number than the placement drew, the phases after it are drawn
        # again from the true end.
        if (place < Q && !identical(placed$draws, as.double(p$request$skipped))) {
          restart_after(place, placed$draws)
          next
        }
        # The last phase's draws end here, where its pass left them.
        if (place == Q && !is.null(panels) && p$use == "base") turn_seed <- rng_state()
      }
      if (place < Q) set_rng_state(resume)
    }
    if (!is.null(wpass)) {
      res <- .Call(C_rasterWeighResult, wpass)
      p <- phases[[weigh]]
      if (is.null(units) && p$use == "base") {
        # The first pass of a base sample sees every stratum's units.
        units <- res
        check_raster_units(plan, units, res$unknown)
        set_boxes(units)
      }
      if (p$use == "over" && is.null(p$units)) check_over_units(plan, p, res)
      phases[[weigh]]$units <- res
      box <- res$box[, p$s]
      # The levels weighed on a box the units turned out not to have are
      # weighed again on theirs.
      phases[[weigh]]$box <- box
      if (!identical(if (is.null(p$box)) box0 else p$box, box)) next
      st <- p$st
      repeat {
        at <- which(vapply(grids, function(g) g$pair == st$pair && g$level == st$L, NA))
        if (!length(at)) break
        st <- step_level(st, grids[[at]], res$celWt[[at]], res$cellCount[[at]], p$M, plan$max_level)
        if (st$done) break
      }
      phases[[weigh]]$st <- st
      if (st$done) {
        phases[[weigh]] <- finish_phase(plan, phases[[weigh]])
        if (weigh < Q) {
          # The next phase starts after this one's units' draws (and, with
          # panels, the turn of the panels after the base sample).
          phases[[weigh]]$request$skipped <- skip_draws(phases[[weigh]]$request$draws)
          if (!is.null(panels) && phases[[weigh]]$use == "base") {
            turn_seed <- rng_state()
            stats::runif(1)
          }
          start_phase(weigh + 1L)
        }
      }
    }
  }
  phase_sites(plan, phases, units, turn_seed)
}

# The sites of a design's placed phases: the base sites of every stratum
# first, then the over-samples, as a design on points lists them.
phase_sites <- function(plan, phases, units, turn_seed = NULL) {
  uses <- vapply(phases, `[[`, "", "use")
  sites <- lapply(phases[order(uses != "base")], function(p) {
    k <- reverse_hierarchical(p$M)
    list(id = p$placed$cell[k], x = p$placed$x[k], y = p$placed$y[k], w = p$placed$w[k],
         use = rep(p$use, p$M), stratum = rep(plan$names[p$s], p$M), s = rep(p$s, p$M),
         position = k - 1L, sint = rep(p$st$sint, p$M),
         total = rep(p$units$total[p$s], p$M))
  })
  keys <- c("id", "x", "y", "w", "use", "stratum", "s", "position", "sint", "total")
  out <- lapply(keys, function(k) unlist(lapply(sites, `[[`, k)))
  names(out) <- keys
  out$units <- units
  base <- phases[vapply(phases, function(p) p$use == "base", NA)]
  out$grids <- lapply(base, function(p) list(level = p$st$last$level, cell = p$st$last$d, sint = p$st$sint))
  out$turn_seed <- turn_seed
  out
}

# ---- every stratum drawn ahead ------------------------------------------------------------

# Whether a design's strata are drawn ahead (the default): every stratum's
# grid shifts drawn before any site is placed, the strata weighed in the
# same passes and placed in one. With options(quadrix.raster_order =
# "points") they are drawn one after another, as the design on the point
# frame of the cells' centres draws them, a pass or more each. A design of
# one stratum draws as on points in either order.
strata_ahead <- function(plan) {
  order <- getOption("quadrix.raster_order", "ahead")
  if (!is_string(order) || !(order %in% c("ahead", "points")))
    arg_error("option 'quadrix.raster_order' must be \"ahead\" (the default: every stratum's grid drawn before any site is placed, the strata weighed and placed together) or \"points\" (the strata drawn one after another, as on the point frame of the cells' centres)")
  order == "ahead" && length(plan$size) > 1
}

# The box of a raster's cell centres.
raster_box <- function(fr) {
  c(min(fr$colX), as.double(terra::yFromRow(fr$raster, fr$nrow)), max(fr$colX),
    as.double(terra::yFromRow(fr$raster, 1)))
}

# The draws of a stratified design with every stratum drawn ahead: the base
# samples of all strata as one group, then the over-samples as another, on
# the cells the base sites leave. A stratified design so costs about two
# passes (one or two to weigh, one to place), an over-sample two more.
draw_strata_ahead <- function(plan, phases, known = NULL) {
  RNGkind()
  uses <- vapply(phases, `[[`, "", "use")
  base <- which(uses == "base")
  over <- which(uses == "over")
  units <- NULL
  if (length(base)) {
    drawn <- ahead_group(plan, phases[base], NULL)
    phases[base] <- drawn$phases
    units <- drawn$units
    sites <- unlist(lapply(drawn$phases, function(p) p$placed$cell))
    for (q in over) phases[[q]]$excluded <- sites
  }
  if (length(over)) phases[over] <- ahead_group(plan, phases[over], if (is.null(units)) known else units)$phases
  phase_sites(plan, phases, units)
}

# One group of phases drawn ahead. The generator gives, in turn: every
# phase's pairs of shifts (a block of max_level + 1 pairs a phase, in
# stratum order), then each phase's randomized order and systematic start
# (in stratum order, once every grid is found), then one draw per unit of
# the chosen cells of every phase, in cell order whatever their stratum.
# The phases' grids are weighed in the same passes, the levels they need
# first and those the next steps may ask for while max_pass_cells allows;
# all are placed in one pass.
ahead_group <- function(plan, phases, known) {
  fr <- plan$fr
  P <- length(phases)
  pairs <- plan$max_level + 1L
  box0 <- raster_box(fr)
  unit <- as.integer(plan$unit && is.null(plan$share))
  excluded <- unlist(lapply(phases, `[[`, "excluded"))
  excluded <- if (length(excluded)) sort(unique(as.double(excluded))) else NULL
  pool <- matrix(stats::runif(2 * pairs * P), nrow = 2)
  for (q in seq_len(P)) {
    p <- phases[[q]]
    p$pool <- pool[, (q - 1L) * pairs + seq_len(pairs), drop = FALSE]
    p$st <- check_level(list(L = start_level(p$M), pair = 1L, prevMax = 3, top = 2, over = TRUE, done = FALSE,
                             last = NULL, sint = NA_real_, max_level = plan$max_level))
    p$box <- if (is.null(known)) NULL else known$box[, p$s]
    phases[[q]] <- p
  }
  first <- NULL
  repeat {
    open <- which(!vapply(phases, function(p) p$st$done, NA))
    if (!length(open) && !is.null(first)) break
    grids <- ahead_grids(phases, open, box0, plan$max_level)
    wpass <- .Call(C_rasterWeighStart, fr$colX, plan$codes, unit, grids, excluded)
    raster_pass(fr, plan$layers, function(v, at, rowY, first) {
      b <- category_block(plan, v, at)
      bad <- .Call(C_rasterWeighBlock, wpass, b$v, b$at, rowY, first, fr$ncol)
      if (!is.null(bad)) bad_weight_error(plan, bad)
    })
    res <- .Call(C_rasterWeighResult, wpass)
    found <- res[c("count", "total", "top", "box")]
    if (is.null(first)) {
      first <- found
      if (phases[[1]]$use == "base") {
        check_raster_units(plan, res, res$unknown)
      } else {
        for (p in phases) check_over_units(plan, p, res)
      }
    }
    at <- vapply(grids, `[[`, 0L, "phase")
    for (q in open) {
      p <- phases[[q]]
      p$units <- found
      box <- res$box[, p$s]
      # Levels weighed on a box the units turned out not to have are
      # weighed again on theirs.
      same <- identical(if (is.null(p$box)) box0 else p$box, box)
      p$box <- box
      st <- p$st
      if (same) repeat {
        k <- which(at == q & vapply(grids, function(g) g$pair == st$pair && g$level == st$L, NA))
        if (!length(k)) break
        st <- step_level(st, grids[[k]], res$celWt[[k]], res$cellCount[[k]], p$M, plan$max_level)
        if (st$done) break
      }
      p$st <- st
      phases[[q]] <- p
    }
    res <- NULL
    grids <- NULL
  }
  kept <- 0
  for (q in seq_len(P)) {
    p <- finish_phase(plan, phases[[q]], skip = FALSE)
    # The units of every phase's chosen cells are kept whole while they fit
    # the budget together, since the phases are placed at once.
    kept <- kept + p$request$draws
    p$request$whole <- as.integer(kept <= getOption("quadrix.raster_kept_units", 2^21))
    phases[[q]] <- p
  }
  requests <- lapply(phases, `[[`, "request")
  codes <- plan$codes[vapply(phases, `[[`, 0L, "s")]
  seed <- rng_state()
  repeat {
    set_rng_state(seed)
    ppass <- .Call(C_rasterPlaceStart, fr$colX, codes, unit, requests, excluded)
    raster_pass(fr, plan$layers, function(v, at, rowY, first) {
      b <- category_block(plan, v, at)
      bad <- .Call(C_rasterPlaceBlock, ppass, b$v, b$at, rowY, first, fr$ncol)
      if (!is.null(bad)) bad_weight_error(plan, bad)
    })
    placed <- .Call(C_rasterPlaceResult, ppass)
    missed <- which(vapply(placed, function(r) length(r$missed) > 0, NA))
    if (!length(missed)) break
    # A site's window of draws missed its unit: the cell is kept whole and
    # the pass made again from the same draws.
    for (q in missed) requests[[q]]$wholeCells <- sort(unique(c(requests[[q]]$wholeCells, placed[[q]]$missed)))
  }
  for (q in seq_len(P)) {
    r <- placed[[q]]
    if (!r$fits) stop(quadrix_error("a grid cell got more sites than it holds points", "balanced_sample", character(0)))
    if (anyNA(r$cell)) stop(quadrix_error("a site was placed on a record outside the design", "balanced_sample", character(0)))
    phases[[q]]$placed <- r
    phases[[q]]$request <- NULL
  }
  list(phases = phases, units = first)
}

# The grids one pass weighs for a group's open phases: the level each needs
# first, then the levels their next steps may ask for, while they fit in
# max_pass_cells together (the first phase's need always weighed).
ahead_grids <- function(phases, open, box0, max_level) {
  wants <- lapply(phases[open], phase_wants, max_level)
  grids <- list()
  cells <- 0
  for (rank in seq_len(max(c(0L, lengths(wants))))) {
    for (j in seq_along(open)) {
      if (rank > length(wants[[j]])) next
      w <- wants[[j]][[rank]]
      side <- 2^w[1] + 1
      if (length(grids) && cells + side^2 > max_pass_cells) next
      p <- phases[[open[j]]]
      g <- .Call(C_rasterCorners, if (is.null(p$box)) box0 else p$box, as.integer(w[1]), p$pool[, w[2]])
      grids[[length(grids) + 1L]] <- c(g, list(stratum = p$s - 1L, pair = as.integer(w[2]), phase = open[j]))
      cells <- cells + side^2
    }
  }
  grids
}

# The test at the head of every level, as the refinement makes it.
check_level <- function(st) {
  if (!st$over || st$top == st$prevMax || st$L > st$max_level) {
    st$done <- TRUE
  } else {
    st$prevMax <- st$top
  }
  st
}

# One level of the refinement from its weights.
step_level <- function(st, grid, celWt, count, M, max_level) {
  s <- .Call(C_rasterLevelStep, celWt, M, grid$level, max_level)
  st$last <- c(grid, list(celWt = celWt, count = count))
  st$sint <- s$sint
  st$top <- s$top
  st$over <- s$over
  st$L <- st$L + s$increment
  st$pair <- st$pair + 1L
  check_level(st)
}

# The grids a pass weighs for a phase: the level the refinement needs, on
# its pair of shifts, and the levels the next two steps may ask for, on the
# pairs after it, while they fit in max_pass_cells.
raster_pass_grids <- function(p, box, max_level) {
  grids <- list()
  cells <- 0
  for (w in phase_wants(p, max_level)) {
    side <- 2^w[1] + 1
    if (length(grids) && cells + side^2 > max_pass_cells) next
    g <- .Call(C_rasterCorners, box, as.integer(w[1]), p$pool[, w[2]])
    grids[[length(grids) + 1L]] <- c(g, list(stratum = p$s - 1L, pair = as.integer(w[2])))
    cells <- cells + side^2
  }
  grids
}

# The grids a phase's refinement may weigh next, as (level, pair): the one
# it needs first, then those the next two steps may ask for.
phase_wants <- function(p, max_level) {
  st <- p$st
  want <- list(c(st$L, st$pair))
  for (ahead in 1:2) for (i in seq_len(2 * ahead)) want[[length(want) + 1L]] <- c(st$L + ahead - 1L + i, st$pair + ahead)
  Filter(function(w) w[1] <= max_level && w[2] <= ncol(p$pool), unique(want))
}

# A phase whose grid is found: the generator set where its pairs of shifts
# used leave it, its cells in randomized hierarchical order and its sites on
# the line, as a design on points orders and picks them; the state the
# units' draws start from and their number.
finish_phase <- function(plan, p, skip = TRUE) {
  if (skip) {
    set_rng_state(p$seed)
    used <- 2 * (p$st$pair - 1L)
    if (used > 0) stats::runif(used)
  }
  g <- p$st$last
  if (is.null(g)) stop(quadrix_error("no grid cell holds weight: the chosen records have no extent", "numLevels", character(0)))
  celWt <- g$celWt
  cells <- which(celWt > 0)
  sint <- p$st$sint
  if (!length(cells) || !(sint > 0))
    stop(quadrix_error("no grid cell holds weight: the chosen records have no extent", "numLevels", character(0)))
  side <- length(g$xs)
  progress(plan$quiet, "Grid%s: level %d, %d x %d cells, %d holding weight",
           if (is.na(plan$names[p$s])) "" else sprintf(" of stratum '%s'", plan$names[p$s]),
           g$level, side, side, length(cells))
  cells <- cells[hierarchical_order(cells, side)]
  picked <- systematic_cells(celWt[cells] / sint, p$M)
  sel <- as.integer(cells[picked$cell])
  chosen <- unique(sel)
  draws <- sum(g$count[chosen])
  p$request <- list(level = g$level, d = g$d, xs = g$xs, ys = g$ys, sint = sint, cells = sel,
                 offsets = as.double(picked$offset), cellCount = g$count, cellWeight = celWt,
                 top = p$units$top[p$s],
                 whole = as.integer(draws <= getOption("quadrix.raster_kept_units", 2^21)),
                 wholeCells = integer(0), seed = rng_state(), draws = draws)
  # The grid's weights are no longer needed once its sites are placed but
  # the level and cell side it reports.
  p$st$last <- g[c("level", "d")]
  p
}

# An over-sample's units (the cells its base sample left) against its size.
check_over_units <- function(plan, p, units) {
  s <- p$s
  label <- if (is.na(plan$names[s])) "" else sprintf(" (stratum '%s')", plan$names[s])
  check_fit(units$count[s], p$M, 0L, label)
  if (needs_certainty(NULL, p$M, total = units$total[s], top = units$top[s]))
    arg_error("argument 'n' must be at most %d for this raster%s: a cell weighing more than the total weight / n would need an inclusion probability above 1; cells taken with certainty are offered on the cells as points (terra::as.points())",
              as.integer(floor(units$total[s] / units$top[s] * (1 + 1e-12))), label)
}

# The first pass's findings against the strata asked for.
check_raster_units <- function(plan, units, unknown) {
  # An over-sample's plan holds only the strata that have one.
  if (length(unknown) && plan$use == "base")
    arg_error("argument 'n' has no size for the strata %s", quoted(code_labels(sort(unknown), plan$table)))
  empty <- units$count == 0
  if (is.na(plan$names[1])) {
    if (empty) arg_error("argument 'weights': no record has a positive weight")
  } else if (any(empty)) {
    arg_error("argument 'n' names strata with no records: %s", quoted(plan$names[empty]))
  }
  for (s in seq_along(plan$M)) {
    label <- if (is.na(plan$names[s])) "" else sprintf(" (stratum '%s')", plan$names[s])
    check_fit(units$count[s], plan$size[s], plan$over[s], label)
    # A cell weighing more than the sampling interval would be taken with
    # certainty, which the passes do not offer.
    if (needs_certainty(NULL, plan$M[s], total = units$total[s], top = units$top[s]))
      arg_error("argument 'n' must be at most %d for this raster%s: a cell weighing more than the total weight / n would need an inclusion probability above 1; cells taken with certainty are offered on the cells as points (terra::as.points())",
                as.integer(floor(units$total[s] / units$top[s] * (1 + 1e-12))), label)
  }
}

# The sample: points at the chosen cells' centres with their layers' values.
raster_result <- function(plan, d) {
  fr <- plan$fr
  n <- length(d$id)
  sint <- vapply(d$grids, `[[`, 0, "sint")
  ip <- d$ip
  weight <- d$weight
  category <- rep(NA_character_, n)
  if (!is.null(plan$share)) {
    got <- terra::extract(fr$raster[[plan$category_layer]], d$id)[[1]]
    category <- if (is.numeric(got)) code_labels(got, NULL) else as.character(got)
  }
  extra <- list(siteuse = d$use, replaces = as.integer(d$replaces), stratum = as.character(d$stratum),
                category = category)
  if (!is.null(plan$panels)) {
    # A site's inclusion probability in its panel, an exact design of the
    # panel's size: the base design's times the panel's share of n.
    extra$panel <- names(plan$panels)[d$panel]
    extra$panel_ip <- as.double(ip * (plan$panels[d$panel] / sum(plan$panels)))
  }
  out <- c(list(site = seq_len(n), id = as.double(d$id), ip = as.double(ip), weight = as.double(weight)),
           extra)
  if (all(d$id <= .Machine$integer.max)) out$id <- as.integer(d$id)
  out <- raster_site_columns(fr, out, d$id, d$x, d$y)
  g1 <- d$grids[[1]]
  design <- list(source = fr$source, type = "raster", n = sum(d$use == "base"), records = fr$N,
                 used = sum(d$units$count), total = sum(d$units$total), level = g1$level, cell = g1$cell,
                 sint = g1$sint, prj = NULL, crs = fr$crs, frame = fr, ip = NULL,
                 units_ip = list(layers = fr$layers[plan$layers], unit = plan$unit, codes = plan$codes,
                                 share = plan$share, category_codes = plan$category_codes, sint = sint,
                                 ncol = fr$ncol, nrow = fr$nrow),
                 strata = new_data_frame(list(stratum = plan$names,
                                              level = vapply(d$grids, `[[`, 0L, "level"),
                                              cell = vapply(d$grids, `[[`, 0, "cell"),
                                              sint = sint)))
  new_sample(raster_sites_sf(out, n), design)
}

# ---- the spatial balance of a raster sample ---------------------------------------------

# The largest raster whose cells spatial_balance() holds as points.
max_balance_cells <- 1e7

# The units of a raster frame for the balance measure: the centres of the
# cells in the design, each with its inclusion probability. With `ip` NULL
# a sample of this raster gives its design's probabilities, found from the
# cells' values as the design weighed them (the weighing layer, each
# stratum's sampling interval and each category's share), scaled to sum to
# the sample's size; any other sample takes n / N over the cells holding a
# value in the first layer. `ip` may also name a layer, or give one number
# per cell (NA leaves a cell out).
raster_balance_units <- function(frame, sample, ip, n) {
  need_terra("a raster frame")
  r <- if (inherits(frame, "SpatRaster")) frame else raster_frame(frame, allow_longlat = TRUE)$raster
  N <- terra::ncell(r)
  if (N > max_balance_cells)
    arg_error("argument 'frame': the raster has %s cells, more than the %s whose centres the measure can hold as points; aggregate it (terra::aggregate()) or measure on a part of it as points (terra::as.points())",
              format(N, big.mark = ",", scientific = FALSE), format(max_balance_cells, big.mark = ",", scientific = FALSE))
  if (inherits(sample, c("sf", "sfc"))) {
    a <- sf::st_crs(sample)
    wkt <- terra::crs(r)
    b <- if (nzchar(wkt)) sf::st_crs(wkt) else sf::NA_crs_
    if (!is.na(a) && !is.na(b) && a != b)
      arg_error("argument 'sample' is in another coordinate system than 'frame': transform it with sf::st_transform()")
  }
  recipe <- if (is.null(ip)) attr(sample, "design")$units_ip
  if (!is.null(recipe) && (recipe$ncol != terra::ncol(r) || recipe$nrow != terra::nrow(r) ||
                           !all(recipe$layers %in% names(r))))
    recipe <- NULL
  if (!is.null(recipe$cells)) {
    # A design of the cells as points keeps their probabilities.
    p <- rep(NA_real_, N)
    p[recipe$cells] <- recipe$ip
  } else if (!is.null(recipe)) {
    v <- terra::values(r[[recipe$layers]], mat = TRUE)
    w <- v[, 1]
    if (recipe$unit) w[!is.na(w)] <- 1
    s <- if (is.null(recipe$codes)) rep(1L, N) else match(v[, 2], recipe$codes)
    if (!is.null(recipe$share)) w <- w * recipe$share[cbind(s, match(v[, ncol(v)], recipe$category_codes))]
    p <- w / recipe$sint[s]
    rm(v, w, s)
  } else if (is.null(ip)) {
    p <- terra::values(r[[1]], mat = FALSE)
    p[!is.na(p)] <- 1
  } else {
    if (is_string(ip)) {
      if (!(ip %in% names(r)))
        arg_error("argument 'ip': the raster has no layer '%s' (%s)", ip, paste(names(r), collapse = ", "))
      p <- terra::values(r[[ip]], mat = FALSE)
    } else {
      if (!is.numeric(ip) || length(ip) != N)
        arg_error("argument 'ip' must be NULL, the name of a layer of the raster, or %s numbers, one per cell (NA leaves a cell out)",
                  format(N, scientific = FALSE))
      p <- as.double(ip)
    }
    if (any(p < 0 | is.infinite(p), na.rm = TRUE))
      arg_error("argument 'ip' must hold non-negative, finite probabilities (NA leaves a cell out)")
  }
  cells <- which(!is.na(p) & p > 0)
  if (!length(cells)) arg_error("argument 'frame': no cell of the raster holds a positive inclusion probability")
  p <- p[cells]
  if (is.null(ip)) p <- p * (n / sum(p))
  list(xy = unname(terra::xyFromCell(r, cells)), ip = p)
}

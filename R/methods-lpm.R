# The designs other than the default grid: the local pivotal method here, the
# local cube method in methods-cube.R. Both decide units with coordinates and
# inclusion probabilities (the points of a frame; raster cells by their
# centres go the same way), on the plan design_plan() makes for the default
# design: the same checks, strata, category sizes and legacy sites at
# probability 1.

#' @name balanced_sample
#' @rdname balanced_sample
#' @param method `"grid"` (the default) for the hierarchical randomized grid
#'   design described above; `"lpm"` for the local pivotal method; `"cube"`
#'   for the local cube method, balanced on the columns named by `balance`.
#'   See the section Methods.
#' @param balance with `method = "cube"`, the names of the numeric attribute
#'   columns whose totals the sample's Horvitz-Thompson estimates are to
#'   match (`NULL` balances on the sample size alone).
#' @section Methods:
#' The local pivotal method (Grafström, Lundström and Schelin 2012, the
#' variant that picks each first unit at random) starts from the inclusion
#' probabilities of the design and repeats one step until every point is
#' decided: a point is drawn at random among the undecided, its nearest
#' undecided neighbour found (one drawn at random among equally near ones),
#' and probability moved between the two so that one of them becomes 0 or 1
#' while their sum stays the same. Every point keeps its probability, the
#' size is fixed and neighbours seldom both enter, so the sample spreads
#' over the frame.
#'
#' The local cube method (Deville and Tillé 2004; Grafström and Tillé 2013)
#' moves, at each step, the probabilities of a random undecided point and
#' of its nearest undecided neighbours (one more point than there are
#' constraints) along a direction that keeps the Horvitz-Thompson estimate
#' of the sample size and of every `balance` column's total unchanged. When
#' fewer points are left than that needs, the last `balance` column is let
#' go, then the one before, the size last. The estimates of the balancing
#' totals are then exact but for the few points decided at the end, and the
#' sample is spread as well.
#'
#' Both draw on R's generator (the same `set.seed()` gives the same sample)
#' and keep strata (each stratum its own design), categories (the category
#' sizes set the probabilities) and legacy sites (probability 1, so always
#' in). They need a point frame and refuse `min_dist`, `n_over`, `n_near`
#' and `panels`: for those use the default method. The sites come in frame
#' order within each stratum (with no leading run balanced on its own, as
#' the default method's order is); `ip` and `weight` are the design's.
#'
#' \tabular{lll}{
#'   \strong{method} \tab \strong{best for} \tab \strong{supports} \cr
#'   `"grid"` \tab points, lines and polygons; replacement sites; leading runs balanced; very large frames \tab weights, strata, categories, legacy, `min_dist`, `n_over`, `n_near` \cr
#'   `"lpm"` \tab the most even spread of points \tab points: weights, strata, categories, legacy \cr
#'   `"cube"` \tab Horvitz-Thompson totals of known variables exact, spread as well \tab points: weights, strata, categories, legacy, `balance` \cr
#' }
#'
#' Measured (`bench/methods.R`, 50 seeds per frame, n = 50, on uniform,
#' clustered, lattice, strip and unequal-probability frames of 500 and 5000
#' points; the Voronoi balance as `BalancedSampling::sb()` measures it, as a
#' ratio to that of the reference local pivotal implementation
#' `BalancedSampling::lpm2()`, lower is more even):
#' \tabular{lrrr}{
#'   \strong{measure} \tab \strong{`"grid"`} \tab \strong{`"lpm"`} \tab \strong{`"cube"`} \cr
#'   Voronoi balance / lpm2's (mean over the frames) \tab 1.31 \tab 0.99 \tab 1.15 \cr
#'   the same, one balancing column being noise (reference lcube: 1.51) \tab \tab \tab 1.51 \cr
#'   mean absolute relative error of two balancing totals, N = 5000, n = 100 \tab 0.0102 \tab \tab 0.0011 \cr
#'   time, 10^6 points, n = 1000 (lpm2: 2.6 s) \tab \tab 1.0 s \tab \cr
#'   time, 10^5 points, n = 1000, two balancing columns (lcube: 0.22 s) \tab \tab \tab 0.10 s \cr
#' }
#' The cube's balance depends on its columns: on columns that vary smoothly
#' over the frame (elevation, depth) it stays near the local pivotal
#' method's; a column with no spatial pattern pulls the sample away from an
#' even spread, for any implementation. Realised inclusion frequencies over
#' 4000 seeds match the stated probabilities for both methods (chi-square p
#' of 0.87 and 0.18).
#' @examples
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   set.seed(6)
#'   plots <- sf::st_as_sf(data.frame(x = runif(500), y = runif(500), elevation = rnorm(500, 300, 40),
#'                                    area = runif(500, 1, 2)), coords = c("x", "y"))
#'   lp <- balanced_sample(plots, 20, method = "lpm", quiet = TRUE)
#'   cb <- balanced_sample(plots, 20, method = "cube", balance = c("elevation", "area"), quiet = TRUE)
#'   # The cube's estimate of the total elevation against the truth.
#'   c(estimate = sum(cb$elevation / cb$ip), total = sum(plots$elevation))
#' }
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. Biometrics
#'   68:514-520.
#'
#'   Deville, J.-C. and Tillé, Y. (2004). Efficient balanced sampling: the
#'   cube method. Biometrika 91:893-912.
#'
#'   Grafström, A. and Tillé, Y. (2013). Doubly balanced spatial sampling
#'   with spreading and restitution of auxiliary totals. Environmetrics
#'   24:120-130.
NULL

method_names <- c(grid = "hierarchical randomized grid", lpm = "local pivotal method",
                  cube = "local cube method")

check_method <- function(method, balance) {
  if (!is_string(method) || !(method %in% names(method_names)))
    arg_error("argument 'method' must be \"grid\", \"lpm\" or \"cube\"")
  if (!is.null(balance) && method != "cube")
    arg_error("argument 'balance' needs method = \"cube\"")
  method
}

# A design by the local pivotal or cube method, from the arguments of
# balanced_sample() (frame prepared).
method_design <- function(method, fr, n, weights, strata, categories, category_n, legacy, min_dist,
                          n_over, n_near, balance, quiet, panels = NULL) {
  # Raster cells would come here as points at the cells' centres.
  if (fr$type != "point")
    arg_error("argument 'method': method = \"%s\" needs a point frame; use the default method (method = \"grid\") for %s",
              method, kind_words[[fr$type]])
  refused <- c(min_dist = !is.null(min_dist), panels = !is.null(panels),
               n_over = !(is.numeric(n_over) && all(n_over == 0)),
               n_near = !(is.numeric(n_near) && length(n_near) == 1 && n_near == 0))
  if (any(refused)) {
    what <- names(refused)[refused][1]
    arg_error("argument '%s': method = \"%s\" does not support it; use the default method (method = \"grid\") for %s",
              what, method, c(min_dist = "a minimum distance", panels = "panels", n_over = "over-sample sites",
                              n_near = "near replacement sites")[[what]])
  }
  columns <- if (method == "cube") balance_columns(fr, balance) else NULL
  plan <- design_plan(fr, n, weights, strata, categories, category_n, legacy, NULL, 1, 0, 0, 12L)
  drawn <- lapply(plan$strata, function(p) {
    rows <- method_draw(method, fr, p, columns)
    id <- p$records[rows]
    use <- ifelse(p$legacy_flags[rows], "legacy", "base")
    ip <- p$base[rows]
    # assemble_sites() states each record's ip from the plan's `base`.
    p$plain <- FALSE
    list(x = fr$native$x[id], y = fr$native$y[id], id = id, use = use, ip = ip, weight = 1 / ip,
         grid = list(level = NA_integer_, cell = NA_real_, sint = NA_real_), plan = p, base_ip = p$base)
  })
  s <- assemble_sites(fr, plan, drawn)
  d <- attr(s, "design")
  d$method <- method
  d$balance <- balance
  attr(s, "design") <- d
  s
}

# The rows of stratum `p`'s records that the method chooses.
method_draw <- function(method, fr, p, columns) {
  r <- p$records
  # A stratum of the whole frame in order (one stratum) takes the frame's
  # coordinates as they are, without a copy.
  m <- length(r)
  whole <- m == fr$N && (m == 0 || (r[1] == 1L && r[m] == m && !is.unsorted(r, strictly = TRUE)))
  x <- if (whole) fr$native$x else fr$native$x[r]
  y <- if (whole) fr$native$y else fr$native$y[r]
  prob <- if (m && max(p$base) > 1) pmin(p$base, 1) else p$base
  # Points without coordinates weigh 0, so have probability 0.
  placed <- is.finite(x) & is.finite(y)
  if (!all(placed)) prob[!placed] <- 0
  rows <- if (method == "lpm") {
    .Call(C_quadrix_localPivotal, x, y, prob)
  } else {
    .Call(C_quadrix_localCube, x, y, prob, if (whole) columns else columns[r, , drop = FALSE])
  }
  if (sum(p$legacy_flags[rows]) != p$legacy)
    abort("a legacy site was left out of the sample", "quadrix_design_error")
  rows
}

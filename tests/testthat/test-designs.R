# Complete designs through balanced_sample(): strata, categories, legacy
# sites, the minimum distance, over-sample and near sites, the columns and
# the printout.

# A projected sf frame of points on a jittered 20 x 10 lattice with a
# stratum (west / east), a category (a in the bottom rows) and a weight.
design_points <- function() {
  set.seed(42)
  x <- rep(1:20, 10) * 10 + runif(200, -2, 2)
  y <- rep(1:10, each = 20) * 10 + runif(200, -2, 2)
  sf::st_sf(zone = ifelse(x < 105, "west", "east"), kind = ifelse(y < 35, "a", "b"),
            w = rep(c(1, 2), 100), old = seq_len(200) %in% c(23, 87, 155),
            geometry = sf::st_sfc(lapply(1:200, function(i) sf::st_point(c(x[i], y[i]))),
                                  crs = sf::st_crs(32119)))
}

design_polygons <- function() {
  sq <- function(x0, y0) sf::st_polygon(list(cbind(x0 + c(0, 10, 10, 0, 0), y0 + c(0, 0, 10, 10, 0))))
  cells <- expand.grid(i = 0:5, j = 0:3)
  sf::st_sf(zone = ifelse(cells$i < 2, "west", "east"), kind = ifelse(cells$j < 1, "a", "b"),
            geometry = sf::st_sfc(Map(function(i, j) sq(10 * i, 10 * j), cells$i, cells$j),
                                  crs = sf::st_crs(32119)))
}

cbind_flag <- function(x) {
  x$flag <- FALSE
  x
}

design_lines <- function() {
  ln <- function(y, x1) sf::st_linestring(cbind(c(0, x1), c(y, y)))
  sf::st_sf(zone = rep(c("low", "high"), each = 4), kind = rep(c("a", "b"), 4),
            geometry = sf::st_sfc(Map(ln, c(0, 5, 10, 15, 40, 45, 50, 55), c(100, 80, 60, 40, 100, 80, 60, 40)),
                                  crs = sf::st_crs(32119)))
}

test_that("every site of a stratified design lies in its stratum, with exactly the stratum's sizes", {
  skip_if_not_installed("sf")
  frames <- list(point = design_points(), polygon = design_polygons(), line = design_lines())
  sizes <- list(point = c(west = 7, east = 5), polygon = c(east = 4, west = 3), line = c(low = 3, high = 6))
  for (kind in names(frames)) {
    x <- frames[[kind]]
    fr <- design_frame(x)
    zone <- x$zone
    for (seed in 1:15) {
      info <- sprintf("%s, seed %d", kind, seed)
      set.seed(seed)
      s <- balanced_sample(fr, sizes[[kind]], strata = "zone", n_over = 2, quiet = TRUE)
      base <- s[s$siteuse == "base", ]
      expect_identical(as.vector(table(factor(base$stratum, names(sizes[[kind]])))), as.integer(sizes[[kind]]),
                       info = info)
      expect_identical(as.vector(table(factor(s$stratum[s$siteuse == "over"], names(sizes[[kind]])))),
                       c(2L, 2L), info = info)
      expect_identical(s$stratum, zone[s$id], info = info)
      # The site lies in (on) the record it names.
      d <- as.numeric(sf::st_distance(sf::st_geometry(s), sf::st_geometry(x)[s$id], by_element = TRUE))
      expect_lt(max(d), 1e-6)
      # Base sites first, stratum by stratum in the order of n, then over.
      expect_identical(s$site, seq_len(nrow(s)), info = info)
      expect_identical(s$siteuse, rep(c("base", "over"), c(sum(sizes[[kind]]), 4)), info = info)
      expect_identical(s$stratum[s$siteuse == "base"],
                       rep(names(sizes[[kind]]), sizes[[kind]]), info = info)
    }
  }
})

test_that("stated inclusion probabilities are those computed by hand", {
  skip_if_not_installed("sf")
  x <- design_points()
  fr <- design_frame(x)
  area <- as.numeric(sf::st_area(design_polygons()))
  pol <- design_frame(design_polygons())
  ln <- design_lines()
  len <- as.numeric(sf::st_length(ln))
  lin <- design_frame(ln)
  west <- x$zone == "west"
  cases <- list(
    # Strata: n_h * w / (sum of w in the stratum).
    list("strata, weights", fr, list(c(west = 6, east = 4), strata = "zone", weights = "w"),
         ifelse(west, 6 * x$w / sum(x$w[west]), 4 * x$w / sum(x$w[!west]))),
    # Categories: category_n[c] * w / (sum of w in c).
    list("categories, weights", fr, list(10, categories = "kind", category_n = c(a = 4, b = 6), weights = "w"),
         ifelse(x$kind == "a", 4 * x$w / sum(x$w[x$kind == "a"]), 6 * x$w / sum(x$w[x$kind == "b"]))),
    list("categories in strata", fr,
         list(c(west = 5, east = 5), strata = "zone", categories = "kind",
              category_n = list(east = c(a = 1, b = 4), west = c(a = 3, b = 2))),
         {
           p <- numeric(200)
           for (z in c("west", "east")) for (k in c("a", "b")) {
             m <- x$zone == z & x$kind == k
             p[m] <- c(west.a = 3, west.b = 2, east.a = 1, east.b = 4)[[paste(z, k, sep = ".")]] / sum(m)
           }
           p
         }),
    # Polygons: densities per unit of area, category_n[c] / (area of c).
    list("polygon categories", pol, list(6, categories = "kind", category_n = c(a = 2, b = 4)),
         ifelse(design_polygons()$kind == "a", 2 / sum(area[design_polygons()$kind == "a"]),
                4 / sum(area[design_polygons()$kind == "b"]))),
    list("line strata", lin, list(c(low = 4, high = 2), strata = "zone"),
         ifelse(ln$zone == "low", 4 / sum(len[ln$zone == "low"]), 2 / sum(len[ln$zone == "high"])))
  )
  for (case in cases) {
    set.seed(1)
    s <- do.call(balanced_sample, c(list(case[[2]]), case[[3]], quiet = TRUE))
    expect_equal(s$ip, case[[4]][s$id], tolerance = 1e-12, info = case[[1]])
    expect_equal(s$weight, 1 / case[[4]][s$id], tolerance = 1e-12, info = case[[1]])
  }
})

test_that("categories get their expected sizes and points their stated frequencies over many seeds", {
  skip_if_not_installed("sf")
  # 40 points: 10 of category a (expected 3 sites), 30 of b (expected 5),
  # weights 1 and 3 alternating inside each category.
  set.seed(8)
  x <- sf::st_sf(kind = rep(c("a", "b"), c(10, 30)), w = rep(c(1, 3), 20),
                 geometry = sf::st_sfc(lapply(1:40, function(i) sf::st_point(runif(2, 0, 100)))))
  fr <- design_frame(x)
  p <- ifelse(x$kind == "a", 3 * x$w / sum(x$w[x$kind == "a"]), 5 * x$w / sum(x$w[x$kind == "b"]))
  R <- 1500
  hits <- integer(40)
  in_a <- numeric(R)
  for (seed in seq_len(R)) {
    set.seed(seed)
    s <- balanced_sample(fr, 8, categories = "kind", category_n = c(a = 3, b = 5), weights = "w", quiet = TRUE)
    hits <- hits + tabulate(s$id, 40)
    in_a[seed] <- sum(s$category == "a")
  }
  # Each record's count of R designs is binomial(R, p): the sum of the
  # squared standard scores has mean 40 (df), and the designs' negative
  # dependence between records only lowers it. The 0.001 level of
  # chi-square(40) is 73.4.
  statistic <- sum((hits - R * p)^2 / (R * p * (1 - p)))
  expect_lt(statistic, qchisq(0.999, 40))
  # The category count's mean within 4 standard errors of its size.
  expect_lt(abs(mean(in_a) - 3), 4 * sd(in_a) / sqrt(R) + 1e-9)
})

test_that("legacy sites are all in the base sample, which keeps its size", {
  skip_if_not_installed("sf")
  x <- design_points()
  fr <- design_frame(x)
  for (seed in 1:20) {
    info <- sprintf("seed %d", seed)
    set.seed(seed)
    s <- balanced_sample(fr, 10, legacy = "old", n_over = 3, quiet = TRUE)
    expect_setequal(s$id[s$siteuse == "legacy"], which(x$old))
    expect_identical(sum(s$siteuse %in% c("legacy", "base")), 10L, info = info)
    expect_identical(sum(s$siteuse == "over"), 3L, info = info)
    expect_false(any(s$siteuse[x$old[s$id]] != "legacy"), info = info)
    expect_identical(s$ip[s$siteuse == "legacy"], rep(1, 3), info = info)
    expect_identical(anyDuplicated(s$id), 0L, info = info)
  }
  # With strata: each stratum keeps its legacy sites and its size. The
  # stated probabilities of the base design sum to each stratum's size.
  set.seed(3)
  s <- balanced_sample(fr, c(west = 4, east = 5), strata = "zone", legacy = "old", quiet = TRUE)
  expect_identical(c(table(s$stratum)), c(east = 5L, west = 4L))
  expect_setequal(s$id[s$siteuse == "legacy"], which(x$old))
  west <- x$zone == "west"
  ip <- quadrix:::legacy_ip(rep(4 / sum(west), sum(west)), x$old[west], 4,
                            sf::st_coordinates(x)[west, ])
  expect_equal(s$ip[s$stratum == "west"], ip[match(s$id[s$stratum == "west"], which(west))], tolerance = 1e-12)
})

test_that("the minimum distance holds whenever the frame allows it, and a warning says how many sites it held", {
  skip_if_not_installed("sf")
  x <- design_points()
  fr <- design_frame(x)
  xy <- sf::st_coordinates(x)
  for (seed in 1:10) {
    set.seed(seed)
    s <- balanced_sample(fr, 12, min_dist = 15, n_over = 4, quiet = TRUE)
    base <- s$siteuse == "base"
    expect_identical(sum(base), 12L)
    expect_gte(min(dist(xy[s$id[base], ])), 15)
    expect_identical(s$ip[base], rep(12 / 200, 12))
  }
  # With legacy sites and strata: the legacy sites are kept, and no two
  # base sites of the whole sample are closer.
  for (seed in 1:5) {
    set.seed(seed)
    s <- expect_silent(balanced_sample(fr, c(west = 5, east = 5), strata = "zone", legacy = "old",
                                       min_dist = 25, quiet = TRUE))
    expect_setequal(s$id[s$siteuse == "legacy"], which(x$old))
    expect_gte(min(dist(xy[s$id, ])), 25)
  }
  pol <- design_frame(design_polygons())
  set.seed(2)
  s <- balanced_sample(pol, 5, min_dist = 12, quiet = TRUE)
  expect_gte(min(dist(sf::st_coordinates(s))), 12)
  # 12 sites 60 apart do not fit in a 200 x 100 frame: the sample keeps
  # its size, its first sites as many as were found that far apart.
  set.seed(1)
  w <- expect_warning(s <- balanced_sample(fr, 12, min_dist = 60, quiet = TRUE),
                      class = "quadrix_min_dist_warning")
  expect_identical(w$n, 12L)
  expect_lt(w$found, 12L)
  expect_gte(w$found, 4L)
  expect_identical(conditionMessage(w),
                   sprintf("the frame cannot hold 12 sites 60 apart: %d were found that far apart; the other %d are the next candidates in balanced order",
                           w$found, 12L - w$found))
  expect_identical(nrow(s), 12L)
  expect_gte(min(dist(xy[s$id[seq_len(w$found)], ])), 60)
})

test_that("twenty county centroids 40 km apart are found in every design", {
  skip_if_not_installed("sf")
  path <- system.file("extdata", "nc_sp.shp", package = "quadrix")
  towns <- suppressWarnings(sf::st_centroid(sf::st_read(path, quiet = TRUE)))
  fr <- design_frame(towns)
  xy <- sf::st_coordinates(towns)
  for (seed in 1:20) {
    set.seed(seed)
    s <- expect_silent(balanced_sample(fr, 20, min_dist = 40000))
    expect_gte(min(dist(xy[s$id, ])), 40000)
    expect_identical(anyDuplicated(s$id), 0L)
  }
})

test_that("over-sample sites continue the order and are never base sites; near sites are the nearest others", {
  skip_if_not_installed("sf")
  x <- design_points()
  fr <- design_frame(x)
  xy <- sf::st_coordinates(x)[, 1:2]
  for (seed in 1:10) {
    info <- sprintf("seed %d", seed)
    set.seed(seed)
    s <- balanced_sample(fr, c(west = 4, east = 3), strata = "zone", legacy = "old", n_over = 2, n_near = 3,
                         quiet = TRUE)
    use <- s$siteuse
    expect_identical(use, rep(c(use[1:7], "over", "near"), c(rep(1, 7), 4, 21)), info = info)
    base <- s[use %in% c("legacy", "base"), ]
    over <- s[use == "over", ]
    expect_length(intersect(over$id, base$id), 0)
    near <- s[use == "near", ]
    expect_identical(near$replaces, rep(base$site, each = 3), info = info)
    for (b in seq_len(nrow(base))) {
      cand <- which(x$zone == base$stratum[b] & !seq_len(200) %in% base$id)
      d <- sqrt((xy[cand, 1] - xy[base$id[b], 1])^2 + (xy[cand, 2] - xy[base$id[b], 2])^2)
      want <- cand[order(d, cand)][1:3]
      got <- near[near$replaces == base$site[b], ]
      expect_identical(got$id, want, info = info)
      expect_identical(got$ip, rep(base$ip[b], 3), info = info)
      expect_identical(got$stratum, rep(base$stratum[b], 3), info = info)
    }
  }
  # The base sample is the plain design of its size, site for site, and
  # the over-sample a draw of its own from the 194 points left.
  set.seed(6)
  a <- balanced_sample(fr, 6, n_over = 4, quiet = TRUE)
  set.seed(6)
  b <- balanced_sample(fr, 6, quiet = TRUE)
  expect_identical(a$id[1:6], b$id)
  expect_identical(a$ip[1:6], b$ip)
  expect_equal(a$ip[7:10], rep(4 / 194, 4))
  expect_equal(a$weight, 1 / a$ip)
})

test_that("plain designs get the design columns and print the site use, strata and categories", {
  skip_if_not_installed("sf")
  x <- design_points()
  set.seed(1)
  s <- balanced_sample(x, 5, quiet = TRUE)
  expect_identical(names(s)[1:8], c("site", "id", "ip", "weight", "siteuse", "replaces", "stratum", "category"))
  expect_identical(s$siteuse, rep("base", 5))
  expect_identical(s$replaces, rep(NA_integer_, 5))
  expect_identical(s$stratum, rep(NA_character_, 5))
  set.seed(2)
  s <- balanced_sample(x, c(west = 3, east = 2), strata = "zone", categories = "kind",
                       category_n = list(west = c(a = 1, b = 2), east = c(a = 1, b = 1)), n_over = 1,
                       quiet = TRUE)
  out <- capture.output(print(s))
  expect_true("Site use: base 5, over 2" %in% out)
  expect_true(any(grepl("^Grid of stratum 'west': level [0-9]+", out)))
  at <- match("Sites by stratum:", out)
  expect_identical(out[at + 0:3], c("Sites by stratum:", "     base over total", "west    3    1     4",
                                    "east    2    1     3"))
  expect_true("Sites by category:" %in% out)
})

test_that("a plain design draws, site for site, what the design of one stratum draws", {
  skip_if_not_installed("sf")
  one <- function(x) {
    x$all <- "one"
    x
  }
  cases <- list(
    list(name = "points", frame = one(design_points()), n = 12, weights = NULL),
    list(name = "weighted points", frame = one(design_points()), n = 12, weights = "w"),
    list(name = "polygons", frame = one(design_polygons()), n = 6, weights = NULL),
    list(name = "lines", frame = one(design_lines()), n = 5, weights = NULL))
  for (case in cases) {
    fr <- design_frame(case$frame)
    for (seed in 1:5) {
      info <- sprintf("%s, seed %d", case$name, seed)
      set.seed(seed)
      plain <- balanced_sample(fr, case$n, weights = case$weights, quiet = TRUE)
      set.seed(seed)
      strat <- balanced_sample(fr, c(one = case$n), weights = case$weights, strata = "all", quiet = TRUE)
      expect_identical(class(plain), class(strat), info = info)
      # The same object but for the stratum's name.
      expect_identical(strat$stratum, rep("one", case$n), info = info)
      p <- unclass(plain)
      s <- unclass(strat)
      s$stratum <- rep(NA_character_, case$n)
      ds <- attr(s, "design")
      ds$strata$stratum <- NA_character_
      attr(s, "design") <- ds
      expect_identical(p, s, info = info)
    }
  }
})

test_that("bad design arguments are errors naming them", {
  skip_if_not_installed("sf")
  x <- design_points()
  fr <- design_frame(x)
  pol <- design_frame(design_polygons())
  x$zone_na <- replace(x$zone, 3, NA)
  x$flag_na <- replace(x$old, 3, NA)
  x$heavy <- c(100, rep(1, 199))
  nafr <- design_frame(x)
  cases <- list(
    list("strata not a column", list(fr, c(a = 1), strata = "nothere"),
         "argument 'strata': the frame has no column 'nothere' (its columns: 'zone', 'kind', 'w', 'old')"),
    list("strata misspelt", list(fr, c(a = 1), strata = "Zones"),
         "argument 'strata': the frame has no column 'Zones' (its columns: 'zone', 'kind', 'w', 'old'); did you mean 'zone'?"),
    list("categories misspelt", list(fr, 4, categories = "knd", category_n = c(a = 4)),
         "argument 'categories': the frame has no column 'knd' (its columns: 'zone', 'kind', 'w', 'old'); did you mean 'kind'?"),
    list("legacy misspelt", list(fr, 4, legacy = "olds"),
         "argument 'legacy': the frame has no column 'olds' (its columns: 'zone', 'kind', 'w', 'old'); did you mean 'old'?"),
    list("strata NA", list(nafr, c(west = 1, east = 1), strata = "zone_na"),
         "argument 'strata': column 'zone_na' has missing values"),
    list("n unnamed", list(fr, 5, strata = "zone"),
         "argument 'n' must be a vector of whole numbers of at least 1 named by the strata, each name once"),
    list("n of 0", list(fr, c(west = 0, east = 2), strata = "zone"),
         "argument 'n' must be a vector of whole numbers of at least 1 named by the strata, each name once"),
    list("stratum without records", list(fr, c(west = 1, east = 1, north = 1), strata = "zone"),
         "argument 'n' names strata with no records: 'north'"),
    list("stratum without size", list(fr, c(west = 1), strata = "zone"),
         "argument 'n' has no size for the strata 'east'"),
    list("categories not a column", list(fr, 4, categories = 3, category_n = c(a = 4)),
         "argument 'categories' must be NULL or the name of a column of the frame's attributes"),
    list("category_n alone", list(fr, 4, category_n = c(a = 4)),
         "argument 'category_n' needs 'categories', the column of the categories"),
    list("categories alone", list(fr, 4, categories = "kind"),
         "argument 'category_n' must give the expected size of each category of 'categories'"),
    list("category_n sum", list(fr, 4, categories = "kind", category_n = c(a = 1, b = 2)),
         "argument 'category_n' must sum to the sample size 4, not 3"),
    list("category_n missing a category", list(fr, 4, categories = "kind", category_n = c(a = 4)),
         "argument 'category_n' has no size for the categories 'b'"),
    list("category_n a list without strata", list(fr, 4, categories = "kind", category_n = list(a = 4)),
         "argument 'category_n' must be a vector of sizes named by the categories; a list is for strata"),
    list("category_n not a list with strata", list(fr, c(west = 2, east = 2), strata = "zone", categories = "kind",
                                                   category_n = c(a = 2, b = 2)),
         "argument 'category_n' must be a list of vectors of sizes named by the categories, one named by each stratum"),
    list("category_n in a stratum", list(fr, c(west = 2, east = 2), strata = "zone", categories = "kind",
                                         category_n = list(west = c(a = 1, b = 1), east = c(a = 1, b = 2))),
         "argument 'category_n' must sum to the sample size 2, not 3 (stratum 'east')"),
    list("category above 1", list(fr, 100, categories = "kind", category_n = c(a = 61, b = 39)),
         "argument 'category_n' asks the categories 'a' for more sites than their points allow: a point would need an inclusion probability above 1"),
    list("legacy not logical", list(fr, 4, legacy = "zone"),
         "argument 'legacy' must be NULL or the name of a logical column of the frame's attributes"),
    list("legacy NA", list(nafr, 4, legacy = "flag_na"), "argument 'legacy': column 'flag_na' has missing values"),
    list("legacy on polygons", list(design_frame(cbind_flag(design_polygons())), 4, legacy = "flag"),
         "argument 'legacy': legacy sites need a point frame"),
    list("more legacy than n", list(fr, 2, legacy = "old"), "argument 'legacy' marks 3 sites, more than n = 2"),
    list("more legacy than a stratum's n", list(fr, c(west = 1, east = 5), strata = "zone", legacy = "old"),
         "argument 'legacy' marks 2 sites, more than n = 1 (stratum 'west')"),
    list("min_dist", list(fr, 4, min_dist = -1), "argument 'min_dist' must be one finite distance of at least 0"),
    list("min_dist text", list(fr, 4, min_dist = "10"), "argument 'min_dist' must be one finite distance of at least 0"),
    list("max_try", list(fr, 4, min_dist = 1, max_try = 0), "argument 'max_try' must be a whole number of at least 1"),
    list("n_over", list(fr, 4, n_over = -1),
         "argument 'n_over' must be a whole number of at least 0, or with strata one such number named by each stratum"),
    list("n_over names", list(fr, c(west = 2, east = 2), strata = "zone", n_over = c(west = 1, north = 1)),
         "argument 'n_over' must be a whole number of at least 0, or with strata one such number named by each stratum"),
    list("n_over too many", list(nafr, 150, weights = "heavy", n_over = 51),
         "argument 'n_over' must be at most 50 for this frame: the over-sample is drawn from the 50 points of positive weight the base sample leaves"),
    list("n_over too many in a stratum", list(fr, c(west = 90, east = 1), strata = "zone", n_over = c(west = 11, east = 0)),
         "argument 'n_over' must be at most 10 for this frame (stratum 'west'): the over-sample is drawn from the 10 points of positive weight the base sample leaves"),
    list("n too many in a stratum", list(nafr, c(west = 101, east = 1), strata = "zone", weights = "heavy"),
         "argument 'n' must be at most 100 for this frame (stratum 'west'), the number of its points of positive weight"),
    list("n_near", list(fr, 4, n_near = 1.5), "argument 'n_near' must be a whole number of at least 0"),
    list("n_near on polygons", list(pol, 4, n_near = 1), "argument 'n_near': near sites need a point frame"),
    list("weightless stratum", list(nafr, c(west = 1, east = 1), strata = "zone", weights = ifelse(x$zone == "east", 0, 1)),
         "argument 'weights': no record of stratum 'east' has a positive weight")
  )
  for (case in cases) {
    err <- expect_error(do.call(balanced_sample, c(case[[2]], quiet = TRUE)), class = "quadrix_argument_error",
                        info = case[[1]])
    expect_s3_class(err, "quadrix_error")
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

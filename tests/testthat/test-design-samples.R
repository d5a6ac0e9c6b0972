# Samples of complete designs on fixed seeds, each held against the sites,
# site uses and inclusion densities these designs gave before their strata,
# categories and replacement sites were drawn in fewer passes: a change made
# for speed must not move a single site. The densities are compared through
# sums weighted by position, printed to 17 significant digits, so that a
# difference in the last bit of any one of them shows.

# 3000 points on a 1000 x 1000 square in five strata ("d" of one point, the
# 17th), two categories, a weight column and seven legacy points.
feature_frame <- function() {
  withr::local_seed(11)
  N <- 3000
  x <- round(stats::runif(N, 0, 1000), 2)
  y <- round(stats::runif(N, 0, 1000), 2)
  zone <- ifelse(x < 400, "a", ifelse(y < 300, "b", ifelse(x < 700, "c", "e")))
  zone[17] <- "d"
  df <- data.frame(x = x, y = y, zone = zone, kind = ifelse(seq_len(N) %% 3 == 0, "k1", "k2"),
                   w = round(1 + (x + y) / 100, 1), old = seq_len(N) %% 401 == 0)
  design_frame(sf::st_as_sf(df, coords = c("x", "y")))
}

digest <- function(x, k = seq_along(x)) sprintf("%.17g", sum(x * k))

test_that("stratified, category, minimum-distance and replacement designs keep their samples", {
  skip_if_not_installed("sf")
  local_workdir()
  fr <- feature_frame()
  sizes <- c(a = 13, b = 7, c = 4, d = 1, e = 5)
  cases <- list(
    strata = list(seed = 1, args = list(n = sizes, strata = "zone"),
      id = c(1121L, 499L, 2310L, 2263L, 2293L, 1094L, 581L, 1875L, 2249L, 2344L, 2467L, 1366L,
             133L, 1004L, 844L, 2911L, 2134L, 2645L, 12L, 1090L, 641L, 2309L, 774L, 1131L, 17L,
             1464L, 2333L, 1162L, 1050L, 2672L),
      use = c(base = 30L), ip = "29.196252027234159", frame_ip = "43697.575601727091"),
    strata_weights_over = list(seed = 2, args = list(n = sizes, strata = "zone", weights = "w", n_over = c(a = 3, b = 2, c = 1, d = 0, e = 2)),
      id = c(2699L, 770L, 1412L, 2177L, 1057L, 2232L, 2955L, 1552L, 2818L, 1256L, 2860L, 1081L,
             2730L, 879L, 2606L, 1794L, 2910L, 1654L, 608L, 1512L, 1764L, 1548L, 2772L, 1252L,
             17L, 2258L, 1602L, 850L, 2358L, 652L, 480L, 59L, 2932L, 762L, 689L, 1250L, 1644L,
             257L),
      use = c(base = 30L, over = 8L), ip = "30.065743553314991", frame_ip = "43804.843051274256"),
    strata_categories = list(seed = 3, args = list(n = c(a = 10, b = 6, c = 4, d = 1, e = 4), strata = "zone", categories = "kind",
                     category_n = list(a = c(k1 = 4, k2 = 6), b = c(k1 = 2, k2 = 4), c = c(k1 = 1, k2 = 3),
                                       d = c(k2 = 1), e = c(k1 = 2, k2 = 2))),
      id = c(1652L, 318L, 1040L, 1176L, 1913L, 2493L, 1203L, 2005L, 301L, 548L, 2624L, 1550L,
             602L, 1477L, 657L, 429L, 2587L, 146L, 2656L, 2147L, 17L, 2161L, 2471L, 1756L,
             2179L),
      use = c(base = 25L), ip = "23.304803665796236", frame_ip = "36207.923834758432"),
    categories_over = list(seed = 4, args = list(n = 30, categories = "kind", category_n = c(k1 = 12, k2 = 18), n_over = 7),
      id = c(2412L, 1234L, 2129L, 1345L, 1752L, 2729L, 2765L, 1474L, 2681L, 1527L, 23L, 1792L,
             2003L, 1609L, 2114L, 885L, 2513L, 1956L, 475L, 2595L, 2083L, 2718L, 82L, 1273L,
             2073L, 2644L, 2642L, 11L, 1818L, 1574L, 2362L, 2800L, 1964L, 1761L, 653L, 2774L,
             2116L),
      use = c(base = 30L, over = 7L), ip = "5.1518354711645289", frame_ip = "45018"),
    over = list(seed = 5, args = list(n = 25, n_over = 9),
      id = c(1376L, 253L, 2787L, 2938L, 2419L, 2061L, 1479L, 2478L, 2444L, 1836L, 2737L, 2843L,
             1149L, 393L, 222L, 964L, 1716L, 2635L, 589L, 1788L, 1640L, 535L, 2150L, 2711L,
             962L, 435L, 2340L, 266L, 1505L, 137L, 909L, 1729L, 1329L, 1901L),
      use = c(base = 25L, over = 9L), ip = "3.5251400560224089", frame_ip = "37512.5"),
    over_weights = list(seed = 6, args = list(n = 25, n_over = 9, weights = "w"),
      id = c(2000L, 1170L, 2989L, 1385L, 1339L, 2901L, 27L, 2948L, 1258L, 1741L, 1639L, 2809L,
             1688L, 823L, 1579L, 321L, 885L, 2893L, 2376L, 1228L, 451L, 2925L, 2869L, 1243L,
             164L, 2823L, 448L, 2916L, 1053L, 2752L, 2934L, 325L, 2976L, 2875L),
      use = c(base = 25L, over = 9L), ip = "3.8634396815764176", frame_ip = "37459.742665344369"),
    min_dist = list(seed = 7, args = list(n = 30, min_dist = 60),
      id = c(243L, 2804L, 2389L, 663L, 2453L, 767L, 1071L, 1074L, 747L, 2659L, 797L, 2078L, 78L,
             2378L, 1408L, 2914L, 2415L, 336L, 1872L, 1207L, 1830L, 742L, 154L, 1328L, 899L,
             1384L, 208L, 2664L, 1206L, 54L),
      use = c(base = 30L), ip = "4.6500000000000004", frame_ip = "45015"),
    strata_min_dist = list(seed = 8, args = list(n = sizes, strata = "zone", min_dist = 50),
      id = c(1380L, 529L, 1171L, 877L, 1860L, 2453L, 915L, 204L, 2478L, 2185L, 2964L, 1332L,
             537L, 2025L, 2374L, 2437L, 1989L, 310L, 2134L, 2327L, 442L, 1184L, 2470L, 2349L,
             17L, 1845L, 2161L, 1806L, 1611L, 1957L),
      use = c(base = 30L), ip = "29.196252027234159", frame_ip = "43697.575601727091"),
    strata_legacy = list(seed = 9, args = list(n = sizes, strata = "zone", legacy = "old"),
      id = c(1495L, 1144L, 2807L, 2406L, 1723L, 1203L, 2978L, 208L, 1911L, 2537L, 2005L, 2874L,
             1811L, 955L, 200L, 1305L, 2912L, 2815L, 1372L, 1989L, 1505L, 1923L, 802L, 1604L,
             17L, 587L, 1997L, 365L, 1434L, 401L),
      use = c(base = 23L, legacy = 7L), ip = "129.4008760771753", frame_ip = "44532.045688477068"),
    strata_near = list(seed = 10, args = list(n = c(a = 5, b = 3, c = 2, d = 1, e = 2), strata = "zone", n_near = 2),
      id = c(2013L, 252L, 2683L, 2162L, 2034L, 848L, 2171L, 2506L, 576L, 341L, 17L, 662L, 1998L,
             318L, 1511L, 1678L, 2872L, 634L, 2920L, 2964L, 2873L, 2113L, 2770L, 181L, 1317L,
             451L, 2226L, 2041L, 1922L, 2004L, 2207L, 1238L, 616L, 571L, 253L, 1585L, 474L),
      use = c(base = 13L, near = 24L), ip = "13.818879817437949", frame_ip = "18100.794652891607")
  )
  for (k in names(cases)) {
    case <- cases[[k]]
    withr::local_seed(case$seed)
    s <- do.call(balanced_sample, c(list(fr), case$args))
    expect_identical(s$id, case$id, info = k)
    expect_identical(c(table(s$siteuse)), case$use, info = k)
    expect_identical(digest(s$ip, s$site), case$ip, info = k)
    expect_identical(digest(attr(s, "design")$ip), case$frame_ip, info = k)
  }
})

test_that("a stratified design on polygons keeps its sample", {
  local_workdir()
  nc <- design_frame(system.file("extdata", "nc_sp.shp", package = "quadrix"))
  nc$data$region <- ifelse(nc$data$CNTY_ID < 1950, "north", "south")
  withr::local_seed(12)
  s <- balanced_sample(nc, c(north = 6, south = 4), strata = "region", n_over = c(north = 2, south = 1))
  expect_identical(s$id, c(18L, 36L, 12L, 25L, 27L, 20L, 84L, 44L, 95L, 81L, 32L, 24L, 79L))
  expect_identical(digest(s$x, s$site), "52534627.158299185")
  expect_identical(digest(s$ip, s$site), "5.6458181155049775e-09")
})

test_that("a stratum of one record is drawn, and one without records is refused", {
  skip_if_not_installed("sf")
  local_workdir()
  fr <- feature_frame()
  sizes <- c(a = 3, b = 2, c = 2, d = 1, e = 2)
  # The one point of stratum "d" is its site, with certainty, in every
  # design: on equal weights, on the weight column and with over sites
  # elsewhere.
  for (weights in list(NULL, "w")) {
    for (seed in 1:5) {
      withr::local_seed(seed)
      s <- balanced_sample(fr, sizes, strata = "zone", weights = weights,
                           n_over = c(a = 1, b = 1, c = 0, d = 0, e = 1))
      d <- s[s$stratum == "d", ]
      info <- sprintf("weights %s, seed %d", format(weights), seed)
      expect_identical(d$id, 17L, info = info)
      expect_identical(d$siteuse, "base", info = info)
      expect_identical(d$ip, 1, info = info)
      expect_identical(attr(s, "design")$ip[17], 1, info = info)
      expect_identical(c(table(s$stratum)), c(a = 4L, b = 3L, c = 2L, d = 1L, e = 3L), info = info)
    }
  }
  # The sites of every stratum lie in it.
  expect_true(all(fr$data$zone[s$id] == s$stratum))

  heavy <- fr
  heavy$data$w0 <- replace(heavy$data$w, 17, 0)
  cases <- list(
    list("two sites of one point", list(n = replace(sizes, "d", 2)),
         "argument 'n' must be at most 1 for this frame (stratum 'd'), the number of its points of positive weight"),
    list("an over site of one point", list(n = sizes, n_over = c(a = 0, b = 0, c = 0, d = 1, e = 0)),
         "argument 'n_over' must be at most 0 for this frame (stratum 'd'): the over-sample is drawn from the 0 points of positive weight the base sample leaves"),
    list("its one point of weight 0", list(n = sizes, weights = "w0"),
         "argument 'weights': no record of stratum 'd' has a positive weight"),
    list("a stratum with no record", list(n = c(sizes, f = 1)),
         "argument 'n' names strata with no records: 'f'"),
    list("a stratum of the frame without size", list(n = sizes[-4]),
         "argument 'n' has no size for the strata 'd'")
  )
  for (case in cases) {
    err <- expect_error(do.call(balanced_sample, c(list(heavy), case[[2]], strata = "zone")),
                        class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
})

test_that("strata drawn at once give the sites of strata drawn one by one", {
  skip_if_not_installed("sf")
  local_workdir()
  # A verbose design draws its strata one by one, a quiet one many at once:
  # the two must give the same sample, column for column.
  withr::local_seed(21)
  N <- 600
  x <- stats::runif(N, 0, 100)
  y <- stats::runif(N, 0, 100)
  zone <- rep(c("p", "q", "r", "s"), length.out = N)
  # Stratum "s" holds three points at one place; "r" one heavy point.
  x[zone == "s"] <- 50
  y[zone == "s"] <- 50
  zone[zone == "s"][-(1:3)] <- "q"
  w <- stats::runif(N, 1, 2)
  w[which(zone == "r")[5]] <- 400
  df <- data.frame(x = x, y = y, zone = zone, w = w, old = seq_len(N) %in% c(4, 8))
  geom <- lapply(seq_len(N), function(i) if (i %in% c(2, 6)) sf::st_point() else sf::st_point(c(x[i], y[i])))
  frames <- list(
    plain = design_frame(sf::st_as_sf(df, coords = c("x", "y"))),
    empties = design_frame(sf::st_sf(df[c("zone", "w", "old")], geometry = sf::st_sfc(geom))),
    far = design_frame(sf::st_as_sf(transform(df, x = x + 5e6, y = y + 7e6), coords = c("x", "y"))))
  sizes <- c(p = 6, q = 5, r = 4, s = 2)
  cases <- list(
    list("equal weights", list(n = sizes)),
    list("weights, a certain point", list(n = sizes, weights = "w")),
    list("legacy", list(n = sizes, legacy = "old")),
    list("categories", list(n = c(p = 4, q = 4, r = 2, s = 2), categories = "zone",
                            category_n = list(p = c(p = 4), q = c(q = 4), r = c(r = 2), s = c(s = 2)))))
  for (f in names(frames)) {
    for (case in cases) {
      info <- sprintf("%s, %s", f, case[[1]])
      args <- c(list(frames[[f]]), case[[2]], strata = "zone")
      quiet <- suppressMessages(withr::with_seed(3, do.call(balanced_sample, c(args, verbose = FALSE))))
      loud <- suppressMessages(withr::with_seed(3, do.call(balanced_sample, c(args, verbose = TRUE))))
      expect_identical(as.data.frame(quiet), as.data.frame(loud), info = info)
      expect_identical(attr(quiet, "design")$ip, attr(loud, "design")$ip, info = info)
      expect_identical(attr(quiet, "design")$strata, attr(loud, "design")$strata, info = info)
      expect_identical(quiet$id[quiet$stratum == "s"] %in% which(frames[[f]]$data$zone == "s"), c(TRUE, TRUE),
                       info = info)
    }
  }
})

test_that("strata of a large frame are gathered on threads with the sites of one thread and of one by one", {
  local_workdir()
  # Enough records for the points of the strata to be gathered on several
  # threads: the sample is the one of a single thread, and of the strata
  # drawn one by one (verbose).
  withr::local_seed(8)
  N <- 600000
  fr <- design_frame(cbind(stats::runif(N, 0, 1000), stats::runif(N, 0, 1000)))
  fr$data$zone <- sprintf("z%02d", sample.int(40, N, replace = TRUE))
  sizes <- stats::setNames(rep(c(2, 3), 20), sprintf("z%02d", 1:40))
  draw <- function(threads, verbose = FALSE) {
    withr::with_options(list(quadrix.threads = threads),
                        suppressMessages(withr::with_seed(5, balanced_sample(fr, sizes, strata = "zone",
                                                                             verbose = verbose))))
  }
  one <- draw(1L)
  expect_identical(draw(4L), one)
  expect_identical(draw(4L, verbose = TRUE)$id, one$id)
  expect_identical(c(table(one$stratum)), stats::setNames(as.integer(sizes), names(sizes)))
})

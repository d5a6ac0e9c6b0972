# A seed's sample by the local pivotal and local cube methods stays the one
# it has been: the index, the order of equal distances and the bookkeeping
# of the undecided units may be made faster, never different. The frames
# are a lattice (every neighbour has equals, so the order of ties decides),
# in strata with unequal weights, and 3000 points with whole-number x (many
# equal distances) large enough that the undecided units are renumbered and
# their tree built anew several times.

test_that("a seed gives the sample it always gave, on ties, strata and a large frame", {
  skip_if_not_installed("sf")
  lat <- expand.grid(x = 1:12, y = 1:10)
  lat$w <- rep(c(1, 2, 3), length.out = nrow(lat))
  lat$st <- ifelse(lat$x <= 6, "west", "east")
  lat$elev <- 100 + 3 * lat$x + lat$y %% 4
  fr <- design_frame(sf::st_as_sf(lat, coords = c("x", "y"), remove = FALSE))
  recorded <- list(
    list(method = "lpm", seed = 1, id = c(8L, 23L, 45L, 59L, 68L, 104L, 108L, 18L, 25L, 42L, 74L, 77L)),
    list(method = "lpm", seed = 2, id = c(9L, 32L, 36L, 45L, 59L, 80L, 96L, 3L, 50L, 75L, 78L, 100L)),
    list(method = "lpm", seed = 3, id = c(7L, 23L, 43L, 48L, 67L, 71L, 105L, 14L, 42L, 75L, 77L, 97L)),
    list(method = "cube", seed = 1, id = c(11L, 32L, 59L, 84L, 91L, 92L, 105L, 2L, 6L, 87L, 100L, 114L)),
    list(method = "cube", seed = 2, id = c(21L, 22L, 32L, 57L, 72L, 105L, 107L, 15L, 17L, 66L, 75L, 100L)),
    list(method = "cube", seed = 3, id = c(12L, 20L, 60L, 70L, 81L, 105L, 108L, 18L, 63L, 76L, 110L, 113L)))
  for (case in recorded) {
    set.seed(case$seed)
    s <- balanced_sample(fr, c(east = 7, west = 5), strata = "st", weights = "w", method = case$method,
                         balance = if (case$method == "cube") "elev", quiet = TRUE)
    expect_identical(s$id, case$id, label = sprintf("%s, seed %d", case$method, case$seed))
  }

  withr::local_seed(42)
  big <- data.frame(x = round(runif(3000, 0, 40)), y = runif(3000, 0, 40), a = runif(3000))
  fb <- design_frame(sf::st_as_sf(big, coords = c("x", "y"), remove = FALSE))
  recorded <- list(
    lpm = c(404L, 582L, 713L, 790L, 1048L, 1094L, 1215L, 1275L, 1383L, 1405L, 1468L, 1508L, 1769L,
            1814L, 1902L, 2166L, 2383L, 2488L, 2493L, 2562L, 2682L, 2693L, 2787L, 2863L, 2929L),
    cube = c(171L, 259L, 301L, 399L, 488L, 652L, 708L, 1017L, 1084L, 1330L, 1488L, 1673L, 1746L,
             1877L, 2050L, 2477L, 2669L, 2711L, 2730L, 2751L, 2826L, 2883L, 2907L, 2954L, 2958L))
  # And the generator ends where the design's draws leave it: the next
  # uniform after each design.
  following <- c(lpm = 0.38589622778818011, cube = 0.31802236824296415)
  for (method in names(recorded)) {
    set.seed(9)
    s <- balanced_sample(fb, 25, method = method, balance = if (method == "cube") "a", quiet = TRUE)
    expect_identical(s$id, recorded[[method]], label = sprintf("%s on 3000 points", method))
    expect_equal(runif(1), following[[method]], tolerance = 1e-15,
                 label = sprintf("the uniform after %s on 3000 points", method))
  }
})

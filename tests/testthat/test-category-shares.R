# Categories whose sizes are in proportion to their points give every point
# one density: the design then passes it as one value. It must draw what the
# full vector of those densities draws, site for site and draw for draw.

test_that("categories of one share draw as the full vector of their densities", {
  local_workdir()
  N <- 2000L
  set.seed(31)
  pts <- sf::st_as_sf(data.frame(x = runif(N), y = runif(N), kind = rep(c("a", "a", "a", "b", "b"), N / 5)),
                      coords = c("x", "y"))
  fr <- design_frame(pts)
  # Weights of 2 each give the same densities (a share of half the size,
  # doubled, exactly) as a full vector.
  cases <- list(
    list("base sample", list(category_n = c(a = 24, b = 16))),
    list("with an over-sample", list(category_n = c(a = 12, b = 8), n_over = 10)),
    list("with a minimum distance", list(category_n = c(a = 24, b = 16), min_dist = 0.05)))
  for (case in cases) {
    for (seed in 1:6) {
      info <- sprintf("%s, seed %d", case[[1]], seed)
      n <- sum(case[[2]]$category_n)
      draw <- function(...) {
        set.seed(seed)
        s <- do.call(balanced_sample, c(list(fr, n, categories = "kind"), case[[2]], list(...)))
        list(sites = sf::st_drop_geometry(s)[c("id", "ip", "weight", "siteuse", "category")],
             ip = attr(s, "design")$ip[], sint = attr(s, "design")$sint, seed = .Random.seed)
      }
      one <- draw()
      full <- draw(weights = rep(2, N))
      expect_identical(one, full, info = info)
      expect_identical(as.vector(table(one$sites$category[one$sites$siteuse == "base"])[c("a", "b")]) > 0,
                       c(TRUE, TRUE), info = info)
    }
  }
})

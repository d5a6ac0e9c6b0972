# Weight adjustment for the sites that did not take part.

weight_sites <- function() {
  data.frame(site = 1:9, x = 1:9, y = 0,
             weight = c(10, 10, 10, 10, 20, 20, 20, 8, 8),
             siteuse = c("base", "base", "base", "base", "base", "base", "base", "over", "near"),
             stratum = c("a", "a", "a", "a", "b", "b", "b", "a", "b"),
             replaces = c(NA, NA, NA, NA, NA, NA, NA, NA, 6),
             visited = c(TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE),
             v = c(1, 2, 3, 4, 5, 6, 7, 8, 9))
}

test_that("the weights of the sites that took part sum to each group's size, in their ratios", {
  s <- weight_sites()
  a <- adjust_weights(s, c(a = 50, b = 70), used = "visited")
  # a: sites 1, 3, 4 (10 each) and the over site 8 (8): 38 scaled to 50.
  # b: sites 5, 7 (20 each) and the near site 9 (8): 48 scaled to 70.
  expect_equal(a$weight, c(10, NA, 10, 10, 20, NA, 20, 8, 8) * c(rep(50 / 38, 4), rep(70 / 48, 3), 50 / 38, 70 / 48),
               tolerance = 1e-15)
  expect_identical(a$old_weight, s$weight)
  expect_equal(tapply(a$weight, a$stratum, sum, na.rm = TRUE), c(a = 50, b = 70), tolerance = 1e-14,
               ignore_attr = TRUE)
  # The estimates follow the new weights.
  tot <- estimate_total(a, "v", used = "visited", variance = "independent")
  expect_equal(tot$estimate[3], sum((a$v * a$weight)[s$visited]), tolerance = 1e-15)
  # Without `used`, the base sites take part; a second adjustment starts
  # from the design's weights again.
  b <- adjust_weights(a, c(a = 80, b = 60))
  expect_identical(b$old_weight, s$weight)
  expect_equal(b$weight, c(rep(20, 4), rep(20, 3), NA, NA), tolerance = 1e-15)
  # One group: a single size; `by` another column.
  s$stratum <- NULL
  expect_equal(adjust_weights(s, 200)$weight, c(10, 10, 10, 10, 20, 20, 20, NA, NA) * 2, tolerance = 1e-15)
  s$zone <- rep(c("in", "out"), c(5, 4))
  z <- adjust_weights(s, c(out = 14, `in` = 30), by = "zone", used = "visited")
  expect_equal(z$weight, c(10, NA, 10, 10, 20, NA, 20, 8, 8) * rep(c(30 / 50, 14 / 36), c(5, 4)),
               tolerance = 1e-15)
  # Without a weight column, 1 / ip.
  s$ip <- 1 / s$weight
  s$weight <- NULL
  expect_equal(adjust_weights(s, 200)$weight, c(10, 10, 10, 10, 20, 20, 20, NA, NA) * 2, tolerance = 1e-15)
})

test_that("a balanced sample with refusals and replacements is adjusted to its strata's sizes", {
  skip_if_not_installed("sf")
  set.seed(3)
  wells <- data.frame(x = runif(600), y = runif(600))
  wells$half <- ifelse(wells$x < 0.5, "west", "east")
  wells <- sf::st_as_sf(wells, coords = c("x", "y"))
  s <- balanced_sample(wells, c(west = 6, east = 6), strata = "half", n_over = 2, n_near = 1, quiet = TRUE)
  west <- s$site[s$siteuse == "base" & s$stratum == "west"]
  s$visited <- s$siteuse == "base" & !s$site %in% west[c(2, 5)]
  s$visited[s$siteuse == "near" & s$replaces %in% west[2]] <- TRUE
  s$visited[which(s$siteuse == "over" & s$stratum == "west")[1]] <- TRUE
  sizes <- table(wells$half)
  a <- adjust_weights(s, sizes, used = "visited")
  expect_s3_class(a, "sf")
  expect_identical(attr(a, "design"), attr(s, "design"))
  expect_equal(tapply(a$weight, a$stratum, sum, na.rm = TRUE)[names(sizes)], c(sizes), tolerance = 1e-12,
               ignore_attr = TRUE)
  expect_identical(is.na(a$weight), !s$visited)
  # The near site took its base site's weight; the over site, its own in
  # old_weight, starts from the base design's weight of its record, which
  # in a stratum of equal probabilities is a base site's.
  near <- which(a$visited & a$siteuse == "near")
  over <- which(a$visited & a$siteuse == "over")
  west_base <- which(a$visited & a$siteuse == "base" & a$stratum == "west")
  expect_identical(a$old_weight[near], s$weight[s$site == s$replaces[near]])
  expect_identical(a$old_weight[over], s$weight[over])
  expect_gt(abs(s$weight[over] / s$weight[west_base[1]] - 1), 0.1)
  expect_equal(a$weight[c(near, over)], rep(a$weight[west_base[1]], 2), tolerance = 1e-14)
  expect_equal(a$weight[west_base[1]], sizes[["west"]] / 6, tolerance = 1e-14)
  # Read back without its design, the over site starts from its own weight.
  plain <- as.data.frame(s)
  attr(plain, "design") <- NULL
  b <- adjust_weights(plain, sizes, used = "visited")
  expect_equal(b$weight[over] / b$weight[west_base[1]], s$weight[over] / s$weight[west_base[1]], tolerance = 1e-14)
})

test_that("groups that cannot be adjusted and sizes that do not name the groups are refused", {
  s <- weight_sites()
  cases <- list(
    list("a size missing", list(sizes = c(a = 50)), "argument 'sizes' has no size for 'b' of 'stratum'"),
    list("a size for no group", list(sizes = c(a = 50, b = 70, c = 1)),
         "argument 'sizes' names 'c', which is no group of 'stratum' in the sample (its groups: 'a', 'b')"),
    list("sizes without names", list(sizes = c(50, 70)),
         "argument 'sizes' must be named by the groups of 'stratum': 'a', 'b'"),
    list("a size of 0", list(sizes = c(a = 0, b = 70)),
         "argument 'sizes' must be positive numbers, the known sizes of the groups"),
    list("sizes as text", list(sizes = c(a = "50")),
         "argument 'sizes' must be positive numbers, the known sizes of the groups"),
    list("no such column", list(by = "zone"), "argument 'by': 'sample' has no column 'zone'"),
    list("a group NA", list(sample = transform(s, stratum = c(NA, stratum[-1]))),
         "argument 'by': column 'stratum' is NA at site row 1, which took part"),
    list("no weights", list(sample = s[, -4]),
         "argument 'sample' must have a column 'ip' (inclusion probabilities) or 'weight'"),
    list("used not logical", list(used = "v"), "argument 'used': 'sample' has no logical column 'v'"),
    list("no rows", list(sample = s[0, ]), "argument 'sample' must be a data frame or an sf object of sites")
  )
  for (case in cases) {
    args <- list(sample = s, sizes = c(a = 50, b = 70), used = "visited")
    args[names(case[[2]])] <- case[[2]]
    err <- expect_error(do.call(adjust_weights, args), class = "quadrix_argument_error", info = case[[1]])
    expect_identical(conditionMessage(err), case[[3]], info = case[[1]])
  }
  expect_error(adjust_weights(s[, names(s) != "stratum"], c(50, 70)),
               "argument 'sizes' must be one number, the size of the whole frame, when the sample has no groups",
               fixed = TRUE, class = "quadrix_argument_error")
  # A group where no site took part is named.
  s$visited[s$stratum == "b"] <- FALSE
  err <- expect_error(adjust_weights(s, c(a = 50, b = 70), used = "visited"), class = "quadrix_weights_error")
  expect_s3_class(err, "quadrix_error")
  expect_identical(err$group, "b")
  expect_identical(conditionMessage(err),
                   "no site of group 'b' took part: its weights cannot be adjusted; merge it with another group (argument 'by') or leave it out")
})

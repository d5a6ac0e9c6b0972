# ranho: addresses relabelled in randomized hierarchical order through R's
# generator, and the permutation table it draws from.

ranho <- function(a, n = length(a)) .C("ranho", a, as.integer(n), PACKAGE = "quadrix")[[1]]

# The permutations of "1234" in lexicographic order, built in R.
lex_perms <- local({
  g <- as.matrix(expand.grid(rep(list(1:4), 4)))
  g <- g[apply(g, 1, function(r) length(unique(r)) == 4), ]
  sort(apply(g, 1, paste, collapse = ""))
})

# Index of the permutation one draw picks.
perm_index <- function(u) trunc(u * 24 * 2^-15)

# The relabelling worked out in R: every node of the quadrant tree (a prefix
# of quadrant digits) draws when it is entered, children in ascending order of
# their digit, and maps the digit of its members at its level through its
# permutation.
ranho_model <- function(a) {
  chars <- strsplit(a, "")
  out <- chars
  L <- nchar(a[1])
  visit <- function(members, level) {
    if (level > L) return(invisible())
    p <- strsplit(lex_perms[perm_index(runif(1, 0, 32767)) + 1], "")[[1]]
    digit <- vapply(chars[members], function(ch) if (level <= length(ch)) ch[level] else "", "")
    for (t in 1:4) {
      group <- members[digit == as.character(t)]
      if (length(group)) {
        visit(group, level + 1)
        for (i in group) out[[i]][level] <<- p[t]
      }
    }
  }
  visit(seq_along(a), 1)
  vapply(out, paste, "", collapse = "")
}

test_that("perms holds the 24 permutations in lexicographic order", {
  local_workdir()
  expect_identical(.Call("quadrix_perms", PACKAGE = "quadrix"), unname(lex_perms))
  expect_identical(lex_perms[c(1, 2, 24)], c("1234", "1243", "4321"))
})

test_that("a single address draws one permutation per level and maps each digit through it", {
  withr::local_preserve_seed()
  local_workdir()
  cases <- list(
    list(seed = 1, a = "1"),
    list(seed = 2, a = "4"),
    list(seed = 3, a = "4321"),
    list(seed = 4, a = "1234123412341234"),
    list(seed = 5, a = paste(sample(1:4, 200, replace = TRUE), collapse = ""))
  )
  for (case in cases) {
    L <- nchar(case$a)
    set.seed(case$seed)
    u <- runif(L + 1, 0, 32767)
    d <- as.integer(strsplit(case$a, "")[[1]])
    expected <- paste(substr(lex_perms[perm_index(u[1:L]) + 1], d, d), collapse = "")
    set.seed(case$seed)
    expect_identical(ranho(case$a), expected, info = case$a)
    # Exactly L draws: the next one is the stream's draw L + 1.
    expect_identical(runif(1, 0, 32767), u[L + 1], info = case$a)
  }
})

test_that("sets of addresses follow the tree order, whatever their order in the vector", {
  withr::local_preserve_seed()
  local_workdir()
  set.seed(99)
  pool <- vapply(1:12, function(i) paste(sample(1:4, 6, replace = TRUE), collapse = ""), "")
  sets <- list(
    "all two-digit addresses" = sample(apply(expand.grid(1:4, 1:4), 1, paste, collapse = "")),
    "repeats from a small pool" = sample(pool, 60, replace = TRUE),
    "same but the last digit" = c("1231", "1232", "1234", "4441", "4444"),
    "shorter, longer and odd addresses" =
      c("1234", "1234", "1233", "4", "12", "123456789", "12x4", "", "3121", "1x"),
    "first address starts with no quadrant digit" = c("0123", "1234", "1243")
  )
  for (what in names(sets)) {
    a <- sets[[what]]
    L <- nchar(a[1])
    o <- order(nchar(a) != L, runif(length(a)))
    set.seed(7)
    out <- ranho(a)
    after <- runif(1)
    set.seed(7)
    expect_identical(out, ranho_model(a), info = what)
    expect_identical(after, runif(1), info = what)
    # Another order of the same addresses (one of length L still first).
    set.seed(7)
    expect_identical(ranho(a[o]), out[o], info = what)
    # A bijection at every node: distinct stay distinct, equal stay equal.
    expect_identical(match(out, out), match(a, a), info = what)
    expect_identical(nchar(out), nchar(a), info = what)
  }
})

test_that("only quadrant digits within the first address's length are relabelled", {
  withr::local_preserve_seed()
  local_workdir()
  a <- c("2143", "21", "214332x1", "3x41", "1234", "")
  set.seed(11)
  out <- ranho(a)
  expect_identical(substr(out[3], 5, 8), "32x1")
  expect_identical(substr(out[4], 2, 4), "x41")
  expect_identical(out[6], "")
  expect_true(all(grepl("^[1-4]*$", substr(out[1:5], 1, c(4, 2, 4, 1, 4)))))
  # Only the first n addresses take part.
  set.seed(11)
  expect_identical(ranho(c(a, "4444"), n = length(a)), c(out, "4444"))
})

test_that("no address, or an empty first one, changes nothing and draws nothing", {
  withr::local_preserve_seed()
  local_workdir()
  # With no address the generator is not even loaded: no seed appears.
  if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
  expect_identical(ranho(character(0)), character(0))
  expect_identical(ranho("1234", n = 0), "1234")
  expect_identical(ranho("1234", n = -3), "1234")
  expect_false(exists(".Random.seed", envir = globalenv()))
  set.seed(5)
  first <- runif(1)
  set.seed(5)
  expect_identical(ranho(c("", "1234", "31")), c("", "1234", "31"))
  expect_identical(runif(1), first)
})

test_that("an address far longer than the stack is deep is relabelled level by level", {
  withr::local_preserve_seed()
  local_workdir()
  L <- 500000
  set.seed(21)
  d <- sample(1:4, L, replace = TRUE)
  a <- paste(d, collapse = "")
  set.seed(22)
  u <- runif(L + 1, 0, 32767)
  table <- do.call(rbind, strsplit(lex_perms, ""))
  expected <- paste(table[cbind(perm_index(u[1:L]) + 1, d)], collapse = "")
  set.seed(22)
  expect_identical(ranho(a), expected)
  expect_identical(runif(1, 0, 32767), u[L + 1])
})

test_that("the order of grid cells is the order of their relabelled addresses, with the same draws", {
  # What hierarchicalCellOrder stands for: each cell's address from its
  # column and row, relabelled by ranho, the addresses sorted.
  by_addresses <- function(cells, side) {
    levels <- 1L
    while (2^levels <= side - 1) levels <- levels + 1L
    addr <- .Call("constructAddr", as.double((cells - 1L) %% side), as.double((cells - 1L) %/% side),
                  1, 1, levels, PACKAGE = "quadrix")
    order(ranho(addr), method = "radix")
  }
  native <- function(cells, side) .Call("hierarchicalCellOrder", cells, side, PACKAGE = "quadrix")
  drawn <- function(f, seed) withr::with_seed(seed, list(order = f(), seed = .Random.seed))
  set.seed(4)
  cases <- list(
    list("one cell", 5L, 7L),
    list("every cell of the smallest grid", 2L, 1:4),
    list("every cell", 9L, 1:81),
    list("cells in no order", 17L, sample(289, 120)),
    list("a cluster and strays", 65L, c(outer(1:6, 65L * (10:15), `+`), sample(4225, 30))),
    list("repeated cells", 33L, c(5L, 700L, 5L, 12L, 700L)),
    list("a large grid", 1025L, sample(1025^2, 3000)))
  for (cs in cases) for (seed in 1:8) {
    side <- cs[[2]]
    cells <- cs[[3]]
    expect_identical(drawn(function() native(cells, side), seed),
                     drawn(function() by_addresses(cells, side), seed), info = sprintf("%s, seed %d", cs[[1]], seed))
  }
  # No cell draws nothing.
  expect_identical(drawn(function() native(integer(0), 9L), 1), list(order = integer(0), seed = drawn(function() NULL, 1)$seed))
})

test_that("hierarchicalCellOrder refuses cells outside the grid and a grid of one cell", {
  order_of <- function(cells, side) .Call("hierarchicalCellOrder", cells, side, PACKAGE = "quadrix")
  cases <- list(
    list(c(1, 2), 3L, "argument 'cells' must be an integer vector"),
    list(1:3, 1L, "argument 'side' must be at least 2"),
    list(c(1L, 10L), 3L, "argument 'cells' must hold cell numbers from 1 to side^2"),
    list(c(0L, 2L), 3L, "argument 'cells' must hold cell numbers from 1 to side^2"),
    list(c(NA, 2L), 3L, "argument 'cells' must hold cell numbers from 1 to side^2"))
  for (cs in cases) expect_error(order_of(cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE)
})

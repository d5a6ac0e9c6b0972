# Every entry point on small inputs under gctorture: a collection at every
# allocation finds any R object left unprotected while a result is built.
# Each result, and every line it prints, must equal the one of a normal run.
# Only the entry-point call itself runs under torture: setting the seed,
# capturing the output and catching an error happen outside it, where
# torture would cost time and find nothing of the library's.
#
# A case: `files` writes its inputs; `call` is the bare entry-point call;
# `seed` sets R's generator first; `error` catches the call's R error as its
# message; `after` reads what the call left (files it wrote).

# A raster of 4 x 5 cells (the centres of the columns at 0.5 .. 4.5, of the
# rows at 3.5 .. 0.5), one cell without a value, weighed and placed on one
# grid of level 1 in one block. The helpers are compiled here: compiled by
# the JIT on their second call, the tortured one, they would take a minute.
raster_case_grid <- compiler::cmpfun(function() {
  g <- .Call("rasterCorners", c(0.5, 0.5, 4.5, 3.5), 1L, c(0.3, 0.6), PACKAGE = "quadrix")
  c(g, list(stratum = 0L))
})
raster_case_values <- compiler::cmpfun(function() c(NA, 2, 1, 1, 3, 1, 1, 2, 1, 1, 1, 4, 1, 1, 1, 1, 2, 1, 1, 1))

raster_weigh_case <- compiler::cmpfun(function() {
  pass <- .Call("rasterWeighStart", c(0.5, 1.5, 2.5, 3.5, 4.5), NULL, 0L, list(raster_case_grid()),
                NULL, PACKAGE = "quadrix")
  bad <- .Call("rasterWeighBlock", pass, raster_case_values(), 1L, c(3.5, 2.5, 1.5, 0.5), 0, 5L,
               PACKAGE = "quadrix")
  list(pass = class(pass), bad = bad, result = .Call("rasterWeighResult", pass, PACKAGE = "quadrix"))
})

raster_place_case <- compiler::cmpfun(function() {
  g <- raster_case_grid()
  w <- .Call("rasterWeighStart", c(0.5, 1.5, 2.5, 3.5, 4.5), NULL, 0L, list(g), NULL, PACKAGE = "quadrix")
  .Call("rasterWeighBlock", w, raster_case_values(), 1L, c(3.5, 2.5, 1.5, 0.5), 0, 5L, PACKAGE = "quadrix")
  res <- .Call("rasterWeighResult", w, PACKAGE = "quadrix")
  cells <- which(res$celWt[[1]] > 0)
  asked <- c(g, list(sint = sum(res$celWt[[1]]) / 2, cells = cells[1:2], offsets = c(0.2, 0.4),
                    cellCount = res$cellCount[[1]], cellWeight = res$celWt[[1]], top = 4, whole = 1L,
                    wholeCells = integer(0)))
  pass <- .Call("rasterPlaceStart", c(0.5, 1.5, 2.5, 3.5, 4.5), NULL, 0L, list(asked), c(2, 9), PACKAGE = "quadrix")
  bad <- .Call("rasterPlaceBlock", pass, raster_case_values(), 1L, c(3.5, 2.5, 1.5, 0.5), 0, 5L,
               PACKAGE = "quadrix")
  list(pass = pass, bad = bad, result = .Call("rasterPlaceResult", pass, PACKAGE = "quadrix"))
})

torture_cases <- function() {
  square <- cbind(c(0, 0, 2, 2, 0), c(0, 2, 2, 0, 0))
  # Two records held in memory: the square and the square moved by 5.
  polygon_frame <- function(ring, type = 5L) {
    list(type = type, x = c(ring[, 1], ring[, 1] + 5), y = c(ring[, 2], ring[, 2] + 5),
         part = c(0L, nrow(ring)), record = 0:2)
  }
  list(
    getShapeBox = list(
      files = function() write_points("p.shp", c(1, 3), c(5, 2)),
      call = function() .Call("getShapeBox", "p", 1:2, PACKAGE = "quadrix")),
    getShapeBox_failure = list(
      files = function() NULL,
      call = function() .Call("getShapeBox", "none", 1L, PACKAGE = "quadrix"),
      error = TRUE),
    pickGridCells = list(
      files = function() NULL,
      call = function() .Call("pickGridCells", 3L, c(0L, 1L, 1L, 3L), PACKAGE = "quadrix")),
    constructAddr = list(
      files = function() NULL,
      call = function() .Call("constructAddr", c(0.5, 1.5, 3.5), c(0.5, 2.5, 3.5), 1, 1, 2L,
                              PACKAGE = "quadrix")),
    ranho = list(
      files = function() NULL,
      call = function() .C("ranho", c("12", "13", "21", "44"), 4L, PACKAGE = "quadrix"),
      seed = 7),
    hierarchicalCellOrder = list(
      files = function() NULL,
      call = function() .Call("hierarchicalCellOrder", c(3L, 9L, 1L, 5L, 3L), 3L, PACKAGE = "quadrix"),
      seed = 7),
    strataGroups = list(
      files = function() NULL,
      call = function() list(.Call("strataGroups", c("b", "a", "b", "c", "a"), c("a", "b"), c(1, 2, 0, 1, 3), NULL, NULL, NULL,
                                   PACKAGE = "quadrix"),
                             .Call("strataGroups", c("b", "a", "b", "a"), c("a", "b"), c(1, 2, 0, 1), NULL, c(2, 1),
                                   c(0.5, 1, 2, 1), PACKAGE = "quadrix"),
                             .Call("strataGroups", c("b", "a", "b", "a"), c("a", "b"), NULL, NULL, c(2, 2), NULL,
                                   PACKAGE = "quadrix"))),
    # Stratum 2 is two points at one place.
    frameStrataSites = list(
      files = function() NULL,
      call = function() {
        fr <- list(type = 1L, x = c(1, 3, 3.2, NA, 9, 5, 5), y = c(5, 2, 2.1, 4, 9, 5, 5))
        .Call("frameStrataSites", fr, c(1L, 1L, 1L, 1L, 1L, 2L, 2L), c(0L, 5L, 7L), c(1, 2, 1, 1, 1, 1, 1),
              c(2L, 1L), 4L, 1L, 2L, PACKAGE = "quadrix")
      },
      seed = 5),
    strataDensities = list(
      files = function() NULL,
      call = function() .Call("strataDensities", c(1, 2, 0, 4), c(2L, 1L, 1L, 2L), c(0.5, 4), PACKAGE = "quadrix")),
    spacedWalk = list(
      files = function() NULL,
      call = function() .Call("spacedWalk", c(0, 1, 3, 3.5, 9), c(0, 0, 0, 0, 9), 9, 8.5, 2, 3L,
                              PACKAGE = "quadrix")),
    overSampleWeights = list(
      files = function() NULL,
      call = function() list(.Call("overSampleWeights", c(0.5, 0.25, 0, 0.25, 1), c(1L, 5L), 1L, 5L, PACKAGE = "quadrix"),
                             .Call("overSampleWeights", 0.25, c(1L, 3L), 2L, 6L, PACKAGE = "quadrix"))),
    designThreadCount = list(
      files = function() NULL,
      call = function() withr::with_options(list(quadrix.threads = 3L),
                                            .Call("designThreadCount", PACKAGE = "quadrix"))),
    quadrix_perms = list(
      files = function() NULL,
      call = function() .Call("quadrix_perms", PACKAGE = "quadrix")),
    writePointFiles = list(
      files = function() writeLines("GEOGCS[]", "src.prj"),
      # The warning of the text cut is raised by the routine: its condition
      # is built under the torture too.
      call = function() with_warnings(.Call("writePointFiles", c(1, 3), c(2, -4), "src", c("ID", "NAME", "W"),
                                            list(1:2, c(strrep("a", 300), "b"), c(0.5, NA)), "out",
                                            PACKAGE = "quadrix")),
      after = function() {
        sizes <- file.size(c("out.shp", "out.shx", "out.prj", "out.dbf"))
        unlink(c("out.shp", "out.shx", "out.prj", "out.dbf", "out.cpg"))
        sizes
      }),
    writePointFiles_failure = list(
      files = function() NULL,
      call = function() .Call("writePointFiles", 1, 2, "none", "ID", list(1L), "out", PACKAGE = "quadrix"),
      error = TRUE),
    writeShapeFile = list(
      files = function() writeLines("GEOGCS[]", "src.prj"),
      call = function() .Call("writeShapeFile", c(1, 3), c(2, -4), "src", c("ID", "NAME", "W"),
                              list(1:2, c("a", "b"), c(0.5, NA)), "out", PACKAGE = "quadrix"),
      after = function() {
        sizes <- file.size(c("out.shp", "out.shx", "out.prj", "out.dbf"))
        unlink(c("out.shp", "out.shx", "out.prj", "out.dbf"))
        sizes
      }),
    readShapeFile = list(
      files = function() {
        write_shp("g.shp", 5, list(rec_poly(list(square, square[5:1, ] / 2)), rec_null()))
        write_dbf("g.dbf", dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)), list(c("a", "1"), c("b", "2")))
      },
      call = function() .Call("readShapeFile", "g", PACKAGE = "quadrix")),
    # The same Map for read_shapes(), its lines kept as its notes and its
    # warnings raised.
    readShapeMap = list(
      files = function() {
        write_shp("g.shp", 5, list(rec_poly(list(square, square[5:1, ] / 2)), rec_null()))
        write_dbf("g.dbf", dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)), list(c("a", "1"), c("b", "2")))
      },
      call = function() with_warnings(.Call("readShapeMap", "g", ".", PACKAGE = "quadrix"))),
    # The Map's other shape lists: with Z and M (twelve elements), of a
    # polyline (its length), and of PointZ records.
    readShapeFile_polygonZ = list(
      files = function() {
        write_shp("z.shp", 15, list(rec_poly(list(square, square[5:1, ] / 2), type = 15, z = 1:10, m = 11:20),
                                    rec_poly(square, type = 15, z = 1:5), rec_null()))
        write_dbf("z.dbf", dbf_fields("ID", "N", 2), list("1", "2", "3"))
      },
      call = function() .Call("readShapeFile", "z", PACKAGE = "quadrix")),
    readShapeFile_polyline = list(
      files = function() {
        write_shp("l.shp", 3, list(rec_poly(list(square, square * 3), type = 3), rec_poly(square, type = 3)))
        write_dbf("l.dbf", dbf_fields("ID", "N", 2), list("1", "2"))
      },
      call = function() .Call("readShapeFile", "l", PACKAGE = "quadrix")),
    readShapeFile_pointZ = list(
      files = function() {
        write_shp("q.shp", 11, list(rec_point(1, 2, z = 3, m = 4), rec_point(5, 6, z = 7), rec_null()))
        write_dbf("q.dbf", dbf_fields("ID", "N", 2), list("1", "2", "3"))
      },
      call = function() .Call("readShapeFile", "q", PACKAGE = "quadrix")),
    readShapeFilePts = list(
      files = function() {
        write_points("p.shp", c(1, 3), c(5, 2))
        write_dbf("p.dbf", dbf_fields("ID", "N", 2), list("1", "2"))
      },
      call = function() .Call("readShapeFilePts", "p", PACKAGE = "quadrix")),
    getRecordShapeSizes = list(
      files = function() write_shp("g.shp", 5, list(rec_poly(list(square, square[5:1, ] / 2)))),
      call = function() .Call("getRecordShapeSizes", "g", PACKAGE = "quadrix")),
    getPartAreas = list(
      files = function() write_shp("g.shp", 5, list(rec_poly(list(square, square[5:1, ] / 2)))),
      call = function() .Call("getPartAreas", PACKAGE = "quadrix")),
    readDbfFile = list(
      files = function() {
        write_shp("g.shp", 3, list(rec_poly(square, type = 3)))
        write_dbf("g.dbf", dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)), list(c("a", "1")))
      },
      call = function() .Call("readDbfFile", "g", PACKAGE = "quadrix")),
    readDbfTable = list(
      files = function() {
        write_shp("g.shp", 3, list(rec_poly(square, type = 3)))
        write_dbf("g.dbf", dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)), list(c("a", "1")))
      },
      call = function() .Call("readDbfTable", "g", PACKAGE = "quadrix")),
    readAttributeTable = list(
      files = function() write_dbf("g.dbf", dbf_fields(c("NAME", "N", "D"), c("C", "N", "D"), c(4, 3, 8)),
                                   list(c("a", "1", "20200101"), c("", "x", "")), num_records = 3),
      call = function() with_warnings(.Call("readAttributeTable", "g.dbf", PACKAGE = "quadrix"))),
    readAttributeTable_failure = list(
      files = function() NULL,
      call = function() .Call("readAttributeTable", "none.dbf", PACKAGE = "quadrix"),
      error = TRUE),
    # A table read as its columns are needed: whole, by a few elements, and
    # by the rows of chosen records.
    tableColumns = list(
      files = function() write_dbf("g.dbf", dbf_fields(c("NAME", "N", "D"), c("C", "N", "D"), c(4, 3, 8)),
                                   list(c("a", "1", "20200101"), c("", "", ""), c("c", "3", "20210304"))),
      call = function() {
        t <- .Call("tableColumns", "g.dbf", PACKAGE = "quadrix")
        list(t$N[3], t$NAME[1], t$D[1], paste(t$NAME), t$N + 0, unclass(t$D) + 0)
      }),
    tableColumns_failure = list(
      files = function() NULL,
      call = function() .Call("tableColumns", "none.dbf", PACKAGE = "quadrix"),
      error = TRUE),
    tableColumnSource = list(
      files = function() write_dbf("g.dbf", dbf_fields("N", "N", 3), list("1", "2")),
      call = function() {
        t <- .Call("tableColumns", "g.dbf", PACKAGE = "quadrix")
        list(.Call("tableColumnSource", t$N, PACKAGE = "quadrix"), .Call("tableColumnSource", 1, PACKAGE = "quadrix"))
      }),
    tableRows = list(
      files = function() write_dbf("g.dbf", dbf_fields(c("NAME", "N", "D"), c("C", "N", "D"), c(4, 3, 8)),
                                   list(c("a", "1", "20200101"), c("", "x", ""), c("c", "3", "20210304"))),
      call = function() {
        t <- .Call("tableColumns", "g.dbf", PACKAGE = "quadrix")
        source <- .Call("tableColumnSource", t$N, PACKAGE = "quadrix")$source
        with_warnings(.Call("tableRows", source, c(2L, 0L, 1L), c(1L, 2L), PACKAGE = "quadrix"))
      }),
    readDbfFileOLD = list(
      files = function() write_dbf("g.dbf", dbf_fields(c("NAME", "N"), c("C", "N"), c(4, 3)),
                                   list(c("a", "1"), c("b", "2"))),
      call = function() .Call("readDbfFileOLD", "g", PACKAGE = "quadrix")),
    pointInPolygonObj = list(
      files = function() NULL,
      call = function() .Call("pointInPolygonObj", c(1, 3), c(1, 1), square[, 1], square[, 2],
                              PACKAGE = "quadrix")),
    pointInPolygonFile = list(
      files = function() write_shp("g.shp", 5, list(rec_poly(square), rec_poly(square + 5))),
      call = function() .Call("pointInPolygonFile", "g", c(1, 6, 9), c(1, 6, 9), 1:2, c(2, 3),
                              PACKAGE = "quadrix")),
    linSample = list(
      files = function() write_shp("l.shp", 3, list(rec_poly(square, type = 3))),
      call = function() .Call("linSample", "l", c(2, 4), c(2, 4), 2, 2, 1L, 1, PACKAGE = "quadrix"),
      seed = 3),
    numLevels = list(
      files = function() write_points("p.shp", c(1, 3, 3.2, 9), c(5, 2, 2.1, 9)),
      call = function() .Call("numLevels", "p", 3L, 1L, NULL, 4L, 1:4, c(1, 2, 1, 1),
                              PACKAGE = "quadrix"),
      seed = 5),
    linSampleIRS = list(
      files = function() write_shp("l.shp", 3, list(rec_poly(square, type = 3), rec_poly(square + 3, type = 3))),
      call = function() .Call("linSampleIRS", "l", c(2, 9), c(1, 3), 1:2, c(8, 8), c(1, 1),
                              PACKAGE = "quadrix")),
    frameLevels = list(
      files = function() NULL,
      call = function() {
        fr <- list(type = 1L, x = c(1, 3, 3.2, 9), y = c(5, 2, 2.1, 9))
        out <- capture.output(r <- withr::with_seed(5, .Call("frameLevels", fr, 3L, 1L, NULL, 4L, 1:4,
                                                             c(1, 2, 1, 1), PACKAGE = "quadrix")))
        list(out, r)
      }),
    frameBox = list(
      files = function() NULL,
      call = function() .Call("frameBox", polygon_frame(square), 1:2, PACKAGE = "quadrix")),
    frameLinSample = list(
      files = function() NULL,
      call = function() withr::with_seed(3, .Call("frameLinSample", polygon_frame(square, 3L), c(2, 4),
                                                  c(2, 4), 2, 2, 1:2, c(1, 1), PACKAGE = "quadrix"))),
    framePointCells = list(
      files = function() NULL,
      call = function() {
        fr <- list(type = 1L, x = c(1, 3, NA, 9), y = c(5, 2, 2.1, 9))
        .Call("framePointCells", fr, c(5, 10, 5, 10), c(5, 5, 10, 10), 5, 5, c(1L, 2L, 4L),
              c(1L, 4L), PACKAGE = "quadrix")
      }),
    framePlacePoints = list(
      files = function() NULL,
      call = function() {
        fr <- list(type = 1L, x = c(1, 3, NA, 9, 4), y = c(5, 2, 2.1, 9, 4))
        withr::with_seed(4, .Call("framePlacePoints", fr, c(5, 10, 5, 10), c(5, 5, 10, 10), 5, 5, 1.5,
                                  NULL, c(1, 2, 1, 1, 1), c(1L, 1L, 4L), c(0.2, 1.1, 0.4),
                                  PACKAGE = "quadrix"))
      }),
    framePointGrid = list(
      files = function() NULL,
      call = function() {
        fr <- list(type = 1L, x = c(1, 3, 3.2, NA, 9), y = c(5, 2, 2.1, 4, 9))
        out <- capture.output(r <- withr::with_seed(5, .Call("framePointGrid", fr, 3L, 1L, NULL, 4L, NULL,
                                                             c(1, 2, 1, 1, 1), c(1, 2, 9, 9),
                                                             PACKAGE = "quadrix")))
        list(out, r)
      }),
    constantVector = list(
      files = function() NULL,
      call = function() {
        v <- .Call("constantVector", 0.25, 4, PACKAGE = "quadrix")
        e <- .Call("constantVector", FALSE, 3, PACKAGE = "quadrix")
        list(v[2], sum(e), v, e)
      }),
    constantValueOf = list(
      files = function() NULL,
      call = function() {
        v <- .Call("constantVector", 0.25, 4, PACKAGE = "quadrix")
        list(.Call("constantValueOf", v, PACKAGE = "quadrix"), .Call("constantValueOf", c(1, 2), PACKAGE = "quadrix"))
      }),
    framePositiveRecords = list(
      files = function() NULL,
      call = function() {
        .Call("framePositiveRecords", c(0, 2, 0.5, 1), c(FALSE, FALSE, TRUE, FALSE), PACKAGE = "quadrix")
      }),
    sfPointCoordinates = list(
      files = function() NULL,
      call = function() .Call("sfPointCoordinates", list(c(1, 2), c(NA_real_, NA), c(3, 4, 5), 6:7),
                              PACKAGE = "quadrix")),
    framePointInPolygon = list(
      files = function() NULL,
      call = function() .Call("framePointInPolygon", polygon_frame(square), c(1, 6, 9), c(1, 6, 9), 1:2,
                              c(2, 3), PACKAGE = "quadrix")),
    framePlacePolygons = list(
      files = function() NULL,
      call = function() .Call("framePlacePolygons", polygon_frame(square), c(2, 7), c(2, 7), 2, 2, 1:2,
                              c(2, 3), PACKAGE = "quadrix"),
      seed = 4),
    frameSizes = list(
      files = function() NULL,
      call = function() .Call("frameSizes", polygon_frame(square), PACKAGE = "quadrix")),
    readShapeFrame = list(
      files = function() write_shp("g.shp", 5, list(rec_poly(list(square, square[5:1, ] / 2)), rec_null(),
                                                    rec_poly(square[5:1, ] + 5))),
      call = function() .Call("readShapeFrame", "g.shp", PACKAGE = "quadrix")),
    rasterCorners = list(
      files = function() NULL,
      call = function() .Call("rasterCorners", c(0, 0, 10, 8), 2L, c(0.25, 0.5), PACKAGE = "quadrix")),
    rasterLevelStep = list(
      files = function() NULL,
      call = function() .Call("rasterLevelStep", c(0, 3, 1, 8), 2L, 1L, 4L, PACKAGE = "quadrix")),
    rasterWeighStart = list(
      files = function() NULL,
      call = function() raster_weigh_case()$pass),
    rasterWeighBlock = list(
      files = function() NULL,
      call = function() raster_weigh_case()$bad),
    rasterWeighResult = list(
      files = function() NULL,
      call = function() raster_weigh_case()$result),
    rasterPlaceStart = list(
      files = function() NULL,
      call = function() class(raster_place_case()$pass),
      seed = 3),
    rasterPlaceBlock = list(
      files = function() NULL,
      call = function() raster_place_case()$bad,
      seed = 3),
    rasterPlaceResult = list(
      files = function() NULL,
      call = function() raster_place_case()$result,
      seed = 3),
    readShapeFrame_failure = list(
      files = function() NULL,
      call = function() capture.output(r <- .Call("readShapeFrame", "none.shp", PACKAGE = "quadrix")),
      error = TRUE),
    frameCheck = list(
      files = function() NULL,
      # The square, a bow-tie and a square with a vertex that is not a number.
      call = function() .Call("frameCheck", list(type = 5L, x = c(square[, 1], 0, 2, 2, 0, 0, square[, 1]),
                                                 y = c(square[, 2], 0, 2, 0, 2, 0, NaN, square[-1, 2]),
                                                 part = c(0L, 5L, 10L), record = 0:3),
                              PACKAGE = "quadrix")),
    sfFrameCoordinates = list(
      files = function() NULL,
      # A line, an empty one, two lines; a polygon with a hole, a
      # multipolygon of an empty polygon and a counter-clockwise square.
      call = function() list(
        .Call("sfFrameCoordinates", list(square, matrix(numeric(0), 0, 2), list(square, square + 3)), FALSE,
              PACKAGE = "quadrix"),
        .Call("sfFrameCoordinates", list(list(square * 4, square + 1), list(list(), list(square[5:1, ]))), TRUE,
              PACKAGE = "quadrix"))),
    sfFeatureKinds = list(
      files = function() NULL,
      # A line, an empty point, a point, a polygon and a feature of no class.
      call = function() .Call("sfFeatureKinds", list(structure(square, class = c("XY", "LINESTRING", "sfg")),
                                                      structure(c(NA_real_, NA), class = c("XY", "POINT", "sfg")),
                                                      structure(c(1, 2), class = c("XY", "POINT", "sfg")),
                                                      structure(list(square), class = c("XY", "POLYGON", "sfg")),
                                                      1:3),
                              PACKAGE = "quadrix"))
  )
}

# The value of `expr` and the warnings raised while it ran: class, message,
# file, record and field of each.
with_warnings <- function(expr) {
  warned <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warned[[length(warned) + 1]] <<- list(class = class(w), message = conditionMessage(w), file = w$file,
                                          record = w$record, field = w$field)
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warned)
}

# The printed lines, the value (or the error message) and what `after`
# reads, with gctorture on during the call alone when `torture` is TRUE.
run_torture_case <- function(case, torture) {
  call <- function() {
    if (torture) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
    }
    case$call()
  }
  catching <- if (isTRUE(case$error)) function() tryCatch(call(), error = conditionMessage) else call
  seeded <- if (is.null(case$seed)) catching else function() withr::with_seed(case$seed, catching())
  out <- utils::capture.output(value <- seeded())
  list(out = out, value = value, after = if (!is.null(case$after)) case$after())
}

test_that("entry points build their results with every object protected", {
  skip_on_cran()
  for (name in names(torture_cases())) {
    case <- torture_cases()[[name]]
    local({
      local_workdir()
      case$files()
      normal <- run_torture_case(case, torture = FALSE)
      tortured <- run_torture_case(case, torture = TRUE)
      expect_identical(tortured, normal, info = name)
    })
  }
})

test_that("every entry point has a case above", {
  routines <- getDLLRegisteredRoutines("quadrix")
  entries <- c(names(routines$.Call), names(routines$.C))
  entries <- entries[!startsWith(entries, "quadrix_") | entries == "quadrix_perms"]
  covered <- unique(sub("_failure$", "", names(torture_cases())))
  expect_identical(setdiff(entries, covered), character(0))
})

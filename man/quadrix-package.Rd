\name{quadrix-package}
\alias{quadrix-package}
\alias{quadrix}
\docType{package}
\title{Spatially balanced samples of points, lines and polygons}
\description{
The native library of quadrix lays and refines the sampling grid over a
resource read from shapefiles, orders its cells hierarchically, places sample
points, and reads and writes shapefiles and their dBASE tables. Its entry
points are registered routines, called with \code{.Call} (and \code{.C} for
\code{ranho}).
}
\keyword{internal}

// The table of the library's entry points, registered with R under the names
// the package's R code calls them by: .Call("name", ..., PACKAGE = "quadrix")
// finds a routine through this table alone. Dynamic lookup is off and the
// library is built with hidden visibility, so nothing outside the table is
// reachable from R, and R_init_quadrix is the only symbol the library exports.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "r/frames.h"
#include "r/frameChecks.h"
#include "r/sfFrames.h"
#include "r/raster.h"
#include "r/design.h"
#include "r/entries.h"
#include "r/tableColumns.h"
#include "r/index.h"
#include "r/host.h"
#include "r/methods.h"
#include "testhooks.h"

// Through void (*)(void), the generic function pointer type, without a warning.
template <class F>
static DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}
#define CALLDEF(name, n) {#name, routine(&name), n}

static const R_CallMethodDef callEntries[] = {
    // grts
    CALLDEF(numLevels, 7),
    CALLDEF(getShapeBox, 2),
    CALLDEF(quadrix_buildWorkingShapefile, 3),
    CALLDEF(quadrix_holdWorkingShapefile, 1),
    CALLDEF(quadrix_cellWeights, 8),
    CALLDEF(quadrix_cellWeightsReference, 8),
    CALLDEF(quadrix_numLevelsReference, 7),

    // grtspts

    // grtslin
    CALLDEF(linSample, 7),
    CALLDEF(quadrix_lineLength, 2),
    CALLDEF(quadrix_linSampleReference, 7),

    // grtsarea
    CALLDEF(quadrix_clipPolygonArea, 3),
    CALLDEF(quadrix_clipEdge, 4),
    CALLDEF(pointInPolygonObj, 4),
    CALLDEF(pointInPolygonFile, 5),
    CALLDEF(quadrix_pintFcn, 8),
    CALLDEF(quadrix_pintFcnReference, 8),

    // irslin
    CALLDEF(linSampleIRS, 6),

    // frames
    CALLDEF(frameLevels, 7),
    CALLDEF(frameBox, 2),
    CALLDEF(frameLinSample, 7),
    CALLDEF(framePointCells, 7),
    CALLDEF(framePlacePoints, 10),
    CALLDEF(framePointGrid, 8),
    CALLDEF(constantVector, 2),
    CALLDEF(constantValueOf, 1),
    CALLDEF(framePositiveRecords, 2),
    CALLDEF(sfPointCoordinates, 1),
    CALLDEF(framePointInPolygon, 5),
    CALLDEF(quadrix_framePointInPolygonReference, 5),
    CALLDEF(framePlacePolygons, 7),
    CALLDEF(frameSizes, 1),
    CALLDEF(readShapeFrame, 1),
    CALLDEF(tableColumns, 1),
    CALLDEF(tableColumnSource, 1),
    CALLDEF(tableRows, 3),
    CALLDEF(frameCheck, 1),
    CALLDEF(sfFrameCoordinates, 2),
    CALLDEF(sfFeatureKinds, 1),

    // the spatial index
    CALLDEF(quadrix_nearestPoints, 7),
    CALLDEF(quadrix_withinRadius, 5),
    CALLDEF(quadrix_pointTree, 2),
    CALLDEF(quadrix_treeFits, 5),
    CALLDEF(quadrix_treeAllFinite, 1),
    CALLDEF(quadrix_treeNearest, 5),
    CALLDEF(quadrix_legacyLower, 7),

    // raster
    CALLDEF(rasterCorners, 3),
    CALLDEF(rasterLevelStep, 4),
    CALLDEF(rasterWeighStart, 5),
    CALLDEF(rasterWeighBlock, 6),
    CALLDEF(rasterWeighResult, 1),
    CALLDEF(rasterPlaceStart, 5),
    CALLDEF(rasterPlaceBlock, 6),
    CALLDEF(rasterPlaceResult, 1),

    // the local pivotal and local cube methods
    CALLDEF(quadrix_localPivotal, 3),
    CALLDEF(quadrix_localCube, 4),

    // strata
    CALLDEF(strataGroups, 6),
    CALLDEF(spacedWalk, 6),
    CALLDEF(frameStrataSites, 8),
    CALLDEF(overSampleWeights, 4),
    CALLDEF(strataDensities, 3),

    // pickGridCells
    CALLDEF(pickGridCells, 2),

    // ranho
    CALLDEF(constructAddr, 5),
    CALLDEF(hierarchicalCellOrder, 2),
    CALLDEF(designThreadCount, 0),
    CALLDEF(quadrix_perms, 0),
    CALLDEF(quadrix_interruptOffThread, 0),
    CALLDEF(quadrix_designNotes, 1),

    // shapeParser
    CALLDEF(readShapeFile, 1),
    CALLDEF(readShapeMap, 2),
    CALLDEF(readShapeFilePts, 1),
    CALLDEF(getRecordShapeSizes, 1),
    CALLDEF(getPartAreas, 0),
    CALLDEF(writeShapeFile, 6),
    CALLDEF(writePointFiles, 6),
    CALLDEF(quadrix_readEndian, 1),
    CALLDEF(quadrix_parseHeader, 1),
    CALLDEF(quadrix_parseRecords, 2),

    // dbfFileParser
    CALLDEF(readDbfFile, 1),
    CALLDEF(readDbfTable, 1),
    CALLDEF(readDbfFileOLD, 1),
    CALLDEF(readAttributeTable, 1),
    CALLDEF(quadrix_parseDbf, 2),

    {nullptr, nullptr, 0}};

// ranho rewrites the address strings in place: a character vector and its count.
static R_NativePrimitiveArgType ranhoTypes[] = {STRSXP, INTSXP};

static const R_CMethodDef cEntries[] = {
    {"ranho", routine(&ranho), 2, ranhoTypes},
    {nullptr, nullptr, 0, nullptr}};

extern "C" attribute_visible void R_init_quadrix(DllInfo* dll) {
  installHostHooks();
  R_registerRoutines(dll, cEntries, callEntries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  registerFrameClasses(dll);
  registerTableClasses(dll);
}

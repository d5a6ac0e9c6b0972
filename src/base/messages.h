// The texts of the library: every line a native routine prints or hands
// back, every message of a condition it raises, in one table, so that a text
// shared by several routines exists once and no unit keeps a copy. One
// entry a line, however long, so that the table reads as a list.
#ifndef QUADRIX_BASE_MESSAGES_H
#define QUADRIX_BASE_MESSAGES_H

namespace text {

// ---- What the native routines print ------------------------------------------
//
// The routines of the file interface print these lines on the console, and
// the routines of the design path hand them back as their notes, warnings
// and failures. The texts, spellings included ("Occured", "Erro: "), are the
// interface: callers and tests match them byte for byte.

// dBASE tables
inline constexpr const char* deletedRecord = "Warning: Encountered deleted record.\n";
// The "Error: " prefix carries meaning: Printed in rcall.h sorts lines by it, and one such line
// makes productEntry fail the call even when the body returned a value. The closing newline
// matters too, since linesOf splits there and a text without it would run into the next one
// printed.
inline constexpr const char* allocatingDbfParser = "Error: Allocating memory in dbfFileParser\n";
// The first %s is the code page and the second is where the text was found. The "Warning: " prefix
// puts the line among the warnings, so on its own it does not stop the call.
inline constexpr const char* cannotConvert = "Warning: Cannot convert text of code page %s in %s; it is read as it stands.\n";
// Takes the name, then rows, then records. %llu needs an unsigned long long, so a count of another
// integer type must be cast first. With 9 and 10 it reads "has 9 rows but the main file has 10
// records".
inline constexpr const char* rowCount = "Warning: %s has %llu rows but the main file has %llu records.\n";
inline constexpr const char* readingDbfHeader = "Error: Reading dbf file header in C function.\n";
inline constexpr const char* readingFields = "Error: Reading dbf fields in C function.\n";
inline constexpr const char* fieldCount = "Error: Multiple .dbf files have varying number of fields.\n";
inline constexpr const char* fieldNames = "Error: Multiple .dbf files have varying field names.\n";
inline constexpr const char* tooManyFields = "Error: Too many fields for dbf file.\n";
inline constexpr const char* inDbfFileParser = "Error: Occurred in dbfFileParser\n";
inline constexpr const char* invalidFieldType = "Error: Invalid field type for dbf file.\n";
inline constexpr const char* recordsTooLong = "Error: Records too long for dbf file.\n";

// main files
inline constexpr const char* allocatingShapeParser = "Error: Allocating memory in shapeParser\n";
inline constexpr const char* readingMainHeader = "Error: Reading main file header in C function.\n";
inline constexpr const char* unrecognizedType = "Error: Unrecognized shape type.\n";
inline constexpr const char* noMainFile = "Error: Couldn't find a .shp file.\n";
inline constexpr const char* openingShapeFile = "Error: Opening shape file in C function.\n";
inline constexpr const char* readingShapeFile = "Error: Reading shape file in shapeParser\n";
inline constexpr const char* mixedTypes = "Error: Multiple shape files have different shape types.\n";
inline constexpr const char* inReadShapeFile = "Error: Occured in readShapeFile() in shapeParser\n";
inline constexpr const char* ignoringNull = "Warning: Ignoring Null shape.\n";
inline constexpr const char* invalidTypeIn = "Error: Invalid shape type found in %s.\n";
// Ends in a comma because the sentence goes on in forRecordShapeSizes, which has to be printed
// right after it.
inline constexpr const char* mustBePolyOrLine = "Error: Shape type must be polygons or polylines,\n";
// Second half of the sentence begun in mustBePolyOrLine. It repeats the prefix because lines are
// sorted one by one; without it this half would be filed as a note.
inline constexpr const char* forRecordShapeSizes = "Error: for getRecordShapeSizes().\n";
inline constexpr const char* readingPoly = "Error: Reading polygon or polyline data from file in C function.\n";
inline constexpr const char* mustBePolygons = "Error: Shape type must be polygons.\n";
inline constexpr const char* inPartAreas = "Error: Occurred in getPartAreas() in shapeParser.\n";
inline constexpr const char* readingPointFile = "Error: Reading shape file.\n";
inline constexpr const char* occurredShapeParser = "Error: Occurred in shapeParser\n";

// grid design and placement
inline constexpr const char* allocatingGrtslin = "Error: Allocating memory in grtslin\n";
inline constexpr const char* readingGrtslinCells = "Error: reading shape file in grtslin\n";
inline constexpr const char* readingShapeFileC = "Error: Reading shape file in C function.\n";
inline constexpr const char* occuredLinSample = "Error: Occured in linSample() in grtslin\n";
inline constexpr const char* allocatingGrtsarea = "Error: Allocating memory in grtsarea\n";
// Two lines in one constant, so one print gives two entries in Printed. Each half has its own
// prefix, which keeps both among the errors.
inline constexpr const char* readingGrtsarea = "Error: Reading from shape file.\nError: Occurred in grtsarea\n";
inline constexpr const char* occuredPointInPolygonFile = "Error: Occured in pointInPolygonFile() in grtsarea\n";
inline constexpr const char* insideShapeCall = "Error: In C call to insideShape in grtsarea\n";
inline constexpr const char* insideShapeFcn = "Error: insideShape() function.\n";
inline constexpr const char* occurredGrtsarea = "Error: Occurred in grtsarea\n";
inline constexpr const char* allocatingRanho = "Error: Allocating memory in ranho\n";
// Printed tests for this shorter prefix separately and takes off 6 characters rather than 7. A
// prefix that matches neither test would turn the line into a note, and the call would no longer
// count as failed because of it. %d takes an int.
inline constexpr const char* invalidDigit = "Erro: Invalid value in constructAddr. %d\n";
inline constexpr const char* allocatingIrslin = "Error: Allocating memory in irslin\n";
inline constexpr const char* readingShapefileC = "Error: Reading shapefile in C function.\n";
// With no prefix the line is sorted as a note. The space before the newline belongs to the text
// and survives the splitting, so level 3 gives the note "Initial number of levels: 3 " with its
// trailing blank.
inline constexpr const char* initialLevels = "Initial number of levels: %i \n";
// Takes two ints, the level asked for and then the limit: 12 and 11 read "levels 12 is above the
// maximum of 11".
inline constexpr const char* aboveMaximum = "Error: Initial number of levels %i is above the maximum of %i in numLevels()\n";
inline constexpr const char* occuredGrts = "Error: Occured in grts\n";
inline constexpr const char* currentLevels = "Current number of levels: %i \n";
inline constexpr const char* allocatingGrts = "Error: Allocating memory in grts.\n";
inline constexpr const char* invalidShapeBox = "Error: Invalid shape box in numLevels()\n";
inline constexpr const char* invalidShapeTypeLevels = "Error: Invalid shape type in numLevels()\n";
// The parentheses are in the text, so the argument is the bare function name: "numLevels" gives
// "In numLevels() in grts".
inline constexpr const char* inGrtsFunction = "Error: In %s() in grts\n";
inline constexpr const char* finalLevels = "Final number of levels: %i \n";
// The working shapefile of numLevels, then that of getShapeBox and linSampleIRS.
inline constexpr const char* creatingTemporaryShpFile = "Error: Creating temporary .shp file %s.\n";
inline constexpr const char* occuredNumLevels = "Error: Occured in numLevels() in grts\n";
// This and the next lines hold several near twins that differ in a word or in "shape file" against
// "shapefile". Because the texts are matched byte for byte, they cannot be merged or swapped for
// one another.
inline constexpr const char* creatingTempShapeFile = "Error: Creating new shape temp shape file.\n";
inline constexpr const char* combiningShapeFiles = "Error: Combining multiple shape files.\n";
inline constexpr const char* creatingTemporaryShapefile = "Error: Creating temporary shapefile %s.\n";
inline constexpr const char* creatingShapefileBox = "Error: Creating temporary shapefile.\n";
inline constexpr const char* combiningShapefiles = "Error: Combining multiple shapefiles.\n";
inline constexpr const char* openingShapefileC = "Error: Opening shapefile in C function.\n";
// A progress note, not a warning, even when the first number is below the second. Both are ints,
// sites placed and then sites wanted: "Sites placed: 40 of 50".
inline constexpr const char* sitesPlaced = "Sites placed: %d of %d\n";
inline constexpr const char* allocatingGrtspts = "Error: Allocating memory in grtspts\n";
inline constexpr const char* readingGrtspts = "Error: Reading .shp file in grtspts\n";
inline constexpr const char* readingGrts = "Error: Reading shape file in grts\n";
// The word "file" follows the slot, so the argument should be a name or an extension that reads
// well before it.
inline constexpr const char* openingNamedFile = "Error: Opening %s file in C function.\n";
inline constexpr const char* readingNamedHeader = "Error: Reading %s file header in C function.\n";
inline constexpr const char* writingWorkingShp = "Error: Writing to new .shp file\n";
inline constexpr const char* occuredInt = "Error: Occured int grts\n";
inline constexpr const char* varyingTypes = "Error: Multiple shape files with varying shape types.\n";
// Differs from creatingTemporaryShpFile only in its spelling, which is enough to make them two
// separate texts for whoever matches the bytes.
inline constexpr const char* creatingTemporaryShp = "Error: Creaeting temporary .shp file %s.\n";

// the R glue
inline constexpr const char* noMainFileHere = "Error: Couldn't find a .shp file in working directory.\n";
inline constexpr const char* noMainFileDbf = "Error: Couldn't find any .shp file in current directory.\n";
inline constexpr const char* readingPoints = "Error: Reading point data from file in C function.\n";
inline constexpr const char* noTableFor = "Error: Couldn't find .dbf file for %s\n";
inline constexpr const char* openingTable = "Error: Opening dbf file in C function.\n";
// Lines to be printed in index order, the finding first and the requirement second. The bound is
// part of the declaration: an extra line without a larger bound does not compile, while a missing
// one would leave a null pointer at the end.
inline constexpr const char* notPointTypes[2] = {
    "Error: Invalid shape type in readShpFilesPts().\n",
    "Error: Function only works with point shape types.\n"};
// One sentence over two lines, hence the comma at the end of the first; printed in the other order
// it would not read.
inline constexpr const char* noPointFiles[2] = {
    "Error: No point shape files found for readShpFilesPts(),\n",
    "Error: In current working directory.\n"};
inline constexpr const char* inReadDbf = "Error: Occured in readDbfFile().\n";
// Longer than inReadDbf, as it also names the unit; the two are not interchangeable.
inline constexpr const char* joinContext = "Error: Occured in readDbfFile() in dbfFileParser\n";
// Cause, advice and place, in that order. The first line has the same bytes as openingShapeFile
// and the last the same as inReadDbf, so a change to either of those texts has to be made here as
// well.
inline constexpr const char* openingMainForDbf[3] = {
    "Error: Opening shape file in C function.\n",
    "Error: Make sure there is a corresponding .shp file for the specified .dbf file.\n",
    "Error: Occured in readDbfFile().\n"};
inline constexpr const char* mainHeaderForDbf = "Error: Reading .shp file header in C function.\n";
inline constexpr const char* noTable = "Error: Couldn't find a .dbf file.\n";
// Unlike rowCount it names no file and speaks of the tables and main files together. Rows come
// first, then records, both as unsigned long long.
inline constexpr const char* rowsDiffer = "Warning: The .dbf files have %llu rows but the main files have %llu records.\n";
inline constexpr const char* writingShapeFileC = "Error: Writing to shape file in C function.\n";
inline constexpr const char* occuredShapeParser = "Error: Occured in shapeParser\n";
inline constexpr const char* creatingShapeFile = "Error: Creating shape file to write to in C function.\n";
inline constexpr const char* openingProjection = "Error: Opening projection file in C function.\n";
inline constexpr const char* creatingProjection = "Error: Creating .prj file to write to in C function.\n";
inline constexpr const char* creatingDbf = "Error: Creating dbf file to write to in C function.\n";
inline constexpr const char* writingDbf = "Error: Writing dbf file in dbfFileParser\n";
inline constexpr const char* creatingCpg = "Error: Creating .cpg file to write to in C function.\n";
inline constexpr const char* writingCpg = "Error: Writing .cpg file in dbfFileParser\n";
inline constexpr const char* allocatingCells = "Error: Allocating memory in pickGridCells.\n";

// ---- The conditions of the product readers and writers -------------------------
//
// Each names the file by its base name (the first %s) and says what to do;
// the R glue raises it as a condition of the class its status names.

// dBASE tables
inline constexpr const char* cannotOpen = "cannot open %s: %s.";
inline constexpr const char* notDbfHeader = "%s is not a dBASE table: its header is cut short or damaged.";
inline constexpr const char* notDbfDescriptors = "%s is not a dBASE table: its field descriptors are cut short.";
// The type goes into a %s, so it must be passed as a terminated string and not as a single char.
// The list in parentheses has to be kept in step with the types the reader accepts.
inline constexpr const char* unknownFieldType = "%s: field %s has type '%s', which is not a dBASE type read here (C, N, F, L, D, M); it is read as text.";
// The counts are %s, so they must be turned into text beforehand; passing an integer is undefined
// behaviour. The number of records held is given twice: a header of 10 and a file of 7 needs the
// name, "10", "7", "7".
inline constexpr const char* fewerTableRecords = "%s: the header counts %s records but the file holds %s; the %s there are read.";

// grid design and placement
inline constexpr const char* shortMainHeader = "%s is not a shapefile: its 100-byte header is cut short (%s bytes).";
// Three slots: the file, the kind of shape, and the file again inside a piece of R code the user
// can copy. The inner quotes are escaped for C++ and come out as plain quotes.
inline constexpr const char* multiPoint = "%s holds %s shapes, which quadrix does not read: cast them to POINT first, with sf::st_cast(sf::st_read(\"%s\"), \"POINT\").";
// Here the kind of shape is fixed in the text, so there are only two slots, and both take the
// file.
inline constexpr const char* multiPatch = "%s holds MultiPatch shapes (3-D surfaces), which quadrix does not read: turn them into polygons first, with sf::st_cast(sf::st_read(\"%s\"), \"MULTIPOLYGON\").";
// The type is a %d and takes an int, unlike the counts around it, which are passed as text.
inline constexpr const char* otherType = "%s has shape type %d in its header, which is not a type of points, lines or polygons; the file may be damaged.";
inline constexpr const char* recordType = "%s: record %s is a %s record, but the header says the file holds %s records; the file is damaged or mixes shape types, and is not read.";
// The counterpart of recordType for a record type given by its code. Only the third slot is an
// int; the type from the header is still a name in the fourth, so the argument lists of the two
// texts cannot be exchanged.
inline constexpr const char* recordTypeNumber = "%s: record %s has shape type %d, but the header says the file holds %s records; the file is damaged or mixes shape types, and is not read.";
// The bytes needed come before the bytes left, for example "needs 136 bytes, 100 left".
inline constexpr const char* cutShort = "%s: record %s is cut short (needs %s bytes, %s left); the file may be truncated.";
// The length is given in 16-bit words, the unit of the shapefile format, and not in bytes as in
// the neighbouring texts: 50 bytes are 25 words.
inline constexpr const char* badLength = "%s: record %s has a content length of %s words, which no record has; the file is damaged.";
// Slots in order: file, record, parts, vertices, bytes. The claimed counts come from the record
// itself, so they need checking against its size before anything is allocated or read by them.
inline constexpr const char* recordCounts = "%s: record %s claims %s parts and %s vertices, more than its %s bytes hold; the file is damaged.";
inline constexpr const char* partStarts = "%s: record %s has part starts that do not rise within its %s vertices; the file is damaged.";
inline constexpr const char* shortPoint = "%s: record %s holds %s bytes, too few for a point; the file is damaged.";
// Names the record at which the limit was met; frameMemory is the form for when no record can be
// given.
inline constexpr const char* frameTooLarge = "%s: the frame is too large to hold (at record %s).";
inline constexpr const char* frameMemory = "%s: the frame is too large to hold in memory.";
inline constexpr const char* unreadable = "%s cannot be read past record %s: %s.";
// The third slot carries both the plural and the verb, with its own leading space: " has" for one
// record, "s have" for several. The fifth is then "is" or "are". Three records read "3 records
// have vertices but no part (the first is record 8) and are read as empty."
inline constexpr const char* noParts = "%s: %s record%s vertices but no part (the first is record %s) and %s read as empty.";

// the R glue
inline constexpr const char* notNumbers = "%s: field %s holds %s value%s that %s not a number (the first, \"%s\", in record %s); read as NA.";
inline constexpr const char* notDates = "%s: field %s holds %s value%s that %s not a date YYYYMMDD (the first, \"%s\", in record %s); read as NA.";
inline constexpr const char* tableChanged = "%s has changed since the frame was read from it: prepare the frame again with design_frame().";
// The third slot holds plural and verb together, as in noParts: " is" for one record, "s are" for
// more.
inline constexpr const char* deletedRecords = "%s: %s record%s marked deleted (the first is record %s) and read as the others.";
// Promises that existing files are untouched, so it fits only a failure that comes before any of
// them has been replaced. The same holds for writeMemory.
inline constexpr const char* cannotWrite = "cannot write %s: %s; the files there are left as they were.";
inline constexpr const char* cannotReadProjection = "cannot read the projection file %s: %s.";
// Makes no promise about the files already there, which sets it apart from cannotWrite.
inline constexpr const char* cannotReplace = "cannot replace %s: %s.";
inline constexpr const char* writeMemory = "cannot write %s: out of memory; the files there are left as they were.";
inline constexpr const char* notDbfPlan = "the sample cannot be written as a dBASE table (too many columns or records too long).";
// The first slot is a column, not a file, and the place is a row. The third takes " is" or "s
// are", the fourth "is" or "are". The limit counts bytes and not characters: 200 characters of two
// bytes each make 400 and are over it.
inline constexpr const char* textCut = "column '%s': %s text%s longer than the 255 bytes a dBASE field holds and %s cut when written (the first in row %s).";

// ---- Wrong arguments ---------------------------------------------------------------
//
// What follows the argument's name in a quadrix_argument_error: "argument
// 'x' must be ...".

// the R glue
inline constexpr const char* notFrame = "must be a frame list with elements \"type\", \"x\", \"y\", \"part\" and \"record\"";
inline constexpr const char* frameType = "element \"type\" must be 1 (points), 3 (lines) or 5 (polygons)";
inline constexpr const char* xyDouble = "elements \"x\" and \"y\" must be double vectors";
inline constexpr const char* xyLength = "elements \"x\" and \"y\" must have the same length";
inline constexpr const char* tooManyVertices = "has too many vertices";
inline constexpr const char* pointsNoParts = "elements \"part\" and \"record\" must be NULL for points";
inline constexpr const char* partInteger = "element \"part\" must be an integer vector";
// The extra value closes the last record: the values are offsets into "part", and a record's parts
// lie between its own offset and the next. Two records of 2 and 1 parts need 0, 2, 3.
inline constexpr const char* recordInteger = "element \"record\" must be an integer vector of one value more than the number of records";
inline constexpr const char* partIncreasing = "element \"part\" must hold increasing vertex indices within \"x\"";
// Equal neighbours are allowed here, which is how a record without parts is expressed; part
// starts, by contrast, have to increase.
inline constexpr const char* recordNondecreasing = "element \"record\" must be nondecreasing within 0..length(part)";
// Positions count from 1 as in R, so C++ code must subtract 1 before indexing, whereas the offsets
// in "record" start from 0.
inline constexpr const char* recordPositions = "must hold record positions from 1 to the number of records";
inline constexpr const char* linesOrPolygonsFrame = "must be a frame of lines or polygons";
inline constexpr const char* pointsFrame = "must be a frame of points";
inline constexpr const char* squareGrid = "must hold the cells of a square grid";
inline constexpr const char* cellNumbers = "must hold cell numbers of the grid";
inline constexpr const char* pointsOnly = "may be NULL only for a frame of points";
inline constexpr const char* pointList = "must be a list of numeric points";
inline constexpr const char* boxOfFour = "must be NULL or a double vector of four values";
inline constexpr const char* boxWithoutIds = "may be given only with NULL ids or negative ids";
inline constexpr const char* groupSizes = "must be NULL or hold one double for each of 'names'";
inline constexpr const char* leftOutIds =
    "must be record positions, or all negative: the records left out, rising";
// The weights are counted over the whole frame, including the records left out: with 10 records of
// which 2 are dropped, 10 weights are still needed.
inline constexpr const char* leftOutWeights =
    "must be NULL or one weight for every record when 'ids' are negative";
inline constexpr const char* wholeLength = "must be a whole number of at least 0";
inline constexpr const char* oneValue = "must be one double or logical value";
inline constexpr const char* flagPerWeight = "must be one logical value per weight";
inline constexpr const char* geometryList = "must be a list of sf lines or polygons";
inline constexpr const char* tooManyParts = "has too many lines or rings";
inline constexpr const char* polygonsFlag = "must be TRUE or FALSE";
inline constexpr const char* featureList = "must be a list of sf features";
inline constexpr const char* sampleSizeMin = "must be at least 1";
// NULL is accepted here but not by maxLevRange; the numeric range is the same in both and should
// be changed together.
inline constexpr const char* startLevRange = "must be NULL or a level from 0 to 30";
inline constexpr const char* maxLevRange = "must be a level from 0 to 30";
inline constexpr const char* notNegative = "must not be negative";
inline constexpr const char* notEmpty = "must not be empty";
inline constexpr const char* notNA = "must not be NA";
// Already names its argument, so passing it to argError would name one twice. It ends in a blank
// because the number of the point and then countsEnd are appended: "argument 'v' never reaches
// sample point 5: its counts must end at n or above".
inline constexpr const char* neverReaches = "argument 'v' never reaches sample point ";
inline constexpr const char* countsEnd = ": its counts must end at n or above";
// A whole message about an option rather than an argument, so it is thrown as it stands and not
// through argError.
inline constexpr const char* threadsOption = "option 'quadrix.threads' must be a whole number from 1 to 64";
inline constexpr const char* sideMin = "must be at least 2";
// The upper end depends on the grid: with a side of 4 the cells run from 1 to 16.
inline constexpr const char* cellsInGrid = "must hold cell numbers from 1 to side^2";
inline constexpr const char* fourDoubles = "must be a double vector of four values";
inline constexpr const char* rasterPass = "must be a pass started by this session";
inline constexpr const char* gridList = "must be a list of grids";
inline constexpr const char* blockLayers = "must give the places in the block of the weighing layer and of the stratum layer";
inline constexpr const char* increasingCells = "must be NULL or increasing cell numbers";
inline constexpr const char* centrePerRow = "must hold one centre per row of the block";

// the strata drawn at once
inline constexpr const char* frameWeights = "must hold one double for each record of the frame";
// The last offset closes the last group, as with "record" in a frame: two strata of 4 and 6
// records need 0, 4, 10.
inline constexpr const char* groupStarts = "must hold one offset into 'order' more than 'sizes' has values, rising from 0";
// Two conditions in one text: one code per record, and totals that agree with the offsets. With
// starts 0, 4, 10 the first stratum must occur 4 times and the second 6 times.
inline constexpr const char* recordCodes = "must hold the stratum of each record of the frame, as many of each as 'starts' counts";
inline constexpr const char* recordWeights = "must hold one double for each value of 'stratum'";
inline constexpr const char* siteSizes = "must hold a whole number of at least 1 for each stratum";
inline constexpr const char* strataRange = "must be strata first .. last, 1 <= first <= last <= the number of strata";
// Refuses NA, whereas stratumValues asks only for the type.
inline constexpr const char* stratumNames = "must be a character vector without NA";
inline constexpr const char* stratumValues = "must be a character vector";
inline constexpr const char* takenRecords = "must hold records, from 1 to the length of 'rel'";

// the test routines
inline constexpr const char* rawBytes = "argument 'bytes' must be a raw vector of length 4";
inline constexpr const char* openPath = "cannot open 'path'";
inline constexpr const char* createPath = "cannot create 'path'";
inline constexpr const char* createDump = "cannot create 'dumpTo'";
inline constexpr const char* pathHeader = "cannot read the header of 'path'";
inline constexpr const char* createWorking = "cannot create the working shapefile";
// Both coordinates of the lower corner come first, then both of the upper one, not the two x
// values followed by the two y values.
inline constexpr const char* holdsBox = "must hold xmin, ymin, xmax, ymax";
inline constexpr const char* asLongAsX = "must be as long as 'x'";
inline constexpr const char* asLongAsKx = "must be as long as 'kx'";
inline constexpr const char* holdsPoint = "must hold x, y";
inline constexpr const char* holdsSegment = "must hold x1, y1, x2, y2";
inline constexpr const char* referenceKind = "must be \"cWtFcn\", \"lintFcn\" or \"areaIntersection\"";

}  // namespace text

#endif

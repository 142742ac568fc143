#pragma once
// A measurement data file read whole into columns of numbers, in the form
// the NeXus writer stores: a grid (one or two axes, Y rows of X points, one
// or more values per point) or a table of rows (the instructed plan's
// layout). Readings that are no number, the file's missing value and points
// the file does not reach (a stopped run) are NaN with their mask set.
#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

namespace orv::nexus {

// The most values a file may hold in memory here (and that a .nxs may declare).
inline constexpr int64_t kMaxValues = int64_t{1} << 27;

// A data file's numbers are never NaN: NaN marks a missing point.
struct Column {
    std::vector<double> values;
};

struct DataTable {
    enum class Layout { Grid, Rows };
    Layout layout = Layout::Grid;
    std::string version;  // "Orv2_Range", "Orv2_Excel", or "csv" for the older layout
    std::string header;   // the header lines as they stand (UTF-8, CR LF kept)
    std::string footer;   // everything after the data lines (UTF-8)
    std::string comment, configFile, meterName, instructionFile;
    bool hasDate = false;
    DateTime date{};
    bool hasTimes = false;  // the footer gave start, end and duration
    TimeOfDay start{}, end{}, duration{};
    bool hasHole = false;  // the header names a missing value
    double hole = 0;
    int32_t valuesPerPoint = 1;
    std::vector<std::string> labels;  // column headings, "Data" left out

    // Grid: axes 1 or 2; Y rows of X points (Y is 1 for one axis).
    int32_t axes = 0;
    int32_t xPoint = 0, yPoint = 0;
    double xRange = 0, xPitch = 0, yRange = 0, yPitch = 0;
    std::string xUnit, yUnit;
    std::vector<double> x, y;  // positions: the file's, where its lines give them
    int64_t linesRead = 0;
    // Every line's positions, only when asked for (raw samples: each has its own).
    std::vector<double> xAll, yAll;

    // Rows: one column per position column, then the values.
    std::vector<Column> positions;
    int64_t rows = 0;

    std::vector<Column> data;  // per value of a point: Y x X (grid) or rows

    // Readings (and, in rows, positions) that are no number, as the file
    // gives them: at line * width + field, width the values of a line
    // (grid) or its fields (rows). The file's missing value is not among them.
    std::vector<int64_t> textIndex;
    std::vector<std::string> textValue;
};

// Reads a .ovd (either layout) or an older .csv data file. keepAllPositions:
// also fill xAll / yAll. Throws OrvError with the reason.
DataTable ReadDataTable(const std::string& path, bool keepAllPositions = false);

// Positions as the data file writes them for index i of a pitch (15 digits).
double GridPosition(int64_t index, double pitch);

}  // namespace orv::nexus

#pragma once
// A measurement data file (.ovd) read back and rewritten: its header, its
// grid of one value per point, reordering of the lines and smoothing along X.
//
// Files are Shift_JIS with CR LF. Rewrites never touch a file under its final
// name until the new text is complete and on the disk: a failure leaves the
// source as it was and no half-written destination.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Variant.h"

namespace orv {

// Rows 0..rows-1 (Y), columns 0..cols-1 (X), row by row.
struct DataGrid {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> values;

    void Resize(int32_t r, int32_t c) {
        rows = r;
        cols = c;
        values.assign(static_cast<size_t>(r) * static_cast<size_t>(c), 0.0);
    }
    double& at(int32_t y, int32_t x) { return values[static_cast<size_t>(y) * cols + x]; }
    double at(int32_t y, int32_t x) const { return values[static_cast<size_t>(y) * cols + x]; }
    double* row(int32_t y) { return values.data() + static_cast<size_t>(y) * cols; }
};

class CDataFile {
  public:
    static constexpr double kDefaultHoleValue = -1E+308;

    // Parse the header only.
    bool ReadHeader(const std::string& fileName);
    // Parse the header, then the grid (sized here from the header: XPoint
    // columns, YPoint rows) and the footer times.
    bool ReadData(const std::string& fileName, DataGrid& grid);
    // Write the held header with this grid (XPoint x YPoint) as a file of one
    // value per point, positions index x pitch. Replaces an existing file.
    bool WriteToFile(const std::string& fileName, const DataGrid& grid);
    // Rewrite a two-axis file in place with its lines reordered and, when
    // exchangeXY, its axes swapped.
    bool ReformData(const std::string& sourceFile, bool reverseX, bool reverseY, bool exchangeXY);
    // Write a copy of the source smoothed along X row by row (average first,
    // then median); both windows 0 copy the file byte for byte.
    bool DoFilter(const std::string& sourceFile, const std::string& destFile, int16_t averageWindow,
                  int16_t medianWindow);
    // DoFilter, then ReformData on the destination with these flags, with
    // one reading of the source and one writing of the destination: the
    // destination ends with the bytes the two calls give, and a failure
    // gives their message.
    bool FilterAndReform(const std::string& sourceFile, const std::string& destFile,
                         int16_t averageWindow, int16_t medianWindow, bool reverseX, bool reverseY,
                         bool exchangeXY);

    // Whether a two-axis grid that ends early after whole rows (a scan
    // stopped midway) is read as the rows it holds, the second axis's range
    // cut to them. Off by default: such a grid is too short and fails.
    void SetWholeRowsSuffice(bool v) { wholeRowsSuffice_ = v; }

    const std::string& ConfigFileName() const { return configFileName_; }
    const DateTime& MeasureDate() const { return measureDate_; }
    const std::string& Comment() const { return comment_; }
    int16_t AxesCount() const { return axesCount_; }
    double XRange() const { return xRange_; }
    double XPitch() const { return xPitch_; }
    const std::string& XUnit() const { return xUnit_; }
    double YRange() const { return yRange_; }
    double YPitch() const { return yPitch_; }
    const std::string& YUnit() const { return yUnit_; }
    int32_t XPoint() const { return xPoint_; }
    int32_t YPoint() const { return yPoint_; }
    const std::string& MeterName() const { return meterName_; }
    double HoleValue() const { return holeValue_; }
    // Values per point as "[測定データ]" declares them (1 when absent).
    int32_t DataCount() const { return dataCount_; }
    const TimeOfDay& StartTime() const { return startTime_; }
    const TimeOfDay& FinTime() const { return finTime_; }
    const TimeOfDay& MeasureTime() const { return measureTime_; }
    const std::string& ErrMsg() const { return errMsg_; }

  private:
    // Storage for the grid Load reads: rows x cols values, row by row.
    using Cells = std::function<double*(int32_t rows, int32_t cols)>;
    void Reset();
    void Load(const std::string& fileName, const Cells* cells);
    void WriteGrid(const std::string& fileName, const std::string& workName, const double* values,
                   int order, bool exchange, bool asReadBack);
    bool CheckSource(const char* op, const std::string& sourceFile, const std::string& other,
                     const char* sameText);
    bool ReadFiltered(const std::string& sourceFile, int16_t averageWindow, int16_t medianWindow,
                      class LargeDoubles& values);
    bool HeaderReadsBack() const;

    std::string configFileName_;
    DateTime measureDate_{};
    std::string comment_;
    int16_t axesCount_ = 0;
    double xRange_ = 0, xPitch_ = 0, yRange_ = 0, yPitch_ = 0;
    std::string xUnit_, yUnit_;
    int32_t xPoint_ = 0, yPoint_ = 0;
    std::string meterName_;
    double holeValue_ = kDefaultHoleValue;
    int32_t dataCount_ = 1;
    TimeOfDay startTime_{}, finTime_{}, measureTime_{};
    std::string errMsg_;
    bool wholeRowsSuffice_ = false;
};

// "h:m:s" without leading zeros (9:5:3), as the footer holds times.
std::string FormatHms(const TimeOfDay& t);
// Reads "h:m:s" (also "h:m"); false when the text is no such time.
bool ParseHms(const std::string& text, TimeOfDay& out);

}  // namespace orv

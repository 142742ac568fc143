#pragma once
// Readers of the two data file kinds OrvChart converts: the measurement data
// file (.ovd, one or two axes) and the older comma-separated layout (.csv,
// keys with a trailing colon). Both fill the same header members and read the
// grid line by line, so the workbook writer can take values as they come.
//
// A reader never shows anything: a refused header leaves its text in
// gReadErrorText (CChartData.h).
#include <cstdint>
#include <string>

#include "Variant.h"

namespace orv {

class FileSource;

namespace chart {

// Receives the values of the grid as the file gives them (Y outer, X inner).
class GridSink {
  public:
    virtual ~GridSink() = default;
    virtual void Put(int32_t y, int32_t x, double value) = 0;
};

// ReadLineValue: the text after the (n - 1)-th comma when it is one number,
// else 0 (no such comma, nothing after it, or more than one field behind it).
double ReadLineValue(std::string_view line, int n);
// The longest leading part of text that reads as a number; 0 without one.
double LeadingNumber(std::string_view text);
// The same; false when text has no leading number.
bool LeadingNumber(std::string_view text, double& out);
// A date or date-time as the files and the sheets show one:
// "yyyy-mm-dd[ hh:mm[:ss]]" or "yyyy/m/d[ h:mm[:ss]]". False for anything else.
bool ParseDateText(std::string_view text, DateTime& out);

class CDataOrvBase {
  public:
    virtual ~CDataOrvBase() = default;

    int16_t AxesCount = 0;
    std::string ConfigFileName;
    std::string Comment;
    DateTime MeasureDate{};
    double XRange = 0, XPitch = 0;
    int32_t XPoint = 0;
    std::string XUnit;
    double YRange = 0, YPitch = 0;
    int32_t YPoint = 0;
    std::string YUnit;
    std::string MeterName;
    double HoleValue = 1E+308;
    TimeOfDay StartTime{}, FinTime{}, MeasureTime{};
    // After ReadData: the data lines put into the sink.
    int64_t LinesRead = 0;

    // Reads the header from the start of the open file. False with the reason
    // in gReadErrorText for a refused header; errors of the file itself throw.
    virtual bool ReadHeader(FileSource& in) = 0;
    // The header records as "key TAB value LF" lines up to and including the
    // "[測定データ]" record; empty on any failure.
    virtual std::string GetHeaderAsString(FileSource& in);
    // ReadHeader, then YPoint x XPoint data lines into sink, the empty line
    // after them and the footer times. False when the header is refused, a
    // data line is empty or the line after the grid is not. Throws on errors
    // of the file.
    bool ReadData(FileSource& in, GridSink& sink);

  protected:
    void Reset();
    // The column of the value in a data line (1-based field number).
    virtual int ValueField() const = 0;
    // Footer keys of the start, finish and duration times.
    virtual const char* const* FooterKeys() const = 0;
};

// The measurement data file of ORV3T ("[Version]" "Orv2_Range").
class CDataOrv2 : public CDataOrvBase {
  public:
    bool ReadHeader(FileSource& in) override;

  protected:
    int ValueField() const override { return AxesCount + 1; }
    const char* const* FooterKeys() const override;
};

// The older comma-separated layout: fixed lines, "key:" fields.
class CDataOrv1 : public CDataOrvBase {
  public:
    bool ReadHeader(FileSource& in) override;
    // Its lines up to the "Z軸" line, split at their first comma: the layout
    // has no "[測定データ]" record, and its lines are not all pairs.
    std::string GetHeaderAsString(FileSource& in) override;

  protected:
    int ValueField() const override { return 4; }
    const char* const* FooterKeys() const override;
};

}  // namespace chart
}  // namespace orv

#pragma once
// The data file OrvChart converts: its name, its header values, and its grid
// read by the reader of the file's kind (.ovd or the older .csv).
#include <cstdint>
#include <memory>
#include <string>

#include "CDataOrv.h"
#include "Variant.h"

namespace orv {
struct DataGrid;
namespace chart {

// The reason the last header was refused; the window shows it.
extern std::string gReadErrorText;

// The largest grid a converted sheet holds: 255 Y columns beside the X
// column (a chart of the spreadsheet program shows at most 255 series), and
// X rows below the Y row within the sheet's 1,048,576 rows. A sheet itself
// has room for 16,383 Y columns; a workbook for another program may use them.
inline constexpr int32_t kMaxYPoint = 255;
inline constexpr int32_t kMaxYPointOfSheet = 16384 - 1;
inline constexpr int32_t kMaxXPoint = 1048576 - 1;

class CChartData {
  public:
    int16_t AxesCount = 0;
    std::string ConfigFileName;
    std::string Comment;
    DateTime MeasureDate{};
    double XRange = 0, XPitch = 0;
    int32_t XPoint = 0;
    double YRange = 0, YPitch = 0;
    int32_t YPoint = 0;
    // The units of the positions as the file names them (the preview's axes).
    std::string XUnit, YUnit;
    // The file's missing-value marker (the preview leaves such points out).
    double HoleValue = -1E+308;
    // Y points a conversion accepts (kMaxYPoint, or up to kMaxYPointOfSheet).
    int32_t MaxYPoint = kMaxYPoint;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }

    // Reads the header of a .ovd or .csv file (the kind by the last four
    // characters, any case). False, with the reason in gReadErrorText, for an
    // empty name, a missing file, another kind, a refused or unreadable
    // header; FileName is then empty.
    bool GetHeaderInfo(const std::string& name);
    // True when the grid fits a sheet (see kMaxYPoint, kMaxXPoint).
    bool IsConvertable() const;
    // Why IsConvertable is false ("" when it is true).
    std::string NotConvertableText() const;
    // The header records of FileName as "key TAB value LF" lines; "" on failure.
    std::string GetHeaderAsString() const;
    // Reads the grid of FileName into sink (Y index x X index). The result is
    // the reader's: with one axis it is false after the first row (see
    // GridComplete). Errors give false with the reason in DataError.
    bool ReadData(GridSink& sink);
    // The same into a grid sized here (YPoint x XPoint).
    bool ReadData(DataGrid& grid);
    // After ReadData: whether every value the header promises was read and
    // the data ended where it should (with one axis: exactly XPoint lines).
    bool GridComplete() const { return gridComplete_; }
    const std::string& DataError() const { return dataError_; }
    // False when the file is too short to hold the lines its header promises
    // (each at least a character and a line end): checked before anything is
    // sized for them.
    bool GridFitsFile() const;
    // The data lines the header promises.
    int64_t PromisedLines() const;

  private:
    std::unique_ptr<CDataOrvBase> MakeReader() const;
    std::string fileName_;
    uint64_t fileBytes_ = 0;
    bool gridComplete_ = false;
    std::string dataError_;
};

// ".OVD" -> 2, ".CSV" -> 1, anything else 0 (last four characters, any case).
int FileKindOf(const std::string& name);

}  // namespace chart
}  // namespace orv

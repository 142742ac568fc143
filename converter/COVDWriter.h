#pragma once
// The active workbook of the spreadsheet engine, as made by CGraphCreator
// and perhaps edited since, written back as a measurement data file.
#include <cstdint>
#include <string>

namespace orv::xl {
class Workbook;
}

namespace orv::chart {

class COVDWriter {
  public:
    // Without an engine nothing happens (false, no message). A workbook
    // without "GraphData" or "GraphTitle" gets a warning and no file.
    // Errors show the common error box; the file is written through a work
    // file, so nothing half-written is left under name.
    // Blank cells in the grid and a disagreement between the sheets about
    // the axes are told in a message once the file is written. A grid wider
    // than MaxYPoint, or larger than the free space, is refused with a
    // warning before anything is written.
    bool DataConvert(const std::string& name);
    const std::string& ErrMsg() const { return errMsg_; }
    // Y columns accepted: what a forward conversion accepts (kMaxYPoint, or
    // up to kMaxYPointOfSheet), so that the file written can be read again.
    int32_t MaxYPoint = 255;

    // What writing the file had to tell.
    struct Report {
        int64_t blanks = 0;    // cells of the grid written as the missing value
        double hole = 0;       // that value
        std::string axesNote;  // how a disagreement about the axes was settled
    };
    // The file from one workbook. Throws Refused for a workbook whose grid
    // cannot be written (the text says why), OrvError on other errors.
    static Report WriteDataFile(xl::Workbook& wb, const std::string& name, int32_t maxYPoint = 255);
    class Refused;
    // Why a GraphData sheet wider than maxYPoint Y columns is refused.
    static std::string TooWideText(int32_t maxYPoint);

  private:
    std::string errMsg_;
};

}  // namespace orv::chart

#pragma once
// The active workbook of the spreadsheet engine, as made by CGraphCreator
// and perhaps edited since, written back as a measurement data file.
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
    bool DataConvert(const std::string& name);
    const std::string& ErrMsg() const { return errMsg_; }

    // The file from one workbook; throws on errors.
    static void WriteDataFile(xl::Workbook& wb, const std::string& name);

  private:
    std::string errMsg_;
};

}  // namespace orv::chart

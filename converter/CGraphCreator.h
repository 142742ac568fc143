#pragma once
// A data file as a new workbook of the spreadsheet engine: sheet "GraphTitle"
// with the file's header records, sheet "GraphData" with the grid (X down,
// Y across), and on request a chart sheet: a line chart for one axis, a 3-D
// surface chart for two. The workbook is left open and unsaved, for the
// operator to look at and save.
#include <cstdint>
#include <string>

namespace orv::xl {
class Chart;
}

namespace orv::chart {

class CChartData;

class CGraphCreator {
  public:
    // Builds the workbook. Without an engine nothing happens (false, no
    // message). A data file that does not hold the grid its header promises
    // is refused with its reason shown, and the half-built workbook closed;
    // so is an unexpected error (the common error box).
    bool DataConvert(CChartData& data, bool showGraph);
    const std::string& ErrMsg() const { return errMsg_; }

    // The depth ratio of the surface chart: (XPoint - 1) / (YPoint - 1) x 100
    // to the nearest whole number, kept within 20..2000; warning is set to
    // the text to show when it had to be limited.
    static int32_t DepthRatio(int32_t xPoint, int32_t yPoint, std::string& warning);
    // The height ratio: the value axis span (as whole numbers) / XRange x 100,
    // kept within 5..500.
    static int32_t HeightRatio(double axisMin, double axisMax, double xRange);

  private:
    void FormatSurfaceChart(xl::Chart& ch, const CChartData& data);
    std::string errMsg_;
};

}  // namespace orv::chart

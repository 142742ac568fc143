#include "CGraphCreator.h"

#include <cmath>

#include "CChartData.h"
#include "ModChart.h"
#include "ModCommon.h"
#include "StopSignals.h"
#include "UiServices.h"
#include "Workbook.h"

namespace orv::chart {

namespace {

constexpr const char* kTitleSheet = "GraphTitle";
constexpr const char* kDataSheet = "GraphData";
// Values between two looks at the window events while a large grid is read.
constexpr int64_t kEventsEvery = 1 << 16;

// The grid goes straight into the sheet as the file gives it: value (y, x)
// to row x + 2, column y + 2 (one axis: only row 0, into column B).
class SheetSink : public GridSink {
  public:
    SheetSink(xl::Worksheet& ws, bool twoAxes) : ws_(ws), two_(twoAxes) {}
    void Put(int32_t y, int32_t x, double v) override {
        if (!two_ && y > 0) return;
        // After each column, and now and then within a long one, the window
        // gets its events (its busy label keeps blinking).
        // A stop signal ends the conversion there.
        if ((x == 0 && y > 0) || ++count_ % kEventsEvery == 0) {
            StopSignals::Check();
            Ui().DoEvents();
        }
        ws_.PutValue(x + 2, y + 2, v);
    }

  private:
    xl::Worksheet& ws_;
    bool two_;
    int64_t count_ = 0;
};

// A failure to report as it is, without the program error box.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void FillTitleSheet(xl::Worksheet& ws, const std::string& header) {
    int32_t row = 1;
    size_t i = 0;
    while (i < header.size()) {
        size_t end = header.find('\n', i);
        if (end == std::string::npos) end = header.size();
        const std::string_view line(header.data() + i, end - i);
        const size_t tab = line.find('\t');
        const std::string key(line.substr(0, tab));
        const std::string value(tab == std::string::npos ? std::string_view{}
                                                         : line.substr(tab + 1));
        if (!key.empty()) ws.SetCell(row, 1, key);
        if (!value.empty()) ws.SetCell(row, 2, value);
        ++row;
        i = end + 1;
    }
}

}  // namespace

int32_t CGraphCreator::DepthRatio(int32_t xPoint, int32_t yPoint, std::string& warning) {
    warning.clear();
    // A single Y row has no depth to speak of: the deepest chart shows it best.
    if (yPoint < 2) return 2000;
    const double d = std::nearbyint(double(xPoint - 1) / double(yPoint - 1) * 100.0);
    auto text = [&](const char* limit) {
        char num[32];
        std::snprintf(num, sizeof num, "%.0f", d);
        warning = std::string("グラフの奥行きの割合が100:") + num + "です。\r\nこれを100:" + limit +
                  "にします。";
    };
    if (d > 2000) {
        text("2000");
        return 2000;
    }
    if (d < 20) {
        text("20");
        return 20;
    }
    return int32_t(d);
}

int32_t CGraphCreator::HeightRatio(double axisMin, double axisMax, double xRange) {
    const double span = std::nearbyint(axisMax) - std::nearbyint(axisMin);
    double h;
    if (xRange == 0)
        h = span == 0 ? 100 : 500;
    else
        h = std::nearbyint(span / xRange * 100.0);
    if (!(h >= 5)) h = h > 500 ? 500 : 5;  // also NaN
    if (h > 500) h = 500;
    return int32_t(h);
}

void CGraphCreator::FormatSurfaceChart(xl::Chart& ch, const CChartData& data) {
    std::string warning;
    const int32_t d = DepthRatio(data.XPoint, data.YPoint, warning);
    if (!warning.empty()) Ui().MessageBox(warning, MsgButtons::OK, MsgIcon::Warning);
    xl::Axis& val = ch.Axes(xl::xlValue);
    const double lo = std::nearbyint(val.MinimumScale());
    const double hi = std::nearbyint(val.MaximumScale());
    const int32_t h = HeightRatio(lo, hi, data.XRange);
    val.SetCrosses(xl::xlAxisCrossesMaximum);
    // 200 is the depth the chart keeps on its own.
    if (d != 200) ch.SetDepthPercent(d);
    if (h != 100) {
        ch.SetHeightPercent(h);
    } else {
        val.SetMinimumScale(lo);
        val.SetMaximumScale(hi);
    }
}

bool CGraphCreator::DataConvert(CChartData& data, bool showGraph) {
    errMsg_.clear();
    auto app = GetSpreadsheetApp();
    if (!app) return false;
    std::shared_ptr<xl::Workbook> wb;
    try {
        if (data.FileName().empty()) throw Refusal("変換するファイルが指定されていません。");
        if (!data.IsConvertable()) throw Refusal(data.NotConvertableText());
        if (!data.GridFitsFile())
            throw Refusal("データ行の数がヘッダの測定点数より少なくなっています。");
        const bool two = data.AxesCount == 2;
        const int32_t xPoint = data.XPoint;

        wb = app->Workbooks().Add();
        if (app->WindowState() != xl::xlMinimized) app->SetWindowState(xl::xlMinimized);

        auto title = wb->Worksheets().Add();
        title->SetName(kTitleSheet);
        const std::string header = data.GetHeaderAsString();
        if (header.empty()) throw Refusal("ヘッダを読み込めません: " + data.FileName());
        FillTitleSheet(*title, header);

        auto ws = wb->Worksheets().Add();
        ws->SetName(kDataSheet);
        ws->Range("A1").SetValue(std::string("Ｘ＼Ｙ"));
        ws->Range("A2").SetValue(0.0);
        if (xPoint >= 2) {
            ws->Range("A3").SetValue(data.XPitch);
            ws->Range("A2:A3").AutoFill(ws->Range(ws->Cells(2, 1), ws->Cells(xPoint + 1, 1)));
        }
        const int32_t columns = two ? data.YPoint : 1;
        if (two) {
            for (int32_t i = 0; i < data.YPoint; ++i)
                ws->Cells(1, i + 2).SetValue(data.YPitch * i);
        } else {
            ws->Range("B1").SetValue(0.0);
        }
        // Every data row gets its whole width at once: no row grows twice.
        for (xl::RowRec& row : ws->Store().Rows())
            if (row.r >= 2) row.cells.reserve(size_t(columns) + 1);
        SheetSink sink(*ws, two);
        data.ReadData(sink);  // one axis: false after its one row (GridComplete tells)
        Ui().DoEvents();
        if (!data.GridComplete()) throw Refusal(data.DataError());
        ws->NotifyCells(xl::Area{1, 1, xPoint + 1, columns + 1});

        if (showGraph) {
            auto ch = wb->Charts().Add();
            if (!two) {
                xl::Range src = ws->Range(ws->Cells(1, 1), ws->Cells(xPoint + 1, 2));
                ch->ChartWizard(src, xl::xlLine, 2, xl::xlColumns, 1, 1, true, "", "X [um]",
                                "Z [um]", "");
                xl::Axis& val = ch->Axes(xl::xlValue);
                val.SetCrossesAt(val.MinimumScale());
            } else {
                ch->ChartWizard(ws->Range("A1").CurrentRegion(), xl::xl3DSurface, 1, xl::xlColumns,
                                1, 1, true, "", "X [um]", "Z [um]", "Y [um]");
                FormatSurfaceChart(*ch, data);
            }
        }
        if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
        return true;
    } catch (const Refusal& e) {
        errMsg_ = e.what();
        // A stop from outside ends the program; nobody is asked.
        if (!StopSignals::Signal()) Ui().MessageBox(errMsg_, MsgButtons::OK, MsgIcon::Critical);
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CGraphCreator", "DataConvert", e);
        ShowProgramError("CGraphCreator_DataConvert", &e);
    }
    // Nothing half-built stays behind.
    if (wb) {
        try {
            wb->Close();
        } catch (const std::exception&) {
        }
    }
    if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
    return false;
}

}  // namespace orv::chart

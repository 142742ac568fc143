/*
 * Carries out the two whole-file conversions through the spreadsheet engine. The forward path
 * reads and checks a data file's header with CChartData, has CGraphCreator build the workbook in
 * the engine, then saves and closes the engine's active workbook. The reverse path opens the
 * workbook with a column limit on GraphData, puts the engine's earlier limits back, and lets
 * COVDWriter write the active workbook. Both clear err first and return false with the reason in
 * it.
 */
#include "ModChart.h"

#include "CChartData.h"
#include "CGraphCreator.h"
#include "COVDWriter.h"
#include "Error.h"

namespace orv::chart {

std::shared_ptr<xl::Application> GetSpreadsheetApp() {
    // An engine already running is preferred; Attach is tried only when none runs, and a null from
    // both is returned as it is.
    auto app = xl::Application::Running();
    if (!app) app = xl::Application::Attach();
    if (app) app->SetVisible(true);
    return app;
}

bool ConvertFileToWorkbook(const std::string& dataFile, const std::string& out, bool withChart,
                           std::string& err, int32_t maxYPoint) {
    err.clear();
    CChartData data;
    data.MaxYPoint = maxYPoint;
    if (!data.GetHeaderInfo(dataFile)) {
        err = gReadErrorText;
        return false;
    }
    if (!data.IsConvertable()) {
        err = data.NotConvertableText();
        return false;
    }
    CGraphCreator creator;
    if (!creator.DataConvert(data, withChart)) {
        // An empty message from the creator means it reached no engine, so a fixed text takes its
        // place.
        err = creator.ErrMsg().empty() ? "ブックを作れません(表計算エンジンがありません)。"
                                       : creator.ErrMsg();
        return false;
    }
    auto app = GetSpreadsheetApp();
    // The creator leaves its workbook as the engine's active one, and that is the workbook saved
    // here.
    auto wb = app ? app->ActiveWorkbook() : nullptr;
    if (!wb) {
        err = "変換したブックが見つかりません。";
        return false;
    }
    try {
        wb->SaveAs(out);
        wb->Close();
        return true;
    } catch (const std::exception& e) {
        err = e.what();
        // After a failed save the workbook is still closed so it does not stay in the engine; a
        // failure of that close is swallowed so err keeps the save's reason.
        try {
            wb->Close();
        } catch (const std::exception&) {
        }
    }
    return false;
}

bool ConvertWorkbookToFile(const std::string& book, const std::string& out, std::string& err,
                           int32_t maxYPoint) {
    err.clear();
    auto app = GetSpreadsheetApp();
    if (!app) {
        err = "表計算エンジンがありません。";
        return false;
    }
    std::shared_ptr<xl::Workbook> wb;
    // A GraphData sheet wider than the file may be is refused before its
    // cells are read.
    const xl::ReadLimits previous = app->Limits();
    app->Limits().narrowSheet = "GraphData";
    app->Limits().narrowColumns = 1 + maxYPoint;
    app->Limits().narrowText = COVDWriter::TooWideText(maxYPoint);
    try {
        wb = app->Workbooks().Open(book);
    } catch (const std::exception& e) {
        app->Limits() = previous;
        err = e.what();
        return false;
    }
    app->Limits() = previous;
    COVDWriter writer;
    writer.MaxYPoint = maxYPoint;
    // DataConvert writes from the engine's active workbook, not from wb.
    const bool ok = writer.DataConvert(out);
    if (!ok) err = writer.ErrMsg();
    // Closed whatever the result; an error on closing does not change ok.
    try {
        wb->Close();
    } catch (const std::exception&) {
    }
    return ok;
}

}  // namespace orv::chart

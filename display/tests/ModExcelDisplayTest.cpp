// The result display on the workbook engine: result workbooks and sheets,
// the header row and the time block, and the display macro's conditions.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Globals.h"
#include "ModExcelDisplay.h"
#include "NumberFormat.h"
#include "UiServices.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Records what the display macro would have seen.
class FakeMacroHost : public xl::IMacroHost {
  public:
    // Only the display workbook's name, compared in upper-case ASCII without its folder, counts as
    // a file the fake host opens, so "orv3vba.xls" in any letter case matches kDisplayBookName and
    // every other workbook is left to the engine.
    bool OpensFile(const std::string& path) override {
        return xl::UpperAscii(fs::path(path).filename().string()) == kDisplayBookName;
    }
    // Each run is recorded as "<macro> on <active workbook name>", or "-" when nothing is active,
    // so a test can tell which workbook RunDisplayMacro made active before the macro ran.
    void Run(xl::Application& app, const std::string& macro) override {
        auto active = app.ActiveWorkbook();
        runs.push_back(macro + " on " + (active ? active->Name() : std::string("-")));
    }
    std::vector<std::string> runs;
};

// Each test gets a fresh engine, a scratch folder standing in for the program folder, a scripted
// UI that collects log lines and shown messages, and a cleared cancel flag; TearDown undoes each
// of these so no test sees another's state.
class Display : public ::testing::Test {
  protected:
    void SetUp() override {
        // Quitting any running instance first makes GetExcelApplication below start one with no
        // workbooks, so the workbook counts the tests check start at zero.
        if (auto a = xl::Application::Running()) a->Quit();
        std::string tmpl = (fs::temp_directory_path() / "orvdisp-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // With the lookup pointed at the empty scratch folder, IsDisplayBookPresent stays false
        // until PutDisplayBook writes a file there.
        SetDisplayBookFolder(dir);
        SetUi(&ui);
        gCancelRequested = false;
        app = GetExcelApplication();
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        if (auto a = xl::Application::Running()) a->Quit();
        SetDisplayBookFolder("");
        SetUi(nullptr);
        gCancelRequested = false;
        fs::remove_all(dir);
    }
    // The file's content is no real workbook; the display steps here find it by name, and
    // FakeMacroHost::OpensFile accepts it by name alone.
    void PutDisplayBook(const std::string& name = kDisplayBookName) {
        std::ofstream(dir + "/" + name) << "legacy workbook with a macro";
    }
    std::string dir;
    ScriptedUi ui;
    std::shared_ptr<xl::Application> app;
};

TEST_F(Display, ResultBookIsNewOpenOrFromItsFile) {
    // An open workbook is found by its full name in any letter case.
    auto saved = app->Workbooks().Add();
    saved->SaveAs(dir + "/Result.xlsx");
    // The whole path upper-cased still finds the workbook saved under "Result.xlsx", so nothing
    // new is added and the count stays 1.
    auto same = OpenResultBook(*app, xl::UpperAscii(dir + "/Result.xlsx"));
    EXPECT_EQ(same, saved);
    EXPECT_EQ(app->Workbooks().Count(), 1);
    // A path that does not exist gives a new, empty workbook.
    auto fresh = OpenResultBook(*app, dir + "/missing.xlsx");
    EXPECT_NE(fresh, saved);
    EXPECT_EQ(app->Workbooks().Count(), 2);
    EXPECT_EQ(fresh->AllSheets().size(), 1u);
    EXPECT_TRUE(IsEmpty(fresh->Worksheets(1)->Range("A1").Value()));
    // The marker always adds one, even when a workbook is open.
    auto marked = OpenResultBook(*app, kNewBookMarker);
    EXPECT_EQ(app->Workbooks().Count(), 3);
    EXPECT_EQ(LastResultBook(), marked);
    // A file that is not open is opened.
    saved->Close();
    // Closing brought the count from 3 to 2; opening the saved file brings it back to 3, and its
    // full name keeps the spelling on disk.
    auto opened = OpenResultBook(*app, dir + "/Result.xlsx");
    EXPECT_EQ(opened->FullName(), dir + "/Result.xlsx");
    EXPECT_EQ(app->Workbooks().Count(), 3);
    // An empty name gives a new workbook.
    OpenResultBook(*app, "");
    EXPECT_EQ(app->Workbooks().Count(), 4);
}

TEST_F(Display, ResultSheetIsFoundOrAddedOnce) {
    // A new workbook holds one sheet, "Sheet1": the first call adds "測定結果" (2 sheets), the second
    // returns that same sheet, and asking for "Sheet1" finds the existing one instead of adding a
    // third.
    auto wb = OpenResultBook(*app, kNewBookMarker);
    auto first = GetResultSheet(*wb, "測定結果");
    auto second = GetResultSheet(*wb, "測定結果");
    EXPECT_EQ(first, second);
    EXPECT_EQ(wb->Worksheets().Count(), 2);
    EXPECT_EQ(first->Name(), "測定結果");
    EXPECT_EQ(GetResultSheet(*wb, "Sheet1"), wb->Worksheets("Sheet1"));
    EXPECT_EQ(wb->Worksheets().Count(), 2);
}

TEST_F(Display, HeaderRowFillsAndFormatsExactlyItsCells) {
    auto ws = GetResultSheet(*OpenResultBook(*app, kNewBookMarker), "測定結果");
    // Cut/copy mode is switched on first so the check at the end shows that writing the header
    // leaves it off.
    app->SetCutCopyMode(true);
    // Two axis names go to A1:B1 and three data names to C1:E1, so columns 1..5 are checked
    // against want[c - 1].
    WriteHeaderRow(
        *ws, std::vector<Variant>{std::string("X(mm)"), std::string("Y(mm)")},
        std::vector<Variant>{std::string("Data1"), std::string("Data2"), std::string("Data3")});
    const char* want[] = {"X(mm)", "Y(mm)", "Data1", "Data2", "Data3"};
    for (int c = 1; c <= 5; ++c) {
        xl::Range cell = ws->Cells(1, c);
        EXPECT_EQ(cell.Text(), want[c - 1]);
        EXPECT_EQ(cell.HorizontalAlignment(), xl::xlCenter);
        EXPECT_EQ(cell.VerticalAlignment(), xl::xlBottom);
        EXPECT_FALSE(cell.WrapText());
        EXPECT_EQ(cell.Orientation(), xl::xlHorizontal);
        EXPECT_FALSE(cell.AddIndent());
        EXPECT_EQ(cell.Interior().ColorIndex(), 40);
        EXPECT_EQ(cell.Interior().Pattern(), xl::xlSolid);
        EXPECT_EQ(cell.Interior().PatternColorIndex(), xl::xlAutomatic);
        for (int32_t side : {xl::xlLeft, xl::xlRight, xl::xlTop, xl::xlBottom}) {
            EXPECT_EQ(cell.Borders(side).Weight(), xl::xlThin);
            EXPECT_EQ(cell.Borders(side).ColorIndex(), xl::xlAutomatic);
        }
    }
    // Nothing beyond E1 or below row 1 is touched.
    for (const char* ref : {"F1", "A2", "E2"}) {
        EXPECT_TRUE(IsEmpty(ws->Range(ref).Value())) << ref;
        EXPECT_EQ(ws->Range(ref).Interior().ColorIndex(), xl::xlColorIndexNone) << ref;
        EXPECT_EQ(ws->Range(ref).Borders(xl::xlLeft).LineStyle(), xl::xlLineStyleNone) << ref;
    }
    EXPECT_FALSE(app->CutCopyMode());
}

TEST_F(Display, HeaderRowWithNothingWritesNothing) {
    auto ws = GetResultSheet(*OpenResultBook(*app, kNewBookMarker), "測定結果");
    WriteHeaderRow(*ws, std::vector<Variant>{}, std::vector<Variant>{});
    xl::Area used;
    // UsedArea returning false means the sheet's store holds no cell at all, not even a formatted
    // empty one.
    EXPECT_FALSE(ws->Store().UsedArea(used));
    // One data name alone (no axes) starts in column A.
    WriteHeaderRow(*ws, std::vector<std::string>{}, std::vector<std::string>{"計測"});
    EXPECT_EQ(ws->Range("A1").Text(), "計測");
    EXPECT_EQ(ws->Range("B1").Interior().ColorIndex(), xl::xlColorIndexNone);
}

TEST_F(Display, MeasureTimesFillTheirBlock) {
    auto ws = GetResultSheet(*OpenResultBook(*app, kNewBookMarker), "測定標題");
    // From 23:50:00 on the 5th to 00:20:30 on the 6th is 1830 s, that is 1830/86400 of a day,
    // which "h:m:s" shows as 0:30:30.
    const DateTime start{2024, 3, 5, 23, 50, 0}, end{2024, 3, 6, 0, 20, 30};
    WriteMeasureTimes(*ws, start, end);
    EXPECT_EQ(ws->Range("A15").Text(), "測定開始時刻");
    EXPECT_EQ(ws->Range("A16").Text(), "測定終了時刻");
    EXPECT_EQ(ws->Range("A17").Text(), "測定時間");
    EXPECT_EQ(ws->Range("B15").Value(), Variant(start));
    EXPECT_EQ(ws->Range("B16").Value(), Variant(end));
    // "h:m:s" pads no field, so zero seconds show as "0", not "00".
    EXPECT_EQ(ws->Range("B15").Text(), "23:50:0");
    EXPECT_EQ(ws->Range("B17").Text(), "0:30:30");  // the run crossed midnight
    for (const char* ref : {"B15", "B16", "B17"})
        EXPECT_EQ(ws->Range(ref).NumberFormat(), "h:m:s");
}

TEST_F(Display, MeasuredTimeIsWholeSeconds) {
    // The plain difference of two serials falls short for about half of all
    // whole-second durations, which a spreadsheet shows one second less.
    auto ws = GetResultSheet(*OpenResultBook(*app, kNewBookMarker), "測定標題");
    int shortBefore = 0;
    // Starts step by 997 s from 0 to 85742, 87 of them, each with five lengths: 435 cases, the
    // 40000 s length running past midnight for the later starts.
    for (int32_t startSec = 0; startSec < 86400; startSec += 997) {
        for (int32_t len : {1, 34, 599, 3601, 40000}) {
            const int32_t endSec = startSec + len;
            const DateTime start{2024, 3, 5, startSec / 3600, startSec / 60 % 60, startSec % 60};
            // When endSec reaches 86400 the day moves to the 6th and the hour wraps through % 24.
            const DateTime end{
                2024, 3, 5 + endSec / 86400, endSec / 3600 % 24, endSec / 60 % 60, endSec % 60};
            // The subtraction of two day serials is kept only to count how many cases it would
            // show a second short.
            const double naive = xl::SerialFromDateTime(end) - xl::SerialFromDateTime(start);
            if (naive * 86400.0 < len) ++shortBefore;
            WriteMeasureTimes(*ws, start, end);
            const xl::CellRec* cell = ws->Store().Find(17, 2);
            ASSERT_NE(cell, nullptr);
            // B17 must hold exactly the whole seconds over 86400, compared bit for bit, so a value
            // a rounding error below would fail here.
            EXPECT_EQ(cell->num, len / 86400.0) << startSec << "+" << len;
        }
    }
    EXPECT_GT(shortBefore, 0);  // the table does hold durations that used to show short
}

TEST_F(Display, DisplayBookIsFoundWithoutLetterCase) {
    EXPECT_FALSE(IsDisplayBookPresent());
    PutDisplayBook("orv3vba.xls");
    EXPECT_TRUE(IsDisplayBookPresent());
    // The path keeps the spelling found on disk, not kDisplayBookName.
    EXPECT_EQ(DisplayBookPath(), dir + "/orv3vba.xls");
    fs::remove(dir + "/orv3vba.xls");
    fs::create_directory(dir + "/ORV3VBA.XLS");  // a folder of that name is no workbook
    EXPECT_FALSE(IsDisplayBookPresent());
}

TEST_F(Display, MacroRunsOnTheResultBookUnlessTheRunWasCancelled) {
    auto host = std::make_shared<FakeMacroHost>();
    app->SetMacroHost(host);
    PutDisplayBook();
    auto result = OpenResultBook(*app, kNewBookMarker);
    result->Activate();
    // A cancelled run must neither run the macro nor open the display workbook, so only the result
    // workbook stays open.
    gCancelRequested = true;
    RunDisplayStepAfterRun(true);
    EXPECT_TRUE(host->runs.empty());
    EXPECT_EQ(app->Workbooks().Count(), 1);  // the display workbook was not even opened
    gCancelRequested = false;
    RunDisplayStepAfterRun(true);
    ASSERT_EQ(host->runs.size(), 1u);
    EXPECT_EQ(host->runs[0], "ORV3VBA.XLS!Main on " + result->Name());
    EXPECT_TRUE(app->Visible());
    // The display workbook is open now and is used again, not reopened.
    RunDisplayStepAfterRun(true);
    EXPECT_EQ(app->Workbooks().Count(), 2);
}

TEST_F(Display, MacroWithoutResultBookRunsOnTheDisplayBook) {
    auto host = std::make_shared<FakeMacroHost>();
    app->SetMacroHost(host);
    PutDisplayBook();
    OpenResultBook(*app, kNewBookMarker);
    // With no result workbook the display workbook itself is made active before the macro runs.
    RunDisplayMacro(*app, nullptr);
    ASSERT_EQ(host->runs.size(), 1u);
    EXPECT_EQ(host->runs[0], "ORV3VBA.XLS!Main on ORV3VBA.XLS");
    // With no display workbook there is nothing to do.
    fs::remove(dir + "/" + kDisplayBookName);
    // Both the file and the open workbook are removed, so the second call finds no display
    // workbook by either route.
    app->Workbooks()(kDisplayBookName)->Close();
    RunDisplayMacro(*app, nullptr);
    EXPECT_EQ(host->runs.size(), 1u);
}

TEST_F(Display, WithoutMacrosTheStepIsSkippedWithOneLogLine) {
    // No macro host is set in this test; with no display workbook either, the step returns before
    // logging anything.
    RunDisplayStepAfterRun(true);
    EXPECT_TRUE(ui.logLines.empty());  // no display workbook: silent
    PutDisplayBook();
    auto result = OpenResultBook(*app, kNewBookMarker);
    EXPECT_NO_THROW(RunDisplayStepAfterRun(true));
    ASSERT_EQ(ui.logLines.size(), 1u);
    EXPECT_NE(ui.logLines[0].find("ORV3VBA.XLS"), std::string::npos);
    // Only the result workbook is open and nothing was shown to the operator: the skip is reported
    // through the log alone.
    EXPECT_EQ(app->Workbooks().Count(), 1);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Display, LastResultBookIsSavedForHeadlessRuns) {
    std::string err;
    // Before any OpenResultBook there is no workbook to save, and the failure still fills err.
    EXPECT_FALSE(SaveLastResultBookAs(dir + "/none.xlsx", err));
    EXPECT_FALSE(err.empty());
    auto wb = OpenResultBook(*app, kNewBookMarker);
    GetResultSheet(*wb, "測定結果")->Range("A2").SetValue(1.25);
    ASSERT_TRUE(SaveLastResultBookAs(dir + "/run.xlsx", err)) << err;
    EXPECT_TRUE(wb->Saved());
    // A missing folder fails the save, and the reason names the folder.
    EXPECT_FALSE(SaveLastResultBookAs(dir + "/no-such-folder/run.xlsx", err));
    EXPECT_NE(err.find("no-such-folder"), std::string::npos);
    wb->Close();
    EXPECT_EQ(LastResultBook(), nullptr);
}

}  // namespace
}  // namespace orv

// The object model as the programs drive it: workbooks and sheets, cells and
// ranges, formats, fills and series, clipboard text.
#include <gtest/gtest.h>

#include <cmath>

#include "NumberFormat.h"
#include "Workbook.h"

namespace orv::xl {
namespace {

// Fixture that gives each test its own Application with one new workbook, and that workbook's
// first sheet, with Worksheets counted from 1.
class Model : public ::testing::Test {
  protected:
    void SetUp() override {
        // A running instance left by any earlier code is quit first, so Attach starts fresh and
        // the workbook counts and names begin again from Book1.
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
        wb = app->Workbooks().Add();
        ws = wb->Worksheets(1);
    }
    void TearDown() override {
        // Quitting here lets the next SetUp find nothing running.
        if (auto a = Application::Running()) a->Quit();
    }
    std::shared_ptr<Application> app;
    std::shared_ptr<Workbook> wb;
    std::shared_ptr<Worksheet> ws;
};

// Collects sheet names in workbook order so tests can compare the whole tab order at once.
std::vector<std::string> SheetNames(Workbook& wb) {
    std::vector<std::string> names;
    for (auto& s : wb.AllSheets())
        names.push_back(s->Name());
    return names;
}

// Attach returns the same shared instance while it runs. After Quit its workbooks are closed and
// any use of their cells throws OrvError.
TEST_F(Model, AttachGivesTheOneInstanceUntilQuit) {
    EXPECT_EQ(Application::Attach(), app);
    app->Quit();
    EXPECT_EQ(Application::Running(), nullptr);
    EXPECT_FALSE(wb->IsOpen());
    EXPECT_THROW(ws->Cells(1, 1).SetValue(1.0), OrvError);  // its workbook is gone
    Application::SetAttachRefused(true);
    EXPECT_EQ(Application::Attach(), nullptr);
    // Clearing the refusal lets Attach succeed again, as the next check shows.
    Application::SetAttachRefused(false);
    EXPECT_NE(Application::Attach(), nullptr);
}

// Names count up from Book1, and an unsaved workbook's FullName is just its name. Lookups by name
// ignore case, each workbook has only window 1, and closing the active book makes the remaining
// one active.
TEST_F(Model, NewWorkbooksAreNamedAndBecomeActive) {
    auto second = app->Workbooks().Add();
    EXPECT_EQ(wb->Name(), "Book1");
    EXPECT_EQ(second->Name(), "Book2");
    EXPECT_EQ(second->FullName(), "Book2");
    EXPECT_EQ(app->ActiveWorkbook(), second);
    EXPECT_EQ(app->Workbooks().Count(), 2);
    EXPECT_EQ(app->Workbooks()("book1"), wb);  // names compare without case
    second->Windows(1).SetWindowState(xlMaximized);
    EXPECT_EQ(app->ActiveWindow().WindowState(), xlMaximized);
    EXPECT_EQ(wb->Windows(1).WindowState(), xlNormal);
    EXPECT_THROW(wb->Windows(2), OrvError);
    second->Close();
    EXPECT_EQ(app->Workbooks().Count(), 1);
    EXPECT_EQ(app->ActiveWorkbook(), wb);
    EXPECT_THROW(app->Workbooks()(5), OrvError);
}

// Add inserts before the active sheet and activates the new one, so two adds put the later one
// first. MoveAfter the last sheet leaves result at index 3, counted from 1. The second argument of
// Add places the new sheet after result, at index 4.
TEST_F(Model, SheetsAreAddedBeforeTheActiveOneAndMoved) {
    EXPECT_EQ(SheetNames(*wb), (std::vector<std::string>{"Sheet1"}));
    auto title = wb->Worksheets().Add();
    title->SetName("測定標題");
    auto result = wb->Worksheets().Add();
    result->SetName("測定結果");
    EXPECT_EQ(SheetNames(*wb), (std::vector<std::string>{"測定結果", "測定標題", "Sheet1"}));
    EXPECT_EQ(wb->ActiveSheet(), result);
    auto last = wb->AllSheets().back();
    result->MoveAfter(*last);
    EXPECT_EQ(SheetNames(*wb), (std::vector<std::string>{"測定標題", "Sheet1", "測定結果"}));
    EXPECT_EQ(result->Index(), 3);
    EXPECT_EQ(wb->ActiveSheet(), result);  // moving keeps the active sheet
    auto after = wb->Worksheets().Add(nullptr, result.get());
    EXPECT_EQ(after->Index(), 4);
    // Worksheets(name) needs an exact name and throws when there is none. FindWorksheet returns
    // nullptr instead, and a shared prefix such as 測定 is not a match.
    EXPECT_EQ(wb->Worksheets("測定標題"), title);
    EXPECT_EQ(wb->FindWorksheet("測定"), nullptr);
    EXPECT_THROW(wb->Worksheets("nothing"), OrvError);
}

// Refused names: empty, the characters / : [ ] ?, a leading apostrophe, a name already in use
// ignoring case (Sheet1 exists), and one 32 characters long.
TEST_F(Model, SheetNamesFollowTheRules) {
    auto other = wb->Worksheets().Add();
    for (const char* bad : {"", "a/b", "a:b", "[x]", "what?", "'quoted'", "sheet1",
                            "1234567890123456789012345678901x"}) {
        EXPECT_THROW(other->SetName(bad), OrvError) << bad;
    }
    // The limit counts characters and not UTF-8 bytes: the four ideographs take 12 bytes, so this
    // name is 37 bytes and is still accepted.
    other->SetName("座標指示1234567890123456789012345");  // 31 characters, multi-byte
    EXPECT_EQ(other->Name(), "座標指示1234567890123456789012345");
}

// Integers are kept as doubles, so int32_t 7 reads back as 7.0. Text, booleans, DateTime and
// TimeOfDay keep their own kinds.
TEST_F(Model, ValuesKeepTheirKind) {
    ws->Cells(1, 1).SetValue(std::string("測定日"));
    ws->Cells(1, 2).SetValue(int32_t(7));
    ws->Cells(1, 3).SetValue(-1e308);
    ws->Cells(1, 4).SetValue(true);
    ws->Range("E1").SetValue(DateTime{2024, 3, 5, 10, 20, 30});
    ws->Range("F1").SetValue(TimeOfDay{3723});
    EXPECT_EQ(ws->Range("A1").Value(), Variant(std::string("測定日")));
    EXPECT_EQ(ws->Range("B1").Value(), Variant(7.0));
    EXPECT_EQ(ws->Range("C1").Value(), Variant(-1e308));
    EXPECT_EQ(ws->Range("D1").Value(), Variant(true));
    // A date given to a cell without a format brings one, as typing it would.
    EXPECT_EQ(ws->Range("E1").Value(), Variant(DateTime{2024, 3, 5, 10, 20, 30}));
    EXPECT_EQ(ws->Range("E1").NumberFormat(), "yyyy/m/d h:mm");
    // TimeOfDay{3723} is 1 h 2 min 3 s, which shows as 1:02:03.
    EXPECT_EQ(ws->Range("F1").Value(), Variant(TimeOfDay{3723}));
    EXPECT_EQ(ws->Range("F1").Text(), "1:02:03");
    EXPECT_EQ(ws->Range("C1").Text(), "-1E+308");
    EXPECT_EQ(ws->Range("D1").Text(), "TRUE");
    // An empty text empties the cell.
    ws->Range("A1").SetValue(std::string());
    EXPECT_TRUE(IsEmpty(ws->Range("A1").Value()));
    // A NaN is refused with OrvError, and the cell stays empty.
    EXPECT_THROW(ws->Range("A2").SetValue(std::nan("")), OrvError);
    EXPECT_TRUE(IsEmpty(ws->Range("A2").Value()));
    // Rows count from 1 and columns end at 16384, so row 0 and column 16385 both throw. A range
    // text cut off after the colon throws too.
    EXPECT_THROW(ws->Cells(0, 1), OrvError);
    EXPECT_THROW(ws->Cells(1, 16385), OrvError);
    EXPECT_THROW(ws->Range("A1:"), OrvError);
}

// A format set before the value stays in place of the one a date would bring. A format set
// afterwards changes how the values read.
TEST_F(Model, TheTitleSheetLayoutReadsBack) {
    // B1 gets its format before the value; B15:B17 after.
    const DateTime start{2024, 3, 5, 9, 0, 0}, end{2024, 3, 5, 10, 30, 15};
    ws->Range("B1").SetNumberFormat("yyyy/m/d");
    ws->Range("B1").SetValue(start);
    ws->Range("B15").SetValue(start);
    ws->Range("B16").SetValue(end);
    // The difference is 10:30:15 minus 9:00:00, which is 5415 s. Stored as a plain number, it
    // reads as TimeOfDay{5415} once h:m:s is applied, while B16 still reads as its full DateTime.
    ws->Range("B17").SetValue(SerialFromDateTime(end) - SerialFromDateTime(start));
    ws->Range("B15:B17").SetNumberFormat("h:m:s");
    EXPECT_EQ(ws->Range("B1").Text(), "2024/3/5");
    EXPECT_EQ(ws->Range("B1").NumberFormat(), "yyyy/m/d");
    EXPECT_EQ(ws->Range("B15").Text(), "9:0:0");
    EXPECT_EQ(ws->Range("B16").Value(), Variant(end));
    EXPECT_EQ(ws->Range("B17").Text(), "1:30:15");
    EXPECT_EQ(ws->Range("B17").Value(), Variant(TimeOfDay{5415}));
}

// Offset, Cells and Resize all work from the top-left corner B2. Cells(2,2) counts from 1, so it
// is C3. Offset(-2,0) would reach row 0 and throws.
TEST_F(Model, OffsetResizeAndCellsMoveFromTheCorner) {
    Range r = ws->Range("B2:C3");
    EXPECT_EQ(r.Offset(1, 2).Address(), "$D$3:$E$4");
    EXPECT_EQ(r.Cells(2, 2).Address(), "$C$3");
    EXPECT_EQ(r.Resize(1, 5).Address(), "$B$2:$F$2");
    EXPECT_EQ(r.RowsCount(), 2);
    EXPECT_EQ(r.ColumnsCount(), 2);
    EXPECT_THROW(r.Offset(-2, 0), OrvError);
    EXPECT_EQ(ws->Columns("A:B").Address(), "$A:$B");
    EXPECT_EQ(ws->Range("A1").EntireColumn().Address(), "$A:$A");
}

// The region grows through diagonal contact, so D4 pulls in column D and row 4. The empty rows 5
// and 6 keep A7 apart, and an empty cell with no neighbours is its own region.
TEST_F(Model, CurrentRegionStopsAtEmptyRowsAndColumns) {
    // A1:C3 filled, a gap row, then another block; D5 touches C4 only diagonally.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            ws->Cells(r, c).SetValue(double(r * 10 + c));
    ws->Cells(4, 4).SetValue(1.0);  // diagonal neighbour joins the region
    ws->Cells(7, 1).SetValue(1.0);
    EXPECT_EQ(ws->Range("A1").CurrentRegion().Address(), "$A$1:$D$4");
    EXPECT_EQ(ws->Range("B2").CurrentRegion().Address(), "$A$1:$D$4");
    EXPECT_EQ(ws->Range("A7").CurrentRegion().Address(), "$A$7");
    EXPECT_EQ(ws->Range("F10").CurrentRegion().Address(), "$F$10");
    // An instruction sheet whose heading row is longer than its data.
    auto s = wb->Worksheets().Add();
    s->Range("A1").SetValue(std::string("X"));
    s->Range("B1").SetValue(std::string("Y"));
    s->Range("C1").SetValue(std::string("計測"));
    s->Range("A2").SetValue(1.0);
    s->Range("B2").SetValue(2.0);
    // C1 widens the region to three columns, and C2, though empty, lies inside the rectangle.
    EXPECT_EQ(s->Range("A1").CurrentRegion().Address(), "$A$1:$C$2");
}

TEST_F(Model, EndMovesLikeTheKeyboard) {
    for (int r = 2; r <= 5; ++r)
        ws->Cells(r, 2).SetValue(double(r));
    ws->Cells(9, 2).SetValue(9.0);
    // Inside a filled run, End goes to the run's last cell. At the edge of a run it jumps the gap
    // to the next filled cell. With nothing further, it stops at the sheet's last row, 1048576.
    EXPECT_EQ(ws->Range("B2").End(xlDown).Address(), "$B$5");
    EXPECT_EQ(ws->Range("B5").End(xlDown).Address(), "$B$9");
    EXPECT_EQ(ws->Range("B9").End(xlDown).Address(), "$B$1048576");
    EXPECT_EQ(ws->Range("B9").End(xlUp).Address(), "$B$5");
    // EndOfFilledColumn stops at the end of the current run and never jumps a gap, so from B9 it
    // stays at B9.
    EXPECT_EQ(ws->Range("B2").EndOfFilledColumn().Address(), "$B$5");
    EXPECT_EQ(ws->Range("B9").EndOfFilledColumn().Address(), "$B$9");
    // From the empty A2, End moves right to the first filled cell, B2. Direction 7 is not a
    // direction and throws.
    EXPECT_EQ(ws->Range("A2").End(xlToRight).Address(), "$B$2");
    EXPECT_THROW(ws->Range("A2").End(7), OrvError);
}

TEST_F(Model, HeaderRowFormattingStaysInItsRange) {
    Range hdr = ws->Range(ws->Cells(1, 1), ws->Cells(1, 5));
    hdr.SetHorizontalAlignment(xlCenter);
    hdr.SetVerticalAlignment(xlBottom);
    hdr.SetWrapText(false);
    hdr.SetOrientation(xlHorizontal);
    hdr.SetAddIndent(false);
    hdr.Interior().SetColorIndex(40);
    hdr.Interior().SetPattern(xlSolid);
    hdr.Interior().SetPatternColorIndex(xlAutomatic);
    for (int32_t side : {xlLeft, xlRight, xlTop, xlBottom}) {
        hdr.Borders(side).SetWeight(xlThin);
        hdr.Borders(side).SetColorIndex(xlAutomatic);
    }
    // Column 6 lies outside the header and must keep the defaults. The vertical alignment,
    // orientation and pattern colour asserted here match those defaults, so they are checked
    // without the in flag.
    for (int c = 1; c <= 6; ++c) {
        Range cell = ws->Cells(1, c);
        bool in = c <= 5;
        EXPECT_EQ(cell.HorizontalAlignment(), in ? xlCenter : xlGeneral) << c;
        EXPECT_EQ(cell.VerticalAlignment(), xlBottom);
        EXPECT_EQ(cell.Orientation(), xlHorizontal);
        EXPECT_EQ(cell.Interior().ColorIndex(), in ? 40 : xlColorIndexNone) << c;
        EXPECT_EQ(cell.Interior().Pattern(), in ? xlSolid : xlPatternNone) << c;
        EXPECT_EQ(cell.Interior().PatternColorIndex(), xlAutomatic);
        // Every cell of the row has its own box (not only the outline).
        for (int32_t side : {xlLeft, xlRight, xlTop, xlBottom}) {
            EXPECT_EQ(cell.Borders(side).LineStyle(), in ? xlContinuous : xlLineStyleNone) << c;
            if (in) {
                EXPECT_EQ(cell.Borders(side).Weight(), xlThin);
                EXPECT_EQ(cell.Borders(side).ColorIndex(), xlAutomatic);
            }
        }
    }
    EXPECT_EQ(ws->Cells(2, 1).Interior().ColorIndex(), xlColorIndexNone);
    // An alignment value of 12345 and a colour index of 57 are both refused.
    EXPECT_THROW(hdr.SetHorizontalAlignment(12345), OrvError);
    EXPECT_THROW(hdr.Interior().SetColorIndex(57), OrvError);
}

// xlEdgeLeft touches only column B. xlInsideHorizontal draws the lines between rows 2–3 and 3–4 as
// cell bottoms, leaving the range's outer top and bottom bare.
TEST_F(Model, EdgeBordersOutlineTheRangeOnly) {
    Range r = ws->Range("B2:D4");
    r.Borders(xlEdgeLeft).SetWeight(xlMedium);
    r.Borders(xlInsideHorizontal).SetWeight(xlThin);
    EXPECT_EQ(ws->Range("B3").Borders(xlLeft).Weight(), xlMedium);
    EXPECT_EQ(ws->Range("C3").Borders(xlLeft).LineStyle(), xlLineStyleNone);
    EXPECT_EQ(ws->Range("C2").Borders(xlTop).LineStyle(), xlLineStyleNone);
    EXPECT_EQ(ws->Range("C2").Borders(xlBottom).LineStyle(), xlContinuous);
    EXPECT_EQ(ws->Range("C4").Borders(xlBottom).LineStyle(), xlLineStyleNone);
}

// Changing the pattern keeps the cell colour. Setting the colour to none also resets the pattern
// to none.
TEST_F(Model, PatternKeepsTheCellColourWhenItChanges) {
    Range r = ws->Range("A1");
    r.Interior().SetColorIndex(6);
    r.Interior().SetPattern(xlPatternGray50);
    r.Interior().SetPatternColorIndex(3);
    EXPECT_EQ(r.Interior().ColorIndex(), 6);
    EXPECT_EQ(r.Interior().PatternColorIndex(), 3);
    r.Interior().SetPattern(xlSolid);
    EXPECT_EQ(r.Interior().ColorIndex(), 6);
    r.Interior().SetColorIndex(xlColorIndexNone);
    EXPECT_EQ(r.Interior().Pattern(), xlPatternNone);
}

// A whole-column format reaches both the cell filled before it (A3) and the one filled after it
// (A9). Other columns stay General.
TEST_F(Model, FormatsOfWholeColumnsReachNewCells) {
    ws->Range("A3").SetValue(1.0);
    ws->Columns("A").SetNumberFormat("0.00");
    ws->Range("A9").SetValue(2.0);
    EXPECT_EQ(ws->Range("A3").Text(), "1.00");
    EXPECT_EQ(ws->Range("A9").Text(), "2.00");
    EXPECT_EQ(ws->Range("B9").NumberFormat(), "General");
}

// Two seeds give a step of 0.1, and A102 is 100 steps from A2, exactly 10.0. A5 is 0.1+0.2, which
// General shows as 0.3. The fill stops at the target's last row.
TEST_F(Model, AutoFillSeriesFromTwoSeeds) {
    ws->Range("A2").SetValue(0.0);
    ws->Range("A3").SetValue(0.1);
    ws->Range("A2:A3").AutoFill(ws->Range("A2:A102"));
    EXPECT_EQ(ws->Range("A102").Value(), Variant(10.0));
    EXPECT_EQ(ws->Range("A5").Text(), "0.3");
    EXPECT_TRUE(IsEmpty(ws->Range("A103").Value()));
    // A text seed is copied instead.
    ws->Range("C1").SetValue(std::string("x"));
    ws->Range("C1").AutoFill(ws->Range("C1:C3"));
    EXPECT_EQ(ws->Range("C3").Value(), Variant(std::string("x")));
    // A target that does not hold the source range is refused.
    EXPECT_THROW(ws->Range("A2:A3").AutoFill(ws->Range("B2:B9")), OrvError);
}

// Tabs split columns and CRLF splits rows. An empty line leaves row 3 empty. Numeric text becomes
// numbers, and a date-like text stays text.
TEST_F(Model, PasteAndCopyTextRoundTrip) {
    ws->PasteText(ws->Range("A1"),
                  "[Version]\tOrv2_Range\r\n測定日\t2024/03/05\r\n\r\n[測定データ]\t1\r\n");
    EXPECT_EQ(ws->Range("B1").Value(), Variant(std::string("Orv2_Range")));
    EXPECT_EQ(ws->Range("B4").Value(), Variant(1.0));  // numbers become numbers
    EXPECT_EQ(ws->Range("B2").Value(), Variant(std::string("2024/03/05")));
    EXPECT_TRUE(IsEmpty(ws->Range("A3").Value()));
    // Row 3 is empty, so the region is A1:B2. CopyText ends every row, the last one too, with
    // CRLF.
    EXPECT_EQ(ws->Range("A1").CurrentRegion().CopyText(),
              "[Version]\tOrv2_Range\r\n測定日\t2024/03/05\r\n");
    // A column of values joined by LF, as the converter pastes them.
    ws->PasteText(ws->Range("D2"), "1.5\n-1E+308\n0.000123\n");
    EXPECT_EQ(ws->Range("D3").Value(), Variant(-1e308));
    EXPECT_EQ(ws->Range("D2", "D4").Address(), "$D$2:$D$4");
    EXPECT_EQ(ws->Range(ws->Range("D2"), ws->Range("D2").EndOfFilledColumn()).CopyText(),
              "1.5\r\n-1E+308\r\n0.000123\r\n");
    // Whole columns copy only the filled part.
    EXPECT_EQ(ws->Columns("D").CopyText().size(),
              std::string("\r\n1.5\r\n-1E+308\r\n0.000123\r\n").size());
}

// A union lists its areas joined by commas and counts the cells of every area, 10 + 10. Areas on
// different sheets throw.
TEST_F(Model, UnionsStayOnOneSheet) {
    Range u = Union(ws->Range("A1:A10"), ws->Range("B1:B10"));
    EXPECT_EQ(u.Address(), "$A$1:$A$10,$B$1:$B$10");
    EXPECT_EQ(u.Count(), 20);
    auto other = wb->Worksheets().Add();
    EXPECT_THROW(Union(ws->Range("A1"), other->Range("A1")), OrvError);
}

TEST_F(Model, ActiveCellFollowsActivation) {
    auto s = wb->Worksheets().Add();
    s->Range("A2").Activate();
    EXPECT_EQ(app->ActiveCell().Address(), "$A$2");
    app->ActiveCell().Offset(1, 0).Activate();
    EXPECT_EQ(app->ActiveCell().Address(), "$A$3");
    // Activating a cell on another sheet makes that sheet the active one.
    ws->Range("C7").Activate();  // activating a cell elsewhere brings its sheet forward
    EXPECT_EQ(wb->ActiveSheet(), ws);
    EXPECT_EQ(app->ActiveCell().Address(), "$C$7");
}

// Each wide character counts about double, so seven of them give a width of 14 or more. Five
// digits give about 5. Column C was never fitted and keeps the default 8.38.
TEST_F(Model, AutoFitWidensToTheWidestText) {
    ws->Range("A1").SetValue(std::string("設定ファイル名"));  // 7 wide characters
    ws->Range("A2").SetValue(std::string("abc"));
    ws->Range("B1").SetValue(12345.0);
    ws->Columns("A:B").AutoFit();
    EXPECT_GE(ws->Range("A1").ColumnWidth(), 14.0);
    EXPECT_LT(ws->Range("A1").ColumnWidth(), 17.0);
    EXPECT_GE(ws->Range("B1").ColumnWidth(), 5.0);
    EXPECT_LT(ws->Range("B1").ColumnWidth(), 8.0);
    EXPECT_DOUBLE_EQ(ws->Range("C1").ColumnWidth(), 8.38);
}

// The first edit reports Saved before Cells, since it clears the workbook's saved flag. The window
// state change comes last, and state 5 is refused.
TEST_F(Model, ChangesAreReportedAndTracked) {
    std::vector<Change::Kind> seen;
    app->SetChangeListener([&](const Change& c) { seen.push_back(c.kind); });
    EXPECT_TRUE(wb->Saved());
    ws->Range("A1").SetValue(1.0);
    EXPECT_FALSE(wb->Saved());
    app->SetWindowState(xlMinimized);
    EXPECT_EQ(app->WindowState(), xlMinimized);
    EXPECT_THROW(app->SetWindowState(5), OrvError);
    // The listener is removed before the asserts so that no later change writes into seen.
    app->SetChangeListener(nullptr);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], Change::Saved);
    EXPECT_EQ(seen[1], Change::Cells);
    EXPECT_EQ(seen.back(), Change::WindowState);
}

// With no macro host, Run fails with the kErrXlMacro number instead of running anything.
TEST_F(Model, MacrosNeedAHost) {
    EXPECT_FALSE(app->CanRunMacros());
    try {
        app->Run("ORV3VBA.XLS!Main");
        FAIL() << "ran without a host";
    } catch (const OrvError& e) {
        EXPECT_EQ(e.number(), kErrXlMacro);
    }
}

// The data is A1:C4 with one column of categories and one row of names, so columns B and C become
// the two series. Their values r*c for rows 2–4 run 4, 6, 8 and 6, 9, 12, which bound the data at
// 4 and 12.
TEST_F(Model, ChartWizardBuildsSeriesByColumns) {
    ws->Range("A1").SetValue(std::string("Ｘ＼Ｙ"));
    for (int r = 2; r <= 4; ++r) {
        ws->Cells(r, 1).SetValue(double(r - 2));
        for (int c = 2; c <= 3; ++c)
            ws->Cells(r, c).SetValue(double(r * c));
    }
    ws->Range("B1").SetValue(0.0);
    ws->Range("C1").SetValue(5.0);
    auto ch = wb->Charts().Add();
    ch->ChartWizard(ws->Range("A1").CurrentRegion(), xl3DSurface, 1, xlColumns, 1, 1, true, "",
                    "X [um]", "Z [um]", "Y [um]");
    ASSERT_EQ(ch->Series().size(), 2u);
    EXPECT_EQ(ch->Series()[1].values.Formula(), "'Sheet1'!$C$2:$C$4");
    EXPECT_EQ(ch->Series()[1].name.Formula(), "'Sheet1'!$C$1");
    EXPECT_EQ(ch->Series()[0].categories.Formula(), "'Sheet1'!$A$2:$A$4");
    EXPECT_EQ(ch->Axes(xlSeriesAxis).TitleText(), "Y [um]");
    double lo, hi;
    ASSERT_TRUE(ch->ValueBounds(lo, hi));
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 12);
    // The automatic scale covers the data on round numbers.
    EXPECT_LE(ch->Axes(xlValue).MinimumScale(), 4);
    EXPECT_GE(ch->Axes(xlValue).MaximumScale(), 12);
    // A depth of 5000 is refused and 2000 is accepted. A chart that has not been through the
    // wizard has no series axis, and chart type 99 is refused.
    EXPECT_THROW(ch->SetDepthPercent(5000), OrvError);
    ch->SetDepthPercent(2000);
    EXPECT_EQ(ch->DepthPercent(), 2000);
    auto line = wb->Charts().Add();
    EXPECT_THROW(line->Axes(xlSeriesAxis), OrvError);  // only 3-D charts have one
    EXPECT_THROW(line->ChartWizard(ws->Range("A1"), 99, 1, xlColumns, 1, 1, true, "", "", "", ""),
                 OrvError);
}

}  // namespace
}  // namespace orv::xl

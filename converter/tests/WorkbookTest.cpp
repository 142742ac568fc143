// Data file -> workbook (sheets, chart parts) -> data file.
#include <gtest/gtest.h>

#include <cmath>

#include "CChartData.h"
#include "CDataFile.h"
#include "CGraphCreator.h"
#include "COVDWriter.h"
#include "ChartTestUtil.h"
#include "ModChart.h"

namespace orv::chart::test {
namespace {

using WorkbookTest = ChartTest;

// Reads the header and builds the workbook without a chart part only when chart is false; the
// engine's active workbook is the result.
std::shared_ptr<xl::Workbook> Convert(const std::string& file, bool chart) {
    CChartData data;
    EXPECT_TRUE(data.GetHeaderInfo(file)) << gReadErrorText;
    CGraphCreator g;
    EXPECT_TRUE(g.DataConvert(data, chart)) << g.ErrMsg();
    return xl::Application::Running()->ActiveWorkbook();
}

TEST_F(WorkbookTest, TwoAxisSheetsHoldHeaderPositionsAndGrid) {
    // X 0..2 at pitch 0.5 gives 5 points, Y 0..2 at pitch 1 gives 3.
    WriteText(Path("g.ovd"), OvdText(2, 2, 0.5, 5, 2, 1, 3));
    auto wb = Convert(Path("g.ovd"), false);
    ASSERT_TRUE(wb);
    EXPECT_EQ(wb->Charts().Count(), 0);
    auto ws = wb->FindWorksheet("GraphData");
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->GetValue(1, 1), Variant(std::string("Ｘ＼Ｙ")));
    // Column A from row 2 holds the X positions 0, 0.5, ... 2; row 1 from column B holds the Y
    // positions.
    for (int x = 0; x < 5; ++x)
        EXPECT_DOUBLE_EQ(std::get<double>(ws->GetValue(x + 2, 1)), 0.5 * x);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(ws->GetValue(1, y + 2), Variant(1.0 * y));
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(ws->GetValue(x + 2, y + 2), Variant(100.0 * y + x + 0.25));
    }
    // Nothing past the grid: row 7 follows X 2 in row 6, column E follows Y 2 in column D.
    EXPECT_FALSE(ws->Store().HasValue(7, 1));
    EXPECT_FALSE(ws->Store().HasValue(1, 5));

    // The title sheet: every header record, an empty row, then "[測定データ]".
    auto title = wb->FindWorksheet("GraphTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetText(1, 1), "[Version]");
    EXPECT_EQ(title->GetText(1, 2), "Orv2_Range");
    EXPECT_EQ(title->GetText(4, 2), "試験～①");
    const xl::Area region = title->Range("A1").CurrentRegion().First();
    EXPECT_FALSE(title->Store().HasValue(region.r2 + 1, 1));
    EXPECT_FALSE(title->Store().HasValue(region.r2 + 1, 2));
    // The records end at the last row of the region around A1, the hole-value record, then one
    // empty row, then the data marker.
    EXPECT_EQ(title->GetText(region.r2 + 2, 1), "[測定データ]");
    EXPECT_EQ(title->GetText(region.r2, 1), "欠損値");
    EXPECT_EQ(title->GetText(region.r2, 2), "-1E+308");
    // A plain conversion shows no message, leaves the engine window normal and the workbook
    // unsaved.
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(xl::Application::Running()->WindowState(), xl::xlNormal);
    EXPECT_FALSE(wb->Saved());  // left for the operator to save
}

TEST_F(WorkbookTest, ChartPartsAreASurfaceOrALine) {
    WriteText(Path("g.ovd"), OvdText(2, 2, 0.5, 5, 2, 1, 3));
    std::string err;
    ASSERT_TRUE(ConvertFileToWorkbook(Path("g.ovd"), Path("g.xlsx"), true, err)) << err;
    {
        auto doc = ChartXml(Path("g.xlsx"));
        auto chart = doc.child("c:chartSpace").child("c:chart");
        auto surf = chart.child("c:plotArea").child("c:surface3DChart");
        ASSERT_TRUE(surf);
        std::vector<std::string> vals, tx;
        // One series per Y column, each taking the X positions A2:A6 as categories.
        for (auto ser : surf.children("c:ser")) {
            vals.push_back(ser.child("c:val").child("c:numRef").child_value("c:f"));
            tx.push_back(ser.child("c:tx").child("c:strRef").child_value("c:f"));
            EXPECT_STREQ(ser.child("c:cat").child("c:numRef").child_value("c:f"),
                         "'GraphData'!$A$2:$A$6");
        }
        EXPECT_EQ(vals, (std::vector<std::string>{"'GraphData'!$B$2:$B$6", "'GraphData'!$C$2:$C$6",
                                                  "'GraphData'!$D$2:$D$6"}));
        // A series takes its name from row 1 of its column, its Y position.
        EXPECT_EQ(tx[2], "'GraphData'!$D$1");
        // Depth (5 - 1) / (3 - 1) = 200 %: the chart's own; the height from the
        // value axis 0..250 over the X range 2, limited to 500 %.
        EXPECT_STREQ(chart.child("c:view3D").child("c:depthPercent").attribute("val").value(),
                     "100");
        EXPECT_STREQ(chart.child("c:view3D").child("c:hPercent").attribute("val").value(), "500");
        auto plot = chart.child("c:plotArea");
        auto title = [](pugi::xml_node ax) {
            return std::string(ax.child("c:title")
                                   .child("c:tx")
                                   .child("c:rich")
                                   .child("a:p")
                                   .child("a:r")
                                   .child_value("a:t"));
        };
        EXPECT_EQ(title(plot.child("c:catAx")), "X [um]");
        EXPECT_EQ(title(plot.child("c:valAx")), "Z [um]");
        EXPECT_EQ(title(plot.child("c:serAx")), "Y [um]");
        EXPECT_STREQ(plot.child("c:catAx").child("c:crosses").attribute("val").value(), "max");
        EXPECT_TRUE(chart.child("c:legend"));
    }

    WriteText(Path("one.ovd"), OvdText(1, 10, 0.5, 21));
    // One axis of 21 points gives a line chart of a single series over B2:B22.
    ASSERT_TRUE(ConvertFileToWorkbook(Path("one.ovd"), Path("one.xlsx"), true, err)) << err;
    {
        auto doc = ChartXml(Path("one.xlsx"));
        auto plot = doc.child("c:chartSpace").child("c:chart").child("c:plotArea");
        auto line = plot.child("c:lineChart");
        ASSERT_TRUE(line);
        EXPECT_FALSE(plot.child("c:surface3DChart"));
        EXPECT_FALSE(plot.child("c:serAx"));
        ASSERT_EQ(std::distance(line.children("c:ser").begin(), line.children("c:ser").end()), 1);
        auto ser = line.child("c:ser");
        EXPECT_STREQ(ser.child("c:val").child("c:numRef").child_value("c:f"),
                     "'GraphData'!$B$2:$B$22");
        EXPECT_STREQ(ser.child("c:cat").child("c:numRef").child_value("c:f"),
                     "'GraphData'!$A$2:$A$22");
        // The category axis crosses the value axis at its lowest value.
        EXPECT_TRUE(plot.child("c:catAx").child("c:crossesAt"));
    }
    // Without a chart: no chart part at all.
    ASSERT_TRUE(ConvertFileToWorkbook(Path("one.ovd"), Path("plain.xlsx"), false, err)) << err;
    // No part of the package has "chart" in its name.
    for (const auto& n : xl::testutil::ZipNames(Path("plain.xlsx")))
        EXPECT_EQ(n.find("chart"), std::string::npos) << n;
}

TEST_F(WorkbookTest, WideGridsOnRequestAndLargeChartsWithoutCaches) {
    // 320 Y points: refused as the chart's limit, taken with the sheet's.
    WriteText(Path("w.ovd"), OvdText(2, 319, 1, 320, 319, 1, 320));
    std::string err;
    EXPECT_FALSE(ConvertFileToWorkbook(Path("w.ovd"), Path("w.xlsx"), true, err));
    // The same file is accepted with the sheet's larger limit.
    ASSERT_TRUE(ConvertFileToWorkbook(Path("w.ovd"), Path("w.xlsx"), true, err, kMaxYPointOfSheet))
        << err;
    auto doc = ChartXml(Path("w.xlsx"));
    auto surf =
        doc.child("c:chartSpace").child("c:chart").child("c:plotArea").child("c:surface3DChart");
    int n = 0;
    // One series for each of the 320 Y columns.
    for (auto ser : surf.children("c:ser")) {
        ++n;
        // 102,400 points: the chart keeps its references, not a copy of the sheet.
        EXPECT_TRUE(ser.child("c:val").child("c:numRef").child("c:f"));
        EXPECT_FALSE(ser.child("c:val").child("c:numRef").child("c:numCache"));
    }
    EXPECT_EQ(n, 320);
    // A small chart carries its values too.
    WriteText(Path("s.ovd"), OvdText(1, 2, 1, 3));
    // Three points: the series keeps its cached values.
    ASSERT_TRUE(ConvertFileToWorkbook(Path("s.ovd"), Path("s.xlsx"), true, err)) << err;
    auto small = ChartXml(Path("s.xlsx"));
    EXPECT_TRUE(small.select_node("//c:ser/c:val/c:numRef/c:numCache/c:pt"));
}

TEST_F(WorkbookTest, DeepSurfaceIsLimitedWithAWarning) {
    // 101 X and 3 Y points: (101 - 1) / (3 - 1) = 50 gives 5000 %, cut to 2000 with a warning.
    WriteText(Path("deep.ovd"), OvdText(2, 100, 1, 101, 2, 1, 3));
    auto wb = Convert(Path("deep.ovd"), true);
    ASSERT_TRUE(wb);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0], "グラフの奥行きの割合が100:5000です。\r\nこれを100:2000にします。");
    EXPECT_EQ(wb->Charts()(1)->DepthPercent(), 2000);
    std::string w;
    // (3 - 1) / (101 - 1) = 0.02 is 2 %, raised to 20 with a warning; (21 - 1) / (11 - 1) = 2 is
    // 200 % and silent.
    EXPECT_EQ(CGraphCreator::DepthRatio(3, 101, w), 20);
    EXPECT_EQ(w, "グラフの奥行きの割合が100:2です。\r\nこれを100:20にします。");
    EXPECT_EQ(CGraphCreator::DepthRatio(21, 11, w), 200);
    EXPECT_EQ(w, "");
    // The ratio is (max - min) / X range as a percent: 10 / 10 is 100; 1000 / 1 and the span from
    // -1E+308 are cut to 500; 0.2 / 10 is 2, raised to 5.
    EXPECT_EQ(CGraphCreator::HeightRatio(0, 10, 10), 100);
    EXPECT_EQ(CGraphCreator::HeightRatio(0, 1000, 1), 500);
    EXPECT_EQ(CGraphCreator::HeightRatio(-1E+308, 1, 10), 500);
    EXPECT_EQ(CGraphCreator::HeightRatio(0, 0.2, 10), 5);
}

TEST_F(WorkbookTest, HeightOfOneHundredFixesTheScaleInstead) {
    // Values 0.25 .. 10.25 over an X range of 10: the axis 0..12 would give
    // 120 %; 0..10 gives exactly 100 %.
    std::string t = OvdText(2, 10, 1, 11, 1, 1, 2);
    WriteText(Path("h.ovd"), t);
    auto wb = Convert(Path("h.ovd"), true);
    auto ch = wb->Charts()(1);
    const xl::Axis& val = ch->Axes(xl::xlValue);
    // The test recomputes the height from the rounded axis bounds; at exactly 100 the minimum must
    // be fixed rather than left automatic.
    const int32_t h = CGraphCreator::HeightRatio(std::nearbyint(val.MinimumScale()),
                                                 std::nearbyint(val.MaximumScale()), 10);
    if (h == 100) {
        EXPECT_FALSE(val.MinimumScaleIsAuto());
        EXPECT_EQ(ch->HeightPercent(), 100);
    } else {
        EXPECT_EQ(ch->HeightPercent(), h);
    }
    // The value axis crosses at its maximum in either case.
    EXPECT_EQ(val.Crosses(), xl::xlAxisCrossesMaximum);
}

// Header and grid of a file as the converter reads them.
struct Snapshot {
    std::string header;
    DataGrid grid;
};
// Header text and grid as CChartData reads them, with the grid required complete.
Snapshot Read(const std::string& file) {
    Snapshot s;
    CChartData data;
    EXPECT_TRUE(data.GetHeaderInfo(file)) << gReadErrorText;
    s.header = data.GetHeaderAsString();
    data.ReadData(s.grid);
    EXPECT_TRUE(data.GridComplete()) << data.DataError();
    return s;
}

TEST_F(WorkbookTest, RoundTripKeepsHeaderAndGrid) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"two.ovd", OvdText(2, 2, 0.5, 5, 0.3, 0.1, 4)},
        {"one.ovd", OvdText(1, 10, 0.5, 21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(Path(c.name), c.text);
        std::string err;
        const std::string book = Path(std::string(c.name) + ".xlsx");
        const std::string back = Path(std::string("back-") + c.name);
        ASSERT_TRUE(ConvertFileToWorkbook(Path(c.name), book, true, err)) << err;
        ASSERT_TRUE(ConvertWorkbookToFile(book, back, err)) << err;
        const Snapshot a = Read(Path(c.name)), b = Read(back);
        // Header text and grid survive the trip to a workbook and back unchanged.
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.grid.values, b.grid.values);
        // The measurement program reads it back as well: same grid.
        CDataFile df;
        DataGrid g;
        ASSERT_TRUE(df.ReadData(back, g)) << df.ErrMsg();
        // The first row is compared in every case and the whole grid only for two axes, since
        // CChartData gives a one-axis file a second row.
        for (int x = 0; x < g.cols; ++x)
            EXPECT_EQ(g.at(0, x), a.grid.at(0, x));
        if (c.text.find("\"[軸情報]\",2") != std::string::npos) {
            EXPECT_EQ(g.values, a.grid.values);
        }
    }
    // The data lines of the two-axis file run Y outer, X inner, from A2 and B1.
    const std::string bytes = xl::testutil::ReadFileBytes(Path("back-two.ovd"));
    // Y runs outer and X inner: X 0 and 0.5 at Y 0 come first, and Y 0.1 starts again at X 0 with
    // 100.25.
    EXPECT_NE(bytes.find("\r\n0,0,0.25\r\n0.5,0,1.25\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n0,0.1,100.25\r\n"), std::string::npos);
    EXPECT_NE(bytes.find(Utf8ToCp932("\"X軸\",\"Y軸\",\"Data\"\r\n")), std::string::npos);
    // The times are written as zero.
    EXPECT_NE(bytes.find(Utf8ToCp932("\"測定時間\",\"0:0:0\"\r\n")), std::string::npos);
}

TEST_F(WorkbookTest, OlderCsvConvertsToo) {
    std::string err;
    ASSERT_TRUE(ConvertFileToWorkbook(Fixture("old_2axes.csv"), Path("old.xlsx"), true, err))
        << err;
    ASSERT_TRUE(ConvertWorkbookToFile(Path("old.xlsx"), Path("old.ovd"), err)) << err;
    // Its title block has no axis records: the file describes its grid itself.
    CDataFile df;
    DataGrid g;
    ASSERT_TRUE(df.ReadData(Path("old.ovd"), g)) << df.ErrMsg();
    EXPECT_EQ(df.AxesCount(), 2);
    EXPECT_EQ(df.XPitch(), 1);
    EXPECT_EQ(df.YRange(), 10);
    // Nine points of the older grid, the "abc" cell as 0.
    EXPECT_EQ(g.values, (std::vector<double>{1.5, 2.5, 3.5, 4.5, 0, 6.5, 7.5, 8.5, -9.5E-3}));
    EXPECT_EQ(df.Comment(), "");  // the old keys ("コメント:") stay as they were
    const std::string bytes = xl::testutil::ReadFileBytes(Path("old.ovd"));
    EXPECT_NE(bytes.find(Utf8ToCp932("\"コメント:\",\"旧形式の計測\"")), std::string::npos);
}

TEST_F(WorkbookTest, ReverseNeedsBothSheets) {
    auto app = GetSpreadsheetApp();
    // A new workbook has no sheet named GraphData.
    auto wb = app->Workbooks().Add();
    COVDWriter w;
    EXPECT_FALSE(w.DataConvert(Path("x.ovd")));
    EXPECT_EQ(Shown().back(),
              "アクティブなExcelブックには、測定データシート( GraphData )がありません。");
    // With GraphData named, the missing GraphTitle is reported next.
    wb->Worksheets(1)->SetName("GraphData");
    EXPECT_FALSE(w.DataConvert(Path("x.ovd")));
    EXPECT_EQ(Shown().back(),
              "アクティブなExcelブックには、測定標題データシート( GraphTitle )がありません。");
    // Neither refusal left a file.
    EXPECT_TRUE(Entries().empty());

    // One column of values (C2 empty): "X軸", "Data", texts by their leading
    // number; a title block without axis records gets the grid's own first.
    auto title = wb->Worksheets().Add();
    title->SetName("GraphTitle");
    title->SetCell(1, 1, std::string("コメント"));
    title->SetCell(1, 2, std::string("手で作った"));
    auto ws = wb->FindWorksheet("GraphData");
    // A2 and A3 give pitch 0.5; B4 lies below the last position and gets 2, so the range is 1.
    ws->SetCell(2, 1, 1.0);
    ws->SetCell(3, 1, 1.5);
    ws->SetCell(2, 2, 7.0);
    ws->SetCell(3, 2, std::string("8.5um"));
    ws->SetCell(4, 2, 9.0);
    // No blank cell, so no missing-value record; "8.5um" is written as 8.5.
    ASSERT_TRUE(w.DataConvert(Path("x.ovd")));
    EXPECT_EQ(xl::testutil::ReadFileBytes(Path("x.ovd")),
              FileBytes("\"[Version]\",\"Orv2_Range\"\n\"[軸情報]\",1\n\"X軸\",\"\"\n"
                        "\"測定範囲\",\"1\"\n\"測定ピッチ\",\"0.5\"\n\"単位\",\"\"\n"
                        "\"コメント\",\"手で作った\"\n\"\",\"\"\n\"[測定データ]\",1\n"
                        "\"X軸\",\"Data\"\n1,7\n1.5,8.5\n2,9\n\n\"測定開始時刻\",\"0:0:0\"\n"
                        "\"測定終了時刻\",\"0:0:0\"\n\"測定時間\",\"0:0:0\"\n"));
}

TEST_F(WorkbookTest, BadInputLeavesNothingAtTheOutput) {
    std::string err;
    // A two-axis file cut short in its grid.
    std::string t = OvdText(2, 2, 1, 3, 1, 1, 2);
    // Cut before the last data line: five lines for six points.
    t = t.substr(0, t.find("2,1,102.25"));
    WriteText(Path("cut.ovd"), t);
    EXPECT_FALSE(ConvertFileToWorkbook(Path("cut.ovd"), Path("cut.xlsx"), true, err));
    EXPECT_EQ(err, "データ行の数がヘッダの測定点数より少なくなっています。");
    // The workbook made from the cut file is closed again.
    EXPECT_EQ(xl::Application::Running()->Workbooks().Count(), 0);  // closed again
    // Wider than a sheet.
    WriteText(Path("wide.ovd"), OvdText(2, 1, 1, 2, 299, 1, 300));
    EXPECT_FALSE(ConvertFileToWorkbook(Path("wide.ovd"), Path("wide.xlsx"), true, err));
    EXPECT_EQ(err, "Y軸の測定ポイントが255を超える場合は、Excel形式に変換できません。");
    // Another kind of file.
    WriteText(Path("a.txt"), "x");
    EXPECT_FALSE(ConvertFileToWorkbook(Path("a.txt"), Path("a.xlsx"), true, err));
    EXPECT_NE(err.find(".ovd"), std::string::npos);
    // A workbook without GraphData, and a file that is no workbook.
    WriteText(Path("g.ovd"), OvdText(1, 2, 1, 3));
    ASSERT_TRUE(ConvertFileToWorkbook(Path("g.ovd"), Path("g.xlsx"), false, err)) << err;
    {
        auto app = GetSpreadsheetApp();
        auto wb = app->Workbooks().Open(Path("g.xlsx"));
        // Renamed and saved under another name, so the workbook lacks GraphData.
        wb->FindWorksheet("GraphData")->SetName("Other");
        wb->SaveAs(Path("other.xlsx"));
        wb->Close();
    }
    EXPECT_FALSE(ConvertWorkbookToFile(Path("other.xlsx"), Path("other.ovd"), err));
    EXPECT_EQ(err, "アクティブなExcelブックには、測定データシート( GraphData )がありません。");
    // Not a workbook: the engine's Open fails and its text becomes err.
    EXPECT_FALSE(ConvertWorkbookToFile(Path("a.txt"), Path("t.ovd"), err));
    EXPECT_FALSE(err.empty());
    // Only the inputs and the workbooks saved on purpose remain: no output of a failed conversion,
    // no work file.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "cut.ovd", "g.ovd", "g.xlsx",
                                                   "other.xlsx", "wide.ovd"}));
}

TEST_F(WorkbookTest, WithoutAnEngineNothingHappens) {
    WriteText(Path("g.ovd"), OvdText(1, 2, 1, 3));
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Path("g.ovd")));
    // With attaching refused there is no engine; both conversions fail without a message and
    // without a file.
    xl::Application::SetAttachRefused(true);
    CGraphCreator g;
    EXPECT_FALSE(g.DataConvert(data, true));
    COVDWriter w;
    EXPECT_FALSE(w.DataConvert(Path("x.ovd")));
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(Entries(), std::vector<std::string>{"g.ovd"});
}

}  // namespace
}  // namespace orv::chart::test

// A converted workbook, edited, back to a data file: every cell of the grid
// lands at its own point, and a grid that cannot be written leaves nothing.
#include <gtest/gtest.h>

#include <functional>

#include "CChartData.h"
#include "CDataFile.h"
#include "CGraphCreator.h"
#include "COVDWriter.h"
#include "ChartTestUtil.h"
#include "ModChart.h"

namespace orv::chart::test {
namespace {

using ReverseTest = ChartTest;

// The data file as the measurement program reads it.
struct ReadBack {
    // False when CDataFile refused the file; err then holds its message.
    bool ok = false;
    std::string err;
    int axes = 0;
    double hole = 0;
    DataGrid grid;
};

ReadBack ReadOvd(const std::string& path) {
    ReadBack r;
    CDataFile df;
    // Every field is taken after ReadData, whether it succeeded or not.
    r.ok = df.ReadData(path, r.grid);
    r.err = df.ErrMsg();
    r.axes = df.AxesCount();
    r.hole = df.HoleValue();
    return r;
}

// The workbook a forward conversion makes of text, left open in the engine.
std::shared_ptr<xl::Workbook> Forward(const std::string& path, const std::string& text) {
    WriteText(path, text);
    CChartData data;
    EXPECT_TRUE(data.GetHeaderInfo(path)) << gReadErrorText;
    CGraphCreator g;
    EXPECT_TRUE(g.DataConvert(data, false)) << g.ErrMsg();
    // The creator leaves its workbook active and COVDWriter writes the active one, so the same
    // workbook is handed back for editing.
    return xl::Application::Running()->ActiveWorkbook();
}

// value(y, x) of OvdText
double Made(int y, int x) {
    // Must equal the value formula of OvdText for the comparison of unedited points to hold.
    return 100.0 * y + x + 0.25;
}

TEST_F(ReverseTest, EveryCellOfTheGridKeepsItsPointAndBlanksAreMissing) {
    // The demo's 21 x 21 grid; some cells cleared or overwritten in the sheet.
    struct Edit {
        int32_t row, col;  // of GraphData
        Variant value;     // Empty: cleared
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        // The count the message to the operator must name.
        int64_t blanks;
    } cases[] = {
        {"one cleared cell", {{6, 2, Variant{}}}, 1},
        {"a cleared corner and a whole cleared column",
         [] {
             // Corner V22 (x 20, y 20) plus all 21 cells of column E (y 3) make 22 blanks; the
             // corner is not in column E, so nothing is counted twice.
             std::vector<Edit> v{{22, 22, Variant{}}};
             for (int32_t r = 2; r <= 22; ++r)
                 v.push_back({r, 5, Variant{}});
             return v;
         }(),
         22},
        {"texts: with a leading number it counts, without one it is missing",
         {{3, 3, Variant(std::string("8.5um"))}, {4, 4, Variant(std::string("abc"))}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.shown.clear();
        // A fresh forward conversion for every case, 21 x 21 points from OvdText, so the edits of
        // one case never reach the next.
        auto wb = Forward(Path("demo.ovd"), OvdText(2, 20, 1, 21, 20, 1, 21));
        auto ws = wb->FindWorksheet("GraphData");
        for (const auto& e : c.edits) {
            if (std::holds_alternative<Empty>(e.value))
                ws->Cells(e.row, e.col).ClearContents();
            else
                ws->SetCell(e.row, e.col, e.value);
        }
        COVDWriter w;
        // Written from the active workbook before it is closed.
        ASSERT_TRUE(w.DataConvert(Path("back.ovd"))) << w.ErrMsg();
        wb->Close();
        const ReadBack r = ReadOvd(Path("back.ovd"));
        ASSERT_TRUE(r.ok) << r.err;
        ASSERT_EQ(r.grid.rows, 21);
        ASSERT_EQ(r.grid.cols, 21);
        // The missing value written is the one of the input's header record, -1E+308.
        EXPECT_EQ(r.hole, -1E+308);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 21; ++x) {
                double want = Made(y, x);
                for (const auto& e : c.edits) {
                    // GraphData holds point (x, y) at row x + 2 and column y + 2, row 1 and column
                    // A holding positions; cell (6, 2) is x 4, y 0.
                    if (e.row != x + 2 || e.col != y + 2) continue;
                    // The text with a leading number gives 8.5; every other edited cell is
                    // expected as the missing value.
                    want = std::holds_alternative<std::string>(e.value) &&
                                   std::get<std::string>(e.value) == "8.5um"
                               ? 8.5
                               : -1E+308;
                }
                EXPECT_EQ(r.grid.at(y, x), want) << "y " << y << ", x " << x;
            }
        }
        // The operator hears how many cells were blank.
        ASSERT_EQ(Shown().size(), 1u);
        EXPECT_EQ(Shown()[0], "GraphData の表の中に、空欄または数値でないセルが " +
                                  std::to_string(c.blanks) +
                                  " 個ありました。欠損値 (-1E+308) として書き込みました。");
    }
}

TEST_F(ReverseTest, AHandMadeTitleGetsTheMissingValueRecordItsBlanksNeed) {
    // The title holds only a comment record, no axis records, so the writer must derive the axis
    // from the grid.
    auto wb = GraphBook("コメント", "手で作った");
    auto ws = wb->FindWorksheet("GraphData");
    // Positions down to A5; B4 blank, and a value below the last position.
    for (int32_t r = 2; r <= 5; ++r)
        ws->SetCell(r, 1, 0.5 * (r - 2));
    ws->SetCell(2, 2, 7.0);
    ws->SetCell(3, 2, 8.0);
    ws->SetCell(5, 2, 10.0);
    ws->SetCell(6, 2, 11.0);
    COVDWriter w;
    ASSERT_TRUE(w.DataConvert(Path("h.ovd"))) << w.ErrMsg();
    // Pitch 0.5 comes from the positions, and the value in B6 makes five points, range 2, with
    // position 2 for the row that has none. B4 becomes -1E+308, and because a cell was blank a
    // missing-value record follows the comment; without blanks none is written.
    EXPECT_EQ(xl::testutil::ReadFileBytes(Path("h.ovd")),
              FileBytes("\"[Version]\",\"Orv2_Range\"\n\"[軸情報]\",1\n\"X軸\",\"\"\n"
                        "\"測定範囲\",\"2\"\n\"測定ピッチ\",\"0.5\"\n\"単位\",\"\"\n"
                        "\"コメント\",\"手で作った\"\n\"欠損値\",-1E+308\n\"\",\"\"\n"
                        "\"[測定データ]\",1\n\"X軸\",\"Data\"\n0,7\n0.5,8\n1,-1E+308\n1.5,10\n"
                        "2,11\n\n\"測定開始時刻\",\"0:0:0\"\n\"測定終了時刻\",\"0:0:0\"\n"
                        "\"測定時間\",\"0:0:0\"\n"));
    // Its own reader takes the marker as missing, as the measurement program does.
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Path("h.ovd"))) << gReadErrorText;
    EXPECT_EQ(data.HoleValue, -1E+308);
    // Five points, from the value in B6 below the last position.
    EXPECT_EQ(data.XPoint, 5);
}

TEST_F(ReverseTest, ATwoAxisFileOfOneYRowReadsBackTheSame) {
    // Two axes, Y range 0: one Y row, so GraphData!C2 stays empty.
    auto wb = Forward(Path("row.ovd"), OvdText(2, 4, 1, 5, 0, 1, 1));
    ASSERT_FALSE(wb->FindWorksheet("GraphData")->Store().HasValue(2, 3));
    COVDWriter w;
    ASSERT_TRUE(w.DataConvert(Path("back.ovd"))) << w.ErrMsg();
    wb->Close();
    const ReadBack r = ReadOvd(Path("back.ovd"));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.axes, 2);
    // The one row read back is x + 0.25 for x 0..4.
    EXPECT_EQ(r.grid.values, (std::vector<double>{0.25, 1.25, 2.25, 3.25, 4.25}));
    // Which of the two the file follows is said.
    ASSERT_EQ(Shown().size(), 1u);
    // The title says two axes while the grid has one column; the file follows the title, and the
    // message says so.
    EXPECT_NE(Shown()[0].find("2軸のデータとして書き込みました"), std::string::npos);
    // OrvChart's own reader too.
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Path("back.ovd"))) << gReadErrorText;
    DataGrid g;
    data.ReadData(g);
    EXPECT_TRUE(data.GridComplete()) << data.DataError();
    EXPECT_EQ(g.values, r.grid.values);
}

// Each case leaves the workbook unchanged on disk and must leave no file in the folder.
TEST_F(ReverseTest, GridsThatCannotBeWrittenAreRefusedBeforeAByte) {
    struct Case {
        const char* name;
        std::function<void(xl::Worksheet& data, xl::Worksheet& title)> edit;
        std::string text;
    } cases[] = {
        {"one axis in the title, several columns in the grid",
         [](xl::Worksheet& data, xl::Worksheet&) { data.SetCell(2, 3, 1.0); },
         "GraphTitle の [軸情報] は 1 ですが、GraphData には2列以上のデータがあります。"},
        {"wider than the Y points a data file of OrvChart may have",
         [](xl::Worksheet& data, xl::Worksheet& title) {
             // Sets the axis-count record of the title block to 2, so that only the width is
             // refused.
             for (int32_t r = 1; r <= title.Range("A1").CurrentRegion().First().r2; ++r)
                 if (title.GetText(r, 1) == "[軸情報]") title.SetCell(r, 2, std::string("2"));
             // Column 257 is the 256th Y column after column A, one more than 255.
             data.SetCell(1, 257, 255.0);
         },
         COVDWriter::TooWideText(255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.shown.clear();
        auto wb = Forward(Path("one.ovd"), OvdText(1, 2, 1, 3));
        c.edit(*wb->FindWorksheet("GraphData"), *wb->FindWorksheet("GraphTitle"));
        COVDWriter w;
        EXPECT_FALSE(w.DataConvert(Path("x.ovd")));
        EXPECT_EQ(w.ErrMsg(), c.text);
        // The refusal text is both ErrMsg and the only message shown.
        EXPECT_EQ(Shown(), std::vector<std::string>{c.text});
        wb->Close();
        // Only the input remains: neither x.ovd nor a work file was created.
        EXPECT_EQ(Entries(), std::vector<std::string>{"one.ovd"});
    }
    // The full text TooWideText makes for a limit of 255.
    EXPECT_EQ(COVDWriter::TooWideText(255),
              "GraphData の Y の列が 255 を超えています。Y軸の測定ポイントが255を超える場合は、"
              "データファイルに変換できません。");
}

}  // namespace
}  // namespace orv::chart::test

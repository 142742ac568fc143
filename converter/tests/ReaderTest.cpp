// The data file readers: header refusals, grid sizes, the value of a line,
// the older .csv layout.
#include <gtest/gtest.h>

#include "CChartData.h"
#include "CDataFile.h"
#include "ChartTestUtil.h"
#include "DataFileIo.h"

namespace orv::chart::test {
namespace {

using ReaderTest = ChartTest;

// Only the first occurrence is replaced. A missing pattern fails the running test and the text
// comes back unchanged, so no case can quietly test the good file instead.
std::string Replace(std::string t, const std::string& from, const std::string& to) {
    const size_t p = t.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) t.replace(p, from.size(), to);
    return t;
}

TEST_F(ReaderTest, RefusedHeadersLeaveTheirTextAndNoFileName) {
    // Two axes, X 0..2 and Y 0..2 at pitch 1: a 3 x 3 grid, the base that each Replace case spoils
    // in one record.
    const std::string good = OvdText(2, 2, 1, 3, 2, 1, 3);
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"instructed plan", OvdText(2, 2, 1, 3, 2, 1, 3, true, "Orv2_Excel"),
         "Excel指示計測で作成したﾌｧｲﾙは利用できません。"},
        {"unknown tag", OvdText(2, 2, 1, 3, 2, 1, 3, true, "Orv9"),
         "このﾌｧｲﾙは読み込みできない形式です。"},
        {"three axes", Replace(good, "\"[軸情報]\",2", "\"[軸情報]\",3"),
         "3次元ｸﾞﾗﾌ化できないﾃﾞｰﾀです。"},
        {"axis count text", Replace(good, "\"[軸情報]\",2", "\"[軸情報]\",\"two\""),
         "不正な形式です。"},
        {"pitch 0", Replace(good, "\"測定ピッチ\",\"1\"", "\"測定ピッチ\",\"0\""),
         "測定ﾋﾟｯﾁが0です。"},
        {"pitch text", Replace(good, "\"測定ピッチ\",\"1\"", "\"測定ピッチ\",\"x\""),
         "測定ﾋﾟｯﾁが数値ではありません。"},
        {"range text", Replace(good, "\"測定範囲\",\"2\"", "\"測定範囲\",\"?\""),
         "測定範囲が数値ではありません。"},
        {"no axis count", Replace(good, "\"[軸情報]\",2\n", ""), "不正な形式です。"},
    };
    // Each case reads into a fresh CChartData, and gReadErrorText is cleared first, so the
    // expected text can only come from this read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("a.ovd"), c.text);
        CChartData data;
        gReadErrorText.clear();
        EXPECT_FALSE(data.GetHeaderInfo(Path("a.ovd")));
        EXPECT_EQ(gReadErrorText, c.message);
        // A refused header leaves FileName empty, so the refused file cannot be taken as loaded
        // later.
        EXPECT_EQ(data.FileName(), "");
    }
}

TEST_F(ReaderTest, NamesThatAreNoDataFileSaySo) {
    WriteText(Path("a.txt"), OvdText(1, 2, 1, 3));
    CChartData data;
    EXPECT_FALSE(data.GetHeaderInfo(Path("a.txt")));
    EXPECT_NE(gReadErrorText.find(".ovd"), std::string::npos);
    EXPECT_FALSE(data.GetHeaderInfo(Path("missing.ovd")));
    EXPECT_NE(gReadErrorText.find("見つかりません"), std::string::npos);
    // An empty name is refused too; only the result is checked.
    EXPECT_FALSE(data.GetHeaderInfo(""));
    // The kind ignores case.
    WriteText(Path("UP.OVD"), OvdText(1, 2, 1, 3));
    // The same object reads after three refusals, and FileName then holds the path as given, its
    // upper case kept.
    EXPECT_TRUE(data.GetHeaderInfo(Path("UP.OVD")));
    EXPECT_EQ(data.FileName(), Path("UP.OVD"));
    // A header cut off between key and value is an error of the file, named.
    WriteText(Path("cut.ovd"), "\"[Version]\",\"Orv2_Range\"\n\"[軸情報]\",");
    // The file ends right after the comma of the axis-count key. The text carries the reader's
    // method tag, which sets this apart from the fixed refusal texts above.
    EXPECT_FALSE(data.GetHeaderInfo(Path("cut.ovd")));
    EXPECT_NE(gReadErrorText.find("[CChartData_GetHeaderInfo]"), std::string::npos)
        << gReadErrorText;
    // Blank lines between records are no records.
    WriteText(Path("blank.ovd"),
              Replace(OvdText(1, 2, 1, 3), "\"[軸情報]\",1\n", "\n\"[軸情報]\",1\n\n"));
    // The blank lines before and after the axis record are skipped; X range 2 at pitch 1 still
    // gives 2 / 1 + 1 = 3 points.
    EXPECT_TRUE(data.GetHeaderInfo(Path("blank.ovd"))) << gReadErrorText;
    EXPECT_EQ(data.XPoint, 3);
    // Without a pitch the points cannot be counted.
    WriteText(Path("nopitch.ovd"), Replace(OvdText(1, 2, 1, 3), "\"測定ピッチ\",\"1\"\n", ""));
    EXPECT_FALSE(data.GetHeaderInfo(Path("nopitch.ovd")));
    EXPECT_NE(gReadErrorText.find("11:"), std::string::npos) << gReadErrorText;
}

TEST_F(ReaderTest, GridSizesFromRangeAndPitch) {
    // X range 10 at pitch 0.5: 10 / 0.5 + 1 = 21 points.
    WriteText(Path("one.ovd"), OvdText(1, 10, 0.5, 21));
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Path("one.ovd")));
    EXPECT_EQ(data.AxesCount, 1);
    EXPECT_EQ(data.XPoint, 21);
    // One axis: a second row of a tenth of the range stands in for Y.
    EXPECT_EQ(data.YPoint, 2);
    EXPECT_DOUBLE_EQ(data.YRange, 1.0);
    // YRange 1 at YPitch 1 gives 1 / 1 + 1 = 2 rows.
    EXPECT_DOUBLE_EQ(data.YPitch, 1.0);
    EXPECT_EQ(data.Comment, "試験～①");
    EXPECT_EQ(data.ConfigFileName, "C:\\ORV\\設定.orv");
    // The #...# literal of the header becomes a DateTime of its six fields.
    EXPECT_EQ(data.MeasureDate, (DateTime{2024, 3, 5, 9, 5, 3}));
    EXPECT_TRUE(data.IsConvertable());

    // 300 Y points are read but cannot become a sheet.
    WriteText(Path("wide.ovd"), OvdText(2, 1, 1, 2, 299, 1, 300));
    // Y range 299 at pitch 1 gives 300 Y points. The header reader takes them; only IsConvertable
    // refuses, with the 255 limit its text names.
    ASSERT_TRUE(data.GetHeaderInfo(Path("wide.ovd")));
    EXPECT_EQ(data.YPoint, 300);
    EXPECT_FALSE(data.IsConvertable());
    EXPECT_EQ(data.NotConvertableText(),
              "Y軸の測定ポイントが255を超える場合は、Excel形式に変換できません。");
    // Nor more X points than a sheet has rows.
    WriteText(Path("long.ovd"), OvdText(1, 1048575, 1, 0, 0, 0, 0, false));
    // xPoints 0 and no footer keep the file small, while the header alone says 1048575 / 1 + 1 =
    // 1048576 points, one more than the 1048575 the refusal text names.
    ASSERT_TRUE(data.GetHeaderInfo(Path("long.ovd")));
    EXPECT_EQ(data.XPoint, 1048576);
    EXPECT_FALSE(data.IsConvertable());
    EXPECT_NE(data.NotConvertableText().find("1048575"), std::string::npos);
}

// The second argument is the number of fields a line must have, the value being its last field.
// Fewer or more fields, an empty field or a non-number all give 0.
TEST(ReadLineValue, TakesOneNumberAfterThePositions) {
    EXPECT_EQ(ReadLineValue("1,2,3.5", 3), 3.5);
    // Blanks around the number are allowed and exponent notation is read: -4E-3 is -0.004.
    EXPECT_EQ(ReadLineValue("1,2, -4E-3 ", 3), -0.004);
    EXPECT_EQ(ReadLineValue("1,2,abc", 3), 0);
    EXPECT_EQ(ReadLineValue("1,2,", 3), 0);
    EXPECT_EQ(ReadLineValue("1,2", 3), 0);
    EXPECT_EQ(ReadLineValue("1,2,3,4", 3), 0);  // several readings: no single value
    EXPECT_EQ(ReadLineValue("0,0,0,1.5", 4), 1.5);
    // LeadingNumber reads the number at the start of a text and drops the rest; leading blanks are
    // skipped, and no digits at all give 0.
    EXPECT_EQ(LeadingNumber("10mm"), 10);
    EXPECT_EQ(LeadingNumber(" 1.5E+2um"), 150);
    EXPECT_EQ(LeadingNumber("mm"), 0);
}

TEST_F(ReaderTest, GridAndFooterOfAnOvdFile) {
    std::string t = OvdText(2, 2, 1, 3, 1, 1, 2);
    // X 3 points and Y range 1 at pitch 1 give 2 rows; the spoiled line is the point X 1, Y 0,
    // made as 0 + 1 + 0.25 = 1.25.
    t = Replace(t, "1,0,1.25", "1,0,abc");  // not a number: 0
    WriteText(Path("g.ovd"), t);
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Path("g.ovd")));
    DataGrid grid;
    EXPECT_TRUE(data.ReadData(grid));
    EXPECT_TRUE(data.GridComplete());
    ASSERT_EQ(grid.rows, 2);
    ASSERT_EQ(grid.cols, 3);
    // Rows are Y and columns X, so at(0, 1) is the spoiled point and at(1, 2) is 100 * 1 + 2 +
    // 0.25.
    EXPECT_EQ(grid.at(0, 0), 0.25);
    EXPECT_EQ(grid.at(0, 1), 0);
    EXPECT_EQ(grid.at(1, 2), 102.25);

    // One axis: the reader's result is false after its row, the grid complete.
    WriteText(Path("one.ovd"), OvdText(1, 2, 1, 3));
    ASSERT_TRUE(data.GetHeaderInfo(Path("one.ovd")));
    EXPECT_FALSE(data.ReadData(grid));
    // Completeness of a one-axis grid is judged by GridComplete, not by the result of ReadData;
    // at(0, 2) is the third X point, 2 + 0.25.
    EXPECT_TRUE(data.GridComplete());
    EXPECT_EQ(grid.at(0, 2), 2.25);
}

TEST_F(ReaderTest, ShortLongAndHostileGridsAreNamed) {
    CChartData data;
    DataGrid grid;
    // A line missing from a two-axis grid.
    std::string t = OvdText(2, 2, 1, 3, 1, 1, 2);
    // The last line, X 2 at Y 1, is removed: five lines for six points.
    t = Replace(t, "2,1,102.25\n", "");
    WriteText(Path("short.ovd"), t);
    ASSERT_TRUE(data.GetHeaderInfo(Path("short.ovd")));
    EXPECT_FALSE(data.ReadData(grid));
    EXPECT_FALSE(data.GridComplete());
    EXPECT_EQ(data.DataError(), "データ行の数がヘッダの測定点数より少なくなっています。");
    // One line too many after a one-axis row.
    t = Replace(OvdText(1, 2, 1, 3), "2,2.25\n", "2,2.25\n3,3.25\n");
    WriteText(Path("long.ovd"), t);
    ASSERT_TRUE(data.GetHeaderInfo(Path("long.ovd")));
    // Its result is not checked; GridComplete and DataError tell of the surplus line.
    data.ReadData(grid);
    EXPECT_FALSE(data.GridComplete());
    EXPECT_EQ(data.DataError(), "データ行の数がヘッダの測定点数より多くなっています。");
    // A header that promises 250 million points in a few hundred bytes:
    // refused before anything is sized for them.
    WriteText(Path("huge.ovd"), OvdText(2, 999999, 1, 0, 249, 1, 0, false));
    ASSERT_TRUE(data.GetHeaderInfo(Path("huge.ovd")));
    // GridFitsFile weighs the promised grid against the file. When it is false, ReadData leaves a
    // fresh grid with no values and reports a short grid.
    EXPECT_FALSE(data.GridFitsFile());
    DataGrid untouched;
    EXPECT_FALSE(data.ReadData(untouched));
    EXPECT_EQ(untouched.values.size(), 0u);
    EXPECT_EQ(data.DataError(), "データ行の数がヘッダの測定点数より少なくなっています。");
}

TEST_F(ReaderTest, OlderCsvLayoutTwoAxes) {
    CChartData data;
    // The "Z軸" line quoted with blanks inside the quotes is the same line.
    std::string quoted = xl::testutil::ReadFileBytes(Fixture("old_2axes.csv"));
    // The needle is turned into code page 932 with CR LF around it so it matches a whole line of
    // the fixture's raw bytes.
    const std::string z = Utf8ToCp932("\r\nZ軸\r\n");
    quoted.replace(quoted.find(z), z.size(), Utf8ToCp932("\r\n\" Z軸 \"\r\n"));
    xl::testutil::WriteFileBytes(Path("quoted.csv"), quoted);
    ASSERT_TRUE(data.GetHeaderInfo(Path("quoted.csv"))) << gReadErrorText;
    EXPECT_EQ(data.YPoint, 3);
    // In the header text the quoted line keeps its inner blanks without the quotes, and each
    // record there ends with a tab.
    EXPECT_TRUE(data.GetHeaderAsString().ends_with("\n Z軸 \t\n")) << data.GetHeaderAsString();

    // The same object then reads the unedited fixture; nothing of the quoted read is left in what
    // follows.
    ASSERT_TRUE(data.GetHeaderInfo(Fixture("old_2axes.csv"))) << gReadErrorText;
    EXPECT_EQ(data.AxesCount, 2);
    EXPECT_EQ(data.Comment, "旧形式の計測");
    EXPECT_EQ(data.MeasureDate, (DateTime{2001, 5, 10, 10, 20, 30}));
    EXPECT_EQ(data.XRange, 2);
    EXPECT_EQ(data.XPitch, 1);
    EXPECT_EQ(data.YRange, 10);
    // Y range 10 at pitch 5 gives 10 / 5 + 1 = 3 points, as X range 2 at pitch 1 does.
    EXPECT_EQ(data.YPitch, 5);
    EXPECT_EQ(data.XPoint, 3);
    EXPECT_EQ(data.YPoint, 3);
    DataGrid grid;
    EXPECT_TRUE(data.ReadData(grid));
    EXPECT_EQ(grid.at(0, 0), 1.5);
    // A non-number value reads as 0 in the older layout as well.
    EXPECT_EQ(grid.at(1, 1), 0);  // "abc"
    EXPECT_EQ(grid.at(2, 2), -9.5E-3);
    // Its header text ends with the "Z軸" line, not in the data.
    const std::string h = data.GetHeaderAsString();
    EXPECT_TRUE(h.ends_with("\nZ軸\t\n")) << h;
    EXPECT_NE(h.find("コメント:\t旧形式の計測\n"), std::string::npos);

    // A sink that drops every value: only the times the reader takes from the file are wanted
    // here.
    struct Ignore : GridSink {
        void Put(int32_t, int32_t, double) override {}
    } ignore;
    CDataOrv1 reader;
    FileSource in(Fixture("old_2axes.csv"));
    ASSERT_TRUE(reader.ReadData(in, ignore));
    EXPECT_EQ(reader.MeasureTime.seconds, 30);
    // StartTime counts seconds from midnight: 10 h 20 min 30 s is 37230.
    EXPECT_EQ(reader.StartTime.seconds, 10 * 3600 + 20 * 60 + 30);
}

TEST_F(ReaderTest, OlderCsvLayoutOneAxisAndForeignCsv) {
    CChartData data;
    ASSERT_TRUE(data.GetHeaderInfo(Fixture("old_1axis.csv"))) << gReadErrorText;
    EXPECT_EQ(data.AxesCount, 1);
    // X range 3 at pitch 1.5 gives 3 / 1.5 + 1 = 3 points, and the single axis again gets a second
    // row.
    EXPECT_EQ(data.XRange, 3);
    EXPECT_EQ(data.XPitch, 1.5);
    EXPECT_EQ(data.XPoint, 3);
    EXPECT_EQ(data.YPoint, 2);
    // A date without a time reads as midnight.
    EXPECT_EQ(data.MeasureDate, (DateTime{2001, 5, 11, 0, 0, 0}));
    DataGrid grid;
    data.ReadData(grid);
    // The result of ReadData is not checked for one axis; GridComplete tells.
    EXPECT_TRUE(data.GridComplete()) << data.DataError();
    EXPECT_EQ(grid.at(0, 2), 12);

    // Any other comma-separated file.
    WriteText(Path("other.csv"), "a,b\nc,d\ne,f\n\n\nx,1\ny,2\n\nz,3\nw,4\nno z axis\n\n\n\n\n");
    EXPECT_FALSE(data.GetHeaderInfo(Path("other.csv")));
    EXPECT_EQ(gReadErrorText, "このﾌｧｲﾙは読み込みできない形式です。");
}

}  // namespace
}  // namespace orv::chart::test

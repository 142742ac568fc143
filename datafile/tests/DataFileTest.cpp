/*
 * Tests reading and rewriting the grid data files. The calls covered are CDataFile's header and
 * data readers, WriteToFile, the in-place reorder ReformData, the smoothing copy DoFilter and the
 * one-pass FilterAndReform. Each test writes its inputs under the fixture's temporary directory,
 * runs one or more CDataFile calls, and compares the grid, the error text or the exact bytes
 * written. Headers come from Header(), and the data lines are appended by the test, most of them
 * followed by kFooter, whose leading empty line closes the data. Many tests also compare the
 * directory listing, so a refused or failed call must leave no extra file behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "CDataFile.h"
#include "CDataFilter.h"
#include "Record.h"
#include "TestFiles.h"

namespace orv {
namespace {

using test::Fixture;
using test::ReadBytes;
using test::ToFileBytes;
using test::WriteBytes;

// Header of a two-axis file up to the column line; the data lines follow.
std::string Header(const std::string& xRange, const std::string& xPitch, const std::string& yRange,
                   const std::string& yPitch, const std::string& extra = "") {
    // The declared point count of each axis is range / pitch + 1, so Header("2", "1", "0", "1")
    // declares 3 x 1 points. `extra` lands just before the empty pair that ends the header, which
    // is where the meter-info lines belong. The column line is always that of two axes.
    return "\"[Version]\",\"Orv2_Range\"\n\"測定日\",#2024-01-02 03:04:05#\n"
           "\"設定ファイル名\",\"a.orv\"\n\"コメント\",\"c\"\n\"[軸情報]\",2\n\"X軸\",\"\"\n"
           "\"測定範囲\",\"" +
           xRange + "\"\n\"測定ピッチ\",\"" + xPitch +
           "\"\n\"単位\",\"mm\"\n\"Y軸\",\"\"\n\"測定範囲\",\"" + yRange + "\"\n\"測定ピッチ\",\"" +
           yPitch + "\"\n\"単位\",\"mm\"\n" + extra +
           "\"\",\"\"\n\"[測定データ]\",1\n\"X軸(mm)\",\"Y軸(mm)\",\"Data\"\n";
}

// Every combination of the reorder flags.
struct Flags {
    // The three flags in the order ReformData and FilterAndReform take them: reverse X, reverse Y,
    // exchange the axes.
    bool x, y, exchange;
};
// All eight combinations. The all-false one counts too, since ReformData then returns true and
// leaves the file as it was.
const Flags kEveryReorder[] = {{false, false, false}, {true, false, false}, {false, true, false},
                               {true, true, false},   {false, false, true}, {true, false, true},
                               {false, true, true},   {true, true, true}};

// The leading "\n" is the empty line that ends the data. The times give start 9*3600+5*60+3 =
// 32703 s, end 36000 s and span 36000-32703 = 3297 = 54*60+57 s, the seconds several tests check.
const std::string kFooter =
    "\n\"測定開始時刻\",\"9:5:3\"\n\"測定終了時刻\",\"10:0:0\"\n\"測定時間\",\"0:54:57\"\n";

class DataFileTest : public test::TempDirTest {
  protected:
    // Writes UTF-8 text converted by ToFileBytes and returns its path. Tests that need bytes left
    // exactly as given (bad Shift_JIS, raw line ends) call WriteBytes themselves.
    std::string Put(const std::string& name, const std::string& utf8) {
        const std::string p = Path(name);
        WriteBytes(p, ToFileBytes(utf8));
        return p;
    }
};

TEST_F(DataFileTest, HeaderFieldsAndGridSize) {
    struct Case {
        const char* xRange;
        const char* xPitch;
        int32_t xPoint;
    };
    // range / pitch + 1, to the nearest whole number with halves to even.
    const Case cases[] = {{"10", "2", 6},   {"9", "2", 6},      {"7", "2", 4},      {"0", "1", 1},
                          {"-10", "-2", 6}, {" .5", "0.25", 3}, {"1E+01", "2.5", 5}};
    // Traced: 9/2+1 = 5.5 rounds to the even 6, and 7/2+1 = 4.5 rounds to the even 4. " .5"/0.25+1
    // = 3 shows a leading blank and a number without a zero before the point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xRange);
        // Every case writes the same name, replacing the last case's file. The Y axis stays at
        // 4/2, so YPoint is 3 in each case.
        const std::string p = Put("h.ovd", Header(c.xRange, c.xPitch, "4", "2"));
        CDataFile f;
        ASSERT_TRUE(f.ReadHeader(p)) << f.ErrMsg();
        EXPECT_EQ(f.XPoint(), c.xPoint);
        EXPECT_EQ(f.YPoint(), 3);
    }
    // The meter-info lines passed as `extra` fill MeterName and HoleValue, and the rest of the
    // header fills the other accessors checked below.
    CDataFile f;
    ASSERT_TRUE(f.ReadHeader(
        Put("h.ovd", Header("10", "2", "4", "2", "\"[計測器情報]\",\"AV-880\"\n\"欠損値\",-5\n"))));
    EXPECT_EQ(f.AxesCount(), 2);
    EXPECT_EQ(f.ConfigFileName(), "a.orv");
    EXPECT_EQ(f.Comment(), "c");
    // Read from the unquoted "#2024-01-02 03:04:05#" value of the date record.
    EXPECT_EQ(f.MeasureDate(), (DateTime{2024, 1, 2, 3, 4, 5}));
    EXPECT_EQ(f.XUnit(), "mm");
    EXPECT_EQ(f.MeterName(), "AV-880");
    // The missing value is an unquoted number in the record, not a quoted text.
    EXPECT_EQ(f.HoleValue(), -5);

    // A one-axis file has one row, whatever else the header holds; absent lines keep defaults.
    ASSERT_TRUE(f.ReadHeader(Put(
        "one.ovd",
        "\"コメント\",\n\"[軸情報]\",1\n\"X軸\",\"\"\n\"測定範囲\",\"10\"\n\"測定ピッチ\",\"2\"\n"
        "\"[測定データ]\",1\n\"X\",\"Data\"\n")));
    // The same object as above is reused. MeterName and HoleValue coming back as defaults shows
    // that ReadHeader does not keep values from the file it read before.
    EXPECT_EQ(f.XPoint(), 6);
    EXPECT_EQ(f.YPoint(), 1);
    EXPECT_EQ(f.MeterName(), "");
    EXPECT_EQ(f.HoleValue(), -1E+308);
    EXPECT_EQ(f.Comment(), "");  // a value left empty after its comma ends at the line end
}

TEST_F(DataFileTest, HeaderRefusals) {
    const std::string two = Header("4", "2", "4", "2");
    // Replaces only the first occurrence. In `two` that is the X axis's record, except where the
    // searched text only follows the Y axis.
    auto replace = [&](std::string s, const std::string& from, const std::string& to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string text;
        std::string err;
    };
    // Each case changes one thing in a valid header and expects the exact message. The first pitch
    // line found is the X axis's, so the empty and zero pitch cases break X. The no-pitch case
    // matches only the Y block, since only Y is followed by the empty pair. A range of -4 gives
    // -4/2+1 = -1 points. A range of 1E+300 gives a count no int32 holds. An unclosed quote
    // reports 62, the same code the data reader gives for a file that ends too soon.
    const std::vector<Case> cases = {
        {replace(two, "Orv2_Range", "Orv2_Excel"), "Excel指示計測で作成したﾌｧｲﾙは利用できません。"},
        {replace(two, "Orv2_Range", "Orv1"), "このﾌｧｲﾙは読み込みできない形式です。"},
        {replace(two, "[軸情報]\",2", "[軸情報]\",\"two\""), "不正な形式です。"},
        {replace(two, "[軸情報]\",2", "[軸情報]\",3"), "3次元ｸﾞﾗﾌ化できないﾃﾞｰﾀです。"},
        {replace(two, "\"測定範囲\",\"4\"", "\"測定範囲\",\"4mm\""),
         "測定範囲が数値ではありません。"},
        {replace(two, "\"測定ピッチ\",\"2\"", "\"測定ピッチ\",\"\""),
         "測定ﾋﾟｯﾁが数値ではありません。"},
        {replace(two, "\"測定ピッチ\",\"2\"", "\"測定ピッチ\",\"0\""), "測定ﾋﾟｯﾁが0です。"},
        // The second axis has no pitch line: its range is divided by zero.
        {replace(two, "\"測定ピッチ\",\"2\"\n\"単位\",\"mm\"\n\"\"", "\"単位\",\"mm\"\n\"\""),
         "[CDataFile_ReadHeader] 11:0 で除算しました。"},
        {replace(two, "\"[軸情報]\",2\n", ""), "不正な形式です。"},
        {replace(two, "\"測定範囲\",\"4\"", "\"測定範囲\",\"-4\""),
         "測定範囲と測定ﾋﾟｯﾁから測定点数を求められません。"},
        {replace(two, "\"測定範囲\",\"4\"", "\"測定範囲\",\"1E+300\""),
         "[CDataFile_ReadHeader] 6:オーバーフローしました。"},
        {"\"[Version]\",\"Orv2_Range\"\n\"コメント\",\"open",
         "[CDataFile_ReadHeader] 62:引用符が閉じられないままファイルが終わりました。"},
    };
    // A fresh object per case, so no state from an earlier refusal can affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        CDataFile f;
        EXPECT_FALSE(f.ReadHeader(Put("bad.ovd", c.text)));
        EXPECT_EQ(f.ErrMsg(), c.err);
    }
    // A missing file reports error 2, with the system's text after the prefix.
    CDataFile f;
    EXPECT_FALSE(f.ReadHeader(Path("missing.ovd")));
    EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_ReadHeader] 2:", 0), 0u) << f.ErrMsg();
    // Bytes that are not Shift_JIS.
    WriteBytes(Path("sjis.ovd"), "\"[Version]\",\"Orv2_Range\"\r\n\"コメント\",\"\x81\x20\"\r\n");
    // The file's bytes are written raw, so the lone lead byte followed by a blank reaches the
    // decoder, which reports 1001.
    EXPECT_FALSE(f.ReadHeader(Path("sjis.ovd")));
    EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_ReadHeader] 1001:", 0), 0u) << f.ErrMsg();
}

// Every case is one data line of a one-row grid. A value that is not a number, a missing third
// field or a fourth field all read as 0 rather than failing the read.
TEST_F(DataFileTest, LineValues) {
    // Two axes, so the value is the text after the second comma.
    struct Case {
        const char* line;
        double value;
    };
    const Case cases[] = {
        {"1,2,3.5", 3.5},
        {"1,2,abc", 0},
        {"1,2,", 0},
        {"1,2", 0},
        {"1,2, -.5", -0.5},
        {"1,2,+1.5E+02", 150},
        {"1,2,3,4", 0},
        {"1,2,1D3", 1000},
        {",,7", 7},
        {"1,2,-1E+308", -1E+308},
        // Commas at every place of the eight-byte steps of the scan.
        {"123456.75,2,9.5", 9.5},
        {"1234567,1234567,42", 42},
        {"12345678,12345678,-0.125", -0.125},
        {"1,2,3,4,5,6,7,8,9,10", 0},
        {"0.000000000001,0.000000000002,7.25", 7.25},
        {"１,２,3", 3},  // Shift_JIS in the positions does not matter
        {"1,2,5.", 5},
        {"1,2,.5", 0.5},
        {"1,2,-", 0},
        {"1,2,-.", 0},
        {"1,2,3 ", 3},
        {"1 ,2,3", 3},
        {"1,2,123456789012345", 123456789012345.0},
        {"1,2,0.1234567890123456", 0.1234567890123456},
        {"1,2,00000000000000012", 12},
        {"1,2,-0.0625", -0.0625},
        // Read in place up to 19 digits and 2^53, zeros before the first
        // significant digit included; beyond, by the general reading.
        {"1,2,0.0123456789012345", 0.0123456789012345},
        {"1,2,-0.000000000000000001", -1e-18},
        {"1,2,0.0000000000000000001", 1e-19},
        {"1,2,9007199254740992", 9007199254740992.0},
        {"1,2,9007199254740993", 9007199254740993.0},
        {"1,2,0.9007199254740993", 0.9007199254740993},
        {"1,2,1234567890123456789", 1234567890123456789.0},
        {"1,2,12345678901234567890", 12345678901234567890.0},
        {"1,2,0.12345678901234567", 0.12345678901234567},
    };
    // The X range kCases-1 with pitch 1 declares kCases points, and the Y range 0 gives one row,
    // so each case becomes one column in order.
    constexpr int kCases = static_cast<int>(std::size(cases));
    std::string text = Header(std::to_string(kCases - 1), "1", "0", "1");
    for (const auto& c : cases)
        text += std::string(c.line) + "\n";
    CDataFile f;
    DataGrid g;
    // ReadData takes the whole file: header, grid and the footer after the closing empty line.
    ASSERT_TRUE(f.ReadData(Put("v.ovd", text + kFooter), g)) << f.ErrMsg();
    ASSERT_EQ(g.rows, 1);
    ASSERT_EQ(g.cols, kCases);
    // Exact equality, so every reading, the in-place one and the general one alike, must round its
    // text to the nearest double.
    for (int x = 0; x < kCases; ++x)
        EXPECT_EQ(g.at(0, x), cases[x].value) << cases[x].line;
    // The footer's "h:m:s" texts, read back as seconds.
    EXPECT_EQ(f.StartTime().seconds, 9 * 3600 + 5 * 60 + 3);
    EXPECT_EQ(f.FinTime().seconds, 36000);
    EXPECT_EQ(f.MeasureTime().seconds, 54 * 60 + 57);
}

TEST_F(DataFileTest, LineEndsOfEveryKind) {
    // Only the header and footer are converted. The data lines are written raw so that their line
    // ends stay as each case gives them.
    const std::string head = ToFileBytes(Header("2", "1", "0", "1"));  // 3 points
    const std::string footer = ToFileBytes(kFooter);
    struct Case {
        const char* what;
        std::string lines;  // the three data lines, the closing empty line's end excluded
    };
    const Case cases[] = {
        {"CR LF", "0,0,1\r\n0,0,-2.5\r\n0,0,3\r\n"},
        {"LF", "0,0,1\n0,0,-2.5\n0,0,3\n"},
        {"CR", "0,0,1\r0,0,-2.5\r0,0,3\r"},
        {"mixed", "0,0,1\r0,0,-2.5\n0,0,3\r\n"},
        // Nothing of the next line may be taken as the end of this one.
        {"CR, empty positions", ",,1\r,,-2.5\r,,3\r"},
        {"LF, empty positions", ",,1\n,,-2.5\n,,3\n"},
    };
    // A new file and reader per case, so each line-end kind is read from the start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Path("e.ovd");
        WriteBytes(p, head + c.lines + footer);
        CDataFile f;
        DataGrid g;
        ASSERT_TRUE(f.ReadData(p, g)) << f.ErrMsg();
        ASSERT_EQ(g.cols, 3);
        EXPECT_EQ(g.at(0, 0), 1);
        EXPECT_EQ(g.at(0, 1), -2.5);
        EXPECT_EQ(g.at(0, 2), 3);
        // The footer is still found after data lines ended by CR alone.
        EXPECT_EQ(f.MeasureTime().seconds, 54 * 60 + 57);
    }
}

// Lines cross the read buffer's refills at every offset: lines of every
// length, most of the plain form, some that only the general reading takes.
TEST_F(DataFileTest, LongGridAcrossReadBuffers) {
    // 150,000 points, enough for the body to pass several read-buffer refills.
    constexpr int kCols = 1000, kRows = 150;
    std::string body;
    std::vector<double> want;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            const int k = y * kCols + x;
            // (k % 977) / 8 is an exact binary fraction, and to_string's six decimals write it
            // exactly, so the expected double is exactly what the text holds.
            const double v = (k % 2 ? -1 : 1) * (k % 977) / 8.0;
            // Every 13th value gets a leading blank and every 17th an "E+00" exponent, and both
            // leave the plain in-place form. Every 5th line ends with LF alone.
            std::string text = std::to_string(v);
            if (k % 13 == 0) text = " " + text;
            if (k % 17 == 0) text += "E+00";
            // The Y field is 0 to 10 nines (k % 11), so line lengths vary and line ends fall at
            // every offset of the buffer.
            body += std::to_string(x * 0.001 * (k % 7)) + "," + std::string(k % 11, '9') + "," +
                    text + (k % 5 == 0 ? "\n" : "\r\n");
            want.push_back(v);
        }
    }
    const std::string p = Path("long.ovd");
    // 999/1+1 = 1000 columns and 149/1+1 = 150 rows, matching kCols and kRows.
    WriteBytes(p, ToFileBytes(Header("999", "1", "149", "1")) + body + ToFileBytes(kFooter));
    // Guards that the body really exceeds three MiB, so the test keeps crossing refills if the
    // values change.
    ASSERT_GT(body.size(), size_t{3} << 20);
    CDataFile f;
    DataGrid g;
    ASSERT_TRUE(f.ReadData(p, g)) << f.ErrMsg();
    ASSERT_EQ(g.rows, kRows);
    ASSERT_EQ(g.cols, kCols);
    // ASSERT stops at the first wrong point instead of reporting thousands.
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(g.values[i], want[i]) << "point " << i;
    EXPECT_EQ(f.MeasureTime().seconds, 54 * 60 + 57);
}

TEST_F(DataFileTest, GridShapeRefusals) {
    // X 1/1+1 = 2 points and Y 0/1+1 = 1 row, so every case expects exactly two data lines.
    const std::string head = Header("1", "1", "0", "1");  // 2 points
    struct Case {
        const char* what;
        std::string body;
        std::string err;
    };
    // An empty line inside the grid ends the data early. A third line is one too many. A file that
    // ends inside the grid, before the closing empty line or with no data reports 62. A lone 0x82
    // lead byte reports the decoder's 1001.
    const std::vector<Case> cases = {
        {"empty line inside", "0,0,1\n\n0,0,2\n" + kFooter,
         "データ行の数がヘッダの測定点数より少なくなっています。"},
        {"one line too many", "0,0,1\n0,0,2\n0,0,3\n" + kFooter,
         "データ行の数がヘッダの測定点数より多くなっています。"},
        {"ends inside the grid", "0,0,1\n0,0,", "[CDataFile_ReadData] 62:"},
        {"ends before the closing line", "0,0,1\n0,0,2\n", "[CDataFile_ReadData] 62:"},
        {"no data at all", "", "[CDataFile_ReadData] 62:"},
        {"bad Shift_JIS in a line", "0,0,1\n0,0,\x82\n" + kFooter, "[CDataFile_ReadData] 1001:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Path("g.ovd");
        // Only the header is converted, so the bad byte in a case's body stays as written.
        WriteBytes(p, ToFileBytes(head) + c.body);
        CDataFile f;
        DataGrid g;
        EXPECT_FALSE(f.ReadData(p, g));
        // Compares only the message's start, since code-number messages carry a system text after
        // it.
        EXPECT_EQ(f.ErrMsg().substr(0, c.err.size()), c.err) << f.ErrMsg();
    }
}

// Where whole rows suffice (the raw file of a scan stopped between blocks), a
// two-axis grid that ends early after whole rows is read as those rows, its
// Y range cut to them; anything else short still fails, and without the
// setting nothing changes.
TEST_F(DataFileTest, WholeRowsSufficeForAStoppedScan) {
    // X 2/1+1 = 3 and Y 3/0.5+1 = 7, so a full grid is 7 rows of 3.
    const std::string head = Header("2", "1", "3", "0.5");  // 3 x 7 points
    // n whole rows in order, each point's value being 10*y + x, so the last value tells which row
    // the data ended on.
    auto rows = [](int n) {
        std::string t;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < 3; ++x)
                t += std::to_string(x) + "," + std::to_string(y * 0.5) + "," +
                     std::to_string(10 * y + x) + "\n";
        return t;
    };
    struct Case {
        const char* what;
        std::string body;
        bool allowed;
        // 0 marks a case that must fail, whose message then starts with err.
        int32_t yPoint;   // 0: fails
        const char* err;  // its message begins so
    };
    // Only whole rows followed by the closing line pass, and only with the setting on. Half a row,
    // no rows or a missing closing line fail even with it.
    const std::vector<Case> cases = {
        {"two of seven rows", rows(2) + kFooter, true, 2, ""},
        {"one row", rows(1) + kFooter, true, 1, ""},
        {"two rows, not allowed", rows(2) + kFooter, false, 0,
         "データ行の数がヘッダの測定点数より少なくなっています。"},
        {"six rows, not allowed", rows(6) + kFooter, false, 0,
         "データ行の数がヘッダの測定点数より少なくなっています。"},
        {"half a row", rows(2) + "0,1,5\n" + kFooter, true, 0,
         "データ行の数がヘッダの測定点数より少なくなっています。"},
        {"no rows", kFooter, true, 0, "データ行の数がヘッダの測定点数より少なくなっています。"},
        {"all rows", rows(7) + kFooter, true, 7, ""},
        {"no closing line", rows(2), true, 0, "[CDataFile_ReadData] 62:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = Path("g.ovd");
        WriteBytes(p, ToFileBytes(head + c.body));
        CDataFile f;
        // Set before ReadData, since it decides how ReadData treats a grid that ends early.
        f.SetWholeRowsSuffice(c.allowed);
        DataGrid g;
        const bool ok = f.ReadData(p, g);
        EXPECT_EQ(ok, c.yPoint > 0) << f.ErrMsg();
        if (!ok) {
            EXPECT_EQ(f.ErrMsg().rfind(c.err, 0), 0u) << f.ErrMsg();
            continue;
        }
        EXPECT_EQ(f.YPoint(), c.yPoint);
        // The Y range is cut to the rows read, e.g. 2 rows of pitch 0.5 give 0.5.
        EXPECT_EQ(f.YRange(), (c.yPoint - 1) * 0.5);
        EXPECT_EQ(g.rows, c.yPoint);
        ASSERT_EQ(g.values.size(), static_cast<size_t>(3 * c.yPoint));
        // Rows of 3 make the last value 10*(n-1)+2, e.g. 12 for two rows.
        EXPECT_EQ(g.values.back(), 10 * (c.yPoint - 1) + 2);
        EXPECT_EQ(f.StartTime().seconds, 9 * 3600 + 5 * 60 + 3);  // the footer still read

        // The rewrites give a whole file of those rows.
        ASSERT_TRUE(f.FilterAndReform(p, Path("d.ovd"), 1, 1, false, true, false)) << f.ErrMsg();
        CDataFile back;
        ASSERT_TRUE(back.ReadData(Path("d.ovd"), g)) << back.ErrMsg();
        EXPECT_EQ(back.YPoint(), c.yPoint);
        // With Y reversed, the first line is the last source row's x = 0, whose value is 10*(n-1).
        EXPECT_EQ(g.values.front(), 10 * (c.yPoint - 1));  // Y reversed
    }
}

// 99999/1+1 = 100000 columns times 9999/1+1 = 10000 rows.
TEST_F(DataFileTest, HugeDeclaredGridFailsBeforeAllocating) {
    // 10^9 points claimed by a file of a few hundred bytes.
    const std::string p = Put("huge.ovd", Header("99999", "1", "9999", "1") + "0,0,1\n" + kFooter);
    CDataFile f;
    // The header alone is accepted. Only reading the data finds that the file ends after one line.
    ASSERT_TRUE(f.ReadHeader(p));
    // The product is taken in 64 bits so that the check itself cannot overflow int32.
    EXPECT_EQ(static_cast<int64_t>(f.XPoint()) * f.YPoint(), 1000000000);
    DataGrid g;
    // The failure is the early end (62), and the grid the caller passed is left empty.
    EXPECT_FALSE(f.ReadData(p, g));
    EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_ReadData] 62:", 0), 0u) << f.ErrMsg();
    EXPECT_TRUE(g.values.empty());
}

TEST_F(DataFileTest, WriteToFileRoundTrip) {
    // Read a rewrite's own form and write it again: the same bytes, the same grid.
    const std::string src = Path("grid.ovd");
    // The fixture is a 3 x 2 grid whose values are 100 + 10*y + x, already in the form WriteToFile
    // writes.
    WriteBytes(src, Fixture("grid_3x2.ovd"));
    CDataFile f;
    DataGrid g;
    ASSERT_TRUE(f.ReadData(src, g)) << f.ErrMsg();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(g.at(y, x), 100 + 10 * y + x);
    const std::string out = Path("copy.ovd");
    ASSERT_TRUE(f.WriteToFile(out, g)) << f.ErrMsg();
    // Byte equality with the fixture shows WriteToFile's output is stable: read, write and compare
    // gives the same file.
    EXPECT_EQ(ReadBytes(out), Fixture("grid_3x2.ovd"));
    DataGrid back;
    CDataFile again;
    ASSERT_TRUE(again.ReadData(out, back));
    EXPECT_EQ(back.values, g.values);
    // Only the source and the copy remain, so WriteToFile leaves no other file behind.
    EXPECT_EQ((test::TempDirTest::Entries()), (std::vector<std::string>{"copy.ovd", "grid.ovd"}));
}

// Repeated values reuse the text written before them; a NaN (first or not)
// and a negative zero are written as 0.
TEST_F(DataFileTest, WriteToFileValueTexts) {
    const std::string src = Path("grid.ovd");
    WriteBytes(src, Fixture("grid_3x2.ovd"));
    CDataFile f;
    DataGrid g;
    ASSERT_TRUE(f.ReadData(src, g)) << f.ErrMsg();
    // Each case below holds six values, one per point of the 3 x 2 fixture grid.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        std::vector<std::string> texts;
    };
    // A NaN and -0.0 are written as "0". 123456789012345678 takes the exponent form with 15
    // significant digits, and 1e-5 takes it as "-1E-05". Repeats must give the same text as their
    // first.
    const Case cases[] = {
        {{nan, nan, 0.25, 0.25, -0.0, -0.25}, {"0", "0", "0.25", "0.25", "0", "-0.25"}},
        {{0, nan, 1.5, 0.0, -0.0, 0}, {"0", "0", "1.5", "0", "0", "0"}},
        {{-1e-5, -1e-5, 123456789012345678.0, 123456789012345678.0, 7, 7},
         {"-1E-05", "-1E-05", "1.23456789012346E+17", "1.23456789012346E+17", "7", "7"}},
    };
    for (const auto& c : cases) {
        g.values = c.values;
        const std::string out = Path("texts.ovd");
        ASSERT_TRUE(f.WriteToFile(out, g)) << f.ErrMsg();
        std::vector<std::string> texts;
        const std::string bytes = ReadBytes(out);
        // Splits the file at CR LF, the only line end WriteToFile writes.
        for (size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            const std::string line = bytes.substr(at, end - at);
            // Data lines are the only lines with exactly two commas that neither start with a
            // quote nor are empty. Header and footer records all start with a quote.
            if (line.empty() || line[0] == '"' || std::count(line.begin(), line.end(), ',') != 2)
                continue;
            // The value is the text after the last comma, the positions before it being the same
            // in every case.
            texts.push_back(line.substr(line.rfind(',') + 1));
        }
        EXPECT_EQ(texts, c.texts);
    }
}

// Range 0.2 and pitch 0.1 give 3 points, written with positions drifted from the grid.
TEST_F(DataFileTest, WriteToFileRecomputesPositionsAndAddsMeterLines) {
    // A raw file of the high-speed plans, positions written as they came.
    const std::string src = Put("raw.ovd",
                                "\"[Version]\",\"Orv2_Range\"\n\"[軸情報]\",1\n\"X軸\",\"\"\n"
                                "\"測定範囲\",\"0.2\"\n\"測定ピッチ\",\"0.1\"\n\"単位\",\"mm\"\n"
                                "\"\",\"\"\n\"[測定データ]\",1\n\"X軸(mm)\",\"Data\"\n"
                                "0,1\n0.1000001,2\n0.30000000000000004,3\n" +
                                    kFooter);
    CDataFile f;
    DataGrid g;
    ASSERT_TRUE(f.ReadData(src, g)) << f.ErrMsg();
    const std::string out = Path("out.ovd");
    // Rewriting recomputes each position as index times pitch, so 0.1000001 and
    // 0.30000000000000004 become 0.1 and 0.2.
    ASSERT_TRUE(f.WriteToFile(out, g));
    // Records the source lacks are still written: the date as #1899-12-30#, empty configuration
    // name and comment, and meter info with an empty name and the default missing value -1E+308.
    const std::string expected =
        "\"[Version]\",\"Orv2_Range\"\n\"測定日\",#1899-12-30#\n\"設定ファイル名\",\"\"\n"
        "\"コメント\",\"\"\n\"[軸情報]\",1\n\"X軸\",\"\"\n\"測定範囲\",\"0.2\"\n"
        "\"測定ピッチ\",\"0.1\"\n\"単位\",\"mm\"\n\"[計測器情報]\",\"\"\n\"欠損値\",-1E+308\n"
        "\"\",\"\"\n\"[測定データ]\",1\n\"X軸(mm)\",\"Data\"\n0,1\n0.1,2\n0.2,3\n" +
        kFooter;
    EXPECT_EQ(ReadBytes(out), ToFileBytes(expected));
}

TEST_F(DataFileTest, ReformDataLineOrders) {
    using Idx = std::pair<int, int>;  // (x, y) of the source
    // Each order lists, in output order, the source (x, y) each written line comes from.
    struct Case {
        bool rx, ry, ex;
        std::vector<Idx> order;
    };
    // Under exchange the source's Y becomes the fastest coordinate, and the x flag then reverses
    // that new X, which is the source's Y. For example, x with exchange gives (0,1), (0,0), (1,1),
    // and so on.
    const std::vector<Case> cases = {
        {true, false, false, {{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}},
        {false, true, false, {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}},
        {true, true, false, {{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}},
        {false, false, true, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        {true, false, true, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
        {false, true, true, {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
        {true, true, true, {{2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rx << c.ry << c.ex);
        const std::string p = Path("g.ovd");
        WriteBytes(p, Fixture("grid_3x2.ovd"));
        CDataFile f;
        ASSERT_TRUE(f.ReformData(p, c.rx, c.ry, c.ex)) << f.ErrMsg();
        std::string lines;
        // The fixture's X positions are 0..2 mm and its Y positions 0 and 10 deg. An exchanged
        // line writes the Y position first.
        for (auto [x, y] : c.order) {
            const std::string px = std::to_string(x), py = std::to_string(10 * y);
            lines += (c.ex ? py + "," + px : px + "," + py) + "," +
                     std::to_string(100 + 10 * y + x) + "\n";
        }
        // Exchange also swaps the header's axis blocks with their ranges, pitches and units, and
        // the column labels below.
        const std::string head =
            c.ex ? "\"X軸\",\"\"\n\"測定範囲\",\"10\"\n\"測定ピッチ\",\"10\"\n\"単位\",\"deg\"\n"
                   "\"Y軸\",\"\"\n\"測定範囲\",\"2\"\n\"測定ピッチ\",\"1\"\n\"単位\",\"mm\"\n"
                 : "\"X軸\",\"\"\n\"測定範囲\",\"2\"\n\"測定ピッチ\",\"1\"\n\"単位\",\"mm\"\n"
                   "\"Y軸\",\"\"\n\"測定範囲\",\"10\"\n\"測定ピッチ\",\"10\"\n\"単位\",\"deg\"\n";
        const std::string columns =
            c.ex ? "\"X軸(deg)\",\"Y軸(mm)\",\"Data\"\n" : "\"X軸(mm)\",\"Y軸(deg)\",\"Data\"\n";
        const std::string expected =
            "\"[Version]\",\"Orv2_Range\"\n\"測定日\",#2023-11-30 14:00:00#\n"
            "\"設定ファイル名\",\"/home/op/ステージ.orv\"\n\"コメント\",\"3×2\"\n\"[軸情報]\",2\n" +
            head +
            "\"[計測器情報]\",\"RS232C計測器\"\n\"欠損値\",-1E+308\n\"\",\"\"\n\"[測定データ]\","
            "1\n" +
            columns + lines +
            "\n\"測定開始時刻\",\"1:2:3\"\n\"測定終了時刻\",\"1:3:3\"\n\"測定時間\",\"0:1:0\"\n";
        // The exact bytes prove the file is rewritten in place with the fixture's other records
        // untouched.
        EXPECT_EQ(ReadBytes(p), ToFileBytes(expected));
        // No other file is left after the in-place rewrite.
        EXPECT_EQ(Entries(), std::vector<std::string>{"g.ovd"});
    }
}

TEST_F(DataFileTest, ReformDataRefusalsLeaveSourceAlone) {
    CDataFile f;
    const std::string grid = Path("g.ovd");
    WriteBytes(grid, Fixture("grid_3x2.ovd"));
    // All flags false is accepted and leaves the file byte for byte.
    EXPECT_TRUE(f.ReformData(grid, false, false, false));
    EXPECT_EQ(ReadBytes(grid), Fixture("grid_3x2.ovd"));

    // Names a missing source with its path in the message.
    EXPECT_FALSE(f.ReformData(Path("none.ovd"), true, false, false));
    EXPECT_EQ(f.ErrMsg(),
              "[CDataFile_ReformData] 変換元ファイルがみつかりません: " + Path("none.ovd"));

    const std::string txt = Path("g.txt");
    WriteBytes(txt, Fixture("grid_3x2.ovd"));
    // A source not named .ovd is refused even when its contents are a valid grid.
    EXPECT_FALSE(f.ReformData(txt, true, false, false));
    EXPECT_EQ(f.ErrMsg(), "[CDataFile_ReformData] 変換元ファイルの拡張子が.OVD以外です");

    const std::string one = Path("one.OVD");  // the extension in any case
    WriteBytes(one, Fixture("variant_b_raw.ovd"));
    // Reversing Y needs two axes, and the fixture is a one-axis file.
    EXPECT_FALSE(f.ReformData(one, false, true, false));
    EXPECT_EQ(f.ErrMsg(), "[CDataFile_ReformData] 1軸の計測データは軸反転できません。");

    // Several readings per point read as zeros; rewriting them in place would lose them.
    const std::string multi = Path("multi.ovd");
    WriteBytes(multi, Fixture("variant_a.ovd"));
    EXPECT_FALSE(f.ReformData(multi, true, false, false));
    EXPECT_EQ(f.ErrMsg(),
              "[CDataFile_ReformData] 1点に複数の値を持つ計測データは並べ替えできません。");
    EXPECT_EQ(ReadBytes(multi), Fixture("variant_a.ovd"));

    const std::string shortGrid = Path("short.ovd");
    std::string bytes = Fixture("grid_3x2.ovd");
    // Deleting the CR LF after "102" joins two data lines into one, so the grid is a line short.
    bytes.erase(bytes.find("102\r\n") + 3, 2);  // drop one line end: a line too few
    WriteBytes(shortGrid, bytes);
    EXPECT_FALSE(f.ReformData(shortGrid, true, true, true));
    // Only that some message is set; its text is left to the data reader.
    EXPECT_NE(f.ErrMsg(), "");
    // The refused reorder must not have touched the source.
    EXPECT_EQ(ReadBytes(shortGrid), bytes);
    // The listing holds only the files the test wrote, so every refusal leaves nothing behind.
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"g.ovd", "g.txt", "multi.ovd", "one.OVD", "short.ovd"}));
}

TEST_F(DataFileTest, DoFilterCopiesWithZeroWindows) {
    CDataFile f;
    for (const char* name : {"variant_a.ovd", "variant_c.ovd"}) {
        const std::string src = Path(name), dst = Path(std::string("copy_") + name);
        WriteBytes(src, Fixture(name));
        WriteBytes(dst, "old");
        // With both windows 0, DoFilter copies the source byte for byte over the existing "old"
        // destination.
        ASSERT_TRUE(f.DoFilter(src, dst, 0, 0)) << f.ErrMsg();
        EXPECT_EQ(ReadBytes(dst), Fixture(name));
    }
}

TEST_F(DataFileTest, DoFilterSmoothsRowsAlongX) {
    // Two rows of five; the second holds the worked example of the filters.
    std::string text = Header("4", "1", "1", "1");
    // -1E+308 is the missing value a header without meter-info lines gets, so filters must skip
    // that point and keep it.
    const double rows[2][5] = {{0, 0, 9, 0, 0}, {1, 5, -1E+308, 3, 9}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            text += std::to_string(x) + "," + std::to_string(y) + "," +
                    (rows[y][x] == -1E+308 ? std::string("-1E+308") : std::to_string(rows[y][x])) +
                    "\n";
    const std::string src = Put("s.ovd", text + kFooter), dst = Path("d.ovd");
    struct Case {
        int16_t average, median;
        std::vector<double> row0, row1;
    };
    // A window of -1 leaves that filter out, and 1 changes nothing. At a row's end only points
    // inside the row count: row two's first average is (1+5)/2 = 3. The missing value is skipped:
    // (3+9)/2 = 6 beside it. With both windows, the medians are taken of the averaged row: row
    // one's averages {0,3,3,3,0} become all 3.
    const std::vector<Case> cases = {
        {3, -1, {0, 3, 3, 3, 0}, {3, 3, -1E+308, 6, 6}},
        {-1, 3, {0, 0, 0, 0, 0}, {5, 5, -1E+308, 9, 9}},
        {3, 3, {3, 3, 3, 3, 3}, {3, 3, -1E+308, 6, 6}},
        {1, -1, {0, 0, 9, 0, 0}, {1, 5, -1E+308, 3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.average << "," << c.median);
        CDataFile f;
        // A new object per case, with the same destination overwritten each time.
        ASSERT_TRUE(f.DoFilter(src, dst, c.average, c.median)) << f.ErrMsg();
        DataGrid g;
        ASSERT_TRUE(f.ReadData(dst, g));
        EXPECT_EQ(std::vector<double>(g.values.begin(), g.values.begin() + 5), c.row0);
        EXPECT_EQ(std::vector<double>(g.values.begin() + 5, g.values.end()), c.row1);
    }
}

// Filtering and turning in one pass writes the very bytes that DoFilter and
// then ReformData on its output write, or fails with their message: values
// at the ends of the number range (which do not read back as written),
// rounding ties, the missing value, headers whose numbers do not read back,
// one-axis files and names that ReformData refuses.
TEST_F(DataFileTest, FilterAndReformEqualsTheTwoPasses) {
    // Covers values that do not read back as written: the largest doubles, the smallest subnormal,
    // the exponent boundaries 1E-05 and 1E+15, the rounding tie 999999999999999.5, the missing
    // value and a non-number.
    const std::vector<std::string> values = {"0",
                                             "-0",
                                             "1",
                                             "-2.5",
                                             "0.1",
                                             "1E-05",
                                             "-3.25E-07",
                                             "123456789012345",
                                             "1.7976931348623157E+308",
                                             "1.7976931348623157E+308",
                                             "-1.7976931348623157E+308",
                                             "5E-324",
                                             "2.2250738585072014E-308",
                                             "0.30000000000000004",
                                             "9.9999999999999995E-05",
                                             "999999999999999.5",
                                             "-1E+308",
                                             "4.9999999999999996",
                                             "abc",
                                             "1E+15",
                                             "-7",
                                             "0.000123456789012345",
                                             "3",
                                             "8.5"};
    // `shift` starts each source at a different text, so every text lands at ends, edges and
    // middles of rows across the sources.
    auto grid = [&](int cols, int rows, int shift) {
        std::string text;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                text += std::to_string(x) + "," + std::to_string(y) + "," +
                        values[static_cast<size_t>(x + y * cols + shift) % values.size()] + "\n";
        return text;
    };
    const std::string meter = "\"[計測器情報]\",\"AV-880\"\n\"欠損値\",-1E+308\n";
    struct Source {
        const char* name;
        std::string text;
    };
    // A header without its date record.
    std::string noDate = Header("5", "1", "3", "1", meter);
    // Erases from the date record up to the configuration-file record that follows it.
    noDate.erase(noDate.find("\"測定日\""),
                 noDate.find("\"設定ファイル名\"") - noDate.find("\"測定日\""));
    // The one-axis source makes the Y and exchange flags fail, so the two paths must agree on the
    // refusal. The no-date source ends with the closing empty line alone and no footer times.
    const std::vector<Source> sources = {
        {"6 x 4", Header("5", "1", "3", "1", meter) + grid(6, 4, 0) + kFooter},
        {"4 x 6, other values",
         Header("0.3", "0.1", "0.5", "0.1", meter) + grid(4, 6, 7) + kFooter},
        {"pitches that do not read back",
         Header("1.5000000000000002", "0.30000000000000004", "2", "1", meter) + grid(6, 3, 3) +
             kFooter},
        {"missing value near the largest double",
         Header("5", "1", "2", "1",
                "\"[計測器情報]\",\"AV-880\"\n\"欠損値\",-1.7976931348623157E+308\n") +
             grid(6, 3, 5) + kFooter},
        {"no date, no footer times", noDate + grid(6, 4, 11) + "\n"},
        {"one axis",
         "\"[軸情報]\",1\n\"X軸\",\"\"\n\"測定範囲\",\"5\"\n\"測定ピッチ\",\"1\"\n"
         "\"[測定データ]\",1\n\"X\",\"Data\"\n0,1\n1,2\n2,3\n3,4\n4,5\n5,6\n" +
             kFooter},
    };
    // {0, 0} makes DoFilter a plain copy, so the two paths compare with no smoothing too.
    const int16_t windows[][2] = {{5, 5}, {1, 1}, {0, 0}, {2, 3}};
    for (const auto& src : sources) {
        const std::string in = Put("raw.ovd", src.text);
        for (const auto& f : kEveryReorder) {
            for (const auto& w : windows) {
                // A .txt destination is refused by ReformData, so the one-pass call must give the
                // same message.
                for (const char* ext : {".ovd", ".txt"}) {
                    SCOPED_TRACE(::testing::Message()
                                 << src.name << " flags " << f.x << f.y << f.exchange << " windows "
                                 << w[0] << "," << w[1] << ext);
                    const std::string one = Path(std::string("one") + ext),
                                      two = Path(std::string("two") + ext);
                    // Removes both outputs first, so the existence check below sees only what this
                    // combination wrote.
                    std::filesystem::remove(one);
                    std::filesystem::remove(two);
                    CDataFile a, b;
                    const bool okOne = a.FilterAndReform(in, one, w[0], w[1], f.x, f.y, f.exchange);
                    // ReformData runs only on the file DoFilter wrote, and only when that
                    // succeeded.
                    const bool okTwo =
                        b.DoFilter(in, two, w[0], w[1]) && b.ReformData(two, f.x, f.y, f.exchange);
                    ASSERT_EQ(okOne, okTwo) << a.ErrMsg() << " / " << b.ErrMsg();
                    EXPECT_EQ(a.ErrMsg(), b.ErrMsg());
                    // Where DoFilter wrote its output and ReformData then refused, the one-pass
                    // call must still leave a file, with the same bytes.
                    EXPECT_EQ(std::filesystem::exists(one), std::filesystem::exists(two));
                    if (std::filesystem::exists(two)) {
                        EXPECT_EQ(ReadBytes(one), ReadBytes(two));
                    }
                }
            }
        }
    }
}

// The rewrites read data lines in place and write numbers by a routine of
// their own; their lines must be those the record syntax itself gives: each
// value as ParseNumber reads its text (0 where it is no number), smoothed
// row by row, written by FormatNumber, read back and written again by the
// reorder at the place its flags send it. The texts cover what the in-place
// reading takes (zeros before the first digit, up to 19 digits and 2^53)
// and what it leaves to the general reading (more digits, exponents, blanks),
// and the filters' averages land on near-ties of the 15th digit.
TEST_F(DataFileTest, RewritesWriteWhatTheRecordSyntaxGives) {
    // 27 texts cycled over 35 points, so no text always sits at the same place.
    const std::vector<std::string> texts = {"0.0123456789012345",
                                            "-0.00123456789012345",
                                            "0.000123456789012345",
                                            "9007199254740992",
                                            "9007199254740993",
                                            "0.9007199254740993",
                                            "1234567890123456789",
                                            "12345678901234567890",
                                            "0.0000000000000000001",
                                            "-0.000000000000000001",
                                            "00000000000000000012",
                                            "0.30000000000000004",
                                            "4.9999999999999996",
                                            "999999999999999.5",
                                            "1E-05",
                                            "-1E+308",
                                            " 2.5",
                                            "abc",
                                            "1D3",
                                            "5.",
                                            ".5",
                                            "-0",
                                            "123456789012345",
                                            "0.1234567890123456",
                                            "2.675",
                                            "1.0000000000000002",
                                            "7"};
    constexpr int kCols = 7, kRows = 5;
    // The missing value the header below declares, passed to the filters as theirs.
    const double kHole = -1E+308, kPitch = 0.1;
    std::vector<double> grid;
    std::string body;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            const std::string& t = texts[static_cast<size_t>(x + y * kCols) % texts.size()];
            // Positions are written by FormatNumber, so the reorder's recomputed positions can be
            // compared as the same texts.
            body += FormatNumber(x * kPitch) + "," + FormatNumber(y * kPitch) + "," + t + "\n";
            double v = 0;
            // The expected grid is what ParseNumber reads from each text, with 0 where it reads no
            // number.
            grid.push_back(ParseNumber(t, v) ? v : 0);
        }
    }
    const std::string src = Put(
        "src.ovd",
        Header("0.6", "0.1", "0.4", "0.1", "\"[計測器情報]\",\"AV-880\"\n\"欠損値\",-1E+308\n") +
            body + kFooter);
    // The data lines of a file, as text.
    auto dataLines = [](const std::string& bytes) {
        const std::string start = "\"Data\"\r\n";
        const size_t from = bytes.find(start) + start.size();
        return bytes.substr(from, bytes.find("\r\n\r\n", from) + 2 - from);
    };
    // A value after writing and reading back, which is what ReformData sees when it reads a
    // filtered file.
    auto reread = [](double v) {
        double back = 0;
        return ParseNumber(FormatNumber(v), back) ? back : 0;
    };
    // No filter, both filters, an average and a median of different widths, and the average alone.
    const int16_t windows[][2] = {{0, 0}, {5, 5}, {3, 1}, {5, 0}};
    for (const auto& w : windows) {
        std::vector<double> smooth = grid;
        CDataFilterAverage average;
        CDataFilterMEDIAN median;
        // The expected smoothing runs the library filters row by row, average first and median
        // second.
        for (int y = 0; y < kRows; ++y) {
            double* row = smooth.data() + y * kCols;
            if (w[0] > 0) {
                ASSERT_TRUE(average.Calculate(row, kCols, w[0], kHole));
            }
            if (w[1] > 0) {
                ASSERT_TRUE(median.Calculate(row, kCols, w[1], kHole));
            }
        }
        for (const auto& f : kEveryReorder) {
            SCOPED_TRACE(::testing::Message() << "windows " << w[0] << "," << w[1] << " flags "
                                              << f.x << f.y << f.exchange);
            const std::string dst = Path("dst.ovd");
            CDataFile file;
            // With no smoothing the test copies the source itself, since a zero-window DoFilter is
            // a byte copy.
            if (w[0] == 0 && w[1] == 0) {
                WriteBytes(dst, ReadBytes(src));
            } else {
                ASSERT_TRUE(file.DoFilter(src, dst, w[0], w[1])) << file.ErrMsg();
            }
            ASSERT_TRUE(file.ReformData(dst, f.x, f.y, f.exchange)) << file.ErrMsg();
            const bool rewritten = w[0] > 0 || w[1] > 0;  // else a file left as it was
            const bool reordered = f.x || f.y || f.exchange;
            // Without any rewrite the original texts survive, " 2.5" and "1D3" included. Any
            // rewrite writes FormatNumber's text instead.
            auto value = [&](int x, int y) {
                double v = smooth[static_cast<size_t>(y * kCols + x)];
                // Smoothing and then reordering rounds twice: the reorder reads the filtered
                // file's 15-digit texts, not the smoothed doubles.
                if (rewritten && reordered) v = reread(v);  // the reorder reads the filtered file
                return rewritten || reordered
                           ? FormatNumber(v)
                           : texts[static_cast<size_t>(x + y * kCols) % texts.size()];
            };
            std::string want;
            auto line = [&](int x, int y) {
                const std::string px = FormatNumber(x * kPitch), py = FormatNumber(y * kPitch);
                want += (f.exchange ? py + "," + px : px + "," + py) + "," + value(x, y) + "\r\n";
            };
            // Under exchange, f.y reverses the source's X, which is now the slow coordinate, and
            // f.x reverses the source's Y, which is now fast.
            if (!f.exchange) {
                for (int j = 0; j < kRows; ++j)
                    for (int i = 0; i < kCols; ++i)
                        line(f.x ? kCols - 1 - i : i, f.y ? kRows - 1 - j : j);
            } else {
                // The source's rows become the fastest coordinate.
                for (int i = 0; i < kCols; ++i)
                    for (int j = 0; j < kRows; ++j)
                        line(f.y ? kCols - 1 - i : i, f.x ? kRows - 1 - j : j);
            }
            // All flags false leaves the file unchanged, so its data lines are the body as
            // written.
            if (!rewritten && !reordered) want = ToFileBytes(body);
            EXPECT_EQ(dataLines(ReadBytes(dst)), want);
        }
    }
}

TEST_F(DataFileTest, DoFilterRefusals) {
    const std::string src = Path("s.ovd");
    WriteBytes(src, Fixture("grid_3x2.ovd"));
    struct Case {
        std::string source, dest;
        int16_t average, median;
        std::string err;
    };
    // X range 0 gives one column, so no window of 3 fits in a row.
    const std::string narrow =
        Put("narrow.ovd", Header("0", "1", "1", "1") + "0,0,1\n0,1,2\n" + kFooter);
    const std::string txt = Path("s.txt");
    WriteBytes(txt, Fixture("grid_3x2.ovd"));
    // The destination "S.OVD" differs from the source only in case and still counts as the same
    // name. A median window of 4 is even. An average of 5 cannot fit a 3-wide row. The zero-window
    // copy reports a missing source by its system error 2.
    const std::vector<Case> cases = {
        {Path("none.ovd"), Path("d.ovd"), 3, 3,
         "[CDataFile_DoFilter] 変換元ファイルがみつかりません: " + Path("none.ovd")},
        {src, Path("S.OVD"), 3, 3,
         "[CDataFile_DoFilter] 変換先ファイル名が変換元ファイル名と同じです。"},
        {txt, Path("d.ovd"), 3, 3, "[CDataFile_DoFilter] 変換元ファイルの拡張子が.OVD以外です"},
        {narrow, Path("d.ovd"), 3, 0, "データ数が存在しません。"},
        {src, Path("d.ovd"), 0, 4, "フィルタデータ点数は正の奇数でなければなりません。"},
        {src, Path("d.ovd"), 5, 0,
         "[CDataFilterAverage_Calculate]9 インデックスが有効範囲にありません。"},
        {Path("none.ovd"), Path("d.ovd"), 0, 0, "[CDataFile_DoFilter] 2:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        CDataFile f;
        EXPECT_FALSE(f.DoFilter(c.source, c.dest, c.average, c.median));
        EXPECT_EQ(f.ErrMsg().substr(0, c.err.size()), c.err);
        // No refusal may create the destination.
        EXPECT_FALSE(std::filesystem::exists(Path("d.ovd")));
    }
    EXPECT_EQ(ReadBytes(src), Fixture("grid_3x2.ovd"));
    // Only the test's own inputs remain after all refusals.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"narrow.ovd", "s.ovd", "s.txt"}));
}

// A disk that fills up in the middle of a rewrite: the file-size limit makes
// every write past it fail as a full disk would.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored, so that a write past the limit fails with EFBIG instead of ending the
    // test process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise it back.
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Restores the limit and the old signal handler, so later tests run without the limit.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

TEST_F(DataFileTest, FullDiskMidwayLosesNothing) {
    // Ten rows of 1000 lines, far more than the 64 KiB limit below.
    std::string text = Header("999", "1", "9", "1");
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 1000; ++x)
            text += std::to_string(x) + "," + std::to_string(y) + ",1.5\n";
    const std::string src = Put("big.ovd", text + kFooter);
    const std::string before = ReadBytes(src);
    const std::string dst = Path("out.ovd");
    // The destination already holds data, and a failed rewrite must leave that untouched.
    WriteBytes(dst, "previous");
    {
        // Scoped, so the limit covers only the three calls below.
        FileSizeLimit limit(64 * 1024);  // the source is bigger; writes beyond this fail
        CDataFile f;
        // The filtered copy fails in WriteToFile, with the write's system error in its message.
        EXPECT_FALSE(f.DoFilter(src, dst, 3, 3));
        EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_WriteToFile] 27:", 0), 0u) << f.ErrMsg();
        // An in-place reorder of the source that fails must leave the source as it was.
        EXPECT_FALSE(f.ReformData(src, true, true, true));
        EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_ReformData] 27:", 0), 0u) << f.ErrMsg();
        EXPECT_FALSE(f.FilterAndReform(src, dst, 3, 3, true, false, true));
        EXPECT_EQ(f.ErrMsg().rfind("[CDataFile_WriteToFile] 27:", 0), 0u) << f.ErrMsg();
    }
    // After all three failures the source and the old destination are unchanged.
    EXPECT_EQ(ReadBytes(src), before);
    EXPECT_EQ(ReadBytes(dst), "previous");
    // The listing shows that no partly written file survives any of the failures.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"big.ovd", "out.ovd"}));
}

}  // namespace
}  // namespace orv

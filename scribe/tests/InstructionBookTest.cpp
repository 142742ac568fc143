// The instruction-workbook writer: the checks before writing (with the
// rounding question), the sheets and rows it writes, a stop mid-way, and the
// command line.
#include "InstructionBook.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TempDir.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::scribe;

namespace {

// Installs a scripted UI for every test, so messages are recorded in shown and questions take
// their answers from answers in order; TearDown then restores the previous UI and quits any
// spreadsheet application still running, so the next test attaches to a fresh one with no leftover
// workbooks.
class Scribe : public ::testing::Test {
  protected:
    void SetUp() override { old_ = SetUi(&ui_); }
    void TearDown() override {
        // If the previous UI was this fixture's own object, null is installed instead, so no
        // pointer to ui_ outlives the fixture.
        SetUi(old_ == &ui_ ? nullptr : old_);
        if (auto app = xl::Application::Running()) app->Quit();
    }
    // Builds inputs with exactly one spot, (0,0) in row 0; the other five spot rows stay empty.
    static ScribeTexts Texts(const char* xr, const char* xp, const char* yr, const char* yp) {
        ScribeTexts t;
        t.range = {xr, yr};
        t.pitch = {xp, yp};
        t.spotX[0] = "0";
        t.spotY[0] = "0";
        return t;
    }
    // Returns "" when nothing was shown, which is what the cases without a message compare
    // against.
    std::string LastShown() const { return ui_.shown.empty() ? "" : ui_.shown.back().text; }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// Worked numbers for the one accepted case: X 10/3 is not whole, and answering Yes rounds the
// range to 9 (3 pitches, so 9/3+1 = 4 points); Y 4/2+1 = 3 points. A negative pitch gets the same
// refusal as a pitch above the range. For the last case, 2000/0.001+1 = 2,000,001 rows exceed the
// stated limit of 1048575.
TEST_F(Scribe, ChecksRangeAndPitchAsTheWindowDoes) {
    struct Case {
        const char* name;
        ScribeTexts texts;
        std::vector<MsgResult> answers;
        bool ok;
        std::string message;
        FieldRef::Kind focus;
        int index;
        std::string rangeAfter;  // X range text afterwards
    };
    const std::vector<Case> cases = {
        {"range not a whole number of pitches, Yes",
         Texts("10", "3", "4", "2"),
         {MsgResult::Yes},
         true,
         "測定範囲が測定ピッチで割り切れません。\r\n\r\n推奨値に置き換えますか？",
         FieldRef::None,
         0,
         "9"},
        {"the same, No",
         Texts("10", "3", "4", "2"),
         {MsgResult::No},
         false,
         "測定範囲が測定ピッチで割り切れません。\r\n\r\n推奨値に置き換えますか？",
         FieldRef::Range,
         0,
         "10"},
        {"range below pitch",
         Texts("2", "5", "4", "2"),
         {},
         false,
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。",
         FieldRef::Range,
         0,
         "2"},
        {"pitch against the range",
         Texts("10", "-2", "4", "2"),
         {},
         false,
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。",
         FieldRef::Range,
         0,
         "10"},
        {"Y pitch 0",
         Texts("10", "2", "4", "0"),
         {},
         false,
         "0以外の数字を入力してください。",
         FieldRef::Pitch,
         1,
         "10"},
        {"X range empty",
         Texts("", "2", "4", "2"),
         {},
         false,
         "0以外の数字を入力してください。",
         FieldRef::Range,
         0,
         ""},
        {"more rows than a sheet holds",
         Texts("2000", "0.001", "4", "2"),
         {},
         false,
         "X軸 の点数が多すぎます。1 シートに書けるのは 1048575 点までです。",
         FieldRef::Range,
         0,
         "2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.shown.clear();
        // The answer queue is reset for each case, so an unused answer cannot reply to a later
        // case's question.
        ui_.answers.assign(c.answers.begin(), c.answers.end());
        ScribeTexts t = c.texts;
        ScribeLayout layout;
        FieldRef focus;
        EXPECT_EQ(ValidateInputs(t, layout, focus), c.ok);
        EXPECT_EQ(LastShown(), c.message);
        EXPECT_EQ(focus.kind, c.focus);
        EXPECT_EQ(focus.index, c.index);
        // Only the Yes case writes the rounded "9" back into the text box; No and every refusal
        // leave the typed text as it was.
        EXPECT_EQ(t.range[0], c.rangeAfter);
        // Only the first case passes, so these values are its numbers.
        if (c.ok) {
            EXPECT_EQ(layout.range[0], 9);
            EXPECT_EQ(layout.points[0], 4);
            EXPECT_EQ(layout.points[1], 3);
        }
    }
}

// Spots are read from the top down to the first empty row: row 2 is empty, so row 3 ("4","40") is
// never read.
TEST_F(Scribe, SpotsAreTheFilledRowsFromTheTop) {
    ScribeTexts t = Texts("10", "5", "4", "2");
    t.spotX = {"1", "2", "", "4", "", ""};
    t.spotY = {"10", "20", "", "40", "", ""};
    ScribeLayout layout;
    FieldRef focus;
    ASSERT_TRUE(ValidateInputs(t, layout, focus));
    ASSERT_EQ(layout.spots.size(), 2u);  // row 4 is past the first empty row
    EXPECT_EQ(layout.spots[1], std::make_pair(2.0, 20.0));

    // A spot whose Y is not a number stops without a message, at that box.
    t.spotY[1] = "abc";
    // Cleared so that the empty check covers only this call.
    ui_.shown.clear();
    EXPECT_FALSE(ValidateInputs(t, layout, focus));
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(focus.kind, FieldRef::SpotY);
    EXPECT_EQ(focus.index, 1);

    // Clearing every X box leaves no spot in row 0, which gives the "at least one spot" message
    // with the focus on the X box.
    t.spotX = {};
    EXPECT_FALSE(ValidateInputs(t, layout, focus));
    EXPECT_EQ(LastShown(), "最低１組みの基準点を指定してしください。");
    EXPECT_EQ(focus.kind, FieldRef::SpotX);
}

TEST_F(Scribe, PointCountsAsTheWindowShowsThem) {
    // 10/4+1 = 3.5 is shown as it is, not rounded to a whole count.
    EXPECT_EQ(PointCountText("10", "4"), "3.5");  // not rounded
    EXPECT_EQ(PointCountText("10", "0"), "");
    EXPECT_EQ(PointCountText("x", "2"), "");
    EXPECT_EQ(SubtotalText("3", "2"), "6");
    EXPECT_EQ(SubtotalText("3", ""), "");
}

// Reads columns A and B from row 2 (below the header) down to the first empty A cell;
// std::get<double> requires the written cells to be numbers.
std::vector<std::pair<double, double>> Rows(xl::Worksheet& ws) {
    std::vector<std::pair<double, double>> rows;
    for (int32_t r = 2; !IsEmpty(ws.GetValue(r, 1)); ++r)
        rows.emplace_back(std::get<double>(ws.GetValue(r, 1)), std::get<double>(ws.GetValue(r, 2)));
    return rows;
}

TEST_F(Scribe, OneSheetPerSpotWithHeaderAndRows) {
    // X 10/5+1 = 3 points and Y 4/4+1 = 2 points, so 6 rows per spot and 12 for the two spots.
    // With centre off, each typed point is the first row.
    ScribeTexts t = Texts("10", "5", "4", "4");  // 3 x 2 points
    t.centre = false;
    t.spotX[1] = "100";
    t.spotY[1] = "-50";
    ScribeLayout layout;
    FieldRef focus;
    ASSERT_TRUE(ValidateInputs(t, layout, focus));
    auto app = xl::Application::Attach();
    auto wb = app->Workbooks().Add();
    std::vector<std::string> statuses;
    // step runs before every point and once more after the last, so the final status reads 12 /
    // 12.
    EXPECT_EQ(WriteInstructionBook(*wb, layout,
                                   [&](int64_t done, int64_t total) {
                                       statuses.push_back(StatusText(done, total));
                                       return true;
                                   }),
              12);
    EXPECT_EQ(statuses.back(), "12 / 12 点");
    ASSERT_EQ(wb->Worksheets().Count(), 2);
    auto s1 = wb->Worksheets(1), s2 = wb->Worksheets(2);
    EXPECT_EQ(s1->Name(), "座標指示1");
    EXPECT_EQ(s2->Name(), "座標指示2");
    for (auto* ws : {s1.get(), s2.get()}) {
        EXPECT_EQ(ws->GetText(1, 1), "X軸");
        EXPECT_EQ(ws->GetText(1, 2), "Y軸");
        EXPECT_EQ(ws->GetText(1, 3), "計測");
        // The header has exactly three columns; D stays empty.
        EXPECT_TRUE(IsEmpty(ws->GetValue(1, 4)));
        xl::Range h = ws->Range("A1:C1");
        EXPECT_EQ(h.HorizontalAlignment(), xl::xlCenter);
        EXPECT_EQ(h.VerticalAlignment(), xl::xlBottom);
        EXPECT_EQ(h.Interior().ColorIndex(), 40);
        EXPECT_EQ(h.Interior().Pattern(), xl::xlSolid);
        EXPECT_EQ(ws->Range("C1").Borders(xl::xlEdgeRight).Weight(), xl::xlThin);
        EXPECT_EQ(ws->Range("A1").Borders(xl::xlEdgeBottom).Weight(), xl::xlThin);
        EXPECT_TRUE(IsEmpty(ws->GetValue(2, 3)));  // the command column stays empty
    }
    // X changes fastest: one full X sweep for each Y value. The second spot therefore runs from
    // (100,-50) to (100+10, -50+4).
    const std::vector<std::pair<double, double>> first = {{0, 0}, {5, 0}, {10, 0},
                                                          {0, 4}, {5, 4}, {10, 4}};
    EXPECT_EQ(Rows(*s1), first);
    const auto second = Rows(*s2);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second.front(), std::make_pair(100.0, -50.0));
    EXPECT_EQ(second.back(), std::make_pair(110.0, -46.0));
}

TEST_F(Scribe, OneSheetForAllCentreMode) {
    // Centre mode with Y 4/2+1 = 3 gives 3 x 3 = 9 rows per spot. For spot (50,20) the first row
    // is (50-5, 20-2) = (45,18) and row 8, its last, is (55,22); spot (0,0) starts at (-5,-2) on
    // row 9.
    ScribeTexts t = Texts("10", "5", "4", "2");
    t.spotX = {"50", "0", "", "", "", ""};
    t.spotY = {"20", "0", "", "", "", ""};
    t.multiSheets = false;
    ScribeLayout layout;
    FieldRef focus;
    ASSERT_TRUE(ValidateInputs(t, layout, focus));
    auto wb = xl::Application::Attach()->Workbooks().Add();
    WriteInstructionBook(*wb, layout);
    ASSERT_EQ(wb->Worksheets().Count(), 1);
    auto ws = wb->Worksheets(1);
    // With a single sheet the name carries no number.
    EXPECT_EQ(ws->Name(), "座標指示");
    const auto rows = Rows(*ws);
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[0], std::make_pair(45.0, 18.0));  // centre minus half the range
    EXPECT_EQ(rows[8], std::make_pair(55.0, 22.0));
    EXPECT_EQ(rows[9], std::make_pair(-5.0, -2.0));  // the second spot follows on the sheet
}

TEST_F(Scribe, StopKeepsTheRowsWrittenSoFar) {
    ScribeTexts t = Texts("10", "5", "4", "2");
    t.spotX[1] = "1";
    t.spotY[1] = "1";
    ScribeLayout layout;
    FieldRef focus;
    ASSERT_TRUE(ValidateInputs(t, layout, focus));
    auto wb = xl::Application::Attach()->Workbooks().Add();
    // step returns false once done reaches 4, so writing stops before the fifth point, inside the
    // first spot's nine.
    EXPECT_EQ(WriteInstructionBook(*wb, layout, [](int64_t done, int64_t) { return done < 4; }), 4);
    EXPECT_EQ(Rows(*wb->Worksheets(1)).size(), 4u);
    // The second spot's sheet is only created when its first point is due.
    EXPECT_EQ(wb->Worksheets().Count(), 1);  // no empty sheets for the spots not written
}

// Prepends the program name as argv[0]; the char pointers point into args' own buffers, which live
// until the call returns.
int Cli(std::vector<std::string> args, std::string& out, std::string& err) {
    args.insert(args.begin(), "OrvScribe");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::ostringstream o, e;
    const int rc = RunCommandLine(static_cast<int>(argv.size()), argv.data(), o, e);
    out = o.str();
    err = e.str();
    return rc;
}

// The same inputs as the centre-mode test (18 points), but without --one-sheet, so each spot gets
// its own numbered sheet and every sheet carries the header formatting.
TEST_F(Scribe, CommandLineWritesTheWorkbook) {
    test::TempDir dir;
    std::string out, err;
    const std::string file = dir / "spots.xlsx";
    ASSERT_EQ(Cli({"--x", "10,5", "--y", "4,2", "--start", "50,20", "--start", "0,0", "--centre",
                   "-o", file},
                  out, err),
              0)
        << err;
    EXPECT_NE(out.find("18 points on 2 sheets"), std::string::npos) << out;
    auto wb = xl::Application::Attach()->Workbooks().Open(file);
    ASSERT_EQ(wb->Worksheets().Count(), 2);
    EXPECT_EQ(wb->Worksheets(1)->Name(), "座標指示1");
    EXPECT_EQ(Rows(*wb->Worksheets(1))[0], std::make_pair(45.0, 18.0));
    EXPECT_EQ(wb->Worksheets(2)->Range("A1").Interior().ColorIndex(), 40);
}

// Exit code 1 marks inputs the checks refuse; the rounding question is not asked, and the message
// adds the suggested range (9). Exit code 2 marks a malformed command line. Only the start of err
// is compared.
TEST_F(Scribe, CommandLineRefusals) {
    test::TempDir dir;
    const std::string file = dir / "a.xlsx";
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--x", "10,3", "--y", "4,2", "--start", "0,0", "-o", file},
         1,
         "OrvScribe: --x: 測定範囲が測定ピッチで割り切れません。  推奨値に置き換えますか？ (9)"},
        {{"--x", "2,5", "--y", "4,2", "--start", "0,0", "-o", file},
         1,
         "OrvScribe: --x: 測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。"},
        {{"--x", "10,5", "--y", "4,0", "--start", "0,0", "-o", file},
         1,
         "OrvScribe: --y: 0以外の数字を入力してください。"},
        {{"--x", "10,5", "--y", "4,2", "--start", "0,a", "-o", file},
         2,
         "OrvScribe: --start takes X,Y as two numbers, not \"0,a\""},
        {{"--x", "10", "--y", "4,2", "--start", "0,0", "-o", file},
         2,
         "OrvScribe: --x takes RANGE,PITCH, not \"10\""},
        {{"--x", "10,5", "--y", "4,2", "--start", "0,0", "-o", dir / "a.xls"},
         2,
         "OrvScribe: the workbook is written as .xlsx; name it FILE.xlsx"},
        {{"--x", "10,5", "--y", "4,2", "-o", file}, 2, "OrvScribe: --x, --y, at least one"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(Cli(c.args, out, err), c.rc) << err;
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    }
    // Seven --start options are one more than kMaxSpots, which is a command-line error (2).
    std::vector<std::string> seven = {"--x", "10,5", "--y", "4,2", "-o", file};
    for (int i = 0; i < 7; ++i) {
        seven.push_back("--start");
        seven.push_back("1,1");
    }
    std::string out, err;
    EXPECT_EQ(Cli(seven, out, err), 2);
    // The empty directory shows that no refusal left a file behind.
    EXPECT_TRUE(dir.Listing().empty());  // nothing written by any refusal
}

}  // namespace

// The spreadsheet-instructed plan on fakes: the instruction sheets and their
// columns, the row commands, one reading of all meters per row, synchronous
// start, several sheets, cancel, bad instruction workbooks, and the records.
#include "CPlanExcel.h"

#include <gtest/gtest.h>

#include <map>

#include "CDevices.h"
#include "CSystem.h"
#include "DeviceBase.h"
#include "FakeStage.h"
#include "Globals.h"
#include "ModExcelDisplay.h"
#include "PlanStart.h"
#include "Record.h"
#include "ResultLines.h"
#include "TempDir.h"
#include "UiServices.h"

using namespace orv;
using orv::test::CallLog;
using orv::test::ReadLines;

namespace {

// Renders a cell value for the call log: a string as it is, a double through FormatNumber, and
// anything else as an empty string. An empty cell therefore logs as "M:Do " with nothing after the
// space.
std::string Text(const Variant& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* d = std::get_if<double>(&v)) return FormatNumber(*d);
    return {};
}

// A stage axis of a fake controller as an instruction target.
class AxisTarget : public IAxisExcel {
  public:
    // Forwards every query to the fake axis. DoCommand moves the axis directly. The command-list
    // methods only take effect when CommandIsFinshed finally answers true.
    AxisTarget(test::FakeController& c, test::FakeAxis& a, CallLog* log)
        : c_(c), a_(a), log_(log) {}
    // Runs inside DoCommand after the call is logged and before any move, so a test can raise the
    // cancel flag at an exact call.
    std::function<void()> onDo;
    int32_t busyPolls = 0;  // CommandIsFinshed answers false this often

    IDevice* Parent() const override { return &c_; }
    int32_t Key() const override { return a_.Key(); }
    std::string AxisID() const override { return a_.AxisID(); }
    std::string Name() const override { return a_.Name(); }
    std::string Unit() const override { return a_.Unit(); }
    bool HaveResult() const override { return true; }
    int32_t GetSpeedLevel() override { return a_.GetSpeedLevel(); }
    bool SetSpeedLevel(int32_t level) override { return a_.SetSpeedLevel(level); }
    int32_t GetPosition() override { return a_.GetPosition(); }
    double GetPositionByUnit() override { return a_.GetPositionByUnit(); }
    bool MoveA(int32_t p) override { return a_.MoveA(p); }
    // A double or a numeric string moves the axis by units ("7" logs "1:MoveAByUnit 7"). "H", "h"
    // or "RH" homes it with MoveA(0). Anything else, such as an empty cell, returns Empty without
    // moving, which leaves that column's result empty (as in "7,,,70").
    Variant DoCommand(const Variant& cmd, IPlanServices*) override {
        Log("Do " + Text(cmd));
        if (onDo) onDo();
        double v = 0;
        if (auto* d = std::get_if<double>(&cmd)) {
            a_.MoveAByUnit(*d);
        } else if (auto* s = std::get_if<std::string>(&cmd); s && ParseNumber(*s, v)) {
            a_.MoveAByUnit(v);
        } else if (s && (*s == "H" || *s == "h" || *s == "RH")) {
            a_.MoveA(0);
        } else {
            return Empty{};
        }
        return a_.GetPositionByUnit();
    }
    void CommandClear() override { Log("Clear"); }
    // Only the last added command is kept, and nothing moves until the list reports that it is
    // finished.
    void CommandAdd(const Variant& cmd) override {
        Log("Add " + Text(cmd));
        pending_ = cmd;
    }
    void CommandPerse() override { Log("Perse"); }
    // Reloads the busy count on every run, so each run answers busyPolls times as not finished.
    bool CommandRun() override {
        Log("Run");
        polls_ = busyPolls;
        return true;
    }
    // After the busy answers, the pending command is applied as a raw pulse count: "Add 500" sets
    // position_ to 500, which reads back as 0.5 mm.
    bool CommandIsFinshed() override {
        if (polls_-- > 0) return false;
        double v = 0;
        // The list takes pulse counts.
        if (auto* d = std::get_if<double>(&pending_))
            a_.position_ = static_cast<int32_t>(*d);
        else if (auto* s = std::get_if<std::string>(&pending_); s && ParseNumber(*s, v))
            a_.position_ = static_cast<int32_t>(v);
        // Clearing the command means later polls with nothing added leave the position alone.
        pending_ = Empty{};
        return true;
    }

  private:
    // Prefixes the axis name, giving entries such as "X軸:Do 5".
    void Log(const std::string& s) {
        if (log_) log_->push_back(a_.Name() + ":" + s);
    }
    test::FakeController& c_;
    test::FakeAxis& a_;
    CallLog* log_;
    Variant pending_;
    int32_t polls_ = 0;
};

// The two targets refer to the base's axis1_ and axis2_; the base is constructed first, so both
// axes exist when t1 and t2 bind to them.
class ExcelController : public test::FakeController {
  public:
    ExcelController(const std::string& key, CallLog* log)
        : FakeController(key, log), t1(*this, axis1_, log), t2(*this, axis2_, log) {}
    AxisTarget t1, t2;
};

// A meter whose instruction column logs what it was given.
class ExcelMeter : public test::FakeMeter {
  public:
    // The meter's instruction column logs what it was given and always returns Empty. That is why
    // the meter's field stays empty in every data line, for example "5,1.5,,51.5".
    class Target : public DeviceAxisExcel {
      public:
        Target(ExcelMeter& m) : DeviceAxisExcel(m), m_(m) {}
        Variant DoCommand(const Variant& cmd, IPlanServices*) override {
            if (m_.log) m_.log->push_back("M:Do " + Text(cmd));
            if (onDo) onDo();
            return Empty{};
        }
        std::function<void()> onDo;

      private:
        ExcelMeter& m_;
    };
    ExcelMeter(const std::string& key, CallLog* l) : FakeMeter(key, l), log(l) {}
    // Returns the embedded target, so the plan reaches the meter's column target through the
    // device.
    IAxisExcel* AxisExcel() override { return &target; }
    CallLog* log;
    Target target{*this};
};

using Rows = std::vector<std::vector<Variant>>;

// Writes an instruction workbook: sheets in order, each a list of rows.
void MakeBook(const std::string& path, const std::vector<std::pair<std::string, Rows>>& sheets) {
    // Attaches to the workbook application that the plan also uses, so the instruction book is
    // created in the same place.
    auto app = xl::Application::Attach();
    auto wb = app->Workbooks().Add();
    for (size_t k = 0; k < sheets.size(); ++k) {
        // The first sheet reuses the new book's sheet 1. Each later sheet is added after the
        // current last sheet, so the tab order follows the vector.
        auto ws = k == 0 ? wb->Worksheets(1)
                         : wb->Worksheets().Add(nullptr, wb->AllSheets().back().get());
        ws->SetName(sheets[k].first);
        // Rows and columns are 0-based here and 1-based in the sheet; rows of different lengths
        // leave the missing cells unset.
        for (size_t r = 0; r < sheets[k].second.size(); ++r)
            for (size_t c = 0; c < sheets[k].second[r].size(); ++c)
                ws->SetCell(static_cast<int32_t>(r) + 1, static_cast<int32_t>(c) + 1,
                            sheets[k].second[r][c]);
    }
    // The book is saved and closed, so the plan has to open it from disk and close it again.
    wb->SaveAs(path);
    wb->Close();
}

// Wraps a literal into the std::string alternative of Variant.
Variant S(const char* s) {
    return std::string(s);
}

class PlanExcel : public ::testing::Test {
  protected:
    // Swaps in the scripted UI and clears a cancel left by an earlier test. The fake clock makes
    // each sleep add its milliseconds to now_ at once, so waits cost no real time and the tests
    // measure them through now_.
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        plan_.SetClockForTests([this] { return now_; }, [this](int32_t ms) { now_ += ms; });
        ctl_.axis1_.position_ = 1000;  // the stage stands at 1 mm, -2 mm
        ctl_.axis2_.position_ = -2000;
        // The reading is X in mm times 10 plus Y in mm, so the positions can be recovered from it.
        // At the start this gives 1*10 + (-2) = 8; at X 5, Y 1.5 it gives 51.5.
        meter_.reading = [this] {
            return FormatNumber(ctl_.axis1_.position_ / 1000.0 * 10 +
                                ctl_.axis2_.position_ / 1000.0);
        };
        Configure(plan_);
    }
    // Columns X, Y and the meter's, the meter, the book and the data file.
    void Configure(CPlanExcel& p) {
        // Column 0 is X, column 1 is Y and column 2 is the meter's. The meter is also the one
        // device read once per row.
        p.SetAxesCount(3);
        p.SetAxisTarget(0, ctlPtr_, &ctl_.t1);
        p.SetAxisTarget(1, ctlPtr_, &ctl_.t2);
        p.SetAxisTarget(2, meterPtr_, &meter_.target);
        p.MetersAdd(meterPtr_);
        p.SetSijiFileName(dir_ / "siji.xlsx");
        p.SetDataFileName(dir_ / "out.ovd");
    }
    // Restores the earlier UI only if it was not this fixture's own. Quitting the running
    // application means the next test starts with no open workbooks.
    void TearDown() override {
        gCancelRequested = false;
        SetUi(old_ == &ui_ ? nullptr : old_);
        if (auto app = xl::Application::Running()) app->Quit();
    }
    // Data lines of the written file (between the column line and the empty line).
    std::vector<std::string> DataLines() {
        // Collection starts after the line that begins with the X header, or after a line that is
        // exactly "Data". It stops at the first empty line, which comes before the start-time
        // records.
        auto lines = ReadLines(dir_ / "out.ovd");
        std::vector<std::string> data;
        bool in = false;
        for (const auto& l : lines) {
            if (in && l.empty()) break;
            if (in) data.push_back(l);
            if (l.rfind("\"X軸(mm)\"", 0) == 0 || l == "\"Data\"") in = true;
        }
        return data;
    }
    // Counts only exact matches of whole log entries.
    size_t Count(const std::string& what) const {
        return static_cast<size_t>(std::count(log_.begin(), log_.end(), what));
    }

    test::TempDir dir_;
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    int64_t now_ = 0;
    CallLog log_;
    // Members are initialised in declaration order, so each shared pointer exists before the
    // reference bound to it. plan_ is declared last and is therefore destroyed before the devices.
    std::shared_ptr<ExcelController> ctlPtr_ = std::make_shared<ExcelController>("Dev1", &log_);
    ExcelController& ctl_ = *ctlPtr_;
    std::shared_ptr<ExcelMeter> meterPtr_ = std::make_shared<ExcelMeter>("Dev2", &log_);
    ExcelMeter& meter_ = *meterPtr_;
    CPlanExcel plan_;
};

// Traces one run: "Sheet0" is no instruction sheet, and "座標指示2" is skipped because only the first
// instruction sheet is run without the multi-sheet setting.
TEST_F(PlanExcel, DrivesEveryColumnThenReadsOncePerRow) {
    MakeBook(
        dir_ / "siji.xlsx",
        {{"Sheet0", {{S("ignored")}}},
         {"座標指示1",
          {{S("X"), S("Y"), S("M"), S("計測")},
           {5.0, 1.5, S("INIT"), Variant()},
           {6.0, S("h"), Variant(), Variant()},
           {S("7"), Variant(), Variant(), Variant()}}},
         {"座標指示2", {{S("X"), S("Y"), S("M"), S("計測")}, {99.0, 99.0, Variant(), Variant()}}}});
    // Sends the results to a new workbook, which LastResultBook fetches afterwards.
    plan_.SetExcelFileName(kNewBookMarker);
    plan_.SetExcelDisplayMode(1);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_FALSE(plan_.LastRunCancelled());
    EXPECT_EQ(plan_.RowsTotal(), 3);  // only the first instruction sheet
    EXPECT_EQ(plan_.RowsDone(), 3);

    // Each row drives its columns in order and then reads once. Row 2's "h" homes Y, giving MoveA
    // 0. Row 3's "7" is a string parsed as a number, and its empty Y moves nothing. After the last
    // row each axis goes back to its starting pulse count before the meter is terminated.
    const CallLog expected = {"M:Prepare", "1:SetSpeedLevel 5", "2:SetSpeedLevel 5", "X軸:Do 5",
                              "1:MoveAByUnit 5", "Y軸:Do 1.5", "2:MoveAByUnit 1.5", "M:Do INIT",
                              "M:GetData", "X軸:Do 6", "1:MoveAByUnit 6", "Y軸:Do h", "2:MoveA 0",
                              "M:Do ", "M:GetData", "X軸:Do 7", "1:MoveAByUnit 7", "Y軸:Do ",
                              "M:Do ", "M:GetData",
                              // back to the start, column by column
                              "1:MoveA 1000", "2:MoveA -2000", "M:Terminate"};
    EXPECT_EQ(log_, expected);

    auto lines = ReadLines(dir_ / "out.ovd");
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[0], "\"[Version]\",\"Orv2_Excel\"");
    EXPECT_EQ(lines[4], "\"[軸情報]\",2");
    EXPECT_EQ(lines[5], "\"指示ファイル名\",\"" + dir_ / "siji.xlsx" + "\"");
    EXPECT_EQ(lines[6], "\"\",\"\"");
    EXPECT_EQ(lines[7], "\"[測定データ]\",1");
    EXPECT_EQ(lines[8], "\"X軸(mm)\",\"Y軸(mm)\",\"Data\"");
    // Results of every column (the meter's column has none), then the reading.
    EXPECT_EQ(DataLines(), (std::vector<std::string>{"5,1.5,,51.5", "6,0,,60", "7,,,70"}));
    EXPECT_EQ(lines[12], "");
    EXPECT_EQ(lines[13].rfind("\"測定開始時刻\"", 0), 0u);

    // In the result sheet the reading follows directly after the two axes as "Data1", while the
    // data file keeps an empty field for the meter's column.
    auto book = LastResultBook();
    ASSERT_TRUE(book);
    auto title = book->FindWorksheet("測定標題");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetText(5, 1), "指示ファイル名");
    EXPECT_EQ(title->GetText(5, 2), dir_ / "siji.xlsx");
    auto res = book->FindWorksheet("測定結果");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->GetText(1, 1), "X軸(mm)");
    EXPECT_EQ(res->GetText(1, 3), "Data1");
    EXPECT_EQ(res->GetValue(2, 1), Variant(5.0));
    EXPECT_EQ(res->GetValue(2, 3), Variant(51.5));
    EXPECT_EQ(res->GetValue(4, 1), Variant(7.0));
    EXPECT_TRUE(IsEmpty(res->GetValue(4, 2)));
    // The instruction workbook is closed again.
    for (auto& b : xl::Application::Running()->Workbooks().Items())
        EXPECT_NE(b->Name(), "siji.xlsx");
}

// Each case is a single row with the command in column 4 and X 2, Y 3.
TEST_F(PlanExcel, RowCommands) {
    struct Case {
        const char* name;
        std::string command;
        size_t readings;
        int64_t waitedMs;     // at least this long on the clock
        std::string message;  // last text in the wait box ("" none)
    };
    // "MW 10/2" takes 10 s at 2 s intervals, which gives five readings. "ok?" comes back as "OK?",
    // so the message reaches the box in capitals. A leading blank or an unknown word gives no
    // reading at all.
    const std::vector<Case> cases = {
        {"empty: one reading", "", 1, 0, ""},
        {"unknown command: none", "SKIP", 0, 0, ""},
        {"wait then message, then the reading", "W5,MSG(\"ok?\")", 1, 5000, "OK?"},
        {"a blank before W: not a wait, no reading", " W5", 0, 0, ""},
        {"short wait without countdown", "w2", 1, 2000, ""},
        {"W with no number is ignored", "Wabc", 1, 0, ""},
        {"time series: five rows", "MW 10/2", 5, 10000,
         "　★★★時系列測定中★★★\r\n\r\n　測定時間：10 秒\r\n　測定間隔：2 秒"},
        {"time series without interval does nothing", "MW10/0", 0, 0, ""},
        {"short MSG does nothing", "MSG(\"\")", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBook(
            dir_ / "siji.xlsx",
            {{"座標指示",
              {{S("X"), S("Y"), S("M"), S("計測")}, {2.0, 3.0, Variant(), S(c.command.c_str())}}}});
        // The log and the clock are reset for each case, and the instruction book is rewritten at
        // the same path.
        log_.clear();
        now_ = 0;
        // The operator presses the message's OK when it shows.
        ui_.onDoEvents = [&] {
            auto box = ui_.lastWaitBox;
            if (box && box->messageShown && !box->messages.empty() && box->messages.back() == "OK?")
                box->flgReturn = true;
        };
        ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
        EXPECT_EQ(Count("M:GetData"), c.readings);
        EXPECT_EQ(DataLines().size(), c.readings);
        // The wait is accepted if it lies within one second above the commanded time.
        EXPECT_GE(now_, c.waitedMs);
        EXPECT_LT(now_, c.waitedMs + 1000);
        const auto& msgs = ui_.lastWaitBox->messages;
        EXPECT_EQ(msgs.empty() ? "" : msgs.back(), c.message);
        // Only the longer single waits ("W5" here) are expected to open with the countdown text;
        // the 2 s wait has none.
        if (c.waitedMs >= 3000 && c.readings == 1) {
            EXPECT_EQ(msgs.front(), "待機中...");
        }
        EXPECT_FALSE(ui_.lastWaitBox->messageShown);
    }
}

// Sheet A has two rows and sheet B three, and "メモ" is skipped. Each instruction sheet gets its own
// numbered result sheet, placed in order.
TEST_F(PlanExcel, SeveralSheetsGoToNumberedResultSheets) {
    MakeBook(
        dir_ / "siji.xlsx",
        {{"座標指示A", {{S("X"), S("Y"), S("M"), S("c")}, {1.0, 1.0}, {2.0, 1.0}}},
         {"メモ", {{S("x")}}},
         {"座標指示B", {{S("X"), S("Y"), S("M"), S("c")}, {3.0, 1.0}, {4.0, 1.0}, {5.0, 1.0}}}});
    plan_.SetMultiSheet(true);
    plan_.SetExcelFileName(kNewBookMarker);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_EQ(plan_.RowsTotal(), 5);
    EXPECT_EQ(ui_.lastWaitBox->statuses.back(), "5 / 5 指示行");
    EXPECT_EQ(DataLines().size(), 5u);
    auto book = LastResultBook();
    ASSERT_TRUE(book);
    auto r1 = book->FindWorksheet("測定結果1"), r2 = book->FindWorksheet("測定結果2");
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->GetValue(3, 1), Variant(2.0));
    // Row 4 of the first result sheet is empty because sheet A has only two rows.
    EXPECT_TRUE(IsEmpty(r1->GetValue(4, 1)));
    EXPECT_EQ(r2->GetValue(2, 1), Variant(3.0));
    EXPECT_EQ(r2->GetValue(4, 1), Variant(5.0));
    EXPECT_EQ(r2->GetText(1, 3), "Data1");
    EXPECT_GT(r2->Index(), r1->Index());
}

// The second call of Y's DoCommand belongs to row 2, so row 2 is dropped and row 3 never starts.
TEST_F(PlanExcel, CancelMidRowKeepsWhatWasMeasuredAndReturns) {
    MakeBook(
        dir_ / "siji.xlsx",
        {{"座標指示", {{S("X"), S("Y"), S("M"), S("c")}, {1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}}}});
    int calls = 0;
    ctl_.t2.onDo = [&] {
        if (++calls == 2) gCancelRequested = true;  // during the second row's Y
    };
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    // Only row 1 is kept: 1*10 + 1 = 11.
    EXPECT_EQ(DataLines(), (std::vector<std::string>{"1,1,,11"}));
    EXPECT_EQ(Count("X軸:Do 3"), 0u);
    EXPECT_EQ(Count("M:Do "), 1u);  // the meter column of the cancelled row was not given
    // The axes are back at their starting pulses even though the run was cancelled, and the data
    // file is still closed with its "測定時間" line.
    EXPECT_EQ(ctl_.axis1_.position_, 1000);
    EXPECT_EQ(ctl_.axis2_.position_, -2000);
    EXPECT_EQ(ReadLines(dir_ / "out.ovd").back().rfind("\"測定時間\"", 0), 0u);
}

TEST_F(PlanExcel, BadInstructionWorkbooks) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // ErrMsg, compared from the start
        size_t rowsKept;
    };
    const std::string path = dir_ / "siji.xlsx";
    const Rows header = {{S("X"), S("Y"), S("M"), S("c")}};
    // The third case writes the bytes of an older binary workbook format, which the plan names in
    // its message.
    const std::vector<Case> cases = {
        {"missing", [] {}, "指示ファイルがみつかりません。 " + path, 0},
        {"no instruction sheet",
         [&] {
             MakeBook(path, {{"Sheet1", header}});
         },
         "[CPlanExcel_Measure] 1101:この指示ファイルには指示シートが一枚もありません。 " + path, 0},
        {"old binary workbook",
         [&] {
             dir_.WriteBytes("siji.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                              std::string(504, '\0'));
         },
         "[CPlanExcel_Measure] 1101:指示ファイルは旧形式 (.xls) のブックです。.xlsx "
         "形式で保存し直してください。",
         0},
        {"a file that is no workbook", [&] { dir_.WriteText("siji.xlsx", "X,Y\r\n1,2\r\n"); },
         "[CPlanExcel_Measure] ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes the files left by the previous case, so that each case sees only its own input.
        std::filesystem::remove(path, ec);
        std::filesystem::remove(dir_ / "out.ovd", ec);
        c.make();
        ctl_.axis1_.position_ = 1000;
        EXPECT_FALSE(plan_.Measure());
        // Only the first error.size() characters are compared, so the last case accepts any text
        // after the prefix.
        EXPECT_EQ(plan_.ErrMsg().substr(0, c.error.size()), c.error) << plan_.ErrMsg();
        if (c.rowsKept > 0) {
            EXPECT_EQ(DataLines().size(), c.rowsKept);
            EXPECT_EQ(ctl_.axis1_.position_, 1000);  // returned to the start
            EXPECT_EQ(ReadLines(dir_ / "out.ovd").back().rfind("\"測定時間\"", 0), 0u);
        }
    }
}

// The whole instruction workbook is read before the first move, through the
// frame both front ends share: the window (an operator answers through Ui())
// and ORV3T --run (nobody answers). Each finding names its cell.
TEST_F(PlanExcel, StartChecksReadTheWholeInstructionWorkbook) {
    using Kind = StartIssue::Kind;
    // Each case adds exactly one problem to an otherwise sound sheet, which has a header, a row
    // with the command "W1" and two plain rows.
    struct Case {
        const char* name;
        std::function<void(xl::Worksheet&)> edit;
        Kind kind;
        const char* text;   // a part of the finding's text
        bool headlessRuns;  // ORV3T --run goes on (printing a notice)
        bool windowAsks;    // the window shows the finding
    } cases[] = {
        {"a text in an axis cell", [](xl::Worksheet& ws) { ws.SetCell(3, 2, S("12,5")); },
         Kind::Notice, "指示シート「座標指示」の 3 行 B 列 (Y軸) 「12,5」", true, true},
        {"an error value in an axis cell",
         [](xl::Worksheet& ws) {
             // Writes the cell record directly so that the saved sheet holds an error value in A4.
             xl::CellRec& rec = ws.Store().Touch(4, 1);
             rec.kind = xl::CellKind::Error;
             rec.idx = static_cast<uint32_t>(xl::ErrorIndex("#DIV/0!"));
         },
         Kind::Notice, "指示シート「座標指示」の 4 行 A 列 (X軸) 「#DIV/0!」", true, true},
        {"a row that waits for OK",
         [](xl::Worksheet& ws) { ws.SetCell(3, 4, S("W1,MSG(\"OK?\")")); }, Kind::Operator,
         "指示シート「座標指示」の 3 行 D 列", false, false},
        {"a formula without its computed value",
         [](xl::Worksheet& ws) {
             // Marks B4 as a formula with no stored result.
             xl::CellRec& rec = ws.Store().Touch(4, 2);
             rec.kind = xl::CellKind::Empty;
             rec.flags |= xl::kCellHasFormula;
             ws.Formulas()[xl::Worksheet::CellKey(4, 2)].text = "A4*2";
         },
         Kind::Refusal,
         "指示シート「座標指示」の 4 行 B 列 の数式には計算された値が保存されていません。"
         "数式を計算する表計算ソフトでブックを保存し直してください。",
         false, true},
        {"an error value in a row command",
         [](xl::Worksheet& ws) {
             xl::CellRec& rec = ws.Store().Touch(2, 4);
             rec.kind = xl::CellKind::Error;
             rec.idx = static_cast<uint32_t>(xl::ErrorIndex("#N/A"));
         },
         Kind::Refusal, "指示シート「座標指示」の 2 行 D 列が数式のエラー (#N/A) です。", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand rather than through MakeBook, so that c.edit can change the sheet before
        // it is saved.
        auto wb = xl::Application::Attach()->Workbooks().Add();
        auto ws = wb->Worksheets(1);
        ws->SetName("座標指示");
        const Rows rows = {{S("X"), S("Y"), S("M"), S("c")},
                           {1.0, 1.0, Variant(Empty{}), S("W1")},
                           {2.0, 1.0},
                           {3.0, 1.0}};
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t k = 0; k < rows[r].size(); ++k)
                ws->SetCell(static_cast<int32_t>(r) + 1, static_cast<int32_t>(k) + 1, rows[r][k]);
        c.edit(*ws);
        wb->SaveAs(dir_ / "siji.xlsx");
        wb->Close();

        // Each front end with a plan of its own: an answer is kept until the run.
        CPlanExcel windowPlan, headlessPlan;
        Configure(windowPlan);
        Configure(headlessPlan);

        StartIssue found;
        // The check only reads the workbook and reports the finding through found.
        ASSERT_FALSE(plan_.CheckStart(found));
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_NE(found.text.find(c.text), std::string::npos) << found.text;

        // ORV3T --run: nobody answers.
        StartAnswers headless;
        // With no operator present, notices go to the callback, and anything that needs an answer
        // stops the start.
        headless.operatorPresent = false;
        std::vector<std::string> notices;
        headless.notice = [&](const StartIssue& i) { notices.push_back(i.text); };
        StartIssue stop;
        // When the headless run goes on, its one notice is the same finding; otherwise the stop
        // carries the finding's text.
        EXPECT_EQ(ResolveStart(headlessPlan, headless, stop), c.headlessRuns) << stop.text;
        if (c.headlessRuns) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0], found.text);
        } else {
            EXPECT_EQ(stop.text, found.text);
        }
        // The headless path never touches the UI.
        EXPECT_TRUE(ui_.shown.empty());

        // The window: No stops a question; a refusal is shown.
        ui_.answers = {MsgResult::No};
        EXPECT_EQ(ResolveStart(windowPlan, {}, stop), !c.windowAsks);
        ASSERT_EQ(ui_.shown.size(), c.windowAsks ? 1u : 0u);
        if (c.windowAsks) {
            EXPECT_EQ(ui_.shown[0].text, found.text);
        }
        ui_.shown.clear();
        ui_.answers.clear();
        // No device was called at all, because the start checks only read the workbook.
        EXPECT_TRUE(log_.empty()) << "nothing moved: " << log_.front();
    }
}

// A text or an error value in an axis cell is nothing for that axis: the row
// is carried out with the other cells and measured, and so are the rows
// after it.
TEST_F(PlanExcel, ATextInAnAxisCellIsNothingForThatAxis) {
    // Row 3's Y is "12,5", a text rather than a number.
    MakeBook(dir_ / "siji.xlsx",
             {{"座標指示",
               {{S("X"), S("Y"), S("M"), S("c")}, {1.0, 1.0}, {2.0, S("12,5")}, {3.0, 1.0}}}});
    // The headless start goes on after a notice, so the run itself can be checked.
    StartAnswers headless;
    headless.operatorPresent = false;
    StartIssue stop;
    ASSERT_TRUE(ResolveStart(plan_, headless, stop)) << stop.text;
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    // Y stays at 1 mm in row 3 and gives no position there.
    EXPECT_EQ(DataLines(), (std::vector<std::string>{"1,1,,11", "2,,,21", "3,1,,31"}));
    EXPECT_EQ(Count("Y軸:Do "), 1u);
}

// ORV3T --run refuses the existing data file like the other plans do (the
// window asks); the earlier run's file is kept.
TEST_F(PlanExcel, ExistingDataFileIsKeptWithoutAnAnswer) {
    // A data file from an earlier run already exists.
    MakeBook(dir_ / "siji.xlsx", {{"座標指示", {{S("X"), S("Y"), S("M"), S("c")}, {1.0, 1.0}}}});
    dir_.WriteText("out.ovd", "earlier run");
    StartAnswers headless;
    headless.operatorPresent = false;
    StartIssue stop;
    // The start is refused before anything is written, and the earlier file is left as it was.
    ASSERT_FALSE(ResolveStart(plan_, headless, stop));
    EXPECT_EQ(stop.kind, StartIssue::Kind::Overwrite);
    EXPECT_EQ(dir_.ReadBytes("out.ovd"), "earlier run");
    // An explicit overwrite answer lets the headless start go on.
    headless.overwrite = true;
    EXPECT_TRUE(ResolveStart(plan_, headless, stop)) << stop.text;
}

// Puts the meter's column before the axis column.
TEST_F(PlanExcel, ResultColumnsMustBeLeftmost) {
    MakeBook(dir_ / "siji.xlsx", {{"座標指示", {{S("M"), S("X"), S("c")}, {Variant(), 1.0}}}});
    plan_.SetAxesCount(2);
    plan_.SetAxisTarget(0, meterPtr_, &meter_.target);
    plan_.SetAxisTarget(1, ctlPtr_, &ctl_.t1);
    EXPECT_FALSE(plan_.Measure());
    // Error 9 comes only after the meters were prepared, and they are still terminated once.
    EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanExcel_Measure] 9:", 0), 0u) << plan_.ErrMsg();
    EXPECT_EQ(Count("M:Prepare"), 1u);  // after the meters were prepared
    EXPECT_EQ(Count("M:Terminate"), 1u);

    // Axis first, then the meter: one result column.
    plan_.SetAxisTarget(0, ctlPtr_, &ctl_.t1);
    plan_.SetAxisTarget(1, meterPtr_, &meter_.target);
    // The meter is given "X" as a command; the reading is 4*10 + (-2) = 38.
    MakeBook(dir_ / "siji.xlsx", {{"座標指示", {{S("X"), S("M"), S("c")}, {4.0, S("X")}}}});
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_EQ(DataLines(), (std::vector<std::string>{"4,,38"}));
}

// Busy polls make the run wait on CommandIsFinshed before the reading.
TEST_F(PlanExcel, SynchronousStartRunsTheCommandListTogether) {
    MakeBook(dir_ / "siji.xlsx",
             {{"座標指示", {{S("X"), S("Y"), S("M"), S("c")}, {500.0, 700.0, S("GO")}}}});
    plan_.SetSyncDriveStart(true);
    ctl_.t1.busyPolls = 2;
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    // Skips Prepare and the two speed settings. All lists are cleared, filled, parsed and run
    // across the axes before the meter's command.
    const CallLog row(log_.begin() + 3, log_.begin() + 13);
    EXPECT_EQ(row, (CallLog{"X軸:Clear", "Y軸:Clear", "X軸:Add 500", "Y軸:Add 700", "X軸:Perse",
                            "Y軸:Perse", "X軸:Run", "Y軸:Run", "M:Do GO", "M:GetData"}));
    // The results are the positions the axes report afterwards.
    EXPECT_EQ(DataLines(), (std::vector<std::string>{"0.5,0.7,,5.7"}));
    // Back to the start through the same list, in pulses.
    EXPECT_EQ(Count("X軸:Add 1000"), 1u);
    EXPECT_EQ(Count("Y軸:Add -2000"), 1u);
    EXPECT_EQ(ctl_.axis1_.position_, 1000);

    // A list that does not finish within the controllers' stop time-out.
    ctl_.t1.busyPolls = 1000000;
    log_.clear();
    EXPECT_FALSE(plan_.Measure());
    EXPECT_NE(plan_.ErrMsg().find("同期駆動が 60 秒以内に終わりませんでした。"), std::string::npos)
        << plan_.ErrMsg();
    EXPECT_EQ(Count("M:GetData"), 0u);

    // A stop while the list runs: the axes still go back to the start.
    ctl_.t1.busyPolls = 3;
    ctl_.axis1_.position_ = 1000;  // the failed run could not take them back
    ctl_.axis2_.position_ = -2000;
    log_.clear();
    // once is a mutable copy, so the cancel is raised only at the first poll after X's first Run.
    ui_.onDoEvents = [&, once = true]() mutable {
        if (once && Count("X軸:Run") == 1) {
            once = false;
            gCancelRequested = true;
        }
    };
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    EXPECT_EQ(Count("X軸:Add 1000"), 1u);
    EXPECT_EQ(ctl_.axis1_.position_, 1000);
    EXPECT_EQ(ctl_.axis2_.position_, -2000);
}

TEST_F(PlanExcel, RecordsAndSummary) {
    // The registry resolves the saved device keys when the plan is loaded back.
    CSystem sys;
    sys.Devices().AddDevice(ctlPtr_);
    sys.Devices().AddDevice(meterPtr_);
    plan_.SetSyncDriveStart(true);
    plan_.SetComment("メモ");
    plan_.SetExcelFileName(kNewBookMarker);
    std::string text;
    {
        RecordWriter out;
        ASSERT_TRUE(plan_.SaveToFile(out));
        text = out.Text();
    }
    EXPECT_FALSE(plan_.IsDirty());
    // Controller axes are saved as "Dev1->1" and "Dev1->2", and the meter's column as "Dev2->0".
    EXPECT_NE(
        text.find(
            "\"PlanMTsCount\",1\r\n\"PlanMT\",\"Dev2\"\r\n\"PlanAxesCount\",3\r\n"
            "\"PlanAxis\",\"Dev1->1\"\r\n\"PlanAxis\",\"Dev1->2\"\r\n\"PlanAxis\",\"Dev2->0\""),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"PlanSyncDriveStart\",#TRUE#\r\n\"PlanReturnToStartPosition\",#TRUE#"),
              std::string::npos);

    CPlanExcel back;
    RecordReader in(text);
    ASSERT_TRUE(back.LoadFromFile(in)) << back.ErrMsg();
    EXPECT_FALSE(back.IsDirty());
    EXPECT_EQ(back.AxesCount(), 3);
    // (The fake controller's axes have no instruction side in the registry;
    // the bench test loads real ones.)
    EXPECT_EQ(back.AxisTarget(2), &meter_.target);
    EXPECT_EQ(back.MetersCount(), 1);
    // A meter can be found both by its 1-based position and by its key.
    EXPECT_EQ(back.Meters(Variant(1.0)), meterPtr_.get());
    EXPECT_EQ(back.Meters(S("Dev2")), meterPtr_.get());
    EXPECT_TRUE(back.SyncDriveStart());
    EXPECT_EQ(back.Comment(), "メモ");

    // A plan block cut before its end is refused, not half loaded.
    CPlanExcel cut;
    // The text is cut just before the comment record, so the block has no end.
    RecordReader short_(text.substr(0, text.find("\"PlanComment\"")));
    EXPECT_FALSE(cut.LoadFromFile(short_));
    EXPECT_EQ(cut.ErrMsg().rfind("[CPlanExcel_LoadFromFile] 93:", 0), 0u) << cut.ErrMsg();
    EXPECT_EQ(
        plan_.PlanInfo(),
        "●指示ﾌｧｲﾙ名\r\n" + dir_ / "siji.xlsx" +
            "\r\n●同期して駆動開始　する\r\n●使用軸\r\nX軸\r\nY軸\r\nテスト計測器\r\n●計測器\r\n"
            "テスト計測器 - COM1\r\n●出力先\r\n[OVD] " +
            dir_ / "out.ovd" + "\r\n[Excel] <新規ブック>\r\n●備考\r\nメモ");

    // Saving to a throwaway writer clears the dirty flag, so that the later IsDirty checks see
    // only the effect of ClearDeviceReference.
    EXPECT_TRUE(plan_.IsReady());
    plan_.SaveToFile(*std::make_unique<RecordWriter>());
    plan_.ClearDeviceReference("Dev1");
    EXPECT_TRUE(plan_.IsDirty());
    // Clearing a controller keeps the column count of 3 and leaves its slot empty, which makes the
    // plan not ready.
    EXPECT_EQ(plan_.AxesCount(), 3);
    EXPECT_EQ(plan_.AxisTarget(0), nullptr);
    EXPECT_EQ(plan_.AxisTarget(2), &meter_.target);
    EXPECT_FALSE(plan_.IsReady());
    plan_.ClearDeviceReference("Dev2");
    EXPECT_EQ(plan_.MetersCount(), 0);
}

}  // namespace

namespace {

// "W600" asks for 600 s. The cancel comes once the fake clock reaches 2 s.
TEST_F(PlanExcel, CancelDuringALongWaitEndsTheRunAndReturns) {
    MakeBook(dir_ / "siji.xlsx",
             {{"座標指示",
               {{S("X"), S("Y"), S("M"), S("c")}, {2.0, 2.0, Variant(), S("W600")}, {3.0, 3.0}}}});
    ui_.onDoEvents = [&] {
        if (now_ >= 2000) gCancelRequested = true;
    };
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    EXPECT_LT(now_, 10000);
    // The countdown is cleared, no row is recorded, row 2 never starts and X returns to its start.
    EXPECT_EQ(ui_.lastWaitBox->lastWaitTime, -1);  // the countdown is gone
    EXPECT_TRUE(DataLines().empty());
    EXPECT_EQ(Count("X軸:Do 3"), 0u);
    EXPECT_EQ(ctl_.axis1_.position_, 1000);
}

TEST_F(PlanExcel, WaitServiceForTargets) {
    MakeBook(dir_ / "siji.xlsx",
             {{"座標指示", {{S("X"), S("Y"), S("M"), S("c")}, {2.0, 2.0, S("pause")}}}});
    std::vector<int64_t> waits;
    // A target that is running a command can pause through the plan's wait service, with the same
    // fake clock.
    meter_.target.onDo = [&] {
        int64_t t0 = now_;
        plan_.MySleepEx(2.5);  // one pause
        waits.push_back(now_ - t0);
        t0 = now_;
        plan_.MySleepEx(4.4);  // rounded, with the countdown
        waits.push_back(now_ - t0);
    };
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], 2500);
    EXPECT_GE(waits[1], 4000);
    EXPECT_LT(waits[1], 4100);
    EXPECT_EQ(ui_.lastWaitBox->messages.front(), "待機中...");
}

// The first sheet is not an instruction sheet, so its five headings are skipped.
TEST_F(PlanExcel, HeadingsOfTheFirstInstructionSheet) {
    MakeBook(dir_ / "siji.xlsx", {{"Sheet1", {{S("a"), S("b"), S("c"), S("d"), S("e")}}},
                                  {"座標指示1", {{S("X"), S("Y"), S("指示")}, {1.0, 2.0}}}});
    std::vector<std::string> headings;
    std::string err;
    ASSERT_TRUE(CPlanExcel::ReadInstructionHeadings(dir_ / "siji.xlsx", headings, err)) << err;
    EXPECT_EQ(headings, (std::vector<std::string>{"X", "Y", "指示"}));  // two target columns
    // A missing file fails, with its path in the message.
    EXPECT_FALSE(CPlanExcel::ReadInstructionHeadings(dir_ / "none.xlsx", headings, err));
    EXPECT_EQ(err, "指示ファイルがみつかりません。 " + dir_ / "none.xlsx");
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CDataFile.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "Cp932.h"
#include "FakeStage.h"
#include "Globals.h"
#include "ModExcelDisplay.h"
#include "ModMsComm.h"
#include "Record.h"
#include "ResultLines.h"
#include "UiServices.h"

using namespace orv;
using orv::test::CallLog;
using orv::test::FakeController;
using orv::test::FakeMeter;
using orv::test::ReadLines;

namespace {

// Lines that hold the clock are compared by their form only.
void ExpectMatchesFixture(const std::string& path, const std::string& fixture) {
    const auto got = ReadLines(path);
    const auto want = ReadLines(std::string(ORV_PLAN_FIXTURES) + "/" + fixture);
    ASSERT_EQ(got.size(), want.size()) << path;
    const std::regex date(R"re("測定日",#\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?#)re");
    const std::regex hms(
        R"re(("測定開始時刻"|"測定終了時刻"|"測定時間"),"\d{1,2}:\d{1,2}:\d{1,2}")re");
    for (size_t i = 0; i < got.size(); ++i) {
        if (want[i].rfind("\"測定日\",", 0) == 0) {
            EXPECT_TRUE(std::regex_match(got[i], date)) << got[i];
        } else if (std::regex_match(want[i], hms)) {
            EXPECT_TRUE(std::regex_match(got[i], hms)) << got[i];
            EXPECT_EQ(got[i].substr(0, got[i].find(',')), want[i].substr(0, want[i].find(',')));
        } else {
            EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
        }
    }
}

class PlanXYTest : public ::testing::Test {
  public:
    void SetUp() override {
        old_ = SetUi(&ui_);
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-planxy-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        data_ = (dir_ / "run.ovd").string();
        Reset();
    }
    // A fresh system with a controller Dev1 and a meter Dev2.
    void Reset() {
        gCancelRequested = false;
        log_.clear();
        sys_.reset();
        sys_ = std::make_unique<CSystem>();
        ctl_ = std::make_shared<FakeController>("", &log_);
        meter_ = std::make_shared<FakeMeter>("", &log_);
        ASSERT_EQ(sys_->Devices().AddDevice(ctl_), "Dev1");
        ASSERT_EQ(sys_->Devices().AddDevice(meter_), "Dev2");
        ctl_->axis1_.position_ = 5000;
        ctl_->axis2_.position_ = -200;
        // The reading tells where the stage stood: both axes' pulses.
        meter_->dataCount_ = 2;
        meter_->reading = [this] {
            return std::to_string(ctl_->axis1_.position_) + "," +
                   std::to_string(ctl_->axis2_.position_);
        };
    }
    void TearDown() override {
        SetUi(old_);
        gCancelRequested = false;
        std::filesystem::remove_all(dir_);
    }
    std::shared_ptr<IAxis> AxisOf(int n) {
        return std::shared_ptr<IAxis>(ctl_, n == 1 ? &ctl_->axis1_ : &ctl_->axis2_);
    }
    // X: 0..2 mm by 1 mm after an offset of 0.5 mm; Y: 0..1 mm by 1 mm.
    void SetUpGrid(CPlanXY& p, bool twoAxes) {
        p.SetMT(meter_);
        p.SetAxis(0, AxisOf(1));
        p.SetRange(0, 2);
        p.SetPitch(0, 1);
        p.SetOffset(0, 0.5);
        if (twoAxes) {
            p.SetAxis(1, AxisOf(2));
            p.SetRange(1, 1);
            p.SetPitch(1, 1);
        }
        p.SetComment("テスト");
        p.SetDataFileName(data_);
    }
    size_t DataLines() {
        const auto lines = ReadLines(data_);
        size_t header = 0;
        while (header < lines.size() && lines[header].rfind("\"X軸(", 0) != 0)
            ++header;
        size_t n = 0;
        for (size_t i = header + 1; i < lines.size() && !lines[i].empty(); ++i)
            ++n;
        return n;
    }
    void ExpectFooter() {
        const auto lines = ReadLines(data_);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[lines.size() - 4], "");
        EXPECT_EQ(lines[lines.size() - 3].rfind("\"測定開始時刻\",\"", 0), 0u);
        EXPECT_EQ(lines[lines.size() - 2].rfind("\"測定終了時刻\",\"", 0), 0u);
        EXPECT_EQ(lines[lines.size() - 1].rfind("\"測定時間\",\"", 0), 0u);
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    std::unique_ptr<CSystem> sys_;
    CallLog log_;
    std::shared_ptr<FakeController> ctl_;
    std::shared_ptr<FakeMeter> meter_;
    std::filesystem::path dir_;
    std::string data_;
};

TEST_F(PlanXYTest, TwoAxisGridWalksRowByRowAndReturnsToStart) {
    CPlanXY p;
    SetUpGrid(p, true);
    ASSERT_TRUE(p.IsReady());
    // Whenever the stage moves, every point read so far is in the file.
    std::vector<std::pair<size_t, int32_t>> atMoves;
    auto record = [&] { atMoves.emplace_back(DataLines(), meter_->getDataCalls_); };
    ctl_->axis1_.beforeMove = record;
    ctl_->axis2_.beforeMove = record;
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    ASSERT_EQ(atMoves.size(), 10u);
    for (const auto& [lines, reads] : atMoves)
        EXPECT_EQ(lines, static_cast<size_t>(reads));
    EXPECT_FALSE(p.LastRunCancelled());
    EXPECT_EQ(p.AxesCount(), 2);

    const CallLog want = {
        "M:Prepare",   "1:SetSpeedLevel 5", "2:SetSpeedLevel 5", "1:MoveByUnit 0.5", "M:GetData",
        "1:Move 1000", "M:GetData",         "1:Move 1000",       "M:GetData",        "1:MoveA 5500",
        "2:Move 1000", "M:GetData",         "1:Move 1000",       "M:GetData",        "1:Move 1000",
        "M:GetData",   "1:MoveA 5500",      "1:MoveA 5000",      "2:MoveA -200",     "M:Terminate",
    };
    EXPECT_EQ(log_, want);
    EXPECT_EQ(ctl_->axis1_.position_, 5000);
    EXPECT_EQ(ctl_->axis2_.position_, -200);
    ExpectMatchesFixture(data_, "xy_grid.ovd");

    ASSERT_TRUE(ui_.lastWaitBox);
    EXPECT_TRUE(ui_.lastWaitBox->shown);
    EXPECT_TRUE(ui_.lastWaitBox->closed);
    EXPECT_EQ(ui_.lastWaitBox->progressMax, 6);
    EXPECT_EQ(ui_.lastWaitBox->progressValue, 6);
    ASSERT_EQ(ui_.lastWaitBox->statuses.size(), 6u);
    EXPECT_EQ(ui_.lastWaitBox->statuses.front(), "1 / 6 指示行");
    EXPECT_EQ(ui_.lastWaitBox->statuses.back(), "6 / 6 指示行");
}

TEST_F(PlanXYTest, OneAxisLinesCarryOnePosition) {
    struct Case {
        double range, pitch;
        int32_t points;
        std::string lastLine;
    } cases[] = {
        {10, 2, 6, "10,15000,-200"},  // five steps of 2000 pulses
        {0, 2, 1, "0,5000,-200"},
        {0.3, 0.1, 4, "0.3,5300,-200"},  // sums of 0.1 written as the file wants them
    };
    for (const auto& c : cases) {
        log_.clear();
        CPlanXY p;
        p.SetMT(meter_);
        p.SetAxis(0, AxisOf(1));
        p.SetRange(0, c.range);
        p.SetPitch(0, c.pitch);
        p.SetDataFileName(data_);
        ASSERT_TRUE(p.Measure()) << p.ErrMsg();
        EXPECT_EQ(p.AxesCount(), 1);
        EXPECT_EQ(meter_->getDataCalls_ > 0, true);
        EXPECT_EQ(DataLines(), static_cast<size_t>(c.points)) << c.range;
        const auto lines = ReadLines(data_);
        EXPECT_EQ(lines[lines.size() - 5], c.lastLine);
        // One absolute move back to the grid origin, one to the start.
        EXPECT_EQ(std::count(log_.begin(), log_.end(), "1:MoveA 5000"), 2);
        EXPECT_EQ(ctl_->axis1_.position_, 5000);
    }
    ExpectMatchesFixture(data_, "x_line.ovd");  // the last case
}

TEST_F(PlanXYTest, CancelMidRowStopsWritingAndReturnsTheStage) {
    CPlanXY p;
    SetUpGrid(p, true);
    ui_.onDoEvents = [this] {
        if (meter_->getDataCalls_ == 4) gCancelRequested = true;
    };
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    EXPECT_TRUE(p.LastRunCancelled());
    EXPECT_EQ(meter_->getDataCalls_, 4);
    EXPECT_EQ(DataLines(), 4u);
    ExpectFooter();
    EXPECT_EQ(ctl_->axis1_.position_, 5000);
    EXPECT_EQ(ctl_->axis2_.position_, -200);
    EXPECT_EQ(log_.back(), "M:Terminate");
    EXPECT_TRUE(ui_.lastWaitBox->closed);

    // A stop that a move gives up on: no further move, no further point.
    log_.clear();
    meter_->getDataCalls_ = 0;
    ui_.onDoEvents = nullptr;
    ctl_->axis1_.beforeMove = [this, fired = false]() mutable {
        if (!fired && meter_->getDataCalls_ == 2) {
            fired = true;
            gCancelRequested = true;
            ctl_->axis1_.failMoveAt_ = 1;
        }
    };
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    EXPECT_TRUE(p.LastRunCancelled());
    EXPECT_EQ(DataLines(), 2u);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "M:GetData"), 2);
    EXPECT_EQ(log_[log_.size() - 3], "1:MoveA 5000");  // straight back to the start
    EXPECT_EQ(ctl_->axis1_.position_, 5000);
    ctl_->axis1_.beforeMove = nullptr;

    // A stop pressed while the meter reads: that point is not written.
    log_.clear();
    meter_->getDataCalls_ = 0;
    ui_.onDoEvents = nullptr;
    meter_->reading = [this] {
        if (meter_->getDataCalls_ == 2) gCancelRequested = true;
        return std::string("7");
    };
    ASSERT_TRUE(p.Measure());
    EXPECT_TRUE(p.LastRunCancelled());
    EXPECT_EQ(DataLines(), 1u);
    EXPECT_EQ(ctl_->axis1_.position_, 5000);
}

// A run that fails keeps what it measured, closes the file with its footer,
// and brings the stage back where the line still works.
TEST_F(PlanXYTest, FailuresKeepMeasuredPointsAndReturnTheStage) {
    struct Case {
        const char* name;
        std::function<void(PlanXYTest&)> arm;
        size_t lines;
        const char* reason;
        bool backAtStart;
    } cases[] = {
        {"meter error",
         [](PlanXYTest& t) {
             t.meter_->reading = [&t] {
                 if (t.meter_->getDataCalls_ < 4) return std::string("1");
                 t.meter_->errMsg_ = "[CMeterRS_GetData] 5:port closed";
                 return std::string();
             };
         },
         3, "[CPlanXY_Measure] 5:計測器 テスト計測器 から測定値を受け取れません。", true},
        // A meter off the serial line (a USB unit) says so only in its own
        // result and ErrMsg, which may read as it did after its connection
        // test; the serial layer's last error is not its.
        {"meter time-out",
         [](PlanXYTest& t) {
             t.meter_->errMsg_ = "[CAV88_GetData] 1100:応答がありません。";
             t.meter_->reading = [&t] {
                 if (t.meter_->getDataCalls_ < 5) return std::string("1");
                 return std::string();
             };
         },
         4, "[CPlanXY_Measure] 1100:計測器 テスト計測器 から測定値を受け取れません。", true},
        {"move refused", [](PlanXYTest& t) { t.ctl_->axis1_.failMoveAt_ = 4; }, 3,
         "[CPlanXY_Measure] 5:軸 X軸 の移動が完了しませんでした。", true},
        {"position unreadable", [](PlanXYTest& t) { t.ctl_->positionOk_ = false; }, 0,
         "[CPlanXY_Measure] 5:軸 X軸 の現在位置を読めません。", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        CPlanXY p;
        SetUpGrid(p, true);
        c.arm(*this);
        EXPECT_FALSE(p.Measure());
        EXPECT_EQ(p.ErrMsg().rfind(c.reason, 0), 0u) << p.ErrMsg();
        EXPECT_EQ(DataLines(), c.lines);
        ExpectFooter();
        EXPECT_EQ(log_.back(), "M:Terminate");
        EXPECT_TRUE(ui_.lastWaitBox && ui_.lastWaitBox->closed);
        if (c.backAtStart) {
            EXPECT_EQ(ctl_->axis1_.position_, 5000);
            EXPECT_EQ(ctl_->axis2_.position_, -200);
        }
    }
}

TEST_F(PlanXYTest, ControllerGoneMidRunFailsWithoutHanging) {
    CPlanXY p;
    SetUpGrid(p, true);
    ctl_->axis1_.onMove = [this] {
        if (meter_->getDataCalls_ == 2) ctl_->enabled_ = false;  // the line dies
    };
    EXPECT_FALSE(p.Measure());
    EXPECT_EQ(DataLines(), 3u);
    ExpectFooter();
}

TEST_F(PlanXYTest, BadSettingsFailCleanly) {
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetPitch(1, 0);
    EXPECT_FALSE(p.Measure());
    EXPECT_EQ(p.ErrMsg(), "[CPlanXY_Measure] 11:0 で除算しました。");
    EXPECT_TRUE(log_.empty());  // found before any device was touched

    CPlanXY q;
    q.SetDataFileName(data_);
    EXPECT_FALSE(q.Measure());
    EXPECT_EQ(q.ErrMsg().rfind("[CPlanXY_Measure] 91:", 0), 0u);
}

TEST_F(PlanXYTest, RefusedOutputsTouchNoDevice) {
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetDataFileName((dir_ / "missing" / "a.ovd").string());
    EXPECT_FALSE(p.Measure());
    EXPECT_EQ(p.ErrMsg(), "");
    EXPECT_TRUE(log_.empty());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text.rfind("OVDﾌｧｲﾙを保存するﾃﾞｨﾚｸﾄﾘが見つかりません。", 0), 0u);
}

TEST_F(PlanXYTest, EmptyReadingOfAMeterWithoutInstrument) {
    CPlanXY p;
    SetUpGrid(p, false);
    p.SetRange(0, 0);
    meter_->dataCount_ = 1;
    meter_->reading = [] { return std::string(); };
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    const auto lines = ReadLines(data_);
    EXPECT_EQ(lines[lines.size() - 5], "0,");
}

TEST_F(PlanXYTest, RecordsInOrderAndBackAgain) {
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetOffset(1, -0.25);
    p.SetExcelFileName("<新規ブック>");
    p.SetExcelDisplayMode(2);
    RecordWriter w;
    ASSERT_TRUE(p.SaveToFile(w));
    EXPECT_FALSE(p.IsDirty());
    const std::string want =
        "\"PlanMT\",\"Dev2\"\r\n"
        "\"PlanAxis\",\"Dev1->1\"\r\n"
        "\"PlanRange\",2\r\n\"PlanPitch\",1\r\n\"PlanOffset\",0.5\r\n"
        "\"PlanAxis\",\"Dev1->2\"\r\n"
        "\"PlanRange\",1\r\n\"PlanPitch\",1\r\n\"PlanOffset\",-0.25\r\n"
        "\"PlanExcelFileName\",\"<新規ブック>\"\r\n"
        "\"PlanExcelDisplayMode\",2\r\n"
        "\"PlanCsvFileName\",\"" +
        data_ +
        "\"\r\n"
        "\"PlanComment\",\"テスト\"\r\n"
        "\"[PlanEnd]\",\"\"\r\n";
    EXPECT_EQ(w.Text(), want);

    CPlanXY q;
    RecordReader r(w.Text() + "\"Next\",1\r\n");
    ASSERT_TRUE(q.LoadFromFile(r));
    EXPECT_FALSE(q.IsDirty());
    EXPECT_EQ(q.MT(), meter_.get());
    EXPECT_EQ(q.Axis(0), &ctl_->axis1_);
    EXPECT_EQ(q.Axis(1), &ctl_->axis2_);
    RecordWriter w2;
    ASSERT_TRUE(q.SaveToFile(w2));
    EXPECT_EQ(w2.Text(), want);
    // Reading stopped at [PlanEnd].
    std::string key;
    Field v;
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_EQ(key, "Next");
}

TEST_F(PlanXYTest, LoadingOddRecords) {
    // Slot 0 saved empty: the values after the second PlanAxis are slot 1's.
    // Unknown keys are skipped, a third axis is ignored, an unknown device
    // leaves its slot empty.
    CPlanXY q;
    RecordReader r(
        "\"PlanMT\",\"Dev9\"\r\n\"PlanAxis\",\"\"\r\n\"Colour\",\"red\"\r\n"
        "\"PlanAxis\",\"Dev1->2\"\r\n\"PlanRange\",4\r\n\"PlanPitch\",0.5\r\n"
        "\"PlanOffset\",1\r\n\"PlanAxis\",\"Dev1->1\"\r\n\"PlanRange\",9\r\n"
        "\"PlanExcelDisplayMode\",1\r\n\"[PlanEnd]\",\"\"\r\n");
    ASSERT_TRUE(q.LoadFromFile(r)) << q.ErrMsg();
    EXPECT_EQ(q.MT(), nullptr);
    EXPECT_EQ(q.Axis(0), nullptr);
    EXPECT_EQ(q.Axis(1), &ctl_->axis2_);
    EXPECT_EQ(q.Range(0), 0);
    EXPECT_EQ(q.Range(1), 4);
    EXPECT_EQ(q.Pitch(1), 0.5);
    EXPECT_EQ(q.Offset(1), 1);
    EXPECT_EQ(q.ExcelDisplayMode(), 1);

    RecordReader bad("\"PlanRange\",\"wide\"\r\n\"[PlanEnd]\",\"\"\r\n");
    EXPECT_FALSE(q.LoadFromFile(bad));
    EXPECT_EQ(q.ErrMsg().rfind("[CPlanXY_LoadFromFile] 13:", 0), 0u);

    // A block cut before its end (the offsets lost) would run with offset 0:
    // it fails the load, as a cut device block does.
    RecordReader cut("\"PlanAxis\",\"Dev1->1\"\r\n\"PlanRange\",2\r\n\"PlanPitch\",1\r\n");
    CPlanXY c;
    EXPECT_FALSE(c.LoadFromFile(cut));
    EXPECT_EQ(c.ErrMsg().rfind("[CPlanXY_LoadFromFile] 62:", 0), 0u) << c.ErrMsg();
    EXPECT_NE(c.ErrMsg().find("[PlanEnd]"), std::string::npos);
}

// The NeXus output is a record of the block that older installations skip;
// a record this one does not know (a newer installation's) comes back as it
// was, and a block without the NeXus record writes none.
TEST_F(PlanXYTest, NexusRecordAndUnknownRecordsAreKept) {
    CPlanXY p;
    SetUpGrid(p, false);
    EXPECT_EQ(p.OutputNexusFile(), "");
    p.SetNexusOutput(true);
    EXPECT_TRUE(p.IsDirty());
    EXPECT_EQ(p.OutputNexusFile(), std::filesystem::path(data_).replace_extension(".nxs").string());
    RecordWriter w;
    ASSERT_TRUE(p.SaveToFile(w));
    const std::string text = w.Text();
    ASSERT_NE(text.find("\"PlanNeXusOutput\",#TRUE#\r\n\"[PlanEnd]\""), std::string::npos) << text;

    const std::string newer = "\"PlanColourMap\",\"viridis\"\r\n\"PlanLevel\",2.5\r\n";
    CPlanXY q;
    RecordReader r(newer + text);
    ASSERT_TRUE(q.LoadFromFile(r)) << q.ErrMsg();
    EXPECT_TRUE(q.NexusOutput());
    RecordWriter w2;
    ASSERT_TRUE(q.SaveToFile(w2));
    std::string want = text;
    want.insert(want.find("\"[PlanEnd]\""), newer);
    EXPECT_EQ(w2.Text(), want);

    // The same block without the record: no NeXus file, nothing written for it.
    std::string without = text;
    without.erase(without.find("\"PlanNeXusOutput\""),
                  std::string("\"PlanNeXusOutput\",#TRUE#\r\n").size());
    RecordReader r3(without);
    ASSERT_TRUE(q.LoadFromFile(r3)) << q.ErrMsg();
    EXPECT_FALSE(q.NexusOutput());
    RecordWriter w3;
    ASSERT_TRUE(q.SaveToFile(w3));
    EXPECT_EQ(w3.Text(), without);
    // A command line's file wins over the set-up's.
    q.OverrideNexus("/tmp/elsewhere.nxs");
    EXPECT_EQ(q.OutputNexusFile(), "/tmp/elsewhere.nxs");
}

TEST_F(PlanXYTest, PlanInfoLayout) {
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetExcelFileName("<新規ブック>");
    meter_->port_ = "COM2";
    EXPECT_EQ(p.PlanInfo(),
              "●使用軸\r\nX軸\r\n   範囲:2mm  ﾋﾟｯﾁ:1mm\r\n   ｵﾌｾｯﾄ値:0.5mm\r\n"
              "Y軸\r\n   範囲:1mm  ﾋﾟｯﾁ:1mm\r\n   ｵﾌｾｯﾄ値:0mm\r\n"
              "●計測器\r\nテスト計測器 - COM2\r\n"
              "●出力先\r\n[OVD] " +
                  data_ +
                  "\r\n[Excel] <新規ブック>\r\n"
                  "●備考\r\nテスト");
    CPlanXY empty;
    EXPECT_EQ(empty.PlanInfo(), "●使用軸\r\n●計測器\r\n●出力先\r\n[OVD] \r\n[Excel] \r\n●備考\r\n");
}

TEST_F(PlanXYTest, ReadinessAndDroppedDevices) {
    CPlanXY p;
    EXPECT_FALSE(p.IsReady());
    SetUpGrid(p, true);
    EXPECT_TRUE(p.IsReady());
    meter_->enabled_ = false;
    EXPECT_FALSE(p.IsReady());
    meter_->enabled_ = true;
    ctl_->enabled_ = false;
    EXPECT_FALSE(p.IsReady());
    ctl_->enabled_ = true;
    p.SetDataFileName("");
    EXPECT_FALSE(p.IsReady());
    p.SetExcelFileName("<新規ブック>");
    EXPECT_TRUE(p.IsReady());

    RecordWriter w;
    p.SaveToFile(w);
    ASSERT_FALSE(p.IsDirty());
    p.ClearDeviceReference("Dev7");
    EXPECT_FALSE(p.IsDirty());
    p.ClearDeviceReference("Dev1");
    EXPECT_TRUE(p.IsDirty());
    EXPECT_EQ(p.Axes(Variant{int32_t{0}}), nullptr);
    EXPECT_EQ(p.Axes(Variant{1.0}), nullptr);
    EXPECT_EQ(p.MT(), meter_.get());
    EXPECT_FALSE(p.IsReady());
    p.ClearDeviceReference("Dev2");
    EXPECT_EQ(p.Meters(Variant{int32_t{1}}), nullptr);
}

// The result workbook in its three display modes, without a data file.
TEST_F(PlanXYTest, ResultWorkbookInEachDisplayMode) {
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Reset();
        CPlanXY p;
        SetUpGrid(p, true);
        p.SetDataFileName("");
        p.SetExcelFileName("<新規ブック>");
        p.SetExcelDisplayMode(mode);
        std::vector<int32_t> states;
        ui_.onDoEvents = [&] { states.push_back(GetExcelApplication()->WindowState()); };
        ASSERT_TRUE(p.Measure()) << p.ErrMsg();
        EXPECT_FALSE(std::filesystem::exists(data_));
        EXPECT_TRUE(ui_.lastWaitBox->closed);
        EXPECT_EQ(ui_.lastWaitBox->progressValue, 6);

        auto book = LastResultBook();
        ASSERT_TRUE(book);
        auto title = book->Worksheets("測定標題");
        EXPECT_EQ(title->GetValue(1, 1), Variant{std::string("測定日")});
        EXPECT_EQ(title->Range("B1").NumberFormat(), "yyyy/m/d");
        EXPECT_TRUE(std::holds_alternative<DateTime>(title->GetValue(1, 2)));
        EXPECT_EQ(title->GetValue(3, 2), Variant{std::string("テスト")});
        EXPECT_EQ(title->GetValue(5, 1), Variant{std::string("X軸")});
        EXPECT_EQ(title->GetValue(6, 1), Variant{std::string("測定範囲")});
        EXPECT_EQ(title->GetValue(6, 2), Variant{2.0});
        EXPECT_EQ(title->GetValue(6, 3), Variant{std::string("mm")});
        EXPECT_EQ(title->GetValue(7, 1), Variant{std::string("測定ピッチ")});
        EXPECT_EQ(title->GetValue(8, 1), Variant{std::string("Y軸")});
        EXPECT_EQ(title->GetValue(9, 2), Variant{1.0});
        EXPECT_EQ(title->GetValue(15, 1), Variant{std::string("測定開始時刻")});
        EXPECT_EQ(title->GetValue(17, 1), Variant{std::string("測定時間")});

        auto res = book->Worksheets("測定結果");
        const std::vector<std::string> header = {"X軸(mm)", "Y軸(mm)", "Data1", "Data2"};
        for (int32_t c = 1; c <= 4; ++c)
            EXPECT_EQ(res->GetValue(1, c), Variant{header[static_cast<size_t>(c - 1)]});
        // Row 5 is the fourth point: X 0, Y 1, read at pulses (5500, 800).
        EXPECT_EQ(res->GetValue(5, 1), Variant{0.0});
        EXPECT_EQ(res->GetValue(5, 2), Variant{1.0});
        EXPECT_EQ(res->GetValue(5, 3), Variant{5500.0});
        EXPECT_EQ(res->GetValue(5, 4), Variant{800.0});
        EXPECT_EQ(res->GetValue(7, 3), Variant{7500.0});
        EXPECT_TRUE(IsEmpty(res->GetValue(8, 1)));
        if (mode == 0) {
            EXPECT_EQ(res->ActiveRow(), 8);  // the active cell followed the points
        } else {
            EXPECT_EQ(res->ActiveRow(), 1);
        }
        if (mode == 2) {
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back(), xl::xlMinimized);
        }
        EXPECT_EQ(GetExcelApplication()->WindowState(), xl::xlNormal);
    }
}

TEST_F(PlanXYTest, ResultWorkbookKeepsPointsOfAFailedRun) {
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetExcelFileName("<新規ブック>");
    ctl_->axis1_.failMoveAt_ = 4;
    EXPECT_FALSE(p.Measure());
    auto res = LastResultBook()->Worksheets("測定結果");
    EXPECT_EQ(res->GetValue(4, 3), Variant{7500.0});
    EXPECT_TRUE(IsEmpty(res->GetValue(5, 1)));
    auto title = LastResultBook()->Worksheets("測定標題");
    EXPECT_EQ(title->GetValue(16, 1), Variant{std::string("測定終了時刻")});
}

}  // namespace

// ---- stopping, counting and the checks before a start ----

// A meter whose preparation takes long enough for the operator to stop.
class StoppedWhilePreparing : public FakeMeter {
  public:
    using FakeMeter::FakeMeter;
    void Prepare() override {
        FakeMeter::Prepare();
        gCancelRequested = true;
    }
};

TEST_F(PlanXYTest, StopBeforeTheFirstPointMeasuresNothingAndReturnsTheStage) {
    auto meter = std::make_shared<StoppedWhilePreparing>("", &log_);
    CPlanXY p;
    SetUpGrid(p, true);
    p.SetMT(meter);
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    EXPECT_TRUE(p.LastRunCancelled());
    EXPECT_EQ(meter->getDataCalls_, 0);
    EXPECT_EQ(DataLines(), 0u);
    ExpectFooter();
    EXPECT_EQ(ctl_->axis1_.position_, 5000);  // the offset move was undone
    EXPECT_EQ(ctl_->axis2_.position_, -200);
    EXPECT_EQ(p.Progress().done, 0);

    // A stop left over from before the run does not end the next one.
    Reset();
    gCancelRequested = true;
    CPlanXY q;
    SetUpGrid(q, true);
    ASSERT_TRUE(q.Measure()) << q.ErrMsg();
    EXPECT_FALSE(q.LastRunCancelled());
    EXPECT_EQ(DataLines(), 6u);
}

// A second stop while the stage goes back gives the return up: the run is
// still a stopped one, not a failure, and says where the stage is.
TEST_F(PlanXYTest, SecondStopDuringTheReturnGivesItUp) {
    CPlanXY p;
    SetUpGrid(p, true);
    meter_->reading = [this] {
        if (meter_->getDataCalls_ == 2) gCancelRequested = true;
        return std::string("1");
    };
    // The controller's wait gives up on the stop and answers false.
    ctl_->axis1_.beforeMove = [this] {
        if (ui_.lastWaitBox && ui_.lastWaitBox->returning) {
            gCancelRequested = true;
            ctl_->axis1_.failMoveAt_ = 1;
        }
    };
    ASSERT_TRUE(p.Measure()) << p.ErrMsg();
    EXPECT_TRUE(p.LastRunCancelled());
    EXPECT_TRUE(p.LastReturnAbandoned());
    EXPECT_EQ(DataLines(), 1u);  // the point read while stopping is not written
    ExpectFooter();
    EXPECT_NE(ctl_->axis1_.position_, 5000);
    EXPECT_EQ(log_.back(), "M:Terminate");
}

// A meter that finds, late, that some of its readings may have been lines
// nobody asked for: at reading failAt (the readings before it), or only at
// the end of the series (its last readings), it fails naming `doubtful`
// readings, as the line channel does when an old answer turns up.
class LateDoubtMeter : public FakeMeter {
  public:
    using FakeMeter::FakeMeter;
    int32_t failAt = 0, doubtful = 0;
    bool failAtEnd = false;
    std::string GetData() override {
        if (++reads_ == failAt) {
            errMsg_ = "応答が遅れて届きました。";
            found_ = doubtful;
            return {};
        }
        return FakeMeter::GetData();
    }
    int32_t DoubtfulReadings() const override { return found_; }
    bool ConfirmReadings() override {
        if (!failAtEnd) return true;
        errMsg_ = "応答が遅れて届きました。";
        found_ = doubtful;
        return false;
    }

  private:
    int32_t reads_ = 0, found_ = 0;
};

// A reading found doubtful late cuts the data file back to the point before
// it, and the result workbook the same way: row by row the workbook holds
// what the data file holds, each point where the stage stood (X pulses 5500 +
// 1000 per mm, Y -200 + 1000 per mm), and nothing after it.
TEST_F(PlanXYTest, ALateDoubtfulReadingCutsTheDataFileAndTheWorkbookBackAlike) {
    struct Case {
        int32_t failAt;  // 0: at the end of the series
        int32_t doubtful;
        int32_t mode;  // the workbook's display mode
        int32_t kept;
    } cases[] = {
        {5, 2, 0, 2}, {5, 2, 1, 2}, {0, 2, 0, 4}, {0, 1, 1, 5}, {4, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fail at " + std::to_string(c.failAt) + ", " + std::to_string(c.doubtful) +
                     " doubtful, mode " + std::to_string(c.mode));
        Reset();
        auto meter = std::make_shared<LateDoubtMeter>("", &log_);
        meter->dataCount_ = 2;
        meter->reading = meter_->reading;
        meter->failAt = c.failAt;
        meter->failAtEnd = c.failAt == 0;
        meter->doubtful = c.doubtful;
        ASSERT_FALSE(sys_->Devices().AddDevice(meter).empty());
        CPlanXY p;
        SetUpGrid(p, true);
        p.SetMT(meter);
        p.SetExcelFileName("<新規ブック>");
        p.SetExcelDisplayMode(c.mode);
        ASSERT_FALSE(p.Measure());
        EXPECT_NE(p.ErrMsg().find("データファイルと結果ブックは測定点 " + std::to_string(c.kept) +
                                  " までです。"),
                  std::string::npos)
            << p.ErrMsg();
        ExpectFooter();

        std::vector<std::string> lines;
        const auto all = ReadLines(data_);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind("\"X軸(", 0) == 0)
                for (size_t j = i + 1; j < all.size() && !all[j].empty(); ++j)
                    lines.push_back(all[j]);
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.kept));
        auto res = LastResultBook()->Worksheets("測定結果");
        for (int32_t k = 0; k < 6; ++k) {
            SCOPED_TRACE("point " + std::to_string(k + 1));
            const int32_t row = k + 2;
            if (k >= c.kept) {
                for (int32_t col = 1; col <= 4; ++col)
                    EXPECT_TRUE(IsEmpty(res->GetValue(row, col))) << "column " << col;
                continue;
            }
            const double x = k % 3, y = k / 3;
            const double want[4] = {x, y, 5500 + 1000 * x, -200 + 1000 * y};
            std::string line;
            for (int32_t col = 1; col <= 4; ++col) {
                EXPECT_EQ(res->GetValue(row, col), Variant{want[col - 1]}) << "column " << col;
                line += (col > 1 ? "," : "") + FormatNumber(want[col - 1]);
            }
            EXPECT_EQ(lines[static_cast<size_t>(k)], line);
        }
        if (c.mode == 0) {
            EXPECT_EQ(res->ActiveRow(), c.kept + 2);  // the next point's row
        }
        EXPECT_EQ(ctl_->axis1_.position_, 5000);  // the stage went back all the same
    }
}

// The points the run counts, the points it visits and the points the data
// file's reader expects are the same, also for a range that is not a whole
// number of pitches.
TEST_F(PlanXYTest, PointsCountedVisitedAndReadAgree) {
    struct Case {
        double range0, pitch0, range1, pitch1;  // pitch1 0: one axis
        int32_t points;
    } cases[] = {
        {2, 1, 1, 1, 6},   {2.5, 1, 0, 0, 4},   {1.5, 1, 2.5, 1, 8},
        {1, 0.3, 0, 0, 4}, {3.5, 1, 1.5, 1, 8}, {0, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.range0) + "/" + std::to_string(c.pitch0) + " x " +
                     std::to_string(c.range1) + "/" + std::to_string(c.pitch1));
        Reset();
        CPlanXY p;
        SetUpGrid(p, c.pitch1 != 0);
        p.SetOffset(0, 0);
        p.SetRange(0, c.range0);
        p.SetPitch(0, c.pitch0);
        if (c.pitch1 != 0) {
            p.SetRange(1, c.range1);
            p.SetPitch(1, c.pitch1);
        }
        ASSERT_TRUE(p.Measure()) << p.ErrMsg();
        EXPECT_EQ(DataLines(), static_cast<size_t>(c.points));
        EXPECT_EQ(meter_->getDataCalls_, c.points);
        EXPECT_EQ(p.Progress().done, c.points);
        EXPECT_EQ(p.Progress().total, c.points);
        EXPECT_EQ(ui_.lastWaitBox->progressMax, c.points);
        CDataFile f;
        DataGrid grid;
        ASSERT_TRUE(f.ReadData(data_, grid)) << f.ErrMsg();
        EXPECT_EQ(f.XPoint() * f.YPoint(), c.points);
        EXPECT_EQ(ctl_->axis1_.position_, 5000);
        EXPECT_EQ(ctl_->axis2_.position_, -200);
    }
}

// The plan window's checks before a start, as the plan answers them.
TEST_F(PlanXYTest, ChecksBeforeAStart) {
    struct Case {
        const char* name;
        std::function<void(PlanXYTest&, CPlanXY&)> arm;
        StartIssue::Kind kind;
        const char* text;                        // the start of the text
        const char* proposal;                    // "" for none
        std::function<void(CPlanXY&)> afterYes;  // what Yes changed; null for a refusal
    } cases[] = {
        {"no X axis", [](PlanXYTest&, CPlanXY& p) { p.SetAxis(0, nullptr); },
         StartIssue::Kind::Refusal, "X軸は必須です。", "", nullptr},
        {"same axis twice", [](PlanXYTest& t, CPlanXY& p) { p.SetAxis(1, t.AxisOf(1)); },
         StartIssue::Kind::Refusal, "軸駆動順序の指定が矛盾しています。", "", nullptr},
        {"pitch 0", [](PlanXYTest&, CPlanXY& p) { p.SetPitch(1, 0); }, StartIssue::Kind::Refusal,
         "Y軸 測定ﾋﾟｯﾁ: 0以外の数字を入力してください。", "", nullptr},
        {"range not whole pitches",
         [](PlanXYTest&, CPlanXY& p) {
             p.SetRange(0, 1);
             p.SetPitch(0, 0.3);
         },
         StartIssue::Kind::Question,
         "測定範囲が測定ピッチで割り切れません。\r\n\r\n推奨値に置き換えますか？\r\n[推奨値]\r\n"
         "測定範囲：0.9\r\n測定ﾋﾟｯﾁ：0.3",
         "X軸 測定範囲 0.9", [](CPlanXY& p) { EXPECT_EQ(p.Range(0), 0.9); }},
        {"pitch not whole pulses",
         [](PlanXYTest&, CPlanXY& p) {
             p.SetRange(0, 0.004);
             p.SetPitch(0, 0.0015);
         },
         StartIssue::Kind::Question,
         "X軸 の測定ﾋﾟｯﾁ： 0.0015\r\nこの値は１ﾊﾟﾙｽあたり移動量で割り切れないため", "0.002",
         [](CPlanXY& p) { EXPECT_EQ(p.Pitch(0), 0.002); }},
        {"range not whole pulses",
         [](PlanXYTest&, CPlanXY& p) {
             p.SetRange(1, 1.0004);
             p.SetPitch(1, 0.001);
         },
         StartIssue::Kind::Question, "Y軸 の測定範囲： 1.0004\r\n", "1.001",
         [](CPlanXY& p) { EXPECT_DOUBLE_EQ(p.Range(1), 1.001); }},
        {"offset not whole pulses", [](PlanXYTest&, CPlanXY& p) { p.SetOffset(0, 0.0015); },
         StartIssue::Kind::Question, "X軸 のオフセット値： 0.0015\r\n", "0.002",
         [](CPlanXY& p) { EXPECT_EQ(p.Offset(0), 0.002); }},
        {"range below pitch", [](PlanXYTest&, CPlanXY& p) { p.SetRange(1, 0.5); },
         StartIssue::Kind::Refusal, "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", "", nullptr},
        {"too many points",
         [](PlanXYTest&, CPlanXY& p) {
             for (int s = 0; s < 2; ++s) {
                 p.SetRange(s, 100000);
                 p.SetPitch(s, 0.001);
             }
         },
         StartIssue::Kind::Refusal,
         "測定点数が多過ぎます。最大サンプリング数は 2,147,483,647 点です。", "", nullptr},
        {"existing data file", [](PlanXYTest& t, CPlanXY&) { std::ofstream(t.data_) << "old"; },
         StartIssue::Kind::Overwrite, "測定結果ファイルは既に存在します。\r\n[ ", "",
         [](CPlanXY&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::filesystem::remove(data_);
        CPlanXY p;
        SetUpGrid(p, true);
        p.SetOffset(0, 0);
        StartIssue none;
        ASSERT_TRUE(p.CheckStart(none)) << none.text;
        c.arm(*this, p);
        StartIssue issue;
        ASSERT_FALSE(p.CheckStart(issue));
        EXPECT_EQ(issue.kind, c.kind);
        EXPECT_EQ(issue.text.rfind(c.text, 0), 0u) << issue.text;
        EXPECT_EQ(issue.proposal, c.proposal);
        if (!c.afterYes) {
            EXPECT_FALSE(issue.accept);
            continue;
        }
        ASSERT_TRUE(issue.accept);
        issue.accept();
        c.afterYes(p);
        StartIssue again;
        EXPECT_TRUE(p.CheckStart(again)) << again.text;
    }
    EXPECT_TRUE(log_.empty());  // no check touches a device
}

// After a controller failed, what was measured is closed on the disk before
// the stage is asked to go back (a dead line may keep that request waiting).
TEST_F(PlanXYTest, FailedRunClosesTheFileBeforeTheReturn) {
    CPlanXY p;
    SetUpGrid(p, true);
    ctl_->axis1_.failMoveAt_ = 4;
    std::vector<bool> footerAtMove;
    auto record = [&] {
        const auto lines = ReadLines(data_);
        footerAtMove.push_back(!lines.empty() && lines.back().rfind("\"測定時間\",\"", 0) == 0);
    };
    ctl_->axis1_.beforeMove = record;
    ctl_->axis2_.beforeMove = record;
    EXPECT_FALSE(p.Measure());
    ASSERT_GE(footerAtMove.size(), 6u);
    EXPECT_FALSE(footerAtMove[3]);  // the failing move: still measuring
    EXPECT_TRUE(footerAtMove[4]);   // the returns
    EXPECT_TRUE(footerAtMove.back());
    ExpectFooter();
    EXPECT_EQ(ctl_->axis1_.position_, 5000);
}

// The spreadsheet-instructed plan starting PV-320 axes together, with the
// real drivers on the simulated USB bench: the calls each row makes, where
// each reading lands, boards chained on unit 0, and a board that goes away,
// a call that fails, a stop and a time-out in the middle of a row.
#include <gtest/gtest.h>

#include <cmath>

#include "CAV88.h"
#include "CDevices.h"
#include "CPVU32.h"
#include "CPlanExcel.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModExcelDisplay.h"
#include "ResultLines.h"
#include "SimUsb.h"
#include "TempDir.h"
#include "UiServices.h"
#include "UsbTranscript.h"

using namespace orv;
using orv::test::ReadLines;

namespace {

using Calls = std::vector<std::string>;
using Rows = std::vector<std::vector<Variant>>;

Variant S(const char* s) {
    return std::string(s);
}

// Volts at a stage point (pulses of board 0): every point its own value.
double Signal(double x, double y) {
    return x * 0.001 + y * 0.02;
}

// Fails the n-th call of one name (counted from when it is armed) with a
// code, once; everything passes on to the bench.
class FaultPort : public usb::UsbPort {
  public:
    explicit FaultPort(std::shared_ptr<usb::UsbPort> target) : target_(std::move(target)) {}
    void FailOnce(const std::string& name, int32_t code) {
        name_ = name;
        code_ = code;
    }
    int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                   std::vector<int64_t>& out) override {
        if (code_ != 0 && name == name_) {
            const int32_t code = code_;
            code_ = 0;
            return code;
        }
        return target_->Invoke(name, in, out);
    }

  private:
    std::shared_ptr<usb::UsbPort> target_;
    std::string name_;
    int32_t code_ = 0;
};

class PlanExcelPv320 : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        faults_ = std::make_shared<FaultPort>(usb_.port);
        usb::SetInProcessUsbPort(faults_);
        std::array<sim::SimPmcAxisConfig, 2> limits;
        for (auto& l : limits) {
            l.minusLimit = -5000;
            l.plusLimit = 200000;
        }
        board0_ = usb_.bench->AddPV320(0, limits);
        usb_.bench->AddAV880(0);
        usb_.bench->SetSignal(Signal);
        sys_ = std::make_unique<CSystem>();
        pv0_ = AddBoard(0);
        auto unit = CDevices::CreateDeviceObject("CAV88");
        ASSERT_TRUE(unit);
        sys_->Devices().AddDevice(unit);
        dynamic_cast<CAV88*>(unit.get())->SetDecimalPlace(0, 4);
        std::string msg;
        ASSERT_TRUE(unit->ConnectTest(msg)) << msg;
        meter_ = std::dynamic_pointer_cast<IMeter>(unit);
        // The stage stands at (50, -30) pulses.
        ASSERT_TRUE(pv0_->MoveA(50, -30));

        plan_.SetSyncDriveStart(true);
        plan_.MetersAdd(meter_);
        plan_.SetSijiFileName(dir_ / "siji.xlsx");
        plan_.SetDataFileName(dir_ / "out.ovd");
        plan_.SetExcelFileName(kNewBookMarker);
        plan_.SetExcelDisplayMode(1);
    }
    void TearDown() override {
        ui_.onDoEvents = nullptr;
        gCancelRequested = false;
        SetUi(old_ == &ui_ ? nullptr : old_);
        if (auto app = xl::Application::Running()) app->Quit();
    }
    // A PV-320 registered and opened, its axes in mm of 1 µm pulses and the
    // home return backing off by 0.1 mm.
    CPVU32* AddBoard(int unit) {
        auto dev = CDevices::CreateDeviceObject("CPVU32");
        auto* pv = dynamic_cast<CPVU32*>(dev.get());
        sys_->Devices().AddDevice(dev);
        pv->SetUnitNo(unit);
        pv->SetStopTimeOut(10);
        for (int n = 1; n <= 2; ++n) {
            CPVU32J* a = pv->Axis(n);
            a->SetStepPerPulse(0.001);
            a->SetUnit("mm");
            a->SetReturnHSizeFastByUnit(0.1);
            a->SetReturnHSizeSlowByUnit(0.1);
        }
        std::string msg;
        EXPECT_TRUE(pv->ConnectTest(msg)) << msg;
        return pv;
    }
    void Columns(const std::vector<std::string>& ids) {
        plan_.SetAxesCount(static_cast<int32_t>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_TRUE(plan_.SetAxisTargetById(static_cast<int32_t>(i), ids[i])) << ids[i];
    }
    void Book(const Rows& rows) {
        auto wb = xl::Application::Attach()->Workbooks().Add();
        auto ws = wb->Worksheets(1);
        ws->SetName("座標指示");
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                ws->SetCell(int32_t(r) + 1, int32_t(c) + 1, rows[r][c]);
        wb->SaveAs(dir_ / "siji.xlsx");
        wb->Close();
    }
    // The data lines, each split at ",".
    std::vector<std::vector<double>> Data() {
        const auto lines = ReadLines(dir_ / "out.ovd");
        std::vector<std::vector<double>> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"[測定データ]\"", 0) != 0)
            ++i;
        for (i += 2; i < lines.size() && !lines[i].empty(); ++i) {
            std::vector<double> fields;
            size_t pos = 0;
            for (;;) {
                const size_t comma = lines[i].find(',', pos);
                double v = NAN;
                ParseNumber(lines[i].substr(pos, comma - pos), v);
                fields.push_back(v);
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            out.push_back(fields);
        }
        return out;
    }
    bool FooterWritten() {
        return ReadLines(dir_ / "out.ovd").back().rfind("\"測定時間\"", 0) == 0;
    }
    // Rows written to the results sheet (below the headings).
    int32_t SheetRows() {
        auto book = LastResultBook();
        if (!book) return -1;
        auto ws = book->FindWorksheet("測定結果");
        int32_t n = 0;
        while (ws && !IsEmpty(ws->GetValue(n + 2, 1)))
            ++n;
        return n;
    }
    // The row's user position in pulses on board 0 (the bench counts from where it started).
    double At(int axis) {
        usb_.bench->Advance();
        return board0_->Position(axis);
    }

    test::TempDir dir_;
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    sim::UsbBenchScope usb_;
    std::shared_ptr<FaultPort> faults_;
    std::shared_ptr<sim::SimPV320> board0_;
    std::unique_ptr<CSystem> sys_;
    CPVU32* pv0_ = nullptr;
    std::shared_ptr<IMeter> meter_;
    CPlanExcel plan_;
};

TEST_F(PlanExcelPv320, RowArmsEveryAxisThenUnitZeroStartsThem) {
    Columns({"Dev1->1", "Dev1->2"});
    Book({{S("X"), S("Y"), S("計測")}, {0.3, 0.2}});
    usb_.port->Take();
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    Calls pmc;
    for (const auto& c : usb_.port->Take({"Tusbpmc_Get_LimitStatus"}))
        if (c.rfind("Tusbpmc_", 0) == 0) pmc.push_back(c);
    const Calls setup = {// Nothing is left waiting from before; the plan's speed.
                         "Tusbpmc_Set_Sync(0,0,0)", "Tusbpmc_Set_Sync(0,1,0)",
                         "Tusbpmc_Set_Exec(0,0,200,2000,227,50)",
                         "Tusbpmc_Set_Exec(0,1,200,2000,227,50)",
                         // Where the run will go back to (both counters, for each column).
                         "Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Get_AddrCounter(0,1)",
                         "Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Get_AddrCounter(0,1)"};
    const Calls row = {"Tusbpmc_Set_Unit(0,1)",
                       "Tusbpmc_Set_Sync(0,0,1)",
                       "Tusbpmc_Set_Sync(0,1,1)",
                       "Tusbpmc_Get_AddrCounter(0,0)",
                       "Tusbpmc_Start_Control(0,0,-1,1,250)",
                       "Tusbpmc_Get_AddrCounter(0,1)",
                       "Tusbpmc_Start_Control(0,1,-1,1,230)",
                       "Tusbpmc_Set_Unit(0,0)",
                       "Tusbpmc_Set_Sync(0,0,0)",
                       "Tusbpmc_Set_Sync(0,1,0)",
                       "Tusbpmc_Get_AddrCounter(0,0)",
                       "Tusbpmc_Get_AddrCounter(0,1)"};
    const Calls back = {"Tusbpmc_Set_Unit(0,1)",
                        "Tusbpmc_Set_Sync(0,0,1)",
                        "Tusbpmc_Set_Sync(0,1,1)",
                        "Tusbpmc_Get_AddrCounter(0,0)",
                        "Tusbpmc_Start_Control(0,0,0,1,250)",
                        "Tusbpmc_Get_AddrCounter(0,1)",
                        "Tusbpmc_Start_Control(0,1,0,1,230)",
                        "Tusbpmc_Set_Unit(0,0)",
                        "Tusbpmc_Set_Sync(0,0,0)",
                        "Tusbpmc_Set_Sync(0,1,0)"};
    Calls want = setup;
    want.insert(want.end(), row.begin(), row.end());
    want.insert(want.end(), back.begin(), back.end());
    EXPECT_EQ(pmc, want);
    EXPECT_DOUBLE_EQ(board0_->StartTime(0), board0_->StartTime(1));
    EXPECT_EQ(At(0), 50);
    EXPECT_EQ(At(1), -30);
}

TEST_F(PlanExcelPv320, EveryReadingLandsAtItsRowsPosition) {
    Columns({"Dev1->1", "Dev1->2"});
    Book({{S("X"), S("Y"), S("計測")},
          {0.3, 0.2},
          {S("RH"), 0.1},
          {-0.1, 0.25, S("W1")},
          {0.4, 0.4, S("SKIP")},
          {0.2, -0.05}});
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    const std::vector<std::pair<double, double>> want = {
        {300, 200}, {0, 100}, {-100, 250}, {200, -50}};
    const auto data = Data();
    ASSERT_EQ(data.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(data[i].size(), 3u);
        EXPECT_DOUBLE_EQ(data[i][0], want[i].first / 1000);
        EXPECT_DOUBLE_EQ(data[i][1], want[i].second / 1000);
        EXPECT_NEAR(data[i][2], Signal(want[i].first, want[i].second), 0.001);
    }
    EXPECT_EQ(SheetRows(), 4);
    EXPECT_EQ(At(0), 50);
    EXPECT_EQ(At(1), -30);
}

TEST_F(PlanExcelPv320, HomeReturnAfterTheCommonStart) {
    // A home-return speed of its own, to tell it from the plan's.
    pv0_->Axis(1)->SetSpeedLevelData(0, 400, 4000, 100, 50);
    Columns({"Dev1->1", "Dev1->2"});
    Book({{S("X"), S("Y"), S("計測")}, {S("h"), 0.2}});
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    // X searched the minus limit, backed off twice by 0.1 mm and counts 0 there.
    const auto data = Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0][0], 0);
    EXPECT_DOUBLE_EQ(data[0][1], 0.2);
    EXPECT_NEAR(data[0][2], Signal(-4900, 200), 0.001);
    // The plan's speed is in force again after the home-return speeds.
    int32_t start = 0, cnst = 0, rate = 0, range = 0;
    ASSERT_TRUE(pv0_->Axis(1)->GetSpeed(start, cnst, rate, range));
    EXPECT_EQ(std::vector<int32_t>({start, cnst, rate, range}),
              std::vector<int32_t>({200, 2000, 227, 50}));
}

TEST_F(PlanExcelPv320, BoardsChainedOnUnitZeroStartTogether) {
    auto board1 = usb_.bench->AddPV320(1);
    CPVU32* pv1 = AddBoard(1);
    ASSERT_EQ(pv1->Key(), "Dev3");
    Columns({"Dev1->1", "Dev3->2"});
    Book({{S("X"), S("Y1"), S("計測")}, {0.3, 0.2}});
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_DOUBLE_EQ(board0_->StartTime(0), board1->StartTime(1));
    const auto data = Data();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_DOUBLE_EQ(data[0][1], 0.2);
    EXPECT_EQ(board1->Position(1), 0);  // back

    // Without unit 0 nobody can give the start: refused before anything moves.
    Columns({"Dev3->1", "Dev3->2"});
    usb_.port->Take();
    EXPECT_FALSE(plan_.Measure());
    EXPECT_EQ(plan_.ErrMsg(),
              "[CPlanExcel_Measure] 1101:同期して駆動を開始する計測方法には同期駆動開始を指示でき"
              "るUnit_Noが0番のPV-320が必要です。");
    for (const auto& c : usb_.port->Take())
        EXPECT_EQ(c.find("Start_Control"), std::string::npos) << c;
}

// A fault during the second row's move ends the run: the first row stays in
// the data file and the workbook, the boards are stopped and the axes that
// still answer go back.
TEST_F(PlanExcelPv320, FaultsInTheMiddleOfARow) {
    auto board1 = usb_.bench->AddPV320(1);
    CPVU32* pv1 = AddBoard(1);
    struct Case {
        const char* name;
        std::function<void()> fault;  // once the second row moves
        bool cancelled;
        std::string error;  // part of ErrMsg
        bool yBack;         // board 1's axis is back at its start
    };
    const std::vector<Case> cases = {
        {"unit 1 unplugged", [&] { board1->SetUnplugged(true); }, false,
         "[CPlanExcel_Measure] 1100:軸 X軸 (Dev3->1) の駆動状態を読めません。 "
         "([CPVU32J_IsBusy] Tusbpmc_Get_LimitStatus Error:3) 軸は開始位置へ戻っていません。",
         false},
        {"a busy query that fails", [&] { faults_->FailOnce("Tusbpmc_Get_LimitStatus", 9); }, false,
         "の駆動状態を読めません。 ([CPVU32J_IsBusy] Tusbpmc_Get_LimitStatus Error:9)", true},
        {"stop", [&] { gCancelRequested = true; }, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board1->SetUnplugged(false);
        pv1->DriveStop(true);  // what the unplugged board kept driving
        gCancelRequested = false;
        Columns({"Dev1->1", "Dev3->2"});
        Book({{S("X"), S("Y1"), S("計測")}, {0.3, 0.2}, {20.0, 20.0}, {0.1, 0.1}});
        bool done = false;
        ui_.onDoEvents = [&] {
            if (done || plan_.RowsDone() != 1) return;
            usb_.bench->Advance();
            if (!board0_->Moving(0)) return;
            done = true;
            c.fault();
        };
        const double y0 = board1->Position(1);
        EXPECT_EQ(plan_.Measure(), c.cancelled) << plan_.ErrMsg();
        ui_.onDoEvents = nullptr;
        EXPECT_TRUE(done);
        EXPECT_EQ(plan_.LastRunCancelled(), c.cancelled);
        if (!c.cancelled) {
            EXPECT_NE(plan_.ErrMsg().find(c.error), std::string::npos) << plan_.ErrMsg();
        }
        const auto data = Data();
        ASSERT_EQ(data.size(), 1u);
        EXPECT_DOUBLE_EQ(data[0][0], 0.3);
        EXPECT_TRUE(FooterWritten());
        EXPECT_EQ(SheetRows(), 1);
        EXPECT_FALSE(board0_->Moving(0));
        EXPECT_EQ(At(0), 50);
        EXPECT_EQ(At(1), -30);
        if (c.yBack) {
            EXPECT_EQ(board1->Position(1), std::round(y0));  // whole pulses
        }
        if (auto app = xl::Application::Running()) app->Quit();
    }
}

TEST_F(PlanExcelPv320, ACallThatFailsWhileArmingMovesNothing) {
    Columns({"Dev1->1", "Dev1->2"});
    Book({{S("X"), S("Y"), S("計測")}, {0.3, 0.2}, {0.1, 0.1}});
    bool done = false;
    ui_.onDoEvents = [&] {
        if (done || plan_.RowsDone() != 1) return;
        done = true;
        // The first start of the second row.
        faults_->FailOnce("Tusbpmc_Start_Control", 77);
    };
    usb_.port->Take();
    EXPECT_FALSE(plan_.Measure());
    EXPECT_NE(plan_.ErrMsg().find("[CPlanExcel_Measure] 1100:軸 X軸 (Dev1->1) の駆動を開始できま"
                                  "せん。 ([CPVU32J_DriveStart] Tusbpmc_Start_Control Error:77)"),
              std::string::npos)
        << plan_.ErrMsg();
    EXPECT_EQ(Data().size(), 1u);
    EXPECT_TRUE(FooterWritten());
    EXPECT_EQ(SheetRows(), 1);
    EXPECT_EQ(At(0), 50);
    EXPECT_EQ(At(1), -30);
}

TEST_F(PlanExcelPv320, AMoveLongerThanTheStopTimeOutIsStopped) {
    pv0_->SetStopTimeOut(1);
    Columns({"Dev1->1", "Dev1->2"});
    // 100 mm at 20000 pulses a second: five seconds.
    Book({{S("X"), S("Y"), S("計測")}, {0.3, 0.2}, {100.0, 0.2}});
    EXPECT_FALSE(plan_.Measure());
    EXPECT_NE(plan_.ErrMsg().find("PV-320 の同期駆動が 1 秒以内に終わりませんでした。"),
              std::string::npos)
        << plan_.ErrMsg();
    EXPECT_EQ(Data().size(), 1u);
    EXPECT_FALSE(board0_->Moving(0));
    EXPECT_EQ(At(0), 50);
}

}  // namespace

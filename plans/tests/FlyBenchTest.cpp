// The high-speed plan on the simulated bench: a PV-520 over a pseudo-terminal,
// or the PV-320 board, whose trigger pulses sample the AV-880's signal at the
// stage position. Real drivers and line timing; every drive type and
// direction must put the known signal at its own point of the final file,
// turned the right way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Bench.h"
#include "CAV88.h"
#include "CDevices.h"
#include "CPV520.h"
#include "CPVU32.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Cp932.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "NexusCheck.h"
#include "SerialBench.h"
#include "SimHost.h"
#include "SimPV520.h"
#include "SimUsb.h"
#include "UiServices.h"
#include "UsbBenchFile.h"
#include "UsbLibraries.h"
#include "UsbTranscript.h"

using namespace orv;

namespace {

constexpr int32_t kStageCom = 5;

// Volts at a stage point in pulses: every point its own value.
double Signal(double x, double y) {
    return x * 0.004 + y * 0.02;
}

struct Line {
    double a = 0, b = 0, v = 0;
};

std::vector<Line> DataLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s;
    std::vector<Line> out;
    bool data = false;
    while (std::getline(in, s)) {
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (!data) {
            data = s.find("\"Data\"") != std::string::npos;
            continue;
        }
        if (s.empty()) break;
        Line l;
        char c = 0;
        std::stringstream ss(s);
        ss >> l.a >> c >> l.b >> c >> l.v;
        out.push_back(l);
    }
    return out;
}

// Every drive type, in one and both directions, with each reversal of the
// data: 0 and 1 scan the X range 0.2 by 0.02 and the Y range 0.1 by 0.05
// (X triggers in 0, Y in 1), 2 the X range alone, 3 the Y range alone.
struct FlyCase {
    int32_t type, dir;
    bool revX, revY;
};
const FlyCase kFlyCases[] = {
    {0, 0, false, false}, {0, 0, true, true},   {0, 1, true, false},  {0, 1, false, true},
    {1, 0, false, false}, {1, 0, true, true},   {1, 1, true, false},  {1, 1, false, true},
    {2, 0, false, false}, {2, 1, false, false}, {3, 0, false, false}, {3, 1, false, false},
};

// Runs one case and checks the data file: every point of the grid once, in
// the order the reversal flags ask (X along the lines, rows of Y), each with
// the bench's signal at that stage position (the start at (x0, y0) pulses,
// 1000 pulses a millimetre).
void MeasureAndCheck(CPlanXYAD& plan, const FlyCase& k, double x0, double y0) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " dir " << k.dir << " reverse X "
                                    << k.revX << " Y " << k.revY);
    plan.SetDriveType(k.type);
    plan.SetMeasureDir(k.dir);
    plan.SetDataReverse(0, k.revX);
    plan.SetDataReverse(1, k.revY);
    ASSERT_TRUE(plan.Measure()) << plan.ErrMsg();
    ASSERT_FALSE(plan.LastRunCancelled());
    const auto lines = DataLines(plan.DataFileName());
    const bool usesX = k.type != 3, usesY = k.type != 2;
    const int nx = usesX ? 11 : 1, ny = usesY ? 3 : 1;
    ASSERT_EQ(lines.size(), static_cast<size_t>(nx * ny));
    size_t at = 0;
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c, ++at) {
            const Line& l = lines[at];
            // One-axis files hold the scanned axis's position and the value.
            const double x = usesX ? l.a : 0;
            const double y = k.type == 3 ? l.a : usesY ? l.b : 0;
            const double v = k.type >= 2 ? l.b : l.v;
            const int xi = k.revX && k.type < 2 ? nx - 1 - c : c;
            const int yi = k.revY && k.type < 2 ? ny - 1 - r : r;
            const int own = k.type == 3 ? r : c;  // the one axis runs along the lines
            if (usesX) {
                ASSERT_NEAR(x, (k.type == 2 ? own : xi) * 0.02, 1e-9) << "line " << at;
            }
            if (usesY) {
                ASSERT_NEAR(y, (k.type == 3 ? own : yi) * 0.05, 1e-9) << "line " << at;
            }
            ASSERT_NEAR(v, Signal(x0 + x * 1000, y0 + y * 1000), 0.003) << "line " << at;
        }
    }
}

class FlyOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        std::string err;
        ASSERT_TRUE(serial_.Load("pv520 baud=115200 latency_ms=1 com=5\n", err)) << err;
        usb_ = std::make_shared<sim::SimUsbBench>();
        usb_->AddAV880(0);
        usb_->SetSignal(Signal);
        sim::CoupleUsbBench(serial_.Instruments(), *usb_, false);
        usb::SetInProcessUsbPort(usb_);
        serial_.StartHost();

        dir_ = test::MakeTestFolder("orv-flybench");
        oldBase_ = gBasePath;
        gBasePath = dir_.string();

        sys_ = std::make_unique<CSystem>();
        ctlDev_ = test::AddBenchDevice(*sys_, "CPV520");
        unitDev_ = test::AddBenchDevice(*sys_, "CAV88");
        ASSERT_TRUE(ctlDev_ && unitDev_);
        auto* ctl = dynamic_cast<CPV520*>(ctlDev_.get());
        test::SetUpBenchController(*ctl, kStageCom, 5, 2000, 40000, 20);
        dynamic_cast<CAV88*>(unitDev_.get())->SetDecimalPlace(0, 3);
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());
        ASSERT_TRUE(ctl->MoveA(300, 200));

        plan_.SetST(std::dynamic_pointer_cast<IStageController>(ctlDev_));
        plan_.SetMT(std::dynamic_pointer_cast<IMeter>(unitDev_));
        plan_.SetRange(0, 0.2);
        plan_.SetPitch(0, 0.02);
        plan_.SetRange(1, 0.1);
        plan_.SetPitch(1, 0.05);
        plan_.SetMeasureSpeed(4);
        plan_.SetDataFileName((dir_ / "fly.ovd").string());
    }
    void TearDown() override {
        plan_.SetST(nullptr);
        plan_.SetMT(nullptr);
        sys_.reset();
        ctlDev_.reset();
        unitDev_.reset();
        serial_.Stop();
        usb::SetInProcessUsbPort(nullptr);
        gCancelRequested = false;
        gBasePath = oldBase_;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    test::SerialBench serial_;
    sim::SimHost& host_ = serial_.Host();
    std::shared_ptr<sim::SimUsbBench> usb_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<IDevice> ctlDev_, unitDev_;
    CPlanXYAD plan_;
    std::filesystem::path dir_;
    std::string oldBase_;
};

TEST_F(FlyOnBench, EveryDriveTypeAndDirectionPutsTheSignalInPlace) {
    auto* ctl = dynamic_cast<CPV520*>(ctlDev_.get());
    for (const auto& k : kFlyCases) {
        MeasureAndCheck(plan_, k, 300, 200);
        if (HasFatalFailure()) return;
        int32_t p1 = 0, p2 = 0;
        ASSERT_TRUE(ctl->GetPosition(p1, p2));
        EXPECT_EQ(p1, 300);
        EXPECT_EQ(p2, 200);
    }
}

// The set-up's NeXus output: after a two-way scan with X reversed, the file
// beside the data file holds its grid and the raw samples of each row with
// their trigger positions, as h5py reads them.
TEST_F(FlyOnBench, NexusFileHoldsTheGridAndTheRawSamples) {
    plan_.SetNexusOutput(true);
    MeasureAndCheck(plan_, {0, 1, true, false}, 300, 200);
    EXPECT_EQ(plan_.LastNexusError(), "");
    ORV_EXPECT_H5PY_READS((dir_ / "fly.nxs").string(), (dir_ / "fly.ovd").string(), "--raw",
                          (dir_ / "~OrvRawData.ovd").string(), "--classes", "CPV520,CAV88");
}

// The simulator's thread held up in the middle of every row, many times as
// long as the row takes (a starved machine; still within the controller's
// answer time-out): every pulse the stage gave reaches the unit, each
// sample at its own point.
TEST_F(FlyOnBench, ASimulatorHeldUpInEveryRowLosesNoSample) {
    auto pv = serial_.Find<sim::SimPV520>();
    ASSERT_TRUE(pv);
    for (const int32_t dir : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "dir " << dir);
        std::vector<std::thread> pauses;
        int64_t heldAt = -1;
        ui_.onDoEvents = [&] {
            // Once a row, while the trigger axis travels.
            const int64_t row = pv->TriggerCount() / 11;
            if (row != heldAt && pv->Moving(1) && pv->TriggerArmed()) {
                heldAt = row;
                pauses.emplace_back([this] {
                    host_.WithLock(
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
                });
            }
        };
        plan_.SetDriveType(0);
        plan_.SetMeasureDir(dir);
        const bool ok = plan_.Measure();
        ui_.onDoEvents = nullptr;
        for (auto& p : pauses)
            p.join();
        ASSERT_TRUE(ok) << plan_.ErrMsg();
        EXPECT_EQ(pauses.size(), 3u);
        const auto lines = DataLines(plan_.DataFileName());
        ASSERT_EQ(lines.size(), 33u);
        for (const auto& l : lines)
            ASSERT_NEAR(l.v, Signal(300 + l.a * 1000, 200 + l.b * 1000), 0.003)
                << l.a << "," << l.b;
    }
}

// A stop while the stage travels from the end of one row to the start of
// the next, inside a block and between two blocks, in both scan kinds: the
// run ends cancelled with the stage back at its start, the raw file keeps
// the blocks already written with its footer, and the data file can be made
// from them afterwards. Rows of 30000 samples: two rows a block.
TEST_F(FlyOnBench, AStopBetweenRowsKeepsTheWrittenBlockWithItsFooter) {
    struct Case {
        int32_t dir;
        int64_t afterRow;  // the stop comes in the move after this row
        size_t rowsKept;   // the whole blocks before it
    };
    const Case cases[] = {{0, 1, 0}, {0, 2, 2}, {0, 3, 2}, {1, 2, 2}, {1, 3, 2}};
    constexpr int64_t kPerRow = 30000;
    // Within the unit's range over the whole scan.
    auto signal = [](double x, double y) { return x * 0.0002 + y * 0.005; };
    usb_->SetSignal(signal);
    auto pv = serial_.Find<sim::SimPV520>();
    ASSERT_TRUE(pv);
    // The moves between rows slow enough to be caught in the middle.
    auto* ctl = dynamic_cast<CPV520*>(ctlDev_.get());
    ctl->Axes(1)->SetSpeedLevelData(5, 1000, 20000, 20);
    ctl->Axes(2)->SetSpeedLevelData(5, 100, 200, 0);
    plan_.SetRange(0, (kPerRow - 1) * 0.001);
    plan_.SetPitch(0, 0.001);
    plan_.SetRange(1, 0.15);
    plan_.SetPitch(1, 0.05);
    plan_.SetMeasureSpeed(100);
    plan_.SetDriveType(0);
    const std::string raw = (dir_ / "~OrvRawData.ovd").string();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << k.dir << " after row " << k.afterRow);
        plan_.SetMeasureDir(k.dir);
        std::filesystem::remove(plan_.DataFileName());
        const int64_t base = pv->TriggerCount();
        bool stopped = false;
        ui_.onDoEvents = [&] {
            // The row's last pulse is out and the step axis moves: between rows.
            if (!stopped && pv->TriggerCount() - base == k.afterRow * kPerRow && pv->Moving(2)) {
                stopped = true;
                gCancelRequested = true;
            }
        };
        const bool ok = plan_.Measure();
        ui_.onDoEvents = nullptr;
        gCancelRequested = false;
        ASSERT_TRUE(stopped) << plan_.ErrMsg();
        ASSERT_TRUE(ok) << plan_.ErrMsg();
        EXPECT_TRUE(plan_.LastRunCancelled());
        EXPECT_FALSE(pv->Busy());
        int32_t p1 = 0, p2 = 0;
        ASSERT_TRUE(ctl->GetPosition(p1, p2));
        EXPECT_EQ(p1, 300);
        EXPECT_EQ(p2, 200);

        std::ifstream in(raw, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(Utf8ToCp932("測定終了時刻")), std::string::npos) << "no footer";
        EXPECT_EQ(DataLines(raw).size(), k.rowsKept * kPerRow);
        EXPECT_EQ(plan_.CanReOutput(), k.rowsKept > 0);
        EXPECT_FALSE(plan_.DataRegettable());
        if (k.rowsKept == 0) continue;

        ASSERT_TRUE(plan_.DataReOutput()) << plan_.ErrMsg();
        const auto lines = DataLines(plan_.DataFileName());
        ASSERT_EQ(lines.size(), k.rowsKept * kPerRow);
        for (size_t i = 0; i < lines.size(); i += 1021) {
            const auto& l = lines[i];
            ASSERT_NEAR(l.v, signal(300 + l.a * 1000, 200 + l.b * 1000), 0.003)
                << l.a << "," << l.b;
        }
    }
}

// The PV-320 board takes the speed values converted to its registers.
struct FlyOnPv320 : ::testing::Test {
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        usb_.bench->AddPV320(0);
        usb_.bench->AddAV880(0);
        usb_.bench->SetSignal(Signal);
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-flypv320-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        oldBase_ = gBasePath;
        gBasePath = dir_.string();
        std::string msg;
        ASSERT_TRUE(pv_->ConnectTest(msg)) << msg;
        ASSERT_TRUE(unit_->ConnectTest(msg)) << unit_->ErrMsg();
        unit_->SetDecimalPlace(0, 3);
        for (int n = 1; n <= 2; ++n) {
            pv_->Axes(n)->SetStepPerPulse(0.001);
            pv_->Axes(n)->SetUnit("mm");
        }
        plan_.SetST(pv_);
        plan_.SetMT(unit_);
        plan_.SetRange(0, 0.2);
        plan_.SetPitch(0, 0.02);
        plan_.SetRange(1, 0.1);
        plan_.SetPitch(1, 0.05);
        plan_.SetMeasureSpeed(4);
        plan_.SetDataFileName((dir_ / "fly.ovd").string());
    }
    void TearDown() override {
        plan_.SetST(nullptr);
        plan_.SetMT(nullptr);
        gCancelRequested = false;
        gBasePath = oldBase_;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    sim::UsbBenchScope usb_;
    std::shared_ptr<CPVU32> pv_ = std::make_shared<CPVU32>();
    std::shared_ptr<CAV88> unit_ = std::make_shared<CAV88>();
    CPlanXYAD plan_;
    std::filesystem::path dir_;
    std::string oldBase_;
};

// The board's trigger output counts the axis its channel names: Y-triggered
// rows get a pulse every pitch of Y as X-triggered ones of X.
TEST_F(FlyOnPv320, EveryDriveTypeAndDirectionPutsTheSignalInPlace) {
    for (const auto& k : kFlyCases) {
        MeasureAndCheck(plan_, k, 0, 0);
        if (HasFatalFailure()) return;
        int32_t p1 = -1, p2 = -1;
        ASSERT_TRUE(pv_->GetPosition(p1, p2));
        EXPECT_EQ(p1, 0);
        EXPECT_EQ(p2, 0);
    }
}

// The wait box counts the samples up to the end of the scan: the download
// of the block does not start its bar over.
TEST_F(FlyOnPv320, TheProgressCountsTheSamplesWithoutStartingOver) {
    std::vector<std::pair<int32_t, int32_t>> seen;
    ui_.onProgress = [&](int32_t value, int32_t max, const std::string&) {
        if (max != 0 || !seen.empty()) seen.emplace_back(value, max);
    };
    plan_.SetDriveType(0);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ui_.onProgress = nullptr;
    ASSERT_FALSE(seen.empty());
    int32_t last = 0;
    for (const auto& [value, max] : seen) {
        ASSERT_EQ(max, 33) << "at " << value;
        ASSERT_GE(value, last);
        last = value;
    }
    EXPECT_EQ(last, 33);
}

// A speed the board cannot take is found before anything moves: the start
// checks refuse it with the board's reason, and a run started without them
// fails before the offset move.
TEST_F(FlyOnPv320, ASpeedTheBoardCannotTakeIsRefusedBeforeTheFirstMove) {
    plan_.SetDriveType(2);
    plan_.SetOffset(0, 0.05);
    plan_.SetMeasureSpeed(0.001);  // 1 pulse/s: its start speed rounds to 0
    StartIssue issue;
    ASSERT_FALSE(plan_.CheckStart(issue));
    EXPECT_EQ(issue.kind, StartIssue::Kind::Refusal);
    EXPECT_NE(issue.text.find("初速(S)"), std::string::npos) << issue.text;
    EXPECT_FALSE(plan_.Measure());
    EXPECT_NE(plan_.ErrMsg().find("初速(S)"), std::string::npos) << plan_.ErrMsg();
    EXPECT_FALSE(plan_.DataRegettable());
    int32_t p1 = -1, p2 = -1;
    ASSERT_TRUE(pv_->GetPosition(p1, p2));
    EXPECT_EQ(p1, 0) << "nothing moved";
    EXPECT_FALSE(std::filesystem::exists(plan_.DataFileName()));
}

}  // namespace

// The index position plan against the simulated bench over pseudo-terminals:
// a PV-120 and an RS-232C meter whose readings draw a Gaussian spot at the
// stage position. Real drivers, real line timing, the line faults of the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Bench.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Cp932.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "Record.h"
#include "ResultLines.h"
#include "SerialBench.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "UiServices.h"

using namespace orv;
using orv::test::ReadLines;

namespace {

// COM numbers matching the "com=5" and "com=6" lines of the bench script; serial_.PathOf turns
// them into the pseudo-terminal paths that the fault tests hang up or silence.
constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

// The plan runs a 5 by 5 grid around the stage's starting point at (300, -200) pulses, while the
// simulated meter reports a spot centred elsewhere, so each reading shows where the stage really
// stood.
class PlanXYOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        std::string err;
        // Noise 0 and base 0 make every reading a pure Gaussian of the stage position, peak 1000
        // at (100, -100) pulses with sigma 150, which GridDrawsTheSpotAndTheStageReturns
        // recomputes exactly.
        ASSERT_TRUE(serial_.Start(
            "pv120 baud=115200 latency_ms=1 com=5\n"
            "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT decimals=3 "
            "couple=5 spot_x=100 spot_y=-100 sigma=150 amplitude=1000 base=0 noise=0\n",
            err))
            << err;
        stagePath_ = serial_.PathOf(kStageCom);
        meterPath_ = serial_.PathOf(kMeterCom);
        pv_ = serial_.Find<sim::SimPV120>();
        ASSERT_TRUE(pv_);

        sys_ = std::make_unique<CSystem>();
        ctlDev_ = test::AddBenchDevice(*sys_, "CPV120");
        meterDev_ = test::AddBenchDevice(*sys_, "CMeterRS");
        ASSERT_TRUE(ctlDev_ && meterDev_);
        auto* ctl = dynamic_cast<CPV120*>(ctlDev_.get());
        // A controller that stops answering fails soon.
        test::SetUpBenchController(*ctl, kStageCom, 2, 1000, 20000, 10);
        test::SetUpBenchMeter(*dynamic_cast<CMeterRS*>(meterDev_.get()), kMeterCom, "INIT");
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());

        dir_ = test::MakeTestFolder("orv-planbench");
        data_ = (dir_ / "run.ovd").string();

        // Start somewhere off the origin.
        ASSERT_TRUE(ctl->MoveA(300, -200));
        plan_.SetMT(std::dynamic_pointer_cast<IMeter>(meterDev_));
        plan_.SetAxis(0, std::shared_ptr<IAxis>(ctlDev_, ctl->Axes(1)));
        plan_.SetAxis(1, std::shared_ptr<IAxis>(ctlDev_, ctl->Axes(2)));
        // Range 0.4 at pitch 0.1 gives 5 points per axis, 25 in all; offset -0.2 around the start
        // at 300 and -200 pulses spans 100..500 and -400..0 when 0.1 unit is 100 pulses.
        for (int s = 0; s < 2; ++s) {
            plan_.SetRange(s, 0.4);
            plan_.SetPitch(s, 0.1);
            plan_.SetOffset(s, -0.2);
        }
        plan_.SetDataFileName(data_);
    }
    // The plan holds aliasing shared_ptrs into ctlDev_ and the meter, so it lets go of them first;
    // only then are the devices released, and only after that is the bench stopped.
    void TearDown() override {
        plan_.SetMT(nullptr);
        plan_.SetAxis(0, nullptr);
        plan_.SetAxis(1, nullptr);
        sys_.reset();
        ctlDev_.reset();
        meterDev_.reset();
        serial_.Stop();
        gCancelRequested = false;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    // Data lines of the file: the lines after the column header, up to the empty one.
    std::vector<std::string> DataLines() {
        const auto lines = ReadLines(data_);
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"X軸(", 0) != 0)
            ++i;
        for (++i; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }
    // A closed file ends in a blank line followed by three footer lines, the last starting with
    // the measuring-time label; a run cut off before the footer fails this check.
    bool HasFooter() {
        const auto lines = ReadLines(data_);
        return lines.size() >= 4 && lines[lines.size() - 4].empty() &&
               lines.back().rfind("\"測定時間\",\"", 0) == 0;
    }
    // Runs fn once, when the wait box has shown `points` points.
    void AtPoint(size_t points, std::function<void()> fn) {
        // done is captured by value in a mutable lambda, so fn fires exactly once, on the first
        // DoEvents after the wait box shows at least `points` statuses.
        ui_.onDoEvents = [this, points, fn, done = false]() mutable {
            if (!done && ui_.lastWaitBox && ui_.lastWaitBox->statuses.size() >= points) {
                done = true;
                fn();
            }
        };
    }
    void ExpectAtStart() {
        EXPECT_EQ(pv_->Position(1), 300);
        EXPECT_EQ(pv_->Position(2), -200);
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    test::SerialBench serial_;
    sim::SimHost& host_ = serial_.Host();
    std::shared_ptr<sim::SimPV120> pv_;
    std::string stagePath_, meterPath_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<IDevice> ctlDev_, meterDev_;
    CPlanXY plan_;
    std::filesystem::path dir_;
    std::string data_;
};

TEST_F(PlanXYOnBench, GridDrawsTheSpotAndTheStageReturns) {
    ASSERT_TRUE(plan_.IsReady());
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ExpectAtStart();
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 25u);
    // Row by row, the first axis fastest; the spot sits at (100, -100)
    // pulses, the grid spans 100..500 by -400..0.
    double best = -1;
    std::string bestAt;
    for (size_t i = 0; i < lines.size(); ++i) {
        // i % 5 is the first axis and i / 5 the second, e.g. i = 7 gives the prefix "0.2,0.1,".
        const std::string want = FormatNumber(0.1 * static_cast<double>(i % 5)) + "," +
                                 FormatNumber(0.1 * static_cast<double>(i / 5)) + ",";
        EXPECT_EQ(lines[i].rfind(want, 0), 0u) << lines[i];
        double v = 0;
        ASSERT_TRUE(ParseNumber(lines[i].substr(want.size()), v)) << lines[i];
        // The same point in pulses: i = 7 gives x = 300, y = -300, about 164 from the spot and so
        // a reading near 549.
        const double x = 100 + 100.0 * static_cast<double>(i % 5);
        const double y = -400 + 100.0 * static_cast<double>(i / 5);
        const double expect =
            1000 * std::exp(-((x - 100) * (x - 100) + (y + 100) * (y + 100)) / (2 * 150.0 * 150.0));
        EXPECT_NEAR(v, expect, 1.0) << lines[i];
        if (v > best) {
            best = v;
            bestAt = lines[i];
        }
    }
    // The spot at (100, -100) falls in column 0 and row 3, i.e. the line starting "0,0.3,".
    EXPECT_EQ(bestAt.rfind("0,0.3,", 0), 0u) << bestAt;
    EXPECT_TRUE(HasFooter());
}

TEST_F(PlanXYOnBench, CancelMidwayReturnsTheStageAndClosesTheFile) {
    // A stop is not a failure: Measure still returns true, and exactly the 7 points shown before
    // the stop are kept.
    AtPoint(7, [] { gCancelRequested = true; });
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    ExpectAtStart();
    EXPECT_EQ(DataLines().size(), 7u);
    EXPECT_TRUE(HasFooter());
    EXPECT_TRUE(ui_.lastWaitBox->closed);
}

// Faults of the line in the middle of a run: the run fails with a reason,
// the measured points stay, the file is closed with its footer, and the stage
// goes back where its line still works.
TEST_F(PlanXYOnBench, MeterStopsAnswering) {
    {
        // A meter fails by an empty reading with its reason in ErrMsg; a
        // driver that does not say so yet cannot fail the run.
        auto* m = dynamic_cast<IMeter*>(meterDev_.get());
        // A single unanswered request probes whether this driver puts its time-out reason in
        // ErrMsg; the fault is cleared again before the run.
        host_.WithLock([this] { host_.FaultsOf(meterPath_).noAnswer = 1; });
        const std::string r = m->GetData();
        if (r.empty() && m->ErrMsg().empty())
            GTEST_SKIP() << "the RS-232C meter does not report its time-out in ErrMsg";
        host_.WithLock([this] { host_.FaultsOf(meterPath_).noAnswer = 0; });
    }
    // The bounds on the line count allow one point more than the trigger, since the fault may take
    // hold only after the next reading.
    AtPoint(6, [this] { host_.WithLock([this] { host_.FaultsOf(meterPath_).noAnswer = 1000; }); });
    EXPECT_FALSE(plan_.Measure());
    EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
    EXPECT_NE(plan_.ErrMsg().find("測定値を受け取れません。"), std::string::npos) << plan_.ErrMsg();
    EXPECT_GE(DataLines().size(), 6u);
    EXPECT_LE(DataLines().size(), 7u);
    EXPECT_TRUE(HasFooter());
    ExpectAtStart();
}

TEST_F(PlanXYOnBench, MeterVanishes) {
    // Hanging up the meter's line at 3 points; again one extra point may already be recorded.
    AtPoint(3, [this] { host_.WithLock([this] { host_.FaultsOf(meterPath_).hangUp = true; }); });
    EXPECT_FALSE(plan_.Measure());
    EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
    EXPECT_GE(DataLines().size(), 3u);
    EXPECT_LE(DataLines().size(), 4u);
    EXPECT_TRUE(HasFooter());
    ExpectAtStart();
}

// With the stage line gone the axes cannot go back, so no ExpectAtStart here; the message must say
// so instead.
TEST_F(PlanXYOnBench, ControllerVanishes) {
    AtPoint(4, [this] { host_.WithLock([this] { host_.FaultsOf(stagePath_).hangUp = true; }); });
    EXPECT_FALSE(plan_.Measure());
    EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
    EXPECT_GE(DataLines().size(), 4u);
    EXPECT_LE(DataLines().size(), 5u);
    EXPECT_TRUE(HasFooter());
    EXPECT_TRUE(ui_.lastWaitBox->closed);
    EXPECT_NE(plan_.ErrMsg().find("軸は開始位置へ戻っていません。"), std::string::npos);
}

// The stage stops answering at 2 points; neither its position nor the return is checked, only the
// failure, the kept points and the footer.
TEST_F(PlanXYOnBench, ControllerStopsAnswering) {
    AtPoint(2,
            [this] { host_.WithLock([this] { host_.FaultsOf(stagePath_).noAnswer = 100000; }); });
    EXPECT_FALSE(plan_.Measure());
    EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
    EXPECT_GE(DataLines().size(), 2u);
    EXPECT_LE(DataLines().size(), 3u);
    EXPECT_TRUE(HasFooter());
}

// With only one axis, range 1 at pitch 0.25 gives 5 points, 0 to 1; each line holds one position
// and the reading, hence one comma.
TEST_F(PlanXYOnBench, OneAxisLine) {
    plan_.SetAxis(1, nullptr);
    plan_.SetRange(0, 1);
    plan_.SetPitch(0, 0.25);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ExpectAtStart();
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].rfind("1,", 0), 0u) << lines[4];
    EXPECT_EQ(std::count(lines[4].begin(), lines[4].end(), ','), 1);
}

}  // namespace

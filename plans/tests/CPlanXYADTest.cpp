// The high-speed plan with a real AV-880 driver on the simulated unit and a
// stage that moves at once: every pulse of its trigger output samples the
// bench's signal at the stage position, so the final data file shows whether
// each value landed at its own point.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CAV88.h"
#include "CDataFile.h"
#include "CPlanXYAD.h"
#include "Cp932.h"
#include "FakeStage.h"
#include "Globals.h"
#include "ModDevice.h"
#include "Record.h"
#include "UiServices.h"
#include "UsbTranscript.h"

using namespace orv;

namespace {

// FlyAxis keeps a FlyStage pointer and MoveByUnitEx reads its trigger settings and calls its
// Pulse, so the class is declared here and those bodies are defined after FlyStage.
class FlyStage;

// An axis that can drive a fly row: each pulse of travel may emit a trigger.
class FlyAxis : public test::NullAxis, public IAxisTrigger {
  public:
    // The key picks the axis: 1 is X and 2 is Y, matching FlyStage::Axes, and key_ - 1 is compared
    // with the trigger channel, so channel 0 fires on X.
    FlyAxis(FlyStage* parent, int32_t key) : parent_(parent), key_(key) {}
    // Position in whole pulses; the fixture starts X at 100 and Y at 200, the origin Signal
    // subtracts.
    int32_t pos = 0;
    // Units per pulse; MoveByUnit and MoveByUnitEx divide by it and round to whole pulses.
    double step = 1;
    int32_t setSpeeds = 0;
    bool busyUntilStop = false;  // a row that runs until DriveStop
    bool busy = false;
    // Called at the start of every fly row, after the row's direction is recorded, so
    // rowDirections.size() inside it counts the row now starting; tests use it to unplug the unit
    // or request a cancel at a chosen row.
    std::function<void()> onRowStart;

    std::string ErrMsg() const override { return {}; }
    IStageController* Parent() const override;
    int32_t Key() const override { return key_; }
    std::string AxisID() const override { return "ST->" + std::to_string(key_); }
    std::string Name() const override { return key_ == 1 ? "X軸" : "Y軸"; }
    double StepPerPulse() const override { return step; }
    void SetStepPerPulse(double v) override { step = v; }
    std::string Unit() const override { return "um"; }
    void SetUnit(const std::string&) override {}
    // Only MoveByUnitEx sets busy (when busyUntilStop is on) and only DriveStop clears it.
    bool IsBusy() override { return busy; }
    void SetSpeed(int32_t, int32_t, int32_t) override {}
    bool SetSpeed(int32_t, int32_t, int32_t, int32_t, bool) override {
        ++setSpeeds;
        return true;
    }
    bool SetSpeedLevel(int32_t) override { return true; }
    int32_t GetPosition() override { return pos; }
    // Clearing busy here is what the cancel test checks to see that the plan stopped the trigger
    // axis.
    bool DriveStop(bool) override {
        busy = false;
        return true;
    }
    // A plain move jumps at once and emits no trigger pulses, unlike MoveByUnitEx.
    bool Move(int32_t size) override;
    // Rounds to the nearest pulse under the default rounding mode, where halves go to even: 2.5
    // units at step 1 moves 2 pulses, 3.5 moves 4.
    bool MoveByUnit(double size) override {
        return Move(static_cast<int32_t>(std::nearbyint(size / step)));
    }
    // An absolute move is turned into the relative delta from the current pulse position.
    bool MoveA(int32_t p) override { return Move(p - pos); }
    bool MoveByUnitEx(double size) override;
    // Returns at once without looking at busy.
    bool WaitNotBusy() override { return true; }

  private:
    FlyStage* parent_;
    int32_t key_;
};

// A stage controller with two FlyAxis members; it stores what SetTrigger asks for, lists the
// direction of each fly row, and turns each trigger pulse into a sample of the bench at the
// current X and Y pulse positions.
class FlyStage : public test::FakeDeviceBase, public test::NullStageController {
  public:
    explicit FlyStage(std::shared_ptr<sim::SimUsbBench> bench) : bench_(std::move(bench)) {
        key_ = "ST";
    }
    // Axes are reached by 1-based index through Axes(1) and Axes(2).
    FlyAxis x{this, 1}, y{this, 2};
    // Written only by SetTrigger; MoveByUnitEx fires while triggerOn is set, on the axis whose key
    // is triggerChannel + 1, once every triggerPitch pulses.
    bool triggerOn = false;
    int32_t triggerChannel = -1, triggerPitch = 1;
    int32_t rowsStarted = 0;
    // One entry per fly row: +1 forward, -1 backward.
    std::vector<int32_t> rowDirections;

    std::string Key() const override { return key_; }
    int32_t DeviceType() const override { return kDeviceTypeController; }
    std::string ClassName() const override { return "CPV520"; }
    std::string ErrMsg() const override { return {}; }
    bool Enabled() const override { return true; }
    int32_t AxesCount() const override { return 2; }
    // Any index other than 1 or 2, including 0, gives nullptr.
    IAxis* Axes(int32_t i) override { return i == 1 ? &x : i == 2 ? &y : nullptr; }
    bool GetPosition(int32_t& a, int32_t& b) override {
        a = x.pos;
        b = y.pos;
        return true;
    }
    // && stops early, so Y would not move if the X move failed; X moves here always succeed.
    bool Move(int32_t a, int32_t b) override { return x.Move(a) && y.Move(b); }
    bool MoveByUnit(double a, double b) override { return x.MoveByUnit(a) && y.MoveByUnit(b); }
    bool MoveA(int32_t a, int32_t b) override { return x.MoveA(a) && y.MoveA(b); }
    // A single pulse at the current position, without any motion.
    bool TriggerOut() override {
        Pulse();
        return true;
    }
    // The third argument is ignored; only on/off, channel and pitch steer MoveByUnitEx.
    bool SetTrigger(bool on, int32_t channel, int32_t, int32_t pitch) override {
        triggerOn = on;
        triggerChannel = channel;
        triggerPitch = pitch;
        return true;
    }
    // Positions are handed over in pulses, so they equal Signal's coordinates only while step is
    // 1.
    void Pulse() { bench_->Trigger(x.pos, y.pos); }

  private:
    std::shared_ptr<sim::SimUsbBench> bench_;
};

IStageController* FlyAxis::Parent() const {
    return parent_;
}

bool FlyAxis::Move(int32_t size) {
    pos += size;
    return true;
}

// Walks the row one pulse at a time so that each pulse can fire at its exact position: from X 100
// with size 10, step 1 and pitch 2, n is 10 and pulses fire at i = 2, 4, 6, 8, 10, at X 102 to
// 110, never at the start point itself.
bool FlyAxis::MoveByUnitEx(double size) {
    const int32_t n = static_cast<int32_t>(std::nearbyint(size / step));
    // A zero-length row counts as forward and makes no steps or pulses.
    const int32_t dir = n < 0 ? -1 : 1;
    parent_->rowDirections.push_back(dir);
    if (onRowStart) onRowStart();
    for (int32_t i = 1; i <= std::abs(n); ++i) {
        pos += dir;
        if (parent_->triggerOn && parent_->triggerChannel == key_ - 1 &&
            i % parent_->triggerPitch == 0)
            parent_->Pulse();
    }
    // Left busy only when busyUntilStop is set; otherwise the row has ended by the time this
    // returns.
    busy = busyUntilStop;
    return true;
}

// The bench's signal: tells every point apart (volts).
// (the stage starts at 100, 200; the largest grid stays below 10 V).
double Signal(double x, double y) {
    // Worked case: the point (107, 265) gives 7 * 0.005 + 65 * 0.05 = 0.035 + 3.25 = 3.285 V; one
    // X step changes the value by 0.005, more than the 0.002 tolerance the checks use.
    return (x - 100) * 0.005 + (y - 200) * 0.05;
}

// For one-axis files only a and v are filled and b stays 0.
struct Line {
    double a = 0, b = 0, v = 0;
};

// The data lines of a file (one or two positions and a value).
std::vector<Line> DataLines(const std::string& path, int axes) {
    std::ifstream in(path, std::ios::binary);
    std::string s;
    std::vector<Line> out;
    bool data = false;
    while (std::getline(in, s)) {
        // Strips a CR so that CRLF files parse like LF files.
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (!data) {
            if (s.find("Data") != std::string::npos && s.find("(") != std::string::npos)
                data = true;
            continue;
        }
        // The first blank line ends the table, so the footer after it is never read as data.
        if (s.empty()) break;
        Line l;
        std::stringstream ss(s);
        char c = 0;
        if (axes == 2)
            ss >> l.a >> c >> l.b >> c >> l.v;
        else
            ss >> l.a >> c >> l.v;
        out.push_back(l);
    }
    return out;
}

// Each test gets a fresh plan with a simulated AV-880 unit and a FlyStage at (100, 200), X and Y
// ranges of 10 at pitch 1 and speed 1000, writing into its own temporary folder.
class FlyPlan : public ::testing::Test {
  protected:
    void SetUp() override {
        // The previous UI services are kept in old_ and put back in TearDown.
        old_ = SetUi(&ui_);
        // The cancel flag is global and some tests set it, so it is cleared both before and after
        // every test.
        gCancelRequested = false;
        // The process id and test name keep the folders of concurrent runs and of separate tests
        // apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-fly-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        oldBase_ = gBasePath;
        // The raw file ends up in the base path, which is why Raw() looks for it inside dir_.
        gBasePath = dir_.string();
        usb_.bench->SetSignal(Signal);
        // sim_ is kept so that a test can unplug this unit during a run.
        sim_ = usb_.bench->AddAV880(0);
        std::string msg;
        // An ASSERT in SetUp ends the test before any plan call if the unit does not connect.
        ASSERT_TRUE(unit_->ConnectTest(msg)) << unit_->ErrMsg();
        unit_->SetDecimalPlace(0, 3);
        plan_.SetST(stage_);
        plan_.SetMT(unit_);
        plan_.SetDataFileName((dir_ / "fly.ovd").string());
        plan_.SetMeasureSpeed(1000);
        // Range 10 at pitch 1 gives 11 samples per axis, the 11 lines the one-row test expects.
        for (int i = 0; i < 2; ++i) {
            plan_.SetRange(i, 10);
            plan_.SetPitch(i, 1);
        }
        plan_.SetDataReverse(1, false);
        // The start point is the origin Signal subtracts, so data coordinates relative to the scan
        // start map back by adding 100 and 200.
        stage_->x.pos = 100;
        stage_->y.pos = 200;
    }
    void TearDown() override {
        gCancelRequested = false;
        gBasePath = oldBase_;
        SetUi(old_);
        // Deletes the data and raw files with the folder, so no test sees another's files.
        std::filesystem::remove_all(dir_);
    }
    std::string Raw() const { return (dir_ / "~OrvRawData.ovd").string(); }
    std::string Data() const { return (dir_ / "fly.ovd").string(); }
    // Every line of the final file holds the signal of its own stage point
    // (relative to the scan start, first column X).
    void ExpectSignalInPlace(int axes) {
        const auto lines = DataLines(Data(), axes);
        ASSERT_FALSE(lines.empty());
        for (const auto& l : lines) {
            const double x = l.a + 100, y = axes == 2 ? l.b + 200 : 200;
            ASSERT_NEAR(l.v, Signal(x, y), 0.002) << l.a << "," << l.b;
        }
    }

    IUiServices* old_ = nullptr;
    ScriptedUi ui_;
    // Members are built in declaration order, and stage_ below is built from usb_.bench, so usb_
    // has to stay declared before stage_.
    sim::UsbBenchScope usb_;
    std::shared_ptr<sim::SimAV880> sim_;
    std::shared_ptr<CAV88> unit_ = std::make_shared<CAV88>();
    std::shared_ptr<FlyStage> stage_ = std::make_shared<FlyStage>(usb_.bench);
    CPlanXYAD plan_;
    std::filesystem::path dir_;
    std::string oldBase_;
};

TEST(FlyGrid, SpeedValuesAndBlocksOfWholeRows) {
    // The expectations pin the numbers: constant 5000 is 2500 / 0.5, start 1250 is a quarter of
    // it, and at 125000 / 0.001 the start comes out at 10000.
    const FlySpeed s = FlySpeedFor(2500, 0.5);
    EXPECT_EQ(s.constant, 5000);
    EXPECT_EQ(s.start, 1250);
    EXPECT_EQ(s.rate, 100);
    EXPECT_EQ(FlySpeedFor(125000, 0.001).start, 10000);
    EXPECT_EQ(FlySpeedFor(100, 1).rate, 10);
    EXPECT_EQ(FlySpeedFor(125000, 0.01).rate, 500);

    // Range 10 at pitch 1 with a zero Y range is one row of 11 samples.
    const FlyBlocks one = FlyBlocksFor(10, 1, 0, 0, false);
    EXPECT_EQ(one.samplesPerRow, 11);
    EXPECT_EQ(one.total, 11);
    EXPECT_EQ(one.rowsPerBlock * one.fullBlocks + one.restRows, 1);

    // 1000 samples per row times 100 rows gives 100000; 65 rows are 65000 samples, within 65535,
    // while 66 rows (66000) would not be, so one full block of 65 leaves 35 rows over.
    const FlyBlocks big = FlyBlocksFor(999, 1, 99, 1, true);
    EXPECT_EQ(big.total, 100000);
    EXPECT_EQ(big.rowsPerBlock, 65);
    EXPECT_EQ(big.fullBlocks, 1);
    EXPECT_EQ(big.restRows, 35);

    // 100 rows of 100 samples are 10000 samples, so all 100 rows fit in one block with nothing
    // over.
    const FlyBlocks exact = FlyBlocksFor(99, 1, 99, 1, true);
    EXPECT_EQ(exact.rowsPerBlock, 100);
    EXPECT_EQ(exact.fullBlocks, 1);
    EXPECT_EQ(exact.restRows, 0);
}

// Drive type 2 scans X alone: 11 raw lines at X 0 to 10, the stage back at (100, 200) afterwards,
// and a progress count of 11.
TEST_F(FlyPlan, OneRowOfElevenSamples) {
    plan_.SetDriveType(2);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    const auto raw = DataLines(Raw(), 1);
    ASSERT_EQ(raw.size(), 11u);
    for (size_t k = 0; k < raw.size(); ++k) {
        EXPECT_DOUBLE_EQ(raw[k].a, static_cast<double>(k));
        EXPECT_NEAR(raw[k].v, Signal(100 + k, 200), 0.002);
    }
    ExpectSignalInPlace(1);
    EXPECT_EQ(stage_->x.pos, 100);
    EXPECT_EQ(stage_->y.pos, 200);
    EXPECT_TRUE(plan_.DataRegettable());
    EXPECT_EQ(plan_.Progress().done, 11);
}

// 1000 by 100 samples cannot fit one arm, so the transcript must hold exactly two ADC starts on
// channel 0, one for 65 rows and one for 35.
TEST_F(FlyPlan, LargeGridIsArmedTwiceInWholeRows) {
    plan_.SetDriveType(0);
    plan_.SetRange(0, 999);
    plan_.SetRange(1, 99);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    const auto arms = usb_.port->Take();
    int64_t starts = 0;
    for (const auto& c : arms)
        starts += c.rfind("Tusboem8_Start_Adc(0,", 0) == 0;
    EXPECT_EQ(starts, 2);
    const auto raw = DataLines(Raw(), 2);
    ASSERT_EQ(raw.size(), 100000u);
    // The first row of the second block stands where the rows go on.
    EXPECT_DOUBLE_EQ(raw[65 * 1000].b, 65);
    EXPECT_NEAR(raw[65 * 1000 + 7].v, Signal(107, 265), 0.002);
    ExpectSignalInPlace(2);
}

TEST_F(FlyPlan, AUnitThatVanishesMidRunEndsItKeepingTheBlocksWritten) {
    plan_.SetDriveType(0);
    plan_.SetRange(0, 999);
    plan_.SetRange(1, 99);
    // Unplugged while the first row of the second block runs.
    stage_->x.onRowStart = [this] {
        // The 66th row is the first of the second block, since rows 0 to 64 form the first.
        if (stage_->rowDirections.size() == 66) sim_->SetUnplugged(true);
    };
    EXPECT_FALSE(plan_.Measure());
    EXPECT_NE(plan_.ErrMsg().find("必要なデータ点数を計測できていません"), std::string::npos)
        << plan_.ErrMsg();
    EXPECT_FALSE(plan_.LastRunCancelled());
    EXPECT_FALSE(plan_.DataRegettable());
    const auto raw = DataLines(Raw(), 2);
    ASSERT_EQ(raw.size(), 65000u) << "the first block stays in the raw file";
    // The last line kept is row 64 at X 999, so Signal(1099, 264).
    EXPECT_NEAR(raw.back().v, Signal(100 + 999, 200 + 64), 0.002);
    // The run's frame closed the raw file with its footer.
    std::ifstream in(Raw(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(Utf8ToCp932("\"測定終了時刻\",\"")), std::string::npos) << "no footer";
    // A failed run leaves no final data file behind.
    EXPECT_FALSE(std::filesystem::exists(Data()));
    EXPECT_EQ(stage_->x.pos, 100);
    EXPECT_EQ(stage_->y.pos, 200);
}

// A disk that fills up during the second block: the run ends saying so and
// the first block stays in the raw file, whole.
TEST_F(FlyPlan, AFullDiskEndsTheRunKeepingTheBlocksWritten) {
    plan_.SetDriveType(0);
    plan_.SetRange(0, 999);
    plan_.SetRange(1, 99);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default; ignored,
    // the write fails with EFBIG instead, so the plan sees the error.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1300 * 1000;  // the first block (about 1 MB) fits, the second does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = plan_.Measure();
    // The limit and handler are put back before any check, so a failing ASSERT below cannot leave
    // them in place.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    // The message names the raw file the write failed on.
    EXPECT_NE(plan_.ErrMsg().find("~OrvRawData.ovd"), std::string::npos) << plan_.ErrMsg();
    const auto raw = DataLines(Raw(), 2);
    ASSERT_EQ(raw.size(), 65000u);
    EXPECT_FALSE(std::filesystem::exists(Data()));
    EXPECT_EQ(stage_->x.pos, 100);
    EXPECT_EQ(stage_->y.pos, 200);
}

// Measuring direction 1 drives X forward and back in turn: Y range 2 gives three rows, +1, -1, +1,
// of 11 samples, 33 raw lines, each with the value of its own point.
TEST_F(FlyPlan, BothDirectionsWriteBackwardRowsReversed) {
    plan_.SetDriveType(0);
    plan_.SetMeasureDir(1);
    plan_.SetRange(1, 2);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_EQ(stage_->rowDirections, (std::vector<int32_t>{1, -1, 1}));
    const auto raw = DataLines(Raw(), 2);
    ASSERT_EQ(raw.size(), 33u);
    for (const auto& l : raw)
        EXPECT_NEAR(l.v, Signal(100 + l.a, 200 + l.b), 0.002) << l.a << "," << l.b;
    ExpectSignalInPlace(2);
    EXPECT_EQ(stage_->x.pos, 100);
    EXPECT_EQ(stage_->y.pos, 200);
}

// Every drive type and direction: the final file shows the signal at its
// own stage point, first column X, in the order the reverse flags ask.
TEST_F(FlyPlan, EveryDriveTypeAndReverseTurnsTheDataTheRightWay) {
    struct Case {
        int32_t type, dir;
        bool revX, revY;
    };
    const Case cases[] = {{0, 0, false, false}, {0, 1, false, true}, {1, 0, false, false},
                          {1, 1, true, false},  {1, 0, true, true},  {2, 0, false, false},
                          {3, 0, false, false}, {0, 0, true, true}};
    // One fixture runs every case, so each iteration sets all of type, direction, ranges and
    // reverse flags again.
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << k.type << " dir " << k.dir << " rev " << k.revX << k.revY);
        plan_.SetDriveType(k.type);
        plan_.SetMeasureDir(k.dir);
        plan_.SetRange(0, 4);
        plan_.SetRange(1, 2);
        plan_.SetDataReverse(0, k.revX);
        plan_.SetDataReverse(1, k.revY);
        ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
        // Types 0 and 1 write two position columns, types 2 and 3 one.
        const int axes = k.type < 2 ? 2 : 1;
        const auto lines = DataLines(Data(), axes);
        // Type 3 writes the 3 Y points of range 2, type 2 the 5 X points of range 4, and the
        // others a 5 by 3 grid of 15.
        ASSERT_EQ(lines.size(), k.type == 3 ? 3u : k.type == 2 ? 5u : 15u);
        for (const auto& l : lines) {
            // In type 3 files the single position column is Y, with X held at 0.
            const double x = k.type == 3 ? 0 : l.a;
            const double y = k.type == 3 ? l.a : axes == 2 ? l.b : 0;
            ASSERT_NEAR(l.v, Signal(100 + x, 200 + y), 0.002) << l.a << "," << l.b;
        }
        if (axes == 2) {
            // With X reversed the file starts at X 4 and then X 3, since X varies fastest; with Y
            // reversed it starts at Y 2.
            EXPECT_EQ(lines.front().a, k.revX ? 4 : 0);
            EXPECT_EQ(lines.front().b, k.revY ? 2 : 0);
            EXPECT_EQ(lines[1].a, k.revX ? 3 : 1) << "X runs fastest";
        }
        EXPECT_EQ(stage_->x.pos, 100);
        EXPECT_EQ(stage_->y.pos, 200);
    }
}

// The blocks handed out while the scan runs, placed as their turn says,
// make up the data file's grid cell for cell, in every drive type and
// direction and across blocks; each raw row comes exactly once.
TEST_F(FlyPlan, TheRowsHandedOutLandWhereTheDataFileHoldsThem) {
    struct Case {
        int32_t type, dir;
        bool revX, revY;
        double rangeX, rangeY;
    };
    const Case cases[] = {
        {0, 0, false, false, 4, 2}, {0, 1, false, true, 4, 2},   {1, 0, false, false, 4, 2},
        {1, 1, true, false, 4, 2},  {1, 0, true, true, 4, 2},    {2, 0, true, true, 4, 2},
        {3, 0, false, true, 4, 2},  {0, 1, true, true, 999, 99}, {1, 1, true, false, 99, 999}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " dir " << k.dir << " rev "
                                        << k.revX << k.revY << " range " << k.rangeX);
        plan_.SetDriveType(k.type);
        plan_.SetMeasureDir(k.dir);
        plan_.SetRange(0, k.rangeX);
        plan_.SetRange(1, k.rangeY);
        plan_.SetDataReverse(0, k.revX);
        plan_.SetDataReverse(1, k.revY);
        DataGrid live;
        std::vector<int32_t> rowsSeen, rowsScanned;
        int32_t blocks = 0;
        // The callback gets two kinds of notice: without samples, one row has just been scanned;
        // with samples, a block of rows is handed out with a turn that places each raw sample in
        // the final grid.
        plan_.OnRows = [&](const FlyRows& b) {
            if (!b.samples) {
                // A row scanned, every sample taken, before its block.
                rowsScanned.push_back(b.firstRow);
                EXPECT_EQ(b.rows, 1);
                EXPECT_EQ(b.taken, b.turn.rawCols);
                return;
            }
            // A block may only hold rows already reported as scanned.
            ASSERT_GE(rowsScanned.size(), static_cast<size_t>(b.firstRow + b.rows));
            ++blocks;
            // The grid is sized from the turn of the first block only; later blocks fill the same
            // grid.
            if (live.values.empty()) live.Resize(b.turn.Rows(), b.turn.Cols());
            const double* v = b.samples;
            for (int32_t r = b.firstRow; r < b.firstRow + b.rows; ++r) {
                rowsSeen.push_back(r);
                for (int32_t c = 0; c < b.turn.rawCols; ++c) {
                    int32_t row = -1, col = -1;
                    // Place maps raw row r and column c to the cell of the final file, which takes
                    // care of direction and the reverse flags.
                    b.turn.Place(r, c, row, col);
                    ASSERT_TRUE(row >= 0 && row < live.rows && col >= 0 && col < live.cols);
                    live.at(row, col) = *v++;
                }
            }
        };
        ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
        plan_.OnRows = nullptr;
        CDataFile file;
        DataGrid grid;
        ASSERT_TRUE(file.ReadData(Data(), grid));
        ASSERT_EQ(live.rows, grid.rows);
        ASSERT_EQ(live.cols, grid.cols);
        // The range product decides the count here: 999 * 99 = 98901 and 99 * 999 are over 65535
        // and give two blocks, 4 * 2 gives one.
        EXPECT_EQ(blocks, k.rangeX * k.rangeY > 65535 ? 2 : 1);
        // Rows must arrive as 0, 1, 2 and so on, each exactly once, in blocks and in scan notices
        // alike.
        for (size_t i = 0; i < rowsSeen.size(); ++i)
            ASSERT_EQ(rowsSeen[i], static_cast<int32_t>(i));
        ASSERT_EQ(rowsScanned.size(), rowsSeen.size());
        for (size_t i = 0; i < rowsScanned.size(); ++i)
            ASSERT_EQ(rowsScanned[i], static_cast<int32_t>(i));
        // Cell for cell, the grid rebuilt from the blocks must equal what CDataFile reads back
        // from the final file.
        for (int32_t r = 0; r < grid.rows; ++r)
            for (int32_t c = 0; c < grid.cols; ++c)
                ASSERT_NEAR(live.at(r, c), grid.at(r, c), 1e-9) << r << "," << c;
    }
}

// Blocks of a stopped scan: those in the raw file were handed out, no more;
// every row scanned was reported as such, also those whose block was lost.
TEST_F(FlyPlan, AStoppedScanHandsOutOnlyTheBlocksInTheRawFile) {
    plan_.SetDriveType(0);
    plan_.SetRange(0, 999);
    plan_.SetRange(1, 99);
    stage_->x.onRowStart = [this] {
        // The cancel is requested as the 70th row starts, five rows into the second block.
        if (stage_->rowDirections.size() == 70) gCancelRequested = true;
    };
    int32_t rows = 0, scanned = 0;
    // Sample blocks add to rows and scan notices add to scanned.
    plan_.OnRows = [&](const FlyRows& b) { (b.samples ? rows : scanned) += b.rows; };
    // A stopped run still returns true; LastRunCancelled tells it apart.
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    // Only the first block of 65 rows reached the raw file and was handed out, while all 70 rows
    // started were reported scanned.
    EXPECT_EQ(rows, 65);
    EXPECT_EQ(scanned, 70);
    EXPECT_EQ(DataLines(Raw(), 2).size(), 65000u);
}

TEST_F(FlyPlan, CancelDuringARowStopsAndKeepsTheDataFileUntouched) {
    plan_.SetDriveType(0);
    // The first row stays busy until DriveStop, and the cancel comes as that row starts, so the
    // plan has to stop the axis itself.
    stage_->x.busyUntilStop = true;
    stage_->x.onRowStart = [] { gCancelRequested = true; };
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    EXPECT_TRUE(plan_.LastRunCancelled());
    EXPECT_FALSE(stage_->x.busy) << "the trigger axis was stopped";
    EXPECT_FALSE(std::filesystem::exists(Data()));
    // No message box was shown for the cancel.
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(stage_->x.pos, 100);
    EXPECT_EQ(stage_->y.pos, 200);
    // The wait box says the stage goes back (where a second stop gives the
    // return up), and goes when the run ends.
    ASSERT_TRUE(ui_.lastWaitBox);
    EXPECT_TRUE(ui_.lastWaitBox->returning);
    EXPECT_TRUE(ui_.lastWaitBox->closed);
    EXPECT_FALSE(plan_.DataRegettable());
    // The raw file is closed with its footer.
    std::ifstream in(Raw(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("\"\x91\xaa\x92\xe8\x8e\x9e\x8a\xd4\""), std::string::npos);
}

TEST_F(FlyPlan, ReOutputFollowsTheReverseSettingsAndDriveTypeChangesDisableIt) {
    plan_.SetDriveType(0);
    plan_.SetRange(0, 4);
    plan_.SetRange(1, 2);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ASSERT_TRUE(plan_.DataRegettable());
    // The data file is deleted so that DataReOutput has to write it anew from the kept raw data.
    std::filesystem::remove(Data());
    const bool dirty = plan_.IsDirty();
    plan_.SetDataReverse(1, true);
    EXPECT_EQ(plan_.IsDirty(), dirty) << "a reverse flag alone asks for no saving";
    ASSERT_TRUE(plan_.DataReOutput()) << plan_.ErrMsg();
    const auto lines = DataLines(Data(), 2);
    ASSERT_EQ(lines.size(), 15u);
    // With Y now reversed, the rewritten file starts at Y 2.
    EXPECT_EQ(lines.front().b, 2);
    // After a drive type change the raw data no longer fits the plan, so it cannot be written out
    // again.
    plan_.SetDriveType(1);
    EXPECT_FALSE(plan_.DataRegettable());
}

// The checks before a start, in the window's order and with its texts: what
// would put samples at the wrong place, fail after the scan or exceed the
// unit is found before anything moves. Axes of 0.001 mm per pulse.
TEST_F(FlyPlan, StartChecksFindWhatWouldFalsifyOrFailTheScan) {
    using Kind = StartIssue::Kind;
    struct Case {
        const char* name;
        std::function<void(CPlanXYAD&)> arm;
        Kind kind;
        const char* text;  // the start of the finding's text
        const char* proposal;
    } cases[] = {
        {"trigger pitch of 80.5 pulses", [](CPlanXYAD& p) { p.SetPitch(0, 0.0805); },
         Kind::Question, "X軸 の測定ﾋﾟｯﾁ： 0.0805\r\nこの値は１ﾊﾟﾙｽ", "0.081"},
        {"step pitch of 100.5 pulses", [](CPlanXYAD& p) { p.SetPitch(1, 0.1005); }, Kind::Question,
         "Y軸 の測定ﾋﾟｯﾁ： 0.1005", "0.101"},
        {"range of 4000.5 pulses", [](CPlanXYAD& p) { p.SetRange(0, 4.0005); }, Kind::Question,
         "X軸 の測定範囲： 4.0005", "4.001"},
        {"offset of half a pulse", [](CPlanXYAD& p) { p.SetOffset(1, 0.0005); }, Kind::Question,
         "Y軸 のオフセット値： 0.0005", "0.001"},
        {"range below its pitch", [](CPlanXYAD& p) { p.SetRange(0, 0.05); }, Kind::Refusal,
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", ""},
        {"range 0", [](CPlanXYAD& p) { p.SetRange(1, 0); }, Kind::Refusal,
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", ""},
        {"range against its pitch's sign", [](CPlanXYAD& p) { p.SetPitch(0, -0.1); }, Kind::Refusal,
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", ""},
        {"range no whole number of pitches", [](CPlanXYAD& p) { p.SetRange(0, 4.05); },
         Kind::Question, "測定範囲が測定ピッチで割り切れません。", "X軸 測定範囲 4"},
        {"65,536 samples in a row",
         [](CPlanXYAD& p) {
             // 65.535 mm at 0.001 mm is 65535 pitches and thus 65536 samples, one more than a row
             // may hold.
             p.SetRange(0, 65.535);
             p.SetPitch(0, 0.001);
         },
         Kind::Refusal, "第1軸の最大点数は 65,535 までです。", ""},
        {"trigger pitch above 65,535 pulses",
         [](CPlanXYAD& p) {
             // A pitch of 65.536 mm is 65536 pulses, one more than a trigger pitch may be.
             p.SetRange(0, 65.536 * 2);
             p.SetPitch(0, 65.536);
         },
         Kind::Refusal,
         "第1軸の測定ピッチが大き過ぎます。第1軸の最大測定ピッチは 65,535パルスです。\r\n"
         "現在の1パルスあたり駆動量で 65.535までです。",
         ""},
        {"speed 0", [](CPlanXYAD& p) { p.SetMeasureSpeed(0); }, Kind::Refusal,
         "0以外の数字を入力してください。", ""},
        {"speed above the limit", [](CPlanXYAD& p) { p.SetMeasureSpeed(130000); }, Kind::Refusal,
         "最大速度は125000μm/sまでです。", ""},
        {"an average setting that is not offered", [](CPlanXYAD& p) { p.SetFilterAverage(3); },
         Kind::Refusal, "フィルタの設定が正しくありません。", ""},
        {"a median wider than a row", [](CPlanXYAD& p) { p.SetFilterMedian(8); }, Kind::Refusal,
         "フィルタの幅が1行のサンプル数", ""},
        {"no data file", [](CPlanXYAD& p) { p.SetDataFileName(""); }, Kind::Refusal,
         "測定結果ファイル名が設定されていません。", ""},
    };
    // Each case starts from a fresh plan that passes its checks: ranges of 0.4 at pitch 0.1, which
    // at 0.001 per pulse are 400 and 100 pulses; one setting is then changed and the first finding
    // must match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPlanXYAD p;
        p.SetST(stage_);
        p.SetMT(unit_);
        p.SetDataFileName(Data());
        p.SetMeasureSpeed(1000);
        for (int i = 0; i < 2; ++i) {
            // The shared stage is set to 0.001 per pulse for every case, since cases build their
            // own plan but not their own stage.
            stage_->Axes(i + 1)->SetStepPerPulse(0.001);
            p.SetRange(i, 0.4);
            p.SetPitch(i, 0.1);
        }
        StartIssue issue;
        ASSERT_TRUE(p.CheckStart(issue)) << issue.text;
        c.arm(p);
        ASSERT_FALSE(p.CheckStart(issue));
        EXPECT_EQ(issue.kind, c.kind);
        EXPECT_EQ(issue.text.substr(0, std::string(c.text).size()), c.text) << issue.text;
        EXPECT_EQ(issue.proposal, c.proposal);
        // After Yes a new check must either pass or find something else, never the same finding
        // again.
        if (c.kind == Kind::Question) {
            // Yes takes the proposal: this finding is settled.
            issue.accept();
            StartIssue next;
            if (!p.CheckStart(next)) {
                EXPECT_NE(next.text, issue.text);
            }
        }
    }
}

// Counted rounded, as the unit will count them: 65.534 mm at 0.001 mm is
// 65,535 samples, which the unit takes.
TEST_F(FlyPlan, SamplesOfARowAreCountedRounded) {
    // 65.534 / 0.001 may come out just under 65534 in floating point; counted rounded it is 65534
    // pitches plus the start point, 65535 samples.
    stage_->x.step = 0.001;
    plan_.SetDriveType(2);
    plan_.SetRange(0, 65.534);
    plan_.SetPitch(0, 0.001);
    StartIssue issue;
    EXPECT_TRUE(plan_.CheckStart(issue)) << issue.text;
    EXPECT_EQ(plan_.SamplesPerRow(), 65535);
}

// The trigger channel's settings are the unit's part of the scan: a range
// the unit cannot take is refused before anything moves, naming the channel.
TEST_F(FlyPlan, TheTriggerChannelsSettingsAreCheckedBeforeTheStart) {
    StartIssue issue;
    ASSERT_TRUE(plan_.CheckStart(issue)) << issue.text;
    // The check looks at the range of the unit's own trigger channel and names that channel;
    // setting it back to 0 lets the start pass again.
    unit_->SetRange(unit_->TriggerChannelNo(), 4);
    EXPECT_FALSE(plan_.CheckStart(issue));
    EXPECT_EQ(issue.kind, StartIssue::Kind::Refusal);
    EXPECT_NE(issue.text.find("Ch1 の測定レンジ 4"), std::string::npos) << issue.text;
    unit_->SetRange(unit_->TriggerChannelNo(), 0);
    EXPECT_TRUE(plan_.CheckStart(issue)) << issue.text;
}

TEST_F(FlyPlan, ExistingDataFileIsReplacedOnlyAfterTheQuestion) {
    // Any existing file triggers the question, whatever it holds.
    std::ofstream(Data()) << "old";
    StartIssue issue;
    ASSERT_FALSE(plan_.CheckStart(issue));
    ASSERT_EQ(issue.kind, StartIssue::Kind::Overwrite);
    // Accepting the overwrite question settles it for the next check on this plan.
    issue.accept();
    EXPECT_TRUE(plan_.CheckStart(issue));
}

// An average setting of 0 leaves the samples as they are (a window of 1),
// as 1 does.
TEST_F(FlyPlan, AverageSettingZeroLeavesTheSamplesUnfiltered) {
    plan_.SetDriveType(2);
    plan_.SetFilterAverage(0);
    StartIssue issue;
    ASSERT_TRUE(plan_.CheckStart(issue)) << issue.text;
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    ExpectSignalInPlace(1);
}

// The summary in the main window names the controller and the meter, then
// the drive type, the grid, the offsets, the data file, the comment and the
// reversal of each axis.
TEST_F(FlyPlan, SummaryNamesTheControllerAndFollowsTheMainWindowsLayout) {
    plan_.SetDriveType(1);
    plan_.SetRange(0, 12.5);
    plan_.SetPitch(0, 0.25);
    plan_.SetOffset(1, -3);
    plan_.SetDataFileName("fly.ovd");
    plan_.SetComment("スポット");
    plan_.SetDataReverse(0, true);
    plan_.SetDataReverse(1, false);
    // Y keeps the fixture's range 10 and pitch 1, and the X offset its 0.
    EXPECT_EQ(plan_.PlanInfo(),
              "●コントローラ    \r\n" + DeviceCaption(*stage_) + "\r\n●計測器    \r\n" +
                  DeviceCaption(*unit_) +
                  "\r\n●計測使用軸・範囲・ピッチ\r\nXY軸使用(Y軸トリガ)"
                  "\r\n [X軸] 範囲 : 12.5   ﾋﾟｯﾁ : 0.25\r\n [Y軸] 範囲 : 10   ﾋﾟｯﾁ : 1"
                  "\r\nオフセット(X,Y): 0 , -3\r\n●出力先    \r\nfly.ovd\r\n●備考      スポット"
                  "\r\n[X軸データの反転]   行う\r\n[Y軸データの反転]   行わない");
    // A plan without controller or meter still opens with both headings.
    CPlanXYAD empty;
    EXPECT_EQ(empty.PlanInfo().rfind("●コントローラ    なし\r\n●計測器    なし\r\n●計測使用軸", 0),
              0u)
        << empty.PlanInfo();
}

TEST_F(FlyPlan, RecordsRoundTrip) {
    plan_.SetDriveType(1);
    plan_.SetMeasureDir(1);
    plan_.SetOffset(0, -5);
    plan_.SetFilterAverage(4);
    plan_.SetFilterMedian(3);
    plan_.SetComment("スポット");
    plan_.SetDataReverse(0, true);
    RecordWriter out;
    ASSERT_TRUE(plan_.SaveToFile(out));
    // Saving clears the dirty flag, and loading leaves the copy clean too.
    EXPECT_FALSE(plan_.IsDirty());
    CPlanXYAD back;
    RecordReader in(out.Text());
    ASSERT_TRUE(back.LoadFromFile(in)) << back.ErrMsg();
    EXPECT_EQ(back.DriveType(), 1);
    EXPECT_EQ(back.MeasureDir(), 1);
    EXPECT_EQ(back.Offset(0), -5);
    // Y range 10 comes from the fixture and was not set in this test, so values left at their
    // setting also survive the round trip.
    EXPECT_EQ(back.Range(1), 10);
    EXPECT_EQ(back.FilterAverage(), 4);
    EXPECT_EQ(back.FilterMedian(), 3);
    EXPECT_EQ(back.Comment(), "スポット");
    EXPECT_TRUE(back.DataReverse(0));
    EXPECT_FALSE(back.DataReverse(1));
    EXPECT_FALSE(back.IsDirty());
}

}  // namespace

// The index grid on the simulated PV-120 and RS-232C meter with the meter's
// line misbehaving at random points: stale, late, extra and empty lines. The
// meter's value is a code of the stage position it is read at, so the data
// file shows whether every reading landed at its own point. A run either
// ends with every reading at its own point or fails saying why; never a
// shifted grid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "Record.h"
#include "ResultLines.h"
#include "SerialBench.h"
#include "SimHost.h"
#include "SimMeterRS.h"
#include "SimPV120.h"
#include "UiServices.h"

using namespace orv;

namespace {

constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

// The value the meter gives at stage position (x, y) in pulses.
double Code(double x, double y) {
    return 1e6 + x + 1000 * y;
}

// How fast the bench answers and moves, and the meter's line settings.
struct Timing {
    int32_t baud = 115200;
    double stageLatencyMs = 1;
    double meterLatencyMs = 1;
    int32_t meterTimeOut = 1;  // seconds
    int32_t retries = 1;
    int values = 1;        // per reading
    int32_t fast = 20000;  // pulses per second at speed level 5
    int32_t slow = 1000;
};

// The realistic line of the field: 9600 baud, the controller answering in
// 7 ms, the meter in 20 ms, a pitch taking 0.1 s.
Timing Realistic() {
    Timing t;
    t.baud = 9600;
    t.stageLatencyMs = 7;
    t.meterLatencyMs = 20;
    t.fast = 1000;
    t.slow = 1000;
    return t;
}

class LineFaultsOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
    }
    // suffix: bytes the meter writes after every value.
    void StartBench(const std::string& suffix = {}, const Timing& t = {}) {
        auto pv = std::make_shared<sim::SimPV120>();
        const std::string stagePath = host_.Add(pv, t.baud);
        stagePath_ = stagePath;
        host_.WithLock([&] { host_.FaultsOf(stagePath).latencyMs = t.stageLatencyMs; });
        sim::SimMeterRSConfig c;
        c.prepareCommand.clear();
        c.decimals = 9;
        c.latencyMs = t.meterLatencyMs;
        c.valuesPerLine = t.values;
        c.suffix = suffix;
        auto meter = std::make_shared<sim::SimMeterRS>(c);
        auto position = pv->PositionSource();
        meter->SetValueSource([position](int, double) {
            const auto [x, y] = position();
            return Code(x, y);
        });
        meterPath_ = sim::AddSimMeterRS(host_, meter, t.baud);
        meter_ = meter;
        serial_.StartHost();
        serial_.Map(kStageCom, stagePath);
        serial_.Map(kMeterCom, meterPath_);

        sys_ = std::make_unique<CSystem>();
        ctlDev_ = test::AddBenchDevice(*sys_, "CPV120");
        meterDev_ = test::AddBenchDevice(*sys_, "CMeterRS");
        ASSERT_TRUE(ctlDev_ && meterDev_);
        auto* ctl = dynamic_cast<CPV120*>(ctlDev_.get());
        test::SetUpBenchController(*ctl, kStageCom, 5, t.slow, t.fast, 10);
        ctl->SetCommParam(t.baud, 8, 1, "N", 0);
        auto* m = dynamic_cast<CMeterRS*>(meterDev_.get());
        test::SetUpBenchMeter(*m, kMeterCom, "");
        m->SetCommParam(t.baud, 8, 1, "N", 0);
        m->SetCommandReTryCount(t.retries);
        m->SetTimeOut(t.meterTimeOut);
        m->SetDataCount(t.values);
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());

        dir_ = test::MakeTestFolder("orv-linefaults");
        data_ = (dir_ / "run.ovd").string();

        ASSERT_TRUE(ctl->MoveA(300, -200));
        plan_.SetMT(std::dynamic_pointer_cast<IMeter>(meterDev_));
        plan_.SetAxis(0, std::shared_ptr<IAxis>(ctlDev_, ctl->Axes(1)));
        plan_.SetAxis(1, std::shared_ptr<IAxis>(ctlDev_, ctl->Axes(2)));
        for (int s = 0; s < 2; ++s) {
            plan_.SetRange(s, 0.4);
            plan_.SetPitch(s, 0.1);
            plan_.SetOffset(s, -0.2);
        }
        plan_.SetDataFileName(data_);
    }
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
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Data lines: the lines after the column header, up to the empty one.
    void RunWithSuffix(const std::string& suffix);
    bool RunGrid(const std::vector<std::function<void(sim::Faults&)>>& kinds, size_t count,
                 uint32_t seed);
    std::vector<std::string> DataLines() {
        const auto lines = test::ReadLines(data_);
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"X軸(", 0) != 0)
            ++i;
        for (++i; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    test::SerialBench serial_;
    sim::SimHost& host_ = serial_.Host();
    std::shared_ptr<sim::SimMeterRS> meter_;
    std::string meterPath_;
    std::string stagePath_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<IDevice> ctlDev_, meterDev_;
    CPlanXY plan_;
    std::filesystem::path dir_;
    std::string data_;
};

using FaultKind = std::function<void(sim::Faults&)>;

const FaultKind kStale = [](sim::Faults& f) { f.staleLine = 1; };
const FaultKind kLate = [](sim::Faults& f) {
    f.lateAnswer = 1;
    f.lateMs = 1300;  // past the meter's time-out of 1 s: the re-send goes out
};
const FaultKind kExtra = [](sim::Faults& f) { f.extraLine = 1; };
const FaultKind kEmpty = [](sim::Faults& f) { f.emptyLine = 1; };
const FaultKind kTwo = [](sim::Faults& f) { f.twoAnswers = 1; };

// Runs the 5 x 5 grid with `count` faults of the given kinds at random points
// (fixed seed); checks that every data line holds the value of its own
// point. Returns whether the run completed.
bool LineFaultsOnBench::RunGrid(const std::vector<FaultKind>& kinds, size_t count, uint32_t seed) {
    StartBench();
    std::mt19937 rng(seed);
    std::map<size_t, size_t> faultAt;  // points measured -> kind
    while (faultAt.size() < count)
        faultAt[std::uniform_int_distribution<size_t>(1, 23)(rng)] =
            std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng);
    std::set<size_t> done;
    ui_.onDoEvents = [&] {
        if (!ui_.lastWaitBox) return;
        const size_t points = ui_.lastWaitBox->statuses.size();
        auto it = faultAt.find(points);
        if (it == faultAt.end() || done.count(points)) return;
        done.insert(points);
        host_.WithLock([&] { kinds[it->second](host_.FaultsOf(meterPath_)); });
    };
    const bool ok = plan_.Measure();
    ui_.onDoEvents = nullptr;
    const auto lines = DataLines();
    if (ok) {
        EXPECT_EQ(lines.size(), 25u);
    } else {
        // A clear failure that names the meter, the points before it kept.
        EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
        EXPECT_NE(plan_.ErrMsg().find("計測器"), std::string::npos) << plan_.ErrMsg();
        EXPECT_GE(lines.size(), faultAt.begin()->first);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const double x = 100 + 100.0 * static_cast<double>(i % 5);
        const double y = -400 + 100.0 * static_cast<double>(i / 5);
        const std::string want = FormatNumber(0.1 * static_cast<double>(i % 5)) + "," +
                                 FormatNumber(0.1 * static_cast<double>(i / 5)) + ",";
        EXPECT_EQ(lines[i].rfind(want, 0), 0u);
        double v = 0;
        EXPECT_TRUE(ParseNumber(lines[i].substr(want.size()), v));
        EXPECT_DOUBLE_EQ(v, Code(x, y)) << "point " << i;
    }
    return ok;
}

TEST_F(LineFaultsOnBench, StaleLateExtraAndEmptyLinesAtRandomPoints) {
    RunGrid({kStale, kLate, kExtra, kEmpty, kTwo}, 6, 20261213);
}

// Faults the meter can sort out by itself: the run completes, every reading
// at its own point.
TEST_F(LineFaultsOnBench, LateEmptyAndDoubledAnswersAreSortedOut) {
    EXPECT_TRUE(RunGrid({kLate, kEmpty, kTwo}, 4, 7)) << plan_.ErrMsg();
}

// A meter that writes a unit in Shift_JIS after its values, or a byte that
// is no Shift_JIS text: the run goes on, and the data file holds the bytes as
// the meter sent them (the odd byte is logged once).
void LineFaultsOnBench::RunWithSuffix(const std::string& suffix) {
    StartBench(suffix);
    plan_.SetAxis(1, nullptr);
    ASSERT_TRUE(plan_.Measure()) << plan_.ErrMsg();
    const std::string bytes = ReadWholeFile(data_);
    size_t count = 0;
    for (size_t at = bytes.find(suffix + "\r\n"); at != std::string::npos;
         at = bytes.find(suffix + "\r\n", at + 1))
        ++count;
    EXPECT_EQ(count, 5u) << bytes;
}

TEST_F(LineFaultsOnBench, ShiftJisUnitAfterTheValues) {
    RunWithSuffix("\x82\x6C\x82\x75");  // "ＭＶ"
    EXPECT_NE(test::ReadLines(data_).size(), 0u);
}

TEST_F(LineFaultsOnBench, ByteThatIsNoShiftJisText) {
    RunWithSuffix("\xFF");
    size_t said = 0;
    for (const std::string& l : ui_.logLines)
        said += l.find("Shift_JIS として読めないバイト") != std::string::npos;
    EXPECT_EQ(said, 1u);
}

}  // namespace

namespace {

// Every data line holds, after its positions, values that are the code of
// the stage position written in it: a value measured elsewhere, or a line
// nobody asked for, shows. The lines are the grid's points in order from
// the first (a run that failed ends early, never skips).
// pitch: in pulses of 1 µm.
void ExpectEveryValueAtItsPoint(const std::vector<std::string>& lines, int perRow, int values,
                                int pitch = 100) {
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("data line " + std::to_string(i + 1) + ": " + lines[i].substr(0, 80));
        const double col = static_cast<double>(i % static_cast<size_t>(perRow));
        const double row = static_cast<double>(i / static_cast<size_t>(perRow));
        // The positions written: the grid's point of this line.
        const size_t c1 = lines[i].find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : lines[i].find(',', c1 + 1);
        ASSERT_NE(c2, std::string::npos);
        double px = 0, py = 0;
        ASSERT_TRUE(ParseNumber(lines[i].substr(0, c1), px));
        ASSERT_TRUE(ParseNumber(lines[i].substr(c1 + 1, c2 - c1 - 1), py));
        ASSERT_NEAR(px, 0.001 * pitch * col, 1e-9);
        ASSERT_NEAR(py, 0.001 * pitch * row, 1e-9);
        const double x = 100 + pitch * col;
        const double y = -400 + pitch * row;
        std::string rest = lines[i].substr(c2 + 1);
        int count = 0;
        for (size_t from = 0; from <= rest.size(); ++count) {
            const size_t comma = std::min(rest.find(',', from), rest.size());
            double v = 0;
            ASSERT_TRUE(ParseNumber(rest.substr(from, comma - from), v));
            ASSERT_DOUBLE_EQ(v, Code(x, y)) << "value " << count;
            from = comma + 1;
        }
        EXPECT_EQ(count, values);
    }
}

// One fault of the list: which line, what, after which points.
struct LineCase {
    const char* name;
    Timing timing;
    bool onMeter;
    std::function<void(sim::Faults&)> fault;
    std::vector<size_t> after;  // points measured when the fault is set
    int perAxis;                // grid points per axis
    bool completes;
    const char* failure;  // part of the failure message (when it fails)
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

Timing SlowMeter(double latencyMs) {
    Timing t;
    t.meterLatencyMs = latencyMs;
    t.fast = 1000;  // a pitch takes 0.1 s: less than the meter's answer time
    t.slow = 1000;
    return t;
}

Timing CutOffTiming(int32_t retries) {
    Timing t = Realistic();
    t.meterTimeOut = 2;
    t.retries = retries;
    return t;
}

Timing LongAnswer() {
    Timing t = Realistic();
    t.meterTimeOut = 2;
    t.values = 250;  // 4.25 KB: 4.4 s on the wire at 9600 baud
    return t;
}

// The second half of the next answer 3 s after the first.
const FaultKind kRestThreeSecondsLate = [](sim::Faults& f) {
    f.cutAnswer = 1;
    f.cutRestMs = 3000;
};

class LineCases : public LineFaultsOnBench, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCases, EveryReadingAtItsPointOrAClearFailure) {
    const LineCase& c = GetParam();
    StartBench({}, c.timing);
    const double range = 0.1 * (c.perAxis - 1);
    plan_.SetRange(0, range);
    plan_.SetRange(1, range);
    const std::string path = c.onMeter ? meterPath_ : stagePath_;
    std::set<size_t> done;
    ui_.onDoEvents = [&] {
        if (!ui_.lastWaitBox) return;
        const size_t points = ui_.lastWaitBox->statuses.size();
        if (done.count(points) ||
            std::find(c.after.begin(), c.after.end(), points) == c.after.end())
            return;
        done.insert(points);
        host_.WithLock([&] { c.fault(host_.FaultsOf(path)); });
    };
    const bool ok = plan_.Measure();
    ui_.onDoEvents = nullptr;
    const auto lines = DataLines();
    EXPECT_EQ(ok, c.completes) << plan_.ErrMsg();
    if (ok) {
        EXPECT_EQ(lines.size(), static_cast<size_t>(c.perAxis * c.perAxis));
    } else {
        EXPECT_NE(plan_.ErrMsg().find(c.failure), std::string::npos) << plan_.ErrMsg();
        // Every point before the first fault is kept.
        if (!c.after.empty()) {
            EXPECT_GE(lines.size() + 1, c.after.front()) << plan_.ErrMsg();
        }
    }
    ExpectEveryValueAtItsPoint(lines, c.perAxis, c.timing.values);
}

INSTANTIATE_TEST_SUITE_P(
    PlanXY, LineCases,
    ::testing::Values(
        // The ready answer that ends a move comes 1.1 s late (time-out 1 s),
        // overtaken by the answers to the polls after it, so that it arrives
        // during the next move: it is passed over, not taken for the answer
        // to a poll of that move.
        LineCase{"LateReadyAnswer",
                 Realistic(),
                 false,
                 [](sim::Faults& f) {
                     f.lateAnswer = 1;
                     f.lateMs = 1100;
                     f.lateOnly = "R\r\n";
                     f.lateOutOfOrder = true;
                 },
                 {2, 7, 12},
                 4,
                 true,
                 ""},
        // The second half of a reading comes 3 s after the first (time-out
        // 2 s): the reading is asked again once the rest is in.
        LineCase{"CutOffAnswerIsAskedAgain",
                 CutOffTiming(1),
                 true,
                 kRestThreeSecondsLate,
                 {3},
                 3,
                 true,
                 ""},
        // ... and without re-sends the run fails saying so.
        LineCase{"CutOffAnswerWithoutResendFails",
                 CutOffTiming(0),
                 true,
                 kRestThreeSecondsLate,
                 {3},
                 3,
                 false,
                 "行の区切りの前で時間切れ"},
        // An answer of 250 values that takes 4.4 s on the wire (time-out
        // 2 s): read whole as long as it keeps coming.
        LineCase{
            "AnswerOfSeveralKilobytes", LongAnswer(), true, [](sim::Faults&) {}, {}, 1, true, ""},
        // A meter that answers 0.3 s after its command sends one line nobody
        // asked for 0.45 s after it: the run fails at that point, and no
        // value after it stands in the file.
        LineCase{"UnaskedLineFromASlowMeter",
                 SlowMeter(300),
                 true,
                 [](sim::Faults& f) {
                     f.extraLine = 1;
                     f.extraDelayMs = 450;
                 },
                 {4},
                 3,
                 false,
                 "計測器"},
        // An old line just after the command, the real answer 0.2 s later.
        LineCase{"StaleLineJustAfterTheCommand",
                 SlowMeter(200),
                 true,
                 [](sim::Faults& f) {
                     f.staleLine = 1;
                     f.staleLeadMs = 1;
                 },
                 {5},
                 3,
                 false,
                 "計測器"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Random line faults over a whole grid, on both lines: each weighted kind is
// set, with its probability, at the first pass after each point.
struct WeightedFault {
    double perPoint;
    FaultKind fault;
};

const FaultKind kLateReady = [](sim::Faults& f) {
    f.lateAnswer = 1;
    f.lateMs = 1300;
    f.lateOnly = "R\r\n";
    f.lateOutOfOrder = true;
};
const FaultKind kSplit = [](sim::Faults& f) { f.splitAnswer = 1; };
const FaultKind kCut = [](sim::Faults& f) {
    f.cutAnswer = 1;
    f.cutRestMs = 1500;  // past the time-out of 1 s
};
const FaultKind kStaleFirst = [](sim::Faults& f) {
    f.staleLine = 1;
    f.staleLeadMs = 0;
};
const FaultKind kExtraLater = [](sim::Faults& f) {
    f.extraLine = 1;
    f.extraDelayMs = 30;
};

class RandomLineFaults : public LineFaultsOnBench {
  protected:
    // True when the run completed; either way every data line is checked.
    // pitch: in pulses of 1 µm.
    bool Run(int perAxis, int pitch, uint32_t seed, const std::vector<WeightedFault>& stage,
             const std::vector<WeightedFault>& meter) {
        // The fastest line the bench has: the run's time goes to the faults.
        Timing fast;
        fast.baud = 921600;
        fast.stageLatencyMs = 0.2;
        fast.meterLatencyMs = 0.2;
        StartBench({}, fast);
        for (int s = 0; s < 2; ++s) {
            plan_.SetPitch(s, 0.001 * pitch);
            plan_.SetRange(s, 0.001 * pitch * (perAxis - 1));
        }
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> roll(0, 1);
        size_t seen = 0;
        ui_.onDoEvents = [&] {
            if (!ui_.lastWaitBox || ui_.lastWaitBox->statuses.size() == seen) return;
            seen = ui_.lastWaitBox->statuses.size();
            for (const auto& line : {std::pair{stagePath_, &stage}, {meterPath_, &meter}})
                for (const WeightedFault& k : *line.second)
                    if (roll(rng) < k.perPoint) {
                        ++faults_;
                        host_.WithLock([&] { k.fault(host_.FaultsOf(line.first)); });
                    }
        };
        const bool ok = plan_.Measure();
        ui_.onDoEvents = nullptr;
        const auto lines = DataLines();
        if (ok) {
            EXPECT_EQ(lines.size(), static_cast<size_t>(perAxis * perAxis));
        } else {
            // A clear failure: the plan's tag, the device and the point.
            EXPECT_EQ(plan_.ErrMsg().rfind("[CPlanXY_Measure] ", 0), 0u) << plan_.ErrMsg();
            EXPECT_NE(plan_.ErrMsg().find("測定点"), std::string::npos) << plan_.ErrMsg();
        }
        ExpectEveryValueAtItsPoint(lines, perAxis, 1, pitch);
        return ok;
    }
    int faults_ = 0;
};

// 101 x 101 points a pulse apart (short moves keep the run short). On the
// controller's line about one answer in a hundred comes stale, split, after
// an empty line or with an unasked line after it, and now and then one comes
// late, cut past its time-out or doubled (each of those costs a time-out or
// two); on the meter's line the same, but for the lines nobody asked for.
// The run completes, or fails naming the point, with every reading in the
// file at its point.
TEST_F(RandomLineFaults, GridOfTenThousandPoints) {
    const std::vector<WeightedFault> stage = {
        {0.006, kStale}, {0.006, kExtra},      {0.006, kEmpty}, {0.006, kSplit},
        {0.0002, kLate}, {0.0002, kLateReady}, {0.0002, kTwo},  {0.0002, kCut}};
    const std::vector<WeightedFault> meter = {
        {0.005, kEmpty}, {0.005, kSplit}, {0.0002, kLate}, {0.0002, kTwo}, {0.0002, kCut}};
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers every exchange costs several times more CPU; a
    // quarter of the grid keeps the run within the suite's time limit there.
    constexpr int32_t kSide = 51;
#else
    constexpr int32_t kSide = 101;
#endif
    Run(kSide, 1, 20261213, stage, meter);
    EXPECT_GT(faults_, kSide * kSide / 200);
}

// Every kind on both lines at about one exchange in a hundred, several seeds:
// each run completes or fails naming the meter and the point, and no value
// in the file is foreign or misplaced.
TEST_F(RandomLineFaults, EveryKindOnBothLinesSeveralSeeds) {
    const std::vector<WeightedFault> all = {
        {0.003, kStale}, {0.003, kStaleFirst}, {0.003, kExtra}, {0.003, kExtraLater},
        {0.003, kEmpty}, {0.003, kSplit},      {0.0015, kLate}, {0.0015, kLateReady},
        {0.0015, kTwo},  {0.0015, kCut}};
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TearDown();
        SetUp();
        faults_ = 0;
        Run(31, 100, seed, all, all);
        EXPECT_GT(faults_, 0);
    }
}

}  // namespace

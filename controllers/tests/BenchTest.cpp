// The drivers against the simulated controllers over real pseudo-terminals:
// connection tests, moves, home returns, stops, speeds, memory switches,
// inputs, outputs and trigger, and the line going bad in the middle of a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CStagesList.h"
#include "ComPort.h"
#include "OsServices.h"
#include "PvTestSupport.h"
#include "Record.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "SimPV520.h"

using namespace orv;
using namespace orv::test;

namespace {

constexpr int32_t kCom = 5;

template <class Ctl, class Sim>
class Bench {
  public:
    Bench() {
        sim = std::make_shared<Sim>();
        path = host.Add(sim, 9600);
        host.WithLock([&] { host.FaultsOf(path).latencyMs = 1; });
        host.Start();
        SetComDevicePath(kCom, path);
        ctl = std::make_unique<Ctl>();
        ctl->SetPortNumber(kCom);
        if constexpr (std::is_same_v<Ctl, CPV520>) ctl->SetConnectSettleMs(50);
    }
    ~Bench() {
        ctl.reset();
        host.Stop();
        SetComDevicePath(kCom, "");
    }
    bool Connect() {
        std::string message;
        const bool ok = ctl->ConnectTest(message);
        EXPECT_TRUE(ok) << message;
        return ok;
    }
    void WithFaults(const std::function<void(sim::Faults&)>& fn) {
        host.WithLock([&] { fn(host.FaultsOf(path)); });
    }
    std::vector<std::string> Rejected() { return sim->Rejected(); }

    UiScope ui;
    sim::SimHost host;
    std::shared_ptr<Sim> sim;
    std::string path;
    std::unique_ptr<Ctl> ctl;
};

using Bench120 = Bench<CPV120, sim::SimPV120>;
using Bench520 = Bench<CPV520, sim::SimPV520>;

template <class B>
void MovesAndReadBack() {
    B b;
    ASSERT_TRUE(b.Connect());
    auto& c = *b.ctl;
    c.Axis(1)->SetStepPerPulse(0.5);
    c.Axis(2)->SetReverseOrigin(true);
    ASSERT_TRUE(c.Axis(1)->SetSpeedLevel(5));
    ASSERT_TRUE(c.Axis(2)->SetSpeedLevel(5));

    EXPECT_TRUE(c.Move(300, -200)) << c.ErrMsg();
    int32_t p1 = 0, p2 = 0;
    ASSERT_TRUE(c.GetPosition(p1, p2));
    EXPECT_EQ(p1, 300);
    EXPECT_EQ(p2, -200);
    EXPECT_EQ(b.sim->Position(2), 200);  // the controller counts the other way

    EXPECT_TRUE(c.MoveAByUnit(50.25, 10)) << c.ErrMsg();  // 100.5 pulses: 100
    EXPECT_EQ(c.Axis(1)->GetPosition(), 100);
    EXPECT_DOUBLE_EQ(c.Axis(1)->GetPositionByUnit(), 50);
    EXPECT_EQ(c.Axis(2)->GetPosition(), 10);

    EXPECT_TRUE(c.Axis(1)->MoveByUnit(-25)) << c.Axis(1)->ErrMsg();
    EXPECT_TRUE(c.Axis(2)->MoveA(-40)) << c.Axis(2)->ErrMsg();
    double u1 = 0, u2 = 0;
    ASSERT_TRUE(c.GetPositionByUnit(u1, u2));
    EXPECT_DOUBLE_EQ(u1, 25);
    EXPECT_DOUBLE_EQ(u2, -40);

    EXPECT_TRUE(c.ResetPosition());
    ASSERT_TRUE(c.GetPosition(p1, p2));
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
    EXPECT_TRUE(c.Axis(2)->MoveAByUnit(7));
    EXPECT_TRUE(c.Axis(2)->ResetPosition());
    EXPECT_EQ(c.Axis(2)->GetPosition(), 0);
    EXPECT_FALSE(c.IsBusy());
    EXPECT_EQ(b.Rejected(), std::vector<std::string>{});
}

// A ready answer that comes after its poll's time-out, overtaken by the
// answers to the polls after it: it is passed over, never taken for the
// answer to a poll sent while the axis moves.
template <class B>
void LateReadyAnswerIsNotALaterPollsAnswer() {
    B b;
    ASSERT_TRUE(b.Connect());
    b.WithFaults([](sim::Faults& f) {
        f.lateAnswer = 1;
        f.lateMs = 1300;
        f.lateOnly = "R\r\n";
        f.lateOutOfOrder = true;
    });
    EXPECT_TRUE(b.ctl->IsBusy());  // its answer misses the time-out of 1 s
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));
    ASSERT_TRUE(b.ctl->Axis(1)->DriveStart(100000));
    const int64_t until = TickCountMs() + 1500;
    int polls = 0;
    while (TickCountMs() < until) {
        const bool busy = b.ctl->IsBusy();
        if (b.sim->Busy()) {
            EXPECT_TRUE(busy) << "poll " << polls;
        }
        ++polls;
    }
    EXPECT_GT(polls, 1);
    b.ctl->Axis(1)->DriveStop(true);
}

TEST(BenchPv120, LateReadyAnswerIsNotALaterPollsAnswer) {
    LateReadyAnswerIsNotALaterPollsAnswer<Bench120>();
}
TEST(BenchPv520, LateReadyAnswerIsNotALaterPollsAnswer) {
    LateReadyAnswerIsNotALaterPollsAnswer<Bench520>();
}

TEST(BenchPv120, MovesInPulsesAndUnitsWithReadBack) {
    MovesAndReadBack<Bench120>();
}
TEST(BenchPv520, MovesInPulsesAndUnitsWithReadBack) {
    MovesAndReadBack<Bench520>();
}

TEST(BenchPv120, ConnectionTestSendsDivisionsAndReportsEachFailure) {
    {
        Bench120 b;
        b.ctl->Axis(2)->SetDivisionCount(2);
        ASSERT_TRUE(b.Connect());
        b.ctl->IsBusy();  // a query after the division lines: they have arrived
        EXPECT_EQ(b.sim->Division(1), 10);
        EXPECT_EQ(b.sim->Division(2), 2);
    }
    {
        Bench120 b;
        b.WithFaults([](sim::Faults& f) { f.noAnswer = 5; });
        std::string message;
        EXPECT_FALSE(b.ctl->ConnectTest(message));
        EXPECT_EQ(message, "機器から応答がありません。");
    }
    {
        Bench120 b;
        b.WithFaults([](sim::Faults& f) { f.garbage = 1; });
        std::string message;
        EXPECT_FALSE(b.ctl->ConnectTest(message));
        EXPECT_EQ(message, "機器からの応答が'R'(準備可)ではありません。");
    }
    {
        Bench120 b;
        SetComDevicePath(kCom, "/dev/orvalis-no-such-port");
        std::string message;
        EXPECT_FALSE(b.ctl->ConnectTest(message));
        EXPECT_EQ(message,
                  "COMポートのOPENに失敗しました。 (COM5 = /dev/orvalis-no-such-port: No such file "
                  "or directory)");
    }
}

TEST(BenchPv520, ConnectionTestReadsSwitchesAndReportsEachFailure) {
    {
        Bench520 b;
        b.sim->SetSwitch(33, "-60");  // ORG2(OFFSET)
        ASSERT_TRUE(b.Connect());
        EXPECT_EQ(b.ctl->MemorySwitches().size(), 57u);
        EXPECT_EQ(b.ctl->Axis520(2)->OriginOffset(), -60);
        EXPECT_EQ(b.ctl->MEMSW(4), "OFF");  // set by the test itself
        EXPECT_EQ(b.sim->Switches()[4], "OFF");
    }
    {
        Bench520 b;
        b.WithFaults([](sim::Faults& f) { f.noAnswer = 1; });  // the first query only
        ASSERT_TRUE(b.Connect());
    }
    {
        Bench520 b;
        b.WithFaults([](sim::Faults& f) { f.noAnswer = 2; });
        std::string message;
        EXPECT_FALSE(b.ctl->ConnectTest(message));
        EXPECT_EQ(message, "機器から応答がありません。");
    }
    {
        Bench520 b;
        b.WithFaults([](sim::Faults& f) { f.garbage = 2; });
        std::string message;
        EXPECT_FALSE(b.ctl->ConnectTest(message));
        EXPECT_EQ(message, "機器からの応答が'R'(準備可)ではありません。");
    }
}

TEST(BenchPv120, HomeReturnWithOneAxisReversedRunsOneAfterTheOther) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    b.sim->Place(1, 300, 300);
    b.sim->Place(2, -200, 5);
    b.ctl->Axis(1)->SetReverseOrigin(true);
    EXPECT_TRUE(b.ctl->ReturnH()) << b.ctl->ErrMsg();
    EXPECT_EQ(b.sim->LastHomeSearch(1), 1);
    EXPECT_EQ(b.sim->LastHomeSearch(2), -1);
    const auto lines = b.sim->Received();
    const auto h2 = std::find(lines.begin(), lines.end(), "H:2");
    const auto h1 = std::find(lines.begin(), lines.end(), "H:1+");
    ASSERT_NE(h2, lines.end());
    ASSERT_NE(h1, lines.end());
    EXPECT_LT(h2, h1);
    int32_t p1 = -1, p2 = -1;
    ASSERT_TRUE(b.ctl->GetPosition(p1, p2));
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
}

TEST(BenchPv520, HomeReturnAtHomeSpeedWithOriginOffset) {
    Bench520 b;
    b.sim->SetSwitch(29, "100");  // ORG1(OFFSET)
    ASSERT_TRUE(b.Connect());
    b.sim->Place(1, 500, 500);
    b.ctl->Axis(2)->SetReverseOrigin(true);
    EXPECT_TRUE(b.ctl->ReturnH()) << b.ctl->ErrMsg();
    EXPECT_DOUBLE_EQ(b.sim->MechanicalPosition(1), 100);
    EXPECT_EQ(b.sim->LastHomeSearch(2), 1);
    EXPECT_EQ(b.ctl->Axis(1)->GetPosition(), 0);
    EXPECT_EQ(b.ctl->Axis(1)->GetSpeedLevel(), 0);
    EXPECT_EQ(b.sim->Speed(2), (sim::PvSimSpeed{2000, 20000, 200}));
}

template <class B>
void JogAndStop() {
    B b;
    ASSERT_TRUE(b.Connect());
    auto& c = *b.ctl;
    ASSERT_TRUE(c.Axis(1)->SetSpeedLevel(2));  // 1000 pulses/s
    EXPECT_TRUE(c.Axis(1)->MoveStart("+"));
    SleepMs(100);
    EXPECT_TRUE(c.IsBusy());
    EXPECT_TRUE(c.Axis(1)->DriveStop(false)) << c.Axis(1)->ErrMsg();
    const int32_t at = c.Axis(1)->GetPosition();
    EXPECT_GT(at, 20);
    EXPECT_LT(at, 2000);
    EXPECT_FALSE(b.sim->Busy());

    EXPECT_TRUE(c.Axis(2)->MoveStart("-"));
    SleepMs(50);
    EXPECT_TRUE(c.DriveStop(true)) << c.ErrMsg();
    EXPECT_LT(c.Axis(2)->GetPosition(), 0);
    EXPECT_EQ(c.Status(), 0);
}

TEST(BenchPv120, JogAndStop) {
    JogAndStop<Bench120>();
}
TEST(BenchPv520, JogAndStop) {
    JogAndStop<Bench520>();
}

// An axis tells how long a move takes (the run estimate counts on it) once
// the connection test has timed the line: the ramp and top speed of its
// speed table, and the line's share. A move of the simulated stage then
// takes about that long, short (never at top speed) or long. The moves are
// slow (ramps of 0.2 s to 1000 pulses/s), so that their time is the
// stage's, not the machine's.
template <class B>
void MovesTakeWhatTheAxisSays() {
    B b;
    pv::PvAxis* axis = b.ctl->Axis(1);
    EXPECT_LT(axis->MoveSeconds(1000, 5), 0);  // nothing known of the line yet
    ASSERT_TRUE(b.Connect());
    axis->SetSpeedLevelData(5, 100, 1000, 200);
    ASSERT_TRUE(axis->SetSpeedLevel(5));
    // A busy machine only lengthens a move, never shortens it: an estimate too long shows in
    // every try, one too short only if even the quickest of a few tries beats it.
    for (const int32_t pulses : {150, -1000}) {
        const double told = axis->MoveSeconds(pulses, 5);
        double quickest = 1e9;
        for (int attempt = 0; attempt < 5 && quickest > 1.25 * told; ++attempt) {
            if (attempt > 0) {
                ASSERT_TRUE(axis->Move(-pulses)) << axis->ErrMsg();
            }
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(axis->Move(pulses)) << axis->ErrMsg();
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LE(told, 1.25 * took) << pulses << " pulses";
            quickest = std::min(quickest, took);
        }
        EXPECT_LE(quickest, 1.25 * told) << pulses << " pulses";
    }
    EXPECT_EQ(b.Rejected(), std::vector<std::string>{});
}

TEST(BenchPv120, MovesTakeWhatTheAxisSays) {
    MovesTakeWhatTheAxisSays<Bench120>();
}
TEST(BenchPv520, MovesTakeWhatTheAxisSays) {
    MovesTakeWhatTheAxisSays<Bench520>();
}

TEST(BenchPv120, SpeedLevelsReachTheController) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    for (int32_t level = 0; level <= 5; ++level) {
        ASSERT_TRUE(b.ctl->Axis(2)->SetSpeedLevel(level));
        const pv::SpeedTriple t = b.ctl->Axis(2)->SpeedLevelData(level);
        b.ctl->IsBusy();  // a query after the speed line: it has arrived
        EXPECT_EQ(b.sim->Speed(2), (sim::PvSimSpeed{t.slow, t.fast, t.rate})) << level;
    }
    // A triple the controller refuses is not sent at all.
    b.ctl->Axis(2)->SetSpeedLevelData(4, 100, 30000, 0);
    EXPECT_FALSE(b.ctl->Axis(2)->SetSpeedLevel(4));
    EXPECT_EQ(b.Rejected(), std::vector<std::string>{});
}

TEST(BenchPv520, MemorySwitchesRoundTrip) {
    Bench520 b;
    ASSERT_TRUE(b.Connect());
    auto& c = *b.ctl;
    c.Axis(1)->SetSpeedLevelData(3, 1500, 250000, 80);
    c.Axis520(2)->SetOriginOffset(42);
    c.LetMEMSW(5, "HI");  // TRG LEV
    ASSERT_TRUE(c.Axis(1)->SetDeviceParam()) << c.ErrMsg();
    ASSERT_TRUE(c.ReadSettingsFromDevice());
    EXPECT_EQ(c.MEMSW(36), "1500");
    EXPECT_EQ(c.MEMSW(37), "250000");
    EXPECT_EQ(c.MEMSW(38), "80");
    EXPECT_EQ(c.MEMSW(5), "HI");
    EXPECT_EQ(c.MEMSW(32), "42");
    EXPECT_EQ(b.sim->Switches(), c.MemorySwitches());

    // A value the controller refuses leaves its switches as they were.
    c.LetMEMSW(3, "SOMETIMES");
    ASSERT_TRUE(c.WriteSettingsToDevice());
    ASSERT_TRUE(c.ReadSettingsFromDevice());
    EXPECT_EQ(c.MEMSW(3), "PC");
    EXPECT_EQ(b.Rejected().size(), 1u);

    ASSERT_TRUE(c.InitSettingsOfDevice());
    EXPECT_EQ(c.MemorySwitches(), sim::SimPV520::FactorySwitches());
    EXPECT_EQ(c.Axis520(2)->OriginOffset(), 0);
    ASSERT_TRUE(c.SetDriveSpeedToMEMSW());
    EXPECT_EQ(c.Axis(1)->SpeedLevelData(3), (pv::SpeedTriple{1000, 5000, 50}));
}

TEST(BenchPv520, InputsOutputsAndTrigger) {
    Bench520 b;
    ASSERT_TRUE(b.Connect());
    auto& c = *b.ctl;
    b.sim->SetInputs(0b101);
    EXPECT_EQ(c.GetIOStatus(), 5);
    EXPECT_TRUE(c.GetIOStatusEx(3));
    EXPECT_FALSE(c.GetIOStatusEx(2));
    EXPECT_TRUE(c.SetIOStatusEx(8, true));
    EXPECT_TRUE(c.SetIOStatusEx(2, true));
    c.GetIOStatus();
    EXPECT_EQ(b.sim->Outputs(), 130);

    IAxisTrigger* t = As<IAxisTrigger>(c.Axis(1));
    ASSERT_TRUE(t->SetSpeedLevel(5));
    EXPECT_TRUE(c.TriggerOut());
    EXPECT_TRUE(c.SetTrigger(true, 0, 0, 100));
    EXPECT_TRUE(t->MoveByUnitEx(1000));
    EXPECT_TRUE(t->WaitNotBusy()) << t->ErrMsg();
    EXPECT_TRUE(c.SetTrigger(false, 0, 0, 100));
    EXPECT_TRUE(t->Move(-1000));
    EXPECT_EQ(b.sim->TriggerCount(), 11);

    // The controller's spreadsheet column waits for the inputs it is told.
    RecordingPlan plan;
    b.sim->SetInputs(0);
    b.ui.ui.onDoEvents = [&] { b.sim->SetInputs(0b11); };
    As<IAxisExcel>(b.ctl.get())->DoCommand(std::string("OL8,?HAND 1 2,O0"), &plan);
    EXPECT_EQ(plan.calls.back(), "hide");
    c.GetIOStatus();
    EXPECT_EQ(b.sim->Outputs(), 0);
}

TEST(BenchPv120, StopTimeOutStopsTheAxes) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    b.ctl->SetStopTimeOut(1);
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));  // 1000 pulses/s: 100 s for this
    EXPECT_FALSE(b.ctl->Axis(1)->Move(100000));
    EXPECT_EQ(b.ctl->Axis(1)->ErrMsg(), "停止待ち時間内に駆動が終わらないため、非常停止しました。");
    EXPECT_FALSE(b.ctl->IsBusy());
    EXPECT_LT(b.sim->Position(1), 5000);
}

TEST(BenchPv120, ControllerFallingSilentMidMoveEndsAtTheStopTimeOut) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    b.ctl->SetStopTimeOut(2);
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));
    bool silenced = false;
    b.ui.ui.onDoEvents = [&] {
        if (!silenced) b.WithFaults([](sim::Faults& f) { f.noAnswer = 1000; });
        silenced = true;
    };
    EXPECT_FALSE(b.ctl->Axis(1)->Move(100000));
    EXPECT_EQ(b.ctl->Axis(1)->ErrMsg(), "停止待ち時間内に駆動が終わらないため、非常停止しました。");
    // It still heard the stop (which is on its way when the call returns).
    const int64_t until = TickCountMs() + 2000;
    while (b.sim->Busy() && TickCountMs() < until)
        SleepMs(10);
    EXPECT_FALSE(b.sim->Busy());
}

TEST(BenchPv520, CancelDuringTheWaitStopsWithDeceleration) {
    Bench520 b;
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(b.ctl->Axis(2)->SetSpeedLevel(3));  // 5000 pulses/s at most
    const int64_t start = TickCountMs();
    b.ui.ui.onDoEvents = [&] {
        if (TickCountMs() - start > 150) gCancelRequested = true;
    };
    EXPECT_FALSE(b.ctl->Axis(2)->Move(50000));
    EXPECT_EQ(b.ctl->Axis(2)->ErrMsg(), "駆動を中止しました。");
    EXPECT_FALSE(b.sim->Busy());
    const int32_t at = b.sim->Position(2);
    EXPECT_GT(at, 0);
    EXPECT_LT(at, 5000);
    // The move back after the cancel is waited for as usual.
    EXPECT_TRUE(b.ctl->Axis(2)->MoveA(0)) << b.ctl->Axis(2)->ErrMsg();
    EXPECT_EQ(b.sim->Position(2), 0);
}

TEST(BenchPv520, PortVanishingUnderAMove) {
    Bench520 b;
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));
    bool gone = false;
    b.ui.ui.onDoEvents = [&] {
        if (!gone) b.WithFaults([](sim::Faults& f) { f.hangUp = true; });
        gone = true;
    };
    const int64_t start = TickCountMs();
    EXPECT_FALSE(b.ctl->Axis(1)->Move(100000));
    EXPECT_FALSE(b.ctl->Enabled());
    EXPECT_FALSE(b.ctl->Axis(1)->ErrMsg().empty());
    EXPECT_LT(TickCountMs() - start, 30000);  // not the full stop time-out of 60 s
}

TEST(BenchPv120, GarbledStatusAnswerIsNoPosition) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    b.WithFaults([](sim::Faults& f) { f.garbage = 1; });
    int32_t p1 = 0, p2 = 0;
    EXPECT_FALSE(b.ctl->GetPosition(p1, p2));
    EXPECT_EQ(b.ctl->ErrMsg().rfind("機器からの応答が正しくありません。", 0), 0u);
    b.WithFaults([](sim::Faults& f) { f.staleLine = 1; });
    ASSERT_TRUE(b.ctl->Move(10, 0));
    EXPECT_TRUE(b.ctl->GetPosition(p1, p2));
    EXPECT_EQ(p1, 10);
}

// A stray "R" that waits on the port is no ready answer: the wait ends only
// when the controller itself says ready, with the axis at its target.
TEST(BenchPv120, StrayReadyByteIsNoAnswer) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));  // 1000 pulses/s: half a second
    int polls = 0;
    b.ui.ui.onDoEvents = [&] {
        if (++polls != 3) return;
        b.WithFaults([](sim::Faults& f) { f.inject = "R\r\n"; });
        SleepMs(30);  // it has arrived before the next poll goes out
    };
    EXPECT_TRUE(b.ctl->Axis(1)->Move(500)) << b.ctl->Axis(1)->ErrMsg();
    EXPECT_FALSE(b.sim->Busy());
    EXPECT_EQ(b.sim->Position(1), 500);
}

// The port object of a COM number is shared; a device lets go of it without
// closing it under another device that opened it.
TEST(BenchPv120, OtherDevicesOnThePortLeaveItOpen) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    auto works = [&] {
        int32_t p1 = 0, p2 = 0;
        return b.ctl->GetPosition(p1, p2) && b.ctl->COMObj()->PortOpen();
    };
    {
        CMeterRS dropped;  // created on COM1, moved to the controller's port, dropped
        dropped.SetPortNumber(kCom);
    }
    EXPECT_TRUE(works()) << b.ctl->ErrMsg();
    {
        CMeterRS moved;
        moved.SetPortNumber(kCom);
        moved.SetPortNumber(kCom + 1);
        moved.Disconnect();
    }
    EXPECT_TRUE(works()) << b.ctl->ErrMsg();
    {
        // Another set-up's controller, read from a file and dropped.
        CPV120 other;
        RecordReader in("\"COMPortNo\"," + std::to_string(kCom) + "\r\n\"[DeviceEnd]\",\"\"\r\n");
        ASSERT_TRUE(other.LoadFromFile(in)) << other.ErrMsg();
        other.Disconnect();
    }
    EXPECT_TRUE(works()) << b.ctl->ErrMsg();
    // Two devices that both opened the port: the first to let go leaves it
    // to the other.
    {
        CPV120 second;
        second.SetPortNumber(kCom);
        std::string message;
        ASSERT_TRUE(second.ConnectTest(message)) << message;
    }
    EXPECT_TRUE(works()) << b.ctl->ErrMsg();
    // The device that opened it closes it.
    b.ctl->Disconnect();
    EXPECT_FALSE(GetComPort(kCom)->PortOpen());
}

// A controller that falls silent: a stop pressed during the wait ends it as
// soon as a poll after the stop goes unanswered (emergency stop, the wait
// given up) instead of after the whole stop time-out; the next wait has a
// short limit of its own; a long wait says so in the log.
TEST(BenchPv120, DeadControllerWaitsAreBounded) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    b.ctl->SetStopTimeOut(4);
    b.ctl->SetDeadWaitLimitMs(300);
    ASSERT_TRUE(b.ctl->Axis(1)->SetSpeedLevel(2));
    const int64_t start = TickCountMs();
    bool silenced = false;
    b.ui.ui.onDoEvents = [&] {
        if (!silenced) b.WithFaults([](sim::Faults& f) { f.noAnswer = 1000000; });
        silenced = true;
        if (TickCountMs() - start > 1500) gCancelRequested = true;
    };
    EXPECT_FALSE(b.ctl->Axis(1)->Move(100000));
    const int64_t waited = TickCountMs() - start;
    EXPECT_EQ(b.ctl->Axis(1)->ErrMsg(),
              "駆動を中止しました。停止指令の後も機器から応答がないため、非常停止しました。");
    // Each unanswered poll waits its time-out (1 s), the next one goes out
    // when the first can no longer be answered (2 s after it): the stop is
    // seen at 3 s, the poll after it ends unanswered at 5 s; a wait started
    // again at the stop would end at 8 s.
    EXPECT_LT(waited, 6500);
    EXPECT_TRUE(b.ctl->NotAnswering());
    bool said = false;
    for (const std::string& l : b.ui.ui.logLines)
        said = said || l.find("コントローラの停止を待っています: 3 秒 / 4 秒") != std::string::npos;
    EXPECT_TRUE(said);

    // The way back to the start: not the whole stop time-out again.
    gCancelRequested = false;
    b.ui.ui.onDoEvents = nullptr;
    const int64_t back = TickCountMs();
    EXPECT_FALSE(b.ctl->Axis(1)->MoveA(0));
    EXPECT_LT(TickCountMs() - back, 4000);

    // It answers ready again: the mark goes.
    b.WithFaults([](sim::Faults& f) { f.noAnswer = 0; });
    EXPECT_TRUE(b.ctl->WaitNotBusy()) << b.ctl->ErrMsg();
    EXPECT_FALSE(b.ctl->NotAnswering());
}

// A catalogue section with one XY stage, as the stage file holds it.
CStagesList Catalogue(const std::string& cls) {
    const std::string text =
        "\"StageID\",\"XY-1\"\r\n\"Name\",\"XY stage\"\r\n\"AxesCount\",2\r\n"
        "\"DivisionCount\",2\r\n\"StepPerPulse\",0.5\r\n\"Unit\",\"mm\"\r\n"
        "\"HHS\",900\r\n\"HHF\",9000\r\n\"HHR\",90\r\n\"HLS\",100\r\n\"HLF\",100\r\n"
        "\"HLR\",0\r\n\"4S\",3000\r\n\"4F\",30000\r\n\"4R\",300\r\n"
        "\"HOFFSET\",120\r\n\"ReverseOriginPattern\",\"X\"\r\n\"ClassEnd\",\"\"\r\n";
    CStagesList list;
    RecordReader in(text);
    list.LoadData(in, cls);
    return list;
}

TEST(BenchPv520, StageFromTheCatalogueReachesTheMemorySwitches) {
    Bench520 b;
    ASSERT_TRUE(b.Connect());
    CStagesList list = Catalogue("CPV520");
    ASSERT_EQ(list.Count(), 2);
    for (int32_t n = 1; n <= 2; ++n)
        ASSERT_TRUE(list.SetStageInfoToAxisByListIndex(1, *b.ctl->Axis(n), false)) << list.ErrMsg();
    EXPECT_TRUE(b.ctl->Axis(1)->ReverseOrigin());
    EXPECT_FALSE(b.ctl->Axis(2)->ReverseOrigin());
    EXPECT_EQ(b.ctl->Axis(2)->StageID(), "XY-1");
    b.ctl->IsBusy();  // after the switch block: it has been taken in
    const std::vector<std::string> sw = b.sim->Switches();
    EXPECT_EQ(sw[25], "900");    // ORG1(S)
    EXPECT_EQ(sw[28], "120");    // ORG1(OFFSET)
    EXPECT_EQ(sw[32], "120");    // ORG2(OFFSET)
    EXPECT_EQ(sw[55], "30000");  // 2_SPEED4(F)
    EXPECT_EQ(b.Rejected(), std::vector<std::string>{});
    // Home return with the stage's offset, the reversed axis from the other side.
    EXPECT_TRUE(b.ctl->ReturnH());
    EXPECT_DOUBLE_EQ(b.sim->MechanicalPosition(1), -120);
    EXPECT_DOUBLE_EQ(b.sim->MechanicalPosition(2), 120);
}

TEST(BenchPv120, StageFromTheCatalogueSetsTheDivision) {
    Bench120 b;
    ASSERT_TRUE(b.Connect());
    CStagesList list = Catalogue("CPV120");
    for (int32_t n = 1; n <= 2; ++n)
        ASSERT_TRUE(list.SetStageInfoToAxisByListIndex(1, *b.ctl->Axis(n), false)) << list.ErrMsg();
    b.ctl->IsBusy();
    EXPECT_EQ(b.sim->Division(1), 2);
    EXPECT_EQ(b.sim->Division(2), 2);
    EXPECT_DOUBLE_EQ(b.ctl->Axis(2)->StepPerPulse(), 0.5);
}

}  // namespace

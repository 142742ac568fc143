// The PV-320 board and its axis against the simulated board: the calls that
// reach the library (transcripts), and what the stage does (behaviour).
#include <gtest/gtest.h>

#include <cmath>

#include "CPVU32.h"
#include "PvTestSupport.h"
#include "Record.h"
#include "UsbTranscript.h"

namespace orv {
namespace {

using Calls = std::vector<std::string>;

// Polls that a wait repeats as often as the clock allows.
const Calls kPolls = {"Tusbpmc_Get_LimitStatus", "Tusbpmc_Get_Status"};

// Each test gets a UI scope, a simulated USB bench with one PV-320 board as unit 0, and a CPVU32
// already connected to it. Open drains the calls the connection made, so each test's Take returns
// only that test's own calls.
struct Pv320Fixture : ::testing::Test {
    test::UiScope ui;
    sim::UsbBenchScope usb;
    std::shared_ptr<sim::SimPV320> board;
    CPVU32 c;

    // Axis 1 between -5000 and 50000, axis 2 between -8000 and 50000.
    void SetUp() override {
        std::array<sim::SimPmcAxisConfig, 2> axes;
        axes[0].minusLimit = -5000;
        axes[0].plusLimit = 50000;
        axes[1].minusLimit = -8000;
        axes[1].plusLimit = 50000;
        // The board is added as unit 0, which is the unit an unconfigured CPVU32 opens, as the
        // Device_Open(0) calls show.
        board = usb.bench->AddPV320(0, axes);
        Open();
    }
    void Open() {
        std::string msg;
        ASSERT_TRUE(c.ConnectTest(msg)) << msg;
        usb.port->Take();
    }
    // A(n) is axis n, where n is 1 or 2.
    CPVU32J& A(int n) { return *c.Axis(n); }
};

// Reconnecting replays the whole set-up. It opens the device, sends the switch and step settings
// (14 is the default switch code), then sends each axis's pulse output, encoder, slow-down and
// limit-mode calls, axis 0 before axis 1. Axis 2's encoder and pulse choices appear only in its
// own calls. 639 is the default limit word.
TEST_F(Pv320Fixture, OpeningWritesSwitchesAndBothAxesSettings) {
    c.Disconnect();
    EXPECT_EQ(usb.port->Take(), Calls{"Tusbpmc_Device_Close(0)"});
    A(2).SetEncoderType(1);
    A(2).SetEncoderMode(3);
    A(2).SetPulseType(1);
    std::string msg;
    ASSERT_TRUE(c.ConnectTest(msg));
    EXPECT_EQ(usb.port->Take(),
              (Calls{"Tusbpmc_Device_Open(0)", "Tusbpmc_Switch_Exchange(0,1)",
                     "Tusbpmc_Step_Exchange(0,14)", "Tusbpmc_Sel_Pout(0,0,0)",
                     "Tusbpmc_Sel_Encoder(0,0,0,0)", "Tusbpmc_Set_Slowdown(0,0,0,0)",
                     "Tusbpmc_Set_Limitmode(0,0,639)", "Tusbpmc_Sel_Pout(0,1,1)",
                     "Tusbpmc_Sel_Encoder(0,1,1,3)", "Tusbpmc_Set_Slowdown(0,1,0,0)",
                     "Tusbpmc_Set_Limitmode(0,1,639)"}));
}

// Each case must succeed and leave exactly its listed calls once the polls in skip are dropped; an
// empty skip compares every call, polls included. The cases run in order on the same board, so
// each one starts where the previous one left the axes. In Start_Control, direction -1 is the
// user's positive direction and 0 the negative one, and the fourth argument is 1 for a fixed
// amount and 0 for a continuous drive. In Stop_Control, the last argument is 1 for a decelerating
// stop and 0 for an emergency stop. Level 3's registers 1000, 5000, 51, 500 are the conversion of
// start 1000, top 5000 and a 100 ms ramp.
TEST_F(Pv320Fixture, OperationTranscripts) {
    struct Case {
        const char* what;
        std::function<bool()> op;
        Calls calls;
        Calls skip = kPolls;
    };
    const std::vector<Case> cases = {
        {"speed level 3",
         [&] { return A(1).SetSpeedLevel(3); },
         {"Tusbpmc_Set_Exec(0,0,1000,5000,51,500)"}},
        {"speed from memory",
         [&] { return A(2).SetSpeed(10, 20, 30, 40, true); },
         {"Tusbpmc_Set_Exec_X(0,1,10,20,30,40)"}},
        {"relative move", [&] { return A(1).Move(600); }, {"Tusbpmc_Start_Control(0,0,-1,1,600)"}},
        {"move back", [&] { return A(1).Move(-600); }, {"Tusbpmc_Start_Control(0,0,0,1,600)"}},
        {"start only", [&] { return A(2).MoveEx(-25); }, {"Tusbpmc_Start_Control(0,1,0,1,25)"}},
        {"continuous",
         [&] { return A(1).MoveStart("+") && A(1).DriveStop(false); },
         {"Tusbpmc_Start_Control(0,0,-1,0,1)", "Tusbpmc_Stop_Control(0,0,1)"}},
        {"emergency stop",
         [&] { return c.DriveStop(true); },
         {"Tusbpmc_Stop_Control(0,0,0)", "Tusbpmc_Stop_Control(0,1,0)"}},
        {"counter reset",
         [&] { return c.ResetPosition(); },
         {"Tusbpmc_Set_AddrCounter(0,0,0)", "Tusbpmc_Set_AddrCounter(0,1,0)"}},
        {"position",
         [&] {
             // This reads one counter per axis and makes no poll.
             int32_t a, b;
             return c.GetPosition(a, b);
         },
         {"Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Get_AddrCounter(0,1)"}},
        {"axis sync",
         [&] { return A(2).SetSync(true) && A(2).Synchronous(); },
         {"Tusbpmc_Set_Sync(0,1,1)"}},
        {"hold off",
         [&] { return A(1).SetHold(false) && !A(1).Hold(); },
         {"Tusbpmc_Hold_Off(0,0,1)"}},
        {"board sync",
         [&] { return c.SetSync(true) && c.SetSync(false); },
         {"Tusbpmc_Set_Unit(0,1)", "Tusbpmc_Set_Unit(0,0)"}},
        {"trigger",
         [&] { return c.SetTrigger(true, 1, 0, 250); },
         {"Tusbpmc_Trig_DataSet(0,250)", "Tusbpmc_Trig_Select(0,1,1,0)"}},
        {"trigger pulse", [&] { return c.TriggerOut(); }, {"Tusbpmc_Trig_Out(0)"}},
        {"limit switches",
         [&] {
             bool a, b, h;
             return A(1).GetLimitSwitchStatus(a, b, h);
         },
         {"Tusbpmc_Get_Status(0,0)"},
         {}},
        {"speed read",
         [&] {
             int32_t s, f, r;
             A(2).GetSpeed(s, f, r);
             return s == 125 && f == 250 && r == 0;
         },
         {"Tusbpmc_Get_PmcStatus(0,1)"}},
        {"settings read back",
         [&] { return c.ReadSettingsFromDevice(); },
         {"Tusbpmc_Get_StepSwitch(0)", "Tusbpmc_Get_LimitStatus(0,0)",
          "Tusbpmc_Get_LimitStatus(0,1)"},
         {}},
    };
    // The failure output includes all three ErrMsg texts, so a failing case shows whichever level
    // set its message.
    for (const Case& k : cases) {
        EXPECT_TRUE(k.op()) << k.what << ": " << c.ErrMsg() << A(1).ErrMsg() << A(2).ErrMsg();
        EXPECT_EQ(usb.port->Take(k.skip), k.calls) << k.what;
    }
}

TEST_F(Pv320Fixture, AbsoluteMovesCountFromTheBoardsCounterAndHonourReverse) {
    // The board counts down for the user's positive direction: -400 is +400.
    ASSERT_TRUE(A(1).Move(400));
    usb.port->Take();
    // MoveA reads the counter first and starts only the difference: 1000 − 400 = 600 in the
    // positive direction.
    ASSERT_TRUE(A(1).MoveA(1000));
    EXPECT_EQ(usb.port->Take(kPolls),
              (Calls{"Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Start_Control(0,0,-1,1,600)"}));
    EXPECT_EQ(A(1).GetPosition(), 1000);
    EXPECT_EQ(board->Counter(0), -1000);
    EXPECT_DOUBLE_EQ(board->Position(0), 1000);

    // Reversing axis 2 flips the board direction. A user +300 is started with direction 0 and
    // leaves the board at -300, while GetPosition reports 300.
    A(2).SetReverseOrigin(true);
    usb.port->Take();
    ASSERT_TRUE(A(2).Move(300));
    EXPECT_EQ(usb.port->Take(kPolls), Calls{"Tusbpmc_Start_Control(0,1,0,1,300)"});
    EXPECT_EQ(A(2).GetPosition(), 300);
    EXPECT_DOUBLE_EQ(board->Position(1), -300);
}

// An axis with a zero amount is not started, so only axis 2 shows a Start_Control.
TEST_F(Pv320Fixture, ControllerMovesBothAxesAndAZeroSizeStartsNothing) {
    ASSERT_TRUE(c.Move(0, 500));
    EXPECT_EQ(usb.port->Take(kPolls), Calls{"Tusbpmc_Start_Control(0,1,-1,1,500)"});
    int32_t p1 = 0, p2 = 0;
    ASSERT_TRUE(c.GetPosition(p1, p2));
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 500);
    // At 0.5 per pulse, 100 units on axis 1 are 200 pulses; axis 2 keeps a pitch of 1.
    A(1).SetStepPerPulse(0.5);
    ASSERT_TRUE(c.MoveAByUnit(100, 250));
    ASSERT_TRUE(c.GetPosition(p1, p2));
    EXPECT_EQ(p1, 200);
    EXPECT_EQ(p2, 250);
    // Move(0) of one axis starts nothing and ends when it stands.
    EXPECT_TRUE(A(1).Move(0));
}

// Each value is just outside its range: at most 16,777,215 pulses per drive, a constant speed of
// 1..8191, a trigger channel of 0 or 1, and a trigger interval of 1..65,535. 134217728 is also
// refused for the address counter. Every check fails before the library is called, so Take finds
// nothing.
TEST_F(Pv320Fixture, RangeChecksSendNothing) {
    EXPECT_FALSE(A(1).DriveStart(true, 1, 16777216, false));
    EXPECT_EQ(A(1).ErrMsg(),
              "[CPVU32J_DriveStart] 駆動量の指定可能範囲1～16,777,215を超えています。");
    EXPECT_FALSE(A(1).SetSpeed(1, 8192, 1, 1, false));
    EXPECT_EQ(A(1).ErrMsg(), "[CPVU32J_SetSpeed] 定速値の設定可能範囲1～8191を超えています。");
    EXPECT_FALSE(A(2).SetAddressCounter(134217728));
    EXPECT_FALSE(c.SetTrigger(true, 2, 0, 10));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32_SetTrigger] トリガ用チャンネルが0,1以外で指定されています。");
    EXPECT_FALSE(c.SetTrigger(true, 0, 0, 65536));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32_SetTrigger] トリガ間隔が1～65,535の範囲に収まっていません。");
    EXPECT_EQ(usb.port->Take(), Calls{});
}

// The division count follows the four step switches. It is 80 by default, 16 after the switches
// are set to false, true, true, false, and -1 once switch exchange is off. A count the switches
// cannot make, such as 3, is refused. CalcSpeedParamFromSFR turns start 1000, top 5000 and ramp
// 100 into the registers 1000, 5000, 51, 500, and CalcRealSpeed turns them back exactly. A zero
// ramp is allowed only when start equals top, and it gives a rate register of 1.
TEST(Pv320Settings, DivisionSwitchesAndSpeedConversions) {
    CPVU32 c;
    EXPECT_EQ(c.GetDivisionCount(), 80);
    EXPECT_EQ(c.SwitchCode(), 14);
    ASSERT_TRUE(c.SetDivisionCount(16));
    EXPECT_EQ((std::array<bool, 4>{c.StepExchange(0), c.StepExchange(1), c.StepExchange(2),
                                   c.StepExchange(3)}),
              (std::array<bool, 4>{false, true, true, false}));
    EXPECT_EQ(c.GetDivisionCount(), 16);
    c.SetSwitchExchange(false);
    EXPECT_EQ(c.GetDivisionCount(), -1);
    EXPECT_FALSE(c.SetDivisionCount(3));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32_SetDivisionCount] 設定不能な分割数です。 3");

    int32_t s = 0, f = 0, r = 0, g = 0;
    ASSERT_TRUE(c.CalcSpeedParamFromSFR(1000, 5000, 100, s, f, r, g));
    EXPECT_EQ((std::array<int32_t, 4>{s, f, r, g}), (std::array<int32_t, 4>{1000, 5000, 51, 500}));
    int32_t rs = 0, rf = 0, rr = 0;
    ASSERT_TRUE(c.CalcRealSpeed(s, f, r, g, rs, rf, rr));
    EXPECT_EQ((std::array<int32_t, 3>{rs, rf, rr}), (std::array<int32_t, 3>{1000, 5000, 100}));
    ASSERT_TRUE(c.CalcSpeedParamFromSFR(2000, 2000, 0, s, f, r, g));
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(c.CalcSpeedParamFromSFR(1000, 2000, 0, s, f, r, g));
    EXPECT_EQ(c.ErrMsg(), "加速時間(R)を0に設定できるのは、初速(S) = 定速(F) の場合だけです。");
    // The default table in real units.
    for (int level = 0; level < 6; ++level) {
        // Each default level from 0 to 5 must convert back to real units without error.
        const CPVU32J& a = *c.Axis(1);
        ASSERT_TRUE(c.CalcRealSpeed(a.SpeedStart(level), a.SpeedConst(level), a.SpeedRate(level),
                                    a.SpeedRange(level), rs, rf, rr));
    }
    // This is the 639 that both axes send with Set_Limitmode in the opening transcript.
    EXPECT_EQ(c.Axis(1)->LimitWord(), 639);
}

// How long a move takes, as the run estimate asks: from the speed registers
// in pulses per second and milliseconds (level 5 by default 2000 to 20000
// pulses/s in 200 ms, level 2 a flat 1000 pulses/s), worked out by hand.
TEST(Pv320Settings, AMoveTakesWhatItsSpeedRegistersSay) {
    // Level 5 accelerates at (20000 − 2000) / 0.2 = 90000 pulses/s². Over 10000 pulses both 0.2 s
    // ramps fit, and the remaining 5600 pulses at top speed take 0.28 s. Over 1000 pulses the top
    // speed is never reached. Half the distance, 500 pulses, is covered when 2000t + 45000t² =
    // 500, and the move takes twice that t. Level 2 runs at a flat 1000 pulses/s, so 500 pulses
    // take 0.5 s. A negative amount takes as long as a positive one, zero takes nothing, and level
    // 6 gives a negative time.
    CPVU32 c;
    struct Case {
        int32_t pulses, level;
        double seconds;
    };
    const Case cases[] = {
        {10000, 5, 0.4 + 5600.0 / 20000},  // 2200 pulses each ramp, the rest at top speed
        {-10000, 5, 0.4 + 5600.0 / 20000},
        {1000, 5, 2 * (std::sqrt(2000.0 * 2000 + 90000.0 * 1000) - 2000) / 90000},  // turns back
        {500, 2, 0.5},
        {0, 5, 0},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(c.Axis(1)->MoveSeconds(k.pulses, k.level), k.seconds, 1e-9)
            << k.pulses << " at " << k.level;
    EXPECT_LT(c.Axis(1)->MoveSeconds(100, 6), 0);
}

TEST(Pv320Settings, ReturnSizesMarkTheAxisChanged) {
    CPVU32 a;
    // Axis 1 gets only a fast back-off and axis 2 only a slow one, so each setter on its own must
    // mark its axis.
    a.Axis(1)->SetReturnHSizeFastByUnit(300);
    a.Axis(2)->SetReturnHSizeSlowByUnit(12.5);
    EXPECT_TRUE(a.Axis(1)->IsDirty());  // else a set-up with only this change is not saved
    EXPECT_TRUE(a.Axis(2)->IsDirty());
}

// One controller is written out and a fresh one reads the text back, and every value set here must
// survive. Writing clears the dirty flag. In the text the unit number is followed directly by the
// first step-switch record. A record set with five StepExchange lines makes ReadObject fail.
TEST(Pv320Settings, RecordsRoundTripAndAFifthSwitchFailsTheLoad) {
    CPVU32 a;
    a.SetKey("Dev3");
    a.SetUnitNo(7);
    a.SetDivisionCount(200);
    a.SetStopTimeOut(30);
    a.Axis(2)->SetSpeedLevelData(4, 11, 22, 33, 44);
    a.Axis(2)->SetReturnHSizeSlowByUnit(12.5);
    a.Axis(1)->SetLSHpEnabled(true);
    a.Axis(1)->SetStageID("ST-1");
    RecordWriter out;
    ASSERT_TRUE(a.WriteObject(out));
    EXPECT_FALSE(a.IsDirty());
    const std::string text = out.Text();
    EXPECT_NE(text.find("\"DevUnitNo\",7\r\n\"StepExchange\",#FALSE#"), std::string::npos) << text;
    CPVU32 b;
    RecordReader in(text);
    ASSERT_TRUE(b.ReadObject(in)) << b.ErrMsg();
    EXPECT_EQ(b.Key(), "Dev3");
    EXPECT_EQ(b.UnitNo(), 7);
    EXPECT_EQ(b.GetDivisionCount(), 200);
    EXPECT_EQ(b.StopTimeOut(), 30);
    EXPECT_EQ(b.Axis(2)->SpeedRange(4), 44);
    EXPECT_DOUBLE_EQ(b.Axis(2)->ReturnHSizeSlowByUnit(), 12.5);
    EXPECT_TRUE(b.Axis(1)->LSHpEnabled());
    EXPECT_EQ(b.Axis(1)->StageID(), "ST-1");

    RecordReader five(
        "\"StepExchange\",#TRUE#\r\n\"StepExchange\",#TRUE#\r\n\"StepExchange\",#TRUE#\r\n"
        "\"StepExchange\",#TRUE#\r\n\"StepExchange\",#TRUE#\r\n\"[DeviceEnd]\",\"\"\r\n");
    EXPECT_FALSE(b.ReadObject(five));
}

// ---- behaviour -----------------------------------------------------------------

struct HomeCase {
    // These are the limits of a second board: axis 1's minus end, and axis 2's minus end with its
    // plus end at the opposite sign. reverse2 makes axis 2 home to its plus end.
    double minus1, minus2;
    bool reverse2;
};

class Pv320Home : public Pv320Fixture, public ::testing::WithParamInterface<HomeCase> {};

// A second board is added as unit 1 and the controller is reopened on it, so unit 0 must stay
// where it was. After the home, each axis stands one slow back-off (40) away from the switch it
// found, both counters read 0, and axis 1 is back at level 3 with a top speed of 5000.
TEST_P(Pv320Home, BoardLevelHomeReturnEndsAtTheSlowBackOffWithSpeedsRestored) {
    const HomeCase k = GetParam();
    std::array<sim::SimPmcAxisConfig, 2> axes;
    axes[0].minusLimit = k.minus1;
    axes[1].minusLimit = k.minus2;
    axes[1].plusLimit = -k.minus2;
    auto unit1 = usb.bench->AddPV320(1, axes);
    c.SetUnitNo(1);
    Open();
    A(2).SetReverseOrigin(k.reverse2);
    for (int n = 1; n <= 2; ++n) {
        A(n).SetReturnHSizeFastByUnit(300);
        A(n).SetReturnHSizeSlowByUnit(40);
    }
    ASSERT_TRUE(A(1).SetSpeedLevel(3));
    ASSERT_TRUE(c.ReturnH()) << c.ErrMsg();
    EXPECT_EQ(c.Status(), 0);
    int32_t p1 = -1, p2 = -1;
    ASSERT_TRUE(c.GetPosition(p1, p2));
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
    int32_t s, f, r, g;
    ASSERT_TRUE(A(1).GetSpeed(s, f, r, g));
    EXPECT_EQ(f, 5000);  // level 3 again
    EXPECT_NEAR(unit1->Position(0), k.minus1 + 40, 1);
    EXPECT_NEAR(unit1->Position(1), k.reverse2 ? -k.minus2 - 40 : k.minus2 + 40, 1);
    EXPECT_DOUBLE_EQ(board->Position(0), 0);  // unit 0 untouched
}

// The same layouts are used as unit 2, homed one axis at a time with a 250 fast and 30 slow
// back-off. Each axis must end 30 away from its own switch with its counter at 0.
TEST_P(Pv320Home, SingleAxisHomeReturnsFindTheirOwnSwitch) {
    const HomeCase k = GetParam();
    std::array<sim::SimPmcAxisConfig, 2> axes;
    axes[0].minusLimit = k.minus1;
    axes[1].minusLimit = k.minus2;
    axes[1].plusLimit = -k.minus2;
    auto unit2 = usb.bench->AddPV320(2, axes);
    c.SetUnitNo(2);
    Open();
    A(2).SetReverseOrigin(k.reverse2);
    for (int n = 1; n <= 2; ++n) {
        A(n).SetReturnHSizeFastByUnit(250);
        A(n).SetReturnHSizeSlowByUnit(30);
    }
    ASSERT_TRUE(A(1).ReturnH()) << A(1).ErrMsg();
    ASSERT_TRUE(A(2).ReturnH()) << A(2).ErrMsg();
    EXPECT_EQ(c.Status(), 0);
    EXPECT_NEAR(unit2->Position(0), k.minus1 + 30, 1);
    // A reversed axis searches the other end.
    EXPECT_NEAR(unit2->Position(1), k.reverse2 ? -k.minus2 - 30 : k.minus2 + 30, 1);
    EXPECT_EQ(A(1).GetPosition(), 0);
    EXPECT_EQ(A(2).GetPosition(), 0);
}

// There are three switch layouts; only the third reverses axis 2.
INSTANTIATE_TEST_SUITE_P(Switches, Pv320Home,
                         ::testing::Values(HomeCase{-2000, -3000, false},
                                           HomeCase{-9000, -600, false},
                                           HomeCase{-1500, -4000, true}));

// A board-level home runs both axes at every step. It reads the speeds, sets the search speed, and
// drives continuously toward minus. Then it backs off 300, sets a flat 1000 pulses/s, searches
// again and backs off 40. Last it zeroes both counters and sets the speed registers once more,
// which here equal the search speeds. Each axis ends 40 above its minus limit: -4960 and -7960.
TEST_F(Pv320Fixture, BoardLevelHomeReturnSequence) {
    for (int n = 1; n <= 2; ++n) {
        A(n).SetReturnHSizeFastByUnit(300);
        A(n).SetReturnHSizeSlowByUnit(40);
    }
    ASSERT_TRUE(c.ReturnH()) << c.ErrMsg();
    EXPECT_EQ(
        usb.port->Take(kPolls),
        (Calls{"Tusbpmc_Get_PmcStatus(0,0)", "Tusbpmc_Get_PmcStatus(0,1)",
               "Tusbpmc_Set_Exec(0,0,200,2000,227,50)", "Tusbpmc_Set_Exec(0,1,200,2000,227,50)",
               "Tusbpmc_Start_Control(0,0,0,0,1)", "Tusbpmc_Start_Control(0,1,0,0,1)",
               "Tusbpmc_Start_Control(0,0,-1,1,300)", "Tusbpmc_Start_Control(0,1,-1,1,300)",
               "Tusbpmc_Set_Exec(0,0,1000,1000,1,500)", "Tusbpmc_Set_Exec(0,1,1000,1000,1,500)",
               "Tusbpmc_Start_Control(0,0,0,0,1)", "Tusbpmc_Start_Control(0,1,0,0,1)",
               "Tusbpmc_Start_Control(0,0,-1,1,40)", "Tusbpmc_Start_Control(0,1,-1,1,40)",
               "Tusbpmc_Set_AddrCounter(0,0,0)", "Tusbpmc_Set_AddrCounter(0,1,0)",
               "Tusbpmc_Set_Exec(0,0,200,2000,227,50)", "Tusbpmc_Set_Exec(0,1,200,2000,227,50)"}));
    EXPECT_NEAR(board->Position(0), -5000 + 40, 1);
    EXPECT_NEAR(board->Position(1), -8000 + 40, 1);
}

// The handler advances the simulated clock on every pump. It issues one decelerating stop once the
// search has taken the axis below 990. ReturnH still returns true, the status is clear and the
// level-3 top speed of 5000 is back.
TEST_F(Pv320Fixture, AStopDuringTheSearchEndsTheHomeReturnWithSpeedsRestored) {
    ASSERT_TRUE(A(1).Move(1000));
    ASSERT_TRUE(A(1).SetSpeedLevel(3));
    // Stop once the search has moved the axis a little, however slow the machine.
    bool stopped = false;
    ui.ui.onDoEvents = [&] {
        usb.bench->Advance();
        if (!stopped && board->Position(0) < 990) {
            stopped = true;
            A(1).DriveStop(false);
        }
    };
    ASSERT_TRUE(A(1).ReturnH()) << A(1).ErrMsg();
    ui.ui.onDoEvents = nullptr;
    EXPECT_EQ(c.Status(), 0);
    int32_t s, f, r, g;
    ASSERT_TRUE(A(1).GetSpeed(s, f, r, g));
    EXPECT_EQ(f, 5000);
    // The counter was not reset: the axis still counts from where it started.
    EXPECT_LT(A(1).GetPosition(), 1000);
    EXPECT_NEAR(A(1).GetPosition(), board->Position(0), 1);
}

// A diagonal drive makes axis 1 synchronous and starts both axes at the same instant. It ends them
// within 0.01 s of each other at 3000 and -1200. A zero amount on axis 1 is refused.
TEST_F(Pv320Fixture, DiagonalMoveStartsAndEndsBothAxesTogether) {
    ASSERT_TRUE(A(1).SetSpeedLevel(4));
    ASSERT_TRUE(c.MoveDiagonalByUnitEx(3000, -1200)) << c.ErrMsg();
    EXPECT_EQ(c.Status(), 0);
    EXPECT_TRUE(A(1).Synchronous());
    ASSERT_TRUE(A(1).WaitNotBusy());
    ASSERT_TRUE(A(2).WaitNotBusy());
    usb.bench->Advance();
    EXPECT_DOUBLE_EQ(board->Position(0), 3000);
    EXPECT_DOUBLE_EQ(board->Position(1), -1200);
    EXPECT_DOUBLE_EQ(board->StartTime(0), board->StartTime(1));
    EXPECT_NEAR(board->StopTime(0), board->StopTime(1), 0.01);
    EXPECT_FALSE(c.MoveDiagonalByUnitEx(0, 10));
}

// With board sync on and both axes synced, DoCommand only arms the drives. The board holds them,
// an armed axis counts as busy, and turning board sync off starts both at the same instant. As
// DoCommand results, "h" gives "H" and 800 gives 0. Afterwards axis 2 stands at 800 and axis 1
// rests on its ccw switch.
TEST_F(Pv320Fixture, SynchronousStartWaitsForTheBoard) {
    ASSERT_TRUE(c.SetSync(true));
    ASSERT_TRUE(A(1).SetSync(true));
    ASSERT_TRUE(A(2).SetSync(true));
    EXPECT_EQ(A(1).DoCommand(std::string("h"), nullptr), Variant(std::string("H")));
    EXPECT_EQ(A(2).DoCommand(800.0, nullptr), Variant(0));
    usb.bench->Advance();
    EXPECT_FALSE(board->Moving(0));
    EXPECT_FALSE(board->Moving(1));
    EXPECT_TRUE(A(1).IsBusy());  // waiting counts as busy
    ASSERT_TRUE(c.SetSync(false));
    EXPECT_DOUBLE_EQ(board->StartTime(0), board->StartTime(1));
    ASSERT_TRUE(A(2).WaitNotBusy());
    EXPECT_EQ(A(2).GetPosition(), 800);
    bool cw, ccw, hp;
    ASSERT_TRUE(A(1).WaitNotBusy());
    ASSERT_TRUE(A(1).GetLimitSwitchStatus(cw, ccw, hp));
    EXPECT_TRUE(ccw);  // only the search ran
}

// With axis 1 synced, DoCommand arms the drive. Each case makes at most one library call fail with
// code 7, then checks ArmFailed, the message and the calls made. An absolute 500 from 0 reads the
// counter and starts 500, while 0 reads it and starts nothing. A failed counter read starts
// nothing. A home sets the search speed and arms a continuous drive toward minus.
TEST_F(Pv320Fixture, ASynchronousInstructionThatCannotBeArmedSaysSo) {
    ASSERT_TRUE(A(1).SetSync(true));
    usb.port->Take();
    struct Case {
        const char* what;
        const char* failing;  // call that fails with 7, or none
        Variant instruction;
        bool armFailed;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"armed",
         nullptr,
         500.0,
         false,
         {"Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Start_Control(0,0,-1,1,500)"}},
        {"already there: nothing to start", nullptr, 0.0, false, {"Tusbpmc_Get_AddrCounter(0,0)"}},
        {"start refused",
         "Tusbpmc_Start_Control",
         500.0,
         true,
         {"Tusbpmc_Get_AddrCounter(0,0)", "Tusbpmc_Start_Control(0,0,-1,1,500)"}},
        // Counting from a counter that did not answer would go anywhere.
        {"counter not read",
         "Tusbpmc_Get_AddrCounter",
         500.0,
         true,
         {"Tusbpmc_Get_AddrCounter(0,0)"}},
        {"home search refused",
         "Tusbpmc_Start_Control",
         std::string("H"),
         true,
         {"Tusbpmc_Set_Exec(0,0,200,2000,227,50)", "Tusbpmc_Start_Control(0,0,0,0,1)"}},
    };
    // Inside the loop c is the case, and A(1) still reaches the fixture's controller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failing) board->FailCall(c.failing, 7);
        A(1).DoCommand(c.instruction, nullptr);
        EXPECT_EQ(A(1).ArmFailed(), c.armFailed);
        if (c.armFailed) {
            EXPECT_NE(A(1).ErrMsg().find("Error:7"), std::string::npos) << A(1).ErrMsg();
        }
        EXPECT_EQ(usb.port->Take(), c.calls);
        // Each case clears its failure, stops the axis, zeroes its counter and drains the calls,
        // so the next case starts from 0.
        if (c.failing) board->FailCall(c.failing, 0);
        ASSERT_TRUE(A(1).DriveStop(true));
        ASSERT_TRUE(A(1).SetAddressCounter(0));
        usb.port->Take();
    }
}

// On channel 0 with an interval of 100, 2550 pulses of axis 1 give 25 trigger pulses (2550 / 100 =
// 25.5, counted down). Moves on axis 2 add none, and TriggerOut adds one by hand.
TEST_F(Pv320Fixture, TriggerPulseEveryPitchAtSpeed) {
    ASSERT_TRUE(A(1).SetSpeedLevel(5));  // 20000 pulses/s
    ASSERT_TRUE(c.SetTrigger(true, 0, 0, 100));
    ASSERT_TRUE(A(1).Move(2550));
    EXPECT_EQ(board->TriggerCount(), 25);
    ASSERT_TRUE(A(2).Move(2550));  // the other axis does not trigger
    EXPECT_EQ(board->TriggerCount(), 25);
    ASSERT_TRUE(c.TriggerOut());
    EXPECT_EQ(board->TriggerCount(), 26);
}

// The board is unplugged at the fifth event pump. The next poll fails with code 3, and both the
// axis move and the controller move report that failure from IsBusy.
TEST_F(Pv320Fixture, UnpluggedMidMoveFailsWithTheCallsCode) {
    int polls = 0;
    ui.ui.onDoEvents = [&] {
        if (++polls == 5) board->SetUnplugged(true);
    };
    EXPECT_FALSE(A(1).Move(20000));
    EXPECT_EQ(A(1).ErrMsg(), "[CPVU32J_IsBusy] Tusbpmc_Get_LimitStatus Error:3");
    // Plugged in again: the board is still driving the axis until stopped.
    board->SetUnplugged(false);
    ASSERT_TRUE(c.DriveStop(true));
    polls = 0;
    ui.ui.onDoEvents = [&] {
        if (++polls == 5) board->SetUnplugged(true);
    };
    EXPECT_FALSE(c.Move(20000, 20000));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32J_IsBusy] Tusbpmc_Get_LimitStatus Error:3");
    ui.ui.onDoEvents = nullptr;
}

// Each failing call's name and code end up in the message of the method that made the call. A
// failing counter read makes GetPosition return 0.
TEST_F(Pv320Fixture, FailingCallsLeaveTheirCodeAndStopTheOtherAxis) {
    board->FailCall("Tusbpmc_Start_Control", 77);
    EXPECT_FALSE(c.Move(100, 100));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32J_DriveStart] Tusbpmc_Start_Control Error:77");
    board->FailCall("Tusbpmc_Start_Control", 0);
    board->FailCall("Tusbpmc_Set_Exec", 5);
    EXPECT_FALSE(A(2).SetSpeedLevel(2));
    EXPECT_EQ(A(2).ErrMsg(), "[CPVU32J_SetSpeed] Tusbpmc_Set_Exec Error:5");
    board->FailCall("Tusbpmc_Stop_Control", 6);
    EXPECT_FALSE(c.DriveStop(false));
    EXPECT_EQ(c.ErrMsg(), "[CPVU32_DriveStop] Tusbpmc_Stop_Control Error:6");
    board->FailCall("Tusbpmc_Get_AddrCounter", 8);
    EXPECT_EQ(A(1).GetPosition(), 0);
}

// Unit 4 exists but is absent, so opening it fails with 1. Unit 16 is not testable and fails with
// -1, while ConnectPort still names it. With no in-process USB port, the message names the library
// instead. After each failure the controller is not enabled.
TEST(Pv320Open, AbsentUnitOrLibraryOrBadNumberFailTheConnectionTest) {
    test::UiScope ui;
    sim::UsbBenchScope usb;
    usb.bench->AddPV320(4)->SetAbsent(true);
    CPVU32 c;
    c.SetUnitNo(4);
    std::string msg;
    EXPECT_FALSE(c.ConnectTest(msg));
    EXPECT_EQ(msg, "[CPVU32_DeviceOpen] Tusbpmc_Device_Open Error:1");
    EXPECT_FALSE(c.Enabled());
    c.SetUnitNo(16);
    EXPECT_FALSE(c.IsTestable());
    EXPECT_FALSE(c.ConnectTest(msg));
    EXPECT_NE(msg.find("Tusbpmc_Device_Open Error:-1"), std::string::npos) << msg;
    EXPECT_EQ(c.ConnectPort(), "USB_ID: 16");
    usb::SetInProcessUsbPort(nullptr);
    c.SetUnitNo(0);
    EXPECT_FALSE(c.ConnectTest(msg));
    EXPECT_NE(msg.find("KronPmcLibrary"), std::string::npos) << msg;
    // Motion on a closed board sends nothing.
    EXPECT_FALSE(c.Move(1, 1));
    EXPECT_FALSE(c.Axis(1)->Move(10));
}

}  // namespace
}  // namespace orv

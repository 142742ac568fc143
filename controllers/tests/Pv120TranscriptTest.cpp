// The PV-120 driver against a scripted line: every command text it sends,
// the answers it accepts, and how it fails.
#include <gtest/gtest.h>

#include <cerrno>

#include "CPV120.h"
#include "PvTestSupport.h"

using namespace orv;
using namespace orv::test;

namespace {

// Every scripted controller starts from this exchange, which the connection test consumes: the
// status query answered with both positions at 0, then one division command per axis that gets no
// answer. A test that reads the transcript after connecting sees only what follows it.
const std::vector<Line> kConnect120 = {{"Q:", StatusAnswer(0, 0)}, {"S:110", ""}, {"S:210", ""}};
// This is the ready poll answered "R". A drive that waits for its end keeps polling until this
// line is consumed. The cases that start a drive without waiting leave it out, so an extra poll
// would show up as a problem.
const Line kReady{"!:", "R"};

using Case = WireCase<CPV120>;

// Each case gives a name, whether axis 1 and axis 2 count from the reversed origin, the call, the
// lines it must write with the answers it gets, and the result it must return. An empty list means
// nothing may be written. A reversed axis flips the sign it sends: Move(100, -200) with axis 2
// reversed sends +P100+P200. Drives are followed by "G:" and the ready poll, and stops by the poll
// alone. A zero relative move sends nothing and still succeeds. Homing sends one "W" command
// unless exactly one axis is reversed; then each axis homes on its own, the plain one first.
TEST(Pv120Wire, ControllerCommandsIncludingReverseSignsAndBothAxesForms) {
    UiScope ui;
    RunWireCases<CPV120>(
        {
            {"relative, axis 2 reversed",
             false,
             true,
             [](CPV120& c) { return c.Move(100, -200); },
             {{"M:W+P100+P200", ""}, {"G:", ""}, kReady},
             true},
            {"relative by nothing", false, false, [](CPV120& c) { return c.Move(0, 0); }, {}, true},
            {"absolute to zero",
             false,
             false,
             [](CPV120& c) { return c.MoveA(0, 0); },
             {{"A:W+P0+P0", ""}, {"G:", ""}, kReady},
             true},
            {"absolute, axis 1 reversed",
             true,
             false,
             [](CPV120& c) { return c.MoveA(7, -8); },
             {{"A:W-P7-P8", ""}, {"G:", ""}, kReady},
             true},
            {"units, halves to even",
             false,
             false,
             [](CPV120& c) { return c.MoveByUnit(2.5, 3.5); },
             {{"M:W+P2+P4", ""}, {"G:", ""}, kReady},
             true},
            {"absolute units with a pitch",
             false,
             false,
             [](CPV120& c) {
                 // With SetStepPerPulse(0.5), 1.25 units divide to 2.5 pulses, which rounds to the
                 // even 2. Axis 2 keeps a pitch of 1, so -3 is sent as it stands.
                 c.Axis(1)->SetStepPerPulse(0.5);
                 return c.MoveAByUnit(1.25, -3);
             },
             {{"A:W+P2-P3", ""}, {"G:", ""}, kReady},
             true},
            {"decelerating stop",
             false,
             false,
             [](CPV120& c) { return c.DriveStop(false); },
             {{"L:W", ""}, kReady},
             true},
            {"emergency stop",
             false,
             false,
             [](CPV120& c) { return c.DriveStop(true); },
             {{"L:E", ""}, kReady},
             true},
            {"home, none reversed",
             false,
             false,
             [](CPV120& c) { return c.ReturnH(); },
             {{"H:W", ""}, kReady},
             true},
            {"home, both reversed",
             true,
             true,
             [](CPV120& c) { return c.ReturnH(); },
             {{"H:W+", ""}, kReady},
             true},
            {"home, axis 1 reversed: axis 2 first",
             true,
             false,
             [](CPV120& c) { return c.ReturnH(); },
             {{"H:2", ""}, kReady, {"H:1+", ""}, kReady},
             true},
            {"home, axis 2 reversed: axis 1 first",
             false,
             true,
             [](CPV120& c) { return c.ReturnH(); },
             {{"H:1", ""}, kReady, {"H:2+", ""}, kReady},
             true},
            {"reset",
             false,
             false,
             [](CPV120& c) { return c.ResetPosition(); },
             {{"R:W", ""}},
             true},
            {"terminal command in upper case",
             false,
             false,
             [](CPV120& c) { return c.SendCommand("m:1+p5").empty(); },
             {{"M:1+P5", ""}},
             true},
            {"no trigger, no diagonal drive",
             false,
             false,
             [](CPV120& c) {
                 // Each of these must fail, or report an IO status of 0, without writing. Any true
                 // result would make the OR true and the case fail.
                 return c.TriggerOut() || c.SetTrigger(true, 0, 0, 100) ||
                        c.MoveDiagonalByUnitEx(1, 1) || c.GetIOStatus() != 0;
             },
             {},
             false},
        },
        kConnect120);
}

// These cases use the same layout, through the axis objects. A jog sends the amount 9999999 and no
// ready poll. Only "+" jogs forward and any other text jogs backward; the reversed axis flips
// that. An emergency stop from either axis sends the board-wide "L:E". Speed, division and hold
// commands get no ready poll.
TEST(Pv120Wire, AxisCommands) {
    UiScope ui;
    RunWireCases<CPV120>(
        {
            {"relative, reversed",
             true,
             false,
             [](CPV120& c) { return c.Axis(1)->Move(-250); },
             {{"M:1+P250", ""}, {"G:", ""}, kReady},
             true},
            {"relative by nothing",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->Move(0); },
             {},
             true},
            {"absolute, reversed",
             true,
             false,
             [](CPV120& c) { return c.Axis(1)->MoveA(100); },
             {{"A:1-P100", ""}, {"G:", ""}, kReady},
             true},
            {"absolute to zero",
             false,
             false,
             [](CPV120& c) { return c.Axis(1)->MoveA(0); },
             {{"A:1+P0", ""}, {"G:", ""}, kReady},
             true},
            {"units",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->MoveByUnit(3.5); },
             {{"M:2+P4", ""}, {"G:", ""}, kReady},
             true},
            {"jog forward on a reversed axis",
             false,
             true,
             [](CPV120& c) { return c.Axis(2)->MoveStart("+"); },
             {{"M:2-P9999999", ""}, {"G:", ""}},
             true},
            {"jog backward",
             false,
             false,
             [](CPV120& c) { return c.Axis(1)->MoveStart("x"); },
             {{"M:1-P9999999", ""}, {"G:", ""}},
             true},
            {"block move backward",
             false,
             false,
             [](CPV120& c) {
                 // The stored block size is what MoveBlock sends, in the direction its text names.
                 c.Axis(1)->SetBlockMoveSize(250);
                 return c.Axis(1)->MoveBlock("-");
             },
             {{"M:1-P250", ""}, {"G:", ""}, kReady},
             true},
            {"start without waiting",
             false,
             false,
             [](CPV120& c) { return c.Axis(1)->DriveStart(300); },
             {{"M:1+P300", ""}, {"G:", ""}},
             true},
            {"start by units without waiting",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->MoveByUnitEx(-2.5); },
             {{"M:2-P2", ""}, {"G:", ""}},
             true},
            {"stop",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->DriveStop(false); },
             {{"L:2", ""}, kReady},
             true},
            {"emergency stop",
             false,
             false,
             [](CPV120& c) { return c.Axis(1)->DriveStop(true); },
             {{"L:E", ""}, kReady},
             true},
            {"home, reversed",
             true,
             false,
             [](CPV120& c) { return c.Axis(1)->ReturnH(); },
             {{"H:1+", ""}, kReady},
             true},
            {"home",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->ReturnH(); },
             {{"H:2", ""}, kReady},
             true},
            {"reset",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->ResetPosition(); },
             {{"R:2", ""}},
             true},
            {"speed at the limits",
             false,
             false,
             [](CPV120& c) { return c.Axis(1)->TrySetSpeed(1, 20000, 0); },
             {{"D:1S1F20000R0", ""}},
             true},
            {"speed level 5",
             false,
             false,
             [](CPV120& c) { return c.Axis(2)->SetSpeedLevel(5); },
             {{"D:2S2000F20000R150", ""}},
             true},
            {"division 2, then 4 ignored",
             false,
             false,
             [](CPV120& c) {
                 // The count 2 goes out as "S:12". The count 4 writes nothing and the stored count
                 // stays 2, so only one line may appear.
                 c.Axis(1)->SetDivisionCount(2);
                 c.Axis(1)->SetDivisionCount(4);
                 return c.Axis(1)->GetDivisionCount() == 2;
             },
             {{"S:12", ""}},
             true},
            {"hold on and off",
             false,
             false,
             [](CPV120& c) { return c.Axis120(2)->SetHold(true) && c.Axis120(2)->SetHold(false); },
             {{"C:21", ""}, {"C:20", ""}},
             true},
        },
        kConnect120);
}

// Each row fails the connection test at a different point. failOpen is the errno the next open
// fails with, and 0 lets the port open. lines is the exchange before the failure, and message is
// the start the error text must have.
TEST(Pv120Wire, ConnectionTestFailures) {
    struct Row {
        const char* name;
        std::vector<Line> lines;
        int failOpen;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"port does not open", {}, ENOENT, "COMポートのOPENに失敗しました。"},
        {"no answer", {{"Q:", ""}}, 0, "機器から応答がありません。"},
        {"busy",
         {{"Q:", StatusAnswer(0, 0, 'B')}},
         0,
         "機器からの応答が'R'(準備可)ではありません。"},
        {"short garbage", {{"Q:", "?#"}}, 0, "機器からの応答が'R'(準備可)ではありません。"},
    };
    UiScope ui;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim::ExpectedProtocol proto(1);
        // Only rows that set an errno make the open fail; the others reach the status query.
        if (r.failOpen) proto.FailNextOpen(r.failOpen);
        // A line with an empty answer is expected but left unanswered, so the driver reads nothing
        // back for it.
        for (const Line& l : r.lines)
            l.answer.empty() ? proto.ExpectNoAnswer(l.sent + "\r\n")
                             : proto.Expect(l.sent + "\r\n", l.answer + "\r\n");
        CPV120 ctl;
        std::string message;
        // The same text comes back through the out-parameter and through ErrMsg. The controller
        // stays disabled, and that is what makes the motion calls below refuse.
        EXPECT_FALSE(ctl.ConnectTest(message));
        EXPECT_FALSE(ctl.Enabled());
        // A failed open also names the port's device and the system's reason.
        EXPECT_EQ(ctl.ErrMsg().rfind(r.message, 0), 0u) << ctl.ErrMsg();
        EXPECT_EQ(message, ctl.ErrMsg());
        EXPECT_EQ(proto.Problems(), "");
        // Motion is refused and nothing is sent.
        EXPECT_FALSE(ctl.Move(1, 1));
        EXPECT_FALSE(ctl.Axis(1)->Move(1));
    }
}

// Divisions set while no port is open are only stored. The connection test sends them after its
// status query, axis 1 first, and expects no answers.
TEST(Pv120Wire, ConnectionTestResendsStoredDivisions) {
    UiScope ui;
    sim::ExpectedProtocol proto(1);
    CPV120 ctl;
    ctl.Axis(1)->SetDivisionCount(1);  // port closed: stored only
    ctl.Axis(2)->SetDivisionCount(2);
    proto.Expect("Q:\r\n", StatusAnswer(0, 0) + "\r\n")
        .ExpectNoAnswer("S:11\r\n")
        .ExpectNoAnswer("S:22\r\n");
    std::string message;
    EXPECT_TRUE(ctl.ConnectTest(message)) << message;
    EXPECT_EQ(proto.Problems(), "");
    EXPECT_TRUE(proto.AllConsumed());
}

// Axis 2 is reversed, so its raw -300 is reported as 300, while axis 1's -99999999 passes as read.
// A busy flag in the answer does not fail the read. An answer that is too short, one with extra
// characters, one with a non-numeric field, or no answer at all fails the read and leaves a
// message.
TEST(Pv120Wire, StatusAnswersAndReversedPositions) {
    struct Row {
        std::string answer;  // with CR LF; empty: none
        bool ok;
        int32_t p1, p2;
    };
    const std::vector<Row> rows = {
        {StatusAnswer(5, -300) + "\r\n", true, 5, 300},
        {StatusAnswer(-99999999, 0, 'B') + "\r\n", true, -99999999, 0},
        {"        12,        34,K,K\r\n", false, 0, 0},  // 26 characters
        {"        12,        34,K,K,RR\r\n", false, 0, 0},
        {"abcdefghij,        34,K,K,R\r\n", false, 0, 0},
        {"", false, 0, 0},
    };
    UiScope ui;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        Scripted<CPV120> s(kConnect120);
        s.ctl->Axis(2)->SetReverseOrigin(true);
        if (r.answer.empty())
            s.proto.ExpectNoAnswer("Q:\r\n");
        else
            s.proto.Expect("Q:\r\n", r.answer);
        // Both outputs are preset to -1 so a successful read is seen to write both of them.
        int32_t p1 = -1, p2 = -1;
        EXPECT_EQ(s.ctl->GetPosition(p1, p2), r.ok);
        if (r.ok) {
            EXPECT_EQ(p1, r.p1);
            EXPECT_EQ(p2, r.p2);
        } else {
            EXPECT_FALSE(s.ctl->ErrMsg().empty());
        }
        EXPECT_EQ(s.proto.Problems(), "");
    }
}

// Axis 1 is reversed at 0.25 per pulse. Its raw -100 becomes 100 pulses, and 100 × 0.25 = 25
// units. Axis 2 keeps a pitch of 1, so 40 stays 40. Each of the three reads below sends its own
// status query. The third query is left unanswered, so it gives 0 with the no-answer message on
// axis 2.
TEST(Pv120Wire, PositionsInUnitsAndPerAxis) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    s.ctl->Axis(1)->SetStepPerPulse(0.25);
    s.ctl->Axis(1)->SetReverseOrigin(true);
    s.proto.Expect("Q:\r\n", StatusAnswer(-100, 40) + "\r\n")
        .Expect("Q:\r\n", StatusAnswer(-100, 40) + "\r\n")
        .ExpectNoAnswer("Q:\r\n");
    double u1 = 0, u2 = 0;
    ASSERT_TRUE(s.ctl->GetPositionByUnit(u1, u2));
    EXPECT_DOUBLE_EQ(u1, 25.0);
    EXPECT_DOUBLE_EQ(u2, 40.0);
    EXPECT_DOUBLE_EQ(s.ctl->Axis(1)->GetPositionByUnit(), 25.0);
    EXPECT_EQ(s.ctl->Axis(2)->GetPosition(), 0);  // no answer: 0
    EXPECT_EQ(s.ctl->Axis(2)->ErrMsg(), "機器から応答がありません。");
}

// Both speeds must lie in 1..20,000, the ramp time in 0..1000, and S may not exceed F. The second
// row has S and F both too large and still gets the minimum-speed message, so S is checked first.
// Messages are compared whole.
TEST(Pv120Wire, SpeedChecksSendNothing) {
    struct Row {
        int32_t s, f, r;
        const char* message;
    };
    const std::vector<Row> rows = {
        {0, 1000, 0, "[CPV120J_SetSpeed] 最小速度の設定可能範囲1～20,000を超えています。"},
        {20001, 20001, 0, "[CPV120J_SetSpeed] 最小速度の設定可能範囲1～20,000を超えています。"},
        {1000, 20001, 0, "[CPV120J_SetSpeed] 最大速度の設定可能範囲1～20,000を超えています。"},
        {1000, 2000, 1001, "[CPV120J_SetSpeed] 加減速時間の設定可能範囲0～1000を超えています。"},
        {1000, 2000, -1, "[CPV120J_SetSpeed] 加減速時間の設定可能範囲0～1000を超えています。"},
        {5000, 1000, 100, "[CPV120J_SetSpeed] S <= F にしてください。"},
    };
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    for (const Row& r : rows) {
        EXPECT_FALSE(s.ctl->Axis(1)->TrySetSpeed(r.s, r.f, r.r));
        EXPECT_EQ(s.ctl->Axis(1)->ErrMsg(), r.message);
    }
    // A level with a bad triple is recorded as current even so.
    s.ctl->Axis(1)->SetSpeedLevelData(3, 5000, 1000, 100);
    EXPECT_FALSE(s.ctl->Axis(1)->SetSpeedLevel(3));
    EXPECT_EQ(s.ctl->Axis(1)->GetSpeedLevel(), 3);
    // Level 6 is outside the table, and its message is checked only by its prefix.
    EXPECT_FALSE(s.ctl->Axis(1)->SetSpeedLevel(6));
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg().rfind("[CPV120J_SetSpeedLevel] 9:", 0), 0u);
    EXPECT_EQ(s.proto.Problems(), "");  // nothing was sent
}

TEST(Pv120Wire, UnitConversionOverflowIsReportedNotSent) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    // A pitch of 0 is refused with the division message. With a pitch of 1e-9, 10 units would be
    // 1e10 pulses, beyond int32, so the controller-level move reports an overflow.
    s.ctl->Axis(1)->SetStepPerPulse(0);
    EXPECT_FALSE(s.ctl->Axis(1)->MoveByUnit(1));
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg(), "[CPV120J_MoveByUnit] 11:0 で除算しました。");
    s.ctl->Axis(1)->SetStepPerPulse(1e-9);
    EXPECT_FALSE(s.ctl->MoveByUnit(10, 0));
    EXPECT_EQ(s.ctl->ErrMsg(), "[CPV120_MoveByUnit] 6:オーバーフローしました。");
    // Reversing axis 2 would mean sending -INT32_MIN, which int32 cannot hold, so that absolute
    // move is refused too. Nothing in this test reaches the line.
    s.ctl->Axis(2)->SetReverseOrigin(true);
    EXPECT_FALSE(s.ctl->MoveA(0, INT32_MIN));
    EXPECT_EQ(s.proto.Problems(), "");
}

TEST(Pv120Wire, StopTimeOutEndsWithEmergencyStopAndMessage) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    s.ctl->SetStopTimeOut(0);  // the first busy answer is already too late
    // The controller heard the emergency stop: it answers ready after it.
    s.Script({{"M:1+P10", ""}, {"G:", ""}, {"!:", "B"}, {"L:E", ""}, {"!:", "R"}});
    // The move fails with the stop-timeout message. The controller still counts as answering,
    // because it answered every poll.
    EXPECT_FALSE(s.ctl->Axis(1)->Move(10));
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg(), "停止待ち時間内に駆動が終わらないため、非常停止しました。");
    EXPECT_FALSE(s.ctl->NotAnswering());
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());
}

TEST(Pv120Wire, CancelDuringWaitStopsWithDecelerationAndWaitsForRest) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    // The stop goes out as soon as it is seen, before the next poll.
    s.Script({{"M:W+P10+P20", ""}, {"G:", ""}, {"L:W", ""}, {"!:", "B"}, kReady});
    int pumps = 0;
    // The handler runs on each event pump during the wait. Only the first pump sets the cancel
    // flag, and nothing in this test clears it.
    ui.ui.onDoEvents = [&] {
        if (++pumps == 1) gCancelRequested = true;
    };
    // The decelerating "L:W" goes out and the wait continues through the busy answer to ready.
    // Only then does Move report the cancel message.
    EXPECT_FALSE(s.ctl->Move(10, 20));
    EXPECT_EQ(s.ctl->ErrMsg(), "駆動を中止しました。");
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());

    // With the cancel still set from before, the move back is waited out.
    s.Script({{"M:W-P10-P20", ""}, {"G:", ""}, {"!:", "B"}, kReady});
    EXPECT_TRUE(s.ctl->Move(-10, -20)) << s.ctl->ErrMsg();
    EXPECT_EQ(s.proto.Problems(), "");
}

TEST(Pv120Wire, PortVanishingUnderAMoveEndsTheWait) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    s.Script({{"M:1+P10", ""}, {"G:", ""}});
    // The port disappears when the poll is written, so the wait gets a communication error instead
    // of an answer.
    s.proto.ExpectHangUp("!:\r\n");
    EXPECT_FALSE(s.ctl->Axis(1)->Move(10));
    // The OS reason comes with the number.
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg().rfind("通信エラーが発生しました。 5:", 0), 0u)
        << s.ctl->Axis(1)->ErrMsg();
    // The message must hold more than the prefix, namely the system's own reason after the number.
    EXPECT_GT(s.ctl->Axis(1)->ErrMsg().size(), std::string("通信エラーが発生しました。 5:").size());
    // A lost port also disables the controller, so later motion is refused until it connects
    // again.
    EXPECT_FALSE(s.ctl->Enabled());
}

TEST(Pv120Wire, PortClosedByAnotherHandlerEndsTheWait) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    s.Script({{"M:2+P10", ""}, {"G:", ""}, {"!:", "B"}});
    // The handler closes the port from outside once the first poll has gone out. The wait then
    // finds the port closed instead of reading the next answer.
    ui.ui.onDoEvents = [&] {
        if (s.proto.Written().find("!:") != std::string::npos) s.ctl->COMObj()->Close();
    };
    EXPECT_FALSE(s.ctl->Axis(2)->Move(10));
    EXPECT_EQ(s.ctl->Axis(2)->ErrMsg(), "COMポートが閉じられたため、駆動の終了を確認できません。");
    EXPECT_FALSE(s.ctl->Enabled());
}

TEST(Pv120Wire, UnansweredPollsKeepWaitingUntilReady) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    // A poll with no answer and one with an unreadable answer both keep the wait going; only "R"
    // ends it.
    s.Script({{"M:1+P10", ""}, {"G:", ""}, {"!:", ""}, {"!:", "garbage"}, kReady});
    EXPECT_TRUE(s.ctl->Axis(1)->Move(10)) << s.ctl->Axis(1)->ErrMsg();
    EXPECT_EQ(s.proto.Problems(), "");
}

TEST(Pv120Wire, NotConnectedRefusesMotionButStillSendsStops) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    s.ctl->SetCommParam(9600, 8, 1, "N", 2);  // changed settings: not enabled, port still open
    ASSERT_FALSE(s.ctl->Enabled());
    EXPECT_FALSE(s.ctl->Axis(1)->Move(10));
    EXPECT_FALSE(s.ctl->Axis(1)->MoveStart("+"));
    EXPECT_FALSE(s.ctl->ReturnH());
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg(), "ポジショナ・コントローラが接続されていません。");
    // Stops are written even to a controller that is not enabled, so the script must see "L:1".
    s.Script({{"L:1", ""}});
    EXPECT_FALSE(s.ctl->Axis(1)->DriveStop(false));  // the wait needs a tested connection
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());
}

// ---- spreadsheet instructions --------------------------------------------------

TEST(Pv120Interpreter, PairsBecomeStages) {
    // Each row puts one cell on each axis, sets axis 1's reversal, and names the command text of
    // the first and second stage that the pair becomes. An empty stage means none. Two numbers
    // share one "W" absolute command, and "RH" is an absolute move to 0. "R" resets as a second
    // stage after the other axis's move. "H" runs first, with any "RH" of the other axis held for
    // the second stage. A pair the table does not know, such as "X" with "A", yields no stages.
    struct Row {
        Variant cell1, cell2;
        bool reverse1;
        const char* first;
        const char* second;
    };
    const std::vector<Row> rows = {
        {int32_t{100}, std::string("200"), true, "A:W-P100+P200", ""},
        {std::string("R"), 7.0, false, "A:2+P7", "R:1"},
        {std::string("RH"), std::string("RH"), false, "A:W+P0+P0", ""},
        {Empty{}, std::string("H"), false, "H:2", ""},
        {std::string("H"), std::string("RH"), true, "H:1", "A:2+P0"},
        {12.5, Empty{}, false, "A:1+P12.5", ""},     // numbers pass through as they stand
        {std::string("h"), Empty{}, false, "", ""},  // words are case-sensitive here
        {std::string("X"), std::string("A"), false, "", ""},
    };
    for (const Row& r : rows) {
        // A fresh, unconnected controller is used for each row. Parsing only builds the stage
        // texts and writes nothing.
        CPV120 c;
        c.Axis(1)->SetReverseOrigin(r.reverse1);
        IAxisExcel* a1 = As<IAxisExcel>(c.Axis(1));
        IAxisExcel* a2 = As<IAxisExcel>(c.Axis(2));
        // Each axis goes through clear, add and then CommandPerse before the stages are read.
        for (IAxisExcel* a : {a1, a2})
            a->CommandClear();
        a1->CommandAdd(r.cell1);
        a2->CommandAdd(r.cell2);
        for (IAxisExcel* a : {a1, a2})
            a->CommandPerse();
        EXPECT_EQ(c.FirstStage(), r.first);
        EXPECT_EQ(c.SecondStage(), r.second);
    }
}

TEST(Pv120Interpreter, SecondStageWaitsForTheFirst) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    IAxisExcel* a1 = As<IAxisExcel>(s.ctl->Axis(1));
    IAxisExcel* a2 = As<IAxisExcel>(s.ctl->Axis(2));
    for (IAxisExcel* a : {a1, a2})
        a->CommandClear();
    a1->CommandAdd(std::string("H"));
    a2->CommandAdd(int32_t{1500});
    for (IAxisExcel* a : {a1, a2})
        a->CommandPerse();
    // The script is the whole conversation: the home, two polls, axis 2's absolute move with its
    // go command, then two more polls. Each CommandIsFinshed call below consumes one poll,
    // whichever axis it is called on, except the last, which finds nothing left.
    s.Script({{"H:1", ""},
              {"!:", "B"},
              {"!:", "R"},
              {"A:2+P1500", ""},
              {"G:", ""},
              {"!:", "B"},
              {"!:", "R"}});
    EXPECT_TRUE(a1->CommandRun());
    EXPECT_FALSE(a2->CommandRun());        // already running: sent once
    EXPECT_FALSE(a1->CommandIsFinshed());  // busy
    EXPECT_FALSE(a2->CommandIsFinshed());  // ready: the second stage goes out
    EXPECT_FALSE(a1->CommandIsFinshed());  // busy
    EXPECT_TRUE(a2->CommandIsFinshed());
    EXPECT_TRUE(a1->CommandIsFinshed());  // nothing left: no query
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());
}

// "GO" matches no instruction, so there is no stage. CommandRun returns false, and the pair counts
// as finished at once without a poll.
TEST(Pv120Interpreter, PairOutsideTheTableRunsNothing) {
    UiScope ui;
    Scripted<CPV120> s(kConnect120);
    IAxisExcel* a1 = As<IAxisExcel>(s.ctl->Axis(1));
    a1->CommandClear();
    a1->CommandAdd(std::string("GO"));
    a1->CommandPerse();
    EXPECT_FALSE(a1->CommandRun());
    EXPECT_TRUE(a1->CommandIsFinshed());
    EXPECT_EQ(s.proto.Problems(), "");
}

// DoCommand runs one cell on axis 1 at 0.5 per pulse. It returns the position afterwards in units,
// read with one status query; a cell it cannot run returns an empty Variant and writes nothing.
// 2.5 units become 5 pulses. "-1" becomes -2 pulses, which is flipped to +P2 on the reversed axis,
// and the answer 2 reads back as -2 pulses, that is -1 unit. Lower-case "rh" and "h" are accepted
// here.
TEST(Pv120Interpreter, AxisDoCommand) {
    struct Row {
        const char* name;
        Variant cell;
        bool reverse;
        std::vector<Line> lines;
        bool hasResult;
        double result;
    };
    const std::vector<Row> rows = {
        {"lower-case rh: back to 0",
         std::string("rh"),
         false,
         {{"A:1+P0", ""}, {"G:", ""}, kReady, {"Q:", StatusAnswer(0, 9)}},
         true,
         0},
        {"number in units",
         2.5,
         false,
         {{"A:1+P5", ""}, {"G:", ""}, kReady, {"Q:", StatusAnswer(5, 0)}},
         true,
         2.5},
        {"number as text, reversed",
         std::string("-1"),
         true,
         {{"A:1+P2", ""}, {"G:", ""}, kReady, {"Q:", StatusAnswer(2, 0)}},
         true,
         -1},
        {"home, reversed",
         std::string("h"),
         true,
         {{"H:1+", ""}, kReady, {"Q:", StatusAnswer(0, 0)}},
         true,
         0},
        {"reset", std::string("R"), false, {{"R:1", ""}, {"Q:", StatusAnswer(0, 0)}}, true, 0},
        {"unknown word", std::string("HOME"), false, {}, false, 0},
        {"empty cell", Empty{}, false, {}, false, 0},
    };
    UiScope ui;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Scripted<CPV120> s(kConnect120);
        s.ctl->Axis(1)->SetStepPerPulse(0.5);
        s.ctl->Axis(1)->SetReverseOrigin(r.reverse);
        s.Script(r.lines);
        const Variant got = As<IAxisExcel>(s.ctl->Axis(1))->DoCommand(r.cell, nullptr);
        if (r.hasResult) {
            ASSERT_TRUE(std::holds_alternative<double>(got));
            EXPECT_DOUBLE_EQ(std::get<double>(got), r.result);
        } else {
            EXPECT_TRUE(IsEmpty(got));
        }
        EXPECT_EQ(s.proto.Problems(), "");
        EXPECT_TRUE(s.proto.AllConsumed());
    }
}

}  // namespace

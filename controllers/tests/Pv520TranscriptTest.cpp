// The PV-520 driver against a scripted line: its commands, memory switches,
// inputs and outputs, trigger output and the controller's own spreadsheet
// column.
#include <gtest/gtest.h>

#include <cerrno>

#include "CPV520.h"
#include "PvTestSupport.h"
#include "SimPV520.h"

using namespace orv;
using namespace orv::test;

namespace {

// Joins the parts with a comma between each pair and none at either end: {"1","2","3"} gives
// "1,2,3", and an empty list gives an empty string. This builds switch blocks in the same form the
// driver reads and writes.
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i)
        out += (i ? "," : "") + v[i];
    return out;
}

// The single 0x1A character that closes a switch block. Scripted lines carry it raw, with no CR LF
// after it.
const std::string kEnd(1, '\x1a');
// The simulator's factory switch list as one block. This is the answer the default connect script
// gives to the switch read.
const std::string kFactory = Join(sim::SimPV520::FactorySwitches());

// Returns the lines a connect uses, in order: ready query, "F:M5D", then the raw "OFF" and the end
// character (neither answered), then the switch read. The switch read answers with the given block
// plus the end character. A true third field marks a raw line that gets no CR LF, as the
// connection test shows. Passing another block changes what the driver reads at connect.
std::vector<Line> Connect520(const std::string& switches = kFactory) {
    return {{"!:", "R"},
            {"F:M5D", ""},
            {"OFF", "", true},
            {kEnd, "", true},
            {"F:MU\r\n", switches + kEnd, true}};
}

// Sets the settle delay after connecting to zero, so scripted connects don't wait.
void NoSettle(CPV520& c) {
    c.SetConnectSettleMs(0);
}

// A ready query answered "R". The scripts expect it after each motion command, as the wait for the
// controller to leave busy.
const Line kReady{"!:", "R"};

// Each row gives a name, whether axis 1 and axis 2 are reversed, the action, the lines it must
// send with their answers, and the result the action must return.
TEST(Pv520Wire, CommandsIncludingHomeFormsTriggerAndOutputs) {
    UiScope ui;
    // Both axes' home speeds go out before every whole-controller home. Only the sign part of
    // "H:W" depends on reversal: "H:W" with none reversed, "H:W-+" with axis 1 only.
    const Line home1{"D:1S2000F20000R200", ""}, home2{"D:2S2000F20000R200", ""};
    RunWireCases<CPV520>(
        {
            {"home, none reversed",
             false,
             false,
             [](CPV520& c) { return c.ReturnH(); },
             {home1, home2, {"H:W", ""}, kReady},
             true},
            {"home, both reversed",
             true,
             true,
             [](CPV520& c) { return c.ReturnH(); },
             {home1, home2, {"H:W--", ""}, kReady},
             true},
            {"home, axis 1 reversed",
             true,
             false,
             [](CPV520& c) { return c.ReturnH(); },
             {home1, home2, {"H:W-+", ""}, kReady},
             true},
            {"home, axis 2 reversed",
             false,
             true,
             [](CPV520& c) { return c.ReturnH(); },
             {home1, home2, {"H:W+-", ""}, kReady},
             true},
            {"axis home, reversed; level 0 recorded, not sent",
             true,
             false,
             [](CPV520& c) { return c.Axis(1)->ReturnH() && c.Axis(1)->GetSpeedLevel() == 0; },
             {{"H:1-", ""}, kReady},
             true},
            {"relative both, axis 1 reversed",
             true,
             false,
             [](CPV520& c) { return c.Move(-5, 6); },
             {{"M:W+P5+P6", ""}, {"G:", ""}, kReady},
             true},
            {"speed up to 500,000",
             false,
             false,
             [](CPV520& c) { return c.Axis(1)->TrySetSpeed(1, 500000, 1000); },
             {{"D:1S1F500000R1000", ""}},
             true},
            {"speed through the trigger interface",
             false,
             false,
             [](CPV520& c) {
                 // A null cast result would fail the row through the && rather than crash. Of the
                 // five arguments only start, top and rate (100, 2500, 10) appear on the line.
                 IAxisTrigger* t = As<IAxisTrigger>(c.Axis(2));
                 return t && t->SetSpeed(100, 2500, 10, 3, true);
             },
             {{"D:2S100F2500R10", ""}},
             true},
            {"no division command",
             false,
             false,
             [](CPV520& c) {
                 // No line is scripted, so setting a division count sends nothing, and reading it
                 // back gives 0, not 2.
                 c.Axis(1)->SetDivisionCount(2);
                 return c.Axis(1)->GetDivisionCount() == 0;
             },
             {},
             true},
            {"trigger on, off, once",
             false,
             false,
             [](CPV520& c) {
                 // Trigger on with axis 1 and interval 100 sends "T:P1P100". Trigger off sends
                 // "T:S", and the single trigger output sends "T:M".
                 return c.SetTrigger(true, 1, 100) && c.SetTrigger(false, 1, 100) && c.TriggerOut();
             },
             {{"T:P1P100", ""}, {"T:S", ""}, {"T:M", ""}},
             true},
            {"trigger by channel index",
             false,
             false,
             [](CPV520& c) {
                 // Through the base interface, the four-argument form with 1 and 7 puts axis 2 on
                 // the line, not 1. It also shows 65535 is still accepted as an interval.
                 IStageController& st = c;
                 return st.SetTrigger(true, 1, 7, 65535);
             },
             {{"T:P2P65535", ""}},
             true},
            {"outputs by value and by port",
             false,
             false,
             [](CPV520& c) {
                 // Port writes work on the last value sent. Port 3 sets bit value 4, so 1 becomes
                 // 5. Clearing port 1 then gives 4, which IOStatus reports.
                 return c.SetIOStatus(1) && c.SetIOStatusEx(3, true) && c.SetIOStatusEx(1, false) &&
                        c.IOStatus() == 4;
             },
             {{"O:1", ""}, {"O:5", ""}, {"O:4", ""}},
             true},
            {"inputs",
             false,
             false,
             [](CPV520& c) {
                 // Five reads but four scripted answers. "5" is binary 101, so port 3 is on and
                 // port 2 is off. The answer "x1" is read as 0. Port 9 returns false without
                 // sending "I:".
                 return c.GetIOStatus() == 5 && c.GetIOStatusEx(3) && !c.GetIOStatusEx(2) &&
                        c.GetIOStatus() == 0 && !c.GetIOStatusEx(9);
             },
             {{"I:", "5"}, {"I:", "5"}, {"I:", "5"}, {"I:", "x1"}},
             true},
            {"no diagonal drive",
             false,
             false,
             [](CPV520& c) { return c.MoveDiagonalByUnitEx(1, 1); },
             {},
             false},
        },
        Connect520(), NoSettle);
}

// Reversal flips the sign per axis. MoveA(3, -4) with both axes reversed gives "-P3" and "+P4".
// Each move is followed by "G:" and a wait for ready.
TEST(Pv520Wire, MotionCommandsShareThePv120Forms) {
    UiScope ui;
    RunWireCases<CPV520>(
        {
            {"absolute both, both reversed",
             true,
             true,
             [](CPV520& c) { return c.MoveA(3, -4); },
             {{"A:W-P3+P4", ""}, {"G:", ""}, kReady},
             true},
            {"stops",
             false,
             false,
             [](CPV520& c) { return c.DriveStop(false) && c.DriveStop(true); },
             {{"L:W", ""}, kReady, {"L:E", ""}, kReady},
             true},
            {"reset both",
             false,
             false,
             [](CPV520& c) { return c.ResetPosition(); },
             {{"R:W", ""}},
             true},
            {"axis relative and absolute, reversed",
             false,
             true,
             [](CPV520& c) { return c.Axis(2)->Move(9) && c.Axis(2)->MoveA(-9); },
             {{"M:2-P9", ""}, {"G:", ""}, kReady, {"A:2+P9", ""}, {"G:", ""}, kReady},
             true},
            {"axis jog, stop, reset, hold",
             true,
             false,
             [](CPV520& c) {
                 // On reversed axis 1, a "+" jog goes out as a relative move of 9999999 in the
                 // minus direction, then "G:". The stop waits for ready. Reset and hold send their
                 // lines without waiting.
                 return c.Axis(1)->MoveStart("+") && c.Axis(1)->DriveStop(false) &&
                        c.Axis(1)->ResetPosition() && c.Axis520(1)->SetHold(true);
             },
             {{"M:1-P9999999", ""}, {"G:", ""}, {"L:1", ""}, kReady, {"R:1", ""}, {"C:11", ""}},
             true},
            {"two-stage instruction",
             false,
             false,
             [](CPV520& c) {
                 IAxisExcel* a1 = As<IAxisExcel>(c.Axis(1));
                 IAxisExcel* a2 = As<IAxisExcel>(c.Axis(2));
                 a1->CommandClear();
                 a1->CommandAdd(int32_t{5});
                 a2->CommandAdd(std::string("H"));
                 a1->CommandPerse();
                 // The run sends axis 1's absolute move to 5 and axis 2's home, one after the
                 // other, each awaited. Afterwards axis 1 reports not finished and axis 2 reports
                 // finished.
                 return a1->CommandRun() && !a1->CommandIsFinshed() && a2->CommandIsFinshed();
             },
             {{"A:1+P5", ""}, {"G:", ""}, kReady, {"H:2", ""}, kReady},
             true},
        },
        Connect520(), NoSettle);
}

// Each refused call must fail before writing: axis 3, interval 0 or 65536, output value 256, port
// 0. Nothing is scripted after the connect, so any write would show up in Problems.
TEST(Pv520Wire, RefusedTriggerAndOutputSettingsSendNothing) {
    UiScope ui;
    Scripted<CPV520> s(Connect520(), NoSettle);
    EXPECT_FALSE(s.ctl->SetTrigger(true, 3, 100));
    EXPECT_EQ(s.ctl->ErrMsg(), "[CPV520_SetTrigger] トリガ用軸が1,2以外で指定されています。");
    EXPECT_FALSE(s.ctl->SetTrigger(true, 1, 0));
    EXPECT_EQ(s.ctl->ErrMsg(),
              "[CPV520_SetTrigger] トリガ間隔が1～65535の範囲に収まっていません。");
    EXPECT_FALSE(s.ctl->SetTrigger(true, 1, 65536));
    EXPECT_FALSE(s.ctl->SetIOStatus(256));
    EXPECT_FALSE(s.ctl->SetIOStatusEx(0, true));
    EXPECT_EQ(s.ctl->IOStatus(), 0);
    EXPECT_EQ(s.proto.Problems(), "");
}

// In each row, failOpen is the errno the next port open fails with (0 for none). The message is
// only a prefix the error text must start with.
TEST(Pv520Wire, ConnectionTest) {
    struct Row {
        const char* name;
        std::vector<Line> lines;
        int failOpen;
        bool ok;
        const char* message;
    };
    // The ready query is tried twice. A lost first answer still connects, while two silent or two
    // busy answers fail. An unreadable switch block still connects but leaves an error message and
    // no table.
    const std::vector<Row> rows = {
        {"port does not open", {}, ENOENT, false, "COMポートのOPENに失敗しました。"},
        {"first query lost, second ready",
         {{"!:", ""},
          {"!:", "R"},
          {"F:M5D", ""},
          {"OFF", "", true},
          {kEnd, "", true},
          {"F:MU\r\n", kFactory + kEnd, true}},
         0,
         true,
         ""},
        {"no answer twice", {{"!:", ""}, {"!:", ""}}, 0, false, "機器から応答がありません。"},
        {"busy twice",
         {{"!:", "B"}, {"!:", "B"}},
         0,
         false,
         "機器からの応答が'R'(準備可)ではありません。"},
        {"switches unreadable: connected all the same",
         {{"!:", "R"}, {"F:M5D", ""}, {"OFF", "", true}, {kEnd, "", true}, {"F:MU\r\n", "", true}},
         0,
         true,
         "機器から応答がありません。"},
    };
    UiScope ui;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh scripted line per row, so leftovers from one row can't satisfy the next.
        sim::ExpectedProtocol proto(1);
        if (r.failOpen) proto.FailNextOpen(r.failOpen);
        for (const Line& l : r.lines) {
            // Non-raw lines get CR LF on both the sent text and the answer. An empty answer
            // scripts silence.
            const std::string end = l.raw ? "" : "\r\n";
            l.answer.empty() ? proto.ExpectNoAnswer(l.sent + end)
                             : proto.Expect(l.sent + end, l.answer + end);
        }
        // A new controller per row, so no row inherits an earlier connection or switch table.
        CPV520 ctl;
        ctl.SetConnectSettleMs(0);
        std::string message;
        EXPECT_EQ(ctl.ConnectTest(message), r.ok);
        EXPECT_EQ(ctl.Enabled(), r.ok);
        // rfind with position 0 tests for a prefix. An empty expected message matches any error
        // text, so successful rows don't check it.
        EXPECT_EQ(ctl.ErrMsg().rfind(r.message, 0), 0u) << ctl.ErrMsg();
        // A table of 57 switches is expected only for rows that connect with no message. The
        // unreadable-switches row connects but must hold none.
        EXPECT_EQ(ctl.MemorySwitches().size(), r.ok && r.message[0] == 0 ? 57u : 0u);
        EXPECT_EQ(proto.Problems(), "");
        EXPECT_TRUE(proto.AllConsumed());
    }
}

// Switches 29 and 33 (indices 28 and 32) hold the origin offsets of axes 1 and 2 and are read at
// connect. MEMSW numbers switches from 1.
TEST(Pv520Wire, SwitchReadTakesOriginOffsetsAndToleratesShortBlocks) {
    UiScope ui;
    std::vector<std::string> sw = sim::SimPV520::FactorySwitches();
    sw[28] = "150";
    sw[32] = "-20";
    Scripted<CPV520> s(Connect520(Join(sw)), NoSettle);
    EXPECT_EQ(s.ctl->Axis520(1)->OriginOffset(), 150);
    EXPECT_EQ(s.ctl->Axis520(2)->OriginOffset(), -20);
    EXPECT_EQ(s.ctl->MEMSW(4), "ON");
    EXPECT_EQ(s.ctl->MEMSW(57), "");

    // Blanks around values are dropped, so "1, 2,3" reads as three switches. A short block is
    // accepted on read, and numbers past its end read as empty.
    s.Script({{"F:MU\r\n", "1, 2,3" + kEnd, true}});
    EXPECT_TRUE(s.ctl->ReadSettingsFromDevice());
    EXPECT_EQ(s.ctl->MemorySwitches(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(s.ctl->MEMSW(5), "");
    // A block that short is not written back.
    EXPECT_FALSE(s.ctl->WriteSettingsToDevice());

    // An answer cut off before its end character is no block at all.
    s.proto.ExpectSplit("F:MU\r\n", {"1,2,"});
    // Without the end character the read fails and also clears the table it held.
    EXPECT_FALSE(s.ctl->ReadSettingsFromDevice());
    EXPECT_TRUE(s.ctl->MemorySwitches().empty());
    EXPECT_EQ(s.ctl->ErrMsg(), "メモリスイッチの読み込み中に機器からの応答が途切れました。");
    EXPECT_EQ(s.proto.Problems(), "");
}

// Names exist for switches 1 to 57 only. Value choices come joined by "|", and switch 29 has none.
// Writing switch 60 into an empty table sizes it to 57 empty entries and stores nothing. Numbers
// outside the table read as empty.
TEST(Pv520Wire, SwitchTableEditing) {
    CPV520 c;
    EXPECT_EQ(CPV520::MEMSWName(1), "J_SPEED SEL");
    EXPECT_EQ(CPV520::MEMSWName(57), "2_SPEED4(R)");
    EXPECT_EQ(CPV520::MEMSWName(58), "");
    EXPECT_EQ(CPV520::MEMSWValueNameList(13), "NC|NO|NOT");
    EXPECT_EQ(CPV520::MEMSWValueNameList(29), "");
    c.LetMEMSW(60, "x");
    ASSERT_EQ(c.MemorySwitches().size(), 57u);
    for (const auto& v : c.MemorySwitches())
        EXPECT_EQ(v, "");
    c.LetMEMSW(56, "7");
    EXPECT_EQ(c.MEMSW(56), "7");
    EXPECT_EQ(c.MEMSW(-1), "");
}

// Speed triples (start, top, rate) map to fixed switches: axis 1 level 0 to indices 25–27, axis 2
// level 5 to 54–56. The axis 2 offset goes to index 32. The write sends "F:MD", the whole block
// built on the table read at connect, then the end character.
TEST(Pv520Wire, SetMemorySwitchesWritesSpeedsAndOffsetsIntoTheReadBlock) {
    UiScope ui;
    Scripted<CPV520> s(Connect520(), NoSettle);
    s.ctl->Axis(1)->SetSpeedLevelData(0, 111, 222, 33);
    s.ctl->Axis(2)->SetSpeedLevelData(5, 4000, 400000, 999);
    s.ctl->Axis(1)->SetSpeedLevelData(1, 1, 2, 3);  // level 1 has no switch
    s.ctl->Axis(2)->SetOriginOffset(-75);
    std::vector<std::string> want = sim::SimPV520::FactorySwitches();
    want[25] = "111";
    want[26] = "222";
    want[27] = "33";
    want[32] = "-75";
    want[54] = "4000";
    want[55] = "400000";
    want[56] = "999";
    s.Script({{"F:MD", ""}, {Join(want), "", true}, {kEnd, "", true}});
    EXPECT_TRUE(s.ctl->Axis(2)->SetDeviceParam()) << s.ctl->ErrMsg();
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());

    // And back from the switches into the speed table.
    CPV520J* a2 = s.ctl->Axis520(2);
    a2->SetSpeedLevelData(5, 1, 1, 1);
    // Here the switch values are copied into each axis's speed table, so level 5 regains 4000,
    // 400000, 999.
    EXPECT_TRUE(s.ctl->SetDriveSpeedToMEMSW());
    EXPECT_EQ(a2->SpeedLevelData(5), (pv::SpeedTriple{4000, 400000, 999}));
    EXPECT_EQ(s.ctl->Axis520(1)->SpeedLevelData(0), (pv::SpeedTriple{111, 222, 33}));

    // A value that is no number changes nothing.
    s.ctl->LetMEMSW(33, "fast");
    // Switch 33 is not a number. The call fails and the speed table keeps its earlier values.
    EXPECT_FALSE(s.ctl->SetDriveSpeedToMEMSW());
    EXPECT_EQ(s.ctl->ErrMsg().rfind("[CPV520_SetDriveSpeedToMEMSW] 13:", 0), 0u);
    EXPECT_EQ(a2->SpeedLevelData(5), (pv::SpeedTriple{4000, 400000, 999}));

    // A value with a comma would shift every later switch: refused.
    s.ctl->LetMEMSW(33, "1,5");
    // The write is refused before anything is sent, since a comma inside a value would split it
    // into two switches.
    EXPECT_FALSE(s.ctl->WriteSettingsToDevice());
    EXPECT_EQ(s.proto.Problems(), "");
}

TEST(Pv520Wire, SetMemorySwitchesNeedsATableReadFromTheController) {
    UiScope ui;
    Scripted<CPV520> s(
        {{"!:", "R"}, {"F:M5D", ""}, {"OFF", "", true}, {kEnd, "", true}, {"F:MU\r\n", "", true}},
        NoSettle);
    // The connect got no switch block, so the table is empty. Writing speeds needs it and must
    // refuse.
    ASSERT_TRUE(s.ctl->MemorySwitches().empty());
    EXPECT_FALSE(s.ctl->Axis(1)->SetDeviceParam());
    EXPECT_EQ(s.ctl->Axis(1)->ErrMsg(),
              "メモリスイッチが読み込まれていません。接続テストを行ってください。");
    EXPECT_TRUE(s.ctl->MemorySwitches().empty());

    s.Script({{"F:MI", ""}, {"F:MU\r\n", kFactory + kEnd, true}});
    // Factory reset sends "F:MI" and then reads the switch block again, filling all 57 switches.
    EXPECT_TRUE(s.ctl->InitSettingsOfDevice());
    EXPECT_EQ(s.ctl->MemorySwitches().size(), 57u);
    EXPECT_EQ(s.proto.Problems(), "");
}

TEST(Pv520Wire, TriggerAxisWaitsWithItsOwnLimit) {
    UiScope ui;
    Scripted<CPV520> s(Connect520(), NoSettle);
    // The trigger axis's wait keeps polling through two busy answers and succeeds, so its limit is
    // not this stop timeout of 0.
    s.ctl->SetStopTimeOut(0);  // not used by the trigger axis's wait
    IAxisTrigger* t = As<IAxisTrigger>(s.ctl->Axis(1));
    ASSERT_NE(t, nullptr);
    s.Script({{"M:1+P4", ""}, {"G:", ""}, {"!:", "B"}, {"!:", "B"}, kReady});
    EXPECT_TRUE(t->MoveByUnitEx(4.0));
    EXPECT_TRUE(t->WaitNotBusy()) << t->ErrMsg();
    EXPECT_EQ(s.proto.Problems(), "");
    EXPECT_TRUE(s.proto.AllConsumed());
}

// ---- the controller's spreadsheet column ----------------------------------------

struct ColumnCase {
    // The case name shown in the trace.
    const char* name;
    // The cell text, a comma-separated list of parts.
    const char* instruction;
    // The exact lines the cell must send, with their answers.
    std::vector<Line> lines;
    // The calls the plan must record: sleeps, and the show and hide of the wait message.
    std::vector<std::string> planCalls;
};

TEST(Pv520Column, Instructions) {
    // "OH2" sets port 2, giving "O:2". "W1.5" sleeps 1.5. "?HAND 1 2" shows the message, then
    // polls until both bits are set: 1 keeps waiting, 3 ends it, then hide.
    const std::string allOn = "[PV-520] IO入力待ち(以下のすべてが ON)\r\n　Port:1\r\n　Port:2\r\n";
    // Further traces. "?3" needs exactly 3, so 7 keeps waiting despite having bits 1 and 2. "?LOR
    // 1 2" ends on 1, when port 2 is off. Lowercase "?hor 8" ends on 128, bit 8. "l:w" is trimmed,
    // uppercased and sent as is. "W" and "WAIT" without a number send nothing.
    const std::vector<ColumnCase> cases = {
        {"output, pause, wait for all on",
         "OH2,W1.5,?HAND 1 2",
         {{"O:2", ""}, {"I:", "1"}, {"I:", "3"}},
         {"sleep:1.5", "show:" + allOn, "hide"}},
        {"no valid port: ends at once", "?LAND 9", {}, {}},
        {"value wait",
         "?3",
         {{"I:", "1"}, {"I:", "7"}, {"I:", "3"}},
         {"show:[PV-520] IO入力待ち: 3", "hide"}},
        {"any off",
         "?LOR 1 2",
         {{"I:", "3"}, {"I:", "1"}},
         {"show:[PV-520] IO入力待ち(以下のいずれかか OFF)\r\n　Port:1\r\n　Port:2\r\n", "hide"}},
        {"any on",
         "?hor 8",
         {{"I:", "0"}, {"I:", "128"}},
         {"show:[PV-520] IO入力待ち(以下のいずれかか ON)\r\n　Port:8\r\n", "hide"}},
        {"all off",
         "?LAND 1",
         {{"I:", "1"}, {"I:", "0"}},
         {"show:[PV-520] IO入力待ち(以下のすべてが OFF)\r\n　Port:1\r\n", "hide"}},
        {"value output, raw command, blanks around parts",
         "o5, l:w ,W,WAIT",
         {{"O:5", ""}, {"L:W", ""}},
         {}},
        {"a part without digits does not reuse the previous number", "OH2,OL,?", {{"O:2", ""}}, {}},
        {"other O and ? words do nothing", "OX3,?X1,O,OH9", {}, {}},
        {"empty cell", "", {}, {}},
    };
    UiScope ui;
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted<CPV520> s(Connect520(), NoSettle);
        s.Script(c.lines);
        RecordingPlan plan;
        // The controller itself is a spreadsheet column, separate from its axes.
        IAxisExcel* col = As<IAxisExcel>(s.ctl.get());
        ASSERT_NE(col, nullptr);
        // The column never returns a result, whatever the cell holds.
        EXPECT_TRUE(IsEmpty(col->DoCommand(std::string(c.instruction), &plan)));
        EXPECT_EQ(plan.calls, c.planCalls);
        EXPECT_EQ(s.proto.Problems(), "");
        EXPECT_TRUE(s.proto.AllConsumed());
    }
}

TEST(Pv520Column, CancelEndsAnInputWaitAndSkipsTheRest) {
    UiScope ui;
    Scripted<CPV520> s(Connect520(), NoSettle);
    s.Script({{"I:", "0"}, {"I:", "0"}});
    int polls = 0;
    // After "I:" has been written, the second UI pump raises the cancel flag. This ends the wait
    // while it polls.
    ui.ui.onDoEvents = [&] {
        if (s.proto.Written().find("I:") != std::string::npos && ++polls == 2)
            gCancelRequested = true;
    };
    RecordingPlan plan;
    // The cancelled wait must still hide its message, and the later "O7" part must not run. An
    // unscripted "O:7" would appear in Problems.
    As<IAxisExcel>(s.ctl.get())->DoCommand(std::string("?HAND 1,O7"), &plan);
    EXPECT_EQ(plan.calls.back(), "hide");
    EXPECT_EQ(s.proto.Problems(), "");  // O:7 never sent
}

TEST(Pv520Column, IsAColumnWithoutResult) {
    // SetKey changes the column's ID prefix, but the column's own key stays 0.
    CPV520 c;
    c.SetKey("Dev4");
    IAxisExcel* col = As<IAxisExcel>(&c);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->Key(), 0);
    EXPECT_EQ(col->AxisID(), "Dev4->0");
    EXPECT_EQ(col->Name(), "PV-520");
    EXPECT_EQ(col->Unit(), "");
    EXPECT_FALSE(col->HaveResult());
    EXPECT_EQ(col->Parent(), static_cast<IDevice*>(&c));
    // With nothing queued, run succeeds and reports finished at once.
    EXPECT_TRUE(col->CommandRun());
    EXPECT_TRUE(col->CommandIsFinshed());
    // The axes are columns of their own.
    IAxisExcel* ax = As<IAxisExcel>(c.Axis(2));
    ASSERT_NE(ax, nullptr);
    EXPECT_EQ(ax->AxisID(), "Dev4->2");
    EXPECT_TRUE(ax->HaveResult());
    EXPECT_EQ(ax->Name(), "Y軸");
}

}  // namespace

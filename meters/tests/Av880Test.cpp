// The AV-880 against the simulated unit: conversions, the calls each
// operation makes, a triggered acquisition driven by a PV-320 on the same
// bench, the port and the faults.
#include <gtest/gtest.h>

#include <cmath>

#include "CAV88.h"
#include "CPVU32.h"
#include "CTUSB16DIF.h"
#include "Globals.h"
#include "Record.h"
#include "UiServices.h"
#include "UsbTranscript.h"

namespace orv {
namespace {

using Calls = std::vector<std::string>;

// Each case converts one raw count under one channel setting and names the rule it checks. Counts
// run 0..65535 with 32768 at 0 V: in range 0, 49152 is 5 V, and in range 1 count 0 is -5 V. 999 is
// what the default channel gives when the voltage falls outside its window.
TEST(Av880Convert, CountsToValues) {
    struct Case {
        const char* what;
        int32_t range, count;
        AV88Channel ch;
        double want;
    };
    // Each variant copies the default channel and changes a single field, so a case's result
    // differs from the default only through that field.
    AV88Channel plain;
    AV88Channel rate2 = plain;
    rate2.vtoDRate = 2;
    AV88Channel lowFive = plain;
    lowFive.holeValueVoltLow = -5;
    AV88Channel lin = plain;
    lin.linearizeType = 1;
    AV88Channel whole = plain;
    whole.decimalPlace = 0;
    AV88Channel three = plain;
    three.decimalPlace = 3;
    const Case cases[] = {
        {"5 V times 2", 0, 49152, rate2, 10},
        {"range 1, count 0", 1, 0, plain, -5},
        {"-5 V on the window's edge is missing", 1, 0, lowFive, 999},
        {"just below full scale rounds to 10", 0, 65535, plain, 10},
        {"0 V linearised to the middle", 0, 32768, lin, 50},
        {"-10 V is outside the open window", 0, 0, plain, 999},
        {"no decimals", 0, 34000, whole, 0},
        {"three decimals", 2, 40000, three, 0.221},
        {"half away from zero", 0, 32784, plain, 0.0},
    };
    // The case's range goes into a copy, so the shared variants stay the same from one case to the
    // next.
    for (const Case& k : cases) {
        AV88Channel c = k.ch;
        c.range = k.range;
        EXPECT_DOUBLE_EQ(CAV88::ConvertCount(k.count, c), k.want) << k.what;
    }
}

TEST(Av880Settings, FormatsAndIndexedPropertiesAndRecords) {
    CAV88 a;
    a.SetDecimalPlace(2, 0);
    EXPECT_EQ(a.DataFormat(2), "0");
    a.SetDecimalPlace(2, 3);
    EXPECT_EQ(a.DataFormat(2), "0.000");
    // Channel 8 is outside the unit's channels, so the trigger channel keeps its default of 0.
    a.SetTriggerChannelNo(8);
    EXPECT_EQ(a.TriggerChannelNo(), 0);
    a.SetUse(0, false);
    a.SetUse(2, true);
    a.SetUse(5, true);
    a.SetHoleValue(2, -1);
    a.SetHoleValue(5, -2);
    // With channel 0 off, the first used channel is 2, so the meter-wide hole value is that
    // channel's -1; DataCount counts the used channels 2 and 5.
    EXPECT_EQ(static_cast<IMeter&>(a).HoleValue(), -1);
    EXPECT_EQ(a.DataCount(), 2);
    a.SetRange(9, 1);  // outside: nothing
    EXPECT_EQ(a.Range(9), 0);
    a.SetKey("Dev2");
    a.SetTriggerChannelNo(5);
    RecordWriter out;
    ASSERT_TRUE(a.SaveToFile(out));
    CAV88 b;
    // The saved text is read back into a fresh object. Key, trigger channel, per-channel settings
    // and uses all come back, and the loaded object is not marked changed.
    RecordReader in(out.Text());
    ASSERT_TRUE(b.LoadFromFile(in)) << b.ErrMsg();
    EXPECT_EQ(b.Key(), "Dev2");
    EXPECT_EQ(b.TriggerChannelNo(), 5);
    // HoleValue(-1) gives -2 here, the value set for channel 5, which is the trigger channel.
    EXPECT_EQ(b.HoleValue(-1), -2);
    EXPECT_EQ(b.DataFormat(2), "0.000");
    EXPECT_FALSE(b.Use(0));
    EXPECT_FALSE(b.IsDirty());
}

// A file that names a channel or trigger channel the unit does not have
// cannot be loaded; nothing of it is kept.
TEST(Av880Settings, ChannelsTheUnitDoesNotHaveAreRefusedWhenLoaded) {
    // Each record set holds one out-of-range number followed by the device's end record, and the
    // message must name that number.
    const struct {
        const char* records;
        const char* message;
    } cases[] = {
        {"\"DevChannelNo\",9\r\n", "チャンネル番号 9"},
        {"\"DevTriggerChannelNo\",8\r\n", "トリガチャンネル 8"},
    };
    for (const auto& k : cases) {
        CAV88 a;
        a.SetRange(0, 2);
        RecordReader in(std::string(k.records) + "\"[DeviceEnd]\",\"\"\r\n");
        EXPECT_FALSE(a.LoadFromFile(in)) << k.records;
        EXPECT_NE(a.ErrMsg().find(k.message), std::string::npos) << a.ErrMsg();
        // Range(0) was set to 2 before the load, so still reading 2 shows the failed load wrote
        // nothing into the object.
        EXPECT_EQ(a.Range(0), 2) << "nothing half-loaded";
    }
}

// The bench scope provides a simulated USB port that records each library call as text. Open
// connects and then empties that record, so each test sees only the calls it causes.
struct Av880Fixture : ::testing::Test {
    sim::UsbBenchScope usb;
    std::shared_ptr<sim::SimAV880> unit = usb.bench->AddAV880(0);
    CAV88 a;
    void Open() {
        std::string msg;
        ASSERT_TRUE(a.ConnectTest(msg)) << a.ErrMsg();
        usb.port->Take();
    }
};

// 5 V on channel 0 comes back as the raw count 49152, not as a converted value. A second
// connection test first closes the device that the first one opened.
TEST_F(Av880Fixture, ConnectTestOpensAndSamplesChannel0) {
    unit->SetChannelVolts(0, 5);
    std::string msg;
    ASSERT_TRUE(a.ConnectTest(msg));
    EXPECT_EQ(msg, "49152");
    EXPECT_EQ(usb.port->Take(), (Calls{"Tusboem8_Device_Open(0)", "Tusboem8_Single_Sample(0,0)"}));
    EXPECT_TRUE(a.ConnectTest(msg));
    EXPECT_EQ(usb.port->Take()[0], "Tusboem8_Device_Close(0)");
}

// Channel settings are loaded as read, so a channel nobody uses costs
// nothing; a reading, the terminal or an acquisition that uses the channel
// refuses it, naming the channel and the field.
TEST_F(Av880Fixture, UnusableChannelSettingsAreRefusedOnlyWhereUsed) {
    const struct {
        const char* records;
        int32_t ch;
        const char* message;
    } cases[] = {
        {"\"DevChannelNo\",3\r\n\"Range\",4\r\n", 3, "レンジ設定エラー (Ch4 の測定レンジ 4 "},
        {"\"DevChannelNo\",1\r\n\"LinearizeType\",1\r\n\"HoleValueVoltHigh\",-10\r\n", 1,
         "Ch2 の有効電圧上限値(V) -10 が有効電圧下限値(V) -10 以下です。"},
        {"\"DevChannelNo\",6\r\n\"DecimalPlace\",20\r\n", 6, "Ch7 の小数点以下桁数 20 "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.records);
        CAV88 b;
        RecordReader in(std::string(k.records) + "\"[DeviceEnd]\",\"\"\r\n");
        ASSERT_TRUE(b.LoadFromFile(in)) << b.ErrMsg();
        std::string msg;
        // The load succeeds despite the bad field because channel settings are not checked when
        // read, and ConnectTest succeeds because only channel 0 is in use.
        ASSERT_TRUE(b.ConnectTest(msg)) << b.ErrMsg();
        // Channel 0, used and triggering, reads and acquires as before.
        ASSERT_NO_THROW(b.Prepare());
        EXPECT_FALSE(b.GetData().empty()) << b.ErrMsg();
        b.SetNeedDataCount(1);
        EXPECT_TRUE(b.StartTrigerMeasure()) << b.ErrMsg();
        b.StopTrigerMeasure();

        const std::string why = k.message;
        // With the bad channel turned on, every path that uses it fails with the same reason:
        // Prepare throws, GetData returns empty with its method prefix, the terminal answers with
        // the text, and a trigger on that channel is refused.
        b.SetUse(k.ch, true);
        try {
            b.Prepare();
            ADD_FAILURE() << "Prepare took the channel";
        } catch (const OrvError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
        EXPECT_EQ(b.GetData(), "");
        EXPECT_EQ(b.ErrMsg().rfind("[CAV88_GetData] ", 0), 0u) << b.ErrMsg();
        EXPECT_NE(b.ErrMsg().find(why), std::string::npos) << b.ErrMsg();
        EXPECT_NE(b.SendCommand("SS" + std::to_string(k.ch)).find(why), std::string::npos);
        b.SetTriggerChannelNo(k.ch);
        EXPECT_FALSE(b.StartTrigerMeasure());
        EXPECT_EQ(b.ErrMsg().rfind("[CAV88_StartTrigerMeasure] ", 0), 0u) << b.ErrMsg();
        EXPECT_NE(b.ErrMsg().find(why), std::string::npos) << b.ErrMsg();
    }
}

// A unit number outside 0..15 is not opened: the open failure's own text
// first, then why, in Japanese.
TEST_F(Av880Fixture, AUnitNumberOutside0To15IsRefusedInJapanese) {
    // The three device classes share the unit-number check; the first text must begin each message
    // and the reason must end it.
    CAV88 av;
    CTUSB16DIF dv;
    CPVU32 pv;
    av.SetUnitNo(16);
    dv.SetUnitNo(-1);
    pv.SetUnitNo(16);
    const struct {
        IDevice& device;
        const char* text;
        const char* why;
    } cases[] = {
        {av, "[CAV88_ConnectTest] USB接続エラー", " (USB_ID 16 は0～15の範囲外です。)"},
        {dv, "[CTUSB16DIF_ConnectTest] USB接続エラー", " (USB_ID -1 は0～15の範囲外です。)"},
        {pv,
         "[CPVU32_DeviceOpen] Tusbpmc_Device_Open Error:", " (USB_ID 16 は0～15の範囲外です。)"},
    };
    for (const auto& k : cases) {
        std::string msg;
        EXPECT_FALSE(k.device.ConnectTest(msg));
        const std::string err = k.device.ErrMsg();
        EXPECT_EQ(err.rfind(k.text, 0), 0u) << err;
        EXPECT_EQ(err.substr(err.size() - std::string(k.why).size()), k.why) << err;
    }
    // No call reached the port's record, so the range check happens before any library function is
    // called.
    EXPECT_TRUE(usb.port->Take().empty()) << "nothing reaches the library";
}

TEST_F(Av880Fixture, ReadingsSelectARangeOnlyWhenItChanges) {
    Open();
    a.SetUse(3, true);
    // Channel 3 uses range 1 while channel 0 keeps range 0, so each reading has to switch range
    // between the two samples.
    a.SetRange(3, 1);
    unit->SetChannelVolts(0, 2.5);
    unit->SetChannelVolts(3, -1.25);
    a.Prepare();
    EXPECT_EQ(usb.port->Take(), Calls{"Tusboem8_Set_Range(0,0)"});
    // -1.25 V becomes -1.3 with the default single decimal, rounding half away from zero.
    EXPECT_EQ(a.GetData(), "2.5,-1.3");
    EXPECT_EQ(usb.port->Take(), (Calls{"Tusboem8_Single_Sample(0,0)", "Tusboem8_Set_Range(0,1)",
                                       "Tusboem8_Single_Sample(0,3)"}));
    // The second reading selects range 0 again because channel 3 left the device on range 1. A
    // range call is made only when the wanted range differs from the one last set.
    EXPECT_EQ(a.GetData(), "2.5,-1.3");
    EXPECT_EQ(usb.port->Take(), (Calls{"Tusboem8_Set_Range(0,0)", "Tusboem8_Single_Sample(0,0)",
                                       "Tusboem8_Set_Range(0,1)", "Tusboem8_Single_Sample(0,3)"}));
    a.SetUse(0, false);
    a.SetUse(3, false);
    // With no channel in use Prepare has nothing to read, so it throws.
    EXPECT_THROW(a.Prepare(), OrvError);
}

TEST_F(Av880Fixture, TriggeredAcquisitionSamplesTheSignalAtEveryPulsePosition) {
    // The signal is the stage position divided by 1000, so a sample taken at pulse x reads x/1000
    // volts.
    usb.bench->SetSignal([](double x, double /*y*/) { return x / 1000.0; });
    auto board = usb.bench->AddPV320(0);
    CPVU32 pv;
    std::string msg;
    ASSERT_TRUE(pv.ConnectTest(msg)) << msg;
    Open();
    a.SetTriggerChannelNo(2);
    a.SetRange(2, 1);
    a.SetDecimalPlace(2, 2);
    a.SetNeedDataCount(12);
    ASSERT_TRUE(a.StartTrigerMeasure()) << a.ErrMsg();
    EXPECT_EQ(usb.port->Take(),
              (Calls{"Tusboem8_Set_Range(0,1)",
                     "Tusboem8_Set_Pattern(0,1,18,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,12,0)",
                     "Tusboem8_Start_Adc(0,12,10,10,1)"}));
    EXPECT_EQ(a.GetRestCount(), 12);
    ASSERT_TRUE(pv.Axis(1)->SetSpeedLevel(5));
    // The board fires a trigger every 250 pulses, so moving axis 1 to 3000 gives 3000/250 = 12
    // triggers, exactly the 12 samples asked for, and none remain.
    ASSERT_TRUE(pv.SetTrigger(true, 0, 0, 250));
    ASSERT_TRUE(pv.Axis(1)->Move(3000));
    EXPECT_EQ(a.GetRestCount(), 0);
    ASSERT_TRUE(a.StopTrigerMeasure());
    EXPECT_FALSE(a.IsErrorDataCount());
    ASSERT_TRUE(a.DataDownLoad()) << a.ErrMsg();
    ASSERT_TRUE(a.FormatData());
    // Sample i is taken at pulse 250*(i+1), so it reads 0.25*(i+1); the tolerance of 0.0051 allows
    // for two decimals.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(a.Data(i), 0.25 * (i + 1), 0.0051) << i;
    // Past the 12 samples, Data gives the trigger channel's hole value.
    EXPECT_EQ(a.Data(12), a.HoleValue(-1));
}

TEST_F(Av880Fixture, AnAcquisitionShortOfSamplesIsAnError) {
    Open();
    a.SetNeedDataCount(5);
    ASSERT_TRUE(a.StartTrigerMeasure());
    // Each Trigger call takes one sample, so two out of five leave three; stopping then reports
    // the count as short.
    usb.bench->Trigger(0, 0);
    usb.bench->Trigger(0, 0);
    EXPECT_EQ(a.GetRestCount(), 3);
    ASSERT_TRUE(a.StopTrigerMeasure());
    EXPECT_TRUE(a.IsErrorDataCount());
}

TEST_F(Av880Fixture, PortAndTerminalCommands) {
    Open();
    // 0x85 sets bits 0, 2 and 7. GetIOStatusEx(7) reads bit 7, bit 1 is clear, and 8 is past the
    // eight bits, so it reads false.
    unit->SetInputByte(0x85);
    EXPECT_EQ(a.GetIOStatus(), 0x85);
    EXPECT_TRUE(a.GetIOStatusEx(7));
    EXPECT_FALSE(a.GetIOStatusEx(1));
    EXPECT_FALSE(a.GetIOStatusEx(8));
    ASSERT_TRUE(a.SetIOStatus(1));
    ASSERT_TRUE(a.SetIOStatusEx(3, true));
    // Writing 1 and then setting bit 3 gives 1 + 8 = 9.
    EXPECT_EQ(unit->OutputByte(), 9);
    usb.port->Take();
    unit->SetChannelVolts(3, 1.5);
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {{"ss3", "1.5"}, {"SS9", ""},
                 {"PWff", ""},   {"PW7F", "OK"},
                 {"PR", "133"},  {"PW1FF", "[CAV88_SendCommand] 6:オーバーフローしました。"},
                 {"XX", ""}};
    // Only ss3 (with its range call), PW7F and PR reach the library; SS9, PWff, PW1FF and XX
    // return without a call, as the recorded list below shows. PR answers 133, the input byte 0x85
    // in decimal.
    for (const auto& k : cases)
        EXPECT_EQ(a.SendCommand(k.command), k.answer) << k.command;
    EXPECT_EQ(unit->OutputByte(), 0x7F);
    EXPECT_EQ(usb.port->Take(), (Calls{"Tusboem8_Set_Range(0,0)", "Tusboem8_Single_Sample(0,3)",
                                       "Tusboem8_Pio_Write(0,127)", "Tusboem8_Pio_Read(0)"}));
}

TEST_F(Av880Fixture, InstructionsSetOutputsAndWaitForInputs) {
    // ScriptedUi replaces the UI services, so each DoEvents during a wait runs the test's hook;
    // the old services are put back at the end.
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    Open();
    // Plan records, in order, each message the instructions show, each hide and each sleep.
    struct Plan : IPlanServices {
        std::vector<std::string> calls;
        void ShowMessageOnly(const std::string& m) override { calls.push_back(m); }
        void HideMessage() override { calls.push_back("hide"); }
        void MySleepEx(double s) override { calls.push_back("sleep " + FormatNumber(s)); }
    } plan;
    int polls = 0;
    ui.onDoEvents = [&] {
        if (++polls == 10) unit->SetInputByte(0x04);  // input 3 goes to 1
    };
    auto* target = As<IAxisExcel>(static_cast<IDevice*>(&a));
    ASSERT_NE(target, nullptr);
    // Items are separated by commas. pwff leaves every output bit on, w0.5 becomes a 0.5 s sleep,
    // and IA3 shows its wait message until the tenth poll changes input 3, then hides it.
    target->DoCommand(std::string("ob1,OB4,oa1,w0.5,pwff,IA3"), &plan);
    EXPECT_EQ(unit->OutputByte(), 0xFF);
    EXPECT_EQ(plan.calls,
              (std::vector<std::string>{"sleep 0.5", "[AV-880] IO入力待ち Port:3 (OFF)", "hide"}));
    plan.calls.clear();
    // Items joined by underscores form one wait that ends as soon as any of them holds.
    target->DoCommand(std::string("IB3_IA9_IA3"), &plan);  // input 3 reads 1: done at once
    EXPECT_EQ(plan.calls.size(), 2u);
    ui.onDoEvents = [&] { gCancelRequested = true; };
    plan.calls.clear();
    unit->SetInputByte(0x04);
    target->DoCommand(std::string("IB3_IA1"), &plan);  // neither holds: cancelled
    EXPECT_EQ(plan.calls.size(), 0u);                  // the cancel came before the item
    gCancelRequested = false;
    int rounds = 0;
    ui.onDoEvents = [&] {
        if (++rounds == 3) gCancelRequested = true;
    };
    // The cancel comes on the third poll, after the list message was shown, and the message is
    // still hidden when the wait ends.
    target->DoCommand(std::string("IB3_IA1"), &plan);
    EXPECT_EQ(
        plan.calls,
        (std::vector<std::string>{
            "[AV-880] IO入力待ち(以下のいずれか)\r\n　Port:3 (ON)\r\n　Port:1 (OFF)\r\n", "hide"}));
    gCancelRequested = false;
    SetUi(old == &ui ? nullptr : old);
}

TEST_F(Av880Fixture, FaultsGiveTheMessageWithTheCallsCode) {
    std::string msg;
    // An absent unit makes Device_Open fail with code 1, and the message carries that code.
    unit->SetAbsent(true);
    EXPECT_FALSE(a.ConnectTest(msg));
    EXPECT_EQ(a.ErrMsg(), "[CAV88_ConnectTest] USB接続エラー (Tusboem8_Device_Open: 1)");
    unit->SetAbsent(false);
    Open();
    a.Prepare();
    EXPECT_FALSE(a.GetData().empty());
    // With the unit unplugged every call fails: GetData returns empty with the call's code 3, I/O
    // reads give 0, writes fail, and the remaining count is -1.
    unit->SetUnplugged(true);
    EXPECT_EQ(a.GetData(), "");
    EXPECT_EQ(a.ErrMsg(), "[CAV88_GetData] データ取得エラー (Tusboem8_Single_Sample: 3)");
    EXPECT_EQ(a.GetIOStatus(), 0);
    EXPECT_FALSE(a.SetIOStatus(1));
    EXPECT_EQ(a.GetRestCount(), -1);
    unit->SetUnplugged(false);
    // FailCall makes Start_Adc return 12, and StartTrigerMeasure reports that code.
    unit->FailCall("Tusboem8_Start_Adc", 12);
    a.SetNeedDataCount(3);
    EXPECT_FALSE(a.StartTrigerMeasure());
    EXPECT_EQ(a.ErrMsg(),
              "[CAV88_StartTrigerMeasure] トリガ計測開始エラー (Tusboem8_Start_Adc: 12)");
    // Unit 16 is outside 0..15, so the device is not testable and the connection test fails
    // without calling the library.
    a.SetUnitNo(16);
    EXPECT_FALSE(a.IsTestable());
    EXPECT_FALSE(a.ConnectTest(msg));
    // Without an in-process port the library itself cannot be found, and the message names it.
    usb::SetInProcessUsbPort(nullptr);
    a.SetUnitNo(0);
    EXPECT_FALSE(a.ConnectTest(msg));
    EXPECT_NE(a.ErrMsg().find("TusbOem8Library"), std::string::npos) << a.ErrMsg();
}

}  // namespace
}  // namespace orv

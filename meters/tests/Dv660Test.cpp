// The DV-660 against the simulated unit: the calls, the lines, the terminal
// commands, the instructions and the faults.
#include <gtest/gtest.h>

#include "CTUSB16DIF.h"
#include "Record.h"
#include "UiServices.h"
#include "UsbTranscript.h"

namespace orv {
namespace {

using Calls = std::vector<std::string>;

// Fixture: a simulated bench with a DV-660 at unit 5, and a CTUSB16DIF whose constructor sets the
// same unit number so its calls reach that unit.
struct Dv660Fixture : ::testing::Test {
    sim::UsbBenchScope usb;
    std::shared_ptr<sim::SimDV660> unit = usb.bench->AddDV660(5);
    CTUSB16DIF d;
    Dv660Fixture() { d.SetUnitNo(5); }
    // Runs ConnectTest to open the unit, then Take empties the recorded calls so each test's call
    // list starts after the opening.
    void Open() {
        std::string msg;
        ASSERT_TRUE(d.ConnectTest(msg)) << d.ErrMsg();
        usb.port->Take();
    }
};

TEST_F(Dv660Fixture, ConnectTestOpensAndSetsTheLineDirections) {
    // Before ConnectTest the device is closed: GetData gives "0" and makes no USB call.
    EXPECT_EQ(d.GetData(), "0");  // closed: nothing read
    EXPECT_EQ(usb.port->Take(), Calls{});
    std::string msg;
    ASSERT_TRUE(d.ConnectTest(msg));
    EXPECT_EQ(usb.port->Take(),
              (Calls{"Tusbdif_Device_Open(5)", "Tusbdif_High_Dir(5,0)", "Tusbdif_Low_Dir(5,255)"}));
    EXPECT_EQ(unit->HighDir(), 0);
    EXPECT_EQ(unit->LowDir(), 255);
    EXPECT_EQ(d.ConnectPort(), "USB_ID: 5");
}

TEST_F(Dv660Fixture, TestsSetInputsAndReadOutputs) {
    Open();
    // 0xA2 is 162 in decimal, so GetData reports "162"; bit 1 of 0xA2 is set and bit 0 is clear,
    // which is why GetIOStatusEx(1) is true and GetIOStatusEx(0) is false.
    unit->SetInputByte(0xA2);
    EXPECT_EQ(d.GetData(), "162");
    EXPECT_TRUE(d.GetIOStatusEx(1));
    EXPECT_FALSE(d.GetIOStatusEx(0));
    usb.port->Take();
    // Port 8 lies beyond bits 0 to 7, so the answer is false and nothing is read.
    EXPECT_FALSE(d.GetIOStatusEx(8));
    EXPECT_EQ(usb.port->Take(), Calls{});  // nothing read for port 8
    // Each change writes the whole low byte: 1, then bit 3 set on top gives 1|8 = 9, then bit 0
    // cleared gives 8.
    ASSERT_TRUE(d.SetIOStatus(1));
    ASSERT_TRUE(d.SetIOStatusEx(3, true));
    EXPECT_EQ(unit->OutputByte(), 9);
    ASSERT_TRUE(d.SetIOStatusEx(0, false));
    EXPECT_EQ(unit->OutputByte(), 8);
    EXPECT_EQ(usb.port->Take(), (Calls{"Tusbdif_LowByte_Write(5,1)", "Tusbdif_LowByte_Write(5,9)",
                                       "Tusbdif_LowByte_Write(5,8)"}));
    const struct {
        const char* command;
        const char* answer;
        int output;
    } cases[] = {
        {"PW1FF", "OK", 0x1F},
        {"pw80", "OK", 0x80},
        {"PWGG", "PW命令で設定できる範囲は、00～FFまでです。", 0x80},
        {"PW", "PW命令で設定できる範囲は、00～FFまでです。", 0x80},
        // Compared as text: "ff" is above "FF"; "1" lies between "00" and "FF".
        {"PWff", "PW命令で設定できる範囲は、00～FFまでです。", 0x80},
        {"PW1", "OK", 0x01},
        {"PW1G", "PW命令で設定できる範囲は、00～FFまでです。", 0x01},
        {"PR", "162", 0x01},
        {"ZZ", "", 0x01},
    };
    // A rejected PW leaves the output byte as it was, so "PWGG" keeps the 0x80 written by "pw80".
    for (const auto& k : cases) {
        EXPECT_EQ(d.SendCommand(k.command), k.answer) << k.command;
        EXPECT_EQ(unit->OutputByte(), k.output) << k.command;
    }
}

TEST_F(Dv660Fixture, InstructionsUseTheirOwnLabel) {
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    Open();
    // MySleepEx does nothing, so waiting costs no real time; the plan only records what is shown
    // and hidden.
    struct Plan : IPlanServices {
        std::vector<std::string> calls;
        void ShowMessageOnly(const std::string& m) override { calls.push_back(m); }
        void HideMessage() override { calls.push_back("hide"); }
        void MySleepEx(double) override {}
    } plan;
    unit->SetInputByte(0x01);
    As<IAxisExcel>(static_cast<IDevice*>(&d))->DoCommand(std::string("ob2,IB2"), &plan);
    EXPECT_EQ(unit->OutputByte(), 2);
    EXPECT_EQ(plan.calls, (Calls{"[DV-660] IO入力待ち Port:2 (ON)", "hide"}));
    // Puts back the UI found at the start, or none if that was this test's own.
    SetUi(old == &ui ? nullptr : old);
}

TEST_F(Dv660Fixture, FaultsAndRecords) {
    std::string msg;
    // Code 4 makes the low-direction call fail and appears in the message; code 0 at the next call
    // restores success.
    unit->FailCall("Tusbdif_Low_Dir", 4);
    EXPECT_FALSE(d.ConnectTest(msg));
    EXPECT_EQ(d.ErrMsg(),
              "[CTUSB16DIF_SetPortDir] 下位ビットの入出力設定失敗 (Tusbdif_Low_Dir: 4)");
    EXPECT_TRUE(d.Enabled());  // the unit stays open
    unit->FailCall("Tusbdif_Low_Dir", 0);
    Open();
    // With the unit unplugged, reads give "0", writes fail and OutputByte stays 0.
    unit->SetUnplugged(true);
    EXPECT_EQ(d.GetData(), "0");
    EXPECT_FALSE(d.SetIOStatus(3));
    EXPECT_EQ(d.OutputByte(), 0);
    EXPECT_EQ(d.SendCommand("PR"), "[CTUSB16DIF_SendCommand] HIGH READ ERROR");
    EXPECT_EQ(d.SendCommand("PW01"), "[CTUSB16DIF_SendCommand] LOW WRITE ERROR");
    unit->SetUnplugged(false);
    // An absent unit fails at Tusbdif_Device_Open itself, with code 1.
    unit->SetAbsent(true);
    EXPECT_FALSE(d.ConnectTest(msg));
    EXPECT_EQ(d.ErrMsg(), "[CTUSB16DIF_ConnectTest] USB接続エラー (Tusbdif_Device_Open: 1)");

    // The record holds only the key and the unit number; a fresh object loaded from it gets both
    // back.
    d.SetKey("Dev9");
    RecordWriter out;
    ASSERT_TRUE(d.SaveToFile(out));
    EXPECT_EQ(out.Text(), "\"DeviceKey\",\"Dev9\"\r\n\"DevUnitNo\",5\r\n\"[DeviceEnd]\",\"\"\r\n");
    CTUSB16DIF e;
    RecordReader in(out.Text());
    ASSERT_TRUE(e.LoadFromFile(in));
    EXPECT_EQ(e.UnitNo(), 5);
    EXPECT_EQ(e.Key(), "Dev9");
}

}  // namespace
}  // namespace orv

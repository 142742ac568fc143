/*
 * Drives the DV-660 through the usb::TusbDif call table. ConnectTest checks the unit number, loads
 * the table, opens the unit and sets both bytes' directions. Every port call goes through Call,
 * which gives usb::kNoLibrary while the unit is closed, so a closed unit's read or write fails by
 * status. SendCommand offers the terminal's PW and PR on the same calls.
 */
#include "CTUSB16DIF.h"

#include "Record.h"
#include "UsbLibraries.h"

namespace orv {

namespace {

std::string CallCode(const char* fn, int32_t code) {
    return std::string(" (Tusbdif_") + fn + ": " + std::to_string(code) + ")";
}

}  // namespace

CTUSB16DIF::CTUSB16DIF() : UsbIoMeter("CTUSB16DIF", "DV-660", "DV-660") {}

CTUSB16DIF::~CTUSB16DIF() {
    // An exception leaving the destructor would end the program, so any exception from Close is
    // dropped.
    try {
        Close();
    } catch (...) {
    }
}

template <class F>
int32_t CTUSB16DIF::Call(F&& f) {
    if (!Enabled() || !lib_) return usb::kNoLibrary;
    return f(*lib_);
}

void CTUSB16DIF::Close() {
    // A closed unit is not closed again; UnitNo must still be the opened unit's number here.
    if (!Enabled()) return;
    if (lib_) lib_->Device_Close(static_cast<int16_t>(UnitNo()));
    SetEnabled(false);
    lib_ = nullptr;
}

bool CTUSB16DIF::ConnectTest(std::string& /*message*/) {
    return Guard("ConnectTest", [&] {
        Close();
        const std::string tag = "[CTUSB16DIF_ConnectTest] USB接続エラー";
        // The same 0..15 range as IsTestable.
        if (UnitNo() < 0 || UnitNo() > 15) {
            SetErrMsg(tag + usb::UnitOutsideRange(UnitNo()));
            return false;
        }
        std::string why;
        const usb::TusbDif* t = usb::TusbDifCalls(why);
        if (!t) {
            SetErrMsg(tag + " (" + why + ")");
            return false;
        }
        const int32_t st = t->Device_Open(static_cast<int16_t>(UnitNo()));
        if (st != 0) {
            SetErrMsg(tag + CallCode("Device_Open", st));
            return false;
        }
        lib_ = t;
        SetEnabled(true);
        return SetPortDir();
    });
}

bool CTUSB16DIF::SetPortDir() {
    try {
        const int16_t u = static_cast<int16_t>(UnitNo());
        const std::string tag = "[CTUSB16DIF_SetPortDir] ";
        // The high byte, which ReadInputs reads, is set up before the low byte, which WriteOutputs
        // writes; the first failure stops with its status in the message.
        int32_t st = Call([&](const usb::TusbDif& t) { return t.High_Dir(u, 0); });
        if (st != 0) {
            SetErrMsg(tag + "上位ビットの入出力設定失敗" + CallCode("High_Dir", st));
            return false;
        }
        st = Call([&](const usb::TusbDif& t) { return t.Low_Dir(u, 255); });
        if (st != 0) {
            SetErrMsg(tag + "下位ビットの入出力設定失敗" + CallCode("Low_Dir", st));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        IoFailure("SetPortDir", e);
        return false;
    }
}

int32_t CTUSB16DIF::ReadInputs(uint8_t& value) {
    return Call([&](const usb::TusbDif& t) {
        return t.HighByte_Read(static_cast<int16_t>(UnitNo()), &value);
    });
}

int32_t CTUSB16DIF::WriteOutputs(uint8_t value) {
    return Call([&](const usb::TusbDif& t) {
        return t.LowByte_Write(static_cast<int16_t>(UnitNo()), value);
    });
}

std::string CTUSB16DIF::SendCommand(const std::string& command) {
    // Case does not matter: "pw1f" is taken as PW.
    std::string word = command.substr(0, 2);
    for (char& ch : word)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (word == "PW") {
        // Only the two characters after PW count ("PW1FF" writes 0x1F, "PW1" 1).
        const std::string digits = command.size() > 2 ? command.substr(2, 2) : std::string();
        int64_t value = 0;
        bool hex = false;
        // Empty digits ("PW" alone) and texts like "ZZ" or "9Z" all get the range message.
        if (!PwDigits(digits, value, hex) || !hex)
            return "PW命令で設定できる範囲は、00～FFまでです。";
        const uint8_t b = static_cast<uint8_t>(value);
        if (WriteOutputs(b) != 0) return "[CTUSB16DIF_SendCommand] LOW WRITE ERROR";
        // Recorded so that later single-bit writes keep this byte's other bits.
        RememberOutput(b);
        return "OK";
    }
    if (word == "PR") {
        uint8_t v = 0;
        if (ReadInputs(v) != 0) return "[CTUSB16DIF_SendCommand] HIGH READ ERROR";
        // The input byte in decimal, so 0x0A gives "10".
        return std::to_string(v);
    }
    return {};
}

bool CTUSB16DIF::SaveToFile(RecordWriter& out) {
    return Guard("SaveToFile", [&] {
        out.Write("DeviceKey", Key());
        out.Write("DevUnitNo", UnitNo());
        out.Write("[DeviceEnd]", std::string());
        MarkDirty(false);
    });
}

bool CTUSB16DIF::LoadFromFile(RecordReader& in) {
    // Closed before the stored unit number is replaced, since SetUnitNoStored neither closes nor
    // marks dirty; missing records keep the current values.
    Close();
    return Guard("LoadFromFile", [&] {
        ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
            if (k == "DeviceKey")
                SetKey(v.AsString());
            else if (k == "DevUnitNo")
                SetUnitNoStored(v.AsInt32());
        });
        MarkDirty(false);
    });
}

}  // namespace orv

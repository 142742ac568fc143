#include "CTUSB16DIF.h"

#include "Record.h"
#include "UsbIoInstructions.h"
#include "UsbLibraries.h"

namespace orv {

namespace {

std::string CallCode(const char* fn, int32_t code) {
    return std::string(" (Tusbdif_") + fn + ": " + std::to_string(code) + ")";
}

std::string TagOf(const char* op, const std::exception& e) {
    const auto* oe = dynamic_cast<const OrvError*>(&e);
    return std::string("[CTUSB16DIF_") + op + "] " +
           std::to_string(oe ? oe->number() : kErrInvalidCall) + " : " + e.what();
}

}  // namespace

CTUSB16DIF::CTUSB16DIF() : MeterBase("CTUSB16DIF", "DV-660") {}

CTUSB16DIF::~CTUSB16DIF() {
    try {
        Close();
    } catch (...) {
    }
}

std::string CTUSB16DIF::ConnectPort() const {
    return unitNo_ < 0 ? std::string() : ConnectInfo();
}
std::string CTUSB16DIF::ConnectInfo() const {
    return "USB_ID: " + std::to_string(unitNo_);
}
std::unique_ptr<IForm> CTUSB16DIF::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}

template <class F>
int32_t CTUSB16DIF::Call(F&& f) {
    if (!Enabled() || !lib_) return usb::kNoLibrary;
    return f(*lib_);
}

void CTUSB16DIF::SetUnitNo(int32_t unit) {
    Close();
    unitNo_ = unit;
    MarkDirty();
}

void CTUSB16DIF::Close() {
    if (!Enabled()) return;
    if (lib_) lib_->Device_Close(static_cast<int16_t>(unitNo_));
    SetEnabled(false);
    lib_ = nullptr;
}

bool CTUSB16DIF::ConnectTest(std::string& /*message*/) {
    return Guard("ConnectTest", [&] {
        Close();
        const std::string tag = "[CTUSB16DIF_ConnectTest] USB接続エラー";
        if (unitNo_ < 0 || unitNo_ > 15) {
            SetErrMsg(tag + " (USB_ID " + std::to_string(unitNo_) + " is outside 0..15)");
            return false;
        }
        std::string why;
        const usb::TusbDif* t = usb::TusbDifCalls(why);
        if (!t) {
            SetErrMsg(tag + " (" + why + ")");
            return false;
        }
        const int32_t st = t->Device_Open(static_cast<int16_t>(unitNo_));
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
        const int16_t u = static_cast<int16_t>(unitNo_);
        const std::string tag = "[CTUSB16DIF_SetPortDir] ";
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
        SetErrMsg(TagOf("SetPortDir", e));
        return false;
    }
}

bool CTUSB16DIF::Disconnect() {
    Close();
    return true;
}

int32_t CTUSB16DIF::GetIOStatus() {
    try {
        uint8_t v = 0;
        const int32_t st = Call([&](const usb::TusbDif& t) {
            return t.HighByte_Read(static_cast<int16_t>(unitNo_), &v);
        });
        return st == 0 ? v : 0;
    } catch (const std::exception& e) {
        SetErrMsg(TagOf("GetIOStatus", e));
        return 0;
    }
}

bool CTUSB16DIF::GetIOStatusEx(int32_t port) {
    if (port < 0 || port > 7) return false;
    return (GetIOStatus() >> port) & 1;
}

bool CTUSB16DIF::SetIOStatus(int32_t value) {
    if (!Enabled()) return false;
    try {
        const uint8_t v = static_cast<uint8_t>(value & 0xFF);
        const int32_t st = Call([&](const usb::TusbDif& t) {
            return t.LowByte_Write(static_cast<int16_t>(unitNo_), v);
        });
        if (st != 0) return false;
        output_ = v;
        return true;
    } catch (const std::exception& e) {
        SetErrMsg(TagOf("SetIOStatus", e));
        return false;
    }
}

bool CTUSB16DIF::SetIOStatusEx(int32_t port, bool on) {
    if (port < 0 || port > 7) return false;
    const int32_t bit = 1 << port;
    return SetIOStatus(on ? (output_ | bit) : (output_ & ~bit));
}

std::string CTUSB16DIF::SendCommand(const std::string& command) {
    std::string word = command.substr(0, 2);
    for (char& ch : word)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const int16_t u = static_cast<int16_t>(unitNo_);
    if (word == "PW") {
        const std::string digits = command.size() > 2 ? command.substr(2, 2) : std::string();
        int value = -1;
        if (digits.size() == 2 && digits >= "00" && digits <= "FF") {
            char* end = nullptr;
            const long v = std::strtol(digits.c_str(), &end, 16);
            if (end == digits.c_str() + 2) value = static_cast<int>(v);
        }
        if (value < 0) return "PW命令で設定できる範囲は、00～FFまでです。";
        const uint8_t b = static_cast<uint8_t>(value);
        const int32_t st = Call([&](const usb::TusbDif& t) { return t.LowByte_Write(u, b); });
        if (st != 0) return "[CTUSB16DIF_SendCommand] LOW WRITE ERROR";
        output_ = b;
        return "OK";
    }
    if (word == "PR") {
        uint8_t v = 0;
        const int32_t st = Call([&](const usb::TusbDif& t) { return t.HighByte_Read(u, &v); });
        if (st != 0) return "[CTUSB16DIF_SendCommand] HIGH READ ERROR";
        return std::to_string(v);
    }
    return {};
}

void CTUSB16DIF::MeterDoCommand(const Variant& command, IPlanServices* plan) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&command))
        text = *s;
    else if (const auto* d = std::get_if<double>(&command))
        text = FormatNumber(*d);
    else if (const auto* i = std::get_if<int32_t>(&command))
        text = std::to_string(*i);
    if (text.empty()) return;
    RunUsbIoInstructions({"DV-660", [this](int32_t p) { return GetIOStatusEx(p); },
                          [this](int32_t p, bool on) { return SetIOStatusEx(p, on); },
                          [this](const std::string& t) { return SendCommand(t); }},
                         text, plan);
}

bool CTUSB16DIF::SaveToFile(RecordWriter& out) {
    return Guard("SaveToFile", [&] {
        out.Write("DeviceKey", Key());
        out.Write("DevUnitNo", unitNo_);
        out.Write("[DeviceEnd]", std::string());
        MarkDirty(false);
    });
}

bool CTUSB16DIF::LoadFromFile(RecordReader& in) {
    Close();
    return Guard("LoadFromFile", [&] {
        ReadRecordsUntil(in, "[DeviceEnd]", false, [&](const std::string& k, const Field& v) {
            if (k == "DeviceKey")
                SetKey(v.AsString());
            else if (k == "DevUnitNo")
                unitNo_ = v.AsInt32();
        });
        MarkDirty(false);
    });
}

}  // namespace orv

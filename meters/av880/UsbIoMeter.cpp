/*
 * Builds the shared behaviour of the 8-bit USB units on a model's ReadInputs, WriteOutputs and
 * Close. A nonzero status reads as 0 or false; an exception does too and also leaves an ErrMsg
 * through IoFailure. The last byte written successfully is kept, so single output bits change
 * against it, and spreadsheet commands run through RunUsbIoInstructions with these bit calls.
 */
#include "UsbIoMeter.h"

#include "Record.h"
#include "UsbIoInstructions.h"

namespace orv {

UsbIoMeter::UsbIoMeter(std::string className, std::string name, std::string label)
    : MeterBase(std::move(className), std::move(name)), label_(std::move(label)) {}

std::string UsbIoMeter::ConnectPort() const {
    return unitNo_ < 0 ? std::string() : ConnectInfo();
}
std::string UsbIoMeter::ConnectInfo() const {
    return "USB_ID: " + std::to_string(unitNo_);
}
std::unique_ptr<IForm> UsbIoMeter::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}

bool UsbIoMeter::PwDigits(const std::string& digits, int64_t& value, bool& hex) {
    value = 0;
    hex = false;
    // A text comparison, not a numeric one: "" and "ff" fail, while "1" and "9Z" pass.
    if (!(digits >= "00" && digits <= "FF")) return false;
    if (digits.size() > 8) return true;
    for (const char ch : digits) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        if (d < 0) return true;
        // For example "1F" gives 1*16+15 = 31.
        value = value * 16 + d;
    }
    hex = true;
    return true;
}

bool UsbIoMeter::Disconnect() {
    Close();
    return true;
}

void UsbIoMeter::SetUnitNo(int32_t unit) {
    // The unit is closed before the number changes, because CTUSB16DIF's Close addresses the unit
    // by its current number.
    Close();
    unitNo_ = unit;
    MarkDirty();
}

void UsbIoMeter::IoFailure(const char* op, const std::exception& e) {
    const auto* oe = dynamic_cast<const OrvError*>(&e);
    SetErrMsg("[" + ClassName() + "_" + op + "] " +
              std::to_string(oe ? oe->number() : kErrInvalidCall) + " : " + e.what());
}

int32_t UsbIoMeter::GetIOStatus() {
    try {
        uint8_t v = 0;
        return ReadInputs(v) == 0 ? v : 0;
    } catch (const std::exception& e) {
        IoFailure("GetIOStatus", e);
        return 0;
    }
}

bool UsbIoMeter::GetIOStatusEx(int32_t port) {
    if (port < 0 || port > 7) return false;
    // An input byte of 0x05 gives true for ports 0 and 2.
    return (GetIOStatus() >> port) & 1;
}

bool UsbIoMeter::SetIOStatus(int32_t value) {
    if (!Enabled()) return false;
    try {
        const uint8_t v = static_cast<uint8_t>(value & 0xFF);
        if (WriteOutputs(v) != 0) return false;
        // Set only on success, so SetIOStatusEx builds on the last byte actually written.
        output_ = v;
        return true;
    } catch (const std::exception& e) {
        IoFailure("SetIOStatus", e);
        return false;
    }
}

bool UsbIoMeter::SetIOStatusEx(int32_t port, bool on) {
    if (port < 0 || port > 7) return false;
    const int32_t bit = 1 << port;
    // With output_ at 0x03, turning port 2 on writes 0x07 and turning port 0 off writes 0x02.
    return SetIOStatus(on ? (output_ | bit) : (output_ & ~bit));
}

void UsbIoMeter::MeterDoCommand(const Variant& command, IPlanServices* plan) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&command))
        text = *s;
    else if (const auto* d = std::get_if<double>(&command))
        text = FormatNumber(*d);
    else if (const auto* i = std::get_if<int32_t>(&command))
        text = std::to_string(*i);
    // Other variant types, and empty text, run nothing.
    if (text.empty()) return;
    RunUsbIoInstructions({label_, [this](int32_t p) { return GetIOStatusEx(p); },
                          [this](int32_t p, bool on) { return SetIOStatusEx(p, on); },
                          [this](const std::string& t) { return SendCommand(t); }},
                         text, plan);
}

}  // namespace orv

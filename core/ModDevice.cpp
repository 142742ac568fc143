/*
 * Converts device settings into the texts the device windows show, and delimiter names back into
 * characters, with no state of its own; the captions read the device through IDevice and IAxis,
 * and AxisCaption builds on DeviceCaption.
 */
#include "ModDevice.h"

#include <algorithm>

#include "Interfaces.h"
#include "Record.h"

namespace orv {

std::string DeviceTypeName(int32_t deviceType) {
    switch (deviceType) {
        case kDeviceTypeMeter:
            return "計測器";
        case kDeviceTypeController:
            return "ポジショナ・コントローラ";
        default:
            return {};
    }
}

void FillConnectPortCombo(std::vector<std::string>& combo, int32_t connectType) {
    combo.clear();
    if (connectType == kConnectSerial) {
        // Any other connect type leaves the list empty, since it was cleared first.
        for (int n = 1; n <= 8; ++n)
            combo.push_back("COM" + std::to_string(n));
    } else if (connectType == kConnectUsb) {
        for (int n = 0; n <= 15; ++n)
            combo.push_back("USB_ID: " + std::to_string(n));
    }
}

std::string DelimiterFromText(const std::string& text) {
    if (text == "CR+LF") return "\r\n";
    if (text == "CR") return "\r";
    if (text == "LF") return "\n";
    return {};
}

std::string DelimiterToText(const std::string& delimiter) {
    if (delimiter == "\r\n") return "CR+LF";
    if (delimiter == "\r") return "CR";
    if (delimiter == "\n") return "LF";
    // Only the three names and empty round-trip through DelimiterFromText; any other delimiter
    // gives empty text, which is not "なし".
    if (delimiter.empty()) return "なし";
    return {};
}

std::string ComSettingsText(int32_t speed, const std::string& parity, int16_t databits,
                            double stopbits, int32_t handshaking) {
    std::string text = "通信速度 " + std::to_string(speed) + "bps\r\n";
    // Parity letters are matched case-sensitively; lowercase or any other letter adds no parity
    // text, so the second line then starts with the data bits.
    if (parity == "N") {
        text += "ﾊﾟﾘﾃｨ なし ; ";
    } else if (parity == "O") {
        text += "ﾊﾟﾘﾃｨ 奇数 ; ";
    } else if (parity == "E") {
        text += "ﾊﾟﾘﾃｨ 偶数 ; ";
    }
    text +=
        "ﾃﾞｰﾀﾋﾞｯﾄ " + std::to_string(databits) + " ; ｽﾄｯﾌﾟﾋﾞｯﾄ " + FormatNumber(stopbits) + "\r\n";
    // A handshaking value outside 0..3 leaves the third line empty after its CR LF.
    switch (handshaking) {
        case 0:
            text += "ﾌﾛｰ制御 なし";
            break;
        case 1:
            text += "ﾌﾛｰ制御 XonXoff";
            break;
        case 2:
            text += "ﾌﾛｰ制御 RTS/CTS";
            break;
        case 3:
            text += "ﾌﾛｰ制御 RTS/CTS + XOn/XOff";
            break;
        default:
            break;
    }
    return text;
}

bool IsInList(const std::string& text, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string DeviceCaption(const IDevice& device) {
    return device.Name() + " - " + device.ConnectPort();
}

std::string DeviceNameWithPort(const IDevice& device) {
    return device.Name() + "(" + std::to_string(device.GetPortNumber()) + ")";
}

std::string AxisCaption(const IAxis& axis) {
    const IDevice* controller = As<IDevice>(axis.Parent());
    // Without a controller from As<IDevice>, the caption is the bare axis name with no brackets.
    if (!controller) return axis.Name();
    return axis.Name() + "(" + DeviceCaption(*controller) + ")";
}

}  // namespace orv

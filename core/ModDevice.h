#pragma once
// Text helpers shared by the device windows and the main window. A "combo"
// here is the list of item texts the window shows; the window copies it into
// its widget.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

class IDevice;
class IAxis;

// 1 "計測器", 2 "ポジショナ・コントローラ", anything else empty.
std::string DeviceTypeName(int32_t deviceType);
// Clears combo; serial (0): "COM1".."COM8"; USB (2): "USB_ID: 0".."USB_ID: 15".
void FillConnectPortCombo(std::vector<std::string>& combo, int32_t connectType);
// "CR+LF", "CR", "LF" to the characters; anything else (also "なし") to empty.
std::string DelimiterFromText(const std::string& text);
// The characters back to "CR+LF", "CR", "LF"; empty to "なし"; anything else empty.
std::string DelimiterToText(const std::string& delimiter);
// The three-line connection-detail text of a serial device (lines joined by CR LF).
std::string ComSettingsText(int32_t speed, const std::string& parity, int16_t databits,
                            double stopbits, int32_t handshaking);
bool IsInList(const std::string& text, const std::vector<std::string>& list);
// Name + " - " + ConnectPort
std::string DeviceCaption(const IDevice& device);
// Name + "(" + port number + ")"
std::string DeviceNameWithPort(const IDevice& device);
// axis Name + "(" + DeviceCaption of its controller + ")"; the axis name alone
// when the axis has no controller.
std::string AxisCaption(const IAxis& axis);

}  // namespace orv

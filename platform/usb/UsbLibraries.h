#pragma once
// Which implementation stands behind the vendor-call tables.
//
// In order:
//   1. a port set in this process (SetInProcessUsbPort: tests, or a program
//      that hosts simulated units itself);
//   2. the simulated units of orvsim, reached over the Unix-domain socket
//      named by the environment variable ORV_USB_SIM or, when that is empty,
//      by the orv.ini key "UsbSimSocket";
//   3. the real library, loaded with dlopen from the path in the orv.ini key
//      "KronPmcLibrary", "TusbOem8Library" or "TusbDifLibrary" (or the
//      environment variables ORV_KRONPMC_LIBRARY, ORV_TUSBOEM8_LIBRARY,
//      ORV_TUSBDIF_LIBRARY, which win).
// A library that is not configured, cannot be loaded or lacks a symbol gives
// no table and a reason; nothing is called then.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "UsbCalls.h"
#include "UsbPort.h"

namespace orv::usb {

inline constexpr const char* kSimSocketEnv = "ORV_USB_SIM";
inline constexpr const char* kSimSocketKey = "UsbSimSocket";
inline constexpr const char* kKronPmcKey = "KronPmcLibrary";
inline constexpr const char* kTusbOem8Key = "TusbOem8Library";
inline constexpr const char* kTusbDifKey = "TusbDifLibrary";

bool IsUsbSettingKey(const std::string& key);
// orv.ini: true when key is one of ours (and takes the value).
bool SetUsbSetting(const std::string& key, const std::string& value);
// The non-empty settings, in a fixed order, for writing orv.ini back.
std::vector<std::pair<std::string, std::string>> UsbSettings();

// nullptr returns to the settings.
void SetInProcessUsbPort(std::shared_ptr<UsbPort> port);

// The table in force, or nullptr with the reason in why.
const KronPmc* KronPmcCalls(std::string& why);
const TusbOem8* TusbOem8Calls(std::string& why);
const TusbDif* TusbDifCalls(std::string& why);

// Why a unit number outside 0..15 is not opened: " (USB_ID 16 は0～15の範囲外です。)",
// to follow the open failure's own text.
std::string UnitOutsideRange(int32_t unit);

// A library file's table (kept loaded for the life of the program), or
// nullptr with the loader's reason.
const KronPmc* LoadKronPmcLibrary(const std::string& path, std::string& why);
const TusbOem8* LoadTusbOem8Library(const std::string& path, std::string& why);
const TusbDif* LoadTusbDifLibrary(const std::string& path, std::string& why);

}  // namespace orv::usb

#pragma once
// The spreadsheet instructions of the USB units with an 8-bit port (AV-880,
// DV-660): comma-separated items
//   IA<n>_IB<m>_...  wait until any of the inputs reads as asked
//   W<seconds>       pause through the plan
//   OA<n> / OB<n>    clear / set output n (1..8)
//   IA<n> / IB<n>    wait until input n reads 1 / 0
//   anything else    the unit's terminal command, its answer dropped
// A cancel of the run ends every wait and the remaining items.
#include <functional>
#include <string>

#include "Interfaces.h"

namespace orv {

struct UsbIoUnit {
    std::string label;  // "AV-880", shown in the wait messages
    std::function<bool(int32_t port)> getBit;
    std::function<bool(int32_t port, bool on)> setBit;
    std::function<std::string(const std::string&)> send;
};

void RunUsbIoInstructions(const UsbIoUnit& unit, const std::string& text, IPlanServices* plan);

}  // namespace orv

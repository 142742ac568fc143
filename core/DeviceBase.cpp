/*
 * Shared pieces for devices: the device name with its change flag, the meter's Excel axis that
 * forwards commands to the meter, a record loop that stops at an end key, and a seconds-to-time
 * clamp.
 */
#include "DeviceBase.h"

#include <algorithm>

namespace orv {

DeviceBase::DeviceBase(std::string className, std::string defaultName)
    : className_(std::move(className)), name_(std::move(defaultName)) {}

void DeviceBase::SetName(const std::string& name) {
    // Setting the same name again does not mark the device changed.
    if (name == name_) return;
    name_ = name;
    dirty_ = true;
}

MeterAxisExcel::MeterAxisExcel(MeterBase& meter) : DeviceAxisExcel(meter), meter_(meter) {}

Variant MeterAxisExcel::DoCommand(const Variant& command, IPlanServices* plan) {
    meter_.MeterDoCommand(command, plan);
    // The meter's handling produces no result here; the caller always gets Empty.
    return Empty{};
}

void ReadRecordsUntil(
    RecordReader& in, const std::string& endKey, bool endRequired,
    const std::function<void(const std::string& key, const Field& value)>& onRecord) {
    std::string key;
    Field value;
    while (in.ReadPair(key, value)) {
        if (key == endKey) return;
        onRecord(key, value);
    }
    // Reaching the end of the input without endKey is an error only when endRequired is set.
    if (endRequired)
        throw OrvError(kErrInputPastEnd,
                       "ファイルが途中で終わっています (" + endKey + " がありません)。");
}

TimeOfDay SecondsToTime(int32_t seconds) {
    // The value is clamped to one day: -5 gives 0 and 90000 gives 86399.
    return TimeOfDay{std::clamp(seconds, 0, 86399)};
}

}  // namespace orv

/*
 * Keeps a meter that talks to no instrument: its connection test always succeeds with a zero
 * reading time, and only its key and name are stored.
 */
#include "CMeterDummy.h"

namespace orv {

CMeterDummy::CMeterDummy() : MeterBase("CMeterDummy", "ダミー計測器") {}

bool CMeterDummy::ConnectTest(std::string& /*message*/) {
    SetReadingSeconds(0);  // it reads nothing: a reading costs no time
    SetEnabled(true);
    return true;
}

bool CMeterDummy::Disconnect() {
    SetEnabled(false);
    return true;
}

bool CMeterDummy::LoadFromFile(RecordReader& in) {
    return Guard("LoadFromFile", [&] {
        std::string key;
        std::string name = Name();
        // A missing DeviceKey record leaves the key empty, and a missing DeviceName keeps the
        // current name.
        ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
            if (k == "DeviceKey") {
                key = v.AsString();
            } else if (k == "DeviceName") {
                name = v.AsString();
            }
        });
        SetKey(key);
        SetName(name);
        MarkDirty(false);
    });
}

bool CMeterDummy::SaveToFile(RecordWriter& out) {
    return Guard("SaveToFile", [&] {
        out.Write("DeviceKey", Key());
        out.Write("DeviceName", Name());
        // The end marker, with an empty value, is where LoadFromFile's reading stops.
        out.Write("[DeviceEnd]", std::string());
        MarkDirty(false);
    });
}

}  // namespace orv

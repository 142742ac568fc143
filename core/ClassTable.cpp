/*
 * Keeps one name-to-factory map per factory type and checks every registration against a fixed
 * list of allowed class names. Registration and creation go through the same map, so an object can
 * only be created under a name that was first registered from an allowed list.
 */
#include "ClassTable.h"

#include <algorithm>
#include <map>

#include "IPlan.h"
#include "Interfaces.h"

namespace orv {

namespace {

template <class Factory>
std::map<std::string, Factory>& Table() {
    // The map is a function-local static, so it exists before any registration whatever the static
    // initialisation order. There is one map per Factory type, so device and plan factories stay
    // apart.
    static std::map<std::string, Factory> table;
    return table;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <class Factory>
bool Register(const std::vector<std::string>& allowed, const std::string& className,
              Factory factory) {
    // A refused name leaves the table untouched.
    if (!Contains(allowed, className)) return false;
    auto& table = Table<Factory>();
    // An empty std::function removes the entry, and erasing a name that is not present does
    // nothing.
    if (factory) {
        table[className] = std::move(factory);
    } else {
        table.erase(className);
    }
    return true;
}

template <class Result, class Factory>
std::shared_ptr<Result> Make(const std::string& className) {
    auto& table = Table<Factory>();
    auto it = table.find(className);
    if (it == table.end()) return nullptr;
    // Any exception from a factory becomes nullptr, so callers only have to check for null.
    try {
        return it->second();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

const std::vector<std::string>& DeviceClassNames() {
    static const std::vector<std::string> names{"CPV120",   "CPVU32",      "CPV520",    "CAV88",
                                                "CMeterRS", "CMeterDummy", "CTUSB16DIF"};
    return names;
}

const std::vector<std::string>& PlanClassNames() {
    static const std::vector<std::string> names{"CPlanManual", "CPlanXY", "CPlanXYAD",
                                                "CPlanExcel"};
    return names;
}

bool RegisterDeviceClass(const std::string& className, DeviceFactory factory) {
    return Register(DeviceClassNames(), className, std::move(factory));
}

bool RegisterPlanClass(const std::string& className, PlanFactory factory) {
    return Register(PlanClassNames(), className, std::move(factory));
}

std::shared_ptr<IDevice> NewDeviceOfClass(const std::string& className) {
    return Make<IDevice, DeviceFactory>(className);
}

std::shared_ptr<IPlan> NewPlanOfClass(const std::string& className) {
    return Make<IPlan, PlanFactory>(className);
}

}  // namespace orv

#pragma once
// Creation of devices and plans by the class name written in the
// configuration file ("[Device]", "CPV120" / "[Plan]", "CPlanXY").
//
// The core cannot link the device and plan libraries (they depend on it), so
// each of them registers its classes here through one function that programs
// and tests call explicitly at start (RegisterMeterClasses(), ...). Only the
// class names below can join; any other name is refused, so a configuration
// file can never select something outside this list.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {

class IDevice;
class IPlan;

using DeviceFactory = std::function<std::shared_ptr<IDevice>()>;
using PlanFactory = std::function<std::shared_ptr<IPlan>()>;

// The seven device classes and the four plan classes a file may name.
const std::vector<std::string>& DeviceClassNames();
const std::vector<std::string>& PlanClassNames();

// False (and nothing registered) for a name outside the lists above. A later
// registration under the same name replaces the earlier one; an empty factory
// removes it.
bool RegisterDeviceClass(const std::string& className, DeviceFactory factory);
bool RegisterPlanClass(const std::string& className, PlanFactory factory);

// A new object of that class, or nullptr for an unknown or unregistered name
// or a factory that failed.
std::shared_ptr<IDevice> NewDeviceOfClass(const std::string& className);
std::shared_ptr<IPlan> NewPlanOfClass(const std::string& className);

}  // namespace orv

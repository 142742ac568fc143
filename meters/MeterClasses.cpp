/*
 * Registers each of the four meter types under its class name, with a factory that returns a new
 * shared instance, so the registry can build a meter from its name.
 */
#include "MeterClasses.h"

#include <memory>

#include "CAV88.h"
#include "CMeterDummy.h"
#include "CMeterRS.h"
#include "CTUSB16DIF.h"
#include "ClassTable.h"

namespace orv {

void RegisterMeterClasses() {
    RegisterDeviceClass("CMeterDummy", [] { return std::make_shared<CMeterDummy>(); });
    RegisterDeviceClass("CMeterRS", [] { return std::make_shared<CMeterRS>(); });
    RegisterDeviceClass("CAV88", [] { return std::make_shared<CAV88>(); });
    RegisterDeviceClass("CTUSB16DIF", [] { return std::make_shared<CTUSB16DIF>(); });
}

}  // namespace orv

/*
 * Registers the three controller models in the device class table, each under its class name with
 * a factory that makes a new shared instance.
 */
#include "ControllerClasses.h"

#include "CPV120.h"
#include "CPV520.h"
#include "CPVU32.h"
#include "ClassTable.h"

namespace orv {

void RegisterControllerClasses() {
    RegisterDeviceClass("CPV120", [] { return std::make_shared<CPV120>(); });
    RegisterDeviceClass("CPV520", [] { return std::make_shared<CPV520>(); });
    RegisterDeviceClass("CPVU32", [] { return std::make_shared<CPVU32>(); });
}

}  // namespace orv

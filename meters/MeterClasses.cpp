#include "MeterClasses.h"

#include <memory>

#include "CMeterDummy.h"
#include "CMeterRS.h"
#include "ClassTable.h"

namespace orv {

void RegisterMeterClasses() {
    RegisterDeviceClass("CMeterDummy", [] { return std::make_shared<CMeterDummy>(); });
    RegisterDeviceClass("CMeterRS", [] { return std::make_shared<CMeterRS>(); });
}

}  // namespace orv

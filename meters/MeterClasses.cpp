#include "MeterClasses.h"

#include <memory>

#include "CMeterDummy.h"
#include "ClassTable.h"

namespace orv {

void RegisterMeterClasses() {
    RegisterDeviceClass("CMeterDummy", [] { return std::make_shared<CMeterDummy>(); });
}

}  // namespace orv

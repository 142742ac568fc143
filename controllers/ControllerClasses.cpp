#include "ControllerClasses.h"

#include "CPV120.h"
#include "CPV520.h"
#include "ClassTable.h"

namespace orv {

void RegisterControllerClasses() {
    RegisterDeviceClass("CPV120", [] { return std::make_shared<CPV120>(); });
    RegisterDeviceClass("CPV520", [] { return std::make_shared<CPV520>(); });
}

}  // namespace orv

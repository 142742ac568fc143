#include "DeviceWindows.h"

#include <memory>

#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "Forms.h"
#include "SetupDialog.h"
#include "frmMeter.h"
#include "frmPvSetup.h"

namespace orv::ui {

namespace {

template <class Device>
void RegisterPv(const char* className, const PvModel& model) {
    RegisterFormMaker("Detail", className, [&model](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmPvSetup>(model, device));
    });
}

}  // namespace

void RegisterDeviceWindows() {
    RegisterPv<CPV120>("CPV120", frmPvSetup::PV120());
    RegisterPv<CPV520>("CPV520", frmPvSetup::PV520());
    RegisterFormMaker("Detail", "CMeterRS", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<CMeterRS*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmMeter>(device));
    });
}

}  // namespace orv::ui

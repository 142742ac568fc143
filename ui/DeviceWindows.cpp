#include "DeviceWindows.h"

#include <memory>

#include "CDevices.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CSystem.h"
#include "Forms.h"
#include "Globals.h"
#include "SetupDialog.h"
#include "frmMeter.h"
#include "frmPvSetup.h"
#include "frmSTRemote.h"
#include "frmTerminal.h"

namespace orv::ui {

namespace {

template <class Device>
void RegisterPv(const char* className, const PvModel& model) {
    RegisterFormMaker("Detail", className, [&model](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmPvSetup>(model, device));
    });
    RegisterFormMaker("Remote", className, [](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmSTRemote>(device));
    });
}

// The registry's own handle on the device the window is made for.
std::shared_ptr<IDevice> Registered(IObject* obj) {
    if (CDevices* reg = gobjDevices())
        for (const auto& d : *reg)
            if (static_cast<IObject*>(d.get()) == obj) return d;
    return nullptr;
}

}  // namespace

void RegisterDeviceWindows() {
    // The terminal talks to any device.
    for (const DeviceKind& kind : CDevices::DeviceKindTable())
        RegisterFormMaker("Terminal", kind.className, [](IObject* obj) -> std::unique_ptr<IForm> {
            return std::make_unique<DialogForm>(std::make_unique<frmTerminal>(Registered(obj)));
        });
    RegisterPv<CPV120>("CPV120", frmPvSetup::PV120());
    RegisterPv<CPV520>("CPV520", frmPvSetup::PV520());
    RegisterFormMaker("Detail", "CMeterRS", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<CMeterRS*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmMeter>(device));
    });
}

}  // namespace orv::ui

/*
 * Registers form makers, each keyed by a window kind and a device class name, that turn a device
 * object into a dialog window. Every Detail or Remote maker casts the object to its expected
 * device class and returns null for any other object. Terminal makers pass the registry's shared
 * handle of the device rather than the raw pointer. RegisterDeviceWindows must run before the core
 * asks for any of these windows.
 */
#include "DeviceWindows.h"

#include <memory>

#include "CAV88.h"
#include "CDevices.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CPVU32.h"
#include "CSystem.h"
#include "CTUSB16DIF.h"
#include "Forms.h"
#include "Globals.h"
#include "SetupDialog.h"
#include "frmAV88.h"
#include "frmMeter.h"
#include "frmPVU32.h"
#include "frmPvSetup.h"
#include "frmSTRemote.h"
#include "frmTUSB16DIF.h"
#include "frmTerminal.h"

namespace orv::ui {

namespace {

// The setup window of a device class, made on its own device object.
template <class Device, class Window>
void RegisterDetail(const char* className) {
    // A failed dynamic_cast makes the maker return null, not a window on the wrong device.
    RegisterFormMaker("Detail", className, [](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<Window>(device));
    });
}

template <class Device>
void RegisterRemote(const char* className) {
    RegisterFormMaker("Remote", className, [](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmSTRemote>(device));
    });
}

template <class Device>
void RegisterPv(const char* className, const PvModel& model) {
    // The model is captured by reference, so the maker uses the object that was passed in to
    // RegisterPv each time it runs.
    RegisterFormMaker("Detail", className, [&model](IObject* obj) -> std::unique_ptr<IForm> {
        auto* device = dynamic_cast<Device*>(obj);
        if (!device) return nullptr;
        return std::make_unique<DialogForm>(std::make_unique<frmPvSetup>(model, device));
    });
    // A PV model gets both a setup window and a remote window.
    RegisterRemote<Device>(className);
}

// The registry's own handle on the device the window is made for.
std::shared_ptr<IDevice> Registered(IObject* obj) {
    // Searches the registry by object address; it gives null when there is no registry or the
    // object is not registered.
    if (CDevices* reg = gobjDevices())
        for (const auto& d : *reg)
            if (static_cast<IObject*>(d.get()) == obj) return d;
    return nullptr;
}

}  // namespace

// Every kind in the device table gets a terminal. CPVU32 does not use RegisterPv, so it registers
// its remote window on its own line.
void RegisterDeviceWindows() {
    // The terminal talks to any device.
    for (const DeviceKind& kind : CDevices::DeviceKindTable())
        RegisterFormMaker("Terminal", kind.className, [](IObject* obj) -> std::unique_ptr<IForm> {
            return std::make_unique<DialogForm>(std::make_unique<frmTerminal>(Registered(obj)));
        });
    RegisterPv<CPV120>("CPV120", frmPvSetup::PV120());
    RegisterPv<CPV520>("CPV520", frmPvSetup::PV520());
    RegisterDetail<CMeterRS, frmMeter>("CMeterRS");
    RegisterDetail<CPVU32, frmPVU32>("CPVU32");
    RegisterRemote<CPVU32>("CPVU32");
    RegisterDetail<CAV88, frmAV88>("CAV88");
    RegisterDetail<CTUSB16DIF, frmTUSB16DIF>("CTUSB16DIF");
}

}  // namespace orv::ui

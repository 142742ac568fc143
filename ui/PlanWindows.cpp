/*
 * Registers, under a group name and a class name, a maker for each plan window and for the system
 * option window, and installs the function that puts a plan into teaching mode. The option window
 * ignores the object it is given and is wrapped in a DialogForm; each plan window receives the
 * object through SetObject before it is returned.
 */
#include "PlanWindows.h"

#include <memory>

#include "CPlanManual.h"
#include "Forms.h"
#include "SetupDialog.h"
#include "frmMain.h"
#include "frmOptionSystem.h"
#include "frmPlanExcel.h"
#include "frmPlanManual.h"
#include "frmPlanXY.h"
#include "frmPlanXYAD.h"

namespace orv::ui {

void RegisterPlanWindows() {
    RegisterFormMaker("Option", "frmOptionSystem", [](IObject*) -> std::unique_ptr<IForm> {
        return std::make_unique<DialogForm>(std::make_unique<frmOptionSystem>());
    });
    RegisterFormMaker("Plan", "CPlanXY", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto form = std::make_unique<frmPlanXY>();
        form->SetObject(obj);
        return form;
    });
    RegisterFormMaker("Plan", "CPlanExcel", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto form = std::make_unique<frmPlanExcel>();
        form->SetObject(obj);
        return form;
    });
    RegisterFormMaker("Plan", "CPlanXYAD", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto form = std::make_unique<frmPlanXYAD>();
        form->SetObject(obj);
        return form;
    });
    RegisterFormMaker("Plan", "CPlanManual", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto form = std::make_unique<frmPlanManual>();
        form->SetObject(obj);
        return form;
    });
    // Only a CPlanManual has a teaching mode; for any other plan nothing changes and false is
    // returned.
    SetTeachingModeSetter([](IPlan& plan) {
        auto* manual = dynamic_cast<CPlanManual*>(&plan);
        if (manual) manual->SetClassBehaviorMode(CPlanManual::kTeaching);
        return manual != nullptr;
    });
}

}  // namespace orv::ui

#include "PlanWindows.h"

#include <memory>

#include "CPlanManual.h"
#include "Forms.h"
#include "SetupDialog.h"
#include "frmMain.h"
#include "frmOptionSystem.h"
#include "frmPlanManual.h"
#include "frmPlanXY.h"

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
    RegisterFormMaker("Plan", "CPlanManual", [](IObject* obj) -> std::unique_ptr<IForm> {
        auto form = std::make_unique<frmPlanManual>();
        form->SetObject(obj);
        return form;
    });
    SetTeachingModeSetter([](IPlan& plan) {
        auto* manual = dynamic_cast<CPlanManual*>(&plan);
        if (manual) manual->SetClassBehaviorMode(CPlanManual::kTeaching);
        return manual != nullptr;
    });
}

}  // namespace orv::ui

#include "PlanWindows.h"

#include <memory>

#include "Forms.h"
#include "SetupDialog.h"
#include "frmOptionSystem.h"
#include "frmPlanExcel.h"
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
}

}  // namespace orv::ui

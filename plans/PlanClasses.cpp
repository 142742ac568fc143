/*
 * Registers the four plan classes this library builds, each under its kClassName, with a factory
 * that returns a new shared instance.
 */
#include "PlanClasses.h"

#include <memory>

#include "CPlanExcel.h"
#include "CPlanManual.h"
#include "CPlanXY.h"
#include "CPlanXYAD.h"
#include "ClassTable.h"

namespace orv {

void RegisterPlanClasses() {
    RegisterPlanClass(CPlanXY::kClassName, [] { return std::make_shared<CPlanXY>(); });
    RegisterPlanClass(CPlanExcel::kClassName, [] { return std::make_shared<CPlanExcel>(); });
    RegisterPlanClass(CPlanXYAD::kClassName, [] { return std::make_shared<CPlanXYAD>(); });
    RegisterPlanClass(CPlanManual::kClassName, [] { return std::make_shared<CPlanManual>(); });
}

}  // namespace orv

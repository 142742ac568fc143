#include "PlanClasses.h"

#include <memory>

#include "CPlanXY.h"
#include "CPlanXYAD.h"
#include "ClassTable.h"

namespace orv {

void RegisterPlanClasses() {
    RegisterPlanClass(CPlanXY::kClassName, [] { return std::make_shared<CPlanXY>(); });
    RegisterPlanClass(CPlanXYAD::kClassName, [] { return std::make_shared<CPlanXYAD>(); });
}

}  // namespace orv

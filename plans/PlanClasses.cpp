#include "PlanClasses.h"

#include <memory>

#include "CPlanXY.h"
#include "ClassTable.h"

namespace orv {

void RegisterPlanClasses() {
    RegisterPlanClass(CPlanXY::kClassName, [] { return std::make_shared<CPlanXY>(); });
}

}  // namespace orv

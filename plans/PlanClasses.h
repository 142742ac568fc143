#pragma once
// The plan classes this library builds.
namespace orv {

// Joins them to the plan class table (ClassTable.h); programs and tests call
// it once at start.
void RegisterPlanClasses();

}  // namespace orv

#pragma once
namespace orv::ui {
// Registers the plan windows and the system option window with the form makers.
void RegisterPlanWindows();
}  // namespace orv::ui

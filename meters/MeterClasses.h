#pragma once
// Makes the meter classes known to the registry's creation by class name.
// Programs and tests call it once at start.
namespace orv {
void RegisterMeterClasses();
}  // namespace orv

#pragma once
namespace orv {
// Registers "CPV120" and "CPV520" with the device class table, so that the
// registry can create them by the class name of a configuration file.
void RegisterControllerClasses();
}  // namespace orv

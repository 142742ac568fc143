#pragma once
// The setup, remote-operation and terminal windows of the devices, made by
// class name for the core's Create...Form calls (core/Forms.h).
namespace orv::ui {

void RegisterDeviceWindows();

}  // namespace orv::ui

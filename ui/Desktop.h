#pragma once
#include <string>
#include <vector>
// The desktop mode of ORV3T: start-up (base folder, system object, orv.ini,
// default configuration, main window, connection test on load), the event
// loop, and the end of the program (orv.ini written back). Returns the
// program's exit code.
//
//   ORV3T [SETUP.orv]   a set-up named here is loaded instead of the default
//                       configuration of orv.ini
int RunDesktop(int argc, char** argv);

namespace orv {
class CSystem;
}

namespace orv::ui {

// Reads orv.ini (and with it the default configuration), then the set-up
// named on the command line (empty: none). Returns what the operator is to
// be told once the main window is up, one message each.
std::vector<std::string> LoadStartupFiles(CSystem& system, const std::string& setup);

// Registers the makers of the desktop's windows (core/Forms.h) before the
// main window opens. The kinds the main window asks for:
//   "Detail", "Remote"  by device class, object = the device (its Create...Form)
//   "Plan"              by plan class, object = the plan (IPlan::CreatePlanForm)
//   "Terminal"          by device class, object = the device (the terminal window)
//   "Option"            "frmOptionSystem", no object (the system option window)
// A window module adds its registration call to this function.
void RegisterDesktopWindows();

}  // namespace orv::ui

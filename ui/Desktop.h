#pragma once
// The desktop mode of ORV3T: start-up (base folder, system object, orv.ini,
// default configuration, main window, connection test on load), the event
// loop, and the end of the program (orv.ini written back). Returns the
// program's exit code.
//
//   ORV3T [SETUP.orv]   a set-up named here is loaded instead of the default
//                       configuration of orv.ini
int RunDesktop(int argc, char** argv);

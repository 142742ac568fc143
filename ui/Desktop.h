#pragma once
// The desktop mode of ORV3T: start-up (base folder, system object, orv.ini,
// default configuration, main window, connection test on load), the event
// loop, and the end of the program (orv.ini written back). Returns the
// program's exit code.
int RunDesktop(int argc, char** argv);

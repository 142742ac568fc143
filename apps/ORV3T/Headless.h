#pragma once
// ORV3T without windows, for scripts:
//   ORV3T --check SETUP.orv   load a configuration without touching any
//                             instrument and print what it holds
//   ORV3T --run SETUP.orv [--data FILE.ovd] [--workbook FILE.xlsx]
//                             connect, run the plan, write the outputs
// Nobody answers questions in these modes: a question that would need an
// operator fails the run with its text.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace orv {
class CSystem;
}

namespace orv::headless {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,       // the load, the outputs or the run failed
    kExitUsage = 2,        // bad command line, or no desktop in this build
    kExitNotReady = 3,     // an instrument the plan needs did not pass its connection test
    kExitCancelled = 130,  // stopped by Ctrl+C (the stage went back to its start)
};

struct Options {
    enum class Mode { Desktop, Run, Check, Help } mode = Mode::Desktop;
    std::string setup, data, workbook;
};

// False with a message for a command line it does not understand.
bool ParseArgs(int argc, char** argv, Options& opt, std::string& err);
std::string UsageText();

// What --check prints about a loaded set-up.
std::string DescribeSetup(CSystem& system);
// One progress line: points done / total, rate, time left.
std::string ProgressText(int32_t done, int32_t total, double elapsedSeconds);

int RunCheck(const Options& opt, std::ostream& out, std::ostream& err);
// Ctrl+C while running cancels the run like the wait box's stop button.
int RunMeasurement(const Options& opt, std::ostream& out, std::ostream& err);

}  // namespace orv::headless

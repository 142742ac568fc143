#pragma once
// ORV3T without windows, for scripts:
//   ORV3T --check SETUP.orv   load a configuration without touching any
//                             instrument and print what it holds
//   ORV3T --run SETUP.orv [--data FILE.ovd] [--workbook FILE.xlsx] [--nexus FILE.nxs]
//             [--overwrite]
//                             check the set-up as the plan window would,
//                             connect, run the plan, write the outputs
// Nobody answers questions in these modes: a question that would need an
// operator refuses the start (or fails the run) with its text.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "IPlan.h"

namespace orv {
class CSystem;
class IPlan;
}  // namespace orv

namespace orv::headless {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the load, the outputs or the run failed
    kExitUsage = 2,     // bad command line, or no desktop in this build
    kExitNotReady = 3,  // an instrument the plan needs did not pass its connection test
    kExitRefused = 4,   // the set-up was refused before the start (the plan window's checks)
    kExitWorkbookNotSaved =
        5,  // the run completed, the data file is closed, the workbook was not saved
    kExitNexusNotSaved = 6,  // the run completed, the data file is closed, the NeXus file was not
                             // written
    kExitHangUp = 129,       // stopped by SIGHUP (the terminal closed)
    kExitCancelled = 130,    // stopped by Ctrl+C (SIGINT)
    kExitTerminated = 143,   // stopped by SIGTERM
};

struct Options {
    enum class Mode { Desktop, Run, Check, Help } mode = Mode::Desktop;
    std::string setup, data, workbook, nexus;
    bool overwrite = false;  // an existing data file may be replaced
};

// False with a message for a command line it does not understand.
bool ParseArgs(int argc, char** argv, Options& opt, std::string& err);
std::string UsageText();

// What --check prints about a loaded set-up.
std::string DescribeSetup(CSystem& system);
// One progress line: points done / total, rate, time left. The rate is timed
// from the first point (the preparation before it is no measuring):
// sinceFirst is the time from the first point to the last one.
std::string ProgressText(int32_t done, int32_t total, double sinceFirst,
                         const std::string& unit = "points");
// The same for a fly scan: the row under way, samples, rate and time left.
std::string FlyProgressText(RunProgress p, int32_t samplesPerRow, double sinceFirst);
// The line after a run: done / total in the plan's unit, the time, the rate
// (from the first point) and the CPU time.
std::string SummaryText(int32_t done, int32_t total, const std::string& unit, double wall,
                        double rate, double cpu);
// The same for a fly scan: whole rows and samples.
std::string FlySummaryText(RunProgress p, int32_t samplesPerRow, double wall, double rate,
                           double cpu);

int RunCheck(const Options& opt, std::ostream& out, std::ostream& err);
// Loads the set-up and runs its plan (RunPlan). SIGINT, SIGTERM and SIGHUP
// while running stop the run like the wait box's stop button (a second one
// during the return gives the return up); SIGPIPE is ignored, so that a
// closed reader of the output never kills a run.
int RunMeasurement(const Options& opt, std::ostream& out, std::ostream& err);
// The run of a loaded set-up's plan: the plan window's checks, the
// connection test, the run, the workbook. Exit code as above.
int RunPlan(CSystem& system, IPlan& plan, const Options& opt, std::ostream& out, std::ostream& err);

}  // namespace orv::headless

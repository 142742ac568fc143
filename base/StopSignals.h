#pragma once
// Stopping a program from outside: SIGINT (Ctrl+C), SIGTERM and SIGHUP (the
// terminal closed). While a StopSignals object lives, these signals are
// noted instead of killing the process, so that the work under way ends at
// its next check and removes its work files; the program then exits with
// ExitCode(): 130, 143 or 129, as a shell reports a process the signal ended.
#include <cstdint>

#include "Error.h"

namespace orv {

// The error number of work stopped from outside.
inline constexpr int32_t kErrStopped = 1002;

// Thrown by StopSignals::Check: the work was stopped by a signal. Its text
// names the signal.
class StoppedBySignal : public OrvError {
  public:
    explicit StoppedBySignal(const std::string& text) : OrvError(kErrStopped, text) {}
};

class StopSignals {
  public:
    // Called in the signal handler after the signal is noted; only
    // async-signal-safe work there (an atomic store, write(2)).
    using Hook = void (*)(int sig);
    // ends work: Check() throws once a signal came (a converter's writing
    // ends, its work file is removed). Without it the signal is only noted
    // and the owner looks at Signal() itself (a measurement run stops at its
    // next point and still closes its data file properly).
    explicit StopSignals(Hook hook = nullptr, bool endsWork = true);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static int Signal();        // the first signal that came, 0 for none
    static int Count();         // how many came
    static int ExitCode();      // 130 SIGINT, 143 SIGTERM, 129 SIGHUP (130 for none)
    static const char* Name();  // "Ctrl+C", "SIGTERM", "SIGHUP"
    // Throws StoppedBySignal when a signal came and the installed guard ends work.
    static void Check();
};

}  // namespace orv

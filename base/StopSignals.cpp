/*
 * Installs handlers for SIGINT, SIGTERM and SIGHUP that note the first signal and a count in
 * process-wide atomics, ignores SIGPIPE, and restores the previous handlers on destruction. The
 * static queries read those atomics. Check turns a noted signal into StoppedBySignal only if the
 * guard was built to end work.
 */
#include "StopSignals.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace orv {

namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gCount{0};
std::atomic<bool> gEndsWork{false};
std::atomic<StopSignals::Hook> gHook{nullptr};

constexpr std::array<int, 3> kStops{SIGINT, SIGTERM, SIGHUP};
// Previous handlers, stored at the same index as their signal in kStops, for the destructor to put
// back.
std::array<struct sigaction, 3> gOld{};
struct sigaction gOldPipe {};

extern "C" void NoteStopSignal(int sig) {
    int none = 0;
    // Only the first signal is kept, because the exchange succeeds only while gSignal is still 0:
    // a SIGTERM after Ctrl+C still reports Ctrl+C.
    gSignal.compare_exchange_strong(none, sig);
    gCount.fetch_add(1);
    if (StopSignals::Hook hook = gHook.load()) hook(sig);
}

}  // namespace

StopSignals::StopSignals(Hook hook, bool endsWork) {
    gSignal = 0;
    gCount = 0;
    gHook = hook;
    gEndsWork = endsWork;
    struct sigaction sa {};
    sa.sa_handler = NoteStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes interrupted system calls, so the work goes on until its next Check.
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kStops.size(); ++i)
        sigaction(kStops[i], &sa, &gOld[i]);
    // A closed reader of the output must not kill the work either.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &gOldPipe);
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kStops.size(); ++i)
        sigaction(kStops[i], &gOld[i], nullptr);
    sigaction(SIGPIPE, &gOldPipe, nullptr);
    gHook = nullptr;
    gEndsWork = false;
}

int StopSignals::Signal() {
    return gSignal.load();
}

int StopSignals::Count() {
    return gCount.load();
}

int StopSignals::ExitCode() {
    switch (gSignal.load()) {
        case SIGTERM:
            return 128 + SIGTERM;
        case SIGHUP:
            return 128 + SIGHUP;
        // With no signal noted, this also gives 130.
        default:
            return 128 + SIGINT;
    }
}

const char* StopSignals::Name() {
    switch (gSignal.load()) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "Ctrl+C";
    }
}

void StopSignals::Check() {
    if (gEndsWork.load(std::memory_order_relaxed) && gSignal.load(std::memory_order_relaxed) != 0)
        throw StoppedBySignal(std::string(Name()) + " で中止しました。");
}

}  // namespace orv

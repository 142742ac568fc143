#pragma once
// One step of a benchmark measured in a child process of its own, so that its
// peak memory is its own; the best of three runs counts (one in quick mode).
// Times are CPU seconds of the step (user + system): the build machine is
// shared, and wall time there mostly measures the neighbours.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchRun.h"

namespace orv::bench {

struct Sample {
    double seconds = 0;  // CPU
    double wall = 0;
    double peakMb = 0;  // growth of resident memory during the step
    long cells = 0;
    bool ok = false;
};

inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the timed part of a step starts: InChild starts it before the step;
// a step that prepares first (reads its input, say) starts it again after.
struct StepClock {
    double cpu0 = 0, wall0 = 0;
};
inline StepClock& Clock() {
    static StepClock c;
    return c;
}
inline void StartClock() {
    Clock() = {CpuSeconds(), WallSeconds()};
}

inline long StatusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

// Runs fn in a child; fn returns the cell count (negative on failure).
template <class Fn>
Sample InChild(Fn fn) {
    int p[2];
    if (pipe(p) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Sample s;
        const long base = StatusKb("VmRSS:");
        StartClock();
        s.cells = fn();
        s.seconds = CpuSeconds() - Clock().cpu0;
        s.wall = WallSeconds() - Clock().wall0;
        s.peakMb = double(StatusKb("VmHWM:") - base) / 1024.0;
        s.ok = s.cells >= 0;
        if (write(p[1], &s, sizeof s) != sizeof s) _exit(2);
        _exit(0);
    }
    close(p[1]);
    Sample s;
    if (read(p[0], &s, sizeof s) != sizeof s) s.ok = false;
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

// The best time of three runs (Repetitions), and the highest peak among them.
template <class Fn>
Sample Best(Fn fn) {
    Sample best;
    for (int i = 0; i < Repetitions(); ++i) {
        const Sample s = InChild(fn);
        if (!s.ok) return s;
        if (!best.ok || s.seconds < best.seconds) {
            best.seconds = s.seconds;
            best.wall = s.wall;
            best.cells = s.cells;
        }
        if (!best.ok || s.peakMb > best.peakMb) best.peakMb = s.peakMb;
        best.ok = true;
    }
    return best;
}

}  // namespace orv::bench

// One command exchange over the serial transport against the simulated bench:
// a 10-character command and a 20-character answer at 9600 and 115200 baud.
// The time of a round trip is set against the wire-time floor (30 characters
// of 10 bits each), and the CPU time of the waiting side (this thread) against
// the wall time. The median round trip is printed beside the mean: on a busy
// machine a few rounds that waited for a core raise the mean, not the median.
//
//   bench_serial_roundtrip [--quick] [rounds at 9600]   (115200 runs ten times
//   as many; default 100, quick 5)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRun.h"
#include "LineMeter.h"
#include "ModMsComm.h"
#include "SimHost.h"

using namespace orv;
using namespace orv::sim;

namespace {

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    int rounds = 0;
    int failures = 0;
    double wall = 0;
    double cpu = 0;
    double median = 0;
};

Result Run(int32_t baud, int rounds) {
    Result r;
    SimHost host;
    const std::string path = host.Add(std::make_shared<LineMeter>("\r"), baud);
    host.WithLock([&] { host.FaultsOf(path).latencyMs = 0; });
    // The simulated instrument keeps its timing like hardware would; the
    // waiting side measured here runs at the normal priority.
    host.SetRealtime(true);
    host.Start();
    SetComDevicePath(1, path);
    ComPort* port = GetComPort(1);
    if (!OpenComPort(port, baud, "N", 8, 1, 0)) {
        std::fprintf(stderr, "open %s: %s\n", path.c_str(), gCommLastErrorText.c_str());
        std::exit(1);
    }
    const std::string command = "BLOCK? 19\r";  // 10 characters
    // One exchange first, so that the run starts with everything warm.
    SendComText(port, command);
    ReceiveComLine(port, "\r", TimeOfDay{2}, true);

    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<double> each;
    each.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const double start = Seconds(CLOCK_MONOTONIC);
        SendComText(port, command);
        const std::string answer = ReceiveComLine(port, "\r", TimeOfDay{2}, true);
        if (answer.size() != 19 || gCommLastError != 0) ++r.failures;
        each.push_back(Seconds(CLOCK_MONOTONIC) - start);
    }
    r.wall = Seconds(CLOCK_MONOTONIC) - wall0;
    r.cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    r.rounds = rounds;
    std::nth_element(each.begin(), each.begin() + rounds / 2, each.end());
    r.median = each[static_cast<size_t>(rounds / 2)];
    CloseComPort(port);
    SetComDevicePath(1, "");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Run run("bench_serial_roundtrip", argc, argv);
    const int rounds9600 = argc > 1 ? std::atoi(argv[1]) : run.Size(100, 5);
    if (rounds9600 <= 0) {
        std::fprintf(stderr, "usage: bench_serial_roundtrip [--quick] [rounds at 9600]\n");
        return 2;
    }
    std::printf("serial round trip: 10-character command, 20-character answer, no reply latency\n");
    std::printf("%8s %7s %12s %12s %7s %12s %9s  %s\n", "baud", "rounds", "mean ms", "floor ms",
                "ratio", "median ratio", "cpu %", "targets (ratio <= 1.05, cpu <= 2 %)");
    for (const int32_t baud : {9600, 115200}) {
        const int rounds = baud == 9600 ? rounds9600 : rounds9600 * 10;
        const Result r = Run(baud, rounds);
        const double mean = r.wall / r.rounds;
        const double floor = 30.0 * 10.0 / baud;
        const double ratio = mean / floor;
        const double cpu = 100.0 * r.cpu / r.wall;
        const std::string at = " at " + std::to_string(baud) + " baud";
        const bool ratioMet = run.AtMost("round trip" + at, ratio, 1.05, " x wire time");
        const bool cpuMet = run.AtMost("CPU while waiting" + at, cpu, 2.0, " %");
        if (r.failures) run.Failed(std::to_string(r.failures) + " exchanges" + at);
        const bool met = ratioMet && cpuMet && r.failures == 0;
        std::printf("%8d %7d %12.4f %12.4f %7.3f %12.3f %9.2f  %s", baud, r.rounds, mean * 1e3,
                    floor * 1e3, ratio, r.median / floor, cpu, met ? "met" : "MISSED");
        if (r.failures) std::printf(" (%d exchanges failed)", r.failures);
        std::printf("\n");
    }
    return run.Finish();
}

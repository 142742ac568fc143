// An index position run of ORV3T on the simulated bench (a PV-120 and an
// RS-232C meter coupled to the stage), at 9600 and 115200 baud: the time per
// point next to the floor the simulators impose, and the CPU time of ORV3T.
//
// The floor of a run is the wire time of every command and answer a point
// needs (10 bits per character, one ready poll after each move, the meter's
// command and answer), the simulators' reply latency and the motion time of
// the simulated stage. Fixed costs of a run (start-up, connection test, the
// offset and return moves) are taken out by running the smallest grid the
// start checks accept as well, 2 x 2 (a range of one pitch):
// per point = (time of 21 x 21 - time of 2 x 2) / 437, for both the measured
// time and the floor.
//
//   bench_plan_xy [--quick] [points per axis]   (default 21; quick: 3)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench.h"
#include "BenchRun.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "Cp932.h"
#include "MeterClasses.h"
#include "Record.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "UiServices.h"

using namespace orv;

namespace {

constexpr double kLatencyMs = 2.0;
constexpr double kTargetRatio = 1.1;
constexpr double kPitch = 0.1;   // mm
constexpr double kStep = 0.001;  // mm per pulse
const sim::PvSimSpeed kLevel5{1000, 20000, 20};

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Motion time of the simulated stage for a move of `pulses` at level 5.
double MotionSeconds(int64_t pulses) {
    if (pulses == 0) return 0;
    sim::PvSimAxis a;
    a.Start(0, pulses < 0 ? -pulses : pulses, kLevel5);
    return a.EndTime();
}

double Wire(size_t chars, int32_t baud) {
    return static_cast<double>(chars) * 10.0 / baud;
}

// The floor of one grid of n x n points, with the meter's answers as the
// data file holds them.
double Floor(int n, int32_t baud, const std::vector<std::string>& readings) {
    const double latency = kLatencyMs / 1000;
    const double poll = Wire(4 + 3, baud) + latency;  // "!:" CR LF, "R" CR LF
    const int64_t step = static_cast<int64_t>(kPitch / kStep + 0.5);
    auto move = [&](const std::string& cmd, int64_t pulses) {
        return Wire(cmd.size() + 2 + 4, baud) + MotionSeconds(pulses) + poll;  // + "G:" CR LF
    };
    double t = 0;
    for (const auto& r : readings)
        t += Wire(7 + r.size() + 2, baud) + latency;  // "READ?" CR LF
    const int64_t rowLen = step * (n - 1);
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col + 1 < n; ++col)
            t += move("M:1+P" + std::to_string(step), step);
        t += move("A:1+P0", rowLen);
        if (row + 1 < n) t += move("M:2+P" + std::to_string(step), step);
    }
    // Back to the start: the first axis is there already, the second not.
    t += move("A:1+P0", 0) + move("A:2+P0", rowLen);
    return t;
}

// The meter's answers in a data file: the text after the second comma.
std::vector<std::string> Readings(const std::string& path) {
    std::vector<std::string> out;
    const std::string text = Cp932ToUtf8(ReadWholeFile(path));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty() || !(line[0] == '-' || (line[0] >= '0' && line[0] <= '9'))) continue;
        const size_t c1 = line.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 != std::string::npos) out.push_back(line.substr(c2 + 1));
    }
    return out;
}

bool WriteSetUp(const std::string& path, int n, int32_t baud) {
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    bool ok = false;
    {
        CSystem sys;
        auto ctlDev = CDevices::CreateDeviceObject("CPV120");
        auto meterDev = CDevices::CreateDeviceObject("CMeterRS");
        if (ctlDev && meterDev) {
            sys.Devices().AddDevice(ctlDev);
            sys.Devices().AddDevice(meterDev);
            auto* ctl = dynamic_cast<CPV120*>(ctlDev.get());
            ctl->SetPortNumber(1);
            ctl->SetCommParam(baud, 8, 1, "N", 0);
            for (int a = 1; a <= 2; ++a) {
                ctl->Axes(a)->SetStepPerPulse(kStep);
                ctl->Axes(a)->SetUnit("mm");
                ctl->Axes(a)->SetSpeedLevelData(5, kLevel5.slow, kLevel5.fast, kLevel5.rate);
            }
            auto* m = dynamic_cast<CMeterRS*>(meterDev.get());
            m->SetPortNumber(2);
            m->SetCommParam(baud, 8, 1, "N", 0);
            m->SetDataCommand("READ?");
            m->SetPrepareCommand("INIT");
            sys.SetCurrentPlanByClassName("CPlanXY");
            auto* p = dynamic_cast<CPlanXY*>(sys.GetCurrentPlan().get());
            p->SetMT(std::dynamic_pointer_cast<IMeter>(meterDev));
            for (int s = 0; s < 2; ++s) {
                p->SetAxis(s, std::shared_ptr<IAxis>(ctlDev, ctl->Axes(s + 1)));
                p->SetRange(s, kPitch * (n - 1));
                p->SetPitch(s, kPitch);
            }
            p->SetDataFileName("bench.ovd");
            ok = sys.SaveToFile(path);
            if (!ok) std::fprintf(stderr, "%s\n", sys.ErrMsg().c_str());
        }
    }
    SetUi(old);
    return ok;
}

struct RunResult {
    bool ok = false;
    double wall = 0, cpu = 0;
    std::vector<std::string> readings;
};

RunResult RunOnce(int n, int32_t baud, const std::string& dir) {
    RunResult r;
    const std::string setup = dir + "/bench.orv";
    const std::string data = dir + "/bench.ovd";
    if (!WriteSetUp(setup, n, baud)) return r;

    sim::SimHost host;
    std::vector<sim::BenchInstrument> bench;
    std::string err;
    const std::string b = std::to_string(baud);
    const std::string lat = std::to_string(kLatencyMs);
    if (!sim::LoadBenchText("pv120 com=1 baud=" + b + " latency_ms=" + lat +
                                "\nmeterrs com=2 baud=" + b + " latency_ms=" + lat +
                                " command=READ? prepare=INIT decimals=3 couple=1 sigma=500 "
                                "amplitude=1000 noise=2\n",
                            host, bench, err)) {
        std::fprintf(stderr, "bench: %s\n", err.c_str());
        return r;
    }
    // The simulated instruments keep their timing like hardware would; ORV3T
    // runs at the normal priority.
    host.SetRealtime(true);
    host.Start();

    std::fflush(stdout);
    std::fflush(stderr);
    const double t0 = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& i : bench)
            setenv(("ORV_COM" + std::to_string(i.com)).c_str(), i.devicePath.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) ||
            !freopen((dir + "/orv3t.log").c_str(), "w", stderr))
            _exit(120);
        // Each run replaces the data file of the one before.
        execl(ORV3T_PATH, "ORV3T", "--run", setup.c_str(), "--data", data.c_str(), "--overwrite",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
    r.wall = Now() - t0;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    host.Stop();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) {
        std::fprintf(stderr, "bench: ORV3T failed (status %d), see %s/orv3t.log\n", status,
                     dir.c_str());
        return r;
    }
    try {
        r.readings = Readings(data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        r.ok = false;
    }
    return r;
}

}  // namespace

// The smallest grid a run accepts: a range of one pitch on each axis.
constexpr int kFixedCostPoints = 2;

int main(int argc, char** argv) {
    bench::Run run("bench_plan_xy", argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : run.Size(21, 3);
    if (n <= kFixedCostPoints || n > 201) {
        std::fprintf(stderr, "usage: bench_plan_xy [--quick] [points per axis, 3..201]\n");
        return 2;
    }
    RegisterControllerClasses();
    RegisterMeterClasses();
    RegisterPlanClasses();
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("orv-bench-plan-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);

    std::printf(
        "index position run of %d x %d points on the simulated bench (reply latency %g ms)\n", n, n,
        kLatencyMs);
    std::printf("%8s %14s %14s %7s %14s %12s\n", "baud", "per point", "floor", "ratio", "ORV3T CPU",
                "CPU/wall");
    bool failed = false;
    for (int32_t baud : {9600, 115200}) {
        const RunResult big = RunOnce(n, baud, dir);
        const RunResult fixed = RunOnce(kFixedCostPoints, baud, dir);
        if (!big.ok || !fixed.ok || big.readings.size() != static_cast<size_t>(n * n) ||
            fixed.readings.size() != static_cast<size_t>(kFixedCostPoints * kFixedCostPoints)) {
            std::printf("%8d  run failed\n", baud);
            run.Failed("run at " + std::to_string(baud) + " baud");
            failed = true;
            continue;
        }
        const double points = n * n - kFixedCostPoints * kFixedCostPoints;
        const double perPoint = (big.wall - fixed.wall) / points;
        const double floor =
            (Floor(n, baud, big.readings) - Floor(kFixedCostPoints, baud, fixed.readings)) / points;
        const double ratio = perPoint / floor;
        std::printf("%8d %11.2f ms %11.2f ms %7.2f %12.3f s %11.1f %%\n", baud, perPoint * 1e3,
                    floor * 1e3, ratio, big.cpu, 100.0 * big.cpu / big.wall);
        run.AtMost("time per point at " + std::to_string(baud) + " baud", ratio, kTargetRatio,
                   " x floor");
    }
    // A failed run leaves ORV3T's log for a look.
    if (!failed) std::filesystem::remove_all(dir);
    std::printf("target: per point <= %.2f x floor\n", kTargetRatio);
    return run.Finish();
}

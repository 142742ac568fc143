// The fly scan's post-processing at the size of a large scan: a raw file of
// ROWS rows x SAMPLES samples (default 1000 x 10,000) as the engine writes it,
// then what the engine runs after an acquisition: the filter (moving average
// 4, median 3, the window's usual settings) and the reform with Y reversed
// (the plan's default), one pass from the raw file to the data file. Each step
// runs in a child process, so its peak memory is its own; the best of three
// counts (ChildStep.h).
//
//   bench_fly [--quick] [ROWS] [SAMPLES] [folder]
//   (quick: 20 rows x 1000 samples, one run, a 4-row scan)
//
// Targets: >= 20 M values/s (CPU time, as the build machines are shared) and
// peak memory <= 2 x the samples as doubles.
//
// Then the dead time of a fly scan: 50 rows (quick: 4) in both directions on the
// simulated bench (a PV-520 on a pseudo-terminal, the AV-880 in-process),
// against the floor: the same row moves and row steps timed one by one on the
// same bench, commands and waits included. Target: wall <= 1.1 x floor.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Bench.h"
#include "CAV88.h"
#include "CDataFile.h"
#include "CDevices.h"
#include "CPV520.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "ChildStep.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Cp932.h"
#include "DataFileWriter.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "NumberText.h"
#include "SimHost.h"
#include "SimUsb.h"
#include "UiServices.h"
#include "UsbBenchFile.h"
#include "UsbLibraries.h"

using namespace orv;
using bench::Best;
using bench::Sample;

namespace {

double Now() {
    return bench::WallSeconds();
}

// The raw file of a two-axis fly scan: the header, then per row the positions
// summed pitch by pitch and the sample, a Gaussian spot.
bool Generate(const std::string& path, int rows, int samples) {
    DataFileWriter w;
    RangeHeader h;
    h.measureDate = DateTime{2026, 12, 13, 3, 0, 0};
    h.comment = "bench";
    h.axes = {{(samples - 1) * 0.001, 0.001, "mm"}, {(rows - 1) * 0.01, 0.01, "mm"}};
    h.withMeterInfo = true;
    h.meterName = "AV-880";
    h.holeValue = 999;
    h.columnLabels = {"X軸(mm)", "Y軸(mm)"};
    if (!w.Create(path) || !w.WriteRangeHeader(h)) return false;
    std::string text;
    double y = 0;
    for (int i = 0; i < rows; ++i) {
        text.clear();
        double x = 0;
        for (int j = 0; j < samples; ++j) {
            const double dx = (j - samples / 2.0) / (samples / 8.0);
            const double dy = (i - rows / 3.0) / (rows / 8.0);
            if (!text.empty()) text += "\r\n";
            AppendNumber(text, x);
            text += ',';
            AppendNumber(text, y);
            text += ',';
            AppendNumber(text, std::round(5000 * std::exp(-(dx * dx + dy * dy) / 2)) / 1000);
            x += 0.001;
        }
        if (!w.WriteLine(text)) return false;
        y += 0.01;
    }
    return w.WriteFooter(h.measureDate, h.measureDate) && w.Close();
}

// Wall time of a scan of kRows rows and its floor, in seconds; false when
// the run failed.
bool DeadTime(const std::string& dir, int kRows, double& wall, double& floor) {
    constexpr double kRange = 2, kPitch = 0.02, kStep = 0.02, kSpeed = 10;  // mm, mm/s
    RegisterControllerClasses();
    RegisterMeterClasses();
    sim::SimHost host;
    std::vector<sim::BenchInstrument> bench;
    std::string err;
    if (!sim::LoadBenchText("pv520 baud=115200 latency_ms=1 com=5\n", host, bench, err))
        return false;
    auto usbBench = std::make_shared<sim::SimUsbBench>();
    usbBench->AddAV880(0);
    sim::CoupleUsbBench(bench, *usbBench, false);
    usb::SetInProcessUsbPort(usbBench);
    host.Start();
    for (const auto& b : bench)
        SetComDevicePath(b.com, b.devicePath);
    ScriptedUi ui;
    IUiServices* oldUi = SetUi(&ui);
    gBasePath = dir;
    bool ok = false;
    {
        CSystem sys;
        auto ctlDev = CDevices::CreateDeviceObject("CPV520");
        auto unitDev = CDevices::CreateDeviceObject("CAV88");
        sys.Devices().AddDevice(ctlDev);
        sys.Devices().AddDevice(unitDev);
        auto* ctl = dynamic_cast<CPV520*>(ctlDev.get());
        ctl->SetPortNumber(5);
        ctl->SetCommParam(115200, 8, 1, "N", 0);
        for (int n = 1; n <= 2; ++n) {
            ctl->Axes(n)->SetStepPerPulse(0.001);
            ctl->Axes(n)->SetUnit("mm");
            ctl->Axes(n)->SetSpeedLevelData(5, 2000, 40000, 20);
        }
        if (sys.Devices().ConnectTestAllDevices()) {
            // The floor: each row move at the scan's speed, each row step.
            IAxisTrigger* x = ctl->Axis520(1);
            IAxis* y = ctl->Axes(2);
            const FlySpeed sp = FlySpeedFor(kSpeed, 0.001);
            const double t0 = Now();
            for (int r = 0; r < kRows; ++r) {
                x->SetSpeed(sp.start, sp.constant, sp.rate, sp.range, false);
                x->MoveByUnit(r % 2 == 0 ? kRange : -kRange);
                if (r + 1 < kRows) {
                    y->SetSpeedLevel(5);
                    y->MoveByUnit(kStep);
                }
            }
            floor = Now() - t0;
            ctl->MoveA(0, 0);

            CPlanXYAD plan;
            plan.SetST(std::dynamic_pointer_cast<IStageController>(ctlDev));
            plan.SetMT(std::dynamic_pointer_cast<IMeter>(unitDev));
            plan.SetRange(0, kRange);
            plan.SetPitch(0, kPitch);
            plan.SetRange(1, kStep * (kRows - 1));
            plan.SetPitch(1, kStep);
            plan.SetMeasureSpeed(kSpeed);
            plan.SetMeasureDir(1);
            plan.SetDataFileName(dir + "/bench_fly_scan.ovd");
            const double t1 = Now();
            ok = plan.Measure() && !plan.LastRunCancelled();
            wall = Now() - t1;
            if (!ok) std::fprintf(stderr, "fly scan failed: %s\n", plan.ErrMsg().c_str());
            std::filesystem::remove(dir + "/bench_fly_scan.ovd");
            std::filesystem::remove(dir + "/~OrvRawData.ovd");
        }
    }
    host.Stop();
    usb::SetInProcessUsbPort(nullptr);
    SetUi(oldUi);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Run run("bench_fly", argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : run.Size(1000, 20);
    const int samples = argc > 2 ? std::atoi(argv[2]) : run.Size(10000, 1000);
    if (rows < 2 || rows > 100000 || samples < 2 || samples > 65535) {
        std::fprintf(stderr,
                     "usage: bench_fly [--quick] [ROWS 2..100000] [SAMPLES 2..65535] [folder]\n");
        return 2;
    }
    const std::string dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    const std::string tag = std::to_string(getpid());
    const std::string raw = dir + "/bench_fly_raw_" + tag + ".ovd";
    const std::string data = dir + "/bench_fly_data_" + tag + ".ovd";
    const double values = static_cast<double>(rows) * samples;
    const double gridMiB = values * sizeof(double) / (1024.0 * 1024.0);

    const double t0 = Now();
    if (!Generate(raw, rows, samples)) {
        std::fprintf(stderr, "cannot write %s\n", raw.c_str());
        return 1;
    }
    std::printf(
        "raw file %d rows x %d samples = %.0f values (%.1f MiB as doubles), %.1f MiB, "
        "written in %.2f s\n",
        rows, samples, values, gridMiB, std::filesystem::file_size(raw) / (1024.0 * 1024.0),
        Now() - t0);

    const long cells = static_cast<long>(values);
    const Sample best = Best([&]() -> long {
        std::string e;
        const bool ok = CPlanXYADIN1::PostProcess(raw, data, 5, 5, 2, true, false, true, e);
        if (!ok) std::fprintf(stderr, "post-processing failed: %s\n", e.c_str());
        return ok ? cells : -1;
    });
    if (!best.ok) {
        std::printf("post-processing FAILED\n");
        run.Failed("post-processing");
        std::filesystem::remove(raw);
        std::filesystem::remove(data);
        return run.Finish();
    }
    // The filter pass alone, to tell the two passes apart.
    const Sample filter =
        bench::InChild([&] { return CDataFile().DoFilter(raw, data, 5, 5) ? cells : -1L; });
    if (filter.ok)
        std::printf(
            "  of which the filter pass: wall %.3f s | cpu %.3f s %.1f M/s | peak %.1f MiB\n",
            filter.wall, filter.seconds, values / filter.seconds / 1e6, filter.peakMb);
    const double cpuRate = values / best.seconds / 1e6;
    const bool rateOk = run.AtLeast("post-processing on CPU time", cpuRate, 20, " M values/s");
    const bool memOk =
        run.AtMost("post-processing peak memory", best.peakMb / gridMiB, 2, " x samples");
    std::printf(
        "raw -> filtered -> reformed: wall %.3f s %.1f M/s | cpu %.3f s %.1f M/s [>=20 %s]"
        " | peak %.1f MiB = %.2f x samples [<=2 %s]\n",
        best.wall, values / best.wall / 1e6, best.seconds, cpuRate, rateOk ? "ok" : "MISSED",
        best.peakMb, best.peakMb / gridMiB, memOk ? "ok" : "MISSED");
    std::filesystem::remove(raw);
    std::filesystem::remove(data);

    const int scanRows = run.Size(50, 4);
    double wall = 0, floor = 0;
    // The scan's raw file has a fixed name: a folder of its own keeps
    // benchmarks that run at the same time apart.
    const std::string scanDir = dir + "/orv-bench-fly-" + tag;
    std::filesystem::create_directories(scanDir);
    const bool scanned = DeadTime(scanDir, scanRows, wall, floor);
    std::filesystem::remove_all(scanDir);
    if (!scanned) {
        std::printf("fly scan on the simulated bench FAILED\n");
        run.Failed("fly scan on the simulated bench");
        return run.Finish();
    }
    // The wall time includes the return to the start, which the floor leaves out.
    const bool deadOk = run.AtMost("fly scan wall time", wall / floor, 1.1, " x its row moves");
    std::printf(
        "%d-row fly scan (2 mm rows at 10 mm/s, both directions): wall %.2f s, floor "
        "%.2f s = %.2f x [<=1.1 %s]\n",
        scanRows, wall, floor, wall / floor, deadOk ? "ok" : "MISSED");
    return run.Finish();
}

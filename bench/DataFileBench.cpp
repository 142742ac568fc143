// The measurement data file at the size of a large scan: a generated
// N x N file of one value per point (default 2000 x 2000), then ReadData,
// DoFilter with windows 5 and 5 (and the two filters alone over the grid in
// memory), and ReformData with both reversals and the exchange. Each step
// runs in a child process of its own, so its peak memory is its own; the
// best of three runs counts.
//
//   bench_datafile [N] [folder]
//
// Targets: reading and filtering >= 20 M values/s (judged on CPU time, as
// the build machines are shared); peak memory of every step <= 2 x the
// grid's size as doubles.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "CDataFile.h"
#include "CDataFilter.h"
#include "Cp932.h"
#include "NumberText.h"

using namespace orv;

namespace {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of this process (user and system): on a machine shared with
// other work the wall time says more about the neighbours than about us.
double Cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kB on Linux
}

// A Gaussian spot with noise and a few missing points, streamed to the file
// line by line: the generator holds no grid.
bool Generate(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string head =
        "\"[Version]\",\"Orv2_Range\"\r\n\"測定日\",#2024-05-01 10:00:00#\r\n"
        "\"設定ファイル名\",\"/home/op/bench.orv\"\r\n\"コメント\",\"bench\"\r\n"
        "\"[軸情報]\",2\r\n\"X軸\",\"\"\r\n\"測定範囲\",\"" +
        std::to_string((n - 1) * 0.01) +
        "\"\r\n\"測定ピッチ\",\"0.01\"\r\n\"単位\",\"mm\"\r\n\"Y軸\",\"\"\r\n"
        "\"測定範囲\",\"" +
        std::to_string((n - 1) * 0.01) +
        "\"\r\n\"測定ピッチ\",\"0.01\"\r\n\"単位\",\"mm\"\r\n"
        "\"[計測器情報]\",\"AV-880\"\r\n\"欠損値\",-1E+308\r\n\"\",\"\"\r\n"
        "\"[測定データ]\",1\r\n\"X軸(mm)\",\"Y軸(mm)\",\"Data\"\r\n";
    std::string out = Utf8ToCp932(head);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0, 0.02);
    std::uniform_int_distribution<int> hole(0, 999);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double dx = (x - n / 2.0) / (n / 8.0), dy = (y - n / 3.0) / (n / 8.0);
            const double v =
                hole(rng) == 0 ? -1E+308 : 2.5 * std::exp(-(dx * dx + dy * dy) / 2) + noise(rng);
            AppendNumber(out, x * 0.01);
            out += ',';
            AppendNumber(out, y * 0.01);
            out += ',';
            AppendNumber(out, v);
            out += "\r\n";
        }
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    out +=
        "\r\n\"測定開始時刻\",\"10:0:0\"\r\n\"測定終了時刻\",\"11:2:3\"\r\n\"測定時間\",\"1:2:"
        "3\"\r\n";
    out = out.substr(0, out.find("\"測定開始時刻")) +
          Utf8ToCp932(out.substr(out.find("\"測定開始時刻")));
    std::fwrite(out.data(), 1, out.size(), f);
    return std::fclose(f) == 0;
}

struct Step {
    double seconds = 0;  // wall time of the timed part
    double cpu = 0;      // its CPU time
    double peakMiB = 0;
    bool ok = false;
};

// The timed part of a step: wall and CPU time from Start() to Stop().
struct Timer {
    double wall0 = 0, cpu0 = 0, wall = -1, cpu = -1;
    void Start() {
        wall0 = Now();
        cpu0 = Cpu();
    }
    double Stop() {
        wall = Now() - wall0;
        cpu = Cpu() - cpu0;
        return wall;
    }
};
Timer gTimer;

// Runs fn in a child; fn times its part with gTimer and returns false on failure.
Step InChild(const std::function<bool()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Step s;
        s.ok = fn() && gTimer.wall >= 0;
        s.seconds = gTimer.wall;
        s.cpu = gTimer.cpu;
        s.peakMiB = PeakMiB();
        [[maybe_unused]] ssize_t w = write(fds[1], &s, sizeof s);
        _exit(0);
    }
    close(fds[1]);
    Step s;
    if (read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s.ok = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

Step Best(const std::function<bool()>& fn) {
    Step best;
    for (int i = 0; i < 3; ++i) {
        const Step s = InChild(fn);
        if (!s.ok) return s;
        if (!best.ok || s.seconds < best.seconds) best.seconds = s.seconds;
        if (!best.ok || s.cpu < best.cpu) best.cpu = s.cpu;
        if (s.peakMiB > best.peakMiB) best.peakMiB = s.peakMiB;
        best.ok = true;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n < 2 || n > 20000) {
        std::fprintf(stderr, "usage: bench_datafile [N 2..20000] [folder]\n");
        return 2;
    }
    const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string src = dir + "/bench_datafile_src.ovd";
    const std::string dst = dir + "/bench_datafile_dst.ovd";
    const double values = static_cast<double>(n) * n;
    const double gridMiB = values * sizeof(double) / (1024.0 * 1024.0);
    const double limitMiB = 2 * gridMiB;

    const double t0 = Now();
    if (!Generate(src, n)) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::printf(
        "grid %d x %d = %.0f values (%.1f MiB as doubles), file %.1f MiB, generated in %.2f s\n", n,
        n, values, gridMiB, std::filesystem::file_size(src) / (1024.0 * 1024.0), Now() - t0);

    bool allOk = true;
    auto report = [&](const char* what, const Step& s, bool rateTarget) {
        if (!s.ok) {
            std::printf("%-28s FAILED\n", what);
            allOk = false;
            return;
        }
        const double rate = values / s.seconds / 1e6, cpuRate = values / s.cpu / 1e6;
        const bool rateOk = !rateTarget || cpuRate >= 20;
        const bool memOk = s.peakMiB <= limitMiB;
        std::printf(
            "%-28s wall %6.3f s %6.1f M/s | cpu %6.3f s %6.1f M/s%s | peak %5.1f MiB = %.2f x "
            "grid%s\n",
            what, s.seconds, rate, s.cpu, cpuRate,
            rateTarget ? (rateOk ? " [>=20 ok]" : " [>=20 MISSED]") : "", s.peakMiB,
            s.peakMiB / gridMiB, memOk ? "" : " [memory MISSED]");
        allOk = allOk && rateOk && memOk;
    };

    report("ReadData", Best([&] {
               CDataFile f;
               DataGrid g;
               gTimer.Start();
               if (!f.ReadData(src, g)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return false;
               }
               gTimer.Stop();
               return true;
           }),
           true);
    report("filters 5/5 (grid in memory)", Best([&] {
               CDataFile f;
               DataGrid g;
               if (!f.ReadData(src, g)) return false;
               CDataFilterAverage average;
               CDataFilterMEDIAN median;
               gTimer.Start();
               for (int32_t y = 0; y < g.rows; ++y) {
                   if (!average.Calculate(g.row(y), g.cols, 5, f.HoleValue()) ||
                       !median.Calculate(g.row(y), g.cols, 5, f.HoleValue()))
                       return false;
               }
               gTimer.Stop();
               return true;
           }),
           true);
    report("DoFilter 5/5 (whole)", Best([&] {
               CDataFile f;
               gTimer.Start();
               if (!f.DoFilter(src, dst, 5, 5)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return false;
               }
               gTimer.Stop();
               return true;
           }),
           false);
    report("ReformData X, Y, exchange", Best([&] {
               CDataFile f;
               gTimer.Start();
               if (!f.ReformData(dst, true, true, true)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return false;
               }
               gTimer.Stop();
               return true;
           }),
           false);
    if (!std::getenv("ORV_BENCH_KEEP")) {
        std::filesystem::remove(src);
        std::filesystem::remove(dst);
    }
    std::printf("%s\n", allOk ? "all targets met" : "some targets missed");
    return allOk ? 0 : 1;
}

// The workbook engine against libxlsxwriter: both write the same 1000 x 1000
// numbers (libxlsxwriter in its constant-memory mode), then the engine reads
// its file back. Each step runs in a child process of its own, so its peak
// memory is its own; the best of three runs counts. Times are CPU seconds of
// the step (user + system): the build machine is shared, and wall time there
// mostly measures the neighbours.
//
//   bench_workbook [rows] [columns]
//
// Targets: our write <= 1.2 x libxlsxwriter's time; read >= 1 M cells/s;
// peak memory of our write <= 3 x the cells' size as doubles.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Workbook.h"

namespace {

struct Sample {
    double seconds = 0;  // CPU
    double wall = 0;
    double peakMb = 0;  // growth of resident memory during the step
    long cells = 0;
    bool ok = false;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

long StatusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

double Value(int r, int c) {
    return (r * 1000.0 + c) * 0.001 + 1.0 / (c + 7);
}

// Runs fn in a child; fn returns the cell count (negative on failure).
template <class Fn>
Sample InChild(Fn fn) {
    int p[2];
    if (pipe(p) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        Sample s;
        long base = StatusKb("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        double c0 = CpuSeconds();
        s.cells = fn();
        s.seconds = CpuSeconds() - c0;
        s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        s.peakMb = (StatusKb("VmHWM:") - base) / 1024.0;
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

template <class Fn>
Sample Best(Fn fn) {
    Sample best;
    for (int i = 0; i < 3; ++i) {
        Sample s = InChild(fn);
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

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("orv-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/ours.xlsx", theirs = dir + "/theirs.xlsx";

    Sample w = Best([&]() -> long {
        try {
            auto app = orv::xl::Application::Attach();
            auto wb = app->Workbooks().Add();
            auto ws = wb->Worksheets(1);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    ws->PutValue(r, c, Value(r, c));
            wb->SaveAs(ours);
            return long(rows) * cols;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "write: %s\n", e.what());
            return -1;
        }
    });
    Sample x = Best([&]() -> long {
        lxw_workbook_options opt = {};
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = const_cast<char*>(dir.c_str());
        lxw_workbook* wb = workbook_new_opt(theirs.c_str(), &opt);
        if (!wb) return -1;
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), Value(r + 1, c + 1),
                                       nullptr);
        return workbook_close(wb) == LXW_NO_ERROR ? long(rows) * cols : -1;
    });
    Sample rd = Best([&]() -> long {
        try {
            auto app = orv::xl::Application::Attach();
            auto wb = app->Workbooks().Open(ours);
            auto ws = wb->Worksheets(1);
            if (!(ws->GetValue(rows, cols) == orv::Variant(Value(rows, cols)))) return -1;
            return long(ws->Store().CellCount());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "read: %s\n", e.what());
            return -1;
        }
    });
    Sample rx = Best([&]() -> long {
        try {
            auto app = orv::xl::Application::Attach();
            auto ws = app->Workbooks().Open(theirs)->Worksheets(1);
            return long(ws->Store().CellCount());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "read theirs: %s\n", e.what());
            return -1;
        }
    });
    std::error_code ec;
    auto sizeOurs = std::filesystem::file_size(ours, ec);
    auto sizeTheirs = std::filesystem::file_size(theirs, ec);
    std::filesystem::remove_all(dir, ec);
    if (!w.ok || !x.ok || !rd.ok || !rx.ok) {
        std::printf("a step failed\n");
        return 1;
    }

    const double cellsMb = double(rows) * cols * sizeof(double) / (1024.0 * 1024.0);
    const double writeRatio = w.seconds / x.seconds;
    const double readRate = rd.cells / rd.seconds;
    const double memRatio = w.peakMb / cellsMb;
    std::printf("%d x %d numbers (%.1f MB as doubles)\n", rows, cols, cellsMb);
    std::printf("%-34s %8s %8s %9s %9s\n", "step", "CPU s", "wall s", "peak MB", "file MB");
    std::printf("%-34s %8.3f %8.3f %9.1f %9.1f\n", "write, engine", w.seconds, w.wall, w.peakMb,
                sizeOurs / 1048576.0);
    std::printf("%-34s %8.3f %8.3f %9.1f %9.1f\n", "write, libxlsxwriter constant mem", x.seconds,
                x.wall, x.peakMb, sizeTheirs / 1048576.0);
    std::printf("%-34s %8.3f %8.3f %9.1f\n", "read back, engine", rd.seconds, rd.wall, rd.peakMb);
    std::printf("%-34s %8.3f %8.3f %9.1f\n", "read libxlsxwriter's file, engine", rx.seconds,
                rx.wall, rx.peakMb);
    bool okWrite = writeRatio <= 1.2, okRead = readRate >= 1e6, okMem = memRatio <= 3.0;
    std::printf("write time ratio (engine / libxlsxwriter): %.2f  (target <= 1.20) %s\n",
                writeRatio, okWrite ? "met" : "MISSED");
    std::printf("read rate: %.2f M cells/s  (target >= 1.00) %s\n", readRate / 1e6,
                okRead ? "met" : "MISSED");
    std::printf("write peak memory / cells as doubles: %.2f  (target <= 3.00) %s\n", memRatio,
                okMem ? "met" : "MISSED");
    return okWrite && okRead && okMem ? 0 : 1;
}

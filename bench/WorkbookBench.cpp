// The workbook engine against libxlsxwriter: both write the same 1000 x 1000
// numbers (libxlsxwriter in its constant-memory mode), then the engine reads
// its file back. Each step runs in a child process of its own, so its peak
// memory is its own; the best of three runs counts. Times are CPU seconds of
// the step (user + system): the build machine is shared, and wall time there
// mostly measures the neighbours.
//
//   bench_workbook [--quick] [rows] [columns]     (default 1000 x 1000; quick 100 x 100)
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

#include "ChildStep.h"
#include "Workbook.h"

namespace {

using orv::bench::Best;
using orv::bench::Sample;

// Gives the value of cell (r, c), counted from 1, so both writers and the read-back check agree on
// every number; for r = 1, c = 1 it is 1.001 + 1/8 = 1.126.
double Value(int r, int c) {
    return (r * 1000.0 + c) * 0.001 + 1.0 / (c + 7);
}

}  // namespace

int main(int argc, char** argv) {
    orv::bench::Run run("bench_workbook", argc, argv);
    // An explicit size overrides the default. A non-numeric or zero argument makes atoi return 0,
    // which the check below turns into the usage message and exit status 2.
    const int rows = argc > 1 ? std::atoi(argv[1]) : run.Size(1000, 100);
    const int cols = argc > 2 ? std::atoi(argv[2]) : run.Size(1000, 100);
    if (rows < 1 || cols < 1) {
        std::fprintf(stderr, "usage: bench_workbook [--quick] [rows] [columns]\n");
        return 2;
    }
    // The process id in the directory name keeps runs that happen at the same time from sharing
    // files. Both workbooks and libxlsxwriter's temporary files live here and are removed together
    // at the end.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("orv-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/ours.xlsx", theirs = dir + "/theirs.xlsx";

    // Each step lambda returns the number of cells it handled, or -1 on failure. Exceptions are
    // caught inside the lambda, so no error escapes the measured step.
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
        // Constant-memory mode streams each finished row to a temporary file in tmpdir instead of
        // keeping the sheet in memory; this is the baseline the engine's time is held to.
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = const_cast<char*>(dir.c_str());
        lxw_workbook* wb = workbook_new_opt(theirs.c_str(), &opt);
        if (!wb) return -1;
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // libxlsxwriter counts rows and columns from 0, so the value is taken at (r + 1, c + 1) to
        // write exactly the numbers the engine wrote.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), Value(r + 1, c + 1),
                                       nullptr);
        // workbook_close writes the file, and the step counts only when it succeeds.
        return workbook_close(wb) == LXW_NO_ERROR ? long(rows) * cols : -1;
    });
    Sample rd = Best([&]() -> long {
        try {
            auto app = orv::xl::Application::Attach();
            auto wb = app->Workbooks().Open(ours);
            auto ws = wb->Worksheets(1);
            // Only the last cell is compared, as a cheap proof that the grid was read back with
            // the writer's value. The cell count returned here feeds the read rate.
            if (!(ws->GetValue(rows, cols) == orv::Variant(Value(rows, cols)))) return -1;
            return long(ws->Store().CellCount());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "read: %s\n", e.what());
            return -1;
        }
    });
    // Reading libxlsxwriter's file is printed for comparison only and enters none of the targets.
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
    // The error_code overloads keep a missing file or a failed removal from throwing, so the
    // cleanup always runs before the failure check.
    std::error_code ec;
    auto sizeOurs = std::filesystem::file_size(ours, ec);
    auto sizeTheirs = std::filesystem::file_size(theirs, ec);
    std::filesystem::remove_all(dir, ec);
    if (!w.ok || !x.ok || !rd.ok || !rx.ok) {
        run.Failed("a step (see above)");
        return run.Finish();
    }

    // At the default 1000 x 1000 this is 1e6 x 8 bytes / 1048576 = 7.63 MB, so the memory target
    // allows a peak of about 22.9 MB.
    const double cellsMb = double(rows) * cols * sizeof(double) / (1024.0 * 1024.0);
    const double writeRatio = w.seconds / x.seconds;
    // For example, 1e6 cells read in 0.8 CPU s give 1.25 M cells/s, which meets the 1 M target.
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
    const bool okWrite = run.AtMost("write time, engine / libxlsxwriter", writeRatio, 1.2, "");
    const bool okRead = run.AtLeast("read rate", readRate / 1e6, 1, " M cells/s");
    const bool okMem = run.AtMost("write peak memory", memRatio, 3, " x cells as doubles");
    std::printf("write time ratio (engine / libxlsxwriter): %.2f  (target <= 1.20) %s\n",
                writeRatio, okWrite ? "met" : "MISSED");
    std::printf("read rate: %.2f M cells/s  (target >= 1.00) %s\n", readRate / 1e6,
                okRead ? "met" : "MISSED");
    std::printf("write peak memory / cells as doubles: %.2f  (target <= 3.00) %s\n", memRatio,
                okMem ? "met" : "MISSED");
    return run.Finish();
}

// OrvChart's conversions at size: a 1000 x 1000 data file to a workbook with
// its 3-D surface chart, beside libxlsxwriter writing the same cells, and
// that workbook back to a data file, each step in a child of its own
// (ChildStep.h).
//
//   bench_chart [--quick] [xpoints] [ypoints]    (default 1000 x 1000; quick 100 x 100)
//
// Targets: conversion <= 1.2 x libxlsxwriter's time for the same cells; its
// peak memory <= 3 x the grid as doubles; reverse conversion >= 1 M cells/s.
#include <unistd.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchDataFile.h"
#include "CChartData.h"
#include "ChildStep.h"
#include "ModChart.h"
#include "UiServices.h"

namespace {

using orv::bench::Best;
using orv::bench::Sample;

// A measured surface: smooth, with digits like a meter's.
double Value(int x, int y) {
    return std::round((50.0 + 0.01 * x - 0.02 * y + (x * 7 + y * 13) % 97 * 0.001) * 1e4) / 1e4;
}

}  // namespace

int main(int argc, char** argv) {
    orv::bench::Run run("bench_chart", argc, argv);
    const int nx = argc > 1 ? std::atoi(argv[1]) : run.Size(1000, 100);
    const int ny = argc > 2 ? std::atoi(argv[2]) : run.Size(1000, 100);
    if (nx < 2 || ny < 2) {
        std::fprintf(stderr, "usage: bench_chart [--quick] [xpoints] [ypoints]\n");
        return 2;
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("orv-chart-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string ovd = dir + "/grid.ovd", ours = dir + "/ours.xlsx",
                      theirs = dir + "/theirs.xlsx", back = dir + "/back.ovd";
    if (!orv::bench::WriteGridDataFile(ovd, nx, ny, Value)) {
        run.Failed("writing the data file");
        return run.Finish();
    }
    orv::ScriptedUi quiet;  // the depth warning of a square grid is answered by nobody
    orv::SetUi(&quiet);

    const Sample conv = Best([&]() -> long {
        std::string err;
        if (!orv::chart::ConvertFileToWorkbook(ovd, ours, true, err,
                                               orv::chart::kMaxYPointOfSheet)) {
            std::fprintf(stderr, "convert: %s\n", err.c_str());
            return -1;
        }
        return long(nx) * ny;
    });
    // The same cells: the Y positions across row 1, the X positions down
    // column A, the values beside them.
    const Sample lxw = Best([&]() -> long {
        lxw_workbook_options opt = {};
        opt.constant_memory = LXW_TRUE;
        opt.tmpdir = const_cast<char*>(dir.c_str());
        lxw_workbook* wb = workbook_new_opt(theirs.c_str(), &opt);
        if (!wb) return -1;
        lxw_worksheet* ws = workbook_add_worksheet(wb, "GraphData");
        worksheet_write_string(ws, 0, 0, "Ｘ＼Ｙ", nullptr);
        for (int y = 0; y < ny; ++y)
            worksheet_write_number(ws, 0, lxw_col_t(y + 1), double(y), nullptr);
        for (int x = 0; x < nx; ++x) {
            worksheet_write_number(ws, lxw_row_t(x + 1), 0, double(x), nullptr);
            for (int y = 0; y < ny; ++y)
                worksheet_write_number(ws, lxw_row_t(x + 1), lxw_col_t(y + 1), Value(x, y),
                                       nullptr);
        }
        return workbook_close(wb) == LXW_NO_ERROR ? long(nx) * ny : -1;
    });
    const Sample rev = Best([&]() -> long {
        std::string err;
        if (!orv::chart::ConvertWorkbookToFile(ours, back, err)) {
            std::fprintf(stderr, "reverse: %s\n", err.c_str());
            return -1;
        }
        return long(nx) * ny;
    });
    orv::SetUi(nullptr);
    std::error_code ec;
    const auto sizeOurs = std::filesystem::file_size(ours, ec);
    const auto sizeTheirs = std::filesystem::file_size(theirs, ec);
    std::filesystem::remove_all(dir, ec);
    if (!conv.ok || !lxw.ok || !rev.ok) {
        run.Failed("a step (see above)");
        return run.Finish();
    }
    const double gridMb = double(nx) * ny * sizeof(double) / (1024.0 * 1024.0);
    const double ratio = conv.seconds / lxw.seconds;
    const double memRatio = conv.peakMb / gridMb;
    const double rate = double(rev.cells) / rev.seconds;
    std::printf("%d x %d data file (%.1f MB as doubles)\n", nx, ny, gridMb);
    std::printf("%-40s %8s %8s %9s %9s\n", "step", "CPU s", "wall s", "peak MB", "file MB");
    std::printf("%-40s %8.3f %8.3f %9.1f %9.1f\n", "data file -> workbook + surface chart",
                conv.seconds, conv.wall, conv.peakMb, double(sizeOurs) / 1048576.0);
    std::printf("%-40s %8.3f %8.3f %9.1f %9.1f\n", "same cells, libxlsxwriter constant mem",
                lxw.seconds, lxw.wall, lxw.peakMb, double(sizeTheirs) / 1048576.0);
    std::printf("%-40s %8.3f %8.3f %9.1f\n", "workbook -> data file", rev.seconds, rev.wall,
                rev.peakMb);
    const bool okTime = run.AtMost("conversion time, ours / libxlsxwriter", ratio, 1.2, "");
    const bool okMem = run.AtMost("conversion peak memory", memRatio, 3, " x grid as doubles");
    const bool okRate = run.AtLeast("reverse conversion", rate / 1e6, 1, " M cells/s");
    std::printf("conversion time ratio (ours / libxlsxwriter): %.2f  (target <= 1.20) %s\n", ratio,
                okTime ? "met" : "MISSED");
    std::printf("conversion peak memory / grid as doubles: %.2f  (target <= 3.00) %s\n", memRatio,
                okMem ? "met" : "MISSED");
    std::printf("reverse conversion: %.2f M cells/s  (target >= 1.00) %s\n", rate / 1e6,
                okRate ? "met" : "MISSED");
    return run.Finish();
}

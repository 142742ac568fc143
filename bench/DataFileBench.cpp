// The measurement data file at the size of a large scan: a generated
// N x N file of one value per point (default 2000 x 2000), then ReadData,
// DoFilter with windows 5 and 5 (and the two filters alone over the grid in
// memory), and ReformData with both reversals and the exchange. Each step
// runs in a child process of its own, so its peak memory is its own; the
// best of three runs counts (ChildStep.h).
//
//   bench_datafile [--quick] [N] [folder]      (quick: 200 x 200, one run)
//
// Targets: reading, filtering and reordering >= 20 M values/s (judged on
// CPU time, as the build machines are shared); peak memory of every step
// <= 2 x the grid's size as doubles.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "CDataFile.h"
#include "CDataFilter.h"
#include "ChildStep.h"
#include "Cp932.h"
#include "NumberText.h"

using namespace orv;
using orv::bench::Best;
using orv::bench::Sample;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    bench::Run run("bench_datafile", argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : run.Size(2000, 200);
    if (n < 2 || n > 20000) {
        std::fprintf(stderr, "usage: bench_datafile [--quick] [N 2..20000] [folder]\n");
        return 2;
    }
    const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string tag = std::to_string(getpid());
    const std::string src = dir + "/bench_datafile_src_" + tag + ".ovd";
    const std::string dst = dir + "/bench_datafile_dst_" + tag + ".ovd";
    const double values = static_cast<double>(n) * n;
    const double gridMiB = values * sizeof(double) / (1024.0 * 1024.0);

    const double t0 = bench::WallSeconds();
    if (!Generate(src, n)) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    std::printf(
        "grid %d x %d = %.0f values (%.1f MiB as doubles), file %.1f MiB, generated in %.2f s\n", n,
        n, values, gridMiB, std::filesystem::file_size(src) / (1024.0 * 1024.0),
        bench::WallSeconds() - t0);

    auto report = [&](const char* what, const Sample& s) {
        if (!s.ok) {
            std::printf("%-28s FAILED\n", what);
            run.Failed(what);
            return;
        }
        const double cpuRate = values / s.seconds / 1e6;
        const bool rateOk =
            run.AtLeast(std::string(what) + " on CPU time", cpuRate, 20, " M values/s");
        const bool memOk =
            run.AtMost(std::string(what) + " peak memory", s.peakMb / gridMiB, 2, " x grid");
        std::printf(
            "%-28s wall %6.3f s %6.1f M/s | cpu %6.3f s %6.1f M/s [>=20 %s] | peak %5.1f MiB = "
            "%.2f x grid [<=2 %s]\n",
            what, s.wall, values / s.wall / 1e6, s.seconds, cpuRate, rateOk ? "ok" : "MISSED",
            s.peakMb, s.peakMb / gridMiB, memOk ? "ok" : "MISSED");
    };
    const long cells = static_cast<long>(values);

    report("ReadData", Best([&]() -> long {
               CDataFile f;
               DataGrid g;
               if (!f.ReadData(src, g)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return -1;
               }
               return cells;
           }));
    report("filters 5/5 (grid in memory)", Best([&]() -> long {
               CDataFile f;
               DataGrid g;
               if (!f.ReadData(src, g)) return -1;
               CDataFilterAverage average;
               CDataFilterMEDIAN median;
               bench::StartClock();
               for (int32_t y = 0; y < g.rows; ++y) {
                   if (!average.Calculate(g.row(y), g.cols, 5, f.HoleValue()) ||
                       !median.Calculate(g.row(y), g.cols, 5, f.HoleValue()))
                       return -1;
               }
               return cells;
           }));
    report("DoFilter 5/5 (whole)", Best([&]() -> long {
               CDataFile f;
               if (!f.DoFilter(src, dst, 5, 5)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return -1;
               }
               return cells;
           }));
    report("ReformData X, Y, exchange", Best([&]() -> long {
               CDataFile f;
               if (!f.ReformData(dst, true, true, true)) {
                   std::fprintf(stderr, "%s\n", f.ErrMsg().c_str());
                   return -1;
               }
               return cells;
           }));
    if (!std::getenv("ORV_BENCH_KEEP")) {
        std::filesystem::remove(src);
        std::filesystem::remove(dst);
    }
    return run.Finish();
}

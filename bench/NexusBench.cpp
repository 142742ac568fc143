// A data file to NeXus at size: a 1000 x 1000 data file written as a NeXus
// file (chunked, gzip level 1), beside h5py writing the same array with the
// same chunks and compression, timed in the same run (each step in a child
// of its own, ChildStep.h; h5py's time is the CPU time of its writing alone,
// as the script measures it).
//
//   bench_nexus [--quick] [xpoints] [ypoints]    (default 1000 x 1000; quick 100 x 100)
//
// Targets: conversion <= 1.2 x h5py's time; its peak memory <= 2 x the grid
// as doubles. Without python3-h5py the comparison is left out (and said so).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDataFile.h"
#include "ChildStep.h"
#include "Nexus.h"
#include "NumberText.h"

namespace {

using orv::bench::Best;
using orv::bench::Sample;

// A measured surface with a meter's noise: 15 significant digits, so that
// the compression has as much to do as with real readings.
double Value(int x, int y) {
    const double smooth = 50.0 + 0.01 * x - 0.02 * y;
    const unsigned h = static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u;
    return smooth + static_cast<double>(h % 1000003u) * 1e-9;
}

// h5py writes the array of grid.bin (as the data file holds it) three times
// and prints its best CPU time; exit 77 without h5py.
const char* const kH5pyScript = R"(
import sys, time
try:
    import h5py, numpy as np
except ImportError:
    sys.exit(77)
src, out, ny, nx, cr, cc, reps = sys.argv[1:8]
a = np.fromfile(src, dtype='<f8').reshape(int(ny), int(nx))
best = None
for i in range(int(reps)):
    t = time.process_time()
    with h5py.File(out, 'w') as f:
        f.create_dataset('data', data=a, chunks=(int(cr), int(cc)), compression='gzip',
                         compression_opts=1)
    t = time.process_time() - t
    best = t if best is None else min(best, t)
print(best)
)";

}  // namespace

int main(int argc, char** argv) {
    orv::bench::Run run("bench_nexus", argc, argv);
    const int nx = argc > 1 ? std::atoi(argv[1]) : run.Size(1000, 100);
    const int ny = argc > 2 ? std::atoi(argv[2]) : run.Size(1000, 100);
    if (nx < 2 || ny < 2) {
        std::fprintf(stderr, "usage: bench_nexus [--quick] [xpoints] [ypoints]\n");
        return 2;
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("orv-nexus-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string ovd = dir + "/grid.ovd", ours = dir + "/ours.nxs", theirs = dir + "/h5py.h5",
                      bin = dir + "/grid.bin", script = dir + "/h5py_write.py";
    std::vector<double> grid;
    const bool written = orv::bench::WriteGridDataFile(ovd, nx, ny, [&](int x, int y) {
        // h5py gets the number the data file holds (15 digits), bit for bit.
        std::string text;
        orv::AppendNumber(text, Value(x, y));
        double v = 0;
        orv::ParseNumberText(text, v);
        grid.push_back(v);
        return v;
    });
    if (!written) {
        run.Failed("writing the data file");
        return run.Finish();
    }
    {
        std::ofstream b(bin, std::ios::binary);
        b.write(reinterpret_cast<const char*>(grid.data()),
                static_cast<std::streamsize>(grid.size() * sizeof(double)));
        std::ofstream s(script);
        s << kH5pyScript;
    }
    grid.clear();
    grid.shrink_to_fit();
    // The libraries' code is loaded once, in this process, before the steps:
    // a step's peak memory is its own data, not the pages of HDF5's code.
    if (!orv::bench::WriteGridDataFile(dir + "/tiny.ovd", 2, 2, Value)) {
        run.Failed("writing the data file");
        return run.Finish();
    }
    try {
        orv::nexus::WriteFromDataFile(dir + "/tiny.ovd", dir + "/tiny.nxs");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convert: %s\n", e.what());
        run.Failed("converting a 2 x 2 data file");
        return run.Finish();
    }

    const Sample conv = Best([&]() -> long {
        try {
            orv::nexus::WriteFromDataFile(ovd, ours);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "convert: %s\n", e.what());
            return -1;
        }
        return long(nx) * ny;
    });
    const auto [cr, cc] = orv::nexus::ChunkShape(uint64_t(ny), uint64_t(nx), sizeof(double));
    const std::string cmd = std::string(ORV_PYTHON3) + " " + script + " " + bin + " " + theirs +
                            " " + std::to_string(ny) + " " + std::to_string(nx) + " " +
                            std::to_string(cr) + " " + std::to_string(cc) + " " +
                            std::to_string(orv::bench::Repetitions());
    double h5pySeconds = -1;
    bool haveH5py = true;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[128] = {};
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        const int status = ::pclose(p);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            haveH5py = false;
        } else if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            h5pySeconds = std::atof(line);
        }
    }
    std::error_code ec;
    const auto sizeOurs = std::filesystem::file_size(ours, ec);
    const auto sizeTheirs = std::filesystem::file_size(theirs, ec);
    std::filesystem::remove_all(dir, ec);
    if (!conv.ok || (haveH5py && h5pySeconds <= 0)) {
        run.Failed("a step (see above)");
        return run.Finish();
    }
    const double gridMb = double(nx) * ny * sizeof(double) / (1024.0 * 1024.0);
    const double memRatio = conv.peakMb / gridMb;
    std::printf("%d x %d data file (%.1f MB as doubles), chunks %llu x %llu, gzip 1\n", nx, ny,
                gridMb, static_cast<unsigned long long>(cr), static_cast<unsigned long long>(cc));
    std::printf("%-40s %8s %8s %9s %9s\n", "step", "CPU s", "wall s", "peak MB", "file MB");
    std::printf("%-40s %8.3f %8.3f %9.1f %9.1f\n", "data file -> NeXus", conv.seconds, conv.wall,
                conv.peakMb, double(sizeOurs) / 1048576.0);
    if (haveH5py) {
        std::printf("%-40s %8.3f %8s %9s %9.1f\n", "same array written by h5py", h5pySeconds, "-",
                    "-", double(sizeTheirs) / 1048576.0);
        const double ratio = conv.seconds / h5pySeconds;
        const bool okTime = run.AtMost("conversion time, ours / h5py", ratio, 1.2, "");
        std::printf("conversion time ratio (ours / h5py): %.2f  (target <= 1.20) %s\n", ratio,
                    okTime ? "met" : "MISSED");
    } else {
        std::printf("python3-h5py is not installed: the comparison with h5py is left out\n");
    }
    const bool okMem = run.AtMost("conversion peak memory", memRatio, 2, " x grid as doubles");
    std::printf("conversion peak memory / grid as doubles: %.2f  (target <= 2.00) %s\n", memRatio,
                okMem ? "met" : "MISSED");
    return run.Finish();
}

// Start-up of the desktop program: from starting ORV3T with an empty set-up
// to its main window shown (the program ends right there when
// ORV3T_QUIT_WHEN_SHOWN is set, so the time also holds its clean end).
// Several runs; the median must stay within 0.3 s.
//
//   bench_startup [--quick] [runs]     (default 9; quick 1)
//
// The program runs from a copy in a temporary folder, so the orv.ini it
// writes at its end stays out of the build tree. The window system is the
// one in QT_QPA_PLATFORM, offscreen when that is not set.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRun.h"

extern char** environ;

namespace {

constexpr double kTargetSeconds = 0.3;

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall time of one run, or a negative value when the program failed.
double RunOnce(const std::string& program, const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("ORV3T_", 0) == 0) continue;
        env.push_back(v);
    }
    if (!std::getenv("QT_QPA_PLATFORM")) env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ORV3T_QUIT_WHEN_SHOWN=1");
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The offscreen platform's notes on stderr are not ours to show.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const double t0 = Now();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = Now() - t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    orv::bench::Run run("bench_startup", argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : run.Size(9, 1);
    if (runs <= 0) {
        std::fprintf(stderr, "usage: bench_startup [--quick] [runs]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path source = ORV3T_PATH;
    const fs::path folder = fs::temp_directory_path() / ("orv_startup_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path program = folder / source.filename();
    fs::copy_file(source, program, fs::copy_options::overwrite_existing);
    const fs::path catalogue = source.parent_path() / "Stage.ini";
    if (fs::exists(catalogue)) fs::copy_file(catalogue, folder / "Stage.ini");

    RunOnce(program, folder);  // the first run warms the file cache
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const double t = RunOnce(program, folder);
        if (t < 0) {
            ++failures;
        } else {
            times.push_back(t);
        }
    }
    fs::remove_all(folder);

    std::printf("ORV3T start-up to the shown main window, empty set-up (%s)\n",
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen");
    if (times.empty()) {
        run.Failed("every start");
        return run.Finish();
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%6s %10s %10s %10s %10s\n", "runs", "min ms", "median ms", "max ms", "target ms");
    std::printf("%6zu %10.1f %10.1f %10.1f %10.1f\n", times.size(), times.front() * 1e3,
                median * 1e3, times.back() * 1e3, kTargetSeconds * 1e3);
    if (failures > 0) run.Failed(std::to_string(failures) + " of the starts");
    run.AtMost("median start-up", median, kTargetSeconds, " s");
    return run.Finish();
}

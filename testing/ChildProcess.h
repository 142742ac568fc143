#pragma once
// A program of the suite run as its own process, and stopped from outside
// while it writes a file: the way an operator's Ctrl+C, a service manager's
// SIGTERM or a closed terminal's SIGHUP reach it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace orv::test {

// The child's stop signals (and SIGPIPE) at their defaults and none blocked,
// whatever the test runner set: it must meet them as from a shell.
inline void DefaultStopSignals(posix_spawnattr_t& attr) {
    sigset_t def, none;
    sigemptyset(&def);
    sigemptyset(&none);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&def, s);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts program with args, stdout and stderr into outFile, the stop signals
// at their defaults whatever the test runner set. -1 when it cannot start.
// program and args as an argv (pointing into all, which keeps the texts).
inline std::vector<char*> ArgvOf(const std::string& program, const std::vector<std::string>& args,
                                 std::vector<std::string>& all) {
    all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& outFile) {
    std::vector<std::string> all;
    std::vector<char*> argv = ArgvOf(program, args, all);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    DefaultStopSignals(attr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// The exit code, or 128 + the signal that ended the process.
inline int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits until a file whose name begins with prefix appears in dir, then
// holds the process there (SIGSTOP). False when the process ended first (it
// is left unreaped for WaitExit).
inline bool HoldWhenFileAppears(pid_t pid, const std::string& dir, const std::string& prefix) {
    for (;;) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.path().filename().string().rfind(prefix, 0) == 0) {
                ::kill(pid, SIGSTOP);
                return true;
            }
        }
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
        ::usleep(500);
    }
}

// The three stop signals and the exit code each gives.
struct StopCase {
    int signal;
    int exitCode;
    const char* name;
};
inline constexpr StopCase kStopCases[] = {
    {SIGINT, 130, "Ctrl+C"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};

// Runs program with the args of attempt 0, 1, ... (each writing more than the
// one before) until one is caught while the work file of output (its name
// and a suffix, beside it) is there; that one gets sig. The exit code of the
// caught attempt, or -1 when every attempt finished first (a fast machine
// with too small a task: what they wrote is removed).
template <typename ArgsOf>
int StopWhileWriting(const std::string& program, ArgsOf argsOf, int attempts,
                     const std::string& output, int sig, const std::string& outFile) {
    const std::filesystem::path out(output);
    const std::string dir = out.parent_path().string();
    const std::string workPrefix = out.filename().string() + ".";
    for (int k = 0; k < attempts; ++k) {
        const pid_t pid = SpawnProgram(program, argsOf(k), outFile);
        if (pid < 0) return -1;
        if (!HoldWhenFileAppears(pid, dir, workPrefix)) {
            WaitExit(pid);
            std::filesystem::remove(out);
            continue;
        }
        ::kill(pid, sig);
        ::kill(pid, SIGCONT);
        return WaitExit(pid);
    }
    return -1;
}

}  // namespace orv::test

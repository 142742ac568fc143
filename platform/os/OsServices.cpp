/*
 * Wraps the POSIX and C++ clock, sleep, path and process calls the program uses; each function
 * stands alone and no state is shared between them. Two clocks serve different ends: a monotonic
 * millisecond count for measuring intervals, and the local wall clock for dates and seconds of the
 * day. Programs are spawned directly with the inherited environment and reaped on a detached
 * thread.
 */
#include "OsServices.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

#include "Variant.h"

extern char** environ;

namespace orv {

int64_t TickCountMs() {
    using namespace std::chrono;
    // Steady clock: its epoch is unspecified, so only differences between two values mean
    // anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int32_t ms) {
    // Zero and negative delays return at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DateTime NowDateTime() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
    localtime_r(&t, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int32_t NowSecondsOfDay() {
    const DateTime d = NowDateTime();
    // For example, 13:05:07 gives 13*3600 + 5*60 + 7 = 47107.
    return d.hour * 3600 + d.minute * 60 + d.second;
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from its length n; on failure n
    // is -1 and the folder falls back to ".".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    // /usr/bin/orv gives /usr/bin, while a program at /orv gives "/" rather than an empty string.
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string& err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        err = path + ": " + std::strerror(rc);
        return false;
    }
    // Not waited for; reap it in the background so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace orv

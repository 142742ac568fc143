#pragma once
// Operating-system services the suite needs: clocks, sleeping, paths, and
// starting another program.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct DateTime;

// Milliseconds on a monotonic clock (the tick count).
int64_t TickCountMs();
void SleepMs(int32_t ms);
// Local date and time, one-second resolution.
DateTime NowDateTime();
// Seconds since midnight of the local clock (the wall clock of the time-outs).
int32_t NowSecondsOfDay();

// Folder of the running program (no trailing separator).
std::string ProgramFolder();
bool FileExists(const std::string& path);  // a regular file
bool DirExists(const std::string& path);

// Starts a program without a shell and without waiting for it. False with the
// reason in err when it cannot be started.
bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string& err);

}  // namespace orv

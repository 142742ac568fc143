#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace orv {

// Set by the stop button of the wait box (and by Ctrl+C in headless runs);
// cleared by a run when it starts. Long waits check it between polls.
extern std::atomic<bool> gCancelRequested;

// The base folder: where orv.ini and bare configuration file names live.
extern std::string gBasePath;

}  // namespace orv

/*
 * Defines the shared cancel flag and base folder.
 */
#include "Globals.h"

namespace orv {
std::atomic<bool> gCancelRequested{false};
std::string gBasePath;
}  // namespace orv

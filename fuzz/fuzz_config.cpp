// Any bytes as a configuration file, loaded through the system object: the
// load may fail, never crash or hang. A file that loads and saves must load
// again and save to the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CSystem.h"
#include "MeterClasses.h"
#include "Record.h"
#include "UiServices.h"

namespace {

// Scratch files live in memory where the machine has a tmpfs: saving syncs
// every file to disk, which on /tmp cost far more than the code under test.
std::string ScratchFile(const char* tag) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(dir) + "/orv-fuzz-" + tag + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orv::ScriptedUi ui;
    static const std::string input = ScratchFile("in");
    static const std::string first = ScratchFile("first");
    static const std::string second = ScratchFile("second");
    static const bool ready = [] {
        orv::RegisterMeterClasses();
        orv::SetUi(&ui);
        std::atexit([] {
            for (const auto* p : {&input, &first, &second})
                unlink(p->c_str());
        });
        return true;
    }();
    (void)ready;
    ui.logLines.clear();

    WriteBytes(input, data, size);
    orv::CSystem system;
    if (!system.LoadFromFile(input)) return 0;
    if (!system.SaveToFile(first)) return 0;  // e.g. an unquoted text holding a quote
    if (!system.LoadFromFile(first)) __builtin_trap();
    if (!system.SaveToFile(second)) __builtin_trap();
    if (orv::ReadWholeFile(first) != orv::ReadWholeFile(second)) __builtin_trap();
    return 0;
}

// Any bytes given to OrvChart's reader of the older .csv layout (and to its
// .ovd reader) as a file: refused with a message or read, never a crash, a
// hang or an allocation beyond what the file can hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CChartData.h"
#include "CDataFile.h"

namespace {

// The reader picks its kind by the name: a fixed name per kind that points at
// the in-memory file, always under the same descriptor number.
constexpr int kFd = 213;

std::string LinkFor(const char* ext) {
    const std::string link = "/tmp/orv-fuzz-csv-" + std::to_string(getpid()) + ext;
    unlink(link.c_str());
    if (symlink(("/proc/self/fd/" + std::to_string(kFd)).c_str(), link.c_str()) != 0) abort();
    return link;
}

void Read(const std::string& name) {
    orv::chart::CChartData data;
    orv::chart::gReadErrorText.clear();
    if (!data.GetHeaderInfo(name)) {
        if (orv::chart::gReadErrorText.empty()) abort();  // every refusal says why
        return;
    }
    (void)data.GetHeaderAsString();
    orv::DataGrid grid;
    data.ReadData(grid);
    if (!data.GridComplete() && data.DataError().empty()) abort();
    if (!grid.values.empty() &&
        grid.values.size() != static_cast<size_t>(data.XPoint) * static_cast<size_t>(data.YPoint))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string csv = LinkFor(".csv"), ovd = LinkFor(".ovd");
    const int fd = memfd_create("csv", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (dup2(fd, kFd) < 0) abort();
    close(fd);
    Read(csv);
    Read(ovd);
    close(kFd);
    return 0;
}

// Any bytes given to the data-file reader as a file: it may refuse them with
// a message, never crash, hang or allocate beyond what the file can hold.
// A grid that reads is also smoothed, as a rewrite would.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CDataFile.h"
#include "CDataFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An in-memory file: the reader opens it by name like any other.
    const int fd = memfd_create("ovd", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    orv::CDataFile file;
    if (file.ReadHeader(path) && file.ErrMsg().empty()) {
        orv::DataGrid grid;
        if (file.ReadData(path, grid)) {
            if (grid.values.size() != static_cast<size_t>(file.XPoint()) * file.YPoint()) abort();
            orv::CDataFilterAverage average;
            orv::CDataFilterMEDIAN median;
            for (int32_t y = 0; y < grid.rows; ++y) {
                average.Calculate(grid.row(y), static_cast<size_t>(grid.cols), 3, file.HoleValue());
                median.Calculate(grid.row(y), static_cast<size_t>(grid.cols), 3, file.HoleValue());
            }
        } else if (file.ErrMsg().empty()) {
            abort();  // every failure says why
        }
    } else if (file.ErrMsg().empty()) {
        abort();
    }
    close(fd);
    return 0;
}

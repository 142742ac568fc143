#pragma once
// Measurements as NeXus files (HDF5), the form the Python lab stack (h5py,
// silx, Jupyter) opens, written beside or from a data file (.ovd / .csv):
//
//   /entry               NXentry: title (the comment), start_time, end_time,
//                        duration (when the data file gives them), program,
//                        the set-up's text and the plan's summary
//   /entry/instrument    NXinstrument: a group per device the plan uses
//   /entry/data          NXdata: a grid as data (Y x X, or X for one axis)
//                        with x and y (@units), data_mask beside it, and
//                        data_2 ... for meters of several values; the
//                        instructed layout as one row per output (row,
//                        position_1 ..., data ...)
//   /entry/raw           a fly scan's samples per row with their trigger
//                        positions (when the raw file is at hand)
//   /entry/source_file   the data file's header and footer lines, so that a
//                        file written here converts back to the same data file
//
// Missing readings are NaN with their mask set. Strings are UTF-8; datasets
// are chunked and compressed with gzip level 1 (the standard deflate filter).
// A file is written under a work name in the target's folder and renamed at
// the end: a failure or a stop leaves nothing under the final name.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::nexus {

struct AxisInfo {
    std::string name, unit;
    double travelPerPulse = 0;
};

struct DeviceInfo {
    std::string key;        // registry key, names its group
    std::string className;  // "CPV120", "CMeterRS", ...
    std::string name;
    std::string port;  // "COM1", or the unit number of a USB unit
    bool meter = false;
    std::string command;  // a meter's reading command, when it has one
    std::vector<AxisInfo> axes;
};

// What a run adds to the data file.
struct RunContext {
    std::string program = "Orvalis";
    std::string setupFile, setupText;  // the set-up in use and its text (UTF-8)
    std::string plan, planSummary;     // the plan's class and its summary
    std::vector<DeviceInfo> devices;
    std::string rawFile;  // a fly scan's raw samples; empty for none
};

// The chunk shape of a dataset of rows x cols values of elementBytes.
std::pair<uint64_t, uint64_t> ChunkShape(uint64_t rows, uint64_t cols, uint64_t elementBytes);

// The data file (.ovd of either layout, or the older .csv) as a NeXus file at
// out. Throws OrvError with the reason (StoppedBySignal on a stop).
void WriteFromDataFile(const std::string& dataFile, const std::string& out,
                       const RunContext& context = {});

// A NeXus file written by WriteFromDataFile back to a data file at out.
// Anything else (foreign or damaged files, wrong shapes or types, more than
// kMaxValues values) is refused with the reason before it is read.
void WriteDataFile(const std::string& nexusFile, const std::string& out);

}  // namespace orv::nexus

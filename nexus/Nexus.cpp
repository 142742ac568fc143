/*
 * Converts a measurement data file into a NeXus HDF5 file and rebuilds the data file from one.
 * WriteFromDataFile reads a DataTable and writes the NXroot attributes and an NXentry holding
 * metadata, instruments, the data as a grid or rows with NaN masks, optional raw samples and a
 * source_file group. source_file keeps the header, footer, shape attributes and non-numeric texts,
 * which are what WriteDataFile needs to write the original text back line by line. Hid closes each
 * HDF5 handle, and ArrayDataset compresses chunks itself and files them with H5Dwrite_chunk. Both
 * directions write to a FileSink work file that is committed only at the end. The reading side
 * checks every shape, type and count before it sizes anything.
 */
#include "Nexus.h"

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include "Cp932.h"
#include "DataFileIo.h"
#include "DataFileWriter.h"
#include "DataTable.h"
#include "Error.h"
#include "NumberText.h"
#include "OsServices.h"
#include "StopSignals.h"

#ifndef ORV_VERSION
#define ORV_VERSION "0"
#endif

namespace orv::nexus {

namespace {

// The error code used by Fail for every NeXus failure; each message starts with "NeXus: ".
constexpr int32_t kErrNexus = 1200;
// The target size of one stored chunk: 262144 bytes.
constexpr uint64_t kChunkBytes = 1 << 18;
constexpr size_t kMaxText = size_t{64} << 20;  // the longest string a .nxs of ours may hold

[[noreturn]] void Fail(const std::string& what) {
    throw OrvError(kErrNexus, "NeXus: " + what);
}

// One HDF5 identifier, closed with its kind's call.
class Hid {
  public:
    Hid() = default;
    // The constructor throws on a negative id, so a Hid holds either an open id or -1, and the id
    // is always closed with the function of its own kind.
    Hid(hid_t id, herr_t (*close)(hid_t), const std::string& what) : id_(id), close_(close) {
        if (id < 0) Fail(what);
    }
    // A failure to close here is ignored; use Close where it must be seen.
    ~Hid() {
        if (id_ >= 0) close_(id_);
    }
    // The moved-from Hid is set to -1, so only one owner ever closes the id.
    Hid(Hid&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
    // The ids are swapped, so the id this object held is closed when o is destroyed.
    Hid& operator=(Hid&& o) noexcept {
        std::swap(id_, o.id_);
        std::swap(close_, o.close_);
        return *this;
    }
    // The implicit conversion lets a Hid be passed wherever the library expects a hid_t.
    operator hid_t() const { return id_; }
    // Closes now, so that a failure to finish the file is seen.
    void Close(const std::string& what) {
        // id_ is cleared before the close, so a failing close throws without the destructor
        // closing the id a second time.
        const hid_t id = id_;
        id_ = -1;
        if (id >= 0 && close_(id) < 0) Fail(what);
    }

  private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

void Check(herr_t rc, const std::string& what) {
    if (rc < 0) Fail(what);
}

// The static local runs its lambda once per process, so error printing is turned off only on the
// first call.
void Quiet() {
    // Failures are reported by our own messages, not printed by the library.
    static const bool once = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)once;
}

// A variable-length UTF-8 string type: a write passes an array of char pointers, one per string.
Hid Utf8Type() {
    Hid t(H5Tcopy(H5T_C_S1), H5Tclose, "string type");
    Check(H5Tset_size(t, H5T_VARIABLE), "string type");
    Check(H5Tset_cset(t, H5T_CSET_UTF8), "string type");
    return t;
}

// The boolean h5py reads as numpy's bool: an 8-bit enum FALSE / TRUE.
Hid BoolType() {
    Hid t(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose, "bool type");
    int8_t v = 0;
    Check(H5Tenum_insert(t, "FALSE", &v), "bool type");
    v = 1;
    Check(H5Tenum_insert(t, "TRUE", &v), "bool type");
    return t;
}

Hid Scalar() {
    return Hid(H5Screate(H5S_SCALAR), H5Sclose, "dataspace");
}

// The write takes the address of the pointer from c_str, and value outlives the call.
void AttrStr(hid_t obj, const char* name, const std::string& value) {
    Hid type = Utf8Type();
    Hid space = Scalar();
    Hid a(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
          std::string("attribute ") + name);
    const char* p = value.c_str();
    Check(H5Awrite(a, type, &p), std::string("attribute ") + name);
}

void AttrStrs(hid_t obj, const char* name, const std::vector<std::string>& values) {
    Hid type = Utf8Type();
    const hsize_t n = values.size();
    Hid space(H5Screate_simple(1, &n, nullptr), H5Sclose, "dataspace");
    Hid a(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
          std::string("attribute ") + name);
    std::vector<const char*> p;
    for (const auto& v : values)
        p.push_back(v.c_str());
    Check(H5Awrite(a, type, p.data()), std::string("attribute ") + name);
}

// A list of one is stored as a scalar. The reading AttrInts counts one point for a scalar, so it
// still matches an expected count of 1.
void AttrInts(hid_t obj, const char* name, const std::vector<int64_t>& values) {
    const hsize_t n = values.size();
    Hid space = values.size() == 1 ? Scalar()
                                   : Hid(H5Screate_simple(1, &n, nullptr), H5Sclose, "dataspace");
    Hid a(H5Acreate2(obj, name, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
          std::string("attribute ") + name);
    Check(H5Awrite(a, H5T_NATIVE_INT64, values.data()), std::string("attribute ") + name);
}

// Every group gets an NX_class attribute naming its NeXus class.
Hid Group(hid_t parent, const std::string& name, const char* nxClass) {
    Hid g(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
          "group " + name);
    AttrStr(g, "NX_class", nxClass);
    return g;
}

// The transfer of texts: the library's conversion buffer is cleared on every
// write, and its default megabyte cost more than the whole grid's writing.
Hid SmallTransfer() {
    Hid dxpl(H5Pcreate(H5P_DATASET_XFER), H5Pclose, "transfer properties");
    Check(H5Pset_buffer(dxpl, 4096, nullptr, nullptr), "transfer buffer");
    return dxpl;
}

// The dataset is returned so that callers can add attributes to it, as program_name does.
Hid TextDataset(hid_t parent, const std::string& name, const std::string& value) {
    Hid type = Utf8Type();
    Hid space = Scalar();
    Hid d(H5Dcreate2(parent, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
          H5Dclose, "dataset " + name);
    const char* p = value.c_str();
    Hid dxpl = SmallTransfer();
    Check(H5Dwrite(d, type, H5S_ALL, H5S_ALL, dxpl, &p), "dataset " + name);
    return d;
}

// A null units pointer leaves out the units attribute.
Hid NumberDataset(hid_t parent, const std::string& name, double value, const char* units) {
    Hid space = Scalar();
    Hid d(H5Dcreate2(parent, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                     H5P_DEFAULT),
          H5Dclose, "dataset " + name);
    Check(H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value), "dataset " + name);
    if (units) AttrStr(d, "units", units);
    return d;
}

// Compresses chunks in the zlib format of the deflate filter, level 1.
class Deflater {
  public:
    Deflater() : c_(libdeflate_alloc_compressor(1)) {
        if (!c_) throw OrvError(kErrOutOfMemory, "NeXus: no memory for the compressor");
    }
    ~Deflater() { libdeflate_free_compressor(c_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // The compressed bytes of in, valid until the next call.
    std::string_view Compress(const void* in, size_t n) {
        const size_t bound = libdeflate_zlib_compress_bound(c_, n);
        if (out_.size() < bound) out_.resize(bound);
        const size_t m = libdeflate_zlib_compress(c_, in, n, out_.data(), out_.size());
        if (m == 0) Fail("compression failed");
        return {out_.data(), m};
    }

  private:
    libdeflate_compressor* c_;
    std::string out_;
};

// A chunked, deflate-compressed dataset of rank 1 (rows 0) or 2, written a
// chunk at a time from row-major data: each chunk is compressed here and
// stored as it is, so the library only files it. nanMask: data are doubles,
// and the dataset holds one byte per value, 1 where it is NaN (made chunk by
// chunk, so that a mask costs no grid of its own).
Hid ArrayDataset(hid_t parent, const std::string& name, hid_t fileType, const void* data,
                 size_t elementBytes, uint64_t rows, uint64_t cols, int rank, Deflater& deflate,
                 bool nanMask = false) {
    // For rank 1 the rows argument is not used and the data counts as one row of cols values.
    const auto [cr, cc] = ChunkShape(rank == 2 ? rows : 1, cols, elementBytes);
    const hsize_t dims2[2] = {rows, cols};
    const hsize_t dims1[1] = {cols};
    const hsize_t chunk2[2] = {cr, cc};
    const hsize_t chunk1[1] = {cc};
    Hid space(H5Screate_simple(rank, rank == 2 ? dims2 : dims1, nullptr), H5Sclose, "dataspace");
    Hid dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "dataset properties");
    Check(H5Pset_chunk(dcpl, rank, rank == 2 ? chunk2 : chunk1), "chunk " + name);
    // The deflate filter is recorded so that readers decompress the chunks. H5Dwrite_chunk skips
    // the filter pipeline, and its filter mask of 0 marks every chunk as deflated.
    Check(H5Pset_deflate(dcpl, 1), "deflate " + name);
    // Every chunk is written: no fill pass first.
    Check(H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER), "fill " + name);
    // Chunks go to the file as they are written: the library keeps no cache of them.
    Hid dapl(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose, "dataset access properties");
    Check(H5Pset_chunk_cache(dapl, 0, 0, 1.0), "chunk cache " + name);
    Hid d(H5Dcreate2(parent, name.c_str(), fileType, space, H5P_DEFAULT, dcpl, dapl), H5Dclose,
          "dataset " + name);
    const uint64_t rowsAll = rank == 2 ? rows : 1;
    // An empty dataset is created with no chunks written.
    if (rowsAll == 0 || cols == 0) return d;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Every chunk, edge chunks included, is compressed at its full size.
    const size_t chunkBytes = static_cast<size_t>(cr * cc) * elementBytes;
    std::vector<unsigned char> buf;
    for (uint64_t r0 = 0; r0 < rowsAll; r0 += cr) {
        StopSignals::Check();
        for (uint64_t c0 = 0; c0 < cols; c0 += cc) {
            const uint64_t nr = std::min<uint64_t>(cr, rowsAll - r0);
            const uint64_t nc = std::min<uint64_t>(cc, cols - c0);
            const void* src;
            // The mask reads data as doubles and writes one byte per value, so the caller must
            // pass elementBytes 1 with it.
            if (nanMask) {
                buf.assign(chunkBytes, 0);
                const auto* v = static_cast<const double*>(data);
                for (uint64_t r = 0; r < nr; ++r)
                    for (uint64_t c = 0; c < nc; ++c)
                        buf[static_cast<size_t>(r * cc + c)] =
                            std::isnan(v[static_cast<size_t>((r0 + r) * cols + c0 + c)]) ? 1 : 0;
                src = buf.data();
            } else if (nr == cr && nc == cc && cc == cols) {
                src = bytes + static_cast<size_t>(r0 * cols) * elementBytes;
            } else {
                // Edge chunks are stored whole; the part outside the dataset is zeros.
                buf.assign(chunkBytes, 0);
                for (uint64_t r = 0; r < nr; ++r)
                    std::memcpy(buf.data() + static_cast<size_t>(r * cc) * elementBytes,
                                bytes + static_cast<size_t>((r0 + r) * cols + c0) * elementBytes,
                                static_cast<size_t>(nc) * elementBytes);
                src = buf.data();
            }
            const std::string_view z = deflate.Compress(src, chunkBytes);
            const hsize_t off2[2] = {r0, c0};
            const hsize_t off1[1] = {c0};
            Check(H5Dwrite_chunk(d, H5P_DEFAULT, 0, rank == 2 ? off2 : off1, z.size(), z.data()),
                  "write " + name);
        }
    }
    return d;
}

// The text has no zone; the date and time are written as they stand.
std::string Iso(const DateTime& d) {
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return b;
}

// The date moves by addDays through a day count, and the time is then set from t.seconds. For
// example, 3725 seconds gives 01:02:05.
DateTime WithTime(DateTime d, const TimeOfDay& t, int addDays) {
    // Calendar arithmetic through days since 1970.
    const int64_t days = DaysFromCivil(d.year, d.month, d.day) + addDays;
    // The count is shifted so that years start on 1 March, putting the leap day last. Eras are
    // 400-year cycles of 146097 days.
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the shifted year before, so one year is added back for them.
    d.year = static_cast<int>(yoe + era * 400 + (month <= 2));
    d.month = static_cast<int>(month);
    d.day = static_cast<int>(day);
    d.hour = t.seconds / 3600;
    d.minute = t.seconds / 60 % 60;
    d.second = t.seconds % 60;
    return d;
}

// "Name(Unit)" -> Unit; "" without one.
std::string UnitOfLabel(const std::string& label) {
    const size_t open = label.rfind('(');
    if (open == std::string::npos || label.empty() || label.back() != ')') return {};
    return label.substr(open + 1, label.size() - open - 2);
}

// The check works byte by byte, so a multibyte UTF-8 character becomes several underscores.
std::string GroupName(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
    return out.empty() ? "device" : out;
}

// The values are written as doubles, and name_mask is written from the same doubles as bools, TRUE
// where the value is NaN.
void WriteColumn(hid_t g, const std::string& name, const Column& c, uint64_t rows, uint64_t cols,
                 int rank, hid_t boolType, Deflater& z, const std::string& units,
                 const std::string& longName) {
    Hid d = ArrayDataset(g, name, H5T_IEEE_F64LE, c.values.data(), 8, rows, cols, rank, z);
    if (!units.empty()) AttrStr(d, "units", units);
    if (!longName.empty()) AttrStr(d, "long_name", longName);
    ArrayDataset(g, name + "_mask", boolType, c.values.data(), 1, rows, cols, rank, z, true);
}

// Value 0 is "data", value 1 is "data_2", value 2 is "data_3", and so on.
std::string DataName(size_t n) {
    return n == 0 ? "data" : "data_" + std::to_string(n + 1);
}

// Two axes give data of Y by X, with axes "y" then "x". Values after the first are listed as
// auxiliary_signals. The long names of x and y are taken from the first two labels, which are the
// position headings.
void WriteGridData(hid_t entry, const DataTable& t, hid_t boolType, Deflater& z,
                   const std::string& dataUnits) {
    Hid g = Group(entry, "data", "NXdata");
    AttrStr(g, "signal", "data");
    const int rank = t.axes == 2 ? 2 : 1;
    if (rank == 2) {
        AttrStrs(g, "axes", {"y", "x"});
        AttrInts(g, "y_indices", {0});
        AttrInts(g, "x_indices", {1});
    } else {
        AttrStrs(g, "axes", {"x"});
        AttrInts(g, "x_indices", {0});
    }
    std::vector<std::string> aux;
    for (size_t n = 1; n < t.data.size(); ++n)
        aux.push_back(DataName(n));
    if (!aux.empty()) AttrStrs(g, "auxiliary_signals", aux);
    for (size_t n = 0; n < t.data.size(); ++n)
        WriteColumn(g, DataName(n), t.data[n], static_cast<uint64_t>(t.yPoint),
                    static_cast<uint64_t>(t.xPoint), rank, boolType, z, dataUnits, "");
    Hid x = ArrayDataset(g, "x", H5T_IEEE_F64LE, t.x.data(), 8, 1, static_cast<uint64_t>(t.xPoint),
                         1, z);
    AttrStr(x, "units", t.xUnit);
    if (!t.labels.empty()) AttrStr(x, "long_name", t.labels[0]);
    if (rank == 2) {
        Hid y = ArrayDataset(g, "y", H5T_IEEE_F64LE, t.y.data(), 8, 1,
                             static_cast<uint64_t>(t.yPoint), 1, z);
        AttrStr(y, "units", t.yUnit);
        if (t.labels.size() > 1) AttrStr(y, "long_name", t.labels[1]);
    }
}

// The row axis numbers the lines from 1. Each position column gets its heading as long_name and
// the unit inside its trailing parentheses.
void WriteRowData(hid_t entry, const DataTable& t, hid_t boolType, Deflater& z) {
    Hid g = Group(entry, "data", "NXdata");
    AttrStr(g, "signal", "data");
    AttrStrs(g, "axes", {"row"});
    AttrInts(g, "row_indices", {0});
    const auto rows = static_cast<uint64_t>(t.rows);
    std::vector<std::string> aux;
    for (size_t n = 1; n < t.data.size(); ++n)
        aux.push_back(DataName(n));
    if (!aux.empty()) AttrStrs(g, "auxiliary_signals", aux);
    std::vector<int64_t> row(static_cast<size_t>(rows));
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<int64_t>(i) + 1;
    ArrayDataset(g, "row", H5T_STD_I64LE, row.data(), 8, 1, rows, 1, z);
    for (size_t c = 0; c < t.positions.size(); ++c) {
        const std::string label = c < t.labels.size() ? t.labels[c] : std::string();
        WriteColumn(g, "position_" + std::to_string(c + 1), t.positions[c], 1, rows, 1, boolType, z,
                    UnitOfLabel(label), label);
    }
    for (size_t n = 0; n < t.data.size(); ++n)
        WriteColumn(g, DataName(n), t.data[n], 1, rows, 1, boolType, z, "", "");
}

// The raw grid keeps only the first value of each line, together with each line's own positions
// from xAll and yAll. Those arrays are filled only because the raw file is read with
// keepAllPositions.
void WriteRaw(hid_t entry, const DataTable& r, hid_t boolType, Deflater& z) {
    Hid g = Group(entry, "raw", "NXdata");
    AttrStr(g, "signal", "data");
    const auto rows = static_cast<uint64_t>(r.yPoint);
    const auto cols = static_cast<uint64_t>(r.xPoint);
    WriteColumn(g, "data", r.data.empty() ? Column{} : r.data[0], rows, cols, 2, boolType, z, "",
                "samples per row as read from the unit");
    Hid x = ArrayDataset(g, "x_trigger", H5T_IEEE_F64LE, r.xAll.data(), 8, rows, cols, 2, z);
    AttrStr(x, "units", r.xUnit);
    // yAll is filled only for two axes, so y_trigger is written only for two axes.
    if (!r.yAll.empty()) {
        Hid y = ArrayDataset(g, "y_trigger", H5T_IEEE_F64LE, r.yAll.data(), 8, rows, cols, 2, z);
        AttrStr(y, "units", r.yUnit);
    }
}

// When no device is known, a single meter group is written from the file's meter name; when
// neither exists, nothing is written.
void WriteInstrument(hid_t entry, const RunContext& ctx, const DataTable& t) {
    if (ctx.devices.empty() && t.meterName.empty()) return;
    Hid inst = Group(entry, "instrument", "NXinstrument");
    if (ctx.devices.empty()) {
        Hid m = Group(inst, "meter", "NXdetector");
        TextDataset(m, "name", t.meterName);
        return;
    }
    std::map<std::string, int> used;
    for (const auto& d : ctx.devices) {
        std::string name = GroupName(d.key.empty() ? d.name : d.key);
        // used[name]++ returns the count before this name was used, so the second "pv120" becomes
        // "pv120_2" and the third becomes "pv120_3".
        if (used[name]++) name += "_" + std::to_string(used[name]);
        Hid g = Group(inst, name, d.meter ? "NXdetector" : "NXcollection");
        TextDataset(g, "name", d.name);
        TextDataset(g, "class", d.className);
        TextDataset(g, "port", d.port);
        if (d.meter) TextDataset(g, "command", d.command);
        for (size_t a = 0; a < d.axes.size(); ++a) {
            Hid ag = Group(g, "axis_" + std::to_string(a + 1), "NXpositioner");
            TextDataset(ag, "name", d.axes[a].name);
            NumberDataset(ag, "travel_per_pulse", d.axes[a].travelPerPulse, d.axes[a].unit.c_str());
            TextDataset(ag, "unit", d.axes[a].unit);
        }
    }
}

// The older layout's units stand in its line of "(unit)" fields.
std::vector<std::string> CsvUnits(const std::string& header) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '(') {
            std::vector<std::string> out;
            size_t b = 0;
            while (b <= line.size()) {
                size_t c = line.find(',', b);
                if (c == std::string::npos) c = line.size();
                std::string f = line.substr(b, c - b);
                if (f.size() >= 2 && f.front() == '(' && f.back() == ')')
                    f = f.substr(1, f.size() - 2);
                out.push_back(f);
                b = c + 1;
            }
            return out;
        }
        pos = end + 1;
    }
    return {};
}

// An older .csv comes back as the measurement data file it stands for.
void AsRangeFile(DataTable& t) {
    const auto units = CsvUnits(t.header);
    if (units.size() > 0) t.xUnit = units[0];
    if (units.size() > 1 && t.axes == 2) t.yUnit = units[1];
    RangeHeader h;
    h.measureDate = t.date;
    h.configFileName = t.configFile;
    h.comment = t.comment;
    h.axes.push_back({t.xRange, t.xPitch, t.xUnit});
    h.columnLabels.push_back("X軸(" + t.xUnit + ")");
    if (t.axes == 2) {
        h.axes.push_back({t.yRange, t.yPitch, t.yUnit});
        h.columnLabels.push_back("Y軸(" + t.yUnit + ")");
    }
    t.header = RangeHeaderText(h);
    t.footer = t.hasTimes ? FooterText(t.start, t.end, t.duration) : std::string("\r\n");
    t.labels = h.columnLabels;
}

}  // namespace

// per is the number of elements in 256 KiB. For a 1000 by 500 grid of doubles, per is 32768, cc is
// 500 and cr is 65. Its byte mask gets 524 rows per chunk, because per is larger for bytes.
std::pair<uint64_t, uint64_t> ChunkShape(uint64_t rows, uint64_t cols, uint64_t elementBytes) {
    const uint64_t per = std::max<uint64_t>(1, kChunkBytes / std::max<uint64_t>(1, elementBytes));
    const uint64_t cc = std::max<uint64_t>(1, std::min(cols, per));
    const uint64_t cr = std::max<uint64_t>(1, std::min(rows, per / cc));
    return {cr, cc};
}

void WriteFromDataFile(const std::string& dataFile, const std::string& out, const RunContext& ctx) {
    Quiet();
    DataTable t = ReadDataTable(dataFile);
    const bool fromCsv = t.version == "csv";
    std::string dataUnits;
    if (fromCsv) {
        // The .csv's fourth "(unit)" field is the reading's unit; it is taken before AsRangeFile
        // replaces the header.
        const auto units = CsvUnits(t.header);
        if (units.size() > 3) dataUnits = units[3];
        AsRangeFile(t);
    }
    DataTable raw;
    bool haveRaw = false;
    // Raw samples are read only when their file exists and only kept as a grid. Every read error
    // except a stop is dropped.
    if (!ctx.rawFile.empty() && FileExists(ctx.rawFile)) {
        try {
            raw = ReadDataTable(ctx.rawFile, true);
            haveRaw = raw.layout == DataTable::Layout::Grid;
        } catch (const StoppedBySignal&) {
            throw;
        } catch (const OrvError&) {
            // The raw samples are an extra: the measurement itself is the data file.
        }
    }

    FileSink sink;  // removes the work file unless it is committed
    sink.CreateTempFor(out);
    {
        // The scope closes every handle before CommitAs, so the work file is complete before it
        // takes the output's name.
        Hid fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "file properties");
        Hid file(H5Fcreate(sink.Path().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl), H5Fclose,
                 "cannot create " + out);
        Hid boolType = BoolType();
        Deflater z;
        AttrStr(file, "NX_class", "NXroot");
        AttrStr(file, "default", "entry");
        AttrStr(file, "file_name", std::filesystem::path(out).filename().string());
        AttrStr(file, "file_time", Iso(NowDateTime()));
        AttrStr(file, "creator", ctx.program + " " + ORV_VERSION);
        unsigned maj = 0, min = 0, rel = 0;
        H5get_libversion(&maj, &min, &rel);
        AttrStr(file, "HDF5_Version",
                std::to_string(maj) + "." + std::to_string(min) + "." + std::to_string(rel));

        Hid entry = Group(file, "entry", "NXentry");
        AttrStr(entry, "default", "data");
        TextDataset(entry, "title", t.comment);
        if (t.hasDate) {
            // Start is the date at the start time. When the end time is earlier than the start
            // time, the bool adds one day: 23:50 to 00:10 ends on the next date. Only one rollover
            // is covered.
            const DateTime start = t.hasTimes ? WithTime(t.date, t.start, 0) : t.date;
            TextDataset(entry, "start_time", Iso(start));
            if (t.hasTimes) {
                const DateTime end = WithTime(t.date, t.end, t.end.seconds < t.start.seconds);
                TextDataset(entry, "end_time", Iso(end));
            }
        }
        if (t.hasTimes) NumberDataset(entry, "duration", t.duration.seconds, "s");
        {
            Hid p = TextDataset(entry, "program_name", "Orvalis");
            AttrStr(p, "version", ORV_VERSION);
            AttrStr(p, "configuration", ctx.program);
        }
        if (!ctx.setupText.empty() || !ctx.setupFile.empty()) {
            Hid s = Group(entry, "setup", "NXnote");
            TextDataset(s, "file_name", ctx.setupFile);
            TextDataset(s, "type", "text/plain");
            TextDataset(s, "data", ctx.setupText);
        }
        if (!ctx.planSummary.empty() || !ctx.plan.empty()) {
            Hid s = Group(entry, "plan", "NXnote");
            TextDataset(s, "description", ctx.plan);
            TextDataset(s, "type", "text/plain");
            TextDataset(s, "data", ctx.planSummary);
        }
        WriteInstrument(entry, ctx, t);
        if (t.layout == DataTable::Layout::Grid)
            WriteGridData(entry, t, boolType, z, dataUnits);
        else
            WriteRowData(entry, t, boolType, z);
        if (haveRaw) WriteRaw(entry, raw, boolType, z);

        Hid src = Group(entry, "source_file", "NXcollection");
        TextDataset(src, "file_name", std::filesystem::path(dataFile).filename().string());
        // A converted .csv now carries an Orv2_Range header, so it is recorded as that layout.
        TextDataset(src, "version", fromCsv ? "Orv2_Range" : t.version);
        if (fromCsv) AttrStr(src, "converted_from", "csv");
        TextDataset(src, "header", t.header);
        TextDataset(src, "footer", t.footer);
        // These attributes give WriteDataFile every size it checks before reading the arrays.
        AttrInts(src, "values_per_point", {t.valuesPerPoint});
        if (t.layout == DataTable::Layout::Grid) {
            AttrInts(src, "axes", {t.axes});
            AttrInts(src, "points", {t.yPoint, t.xPoint});
            AttrInts(src, "lines", {t.linesRead});
            if (t.hasHole) NumberDataset(src, "missing_value", t.hole, nullptr);
        } else {
            AttrInts(src, "columns", {static_cast<int64_t>(t.positions.size())});
            AttrInts(src, "lines", {t.rows});
        }
        // The texts of readings that are no number, so that they come back.
        if (!t.textIndex.empty()) {
            ArrayDataset(src, "text_index", H5T_STD_I64LE, t.textIndex.data(), 8, 1,
                         t.textIndex.size(), 1, z);
            Hid type = Utf8Type();
            const hsize_t n = t.textValue.size();
            Hid space(H5Screate_simple(1, &n, nullptr), H5Sclose, "dataspace");
            Hid d(H5Dcreate2(src, "text_value", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                  H5Dclose, "dataset text_value");
            std::vector<const char*> p;
            for (const auto& s : t.textValue)
                p.push_back(s.c_str());
            Hid dxpl = SmallTransfer();
            Check(H5Dwrite(d, type, H5S_ALL, H5S_ALL, dxpl, p.data()), "dataset text_value");
        }
        // entry and file are closed here, rather than at the scope's end, so that a failure to
        // finish them throws before the commit.
        entry.Close("group entry");
        file.Close("cannot finish " + out);
    }
    sink.CommitAs(out);
}

namespace {

// ---- reading back: every shape and type is checked before anything is sized for it.

bool Exists(hid_t loc, const char* path) {
    // A link that exists but leads to no object counts as missing.
    return H5Lexists(loc, path, H5P_DEFAULT) > 0 && H5Oexists_by_name(loc, path, H5P_DEFAULT) > 0;
}

Hid OpenDataset(hid_t loc, const std::string& path) {
    if (!Exists(loc, path.c_str())) Fail("not a file of ours: " + path + " is missing");
    return Hid(H5Dopen2(loc, path.c_str(), H5P_DEFAULT), H5Dclose, "cannot open " + path);
}

// The dataset's dimensions (rank 0 for a scalar); refused beyond rank 2 or
// kMaxValues elements.
std::vector<hsize_t> Dims(hid_t d, const std::string& path) {
    Hid space(H5Dget_space(d), H5Sclose, path);
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 0 || rank > 2) Fail(path + " has " + std::to_string(rank) + " dimensions");
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    if (rank > 0) Check(H5Sget_simple_extent_dims(space, dims.data(), nullptr), path);
    long double n = 1;
    for (hsize_t v : dims)
        n *= static_cast<long double>(v);
    if (n > static_cast<long double>(kMaxValues))
        Fail(path + " holds more than " + std::to_string(kMaxValues) + " values");
    return dims;
}

// A variable string is read into a pointer that the library allocates and frees with
// H5free_memory, and a null pointer gives "". A fixed string is read into size bytes and cut at
// its first NUL.
std::string ReadText(hid_t loc, const std::string& path) {
    Hid d = OpenDataset(loc, path);
    if (!Dims(d, path).empty()) Fail(path + " is not one text");
    Hid type(H5Dget_type(d), H5Tclose, path);
    if (H5Tget_class(type) != H5T_STRING) Fail(path + " is not a text");
    if (H5Tis_variable_str(type) > 0) {
        Hid mem = Utf8Type();
        char* p = nullptr;
        Check(H5Dread(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, &p), "cannot read " + path);
        std::string out = p ? p : "";
        if (p) H5free_memory(p);
        if (out.size() > kMaxText) Fail(path + " is too long");
        return out;
    }
    const size_t size = H5Tget_size(type);
    if (size == 0 || size > kMaxText) Fail(path + " is too long");
    std::string out(size, '\0');
    Hid mem(H5Tcopy(H5T_C_S1), H5Tclose, path);
    Check(H5Tset_size(mem, size), path);
    Check(H5Dread(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), "cannot read " + path);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The shape must match exactly, rank included; {} means a scalar. Any floating-point type is
// converted to double.
std::vector<double> ReadDoubles(hid_t loc, const std::string& path,
                                const std::vector<hsize_t>& expected) {
    Hid d = OpenDataset(loc, path);
    const auto dims = Dims(d, path);
    if (dims != expected) Fail(path + " does not have the shape its header gives");
    Hid type(H5Dget_type(d), H5Tclose, path);
    if (H5Tget_class(type) != H5T_FLOAT) Fail(path + " does not hold floating-point numbers");
    size_t n = 1;
    for (hsize_t v : dims)
        n *= static_cast<size_t>(v);
    std::vector<double> out(n);
    if (n > 0)
        Check(H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()),
              "cannot read " + path);
    return out;
}

std::vector<int64_t> ReadInts(hid_t loc, const std::string& path, size_t* count) {
    Hid d = OpenDataset(loc, path);
    const auto dims = Dims(d, path);
    if (dims.size() != 1) Fail(path + " is not a list");
    Hid type(H5Dget_type(d), H5Tclose, path);
    if (H5Tget_class(type) != H5T_INTEGER) Fail(path + " does not hold whole numbers");
    std::vector<int64_t> out(static_cast<size_t>(dims[0]));
    if (!out.empty())
        Check(H5Dread(d, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()),
              "cannot read " + path);
    *count = out.size();
    return out;
}

// The count must equal text_index's, so every index has its text.
std::vector<std::string> ReadTexts(hid_t loc, const std::string& path, size_t expected) {
    Hid d = OpenDataset(loc, path);
    const auto dims = Dims(d, path);
    if (dims.size() != 1 || dims[0] != expected) Fail(path + " does not match text_index");
    Hid type(H5Dget_type(d), H5Tclose, path);
    if (H5Tget_class(type) != H5T_STRING || H5Tis_variable_str(type) <= 0)
        Fail(path + " does not hold texts");
    Hid mem = Utf8Type();
    std::vector<char*> p(expected, nullptr);
    std::vector<std::string> out;
    // Nothing is read for an empty list.
    if (expected == 0) return out;
    Check(H5Dread(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, p.data()), "cannot read " + path);
    size_t total = 0;
    for (char* s : p) {
        out.emplace_back(s ? s : "");
        total += out.back().size();
        if (s) H5free_memory(s);
    }
    // The total length is checked only after every string is read and freed.
    if (total > kMaxText) Fail(path + " is too long");
    return out;
}

// An existing attribute must have exactly the expected number of points and an integer type, or
// the call fails.
std::vector<int64_t> AttrInts(hid_t loc, const char* name, size_t expected) {
    if (H5Aexists(loc, name) <= 0)
        Fail(std::string("not a file of ours: attribute ") + name + " is missing");
    Hid a(H5Aopen(loc, name, H5P_DEFAULT), H5Aclose, name);
    Hid space(H5Aget_space(a), H5Sclose, name);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    Hid type(H5Aget_type(a), H5Tclose, name);
    if (n != static_cast<hssize_t>(expected) || H5Tget_class(type) != H5T_INTEGER)
        Fail(std::string("attribute ") + name + " has the wrong shape or type");
    std::vector<int64_t> out(expected);
    Check(H5Aread(a, H5T_NATIVE_INT64, out.data()), name);
    return out;
}

}  // namespace

// Checks the file and source_file, reads the shape attributes and range-checks them, then reads
// every dataset at the shape they give. It writes the header converted back to CP932, one line per
// read line, and the footer.
void WriteDataFile(const std::string& nexusFile, const std::string& out) {
    Quiet();
    if (!FileExists(nexusFile)) Fail("file not found: " + nexusFile);
    if (H5Fis_hdf5(nexusFile.c_str()) <= 0) Fail(nexusFile + " is not an HDF5 file");
    Hid file(H5Fopen(nexusFile.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose,
             "cannot open " + nexusFile);
    if (!Exists(file, "entry") || !Exists(file, "entry/source_file") || !Exists(file, "entry/data"))
        Fail(nexusFile + " was not written from a data file (no /entry/source_file)");
    Hid src(H5Gopen2(file, "entry/source_file", H5P_DEFAULT), H5Gclose, "entry/source_file");
    Hid data(H5Gopen2(file, "entry/data", H5P_DEFAULT), H5Gclose, "entry/data");
    const std::string version = ReadText(src, "version");
    const std::string header = ReadText(src, "header");
    const std::string footer = ReadText(src, "footer");
    const int64_t perPoint = AttrInts(src, "values_per_point", 1)[0];
    const int64_t lines = AttrInts(src, "lines", 1)[0];
    if (perPoint < 1 || perPoint > 1000) Fail("values_per_point out of range");
    const bool grid = version == "Orv2_Range";
    if (!grid && version != "Orv2_Excel") Fail("unknown data file layout: " + version);

    int64_t axes = 0, xPoint = 0, yPoint = 0, columns = 0;
    std::vector<hsize_t> shape;
    if (grid) {
        axes = AttrInts(src, "axes", 1)[0];
        const auto points = AttrInts(src, "points", 2);
        yPoint = points[0];
        xPoint = points[1];
        // The product is taken in long double, so xPoint * yPoint * perPoint cannot overflow
        // before the kMaxValues check.
        if ((axes != 1 && axes != 2) || xPoint < 1 || yPoint < 1 || (axes == 1 && yPoint != 1) ||
            static_cast<long double>(xPoint) * yPoint * perPoint > kMaxValues)
            Fail("the grid's size is out of range");
        // A stopped run has fewer lines than points, but never more.
        if (lines < 0 || lines > xPoint * yPoint) Fail("lines out of range");
        shape = axes == 2 ? std::vector<hsize_t>{hsize_t(yPoint), hsize_t(xPoint)}
                          : std::vector<hsize_t>{hsize_t(xPoint)};
    } else {
        columns = AttrInts(src, "columns", 1)[0];
        if (columns < 0 || columns > 1000 || lines < 0 ||
            static_cast<long double>(lines) * (columns + perPoint) > kMaxValues)
            Fail("the table's size is out of range");
        shape = {hsize_t(lines)};
    }
    // These widths match the text indices that ReadGrid (line * values) and ReadRows (line *
    // fields) recorded.
    const int64_t width = grid ? perPoint : columns + perPoint;
    std::vector<std::vector<double>> values;
    for (int64_t n = 0; n < perPoint; ++n)
        values.push_back(ReadDoubles(data, DataName(static_cast<size_t>(n)), shape));
    std::vector<std::vector<double>> pos;
    if (grid) {
        pos.push_back(ReadDoubles(data, "x", {hsize_t(xPoint)}));
        if (axes == 2) pos.push_back(ReadDoubles(data, "y", {hsize_t(yPoint)}));
    } else {
        for (int64_t c = 0; c < columns; ++c)
            pos.push_back(ReadDoubles(data, "position_" + std::to_string(c + 1), shape));
    }
    double hole = 0;
    // Only grids store a missing value.
    const bool hasHole = grid && Exists(src, "missing_value");
    if (hasHole) hole = ReadDoubles(src, "missing_value", {})[0];
    std::map<int64_t, std::string> texts;
    if (Exists(src, "text_index")) {
        size_t n = 0;
        const auto index = ReadInts(src, "text_index", &n);
        const auto text = ReadTexts(src, "text_value", n);
        for (size_t i = 0; i < n; ++i) {
            // An index outside lines * width is refused. For a duplicated index the later text
            // wins.
            if (index[i] < 0 || index[i] >= lines * width) Fail("text_index out of range");
            texts[index[i]] = text[i];
        }
    }

    FileSink sink;
    sink.CreateTempFor(out);
    sink.Append(Utf8ToCp932Keeping(header));
    std::string& b = sink.Buffer();
    // A number is written as it is. A NaN takes its stored text first, then the file's missing
    // value, and otherwise leaves the field empty, as for a field the line did not have.
    auto field = [&](double v, int64_t key) {
        if (!std::isnan(v)) {
            AppendNumber(b, v);
        } else if (auto it = texts.find(key); it != texts.end()) {
            b += Utf8ToCp932Keeping(it->second);
        } else if (hasHole) {
            AppendNumber(b, hole);
        }
    };
    for (int64_t k = 0; k < lines; ++k) {
        if ((k & 0xFFFF) == 0) StopSignals::Check();
        if (grid) {
            AppendNumber(b, pos[0][static_cast<size_t>(k % xPoint)]);
            b += ',';
            if (axes == 2) {
                AppendNumber(b, pos[1][static_cast<size_t>(k / xPoint)]);
                b += ',';
            }
            for (int64_t n = 0; n < perPoint; ++n) {
                if (n > 0) b += ',';
                field(values[static_cast<size_t>(n)][static_cast<size_t>(k)], k * width + n);
            }
        } else {
            // A comma follows each position column and comes before each value but the first: two
            // positions and two values give "p1,p2,v1,v2".
            for (int64_t c = 0; c < width; ++c) {
                if (c > columns) b += ',';
                const double v =
                    c < columns ? pos[static_cast<size_t>(c)][static_cast<size_t>(k)]
                                : values[static_cast<size_t>(c - columns)][static_cast<size_t>(k)];
                field(v, k * width + c);
                if (c < columns) b += ',';
            }
        }
        // Every line ends with CR LF, and the sink may write its buffer out between lines.
        b += "\r\n";
        sink.MaybeFlush();
    }
    sink.Append(Utf8ToCp932Keeping(footer));
    sink.CommitAs(out);
}

}  // namespace orv::nexus

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "CDataFile.h"
#include "Cp932.h"
#include "DataTable.h"
#include "Error.h"
#include "Nexus.h"
#include "NexusCheck.h"
#include "TempDir.h"

namespace orv::nexus {
namespace {

using test::TempDir;

// A data file of the instructed layout: two position columns (one text
// cell), a meter of two values, one reading that is no number.
const char* const kRowsFile =
    "\"[Version]\",\"Orv2_Excel\"\r\n"
    "\"測定日\",#2024-05-06 23:59:50#\r\n"
    "\"設定ファイル名\",\"/home/op/指示.orv\"\r\n"
    "\"コメント\",\"指示計測\"\r\n"
    "\"[軸情報]\",2\r\n"
    "\"指示ファイル名\",\"/home/op/siji.xlsx\"\r\n"
    "\"\",\"\"\r\n"
    "\"[測定データ]\",2\r\n"
    "\"X軸(mm)\",\"Y軸(um)\",\"Data\"\r\n"
    "0.5,-1.25,10,11\r\n"
    "\"abc\",2,OVER,12.5\r\n"
    "1E-05,3,-7.25E+20,0\r\n"
    "\r\n"
    "\"測定開始時刻\",\"23:59:50\"\r\n"
    "\"測定終了時刻\",\"0:0:10\"\r\n"
    "\"測定時間\",\"0:0:20\"\r\n";

// A grid of 3 x 2 points that a stopped run left after 4 of them.
const char* const kStoppedGrid =
    "\"[Version]\",\"Orv2_Range\"\r\n"
    "\"測定日\",#2023-11-30 14:00:00#\r\n"
    "\"設定ファイル名\",\"\"\r\n"
    "\"コメント\",\"止めた計測\"\r\n"
    "\"[軸情報]\",2\r\n"
    "\"X軸\",\"\"\r\n"
    "\"測定範囲\",\"0.3\"\r\n"
    "\"測定ピッチ\",\"0.1\"\r\n"
    "\"単位\",\"mm\"\r\n"
    "\"Y軸\",\"\"\r\n"
    "\"測定範囲\",\"0.1\"\r\n"
    "\"測定ピッチ\",\"0.1\"\r\n"
    "\"単位\",\"mm\"\r\n"
    "\"\",\"\"\r\n"
    "\"[測定データ]\",1\r\n"
    "\"X軸(mm)\",\"Y軸(mm)\",\"Data\"\r\n"
    "0,0,1.5\r\n"
    "0.1,0,2.5\r\n"
    "0.2,0,OVER\r\n"
    "0.3,0,4.0000000000001\r\n"
    "0,0.1,5\r\n"
    "\r\n"
    "\"測定開始時刻\",\"14:0:0\"\r\n"
    "\"測定終了時刻\",\"14:0:9\"\r\n"
    "\"測定時間\",\"0:0:9\"\r\n";

std::string Fixture(const char* dir, const char* name) {
    return std::string(dir) + "/" + name;
}

// Every data file the suite writes comes back from its NeXus file byte for
// byte, and h5py reads the same values from it as the data file holds.
TEST(Nexus, DataFilesComeBackByteForByteAndReadInH5py) {
    TempDir dir;
    dir.WriteBytes("rows.ovd", Utf8ToCp932(kRowsFile));
    dir.WriteBytes("stopped.ovd", Utf8ToCp932(kStoppedGrid));
    const std::vector<std::string> sources = {
        Fixture(ORV_DATAFILE_FIXTURES, "grid_3x2.ovd"),       // two axes, missing value record
        Fixture(ORV_DATAFILE_FIXTURES, "variant_b_raw.ovd"),  // one axis, missing points
        Fixture(ORV_PLAN_FIXTURES, "xy_grid.ovd"),            // two values per point
        Fixture(ORV_PLAN_FIXTURES, "x_line.ovd"),
        dir / "rows.ovd",
        dir / "stopped.ovd",
    };
    std::vector<std::string> pairs;
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const std::string nxs = dir / ("f" + std::to_string(i) + ".nxs");
        const std::string back = dir / ("f" + std::to_string(i) + ".ovd");
        WriteFromDataFile(sources[i], nxs);
        WriteDataFile(nxs, back);
        EXPECT_EQ(dir.ReadBytes("f" + std::to_string(i) + ".ovd"), ReadWholeFile(sources[i]));
        pairs.push_back(nxs);
        pairs.push_back(sources[i]);
    }
    ORV_EXPECT_H5PY_READS(pairs);
}

// What a grid holds in memory, against values worked out by hand: missing
// points of a stopped run and a text reading are NaN with their mask, the
// positions are the file's, those it did not reach index x pitch.
TEST(Nexus, StoppedGridKeepsItsPointsAndMarksTheRest) {
    TempDir dir;
    dir.WriteBytes("stopped.ovd", Utf8ToCp932(kStoppedGrid));
    const DataTable t = ReadDataTable(dir / "stopped.ovd");
    ASSERT_EQ(t.xPoint, 4);
    ASSERT_EQ(t.yPoint, 2);
    EXPECT_EQ(t.linesRead, 5);
    const double nan = std::nan("");
    const std::vector<double> expected = {1.5, 2.5, nan, 4.0000000000001, 5, nan, nan, nan};
    const std::vector<uint8_t> missing = {0, 0, 1, 0, 0, 1, 1, 1};
    ASSERT_EQ(t.data.size(), 1u);
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        if (missing[k]) {
            EXPECT_TRUE(std::isnan(t.data[0].values[k]));
        } else {
            EXPECT_EQ(t.data[0].values[k], expected[k]);
        }
    }
    EXPECT_EQ(t.x, (std::vector<double>{0, 0.1, 0.2, 0.3}));
    EXPECT_EQ(t.y, (std::vector<double>{0, 0.1}));
    EXPECT_EQ(t.textValue, std::vector<std::string>{"OVER"});
    EXPECT_EQ(t.textIndex, std::vector<int64_t>{2});
    EXPECT_TRUE(t.hasTimes);
    EXPECT_EQ(t.duration.seconds, 9);
}

// The older comma-separated layout becomes a measurement data file of the
// same grid: its values, its positions and its units.
TEST(Nexus, OlderLayoutComesBackAsADataFile) {
    TempDir dir;
    WriteFromDataFile(Fixture(ORV_CHART_FIXTURES, "old_2axes.csv"), dir / "old.nxs");
    WriteDataFile(dir / "old.nxs", dir / "old.ovd");
    CDataFile back;
    DataGrid grid;
    ASSERT_TRUE(back.ReadHeader(dir / "old.ovd")) << back.ErrMsg();
    EXPECT_EQ(back.XPoint(), 3);
    EXPECT_EQ(back.YPoint(), 3);
    EXPECT_EQ(back.XUnit(), "mm");
    EXPECT_EQ(back.Comment(), "旧形式の計測");
    const std::string text = Cp932ToUtf8(dir.ReadBytes("old.ovd"));
    EXPECT_NE(text.find("\r\n0,0,1.5\r\n1,0,2.5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n1,5,abc\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n2,10,-0.0095\r\n\r\n\"測定開始時刻\",\"10:20:30\"\r\n"),
              std::string::npos)
        << text;
}

// ---- hostile files: refused with the reason, before anything is sized,
// and nothing is left at the output or beside it.

void SetInts(hid_t loc, const char* name, std::vector<int64_t> v) {
    H5Adelete(loc, name);
    const hsize_t n = v.size();
    const hid_t space = v.size() == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
    const hid_t a = H5Acreate2(loc, name, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT64, v.data());
    H5Aclose(a);
    H5Sclose(space);
}

// Chunked, so that a huge declared size costs nothing on the disk.
void ReplaceDataset(hid_t loc, const char* name, hid_t type, std::vector<hsize_t> dims) {
    ASSERT_GE(H5Ldelete(loc, name, H5P_DEFAULT), 0);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const std::vector<hsize_t> chunk(dims.size(), 1);
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    const hid_t d = H5Dcreate2(loc, name, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(d, 0);
    H5Dclose(d);
    H5Pclose(dcpl);
    H5Sclose(space);
}

TEST(Nexus, HostileFilesAreRefusedCleanly) {
    struct Case {
        const char* what;
        std::function<void(hid_t src, hid_t data)> spoil;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a grid far larger than memory",
         [](hid_t src, hid_t) {
             SetInts(src, "points", {int64_t{1} << 20, int64_t{1} << 20});
         },
         "out of range"},
        {"readings of the wrong shape",
         [](hid_t, hid_t data) {
             ReplaceDataset(data, "data", H5T_IEEE_F64LE, {2, 2});
         },
         "shape"},
        {"readings as whole numbers",
         [](hid_t, hid_t data) {
             ReplaceDataset(data, "data", H5T_STD_I32LE, {2, 3});
         },
         "floating-point"},
        {"readings of three dimensions",
         [](hid_t, hid_t data) {
             ReplaceDataset(data, "data", H5T_IEEE_F64LE, {2, 3, 1});
         },
         "dimensions"},
        {"a huge declared dataset",
         [](hid_t, hid_t data) {
             ReplaceDataset(data, "x", H5T_IEEE_F64LE, {hsize_t{1} << 31, hsize_t{1} << 31});
         },
         "more than"},
        {"a header that is no text",
         [](hid_t src, hid_t) { ReplaceDataset(src, "header", H5T_IEEE_F64LE, {1}); }, "text"},
        {"more lines than points", [](hid_t src, hid_t) { SetInts(src, "lines", {7}); },
         "lines out of range"},
        {"no data file behind it", [](hid_t src, hid_t) { H5Ldelete(src, "version", H5P_DEFAULT); },
         "missing"},
    };
    TempDir dir;
    WriteFromDataFile(Fixture(ORV_DATAFILE_FIXTURES, "grid_3x2.ovd"), dir / "good.nxs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(dir / "good.nxs", dir / "bad.nxs",
                                   std::filesystem::copy_options::overwrite_existing);
        const hid_t f = H5Fopen((dir / "bad.nxs").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        const hid_t src = H5Gopen2(f, "entry/source_file", H5P_DEFAULT);
        const hid_t data = H5Gopen2(f, "entry/data", H5P_DEFAULT);
        c.spoil(src, data);
        H5Gclose(data);
        H5Gclose(src);
        H5Fclose(f);
        const auto before = dir.Listing();
        try {
            WriteDataFile(dir / "bad.nxs", dir / "out.ovd");
            ADD_FAILURE() << "accepted";
        } catch (const OrvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(dir.Listing(), before);
    }
    // Not HDF5 at all, and a file of someone else's.
    dir.WriteBytes("text.nxs", "not hdf5\r\n");
    EXPECT_THROW(WriteDataFile(dir / "text.nxs", dir / "out.ovd"), OrvError);
    const hid_t f =
        H5Fcreate((dir / "foreign.nxs").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    H5Fclose(f);
    EXPECT_THROW(WriteDataFile(dir / "foreign.nxs", dir / "out.ovd"), OrvError);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ovd"));
}

// A NeXus file that cannot be written leaves nothing, and a data file that
// is not one is refused with its reason.
TEST(Nexus, FailedWritesLeaveNothing) {
    TempDir dir;
    EXPECT_THROW(WriteFromDataFile(Fixture(ORV_DATAFILE_FIXTURES, "grid_3x2.ovd"),
                                   dir / "missing/folder.nxs"),
                 OrvError);
    dir.WriteBytes("bad.ovd", "\"[Version]\",\"Orv9\"\r\n");
    EXPECT_THROW(WriteFromDataFile(dir / "bad.ovd", dir / "bad.nxs"), OrvError);
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"bad.ovd"});
}

}  // namespace
}  // namespace orv::nexus

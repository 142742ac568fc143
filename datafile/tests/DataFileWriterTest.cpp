#include <gtest/gtest.h>

#include "DataFileWriter.h"
#include "TestFiles.h"

namespace orv {
namespace {

using test::Fixture;
using test::ReadBytes;

class DataFileWriterTest : public test::TempDirTest {};

TEST_F(DataFileWriterTest, IndexPlanFile) {
    const std::string p = Path("a.ovd");
    DataFileWriter w;
    ASSERT_TRUE(w.Create(p)) << w.ErrMsg();
    RangeHeader h;
    h.measureDate = {2024, 3, 5, 9, 5, 3};
    h.configFileName = "/home/op/設定.orv";
    h.comment = "テスト～計測①";
    h.axes = {{2, 1, "mm"}, {0.5, 0.5, "μm"}};
    h.dataCount = 2;
    h.columnLabels = {"X軸(mm)", "Y軸(μm)"};
    ASSERT_TRUE(w.WriteRangeHeader(h)) << w.ErrMsg();
    const size_t headerSize = ReadBytes(p).size();
    ASSERT_TRUE(w.WritePointLine({0, 0}, "1.5,2"));
    // Each line is with the operating system as soon as it is written.
    EXPECT_EQ(ReadBytes(p).size(), headerSize + 11);
    ASSERT_TRUE(w.WritePointLine({1, 0}, ""));
    ASSERT_TRUE(w.WritePointLine({2, 0.5}, "-3E-05,4"));
    // A run over midnight: 25 h 1 min 1 s shows as a time of day.
    ASSERT_TRUE(w.WriteFooter({2024, 3, 5, 9, 5, 3}, {2024, 3, 6, 10, 6, 4}));
    ASSERT_TRUE(w.Close()) << w.ErrMsg();
    EXPECT_EQ(ReadBytes(p), Fixture("variant_a.ovd"));
}

TEST_F(DataFileWriterTest, RawFileOfHighSpeedPlans) {
    const std::string p = Path("raw.ovd");
    DataFileWriter w;
    ASSERT_TRUE(w.Create(p));
    RangeHeader h;
    h.measureDate = {2024, 3, 5, 0, 0, 0};
    h.comment = "高速";
    h.axes = {{2, 1, "mm"}};
    h.withMeterInfo = true;
    h.meterName = "AV-880";
    h.holeValue = 99.5;
    h.columnLabels = {"X軸(mm)"};
    ASSERT_TRUE(w.WriteRangeHeader(h));
    ASSERT_TRUE(w.WriteValueLine({0, 1.25}));
    ASSERT_TRUE(w.WriteValueLine({1, -1E+308}));
    ASSERT_TRUE(w.WriteValueLine({2, 0.0001}));
    ASSERT_TRUE(w.WriteFooter({2024, 3, 5, 0, 0, 0}, {2024, 3, 5, 0, 0, 0}));
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(ReadBytes(p), Fixture("variant_b_raw.ovd"));
}

TEST_F(DataFileWriterTest, InstructedPlanFile) {
    const std::string p = Path("c.ovd");
    DataFileWriter w;
    ASSERT_TRUE(w.Create(p));
    ExcelHeader h;
    h.measureDate = {2024, 3, 5, 23, 59, 59};
    h.configFileName = "/home/op/a.orv";
    h.resultColumns = 2;
    h.instructionFile = "/data/座標指示.xls";
    h.dataCount = 3;
    h.columnLabels = {"X軸(mm)", "Y軸(mm)"};
    ASSERT_TRUE(w.WriteExcelHeader(h));
    ASSERT_TRUE(w.WriteLine("0,10.5,1,2,3"));
    ASSERT_TRUE(w.WriteLine(",,4,5,6"));
    ASSERT_TRUE(w.WriteFooter({2024, 3, 5, 23, 59, 59}, {2024, 3, 6, 0, 0, 9}));
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(ReadBytes(p), Fixture("variant_c.ovd"));
}

TEST_F(DataFileWriterTest, FailuresAreReportedNotThrown) {
    DataFileWriter w;
    EXPECT_FALSE(w.Create(Path("no/such/folder/a.ovd")));
    EXPECT_EQ(w.ErrNumber(), 2);
    EXPECT_EQ(w.ErrMsg().rfind("[DataFileWriter_Create] 2:", 0), 0u) << w.ErrMsg();
    EXPECT_FALSE(w.WriteLine("1,2"));
    EXPECT_EQ(w.ErrNumber(), 54);

    // A full disk.
    ASSERT_TRUE(w.Create("/dev/full"));
    EXPECT_FALSE(w.WriteLine("1,2,3"));
    EXPECT_EQ(w.ErrMsg().rfind("[DataFileWriter_WriteLine] 28:", 0), 0u) << w.ErrMsg();

    // Text with no Shift_JIS form (an emoji) is refused, not mangled.
    ASSERT_TRUE(w.Create(Path("e.ovd")));
    EXPECT_FALSE(w.WriteLine("1,\"\xF0\x9F\x98\x80\""));
    EXPECT_EQ(w.ErrNumber(), 1001);
    EXPECT_TRUE(w.WriteLine("1,2"));
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(ReadBytes(Path("e.ovd")), "1,2\r\n");
}

}  // namespace
}  // namespace orv

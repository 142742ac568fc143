#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "DataFileIo.h"
#include "DataFileWriter.h"
#include "Error.h"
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

// Runs fn in a child process whose files may not grow beyond limit bytes (a
// disk that fills up: writes fail with EFBIG once it is reached) and returns
// the text fn gave back.
std::string WithFileSizeLimit(rlim_t limit, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const std::string text = fn();
        ssize_t ignored = ::write(fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// A full disk in the middle of a run: the file keeps only whole lines, and
// the message names the operator's file in Japanese with the system's reason.
TEST_F(DataFileWriterTest, FullDiskKeepsWholeLinesOnly) {
    const std::string p = Path("full.ovd");
    const std::string err = WithFileSizeLimit(1000, [&] {
        DataFileWriter w;
        if (!w.Create(p)) return w.ErrMsg();
        RangeHeader h;
        h.axes = {{1, 0.001, "mm"}};
        h.columnLabels = {"X軸(mm)"};
        if (!w.WriteRangeHeader(h)) return w.ErrMsg();
        for (int i = 0; i < 1000; ++i) {
            if (!w.WritePointLine({i * 0.001}, "27.038600184,-1.25E-05")) {
                const std::string first = w.ErrMsg();
                w.WriteFooter({}, {});  // fails too, and leaves nothing half-written
                return first;
            }
        }
        return std::string("no failure");
    });
    EXPECT_EQ(
        err.rfind("[DataFileWriter_WriteLine] 27:データファイル「" + p + "」に書き込めません: ", 0),
        0u)
        << err;
    const std::string text = ReadBytes(p);
    ASSERT_GE(text.size(), 2u);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const size_t lastStart = text.rfind("\r\n", text.size() - 3) + 2;
    const std::string last = text.substr(lastStart, text.size() - 2 - lastStart);
    EXPECT_EQ(last.substr(last.find(',') + 1), "27.038600184,-1.25E-05") << last;
}

// A rewrite that does not fit names the file the operator asked for, never
// the work file beside it, and leaves neither behind.
TEST_F(DataFileWriterTest, FullDiskDuringACopyNamesTheOperatorsFile) {
    const std::string src = Path("src.ovd"), dst = Path("dst.ovd");
    {
        DataFileWriter w;
        ASSERT_TRUE(w.Create(src));
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(w.WriteLine("1,2,3.25"));
        ASSERT_TRUE(w.Close());
    }
    const std::string err = WithFileSizeLimit(600, [&] {
        try {
            CopyFileAtomically(src, dst);
        } catch (const OrvError& e) {
            return std::to_string(e.number()) + ":" + e.description();
        }
        return std::string("no failure");
    });
    EXPECT_EQ(err.rfind("27:ファイル「" + dst + "」に書き込めません: ", 0), 0u) << err;
    EXPECT_EQ(err.find(".tmp"), std::string::npos) << err;
    for (const auto& e : std::filesystem::directory_iterator(Path("")))
        EXPECT_NE(e.path().filename().string().rfind("dst.ovd", 0), 0u) << e.path();
}

}  // namespace
}  // namespace orv

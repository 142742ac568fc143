// The OrvChart program without a window: its exit codes, its messages on
// stderr, and nothing at the output path when it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "COVDWriter.h"
#include "ChartTestUtil.h"
#include "ChildProcess.h"
#include "ModChart.h"

extern char** environ;

namespace orv::chart::test {
namespace {

class CommandLine : public ChartTest {
  protected:
    // Runs OrvChart (no shell); its exit code, with stderr kept in err_.
    int Run(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(ORVCHART_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string errFile = Path("stderr.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, ORVCHART_PATH, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        err_ = xl::testutil::ReadFileBytes(errFile);
        std::filesystem::remove(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err_;
};

TEST_F(CommandLine, ConvertsBothWaysAndSaysWhyItDoesNot) {
    WriteText(Path("g.ovd"), OvdText(2, 2, 1, 3, 1, 1, 2));
    EXPECT_EQ(Run({Path("g.ovd"), "-o", Path("g.xlsx")}), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(ChartXml(Path("g.xlsx")).select_node("//c:surface3DChart"));
    EXPECT_EQ(Run({"--to-ovd", Path("g.xlsx"), "-o", Path("back.ovd")}), 0) << err_;
    EXPECT_EQ(Run({Path("g.ovd"), "-o", Path("plain.xlsx"), "--no-chart"}), 0) << err_;
    EXPECT_EQ(xl::testutil::ZipMember(Path("plain.xlsx"), "xl/charts/chart1.xml"), "");

    // Refusals: the reason on stderr, exit code 1, nothing at the output.
    WriteText(Path("x.ovd"), OvdText(2, 2, 1, 3, 2, 1, 3, true, "Orv2_Excel"));
    EXPECT_EQ(Run({Path("x.ovd"), "-o", Path("x.xlsx")}), 1);
    EXPECT_EQ(err_, "OrvChart: Excel指示計測で作成したﾌｧｲﾙは利用できません。\n");
    EXPECT_EQ(Run({"--to-ovd", Path("g.ovd"), "-o", Path("y.ovd")}), 1);
    EXPECT_NE(err_.find("OrvChart: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("x.xlsx")));
    EXPECT_FALSE(std::filesystem::exists(Path("y.ovd")));
    // A command line it does not understand.
    EXPECT_EQ(Run({"--bogus"}), 2);
    EXPECT_EQ(Run({"--to-ovd", Path("g.xlsx")}), 2);
    EXPECT_EQ(Run({"--version"}), 0);
}

// The NeXus forms: a data file to .nxs and back gives the same file (the
// instructed layout too, which the workbook form refuses); a file that is
// not ours is refused, and nothing is written at the output.
TEST_F(CommandLine, ConvertsToNexusAndBack) {
    for (const char* version : {"Orv2_Range", "Orv2_Excel"}) {
        SCOPED_TRACE(version);
        WriteText(Path("g.ovd"), OvdText(2, 2, 1, 3, 1, 1, 2, true, version));
        EXPECT_EQ(Run({Path("g.ovd"), "-o", Path("g.nxs")}), 0) << err_;
        EXPECT_EQ(err_, "");
        EXPECT_EQ(Run({"--to-ovd", Path("g.nxs"), "-o", Path("back.ovd")}), 0) << err_;
        EXPECT_EQ(xl::testutil::ReadFileBytes(Path("back.ovd")),
                  xl::testutil::ReadFileBytes(Path("g.ovd")));
    }
    EXPECT_EQ(Run({"--to-ovd", Path("g.ovd"), "-o", Path("y.ovd")}), 1);  // no workbook, no .nxs
    WriteText(Path("bad.nxs"), "no HDF5 here\r\n");
    EXPECT_EQ(Run({"--to-ovd", Path("bad.nxs"), "-o", Path("z.ovd")}), 1);
    EXPECT_NE(err_.find("OrvChart: NeXus: "), std::string::npos) << err_;
    EXPECT_EQ(Run({Path("missing.ovd"), "-o", Path("m.nxs")}), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("y.ovd")));
    EXPECT_FALSE(std::filesystem::exists(Path("z.ovd")));
    EXPECT_FALSE(std::filesystem::exists(Path("m.nxs")));
}

// A two-axis workbook of positions alone (Y columns B.., X rows 2..), as
// book: every value is blank.
void PositionsOnly(const std::string& book, int32_t columns, int32_t rows) {
    auto wb = GraphBook("[軸情報]", "2");
    auto ws = wb->FindWorksheet("GraphData");
    for (int32_t c = 2; c <= columns + 1; ++c)
        ws->SetCell(1, c, double(c - 2));
    for (int32_t r = 2; r <= rows + 1; ++r)
        ws->SetCell(r, 1, double(r - 2));
    wb->SaveAs(book);
    wb->Close();
}

// A GraphData sheet far wider than any data file OrvChart writes (row 1
// filled far to the right): refused with the reason, nothing written; the
// same sheet is a file when --wide allows its width.
TEST_F(CommandLine, ASheetTooWideForADataFileIsRefused) {
    PositionsOnly(Path("wide.xlsx"), 399, 99);
    EXPECT_EQ(Run({"--to-ovd", Path("wide.xlsx"), "-o", Path("wide.ovd")}), 1);
    EXPECT_EQ(err_, "OrvChart: " + COVDWriter::TooWideText(255) + "\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"wide.xlsx"});
    EXPECT_EQ(Run({"--to-ovd", Path("wide.xlsx"), "-o", Path("wide.ovd"), "--wide"}), 0) << err_;
    EXPECT_NE(err_.find("セルが 39501 個ありました"), std::string::npos) << err_;
}

// Ctrl+C, SIGTERM or SIGHUP while OrvChart writes its output: it stops with
// the shell's code for the signal and leaves neither the output nor its work
// file.
TEST_F(CommandLine, AStopSignalLeavesNoWorkFile) {
    // Each attempt writes more than the one before, so that the signal finds
    // the work file there however fast the machine is.
    auto forward = [this](int k) {
        const int rows = 2000 << k;
        WriteText(Path("big.ovd"), OvdText(2, rows - 1, 1, rows, 254, 1, 255));
        return std::vector<std::string>{Path("big.ovd"), "-o", Path("out.xlsx")};
    };
    auto reverse = [this](int k) {
        // Only positions: every value is written as the missing one.
        PositionsOnly(Path("big.xlsx"), 100, 20000 << k);
        return std::vector<std::string>{"--to-ovd", Path("big.xlsx"), "-o", Path("out.ovd")};
    };
    auto nexus = [this](int k) {
        const int rows = 2000 << k;
        WriteText(Path("big.ovd"), OvdText(2, rows - 1, 1, rows, 254, 1, 255));
        return std::vector<std::string>{Path("big.ovd"), "-o", Path("out.nxs")};
    };
    struct Case {
        orv::test::StopCase stop;
        bool toOvd, toNexus;
    } cases[] = {{orv::test::kStopCases[0], false, false},
                 {orv::test::kStopCases[1], true, false},
                 {orv::test::kStopCases[2], true, false},
                 {orv::test::kStopCases[1], false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop.name);
        const std::string out = Path(c.toOvd ? "out.ovd" : c.toNexus ? "out.nxs" : "out.xlsx");
        const std::string said = Path("said.txt");
        int rc;
        if (c.toOvd)
            rc = orv::test::StopWhileWriting(ORVCHART_PATH, reverse, 3, out, c.stop.signal, said);
        else if (c.toNexus)
            rc = orv::test::StopWhileWriting(ORVCHART_PATH, nexus, 3, out, c.stop.signal, said);
        else
            rc = orv::test::StopWhileWriting(ORVCHART_PATH, forward, 3, out, c.stop.signal, said);
        const std::string text = xl::testutil::ReadFileBytes(said);
        EXPECT_EQ(rc, c.stop.exitCode) << text;
        EXPECT_NE(text.find(std::string("stopped by ") + c.stop.name), std::string::npos) << text;
        std::filesystem::remove(said);
        EXPECT_EQ(Entries(), std::vector<std::string>{c.toOvd ? "big.xlsx" : "big.ovd"});
        for (const auto& e : Entries())
            std::filesystem::remove(Path(e));
    }
}

}  // namespace
}  // namespace orv::chart::test

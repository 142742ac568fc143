// The OrvChart program without a window: its exit codes, its messages on
// stderr, and nothing at the output path when it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ChartTestUtil.h"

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

}  // namespace
}  // namespace orv::chart::test

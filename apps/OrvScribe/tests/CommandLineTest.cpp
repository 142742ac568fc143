// OrvScribe writing from its command line, as its own process: stopped from
// outside, it leaves no workbook and no work file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "TempDir.h"

namespace orv::test {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ScribeCommandLine, AStopSignalLeavesNoWorkFile) {
    for (const StopCase& stop : kStopCases) {
        SCOPED_TRACE(stop.name);
        TempDir dir;
        const std::string out = dir / "spots.xlsx";
        const std::string said = dir / "said.txt";
        // Each attempt writes more points than the one before.
        auto args = [&](int k) {
            return std::vector<std::string>{
                "--x", std::to_string(1000 << k) + ",1", "--y", "499,1", "--start", "0,0", "-o",
                out};
        };
        const int rc = StopWhileWriting(ORVSCRIBE_PATH, args, 3, out, stop.signal, said);
        const std::string text = Slurp(said);
        EXPECT_EQ(rc, stop.exitCode) << text;
        EXPECT_NE(text.find(std::string("stopped by ") + stop.name), std::string::npos) << text;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"said.txt"});
    }
}

}  // namespace
}  // namespace orv::test

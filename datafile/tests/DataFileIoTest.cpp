#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataFileIo.h"
#include "TestFiles.h"

namespace orv {
namespace {

class FileSourceTest : public test::TempDirTest {
  protected:
    std::vector<std::string> Lines(const std::string& bytes) {
        const std::string p = Path("f");
        test::WriteBytes(p, bytes);
        FileSource in(p);
        std::vector<std::string> out;
        std::string_view line;
        while (in.ReadLine(line))
            out.emplace_back(line);
        return out;
    }
};

TEST_F(FileSourceTest, LineEnds) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines("a\r\nbb\nccc\rdddd"), (V{"a", "bb", "ccc", "dddd"}));
    EXPECT_EQ(Lines("\r\n\r\nx\r\n"), (V{"", "", "x"}));
    EXPECT_EQ(Lines("x\r"), (V{"x"}));
    EXPECT_EQ(Lines("x\n\r"), (V{"x", ""}));
    EXPECT_EQ(Lines("12345678901234567\r\n1234567\r\n"), (V{"12345678901234567", "1234567"}));
    EXPECT_EQ(Lines(""), V{});
}

TEST_F(FileSourceTest, LinesAcrossBufferRefills) {
    // A CR as the last byte of the first read, its LF as the first of the next.
    const size_t chunk = 1 << 20;
    std::string first(chunk - 1, 'a');
    std::string bytes = first + "\r\nb\r\n";
    EXPECT_EQ(Lines(bytes), (std::vector<std::string>{first, "b"}));
    // A line longer than the buffer, then a short one.
    std::string longLine(3 * chunk + 5, 'z');
    EXPECT_EQ(Lines(longLine + "\r\nend"), (std::vector<std::string>{longLine, "end"}));
}

}  // namespace
}  // namespace orv

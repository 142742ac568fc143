#pragma once
// The lines of a file the plans write: CP932 text, every line ended by CR LF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cp932.h"
#include "Record.h"

namespace orv::test {

// The lines as UTF-8 without their CR LF; a last line without one fails the
// test and is left out.
inline std::vector<std::string> ReadLines(const std::string& path) {
    const std::string text = Cp932ToUtf8(ReadWholeFile(path));
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF in " << path;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace orv::test

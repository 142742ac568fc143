#pragma once
// Small helpers for tests that work on real files in a private folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Cp932.h"

namespace orv::test {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// UTF-8 text with "\n" line ends, stored as the files are: Shift_JIS, CR LF.
inline std::string ToFileBytes(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return Utf8ToCp932(crlf);
}

inline std::string Fixture(const std::string& name) {
    return ReadBytes(std::string(ORV_DATAFILE_FIXTURES) + "/" + name);
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvdf.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Names in the folder, to show that no work file was left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(dir_))
            v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string dir_;
};

}  // namespace orv::test

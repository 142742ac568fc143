#pragma once
// A scratch folder for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "Cp932.h"
#include "Record.h"

namespace orv::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes the UTF-8 text as the program's files are: CP932 bytes.
    void WriteText(const std::string& name, std::string_view utf8) const {
        WriteBytes(name, Utf8ToCp932(utf8));
    }
    void WriteBytes(const std::string& name, std::string_view bytes) const {
        WriteFileAtomically(*this / name, bytes);
    }
    std::string ReadBytes(const std::string& name) const { return ReadWholeFile(*this / name); }
    // The names in the folder, to see that nothing was written.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.insert(e.path().filename().string());
        return names;
    }

  private:
    std::string path_;
};

}  // namespace orv::test

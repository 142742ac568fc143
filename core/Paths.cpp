#include "Paths.h"

#include <algorithm>

#include "Globals.h"
#include "OsServices.h"
#include "Record.h"

namespace orv {

namespace {
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}
}  // namespace

bool HasFolderPart(const std::string& name) {
    return std::any_of(name.begin(), name.end(), IsSeparator);
}

std::string ToNativePath(const std::string& name) {
    std::string out = name;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (IsSeparator(folder.back())) return folder + name;
    return folder + "/" + name;
}

std::string ResolveConfigPath(const std::string& name) {
    if (HasFolderPart(name)) return ToNativePath(name);
    return JoinPath(gBasePath, name);
}

std::string TrimFolderSeparator(const std::string& folder) {
    std::string out = folder;
    while (out.size() > 1 && IsSeparator(out.back())) {
        // A drive root keeps its separator.
        if (out.size() >= 2 && out[out.size() - 2] == ':') break;
        out.pop_back();
    }
    return out;
}

std::string BasePathFrom(const std::string& programFolder) {
    try {
        RecordReader in = RecordReader::OpenFile(JoinPath(programFolder, "BasePath.ini"));
        if (in.AtEnd()) return programFolder;
        std::string folder = in.Next().AsString();
        // Blanks around a quoted name are not part of it either.
        folder.erase(0, folder.find_first_not_of(" \t"));
        folder.erase(folder.find_last_not_of(" \t") + 1);
        if (folder.empty()) return programFolder;
        folder = ToNativePath(TrimFolderSeparator(folder));
        if (folder.front() != '/') folder = JoinPath(programFolder, folder);
        if (!DirExists(folder)) return programFolder;
        return folder;
    } catch (...) {
        return programFolder;
    }
}

std::string ReadBasePath() {
    gBasePath = BasePathFrom(ProgramFolder());
    return gBasePath;
}

}  // namespace orv

/*
 * Finds the folder the configuration files are read from and resolves file names against it.
 * ReadBasePath stores the choice of BaseFolderFor in gBasePath, so it must run before
 * ResolveConfigPath. A BasePath.ini beside the program decides through BasePathFrom; without one,
 * an installed layout with Stage.ini under ../share/orvalis leads to a per-user folder seeded with
 * that catalogue.
 */
#include "Paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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
    // No doubled separator: "cfg/" and "x" give "cfg/x"; an empty folder leaves the name as given.
    if (IsSeparator(folder.back())) return folder + name;
    return folder + "/" + name;
}

std::string ResolveConfigPath(const std::string& name) {
    // Any separator means the name carries its own folder, relative ones included, and it is not
    // joined to gBasePath.
    if (HasFolderPart(name)) return ToNativePath(name);
    return JoinPath(gBasePath, name);
}

std::string TrimFolderSeparator(const std::string& folder) {
    std::string out = folder;
    // The size check keeps a lone "/"; "data//" becomes "data".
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
        // An empty file, blank text, a folder that does not exist or any exception while reading
        // all fall back to the program folder.
        if (in.AtEnd()) return programFolder;
        std::string folder = in.Next().AsString();
        // Blanks around a quoted name are not part of it either.
        folder.erase(0, folder.find_first_not_of(" \t"));
        folder.erase(folder.find_last_not_of(" \t") + 1);
        if (folder.empty()) return programFolder;
        folder = ToNativePath(TrimFolderSeparator(folder));
        // Backslashes are already slashes here, so "..\data" is joined as programFolder/../data.
        if (folder.front() != '/') folder = JoinPath(programFolder, folder);
        if (!DirExists(folder)) return programFolder;
        return folder;
    } catch (...) {
        return programFolder;
    }
}

std::string InstalledDataFolder(const std::string& programFolder) {
    // Stage.ini beside the program means it runs from its own tree, not from an installed layout.
    if (FileExists(JoinPath(programFolder, "Stage.ini"))) return {};
    const std::string data = JoinPath(programFolder, "../share/orvalis");
    if (!FileExists(JoinPath(data, "Stage.ini"))) return {};
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(data, ec);
    return ec ? data : canonical.string();
}

std::string UserBaseFolder(const std::string& dataFolder) {
    std::string config;
    // Only absolute values count, XDG_CONFIG_HOME before HOME; with neither, the empty result
    // makes BaseFolderFor fall back to BasePathFrom.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        config = JoinPath(home, ".config");
    } else {
        return {};
    }
    const std::string folder = JoinPath(config, "orvalis");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !DirExists(folder)) return {};
    // The catalogue is the operator's to extend once it is in their folder,
    // so an existing copy is never replaced.
    const std::string stages = JoinPath(folder, "Stage.ini");
    if (!FileExists(stages))
        std::filesystem::copy_file(JoinPath(dataFolder, "Stage.ini"), stages, ec);
    return folder;
}

std::string BaseFolderFor(const std::string& programFolder) {
    if (!FileExists(JoinPath(programFolder, "BasePath.ini"))) {
        const std::string data = InstalledDataFolder(programFolder);
        if (!data.empty()) {
            const std::string user = UserBaseFolder(data);
            if (!user.empty()) return user;
        }
    }
    return BasePathFrom(programFolder);
}

std::string ReadBasePath() {
    gBasePath = BaseFolderFor(ProgramFolder());
    return gBasePath;
}

}  // namespace orv

#pragma once
// File names as the suite uses them on Linux.
//
// Files written by Windows installations may hold names with "\" (for example
// a template named "C:\Orv\base.orv" in orv.ini). Such names must not break
// anything: "\" counts as a folder separator when deciding whether a name has
// a folder part, and becomes "/" when the file is opened.
#include <string>

namespace orv {

// The name holds a folder part ("/" or "\").
bool HasFolderPart(const std::string& name);
// "\" turned into "/".
std::string ToNativePath(const std::string& name);
// folder + "/" + name, without doubling a separator; name alone for an empty folder.
std::string JoinPath(const std::string& folder, const std::string& name);
// A configuration file name as given by the operator or a settings file: a
// name with a folder part is used as it is (in native form); a bare name is
// taken in the base folder gBasePath.
std::string ResolveConfigPath(const std::string& name);

// A base folder as written in BasePath.ini, with its trailing separators
// dropped, except that a root keeps its one: "/" and a drive root "D:\" stay.
std::string TrimFolderSeparator(const std::string& folder);
// The base folder named by programFolder + "/BasePath.ini": its first field,
// trimmed as above; a relative folder counts from the program folder. The
// program folder itself when the file is missing, unreadable or empty, or the
// folder does not exist.
std::string BasePathFrom(const std::string& programFolder);
// The shared files of an installed program (<prefix>/share/orvalis beside
// <prefix>/bin), or empty when programFolder is not such an installation (a
// build tree keeps Stage.ini next to the program).
std::string InstalledDataFolder(const std::string& programFolder);
// The base folder of an installed program without BasePath.ini: the user's
// $XDG_CONFIG_HOME/orvalis (~/.config/orvalis), created on first use with a
// copy of the shipped Stage.ini. Empty when it cannot be created.
std::string UserBaseFolder(const std::string& dataFolder);
// The base folder of a program in programFolder: BasePath.ini beside it wins;
// without one an installed program uses the user's folder and a program run
// from its build tree its own folder.
std::string BaseFolderFor(const std::string& programFolder);
// Sets gBasePath for the running program (BaseFolderFor) and returns it.
std::string ReadBasePath();

}  // namespace orv

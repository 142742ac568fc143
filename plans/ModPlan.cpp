/*
 * Shared helpers of the plans: splitting paths on either separator, the three file choosers built
 * from a FileDialogSpec and shown through Ui(), the check of which outputs a run writes, the text
 * of data-line fields, and the lookup of registry axes and meters as shared pointers. Each chooser
 * catches any std::exception, shows it as a program error and returns empty, so its caller sees a
 * failure the same way as a cancel. CheckOutputTargets first resolves both names through
 * SetupFilePath, so relative names are checked where the run will write them.
 */
#include "ModPlan.h"

#include <exception>
#include <filesystem>

#include "CDevices.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "Error.h"
#include "Globals.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "OsServices.h"
#include "PlanStart.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

namespace {

// Position of the later of the last '/' and the last '\'; npos when the path has neither.
size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// Joins with '/' whatever separators gBasePath itself uses.
std::string BaseSub(const char* sub) {
    return gBasePath + "/" + sub;
}

}  // namespace

std::string PlanFolderOf(const std::string& path) {
    const size_t p = LastSeparator(path);
    // A separator at index 0 is kept, so "/a" gives "/" rather than empty; a path with no
    // separator gives empty, which CheckOutputTargets reads as the current folder.
    return p == std::string::npos ? std::string() : path.substr(0, p == 0 ? 1 : p);
}

std::string PlanFileNameOf(const std::string& path) {
    const size_t p = LastSeparator(path);
    // A trailing separator gives an empty name; with no separator the whole path is the name.
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Workbooks are .xlsx here: that is what our workbook engine reads and writes.
std::string GetExcelFileName(const std::string& currentName) {
    try {
        FileDialogSpec s;
        s.title = "測定結果表示ファイルの指定";
        s.filter = "Excel Book (*.xlsx)|*.xlsx";
        s.mustExist = true;
        // The new-workbook marker names no file, so it is treated like no name and the chooser
        // starts in the base folder.
        if (!currentName.empty() && currentName != kNewBookMarker) {
            s.initialDir = PlanFolderOf(currentName);
            s.fileName = PlanFileNameOf(currentName);
        } else {
            s.initialDir = BaseSub("Hyouji");
        }
        return Ui().OpenFileDialog(s);
    } catch (const std::exception& e) {
        ShowProgramError("GetExcelFileName", &e);
        return {};
    }
}

std::string GetDataFileName(const std::string& currentName) {
    try {
        FileDialogSpec s;
        s.title = "データファイルの指定";
        s.filter = "Orvデータファイル (*.ovd)|*.ovd";
        s.defaultExt = "ovd";
        // The proposed name is fixed; currentName only picks the starting folder.
        s.fileName = "Data1.ovd";
        s.confirmOverwrite = true;
        s.initialDir = currentName.empty() ? BaseSub("Data") : PlanFolderOf(currentName);
        return Ui().SaveFileDialog(s);
    } catch (const std::exception& e) {
        ShowProgramError("GetDataFileName", &e);
        return {};
    }
}

std::string GetSijiFileName(const std::string& currentName) {
    try {
        FileDialogSpec s;
        s.title = "座標指示ファイルの指定";
        s.filter = "座標指示ファイル (*.xlsx)|*.xlsx";
        s.mustExist = true;
        if (currentName.empty()) {
            s.initialDir = BaseSub("Zahyou");
            s.fileName = "座標指示.xlsx";
        } else {
            s.initialDir = PlanFolderOf(currentName);
            s.fileName = PlanFileNameOf(currentName);
        }
        return Ui().OpenFileDialog(s);
    } catch (const std::exception& e) {
        ShowProgramError("GetSijiFileName", &e);
        return {};
    }
}

bool CheckOutputTargets(const std::string& excelName, const std::string& dataName, bool& useExcel,
                        bool& useDataFile) {
    // Names of the set-up count from its folder, as the run writes them.
    const std::string excelFileName = SetupFilePath(excelName);
    const std::string dataFileName = SetupFilePath(dataName);
    // Both flags are cleared first, so a warning return leaves any output not yet checked as
    // false; useExcel can still be true when only the data folder was missing.
    useExcel = false;
    useDataFile = false;
    if (!excelFileName.empty()) {
        // The marker stands for a workbook the run creates, so only a real name has to exist
        // already.
        if (excelFileName != kNewBookMarker && !FileExists(excelFileName)) {
            Ui().MessageBox("測定結果表示ﾌｧｲﾙが見つかりません。\r\n" + excelFileName,
                            MsgButtons::OK, MsgIcon::Warning);
            return true;
        }
        useExcel = true;
    }
    if (!dataFileName.empty()) {
        std::string folder = PlanFolderOf(dataFileName);
        // A bare file name is written in the current folder.
        if (!DirExists(folder.empty() ? "." : folder)) {
            Ui().MessageBox("OVDﾌｧｲﾙを保存するﾃﾞｨﾚｸﾄﾘが見つかりません。\r\n" + folder,
                            MsgButtons::OK, MsgIcon::Warning);
            return true;
        }
        useDataFile = true;
    }
    // Reached with both false only when both names were empty.
    if (!useExcel && !useDataFile) {
        Ui().MessageBox("Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。", MsgButtons::OK,
                        MsgIcon::Warning);
        return true;
    }
    return false;
}

namespace {

std::string CsvField(const Variant& v) {
    // An Empty element becomes a bare separator, that is, an empty field.
    if (IsEmpty(v)) return ",";
    if (auto* d = std::get_if<double>(&v)) return FormatNumber(*d) + ",";
    if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i) + ",";
    if (auto* s = std::get_if<std::string>(&v)) {
        double ignored = 0;
        // A text that parses as a number goes out bare like a number; an empty text also goes
        // bare, giving an empty field.
        if (s->empty() || ParseNumber(*s, ignored)) return *s + ",";
        return "\"" + *s + "\",";
    }
    if (auto* b = std::get_if<bool>(&v)) return std::string(*b ? "\"True\"" : "\"False\"") + ",";
    // Dates and times are no numbers: their record form, quoted.
    std::string text = FormatField(v);
    // When the record form starts with '#', its first and last characters are dropped before the
    // text is quoted.
    if (text.size() >= 2 && text.front() == '#') text = text.substr(1, text.size() - 2);
    return "\"" + text + "\",";
}

}  // namespace

std::string FormatCsvFields(const Variant& value) {
    // Unlike an Empty element of a list, a lone Empty value yields no text at all, not even the
    // separator.
    if (IsEmpty(value)) return {};
    return CsvField(value);
}

std::string FormatCsvFields(const std::vector<Variant>& values) {
    std::string out;
    for (const auto& v : values)
        out += CsvField(v);
    return out;
}

std::vector<std::string> MakeDataNames(int32_t count) {
    std::vector<std::string> names;
    // For example, count 3 gives Data1, Data2, Data3; a count of zero or less gives an empty list.
    for (int32_t i = 0; i < count; ++i)
        names.push_back("Data" + std::to_string(i + 1));
    return names;
}

bool ConfirmOffsetValue(const IAxis* axis, std::string& offsetText, const std::string& caption) {
    double value = 0;
    // An offset that does not parse as a number is refused without asking the operator.
    if (!ParseNumber(offsetText, value)) return false;
    // AskPulseValue may call the lambda with a whole-pulse value, which rewrites offsetText in
    // place; Whole and Taken accept, any other answer refuses.
    switch (AskPulseValue(axis, value, caption + "のオフセット値： ",
                          [&](double proposed) { offsetText = FormatNumber(proposed); })) {
        case PulseAnswer::Whole:
        case PulseAnswer::Taken:
            return true;
        default:
            return false;
    }
}

std::string SetupFilePath(const std::string& name) {
    if (name.empty() || name == kNewBookMarker) return name;
    const std::filesystem::path p(name);
    if (p.is_absolute()) return name;
    // With no system object, or a set-up that has no file yet, a relative name stays relative to
    // the working directory.
    const std::string setup = gobjSystem ? gobjSystem->CurrentFile() : std::string();
    const std::string folder = setup.empty() ? std::string() : PlanFolderOf(setup);
    if (folder.empty()) return name;
    // lexically_normal resolves '.' and '..' on the text alone, without checking the disk.
    return (std::filesystem::path(folder) / p).lexically_normal().string();
}

std::shared_ptr<IAxis> RegistryAxis(const std::string& axisId) {
    CDevices* devices = gobjDevices();
    if (!devices || axisId.empty()) return nullptr;
    // Looks the axis up by its ID, then builds the owning pointer as the overload below does.
    return RegistryAxis(devices->GetAxisObject(axisId));
}

std::shared_ptr<IAxis> RegistryAxis(IAxis* axis) {
    CDevices* devices = gobjDevices();
    if (!devices || !axis || !axis->Parent()) return nullptr;
    std::shared_ptr<IDevice> owner = devices->GetDevice(axis->Parent()->Key());
    // Aliasing constructor: the pointer points at the axis but shares ownership of its controller
    // device; nullptr when the registry does not hold that controller.
    return owner ? std::shared_ptr<IAxis>(owner, axis) : nullptr;
}

std::shared_ptr<IMeter> RegistryMeter(const std::string& key) {
    CDevices* devices = gobjDevices();
    if (!devices || key.empty()) return nullptr;
    // A device of that key that is not an IMeter also gives nullptr.
    return std::dynamic_pointer_cast<IMeter>(devices->GetDevice(key));
}

}  // namespace orv

/*
 * Puts the set-up file dialog, saving, and the unsaved-changes question around the global system
 * object and the UI service. ConfirmSaveChanges leads to SaveSetup, which falls back on
 * GetConfigFileName when no file name is known. Each of them returns false or an empty name when
 * the operator backs out, so callers only need to check the result.
 */
#include "ModMain.h"

#include <exception>

#include "CSystem.h"
#include "ModCommon.h"
#include "Paths.h"
#include "UiServices.h"

namespace orv::ui {

namespace {

const char* const kSaveQuestion = "設定内容が変更されています。保存しますか。";

// "a/b/c.orv" gives "a/b"; a path with no slash gives an empty folder.
std::string FolderOf(const std::string& path) {
    const std::string native = ToNativePath(path);
    const size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? std::string() : native.substr(0, slash);
}

}  // namespace

std::string GetConfigFileName(ConfigDialogMode mode) {
    try {
        FileDialogSpec spec;
        spec.filter = "設定ファイル (*.orv)|*.orv";
        // With no system object, the dialog is given no starting folder.
        spec.initialDir = gobjSystem ? FolderOf(gobjSystem->CurrentFile()) : std::string();
        switch (mode) {
            case ConfigDialogMode::Save:
                spec.title = "設定ファイルを保存";
                spec.defaultExt = "orv";
                return Ui().SaveFileDialog(spec);
            case ConfigDialogMode::Open:
                spec.title = "設定ファイルを開く";
                spec.mustExist = true;
                return Ui().OpenFileDialog(spec);
            case ConfigDialogMode::Select:
                spec.title = "設定ファイルを選択";
                spec.mustExist = true;
                return Ui().OpenFileDialog(spec);
        }
    } catch (const std::exception& e) {
        ShowProgramError("ModSystem_GetConfigFileName", &e);
    }
    return {};
}

bool SaveSetup(bool saveAs) {
    if (!gobjSystem) return false;
    // saveAs ignores the current name, so the dialog is always asked.
    std::string name = saveAs ? std::string() : gobjSystem->CurrentFile();
    if (name.empty()) {
        name = GetConfigFileName(ConfigDialogMode::Save);
        if (name.empty()) return false;
    }
    if (gobjSystem->SaveToFile(name)) return true;
    Ui().MessageBox(gobjSystem->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    return false;
}

bool ConfirmSaveChanges() {
    // With no system object, or nothing changed, the command goes on without a question.
    if (!gobjSystem || !gobjSystem->IsDirty()) return true;
    switch (Ui().MessageBox(kSaveQuestion, MsgButtons::YesNoCancel, MsgIcon::Question)) {
        case MsgResult::Yes:
            return SaveSetup(false);
        case MsgResult::No:
            return true;
        // Cancel, and any other answer, stops the command.
        default:
            return false;
    }
}

}  // namespace orv::ui

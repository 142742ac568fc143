#pragma once
// Routines of the desktop program shared by the main window, the option
// windows and the plan windows: the configuration file dialog, saving the
// set-up, and the unsaved-changes question.
#include <string>

namespace orv::ui {

enum class ConfigDialogMode { Open, Save, Select };

// The configuration file dialog. Starts in the folder of the current file;
// empty when the operator cancels (or on an error, which is shown).
std::string GetConfigFileName(ConfigDialogMode mode);

// "上書き保存": saves to the current file, or asks for a name first when the
// set-up has none. saveAs always asks. A failed save is shown with its
// reason. True only when the set-up was written.
bool SaveSetup(bool saveAs);

// Before new, open and quit: when the set-up has unsaved changes, asks
// whether to save them. True when the command may go on: the answer was No,
// or Yes and the save succeeded. Cancel, a cancelled file dialog or a failed
// save keep the command from discarding the changes.
bool ConfirmSaveChanges();

}  // namespace orv::ui

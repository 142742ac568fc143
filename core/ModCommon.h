#pragma once
// Small services shared by every window and driver: the common error box,
// the unsaved-changes question, the key filter and input checks of the entry
// fields with their fixed messages, path and pulse helpers.
//
// The checks here work on plain text; the Qt layer (ui/QtCommon.h) applies
// them to controls, shows the refusal and moves the focus.
#include <cstdint>
#include <exception>
#include <string>

#include "UiServices.h"
#include "Variant.h"

namespace orv {

// The common error box for an error caught in a window handler or module
// routine: the procedure text (window name + handler, or "ModSystem_Main"...),
// the error number and description, and the request to note them and restart.
// e == nullptr stands for an error of unknown kind.
void ShowProgramError(const std::string& procedure, const std::exception* e);
void ShowProgramError(const std::string& procedure, int32_t number, const std::string& description);
// The text of that box.
std::string ProgramErrorText(const std::string& procedure, int32_t number,
                             const std::string& description);

// "変更内容は保存されていません。保存せずに処理を進めますか？" with OK and Cancel.
MsgResult ConfirmDiscardChanges();

// hh = s / 3600, mm = (s mod 3600) / 60, ss = s mod 60 as a time of day
// (defined with the record helpers of the devices).
TimeOfDay SecondsToTime(int32_t seconds);

// The part after the last separator ("\" or "/"); the whole text without one.
std::string FileNameOfPath(const std::string& path);
// The part before the last separator; empty for empty text or no separator.
std::string FolderOfPath(const std::string& path);

// Key filter of the numeric entry fields: the key code to keep, or 0 to
// swallow it. Backspace and digits pass in modes 0..4; mode 0 also "." and
// "-", 1 "-", 2 ".", 3 nothing more, 4 ".", "-", "+", "E", "e". Other modes
// swallow every key.
int16_t FilterKeyAscii(int16_t mode, int16_t keyAscii);

// Entry checks. Refused: true, with the fixed message for the mode.
//   0: text not empty           "文字列を入力してください。"
//   1: not empty and numeric    "数字を入力してください。"
//   2: numeric and not 0        "0以外の数字を入力してください。"
//   3: the list has a selection "一覧から選択してください。"
// Other modes accept everything.
struct InputRefusal {
    bool refused = false;
    std::string message;
};
InputRefusal CheckInputText(const std::string& text, int16_t mode);
InputRefusal CheckListSelection(bool hasSelection, int16_t mode);
// A grid cell: modes 0..2 as for text; every other mode accepts.
InputRefusal CheckGridCellText(const std::string& text, int16_t mode);

// pulses = value / unitsPerPulse rounded to the nearest integer (halves to
// even). True when pulses * unitsPerPulse and value agree to 15 significant
// digits (3 * 0.1 equals 0.3). A quotient outside 32 bits, or a zero step,
// gives false and pulses 0.
bool IsPulseExact(double value, double unitsPerPulse, int32_t& pulses);

// Check-box values: anything but 0 is checked; checked is 1.
inline bool CheckValueToBool(int32_t value) {
    return value != 0;
}
inline int32_t BoolToCheckValue(bool on) {
    return on ? 1 : 0;
}

}  // namespace orv

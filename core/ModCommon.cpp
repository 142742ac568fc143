/*
 * Backs the shared dialogs and entry checks with stateless functions. ShowProgramError with an
 * exception reduces it to a number and description and hands them to the numeric overload, which
 * shows the ProgramErrorText box with OK and a critical icon through Ui(). CheckGridCellText
 * narrows the modes before passing text to CheckInputText.
 */
#include "ModCommon.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "Error.h"
#include "Record.h"

namespace orv {

namespace {

constexpr int32_t kErrInternal = 51;  // an error of unknown kind

const char* const kMsgText = "文字列を入力してください。";
const char* const kMsgNumber = "数字を入力してください。";
const char* const kMsgNonZero = "0以外の数字を入力してください。";
const char* const kMsgSelect = "一覧から選択してください。";

// Both kinds of separator count, so "a/b\c" splits after the backslash at index 3.
size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

std::string Sig15(double v) {
    char buf[40];
    // Fifteen significant digits hide the last-bit error of a product: 3 * 0.1 is
    // 0.30000000000000004, yet both it and 0.3 print as "0.3".
    std::snprintf(buf, sizeof buf, "%.15g", v + 0.0);  // + 0.0: -0 reads as 0
    return buf;
}

}  // namespace

std::string ProgramErrorText(const std::string& procedure, int32_t number,
                             const std::string& description) {
    return "【" + procedure + "】\r\n" + std::to_string(number) + "  " + description + "\r\n\r\n" +
           "プログラムに異常が発生しました。\r\n"
           "上記のエラー番号とエラーメッセージを控えた後\r\n"
           "プログラムを再起動してください。\r\n"
           "再起動後同じ現象が再現する場合は弊社までご連絡ください。";
}

void ShowProgramError(const std::string& procedure, int32_t number,
                      const std::string& description) {
    Ui().MessageBox(ProgramErrorText(procedure, number, description), MsgButtons::OK,
                    MsgIcon::Critical);
}

void ShowProgramError(const std::string& procedure, const std::exception* e) {
    int32_t number = kErrInternal;
    std::string description = "不明なエラーです。";
    // Order matters: an OrvError keeps its own number and text, bad_alloc gets the out-of-memory
    // number, and other exceptions give their what() under kErrInvalidCall; only a null e keeps
    // the defaults.
    if (auto* oe = dynamic_cast<const OrvError*>(e)) {
        number = oe->number();
        description = oe->description();
    } else if (dynamic_cast<const std::bad_alloc*>(e)) {
        number = kErrOutOfMemory;
        description = "メモリが不足しています。";
    } else if (e != nullptr) {
        number = kErrInvalidCall;
        description = e->what();
    }
    ShowProgramError(procedure, number, description);
}

MsgResult ConfirmDiscardChanges() {
    return Ui().MessageBox("変更内容は保存されていません。保存せずに処理を進めますか？",
                           MsgButtons::OKCancel, MsgIcon::Question);
}

std::string FileNameOfPath(const std::string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FolderOfPath(const std::string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

int16_t FilterKeyAscii(int16_t mode, int16_t keyAscii) {
    // Out-of-range modes return before the digit test, so they swallow even digits and backspace
    // (code 8).
    if (mode < 0 || mode > 4) return 0;
    if (keyAscii == 8 || (keyAscii >= '0' && keyAscii <= '9')) return keyAscii;
    const char* extra = "";
    switch (mode) {
        case 0:
            extra = ".-";
            break;
        case 1:
            extra = "-";
            break;
        case 2:
            extra = ".";
            break;
        case 3:
            extra = "";
            break;
        case 4:
            extra = ".-+Ee";
            break;
    }
    for (const char* p = extra; *p; ++p)
        if (keyAscii == *p) return keyAscii;
    return 0;
}

InputRefusal CheckInputText(const std::string& text, int16_t mode) {
    double v = 0;
    switch (mode) {
        case 0:
            if (text.empty()) return {true, kMsgText};
            break;
        case 1:
            if (text.empty() || !ParseNumber(text, v)) return {true, kMsgNumber};
            break;
        case 2:
            // Text that fails to parse and a parsed 0 both get the non-zero message; zero is
            // tested only once v holds the parsed value.
            if (text.empty() || !ParseNumber(text, v) || v == 0) return {true, kMsgNonZero};
            break;
        default:
            break;
    }
    return {};
}

InputRefusal CheckListSelection(bool hasSelection, int16_t mode) {
    if (mode == 3 && !hasSelection) return {true, kMsgSelect};
    return {};
}

InputRefusal CheckGridCellText(const std::string& text, int16_t mode) {
    // Mode 3 is a list check, so a grid cell in mode 3 is accepted rather than passed on.
    if (mode < 0 || mode > 2) return {};
    return CheckInputText(text, mode);
}

bool IsPulseExact(double value, double unitsPerPulse, int32_t& pulses) {
    pulses = 0;
    if (unitsPerPulse == 0 || !std::isfinite(value) || !std::isfinite(unitsPerPulse)) return false;
    // For 0.3 and 0.1 the quotient is 2.9999999999999996, which rounds to 3.
    const double q = std::nearbyint(value / unitsPerPulse);  // halves to even
    // Written as a negated range test so that an infinite quotient from finite inputs, such as
    // 1e308 / 1e-10, is refused too.
    if (!(q >= std::numeric_limits<int32_t>::min() && q <= std::numeric_limits<int32_t>::max()))
        return false;
    pulses = static_cast<int32_t>(q);
    return Sig15(static_cast<double>(pulses) * unitsPerPulse) == Sig15(value);
}

}  // namespace orv

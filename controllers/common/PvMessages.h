/*
 * Fixed Japanese error and status texts that the PV drivers store as their ErrMsg. Each is an
 * inline constexpr pointer to a string literal, so every file that includes this header shares the
 * same texts.
 */
#pragma once
// Texts the PV drivers leave in ErrMsg.
namespace orv::pv::msg {

inline constexpr const char* kOpenFailed = "COMポートのOPENに失敗しました。";
inline constexpr const char* kNoAnswer = "機器から応答がありません。";
inline constexpr const char* kNotReady = "機器からの応答が'R'(準備可)ではありません。";
inline constexpr const char* kBadAnswer = "機器からの応答が正しくありません。";
inline constexpr const char* kNotEnabled = "ポジショナ・コントローラが接続されていません。";
inline constexpr const char* kPortNotOpen = "COMポートが開いていません。";
inline constexpr const char* kPortLost = "COMポートが閉じられたため、駆動の終了を確認できません。";
inline constexpr const char* kLineError = "通信エラーが発生しました。";
inline constexpr const char* kStopTimeOut =
    "停止待ち時間内に駆動が終わらないため、非常停止しました。";
inline constexpr const char* kCancelled = "駆動を中止しました。";
inline constexpr const char* kNoAnswerAfterStop =
    "停止指令の後も機器から応答がないため、非常停止しました。";
// Ends with a colon and a blank so that further text can be appended directly.
inline constexpr const char* kWaiting = "コントローラの停止を待っています: ";
inline constexpr const char* kNoAxes = "軸オブジェクトがありません。";

}  // namespace orv::pv::msg

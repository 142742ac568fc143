/*
 * Checks a plan's values before a run and settles what the checks find. Each check returns true
 * when the value passes; otherwise it fills a StartIssue with a refusal, a question with a
 * proposal, or an overwrite question, and returns false. The question kinds carry an accept
 * callback that stores the proposal. ResolveStart calls the plan's CheckStart again and again.
 * Each finding is answered through Ui() when an operator is present, or from StartAnswers when
 * not. An accepted finding runs its callback and the plan is checked again, until it passes, a
 * finding is not accepted, or 64 rounds are used.
 */
#include "PlanStart.h"

#include <cmath>

#include "CStagesList.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "OsServices.h"
#include "PlanRun.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

const char* const kPerPulseQuestion =
    "この値は１ﾊﾟﾙｽあたり移動量で割り切れないため\r\n"
    "ﾊﾟﾙｽ値へ丸め誤差なく変換できません。\r\n"
    "推奨値に置き換えますか？";

namespace {

// A value as its decimal text gives it back (0.9, not 3 × 0.3).
double AsShown(double v) {
    // shown starts as v, so a text that does not parse back leaves the value unchanged.
    double shown = v;
    return ParseNumber(FormatNumber(v), shown) ? shown : v;
}

}  // namespace

bool RefuseStart(StartIssue& issue, const std::string& text, const std::string& field) {
    issue.kind = StartIssue::Kind::Refusal;
    issue.text = text;
    issue.field = field;
    return false;
}

// RoundUpToPulse's result picks the outcome: 0 passes, 1 asks with the value it put into proposed,
// and any other result refuses. set is stored in the issue and runs only when the finding is
// accepted.
bool CheckPulseValue(const IAxis* axis, double value, const std::string& what,
                     const std::string& field, std::function<void(double)> set, StartIssue& issue) {
    double proposed = 0;
    switch (RoundUpToPulse(axis, value, proposed)) {
        case 0:
            return true;
        case 1:
            // The proposal is cleaned to its decimal text, so the number shown in the question and
            // the number stored through set are the same.
            proposed = AsShown(proposed);
            issue.kind = StartIssue::Kind::Question;
            issue.text = what + FormatNumber(value) + "\r\n" + kPerPulseQuestion;
            issue.proposal = FormatNumber(proposed);
            issue.field = field;
            issue.accept = [set = std::move(set), proposed] { set(proposed); };
            return false;
        default:
            return RefuseStart(
                issue,
                what + FormatNumber(value) + "\r\n" + "１ﾊﾟﾙｽあたり移動量で確かめられません。",
                field);
    }
}

// The field is left empty because the finding is answered here at once. A refusal from
// CheckPulseValue is never shown: it becomes Unchecked.
PulseAnswer AskPulseValue(const IAxis* axis, double value, const std::string& what,
                          const std::function<void(double)>& set) {
    StartIssue issue;
    if (CheckPulseValue(axis, value, what, {}, set, issue)) return PulseAnswer::Whole;
    if (issue.kind != StartIssue::Kind::Question) return PulseAnswer::Unchecked;
    if (Ui().MessageBox(issue.text, MsgButtons::YesNo, MsgIcon::Warning) != MsgResult::Yes)
        return PulseAnswer::Declined;
    issue.accept();
    return PulseAnswer::Taken;
}

bool CheckWholePitches(double range, double pitch, const std::string& label,
                       const std::string& field, std::function<void(double)> setRange,
                       StartIssue& issue) {
    int32_t n = 0;
    if (IsPulseExact(range, pitch, n)) return true;
    // As the window puts it into its box: the decimal text.
    const double wholeRange = AsShown(Whole(range / pitch) * pitch);
    issue.kind = StartIssue::Kind::Question;
    issue.text =
        "測定範囲が測定ピッチで割り切れません。\r\n\r\n"
        "推奨値に置き換えますか？\r\n[推奨値]\r\n"
        "測定範囲：" +
        FormatNumber(wholeRange) + "\r\n測定ﾋﾟｯﾁ：" + FormatNumber(pitch);
    issue.proposal = label + "測定範囲 " + FormatNumber(wholeRange);
    issue.field = field;
    issue.accept = [set = std::move(setRange), wholeRange] { set(wholeRange); };
    return false;
}

bool CheckGridAxis(const IAxis* axis, int32_t slot, double range, double pitch, bool namedRefusals,
                   std::function<void(double)> setRange, std::function<void(double)> setPitch,
                   StartIssue& issue) {
    const std::string label = slot == 0 ? "X軸 " : "Y軸 ";
    const std::string n = std::to_string(slot);
    if (!std::isfinite(range))
        return RefuseStart(
            issue,
            (namedRefusals ? label + "測定範囲: " : std::string()) + CheckInputText("", 1).message,
            "range" + n);
    // A zero pitch is refused here, before CheckWholePitches divides the range by it.
    if (!std::isfinite(pitch) || pitch == 0)
        return RefuseStart(
            issue,
            (namedRefusals ? label + "測定ﾋﾟｯﾁ: " : std::string()) + CheckInputText("0", 2).message,
            "pitch" + n);
    // Both values must be whole pulses before they are compared, so a rounding proposal for the
    // range is asked before the range-against-pitch refusal.
    if (!CheckPulseValue(axis, range, label + "の測定範囲： ", "range" + n, setRange, issue))
        return false;
    if (!CheckPulseValue(axis, pitch, label + "の測定ﾋﾟｯﾁ： ", "pitch" + n, setPitch, issue))
        return false;
    // A range below its pitch has no proposal: it is refused, and the refusal points at the range
    // box.
    if (range < pitch)
        return RefuseStart(issue, "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", "range" + n);
    return CheckWholePitches(range, pitch, label, "range" + n, std::move(setRange), issue);
}

bool CheckOverwrite(const std::string& dataFile, std::string& allowed, StartIssue& issue) {
    // An empty path, the path already allowed, or a file that does not exist all pass.
    if (dataFile.empty() || dataFile == allowed || !FileExists(dataFile)) return true;
    issue.kind = StartIssue::Kind::Overwrite;
    issue.text =
        "測定結果ファイルは既に存在します。\r\n[ " + dataFile + " ]\r\n上書きしてよろしいですか？";
    issue.field = "dataFile";
    // allowed is captured by reference, so the caller's string must still exist when accept runs.
    issue.accept = [&allowed, dataFile] { allowed = dataFile; };
    return false;
}

bool ResolveStart(IPlan& plan, const StartAnswers& answers, StartIssue& stop) {
    using Kind = StartIssue::Kind;
    // Each Yes settles one finding; a plan that keeps finding something new
    // after this many is refused rather than asked for ever.
    for (int round = 0; round < 64; ++round) {
        // A fresh issue each round, so fields from the previous finding do not carry over.
        StartIssue issue;
        if (plan.CheckStart(issue)) return true;
        bool goOn = false;
        if (answers.operatorPresent) {
            switch (issue.kind) {
                // A refusal is shown with OK only; goOn stays false, so the run stops.
                case Kind::Refusal:
                    Ui().MessageBox(issue.text, MsgButtons::OK, MsgIcon::Warning);
                    break;
                case Kind::Question:
                case Kind::Notice:
                    goOn = Ui().MessageBox(issue.text, MsgButtons::YesNo, MsgIcon::Warning) ==
                           MsgResult::Yes;
                    break;
                case Kind::Overwrite:
                    goOn = Ui().MessageBox(issue.text, MsgButtons::YesNo, MsgIcon::Question) ==
                           MsgResult::Yes;
                    break;
                case Kind::Operator:
                    goOn = true;
                    break;
            }
        } else if (issue.kind == Kind::Notice) {
            if (answers.notice) answers.notice(issue);
            goOn = true;
        } else {
            goOn = issue.kind == Kind::Overwrite && answers.overwrite;
        }
        // A finding with no accept callback stops the start even after a Yes, because nothing
        // would change before the next check.
        if (!goOn || !issue.accept) {
            stop = std::move(issue);
            return false;
        }
        // The proposal is stored first, so the next CheckStart sees the new value.
        issue.accept();
        if (answers.accepted) answers.accepted();
    }
    // Reached only after 64 accepted findings in a row.
    stop = StartIssue{};
    RefuseStart(stop, "計測開始前の確認が終わりません。");
    if (answers.operatorPresent) Ui().MessageBox(stop.text, MsgButtons::OK, MsgIcon::Warning);
    return false;
}

}  // namespace orv

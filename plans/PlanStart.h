#pragma once
// The checks before a start that more than one plan makes, and the one way
// both front ends (the plan windows and ORV3T --run) go through a plan's
// findings: the windows ask the operator through Ui(); without an operator a
// question refuses the start with the window's text and its proposal.
#include <functional>
#include <string>

#include "IPlan.h"

namespace orv {

class IAxis;

// The tail of the question about a value that is no whole number of pulses.
extern const char* const kPerPulseQuestion;

// A refusal with the window's text; false.
bool RefuseStart(StartIssue& issue, const std::string& text, const std::string& field = {});

// A value of an axis that must be a whole number of its pulses: true when it
// is; otherwise false with the window's question (Yes stores the nearest
// whole-pulse value through set) or, when it cannot be checked, a refusal.
// what: the question's start ("X軸 の測定範囲： ").
bool CheckPulseValue(const IAxis* axis, double value, const std::string& what,
                     const std::string& field, std::function<void(double)> set, StartIssue& issue);

// The same finding asked at once, as a window asks it when a box is left or
// an option is stored: the question through Ui(), Yes hands the proposed
// value to set. Whole: nothing to ask; Unchecked: the value cannot be
// checked (nothing is shown).
enum class PulseAnswer { Whole, Taken, Declined, Unchecked };
PulseAnswer AskPulseValue(const IAxis* axis, double value, const std::string& what,
                          const std::function<void(double)>& set);

// The range must be a whole number of pitches: otherwise false with the
// replace question and the proposed range (label: "X軸 ").
bool CheckWholePitches(double range, double pitch, const std::string& label,
                       const std::string& field, std::function<void(double)> setRange,
                       StartIssue& issue);

// One axis of a grid, in the plan windows' order: the range a number, the
// pitch a number and not 0, both whole numbers of the axis's pulses, the range
// not below its pitch and a whole number of pitches. slot: 0 X, 1 Y.
// namedRefusals: the refusals begin with the axis and the box ("X軸 測定範囲: ").
bool CheckGridAxis(const IAxis* axis, int32_t slot, double range, double pitch, bool namedRefusals,
                   std::function<void(double)> setRange, std::function<void(double)> setPitch,
                   StartIssue& issue);

// An existing data file that the operator has not allowed to be replaced
// (allowed holds the one allowed): false with the overwrite question, whose
// Yes allows that file for the next run.
bool CheckOverwrite(const std::string& dataFile, std::string& allowed, StartIssue& issue);

// Who answers the findings.
struct StartAnswers {
    // The plan windows: every finding is shown through Ui() and answered there.
    bool operatorPresent = true;
    // Without an operator: an existing data file may be replaced.
    bool overwrite = false;
    // Without an operator: the notices, which are printed and do not stop.
    std::function<void(const StartIssue&)> notice;
    // After a finding's proposal was taken (the window shows the new value).
    std::function<void()> accepted;
};

// The plan's start checks to the end. True when the plan may start; false
// with the finding that stopped it in stop (a refusal has been shown to an
// operator already; a question was answered No).
bool ResolveStart(IPlan& plan, const StartAnswers& answers, StartIssue& stop);

}  // namespace orv

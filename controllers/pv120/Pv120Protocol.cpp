/*
 * Builds the PV-120 command lines and reads its status and ready answers, as the model's
 * implementation of PvWire. Each command is a plain concatenation of a prefix, the axis digit from
 * Ax and pulse texts from PulseText. Answers are judged only by their length and by characters at
 * fixed positions.
 */
#include "Pv120Protocol.h"

#include <cmath>

#include "PvCommon.h"

namespace orv::pv120 {

using pv::PulseText;

namespace {
std::string Ax(int32_t axis) {
    return std::to_string(axis);
}

// One position field of the status answer: blanks, an optional sign, digits.
bool PositionField(const std::string& field, int32_t& out) {
    // TextNumber parses into a double. Rejecting fractions and magnitudes above 2147483647 keeps
    // the cast below defined. Because of the fabs test, -2147483648 is rejected too.
    double v = 0;
    if (!pv::TextNumber(field, v)) return false;
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) return false;
    out = static_cast<int32_t>(v);
    return true;
}
}  // namespace

const Pv120Protocol& Pv120Protocol::Instance() {
    // A function-local static is built once, on the first call, and every caller shares the same
    // instance.
    static const Pv120Protocol p;
    return p;
}

bool Pv120Protocol::IsReadyAnswer(const std::string& answer) const {
    return !answer.empty() && answer[0] == 'R';
}

bool Pv120Protocol::StatusSaysReady(const std::string& answer) const {
    // The ready flag is the 27th character, index 26. Shorter answers count as not ready, and
    // longer ones are still checked at that index.
    return answer.size() >= kStatusLength && answer[kStatusLength - 1] == 'R';
}

bool Pv120Protocol::ParseStatusPositions(const std::string& answer, int32_t& pos1,
                                         int32_t& pos2) const {
    // Only an answer of exactly 27 characters is parsed. Axis 1 is characters 0-9 and axis 2 is
    // 11-20. The separator at index 10 and characters 21-25 are not checked.
    if (answer.size() != kStatusLength) return false;
    int32_t a = 0, b = 0;
    if (!PositionField(answer.substr(0, 10), a) || !PositionField(answer.substr(11, 10), b))
        return false;
    pos1 = a;
    pos2 = b;
    return true;
}

std::string Pv120Protocol::MoveRelative(int32_t axis, int32_t pulses) const {
    return "M:" + Ax(axis) + PulseText(pulses);
}
std::string Pv120Protocol::MoveRelativeBoth(int32_t pulses1, int32_t pulses2) const {
    return "M:W" + PulseText(pulses1) + PulseText(pulses2);
}
std::string Pv120Protocol::MoveAbsolute(int32_t axis, int32_t target) const {
    return "A:" + Ax(axis) + PulseText(target);
}
std::string Pv120Protocol::MoveAbsoluteBoth(int32_t target1, int32_t target2) const {
    return "A:W" + PulseText(target1) + PulseText(target2);
}
std::string Pv120Protocol::MoveAbsoluteText(int32_t axis, const std::string& target) const {
    return "A:" + Ax(axis) + target;
}
std::string Pv120Protocol::MoveAbsoluteBothText(const std::string& target1,
                                                const std::string& target2) const {
    return "A:W" + target1 + target2;
}
// Only the relative and absolute moves, including the Text forms, begin with 'M' or 'A'. Home,
// reset, stop, speed and hold lines run without G:.
bool Pv120Protocol::NeedsGo(const std::string& command) const {
    return !command.empty() && (command[0] == 'A' || command[0] == 'M');
}

std::string Pv120Protocol::HomeAxis(int32_t axis, bool reversed) const {
    return "H:" + Ax(axis) + (reversed ? "+" : "");
}
std::optional<std::string> Pv120Protocol::HomeBoth(bool reversed1, bool reversed2) const {
    // Mixed reverse flags give nullopt, so the caller homes the two axes one after the other.
    if (reversed1 != reversed2) return std::nullopt;
    return reversed1 ? "H:W+" : "H:W";
}

std::string Pv120Protocol::ResetAxis(int32_t axis) const {
    return "R:" + Ax(axis);
}
std::string Pv120Protocol::StopAxis(int32_t axis) const {
    return "L:" + Ax(axis);
}
std::string Pv120Protocol::Speed(int32_t axis, int32_t slow, int32_t fast, int32_t rate) const {
    // For example, Speed(1, 1000, 5000, 50) gives "D:1S1000F5000R50".
    return "D:" + Ax(axis) + "S" + std::to_string(slow) + "F" + std::to_string(fast) + "R" +
           std::to_string(rate);
}
std::string Pv120Protocol::Hold(int32_t axis, bool on) const {
    return "C:" + Ax(axis) + (on ? "1" : "0");
}
// For example, Division(1, 10) gives "S:110". The value is not checked here; callers test it with
// IsValidDivision first.
std::string Pv120Protocol::Division(int32_t axis, int32_t division) const {
    return "S:" + Ax(axis) + std::to_string(division);
}

}  // namespace orv::pv120

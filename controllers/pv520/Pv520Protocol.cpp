/*
 * Builds the PV-520 command texts and parses its answers while holding no state, so the one
 * instance from Instance serves every caller. Move, home, speed, hold and trigger commands are a
 * letter, a colon, an axis number or W for both axes, and then the arguments. The switch block is
 * a comma-separated list that ParseSwitches and JoinSwitches convert to and from a vector.
 */
#include "Pv520Protocol.h"

#include <cmath>

#include "PvCommon.h"

namespace orv::pv520 {

using pv::PulseText;

namespace {
std::string Ax(int32_t axis) {
    return std::to_string(axis);
}

bool WholeNumber(const std::string& text, int32_t& out) {
    double v = 0;
    if (!pv::TextNumber(text, v)) return false;
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) return false;
    out = static_cast<int32_t>(v);
    return true;
}
}  // namespace

const Pv520Protocol& Pv520Protocol::Instance() {
    // A function-local static, created on first use.
    static const Pv520Protocol p;
    return p;
}

bool Pv520Protocol::IsReadyAnswer(const std::string& answer) const {
    return !answer.empty() && answer[0] == 'R';
}

bool Pv520Protocol::StatusSaysReady(const std::string& answer) const {
    // Only the character at the last position of a full-length status is checked, so a longer
    // answer still counts.
    return answer.size() >= kStatusLength && answer[kStatusLength - 1] == 'R';
}

bool Pv520Protocol::ParseStatusPositions(const std::string& answer, int32_t& pos1,
                                         int32_t& pos2) const {
    if (answer.size() != kStatusLength) return false;
    int32_t a = 0, b = 0;
    // Reads two 10-character fields at offsets 0 and 11; the character between them is skipped,
    // and the length must match exactly.
    if (!WholeNumber(answer.substr(0, 10), a) || !WholeNumber(answer.substr(11, 10), b))
        return false;
    pos1 = a;
    pos2 = b;
    return true;
}

std::string Pv520Protocol::MoveRelative(int32_t axis, int32_t pulses) const {
    // Axis 1 gives "M:1" followed by PulseText's form of the count.
    return "M:" + Ax(axis) + PulseText(pulses);
}
std::string Pv520Protocol::MoveRelativeBoth(int32_t pulses1, int32_t pulses2) const {
    return "M:W" + PulseText(pulses1) + PulseText(pulses2);
}
std::string Pv520Protocol::MoveAbsolute(int32_t axis, int32_t target) const {
    return "A:" + Ax(axis) + PulseText(target);
}
std::string Pv520Protocol::MoveAbsoluteBoth(int32_t target1, int32_t target2) const {
    return "A:W" + PulseText(target1) + PulseText(target2);
}
std::string Pv520Protocol::MoveAbsoluteText(int32_t axis, const std::string& target) const {
    return "A:" + Ax(axis) + target;
}
std::string Pv520Protocol::MoveAbsoluteBothText(const std::string& target1,
                                                const std::string& target2) const {
    return "A:W" + target1 + target2;
}
bool Pv520Protocol::NeedsGo(const std::string& command) const {
    // Reports whether a command text begins with A or M, as every move text built above does.
    return !command.empty() && (command[0] == 'A' || command[0] == 'M');
}

std::string Pv520Protocol::HomeAxis(int32_t axis, bool reversed) const {
    return "H:" + Ax(axis) + (reversed ? "-" : "");
}
std::optional<std::string> Pv520Protocol::HomeBoth(bool reversed1, bool reversed2) const {
    // When both axes go forward, the command is plain "H:W"; otherwise each axis gets a sign, so
    // with only axis 1 reversed it is "H:W-+".
    if (!reversed1 && !reversed2) return std::string("H:W");
    return std::string("H:W") + (reversed1 ? "-" : "+") + (reversed2 ? "-" : "+");
}

std::string Pv520Protocol::ResetAxis(int32_t axis) const {
    return "R:" + Ax(axis);
}
std::string Pv520Protocol::StopAxis(int32_t axis) const {
    return "L:" + Ax(axis);
}
std::string Pv520Protocol::Speed(int32_t axis, int32_t slow, int32_t fast, int32_t rate) const {
    // Axis 1 with speeds 100, 2000 and 50 gives "D:1S100F2000R50".
    return "D:" + Ax(axis) + "S" + std::to_string(slow) + "F" + std::to_string(fast) + "R" +
           std::to_string(rate);
}
std::string Pv520Protocol::Hold(int32_t axis, bool on) const {
    return "C:" + Ax(axis) + (on ? "1" : "0");
}

std::vector<std::string> Pv520Protocol::ParseSwitches(const std::string& answer) const {
    // All spaces are removed first, then the text is split on every comma. "1, ,2" gives "1", "",
    // "2", and an empty answer gives one empty entry.
    std::string compact;
    for (char c : answer)
        if (c != ' ') compact += c;
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = compact.find(',', start);
        out.push_back(
            compact.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string Pv520Protocol::JoinSwitches(const std::vector<std::string>& values) const {
    std::string out;
    // A comma goes before every value but the first, which undoes ParseSwitches for values without
    // commas or spaces.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i];
    }
    return out;
}

bool Pv520Protocol::ParseInputs(const std::string& answer, int32_t& bits) const {
    // The answer must be a whole number; "5" sets bits to 5, meaning inputs 1 and 3.
    return WholeNumber(answer, bits);
}

std::string Pv520Protocol::TriggerOn(int32_t axis, int32_t pitch) const {
    // Axis 2 with pitch 100 gives "T:P2P100".
    return "T:P" + Ax(axis) + "P" + std::to_string(pitch);
}

}  // namespace orv::pv520

/*
 * Implements the PV-520 additions on top of the PV-120 simulator: a table of 57 memory switches
 * held as text, the input and output bytes, and a trigger output driven by one axis's travel.
 * HandleModelCommand reads and writes the switch table; a write command only sets pendingWrite_,
 * and Handle then collects the data that follows until the character 26 and commits it in
 * FinishSwitchWrite. The switches also supply each axis's home-return speed and offset through
 * HomeSpeed and HomeOffset. OnTravel accumulates the trigger axis's distance and calls Pulse,
 * which notifies both listeners; the accessors at the end take the simulator lock.
 */
#include "SimPV520.h"

#include <cmath>
#include <cstdlib>

namespace orv::sim {

namespace {

// Switches with a fixed set of values (by number); the others hold whole numbers.
const char* ValueList(int number) {
    // Names are joined by "|"; nullptr means the switch takes a whole number, which
    // WholeNumberText checks.
    switch (number) {
        case 1:
            return "1|2|3|4";
        case 4:
            return "PC|FUNC|OUT1|STOP";
        case 5:
            return "ON|OFF";
        case 6:
            return "HI|LO";
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
            return "NC|NO|NOT";
        case 20:
        case 21:
            return "0|1";
        case 24:
        case 25:
            return "1|2|3|4|5";
        default:
            return nullptr;
    }
}

// An optional leading minus and then 1 to 10 digits, so "" and "-" fail, "-0012" passes, and any
// accepted text fits std::stoll.
bool WholeNumberText(const std::string& v) {
    size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
    if (i >= v.size() || v.size() - i > 10) return false;
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// Text that is not a whole number, such as "PC", reads as 0; number is 1-based and must lie within
// sw.
int64_t SwitchNumber(const std::vector<std::string>& sw, int number) {
    const std::string& v = sw[static_cast<size_t>(number - 1)];
    return WholeNumberText(v) ? std::stoll(v) : 0;
}

// Always returns at least one element: "" gives one empty string, "a,,b" gives three with an empty
// middle, and a trailing comma gives a trailing empty value.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t c = text.find(',', start);
        out.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos) return out;
        start = c + 1;
    }
}

}  // namespace

// The 33 listed values plus two copies of the 12 speed values make 57, one per switch number;
// switches 26-29 and 30-33 hold each axis's home slow, fast, rate and offset.
std::vector<std::string> SimPV520::FactorySwitches() {
    std::vector<std::string> s = {
        "1",  "1",  "10", "PC",   "ON",    "LO",  "10", "NC",   "NC",    "NC",  "NC",
        "NC", "NC", "0",  "0",    "0",     "0",   "0",  "0",    "0",     "0",   "0",
        "0",  "1",  "1",  "2000", "20000", "200", "0",  "2000", "20000", "200", "0",
    };
    // Drive speeds 1..4 of axis 1, then of axis 2.
    const char* speeds[] = {"1000", "1000",  "0",   "1000", "5000",  "50",
                            "2000", "10000", "100", "2000", "20000", "150"};
    for (int axis = 0; axis < 2; ++axis)
        for (const char* v : speeds)
            s.push_back(v);
    return s;
}

SimPV520::SimPV520() : SimPV120("PV-520", 500000), switches_(FactorySwitches()) {}

// Wrapping the list in "|" makes only whole names match: for switch 4, "FUNC" is found as
// "|FUNC|", while "UNC" is not.
bool SimPV520::ValidSwitch(int number, const std::string& value) const {
    if (number < 1 || number > 57) return false;
    if (const char* list = ValueList(number)) {
        std::string names = std::string("|") + list + "|";
        return !value.empty() && names.find("|" + value + "|") != std::string::npos;
    }
    return WholeNumberText(value);
}

// The pending state is cleared before validation, so a refused write does not leave the simulator
// waiting for more data. A block must hold exactly as many values as switches_, and every value is
// checked before any is stored, so one bad value leaves the whole table unchanged.
void SimPV520::FinishSwitchWrite(const std::string& line) {
    const int target = pendingWrite_;
    pendingWrite_ = 0;
    const std::string data = pendingData_;
    pendingData_.clear();
    if (target > 0) {
        if (!ValidSwitch(target, data)) {
            Reject(line, "switch " + std::to_string(target) + " value");
            return;
        }
        switches_[static_cast<size_t>(target - 1)] = data;
        return;
    }
    const std::vector<std::string> values = SplitComma(data);
    if (values.size() != switches_.size()) {
        Reject(line, "switch block of " + std::to_string(values.size()) + " values");
        return;
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (!ValidSwitch(static_cast<int>(i + 1), values[i])) {
            Reject(line, "switch " + std::to_string(i + 1) + " value");
            return;
        }
    switches_ = values;
}

// For example, "1,1,...,0\x1aQ:" completes the pending block at the character 26, and "Q:" is then
// answered by the base handler.
std::optional<std::string> SimPV520::Handle(const std::string& line, double now) {
    std::string rest = line;
    if (pendingWrite_ != 0) {
        const size_t end = rest.find(kSwitchEnd);
        if (end == std::string::npos) {
            // The reader split this line at CR LF, so the stripped CR LF is put back before the
            // next line is appended.
            pendingData_ += rest + "\r\n";  // the block itself held a line end
            return std::nullopt;
        }
        pendingData_ += rest.substr(0, end);
        FinishSwitchWrite(line);
        rest.erase(0, end + 1);
        if (rest.empty()) return std::nullopt;
    }
    return SimPV120::Handle(rest, now);
}

// Examples: "1" gives {-1,0}, "2+" gives {0,-1}, "1-" gives {1,0}, "W" gives {-1,-1}, and "W-+"
// gives {1,-1}; sign maps '-' to +1 (reversed) and anything else to -1.
bool SimPV520::ParseHome(const std::string& args, std::array<int, 2>& search) const {
    search = {0, 0};
    auto sign = [](char c) { return c == '-' ? 1 : -1; };  // "-": reversed search
    if (args.size() >= 1 && args.size() <= 2 && (args[0] == '1' || args[0] == '2')) {
        if (args.size() == 2 && args[1] != '+' && args[1] != '-') return false;
        search[args[0] - '1'] = args.size() == 2 ? sign(args[1]) : -1;
        return true;
    }
    if (args == "W") {
        search = {-1, -1};
        return true;
    }
    if (args.size() == 3 && args[0] == 'W' && (args[1] == '+' || args[1] == '-') &&
        (args[2] == '+' || args[2] == '-')) {
        search = {sign(args[1]), sign(args[2])};
        return true;
    }
    return false;
}

std::optional<std::string> SimPV520::HandleModelCommand(const std::string& line, double,
                                                        bool& handled) {
    handled = true;
    if (line == "F:MU") {
        std::string out;
        for (size_t i = 0; i < switches_.size(); ++i)
            out += (i ? "," : "") + switches_[i];
        // This answer ends with the character 26 alone, without CR LF.
        return out + kSwitchEnd;
    }
    if (line == "F:MD") {
        pendingWrite_ = -1;
        pendingData_.clear();
        return Accept(line);
    }
    if (line == "F:MI") {
        switches_ = FactorySwitches();
        return Accept(line);
    }
    // "F:MD" was matched above, so size > 4 leaves forms like "F:M5D": the number must run from
    // index 3 up to the final 'D'.
    if (line.rfind("F:M", 0) == 0 && line.size() > 4 && line.back() == 'D') {
        size_t pos = 3;
        int64_t n = 0;
        if (!ParseUnsigned(line, pos, n) || pos != line.size() - 1 || n < 1 || n > 57)
            return Reject(line, "switch number");
        pendingWrite_ = static_cast<int>(n);
        pendingData_.clear();
        return Accept(line);
    }
    if (line == "I:") return std::to_string(inputs_) + "\r\n";
    if (line.rfind("O:", 0) == 0) {
        size_t pos = 2;
        int64_t v = 0;
        // The whole rest of the line must be the number, and it may not exceed 255.
        if (!ParseUnsigned(line, pos, v) || pos != line.size() || v > 255)
            return Reject(line, "output value");
        outputs_ = static_cast<int32_t>(v);
        return Accept(line);
    }
    if (line == "T:S") {
        triggerAxis_ = 0;
        return Accept(line);
    }
    if (line == "T:M") {
        // With no axis given, Pulse reports both axes' counters at the current time.
        Pulse();
        return Accept(line);
    }
    if (line.rfind("T:P", 0) == 0) {
        // T:P<axis>P<pitch>
        if (line.size() < 6 || (line[3] != '1' && line[3] != '2') || line[4] != 'P')
            return Reject(line, "trigger form");
        // The axis digit sits at index 3 and the 'P' at index 4; arming resets the travel already
        // accumulated.
        size_t pos = 5;
        int64_t pitch = 0;
        if (!ParseUnsigned(line, pos, pitch) || pos != line.size() || pitch < 1 || pitch > 65535)
            return Reject(line, "trigger pitch");
        triggerAxis_ = line[3] - '0';
        triggerPitch_ = pitch;
        triggerTravel_ = 0;
        return Accept(line);
    }
    handled = false;
    return std::nullopt;
}

// Axis 1 reads switches 26-28 and axis 2 reads 30-32. For example, a slow value of "abc" reads as
// 0 and becomes 1000, fast below slow is raised to slow, and a rate outside 0..1000 becomes 0.
PvSimSpeed SimPV520::HomeSpeed(int axis) const {
    const int first = axis == 1 ? 26 : 30;
    PvSimSpeed s;
    s.slow = static_cast<int32_t>(SwitchNumber(switches_, first));
    s.fast = static_cast<int32_t>(SwitchNumber(switches_, first + 1));
    s.rate = static_cast<int32_t>(SwitchNumber(switches_, first + 2));
    // A switch set to nonsense still homes, slowly.
    if (s.slow < 1) s.slow = 1000;
    if (s.fast < s.slow) s.fast = s.slow;
    if (s.rate < 0 || s.rate > 1000) s.rate = 0;
    return s;
}

int64_t SimPV520::HomeOffset(int axis) const {
    // Switch 29 for axis 1 and switch 33 for axis 2; non-numeric text gives an offset of 0.
    return SwitchNumber(switches_, axis == 1 ? 29 : 33);
}

void SimPV520::OnHomed(int axis) {
    // The home speed remains the axis's speed after the home return.
    AxisState(axis).speed = HomeSpeed(axis);
}

void SimPV520::Pulse(int axis, double mechAt) {
    ++triggerCount_;
    if (triggerListener_) triggerListener_(triggerCount_);
    if (triggerPositionListener_) {
        const double now = SimHost::Now();
        double p[2] = {static_cast<double>(AxisState(1).CounterAt(now)),
                       static_cast<double>(AxisState(2).CounterAt(now))};
        if (axis == 1 || axis == 2)
            p[axis - 1] = static_cast<double>(std::llround(mechAt) - AxisState(axis).zero);
        triggerPositionListener_(p[0], p[1]);
    }
}

// Distance counts regardless of direction. Worked example with pitch 100, triggerTravel_ 30 and
// travel from 1000 to 1250: pulses come at 1070 and 1170, and 80 is carried over to the next call.
void SimPV520::OnTravel(int axis, double from, double to) {
    if (axis != triggerAxis_ || triggerPitch_ <= 0) return;
    // Each pulse at its own point of the travel, as the controller emits it.
    const double pitch = static_cast<double>(triggerPitch_);
    const double dir = to >= from ? 1 : -1;
    double at = from, left = std::fabs(to - from);
    while (triggerTravel_ + left >= pitch) {
        const double step = pitch - triggerTravel_;
        at += dir * step;
        left -= step;
        triggerTravel_ = 0;
        Pulse(axis, at);
    }
    triggerTravel_ += left;
}

std::vector<std::string> SimPV520::Switches() const {
    auto lock = Lock();
    return switches_;
}

void SimPV520::SetSwitch(int number, const std::string& value) {
    auto lock = Lock();
    if (number >= 1 && number <= 57) switches_[static_cast<size_t>(number - 1)] = value;
}

int32_t SimPV520::Inputs() const {
    auto lock = Lock();
    return inputs_;
}

void SimPV520::SetInputs(int32_t bits) {
    auto lock = Lock();
    // Only the low eight bits are kept: 0x1FF is stored as 0xFF.
    inputs_ = bits & 0xFF;
}

int32_t SimPV520::Outputs() const {
    auto lock = Lock();
    return outputs_;
}

int64_t SimPV520::TriggerCount() const {
    auto lock = Lock();
    return triggerCount_;
}

bool SimPV520::TriggerArmed() const {
    auto lock = Lock();
    return triggerAxis_ != 0;
}

void SimPV520::SetTriggerListener(std::function<void(int64_t)> listener) {
    auto lock = Lock();
    // The listener runs from Pulse with the lock held.
    triggerListener_ = std::move(listener);
}

void SimPV520::SetTriggerPositionListener(std::function<void(double, double)> listener) {
    auto lock = Lock();
    triggerPositionListener_ = std::move(listener);
}

}  // namespace orv::sim

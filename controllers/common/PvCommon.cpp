/*
 * Numeric helpers shared by the PV controllers: half-to-even rounding into int32 with overflow
 * errors, pulse conversions and pulse texts, a travel-time estimate for a start/top/ramp speed
 * profile, and conversions from Variant to text or number.
 */
#include "PvCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Error.h"
#include "Record.h"

namespace orv::pv {

namespace {
[[noreturn]] void Overflow() {
    throw OrvError(kErrOverflow, "オーバーフローしました。");
}
}  // namespace

int32_t RoundToInt32(double v) {
    if (!std::isfinite(v)) Overflow();
    // Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4.
    const double f = std::floor(v);
    const double diff = v - f;
    double r = f;
    // For example, -2.5 gives floor -3 and diff 0.5; -3 is odd, so r = -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) r = f + 1;
    if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<int32_t>::max()))
        Overflow();
    return static_cast<int32_t>(r);
}

double MoveProfileSeconds(double pulses, double start, double top, double rampMs) {
    const double d = std::fabs(pulses);
    if (d == 0) return 0;
    top = std::max(top, start);
    if (!(top > 0)) return -1;
    const double ramp = rampMs / 1000;
    // Without a ramp, or with equal speeds, the whole move runs at top speed.
    if (ramp <= 0 || top == start) return d / top;
    const double accel = (top - start) / ramp;
    const double rampPulses = (start + top) / 2 * ramp;
    // A long move ramps up, cruises and ramps down. For 10000 pulses, start 1000, top 5000 and 50
    // ms, each ramp covers 150 pulses, giving 0.1 + 9700 / 5000 = 2.04 s.
    if (2 * rampPulses <= d) return 2 * ramp + (d - 2 * rampPulses) / top;
    // If the move is too short to reach top speed, the profile is a triangle that peaks where v² =
    // start² + accel·d, and the time is twice the ramp-up time.
    const double peak = std::sqrt(start * start + accel * d);
    return 2 * (peak - start) / accel;
}

int32_t UnitsToPulses(double units, double stepPerPulse) {
    if (stepPerPulse == 0) throw OrvError(11, "0 で除算しました。");
    return RoundToInt32(units / stepPerPulse);
}

int32_t NegateIf(bool negate, int32_t v) {
    if (!negate) return v;
    if (v == std::numeric_limits<int32_t>::min()) Overflow();
    return -v;
}

std::string PulseText(int32_t pulses) {
    // Widening to 64 bits lets INT32_MIN be negated to get its digits.
    const int64_t v = pulses;
    return (v < 0 ? "-P" : "+P") + std::to_string(v < 0 ? -v : v);
}

std::string PulseTextOf(double value) {
    return (value < 0 ? "-P" : "+P") + FormatNumber(std::fabs(value));
}

std::string VariantText(const Variant& v) {
    struct Visitor {
        std::string operator()(const Empty&) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int32_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return FormatNumber(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TimeOfDay& t) const {
            const std::string s = FormatTime(t);
            return s.substr(1, s.size() - 2);
        }
        std::string operator()(const DateTime& d) const {
            const std::string s = FormatDate(d);
            return s.substr(1, s.size() - 2);
        }
    };
    return std::visit(Visitor{}, v);
}

bool TextNumber(const std::string& text, double& out) {
    if (TrimBlanks(text).empty()) return false;
    // Blank text is not a number, and non-finite parse results are refused too.
    return ParseNumber(text, out) && std::isfinite(out);
}

bool VariantNumber(const Variant& v, double& out) {
    if (const auto* i = std::get_if<int32_t>(&v)) {
        out = *i;
        return true;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
        return std::isfinite(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v)) return TextNumber(*s, out);
    return false;
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string TrimBlanks(const std::string& s) {
    // Only spaces and tabs count as blanks here.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace orv::pv

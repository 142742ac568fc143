/*
 * A line-oriented simulated meter: OnLine counts and records each line, answers queries with the
 * delimiter appended, and silently takes VAL and STEP settings.
 */
#include "LineMeter.h"

#include <cstdio>
#include <cstdlib>

namespace orv::sim {

namespace {

// Succeeds only when strtod consumes the whole text, so "1.5x" or an empty string fails.
bool ParseDouble(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0';
}

}  // namespace

std::optional<std::string> LineMeter::OnLine(const std::string& line, double /*nowSeconds*/) {
    ++linesSeen_;
    lastLine_ = line;
    if (line == "*IDN?") return "ORVALIS,LINEMETER,1.0" + delimiter_;
    if (line == "READ?") {
        char buf[64];
        // The reading is printed before the step is added, so the first READ? gives the VAL value.
        std::snprintf(buf, sizeof buf, "%+.6E", value_);
        value_ += step_;
        return buf + delimiter_;
    }
    double v = 0;
    if (line.rfind("VAL ", 0) == 0 && ParseDouble(line.substr(4), v)) {
        value_ = v;
        return std::nullopt;
    }
    if (line.rfind("STEP ", 0) == 0 && ParseDouble(line.substr(5), v)) {
        step_ = v;
        return std::nullopt;
    }
    // Accepts only whole numbers from 1 to 4096; digit i is i % 10, so "BLOCK? 12" gives
    // "012345678901".
    if (line.rfind("BLOCK? ", 0) == 0 && ParseDouble(line.substr(7), v) && v >= 1 && v <= 4096 &&
        v == static_cast<int>(v)) {
        std::string digits;
        for (int i = 0; i < static_cast<int>(v); ++i)
            digits += static_cast<char>('0' + i % 10);
        return digits + delimiter_;
    }
    return "ERR" + delimiter_;
}

}  // namespace orv::sim

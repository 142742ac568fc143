/*
 * Runs a comma-separated list of upper-cased instructions against a USB I/O unit. Each item either
 * waits for input bits, pauses, sets an output bit, or is passed to the unit as text. The cancel
 * flag is checked before each item and on every poll of a wait.
 */
#include "UsbIoInstructions.h"

#include <cmath>
#include <vector>

#include "Globals.h"
#include "OsServices.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

namespace {

std::string Upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// Empty fields are kept: "A,,B" gives three parts, and empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// "IA3" -> port 3 awaited at 1; "IB3" -> at 0. False for anything else.
bool InputCondition(const std::string& item, int32_t& port, bool& high) {
    if (item.size() < 3 || item[0] != 'I' || (item[1] != 'A' && item[1] != 'B')) return false;
    double n = 0;
    // Ports are whole numbers from 1 to 8, so "IA9" and "IA1.5" are rejected.
    if (!ParseNumber(item.substr(2), n) || n != std::floor(n) || n < 1 || n > 8) return false;
    port = static_cast<int32_t>(n);
    high = item[1] == 'A';
    return true;
}

std::string StateText(bool high) {
    return high ? " (OFF)" : " (ON)";
}

void Pause() {
    Ui().DoEvents();
    SleepMs(10);
}

struct Condition {
    int32_t port;
    bool high;
};

void WaitAny(const UsbIoUnit& unit, const std::vector<Condition>& conds, const std::string& message,
             IPlanServices* plan) {
    if (plan) plan->ShowMessageOnly(message);
    // Stops when any condition holds or cancel is requested. Ports are 1-based, so port 3 reads
    // bit 2.
    while (!gCancelRequested) {
        bool met = false;
        for (const Condition& c : conds)
            if (unit.getBit(c.port - 1) == c.high) met = true;
        if (met) break;
        Pause();
    }
    if (plan) plan->HideMessage();
}

}  // namespace

void RunUsbIoInstructions(const UsbIoUnit& unit, const std::string& text, IPlanServices* plan) {
    for (const std::string& raw : Split(text, ',')) {
        Ui().DoEvents();
        if (gCancelRequested) return;
        const std::string item = Upper(raw);
        int32_t port = 0;
        bool high = false;
        double n = 0;
        // "IA1_IB2" waits until port 1 is 1 or port 2 is 0. Parts that are not input conditions
        // are skipped, and if none remain there is no wait.
        if (item.find('_') != std::string::npos) {
            std::vector<Condition> conds;
            std::string message = "[" + unit.label + "] IO入力待ち(以下のいずれか)\r\n";
            for (const std::string& part : Split(item, '_')) {
                if (!InputCondition(part, port, high)) continue;
                conds.push_back({port, high});
                message += "　Port:" + std::to_string(port) + StateText(high) + "\r\n";
            }
            if (!conds.empty()) WaitAny(unit, conds, message, plan);
        } else if (!item.empty() && item[0] == 'W') {
            // Without a plan, a wait item does nothing.
            if (ParseNumber(item.substr(1), n) && plan) plan->MySleepEx(n);
        } else if (item.size() > 2 && item[0] == 'O' && (item[1] == 'A' || item[1] == 'B')) {
            // "OA3" sets bit 2 to 0 and "OB3" sets it to 1, after rounding the number.
            if (ParseNumber(item.substr(2), n) && std::fabs(n) < 1e9)
                unit.setBit(static_cast<int32_t>(std::lround(n)) - 1, item[1] == 'B');
        } else if (item.size() > 2 && item[0] == 'I' && (item[1] == 'A' || item[1] == 'B') &&
                   ParseNumber(item.substr(2), n)) {
            if (InputCondition(item, port, high))
                WaitAny(unit, {{port, high}},
                        "[" + unit.label + "] IO入力待ち Port:" + std::to_string(port) +
                            StateText(high),
                        plan);
        } else {
            // An empty item from a stray comma also reaches the unit here.
            unit.send(item);
        }
    }
}

}  // namespace orv

/*
 * Turns the USB lines of a bench file into simulated units and links serial stages to the USB
 * bench. Loading runs in passes. First each line is split into a kind and key=value settings. Then
 * unit numbers are checked and assigned, and every setting is validated. Only after all of that
 * are units created, so any failure returns before the bench or out is touched. Coupling then
 * gives the bench a stage position source and routes PV-520 trigger pulses and catch-ups into it.
 */
#include "UsbBenchFile.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "SimPV520.h"

namespace orv::sim {

namespace {

// Accepts only text that strtod consumes completely, with a magnitude under 1e12. For example
// "3e2" gives 300, while "12abc" fails because end stops at 'a'. Infinity and NaN fail the
// magnitude test.
bool Number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return *end == '\0' && std::abs(out) < 1e12;
}

// Base 0 lets "0x0F" read as 15 and "017" as octal 15; both bounds are inclusive.
bool Integer(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, 0);
    return *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

bool IsUsbBenchKind(const std::string& name) {
    return name == "pv320" || name == "av880" || name == "dv660";
}

bool LoadUsbBenchText(const std::string& text, SimUsbBench& bench, std::vector<UsbBenchUnit>& out,
                      std::string& err) {
    struct Line {
        int no;
        std::string kind;
        std::map<std::string, std::string> params;
    };
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](int no, const std::string& why) {
        err = "line " + std::to_string(no) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Everything from '#' on is dropped. A line whose first word is not a USB kind, such as a
        // serial line or a blank one, is skipped rather than rejected.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        Line l{lineNo, {}, {}};
        if (!(words >> l.kind) || !IsUsbBenchKind(l.kind)) continue;
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            // A word without '=' or with an empty key fails at once. A repeated key keeps its last
            // value. An empty value passes here but later fails Number or Integer.
            if (eq == std::string::npos || eq == 0)
                return fail(lineNo, "'" + word + "' is not key=value");
            l.params[word.substr(0, eq)] = word.substr(eq + 1);
        }
        lines.push_back(std::move(l));
    }
    // Check every line before anything is added.
    std::map<std::string, std::set<long>> taken;
    std::vector<long> units;
    // Explicit units are claimed per kind before any defaults, so duplicates fail and defaults
    // cannot collide with them. The unit key is erased so the settings pass does not see it as
    // unknown.
    for (Line& l : lines) {
        long unit = -1;
        if (auto it = l.params.find("unit"); it != l.params.end()) {
            if (!Integer(it->second, 0, 15, unit))
                return fail(l.no, "unit must be 0..15, not '" + it->second + "'");
            if (!taken[l.kind].insert(unit).second)
                return fail(l.no, l.kind + " unit " + it->second + " is taken twice");
            l.params.erase(it);
        }
        units.push_back(unit);
    }
    // Lines without a unit get the lowest free number of their kind, in file order. For example,
    // "pv320 unit=0" followed by two bare pv320 lines gives units 1 and 2.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (units[i] >= 0) continue;
        for (long n = 0; n <= 15 && units[i] < 0; ++n)
            if (taken[lines[i].kind].insert(n).second) units[i] = n;
        if (units[i] < 0) return fail(lines[i].no, "more than 16 " + lines[i].kind + " units");
    }
    struct Made {
        std::array<SimPmcAxisConfig, 2> axes{};
        std::map<int, double> volts;
        bool spot = false;
        double spotX = 5000, spotY = 5000, sigma = 1500, amplitude = 5, base = 0;
        long input = 0;
    };
    std::vector<Made> made(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& l = lines[i];
        Made& m = made[i];
        for (const auto& [key, value] : l.params) {
            double v = 0;
            bool ok = false;
            // "x_" selects axis 0 and "y_" axis 1; an unknown suffix leaves field null, which
            // fails.
            if (l.kind == "pv320" && key.size() > 2 && (key[0] == 'x' || key[0] == 'y') &&
                key[1] == '_') {
                SimPmcAxisConfig& a = m.axes[key[0] == 'x' ? 0 : 1];
                const std::string what = key.substr(2);
                double* field = what == "minus"    ? &a.minusLimit
                                : what == "plus"   ? &a.plusLimit
                                : what == "origin" ? &a.origin
                                : what == "start"  ? &a.start
                                                   : nullptr;
                ok = field && Number(value, *field);
            } else if (l.kind == "av880" && key.size() == 9 && key.rfind("ch", 0) == 0 &&
                       key.substr(3) == "_volts" && key[2] >= '1' && key[2] <= '8') {
                // chN_volts with N from 1 to 8 (a nine-character key) fixes channel N-1.
                ok = Number(value, v);
                m.volts[key[2] - '1'] = v;
            } else if (l.kind == "av880") {
                double* field = key == "spot_x"      ? &m.spotX
                                : key == "spot_y"    ? &m.spotY
                                : key == "sigma"     ? &m.sigma
                                : key == "amplitude" ? &m.amplitude
                                : key == "base"      ? &m.base
                                                     : nullptr;
                ok = field && Number(value, *field) && (field != &m.sigma || *field > 0);
                m.spot = true;
            } else if (l.kind == "dv660" && key == "input") {
                // input is the dv660's only setting, a byte from 0 to 255.
                ok = Integer(value, 0, 255, m.input);
            }
            if (!ok)
                return fail(l.no,
                            "bad or unknown setting '" + key + "=" + value + "' for " + l.kind);
        }
        // This also runs for av880 and dv660 lines; their axes keep the defaults, which pass.
        for (const SimPmcAxisConfig& a : m.axes)
            if (!(a.minusLimit < a.plusLimit) || a.start < a.minusLimit || a.start > a.plusLimit)
                return fail(l.no, "pv320: the start must lie between the minus and the plus limit");
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const int unit = static_cast<int>(units[i]);
        const Made& m = made[i];
        if (lines[i].kind == "pv320") {
            bench.AddPV320(unit, m.axes);
        } else if (lines[i].kind == "av880") {
            auto av = bench.AddAV880(unit);
            for (const auto& [ch, v] : m.volts)
                av->SetChannelVolts(ch, v);
            // The spot of each av880 line that has one is handed to the bench's SetSignal, in file
            // order.
            if (m.spot)
                bench.SetSignal(GaussianSignal(m.spotX, m.spotY, m.sigma, m.amplitude, m.base));
        } else {
            bench.AddDV660(unit)->SetInputByte(static_cast<uint8_t>(m.input));
        }
        // out gets one entry per line in file order, with the unit numbers assigned above.
        out.push_back({lines[i].kind, unit});
    }
    return true;
}

void CoupleUsbBench(const std::vector<BenchInstrument>& serial, SimUsbBench& bench, bool hasPV320) {
    // A PV-320 already supplies the stage; otherwise the first serial SimPV120 becomes the bench's
    // position source.
    bool stageSet = hasPV320;
    for (const BenchInstrument& b : serial) {
        auto* stage = dynamic_cast<SimPV120*>(b.instrument.get());
        if (!stage) continue;
        auto position = stage->PositionSource();
        if (!stageSet) {
            bench.SetStagePosition(position);
            stageSet = true;
        }
        // The pulse comes with the PV-520's lock held: its positions come with it.
        if (auto* pv520 = dynamic_cast<SimPV520*>(stage)) {
            // bench is captured by reference, so it must outlive the PV-520's listener.
            pv520->SetTriggerPositionListener(
                [&bench](double x, double y) { bench.Trigger(x, y); });
            // The pulses do not wait for the serial host's thread to run.
            std::weak_ptr<Instrument> source = b.instrument;
            // The weak_ptr keeps the catch-up from holding the instrument alive; once it is gone,
            // the catch-up does nothing.
            bench.AddTriggerCatchUp([source] {
                if (auto s = source.lock()) s->Tick(SimHost::Now());
            });
        }
    }
}

}  // namespace orv::sim

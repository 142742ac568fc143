/*
 * Builds a bench of simulated instruments from text with one instrument per line: a simulator
 * name, then key=value settings, with '#' starting a comment. Names map to factories in a lazily
 * filled table; RegisterSimulator adds or replaces entries. LoadBenchText consumes baud,
 * latency_ms and com itself and passes the remaining settings to the factory, which must erase
 * those it uses, because anything left over is refused. After every line parses, instruments
 * without a COM number get the lowest free ones, the meters are coupled, and each instrument is
 * added to the host with its latency. The result is sorted by COM.
 */
#include "Bench.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "LineMeter.h"
#include "SimMeterRS.h"
#include "SimPV120.h"
#include "SimPV520.h"
#include "UsbBenchFile.h"

namespace orv::sim {

namespace {

std::map<std::string, SimFactory>& Table() {
    // call_once inserts the built-in simulators exactly once, even when the first calls race, and
    // before any registration made through Table() is stored, so a later registration can replace
    // a built-in.
    static std::map<std::string, SimFactory> table;
    static std::once_flag builtins;
    std::call_once(builtins, [] {
        // The simulators of the suite. Each further simulator adds its line.
        table["linemeter"] = [](SimParams& p, std::string& err) -> std::shared_ptr<Instrument> {
            std::string delim = "\r\n";
            if (auto it = p.find("delimiter"); it != p.end()) {
                if (!ParseDelimiterName(it->second, delim)) {
                    err = "delimiter must be CR, LF or CRLF, not '" + it->second + "'";
                    return nullptr;
                }
                p.erase(it);
            }
            return std::make_shared<LineMeter>(delim);
        };
        table["meterrs"] = MakeSimMeterRS;
        // These simulators take no settings, so any setting given for them stays in params and is
        // refused.
        table["pv120"] = [](SimParams&, std::string&) -> std::shared_ptr<Instrument> {
            return std::make_shared<SimPV120>();
        };
        table["pv520"] = [](SimParams&, std::string&) -> std::shared_ptr<Instrument> {
            return std::make_shared<SimPV520>();
        };
    });
    return table;
}

// Rejects empty text, trailing characters ("9600x") and values outside [lo, hi]; out is left
// untouched on failure.
bool ParseInt(const std::string& s, long lo, long hi, int32_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Accepts values in [0, 1e6) only; out is written even when the check fails.
bool ParseNonNegative(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return *end == '\0' && out >= 0 && out < 1e6;
}

}  // namespace

void RegisterSimulator(const std::string& name, SimFactory factory) {
    Table()[name] = std::move(factory);
}

std::vector<std::string> SimulatorNames() {
    std::vector<std::string> names;
    for (auto& [name, f] : Table())
        names.push_back(name);
    return names;
}

bool ParseDelimiterName(const std::string& name, std::string& bytes) {
    std::string up;
    for (char c : name)
        up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static const std::map<std::string, std::string> names = {
        {"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}};
    const auto it = names.find(up);
    if (it == names.end()) return false;
    bytes = it->second;
    return true;
}

bool LoadBenchText(const std::string& text, SimHost& host, std::vector<BenchInstrument>& out,
                   std::string& err) {
    std::vector<BenchInstrument> bench;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        err = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        if (IsUsbBenchKind(name)) continue;  // the USB units' lines (UsbBenchFile.h)
        auto it = Table().find(name);
        if (it == Table().end()) {
            std::string known;
            for (const std::string& n : SimulatorNames())
                known += (known.empty() ? "" : ", ") + n;
            return fail("unknown instrument '" + name + "' (known: " + known + ")");
        }
        SimParams params;
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            // A word starting with '=' has no key; a repeated key keeps its last value.
            if (eq == std::string::npos || eq == 0) return fail("'" + word + "' is not key=value");
            params[word.substr(0, eq)] = word.substr(eq + 1);
        }
        BenchInstrument b;
        b.name = name;
        if (auto p = params.find("baud"); p != params.end()) {
            if (!ParseInt(p->second, 1, 4000000, b.baud) || !SimHost::SupportsBaud(b.baud))
                return fail("bad baud '" + p->second + "'");
            params.erase(p);
        }
        if (auto p = params.find("latency_ms"); p != params.end()) {
            if (!ParseNonNegative(p->second, b.latencyMs))
                return fail("bad latency_ms '" + p->second + "'");
            params.erase(p);
        }
        if (auto p = params.find("com"); p != params.end()) {
            // The value is copied before erase, because erase invalidates p.
            const std::string value = p->second;
            params.erase(p);
            if (!ParseInt(value, 1, 8, b.com)) return fail("com must be 1..8, not '" + value + "'");
            for (const BenchInstrument& o : bench)
                if (o.com == b.com) return fail("COM" + value + " is taken twice");
        }
        std::string why;
        b.instrument = it->second(params, why);
        if (!b.instrument) return fail(name + ": " + why);
        // When several settings are left over, the first in key order is reported.
        if (!params.empty())
            return fail("unknown setting '" + params.begin()->first + "' for " + name);
        bench.push_back(std::move(b));
    }
    // Instruments without a COM number take the lowest free ones, in order.
    for (BenchInstrument& b : bench) {
        if (b.com != 0) continue;
        for (int32_t n = 1; n <= 8 && b.com == 0; ++n)
            if (std::none_of(bench.begin(), bench.end(), [n](auto& o) { return o.com == n; }))
                b.com = n;
        if (b.com == 0) {
            err = "more than 8 instruments";
            return false;
        }
    }
    // Runs only after every instrument has a COM number and before anything is added to the host,
    // so a failure here leaves the host unchanged.
    if (!CoupleSimMeters(bench, err)) return false;
    for (BenchInstrument& b : bench) {
        try {
            b.devicePath = host.Add(b.instrument, b.baud);
        } catch (const std::exception& e) {
            err = b.name + ": " + e.what();
            return false;
        }
        const double latency = b.latencyMs;
        host.WithLock([&] { host.FaultsOf(b.devicePath).latencyMs = latency; });
    }
    // Puts COM1 first whatever the line order was; out is assigned only on success.
    std::sort(bench.begin(), bench.end(), [](auto& a, auto& b) { return a.com < b.com; });
    out = std::move(bench);
    return true;
}

bool LoadBench(const std::string& path, SimHost& host, std::vector<BenchInstrument>& out,
               std::string& err) {
    std::ifstream f(path);
    if (!f) {
        err = path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    if (!LoadBenchText(ss.str(), host, out, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

}  // namespace orv::sim

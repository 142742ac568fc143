#pragma once
// A bench of simulated instruments described by a small text file, one
// instrument a line:
//
//   # kind      settings (key=value, any order)
//   linemeter   baud=9600 latency_ms=2 delimiter=CRLF com=1
//
// Settings every instrument takes: baud (default 9600), latency_ms (reply
// latency, default 2), com (the COM number the program should map to it,
// 1..8; default: the lowest free one). The others belong to the kind.
// Simulators register their kind by name with a factory.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimHost.h"

namespace orv::sim {

using SimParams = std::map<std::string, std::string>;
// Makes one instrument. The factory erases every key it takes from params
// (what is left is reported as unknown); nullptr with err set on a bad value.
using SimFactory = std::function<std::shared_ptr<Instrument>(SimParams& params, std::string& err)>;

void RegisterSimulator(const std::string& name, SimFactory factory);
std::vector<std::string> SimulatorNames();

struct BenchInstrument {
    int32_t com = 0;
    std::string name;
    int32_t baud = 9600;
    double latencyMs = 2.0;
    std::string devicePath;  // the pseudo-terminal to give to COM<com>
    std::shared_ptr<Instrument> instrument;
};

// Reads a bench and adds its instruments to host (before host.Start()).
// False with "line n: reason" in err; nothing is added then.
bool LoadBenchText(const std::string& text, SimHost& host, std::vector<BenchInstrument>& out,
                   std::string& err);
bool LoadBench(const std::string& path, SimHost& host, std::vector<BenchInstrument>& out,
               std::string& err);

// "CR", "LF", "CRLF" (any case) -> the bytes; false for anything else.
bool ParseDelimiterName(const std::string& name, std::string& bytes);

}  // namespace orv::sim

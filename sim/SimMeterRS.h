#pragma once
// A simulated generic RS-232C meter: it answers a configurable data command
// with one or more lines of comma-separated values, and a preparation
// command with one line.
//
// The values come from a source function of (value index, time). By default
// it is a seeded generator, so a run is repeatable; a bench couples the meter
// to a simulated stage by giving it a source that reads the stage position
// (GaussianSpot below), so that a scan draws a recognisable picture.
//
// Line faults (no answer, garbage, split answers, stale lines, hang-up,
// latency) are the host's (SimHost::FaultsOf); the meter adds one of its own:
// readings that stop short after some of their lines.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Bench.h"
#include "SimHost.h"

namespace orv::sim {

struct SimMeterRSConfig {
    std::string delimiter = "\r\n";  // ends the command lines it reads and its answer lines
    std::string dataCommand = "READ?";
    std::string prepareCommand = "INIT";  // empty: none
    std::string prepareAnswer = "OK";
    int valuesPerLine = 1;      // 1..1000 (1..100 from a bench text)
    int linesPerReading = 1;    // 1..100
    int decimals = 5;           // digits after the point, exponent form (+1.23450E+00)
    bool answerOthers = false;  // any other command gets prepareAnswer (an acknowledging meter)
    double latencyMs = 2.0;     // handed to the host by AddSimMeterRS
    std::string suffix;         // bytes after every value (a unit, in the meter's own code page)
    uint32_t seed = 1;
};

// value index: 0-based position of the value within one reading; now: seconds.
using ValueSource = std::function<double(int valueIndex, double nowSeconds)>;

// A Gaussian spot on the stage plane: amplitude at (cx, cy), falling off
// with sigma, over a base level, plus normal noise of that standard deviation.
struct SpotShape {
    double cx = 0, cy = 0;
    double sigma = 1;
    double amplitude = 1;
    double base = 0;
    double noise = 0;
    uint32_t seed = 1;
};

// position() gives the stage's current (x, y). It runs on the host thread,
// so it must be safe there (SimPV120::PositionSource is). Every value of a
// reading gets the spot value of that moment, each with its own noise.
ValueSource GaussianSpot(std::function<std::pair<double, double>()> position, SpotShape shape);

class SimMeterRS : public Instrument {
  public:
    explicit SimMeterRS(SimMeterRSConfig config = {});

    std::string Name() const override { return "meterrs"; }
    std::string InputDelimiter() const override { return config_.delimiter; }
    std::optional<std::string> OnLine(const std::string& line, double nowSeconds) override;

    // nullptr restores the seeded generator. Call before Start or inside WithLock.
    void SetValueSource(ValueSource source);
    // The next n readings send only their first `lines` lines.
    void ShortenReadings(int n, int lines) {
        shortReadings_ = n;
        shortLines_ = lines;
    }

    // A bench's request for the spot of the stage on another COM number.
    void RequestCoupling(int32_t com, const SpotShape& shape) {
        coupleCom_ = com;
        spot_ = shape;
    }
    int32_t CoupleCom() const { return coupleCom_; }
    const SpotShape& Spot() const { return spot_; }

    // Read by tests (inside SimHost::WithLock once the host runs).
    int64_t DataCommandsSeen() const { return dataCommands_; }
    int64_t PrepareCommandsSeen() const { return prepareCommands_; }
    int64_t LinesSeen() const { return linesSeen_; }
    const std::string& LastLine() const { return lastLine_; }
    const SimMeterRSConfig& Config() const { return config_; }

    // The text of one value as the meter writes it.
    std::string FormatValue(double v) const;

  private:
    SimMeterRSConfig config_;
    ValueSource source_;
    std::mt19937 rng_;
    int32_t coupleCom_ = 0;
    SpotShape spot_;
    int shortReadings_ = 0;
    int shortLines_ = 0;
    int64_t dataCommands_ = 0;
    int64_t prepareCommands_ = 0;
    int64_t linesSeen_ = 0;
    std::string lastLine_;
};

// Adds the meter to the host with its latency; returns the device path.
std::string AddSimMeterRS(SimHost& host, std::shared_ptr<SimMeterRS> meter, int32_t baud);

// The bench's "meterrs" line. Settings (besides baud, latency_ms, com):
//   delimiter=CRLF|CR|LF  command=READ?  prepare=INIT (prepare= for none)
//   prepare_answer=OK  ack=0|1 (answer every other command)  values=1..100
//   lines=1..100  decimals=0..15  seed=N
//   couple=COM number of a simulated controller, with spot_x= spot_y=
//   (pulses) sigma= amplitude= base= noise=: the readings draw a Gaussian
//   spot at the stage position of that controller.
std::shared_ptr<Instrument> MakeSimMeterRS(SimParams& params, std::string& err);
// Gives every meter that asked for a coupling the position of its controller.
// False with err when a meter names a COM number without a controller.
bool CoupleSimMeters(std::vector<BenchInstrument>& bench, std::string& err);

}  // namespace orv::sim

#pragma once
// A simple simulated line meter: enough of an instrument to drive the serial
// transport, its tests and its benchmark.
//
// Commands (each ended by the meter's delimiter; answers end with it too):
//   "*IDN?"      -> "ORVALIS,LINEMETER,1.0"
//   "READ?"      -> the next reading, "%+.6E" of value, value + step, ...
//   "VAL <v>"    -> sets the next reading (no answer)
//   "STEP <s>"   -> sets the step between readings (no answer)
//   "BLOCK? <n>" -> n digits "0123456789012..." (1..4096), for timing runs
//   anything else -> "ERR"
#include <cstdint>
#include <memory>
#include <string>

#include "SimHost.h"

namespace orv::sim {

class LineMeter : public Instrument {
  public:
    explicit LineMeter(std::string delimiter = "\r\n") : delimiter_(std::move(delimiter)) {}
    std::string Name() const override { return "linemeter"; }
    std::string InputDelimiter() const override { return delimiter_; }
    std::optional<std::string> OnLine(const std::string& line, double nowSeconds) override;
    bool IndependentOfTime() const override { return true; }

    // Read by tests (inside SimHost::WithLock once the host runs).
    int64_t LinesSeen() const { return linesSeen_; }
    const std::string& LastLine() const { return lastLine_; }

  private:
    std::string delimiter_;
    double value_ = 0;
    double step_ = 1;
    int64_t linesSeen_ = 0;
    std::string lastLine_;
};

}  // namespace orv::sim

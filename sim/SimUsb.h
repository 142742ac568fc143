#pragma once
// Simulated USB units behind the vendor-call tables: the PV-320 board, the
// AV-880 analog unit and the DV-660 digital unit, on one bench that answers
// every "Tusbpmc_", "Tusboem8_" and "Tusbdif_" call (a UsbPort). Units are
// addressed by their unit number within their library, as the real ones.
//
// Time is the bench's monotonic clock; motion is worked out when a call
// arrives, so a bench needs no thread of its own. Every trigger pulse of a
// board (and of any other source handed to Trigger()) makes each armed
// AV-880 take one sample of the bench's signal at the stage position of
// that pulse.
//
// Faults a test can inject per unit: absent at open, unplugged (every call
// then fails), one call failing with a chosen code.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UsbPort.h"

namespace orv::sim {

// What every simulated unit shares: open state and the injected faults.
class SimUsbUnit {
  public:
    virtual ~SimUsbUnit() = default;
    void SetAbsent(bool on) { absent_ = on; }
    void SetUnplugged(bool on) { unplugged_ = on; }
    // The named call (full name, e.g. "Tusbpmc_Set_Exec") returns code from
    // now on; 0 clears it.
    void FailCall(const std::string& name, int32_t code);
    bool IsOpen() const { return open_; }

    // Shared handling of open, close and the faults, then Handle.
    int32_t Call(const std::string& fn, const std::vector<int64_t>& in, std::vector<int64_t>& out,
                 double now);

  protected:
    // fn without its library prefix.
    virtual int32_t Handle(const std::string& fn, const std::vector<int64_t>& in,
                           std::vector<int64_t>& out, double now) = 0;

  private:
    bool absent_ = false;
    bool unplugged_ = false;
    bool open_ = false;
    std::map<std::string, int32_t> failing_;
};

// Where an axis's switches stand, in pulses of travel from where the bench
// starts (the user's positive direction on a non-reversed axis).
struct SimPmcAxisConfig {
    double minusLimit = -1e9;
    double plusLimit = 1e9;
    double origin = 0;
    double originWidth = 10;  // the home sensor is active within this distance
    double start = 0;         // where the axis stands at the start
};

class SimPV320 : public SimUsbUnit {
  public:
    explicit SimPV320(std::array<SimPmcAxisConfig, 2> axes = {});

    // Works the motion out up to now (seconds), emitting trigger pulses.
    void Advance(double now);
    // Stage position of axis 0/1 in pulses (the bench's coordinates).
    double Position(int axis) const { return axes_[axis].p; }
    bool Moving(int axis) const { return axes_[axis].moving; }
    int64_t Counter(int axis) const;
    int64_t TriggerCount() const { return triggerCount_; }
    // Called for every trigger pulse with both axes' positions.
    void SetTriggerListener(std::function<void(double x, double y)> f) {
        onTrigger_ = std::move(f);
    }
    // When each axis's last motion started (seconds), for synchronous start checks.
    double StartTime(int axis) const { return axes_[axis].startedAt; }
    double StopTime(int axis) const { return axes_[axis].stoppedAt; }
    // Boards are chained on one synchronous-start line that the board with
    // unit 0 drives: an armed axis of any board also waits while that board
    // is in synchronous mode, and starts when it leaves it.
    void SetSyncLine(std::function<bool()> held) { syncLine_ = std::move(held); }
    bool InSyncMode() const { return boardSync_; }
    // Starts the armed axes once neither this board nor the line holds them.
    void ReleasePending(double now);

  protected:
    int32_t Handle(const std::string& fn, const std::vector<int64_t>& in, std::vector<int64_t>& out,
                   double now) override;

  private:
    struct Axis {
        SimPmcAxisConfig cfg;
        double p = 0;
        double counterBase = 0;  // counter = counterBase - p
        int32_t limitWord = 0;
        std::array<int32_t, 4> regs{200, 2000, 227, 50};
        bool sync = false;
        bool hold = true;
        // motion
        bool moving = false;
        bool pending = false;  // waiting for the board's synchronous start
        int sign = 0;          // +1: towards plusLimit
        bool preset = false;
        double remaining = 0;
        double v = 0, s = 0, f = 0, a = 0;
        bool slowStop = false;
        double startedAt = -1, stoppedAt = -1;
    };
    int32_t StartAxis(Axis& ax, int32_t dir, int32_t mode, int64_t count, double now);
    void Begin(Axis& ax, double now);
    void Step(int index, double dt, double now);
    void Pulse(double now);
    bool LimitAhead(const Axis& ax) const;

    std::array<Axis, 2> axes_;
    double clock_ = 0;
    bool boardSync_ = false;
    int32_t stepSwitch_ = 0x0E;
    bool switchExchange_ = true;
    int32_t triggerPitch_ = 0;
    std::array<bool, 2> triggerOn_{false, false};
    std::array<double, 2> triggerTravel_{0, 0};  // per channel (= axis index)
    int64_t triggerCount_ = 0;
    std::function<void(double, double)> onTrigger_;
    std::function<bool()> syncLine_;
};

// The bench's signal: volts at a stage position (pulses).
using SimSignal = std::function<double(double x, double y)>;

class SimAV880 : public SimUsbUnit {
  public:
    SimAV880();
    // Volts on channel 0..7 for single samples; by default channel 0 reads
    // the bench's signal at the current stage position, the others 0 V.
    void SetChannelVolts(int channel, double volts);
    void SetInputByte(uint8_t v) { input_ = v; }
    uint8_t OutputByte() const { return output_; }
    // One trigger pulse at stage position (x, y).
    void Trigger(double x, double y);
    int32_t Taken() const { return static_cast<int32_t>(samples_.size()); }
    bool Armed() const { return armed_; }

    // Set by the bench.
    void SetSignal(SimSignal s) { signal_ = std::move(s); }
    void SetStagePosition(std::function<std::pair<double, double>()> p) { stage_ = std::move(p); }

    // The count the unit's converter gives for volts on a range 0..3.
    static int32_t CountOf(double volts, int32_t range);

  protected:
    int32_t Handle(const std::string& fn, const std::vector<int64_t>& in, std::vector<int64_t>& out,
                   double now) override;

  private:
    double Volts(int channel) const;

    int32_t range_ = 0;
    std::array<double, 8> volts_{};
    std::array<bool, 8> fixed_{};
    uint8_t input_ = 0, output_ = 0;
    int32_t patternChannel_ = 0, patternRange_ = 0;
    int32_t need_ = 0;
    bool armed_ = false;
    std::vector<int32_t> samples_;
    SimSignal signal_;
    std::function<std::pair<double, double>()> stage_;
};

class SimDV660 : public SimUsbUnit {
  public:
    void SetInputByte(uint8_t v) { input_ = v; }
    uint8_t OutputByte() const { return output_; }
    int32_t HighDir() const { return highDir_; }
    int32_t LowDir() const { return lowDir_; }

  protected:
    int32_t Handle(const std::string& fn, const std::vector<int64_t>& in, std::vector<int64_t>& out,
                   double now) override;

  private:
    uint8_t input_ = 0, output_ = 0;
    int32_t highDir_ = -1, lowDir_ = -1;
};

// A Gaussian spot over a base level, in volts, centred at (cx, cy) pulses.
SimSignal GaussianSignal(double cx, double cy, double sigma, double amplitude, double base);

class SimUsbBench : public usb::UsbPort {
  public:
    SimUsbBench();
    // Unit numbers 0..15 within each library.
    std::shared_ptr<SimPV320> AddPV320(int unit, std::array<SimPmcAxisConfig, 2> axes = {});
    std::shared_ptr<SimAV880> AddAV880(int unit);
    std::shared_ptr<SimDV660> AddDV660(int unit);
    void SetSignal(SimSignal s);
    // A trigger pulse from outside (a serial PV-520 on the same bench). It is
    // only queued, and taken before the next call: the caller may hold its
    // own lock, which the bench's stage position needs.
    void Trigger(double x, double y);
    // Brings such an outside source up to the present before every call, so
    // that the pulses of the travel done so far have reached the units
    // whenever the simulator that serves the source last ran (a controller
    // counts its pulses on the travel, not when someone looks).
    void AddTriggerCatchUp(std::function<void()> catchUp);
    // The bench's stage: the first PV-320, or a position source set here.
    void SetStagePosition(std::function<std::pair<double, double>()> p);

    int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                   std::vector<int64_t>& out) override;
    double Now() const;
    // Lets the boards' motion catch up with the clock (tests that look at
    // positions without a call in between).
    void Advance();

  private:
    std::pair<double, double> StagePosition();
    void TriggerNow(double x, double y);
    void TakePendingTriggers();

    mutable std::recursive_mutex mutex_;
    int64_t t0_;
    std::map<int, std::shared_ptr<SimPV320>> pmc_;
    std::map<int, std::shared_ptr<SimAV880>> oem8_;
    std::map<int, std::shared_ptr<SimDV660>> dif_;
    SimSignal signal_;
    std::function<std::pair<double, double>()> stage_;
    std::vector<std::function<void()>> catchUps_;
    std::mutex pendingMutex_;
    std::vector<std::pair<double, double>> pending_;
};

}  // namespace orv::sim

#pragma once
// Simulated PV-120 positioner controller: two axes that move with a
// trapezoidal speed profile in real time, answering the status and ready
// queries the way the controller does and ignoring what it would refuse.
//
// Lines end with CR LF. Answered: "Q:" (27 characters: axis 1 position in
// characters 1-10, separator, axis 2 in 12-21, "R" or "B" in 27) and "!:"
// ("R" ready, "B" busy). Everything else is silent: M:, A:, G:, H:, R:, L:,
// D:, S:, C: (see controllers/pv120/Pv120Protocol.h). A command that is
// malformed, out of range, or addressed to a moving axis is dropped and noted
// in Rejected().
//
// The mechanics: each axis has a mechanical position and a counter (the
// position the controller reports). The origin sensor sits at mechanical 0; a
// home return runs to it at the current speed (searching towards negative,
// or towards positive in the reversed form), moves on by the origin offset
// away from the sensor, and sets the counter to 0 there.
//
// Thread safety: every public member may be called from any thread; the
// state is guarded by the simulator's own lock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimHost.h"

namespace orv::sim {

struct PvSimSpeed {
    int32_t slow = 1000;  // start speed, pulses per second
    int32_t fast = 5000;  // maximum speed
    int32_t rate = 50;    // acceleration time, ms
    friend bool operator==(const PvSimSpeed&, const PvSimSpeed&) = default;
};

// One axis with its motion. Positions in pulses.
struct PvSimAxis {
    struct Segment {
        double duration;
        double v0;
        double acc;
    };
    double mech = 0;      // mechanical position while at rest
    double reported = 0;  // mechanical position at the last advance
    int64_t zero = 0;     // counter = mechanical - zero
    PvSimSpeed speed;
    int32_t division = 10;
    bool hold = false;
    int lastHomeSearch = 0;  // -1 normal, +1 reversed, 0 never homed
    int64_t homes = 0;

    bool moving = false;
    double t0 = 0;  // start of the current profile
    double x0 = 0;  // mechanical position at t0
    int dir = 1;
    double accel = 0;    // of the profile, pulses/s^2 (0: speed changes at once)
    double endMech = 0;  // where the profile ends (whole pulses)
    bool homing = false;
    std::vector<Segment> segments;

    struct Pending {
        bool absolute;
        int64_t value;
    };
    std::optional<Pending> pending;

    // Starts a move from the rest position at time now to target (mechanical).
    void Start(double now, int64_t target, const PvSimSpeed& s);
    // Mechanical position and speed at time t (t past the end: the end).
    double MechAt(double t) const;
    double SpeedAt(double t) const;
    // Ends the profile when t has passed its end. True when it ended now.
    bool Finish(double t);
    // Decelerating stop from time t; emergency stop at once.
    void Decelerate(double t);
    void StopNow(double t);
    int64_t CounterAt(double t) const;
    double EndTime() const;
};

class SimPV120 : public Instrument {
  public:
    SimPV120();
    ~SimPV120() override;

    std::string Name() const override { return name_; }
    std::string InputDelimiter() const override { return "\r\n"; }
    std::optional<std::string> OnLine(const std::string& line, double nowSeconds) override;
    void Tick(double nowSeconds) override;

    // Counter positions now (what "Q:" would report).
    int32_t Position(int axis) const;
    std::pair<double, double> Positions() const;
    // A getter that other simulators keep (it stays valid after this object
    // is gone and returns the last positions then).
    std::function<std::pair<double, double>()> PositionSource() const;
    double MechanicalPosition(int axis) const;
    bool Busy() const;  // any axis moving
    bool Moving(int axis) const;
    PvSimSpeed Speed(int axis) const;
    int32_t Division(int axis) const;
    bool Hold(int axis) const;
    // -1 after a normal home return, +1 after a reversed one, 0 never homed.
    int LastHomeSearch(int axis) const;
    int64_t HomeCount(int axis) const;
    // Every line received, in order; the lines that were refused.
    std::vector<std::string> Received() const;
    std::vector<std::string> Rejected() const;
    void ClearLog();
    // Puts an axis at rest at a mechanical position with a given counter.
    void Place(int axis, int64_t mechanical, int64_t counter);
    // Positions accepted by the controller: |counter| up to this.
    static constexpr int64_t kPositionLimit = 999999999;
    static constexpr size_t kLogLimit = 20000;

  protected:
    SimPV120(std::string name, int32_t maxSpeed);

    struct State {
        std::mutex mutex;
        std::array<PvSimAxis, 2> axes;
        std::vector<std::string> received;
        std::vector<std::string> rejected;
    };

    // Called with the lock held.
    virtual std::optional<std::string> Handle(const std::string& line, double now);
    // Model differences, called with the lock held.
    // Home command arguments after "H:"; false when the form is not accepted.
    // search: -1 normal, +1 reversed, 0 this axis not addressed.
    virtual bool ParseHome(const std::string& args, std::array<int, 2>& search) const;
    virtual std::optional<std::string> HandleModelCommand(const std::string& line, double now,
                                                          bool& handled);
    virtual PvSimSpeed HomeSpeed(int axis) const;
    virtual int64_t HomeOffset(int axis) const;
    virtual void OnHomed(int /*axis*/) {}
    // Mechanical travel of an axis since the last advance (for trigger pulses).
    virtual void OnTravel(int /*axis*/, double /*from*/, double /*to*/) {}

    // Brings every axis to time now (finishing ended moves). Lock held.
    void Advance(double now);
    std::optional<std::string> Reject(const std::string& line, const std::string& why);
    std::optional<std::string> Accept(const std::string& line);
    PvSimAxis& AxisState(int axis) { return state_->axes[static_cast<size_t>(axis - 1)]; }
    const PvSimAxis& AxisState(int axis) const {
        return state_->axes[static_cast<size_t>(axis - 1)];
    }
    std::unique_lock<std::mutex> Lock() const {
        return std::unique_lock<std::mutex>(state_->mutex);
    }
    int32_t MaxSpeed() const { return maxSpeed_; }
    double lastNow_ = 0;

    // "+P100" / "-P25": sign, "P", decimal without leading zeros.
    static bool ParsePulses(const std::string& text, size_t& pos, int64_t& value);
    static bool ParseUnsigned(const std::string& text, size_t& pos, int64_t& value);

  private:
    std::string StatusAnswer(double now) const;
    bool AxisList(char c, std::vector<int>& axes) const;
    std::optional<std::string> HandleMove(const std::string& line, bool absolute);
    std::optional<std::string> HandleGo(const std::string& line, double now);
    std::optional<std::string> HandleHome(const std::string& line, double now);
    std::optional<std::string> HandleSpeed(const std::string& line);

    std::string name_;
    int32_t maxSpeed_;
    std::shared_ptr<State> state_;
};

}  // namespace orv::sim

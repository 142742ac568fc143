#pragma once
// Simulated PV-520 positioner controller: the PV-120 simulator's axes and
// line protocol, with the PV-520's home forms ("-" marks a reversed axis:
// H:1-, H:W-+), speeds up to 500,000 pulses per second, no division command,
// and besides:
//
//   F:MU   answers the 57 memory switches joined by ",", ended by the
//          character 26 (no CR LF)
//   F:MD   the next bytes up to the character 26 are 57 values joined by ","
//          (the whole block is refused when one value is not acceptable)
//   F:M5D  the same for one switch (any number 1..57)
//   F:MI   factory values
//   I:     the eight inputs as a decimal number
//   O:v    the eight outputs (0..255)
//   T:P1P100  a trigger pulse every 100 pulses of axis 1's travel
//   T:S    trigger off;  T:M  one trigger pulse
//
// A home return runs at the axis's home-return switches (ORGn(S), (F), (R)),
// keeps that speed afterwards, and moves on by ORGn(OFFSET) from the sensor.
//
// The simulator reads lines at CR LF, so a switch block (which ends with the
// character 26 and no CR LF) reaches it together with the next command line;
// it takes the block from the front of that line and answers the command.
#include <functional>

#include "SimPV120.h"

namespace orv::sim {

class SimPV520 : public SimPV120 {
  public:
    SimPV520();

    static constexpr char kSwitchEnd = '\x1a';
    static std::vector<std::string> FactorySwitches();

    std::vector<std::string> Switches() const;
    void SetSwitch(int number, const std::string& value);  // 1..57, unchecked
    int32_t Inputs() const;
    void SetInputs(int32_t bits);
    int32_t Outputs() const;
    // Trigger pulses emitted since the start (automatic and single ones).
    int64_t TriggerCount() const;
    bool TriggerArmed() const;
    // Called (from the bench thread, lock held: keep it short) at every pulse
    // with the running count.
    void SetTriggerListener(std::function<void(int64_t count)> listener);
    // The same, with both axes' counters at the pulse (lock held as well).
    void SetTriggerPositionListener(std::function<void(double x, double y)> listener);

  protected:
    std::optional<std::string> Handle(const std::string& line, double now) override;
    bool ParseHome(const std::string& args, std::array<int, 2>& search) const override;
    std::optional<std::string> HandleModelCommand(const std::string& line, double now,
                                                  bool& handled) override;
    PvSimSpeed HomeSpeed(int axis) const override;
    int64_t HomeOffset(int axis) const override;
    void OnHomed(int axis) override;
    void OnTravel(int axis, double from, double to) override;

  private:
    bool ValidSwitch(int number, const std::string& value) const;
    void FinishSwitchWrite(const std::string& line);
    // mechAt: where the trigger axis stood at the pulse (travel between two
    // steps of the clock holds several pulses); axis 0: where both stand now.
    void Pulse(int axis = 0, double mechAt = 0);

    std::vector<std::string> switches_;
    int pendingWrite_ = 0;  // 0 none, -1 the whole block, n one switch
    std::string pendingData_;
    int32_t inputs_ = 0;
    int32_t outputs_ = 0;
    int triggerAxis_ = 0;  // 0 off
    int64_t triggerPitch_ = 0;
    double triggerTravel_ = 0;
    int64_t triggerCount_ = 0;
    std::function<void(int64_t)> triggerListener_;
    std::function<void(double, double)> triggerPositionListener_;
};

}  // namespace orv::sim

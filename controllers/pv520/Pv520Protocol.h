#pragma once
// The PV-520 line protocol. The motion commands are those of the PV-120
// (ASCII lines ended by the delimiter; axis "1", "2" or "W"; pulse counts as
// +P1000 / -P25); the home return marks a reversed axis with "-", and there
// are memory switches, general inputs/outputs and a trigger output:
//
//   Q:            status: 27 characters, 1-10 axis 1 position, 11 separator,
//                 12-21 axis 2 position, 27 "R" when ready
//   !:            ready: first character "R" ready, anything else busy
//   M:1+P100  M:W+P100-P200   relative move      A:2-P500  A:W+P0+P0  absolute
//   G:            start the prepared moves
//   H:1  H:1-     home return of one axis (- when the axis counts reversed)
//   H:W  H:W--  H:W-+  H:W+-   both axes: no sign when neither is reversed,
//                 else one sign per axis (- reversed, + normal)
//   R:1  R:W      position counter to 0
//   L:1  L:W      decelerating stop          L:E  emergency stop of all axes
//   D:1S1000F5000R50   speed: start, maximum (1..500000), acceleration time (ms)
//   C:11  C:10    hold (excitation) on / off
//   F:MU          read the 57 memory switches: values joined by ",", ended by
//                 the character 26 instead of the delimiter
//   F:MD          write them: the command line, then the values joined by ","
//                 and the character 26, both without delimiter
//   F:M5D         write switch 5 alone, followed the same way by its value
//   F:MI          memory switches back to their factory values
//   I:            general inputs: the bits as a decimal number
//   O:5           general outputs 0..255
//   T:P1P100      trigger pulse every 100 pulses of axis 1;  T:S  trigger off
//   T:M           one trigger pulse now
//
// Only Q:, !:, F:MU and I: are answered.
#include <vector>

#include "PvWire.h"

namespace orv::pv520 {

class Pv520Protocol : public pv::PvWire {
  public:
    static const Pv520Protocol& Instance();

    std::string StatusQuery() const override { return "Q:"; }
    std::string ReadyQuery() const override { return "!:"; }
    bool IsReadyAnswer(const std::string& answer) const override;
    bool StatusSaysReady(const std::string& answer) const override;
    bool ParseStatusPositions(const std::string& answer, int32_t& pos1,
                              int32_t& pos2) const override;

    std::string MoveRelative(int32_t axis, int32_t pulses) const override;
    std::string MoveRelativeBoth(int32_t pulses1, int32_t pulses2) const override;
    std::string MoveAbsolute(int32_t axis, int32_t target) const override;
    std::string MoveAbsoluteBoth(int32_t target1, int32_t target2) const override;
    std::string MoveAbsoluteText(int32_t axis, const std::string& target) const override;
    std::string MoveAbsoluteBothText(const std::string& target1,
                                     const std::string& target2) const override;
    std::string Go() const override { return "G:"; }
    bool NeedsGo(const std::string& command) const override;

    std::string HomeAxis(int32_t axis, bool reversed) const override;
    std::optional<std::string> HomeBoth(bool reversed1, bool reversed2) const override;

    std::string ResetAxis(int32_t axis) const override;
    std::string ResetBoth() const override { return "R:W"; }
    std::string StopAxis(int32_t axis) const override;
    std::string StopBoth() const override { return "L:W"; }
    std::string EmergencyStop() const override { return "L:E"; }
    std::string Speed(int32_t axis, int32_t slow, int32_t fast, int32_t rate) const override;
    std::string Hold(int32_t axis, bool on) const override;

    // Memory switches.
    static constexpr char kSwitchEnd = '\x1a';  // ends the switch block both ways
    std::string ReadSwitches() const { return "F:MU"; }
    std::string WriteSwitches() const { return "F:MD"; }
    std::string WriteSwitch(int32_t number) const { return "F:M" + std::to_string(number) + "D"; }
    std::string InitSwitches() const { return "F:MI"; }
    // The F:MU answer (without its end character): blanks removed, split at ",".
    std::vector<std::string> ParseSwitches(const std::string& answer) const;
    // The data text that follows F:MD (without its end character).
    std::string JoinSwitches(const std::vector<std::string>& values) const;

    // Inputs, outputs, trigger.
    std::string ReadInputs() const { return "I:"; }
    // The I: answer as a number; false when it is not one.
    bool ParseInputs(const std::string& answer, int32_t& bits) const;
    std::string WriteOutputs(int32_t bits) const { return "O:" + std::to_string(bits); }
    std::string TriggerOn(int32_t axis, int32_t pitch) const;
    std::string TriggerOff() const { return "T:S"; }
    std::string TriggerOnce() const { return "T:M"; }

    static constexpr size_t kStatusLength = 27;
};

}  // namespace orv::pv520

#pragma once
// The PV-120 line protocol: every command text the driver sends and the
// answers it reads. Lines are ASCII, each ended by the device delimiter
// (CR LF by default); axis "1", "2", or "W" for both; a pulse count is a sign,
// "P" and the decimal value (+P1000, -P25).
//
//   Q:            status: 27 characters, 1-10 axis 1 position, 11 separator,
//                 12-21 axis 2 position, 27 "R" when ready
//   !:            ready: first character "R" ready, anything else busy
//   M:1+P100      relative move of one axis      M:W+P100-P200  both axes
//   A:2-P500      absolute move of one axis      A:W+P0+P0      both axes
//   G:            start the prepared moves
//   H:1  H:1+     home return (+ when the axis counts reversed)
//   H:W  H:W+     both axes home (+ when both are reversed; no mixed form)
//   R:1  R:W      position counter to 0
//   L:1  L:W      decelerating stop          L:E  emergency stop of all axes
//   D:1S1000F5000R50   speed: start, maximum, acceleration time (ms)
//   S:110         micro-step division of axis 1 (1, 2 or 10)
//   C:11  C:10    hold (excitation) on / off
//
// Nothing is acknowledged: only Q: and !: are answered.
#include "PvWire.h"

namespace orv::pv120 {

class Pv120Protocol : public pv::PvWire {
  public:
    static const Pv120Protocol& Instance();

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

    // PV-120 only.
    std::string Division(int32_t axis, int32_t division) const;
    static bool IsValidDivision(int32_t division) {
        return division == 1 || division == 2 || division == 10;
    }

    static constexpr size_t kStatusLength = 27;
};

}  // namespace orv::pv120

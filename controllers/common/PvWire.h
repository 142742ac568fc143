#pragma once
// The command texts of a PV serial controller, one implementation per model
// (pv120/Pv120Protocol, pv520/Pv520Protocol). The shared driver code asks the
// model's protocol for every line it sends and for the meaning of every answer,
// so a model's whole wire protocol can be read in one file.
//
// Axis arguments are 1 or 2. Texts are returned without the delimiter.
#include <cstdint>
#include <optional>
#include <string>

namespace orv::pv {

class PvWire {
  public:
    virtual ~PvWire() = default;

    // Queries and their answers.
    virtual std::string StatusQuery() const = 0;  // position and ready state
    virtual std::string ReadyQuery() const = 0;
    // Ready answer: the controller has no axis driving.
    virtual bool IsReadyAnswer(const std::string& answer) const = 0;
    // The status answer says "ready" (used by the connection test).
    virtual bool StatusSaysReady(const std::string& answer) const = 0;
    // Both positions from a status answer, as the controller counts them.
    // False for an answer of the wrong shape.
    virtual bool ParseStatusPositions(const std::string& answer, int32_t& pos1,
                                      int32_t& pos2) const = 0;

    // Motion. Counts are already in the controller's sense (reverse applied).
    virtual std::string MoveRelative(int32_t axis, int32_t pulses) const = 0;
    virtual std::string MoveRelativeBoth(int32_t pulses1, int32_t pulses2) const = 0;
    virtual std::string MoveAbsolute(int32_t axis, int32_t target) const = 0;
    virtual std::string MoveAbsoluteBoth(int32_t target1, int32_t target2) const = 0;
    // Absolute moves with the targets already written as pulse texts ("+P1500");
    // the spreadsheet interpreter passes its numbers through unchanged.
    virtual std::string MoveAbsoluteText(int32_t axis, const std::string& target) const = 0;
    virtual std::string MoveAbsoluteBothText(const std::string& target1,
                                             const std::string& target2) const = 0;
    virtual std::string Go() const = 0;  // starts what the move commands prepared
    // Whether a prepared command needs Go() after it.
    virtual bool NeedsGo(const std::string& command) const = 0;

    // Home return of one axis, told whether the axis counts reversed.
    virtual std::string HomeAxis(int32_t axis, bool reversed) const = 0;
    // Home return of both axes at once; nothing when the model has no single
    // command for this combination of reverse flags.
    virtual std::optional<std::string> HomeBoth(bool reversed1, bool reversed2) const = 0;

    virtual std::string ResetAxis(int32_t axis) const = 0;
    virtual std::string ResetBoth() const = 0;
    virtual std::string StopAxis(int32_t axis) const = 0;  // decelerating
    virtual std::string StopBoth() const = 0;              // decelerating
    virtual std::string EmergencyStop() const = 0;         // every axis at once
    virtual std::string Speed(int32_t axis, int32_t slow, int32_t fast, int32_t rate) const = 0;
    virtual std::string Hold(int32_t axis, bool on) const = 0;
};

}  // namespace orv::pv

#pragma once
// Shared pieces of the device classes.
//
// DeviceBase keeps what every device has (key, name, Enabled, IsDirty, the
// error text) so that a class only answers its fixed members and its own
// operations. A class marks saved changes with MarkDirty() and wraps each
// operation body in Guard(), which turns anything thrown inside into the tagged
// text "[Class_Op] number:description" and returns false:
//
//     bool CMeterX::Prepare() {
//         return Guard("Prepare", [&] { ...; });
//     }
//
// MeterBase adds the meter side: IMeter's Key/Enabled/ErrMsg answered from the
// device, and the spreadsheet-instruction facet every meter shares (axis
// number 0, no unit, no result, positions 0). A meter that understands
// instructions overrides MeterDoCommand.
//
// ReadRecordsUntil walks the records of one block of the configuration file.
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "Error.h"
#include "Interfaces.h"
#include "Record.h"

namespace orv {

class DeviceBase : public IDevice {
  public:
    std::string Key() const override { return key_; }
    void SetKey(const std::string& key) override { key_ = key; }
    std::string ClassName() const override { return className_; }
    std::string Name() const override { return name_; }
    void SetName(const std::string& name) override;
    bool IsDirty() const override { return dirty_; }
    bool Enabled() const override { return enabled_; }
    std::string ErrMsg() const override { return errMsg_; }

  protected:
    DeviceBase(std::string className, std::string defaultName);

    void MarkDirty(bool on = true) { dirty_ = on; }
    void SetEnabled(bool on) { enabled_ = on; }
    void SetErrMsg(std::string text) { errMsg_ = std::move(text); }

    // Runs body (returning void or bool). Anything thrown becomes the tagged
    // text in ErrMsg and the result false.
    template <class Body>
    bool Guard(const char* op, Body&& body) {
        try {
            if constexpr (std::is_same_v<decltype(body()), void>) {
                body();
                return true;
            } else {
                return static_cast<bool>(body());
            }
        } catch (const std::exception& e) {
            errMsg_ = ErrTag(className_, op, e);
        } catch (...) {
            errMsg_ = ErrTag(className_, op, kErrInvalidCall, "不明なエラーです。");
        }
        return false;
    }

  private:
    std::string className_;
    std::string key_;
    std::string name_;
    bool enabled_ = false;
    bool dirty_ = false;
    std::string errMsg_;
};

// A whole device, not one of its axes, seen as a target of spreadsheet
// instructions: axis number 0, no unit, no result, positions 0, and moves and
// the staged command list accepted and ignored. Only DoCommand is the
// device's own.
class DeviceAxisExcel : public IAxisExcel {
  public:
    explicit DeviceAxisExcel(IDevice& device) : device_(device) {}
    IDevice* Parent() const override { return &device_; }
    int32_t Key() const override { return 0; }
    std::string AxisID() const override { return device_.Key() + "->0"; }
    std::string Name() const override { return device_.Name(); }
    std::string Unit() const override { return {}; }
    bool HaveResult() const override { return false; }
    int32_t GetSpeedLevel() override { return 0; }
    bool SetSpeedLevel(int32_t) override { return true; }
    int32_t GetPosition() override { return 0; }
    double GetPositionByUnit() override { return 0; }
    bool MoveA(int32_t) override { return true; }
    void CommandClear() override {}
    void CommandAdd(const Variant&) override {}
    void CommandPerse() override {}
    bool CommandRun() override { return true; }
    bool CommandIsFinshed() override { return true; }

  private:
    IDevice& device_;
};

class MeterBase;

// The meter seen as a target of spreadsheet instructions.
class MeterAxisExcel : public DeviceAxisExcel {
  public:
    explicit MeterAxisExcel(MeterBase& meter);
    Variant DoCommand(const Variant& command, IPlanServices* plan) override;

  private:
    MeterBase& meter_;
};

class MeterBase : public DeviceBase, public IMeter {
  public:
    std::string Key() const override { return DeviceBase::Key(); }
    bool Enabled() const override { return DeviceBase::Enabled(); }
    std::string ErrMsg() const override { return DeviceBase::ErrMsg(); }
    int32_t DeviceType() const override { return kDeviceTypeMeter; }
    IAxisExcel* AxisExcel() override { return &axisExcel_; }

    // One spreadsheet instruction; the default ignores it.
    virtual void MeterDoCommand(const Variant& /*command*/, IPlanServices* /*plan*/) {}

    // Seconds the reading of the last connection test took; below 0 while no
    // test has timed one. Held in memory only: it describes the instrument on
    // its line today, not the set-up, so no file carries it.
    double ReadingSeconds() const { return readingSeconds_; }

  protected:
    MeterBase(std::string className, std::string defaultName)
        : DeviceBase(std::move(className), std::move(defaultName)) {}

    // Runs body (the one reading of a connection test) and keeps how long it took.
    template <class Body>
    auto TimedReading(Body&& body) {
        const auto start = std::chrono::steady_clock::now();
        auto result = body();
        readingSeconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    void SetReadingSeconds(double seconds) { readingSeconds_ = seconds; }

  private:
    MeterAxisExcel axisExcel_{*this};
    double readingSeconds_ = -1;
};

// Reads key/value records up to and including the record whose key is endKey,
// handing every other record to onRecord (which skips keys it does not know).
// At the end of the text: throws OrvError(kErrInputPastEnd) when endRequired,
// otherwise returns quietly.
void ReadRecordsUntil(
    RecordReader& in, const std::string& endKey, bool endRequired,
    const std::function<void(const std::string& key, const Field& value)>& onRecord);

// Time-outs: whole seconds at the interfaces, a time of day in the files.
// Seconds outside one day are clamped into 0..86399.
TimeOfDay SecondsToTime(int32_t seconds);
inline int32_t TimeToSeconds(const TimeOfDay& t) {
    return t.seconds;
}

}  // namespace orv

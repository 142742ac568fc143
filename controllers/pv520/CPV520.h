#pragma once
// The PV-520 positioner controller and its axis: the PV-120's line protocol
// plus 57 memory switches, eight inputs and outputs and a trigger output.
#include <vector>

#include "Pv520Protocol.h"
#include "PvAxis.h"
#include "PvController.h"

namespace orv {

class CPV520;

class CPV520J : public pv::PvAxis, public IAxisTrigger {
  public:
    CPV520J();

    // Members IAxis and IAxisTrigger share.
    std::string ErrMsg() const override { return PvAxis::ErrMsg(); }
    IStageController* Parent() const override { return PvAxis::Parent(); }
    int32_t Key() const override { return PvAxis::Key(); }
    std::string Name() const override { return PvAxis::Name(); }
    double StepPerPulse() const override { return PvAxis::StepPerPulse(); }
    std::string Unit() const override { return PvAxis::Unit(); }
    bool IsBusy() override { return PvAxis::IsBusy(); }
    bool SetSpeedLevel(int32_t level) override { return PvAxis::SetSpeedLevel(level); }
    int32_t GetPosition() override { return PvAxis::GetPosition(); }
    bool DriveStop(bool emergency) override { return PvAxis::DriveStop(emergency); }
    bool Move(int32_t size) override { return PvAxis::Move(size); }
    bool MoveByUnit(double size) override { return PvAxis::MoveByUnit(size); }
    using PvAxis::SetSpeed;

    // IAxisTrigger
    bool SetSpeed(int32_t start, int32_t constant, int32_t rate, int32_t range,
                  bool isMemory) override;
    bool MoveByUnitEx(double size) override { return PvAxis::MoveByUnitEx(size); }
    // Polls every 100 ms for at most kTriggerWaitMs, whatever the controller's
    // stop time-out.
    bool WaitNotBusy() override;
    static constexpr int64_t kTriggerWaitMs = 60000;

    // IAxis differences: the home offset lives in the controller's memory switches.
    void SetOriginOffset(int32_t offset) override { originOffset_ = offset; }
    bool SetDeviceParam() override;
    int32_t OriginOffset() const { return originOffset_; }

  protected:
    void AfterHomeCommand() override;

  private:
    int32_t originOffset_ = 0;
};

// The controller itself as a column of the spreadsheet-instructed plan:
// waits on inputs, sets outputs, pauses and passes raw commands.
class CPV520Excel : public DeviceAxisExcel {
  public:
    explicit CPV520Excel(CPV520& controller);
    Variant DoCommand(const Variant& command, IPlanServices* plan) override;

  private:
    CPV520& c_;
};

class CPV520 : public pv::PvController, public IIODevice {
  public:
    CPV520();
    CPV520J* Axis520(int32_t index) const { return static_cast<CPV520J*>(Axis(index)); }
    IAxisExcel* AxisExcel() override { return &excel_; }

    // Memory switches: number i (1..57) is held at index i - 1.
    static constexpr int32_t MEMSWCount() { return 57; }
    static std::string MEMSWName(int32_t number);
    static std::string MEMSWValueNameList(int32_t number);
    // The value at index 0..56 as last read or prepared; empty when none.
    std::string MEMSW(int32_t index) const;
    // Stores a value at index 0..56 (an empty table first becomes 57 empty texts).
    void LetMEMSW(int32_t index, const std::string& value);
    const std::vector<std::string>& MemorySwitches() const { return memorySwitches_; }
    bool ReadSettingsFromDevice();
    bool WriteSettingsToDevice();
    bool InitSettingsOfDevice();
    // Speed levels 0 and 2..5 of both axes to the switches, and back.
    void SetMEMSWToDriveSpeed();
    void SetMEMSWToOriginOffset();
    bool SetDriveSpeedToMEMSW();
    // Speeds and origin offsets into the switches, then the switches into the
    // controller.
    bool SetMEMSW();

    // Trigger output; axis 1 or 2, pitch 1..65535 pulses.
    bool SetTrigger(bool enabled, int32_t axis, int32_t pitch);
    bool SetTrigger(bool enabled, int32_t channel, int32_t pulseSource, int32_t pitch) override;
    bool TriggerOut() override;

    // General inputs and outputs (ports 1..8).
    int32_t GetIOStatus() override;
    bool GetIOStatusEx(int32_t port) override;
    bool SetIOStatus(int32_t bits);
    bool SetIOStatusEx(int32_t port, bool on);
    int32_t IOStatus() const { return ioStatus_; }

    // The pause after opening the port before the first query (the controller
    // needs it after the line comes up); tests on a simulator shorten it.
    void SetConnectSettleMs(int32_t ms) { connectSettleMs_ = ms; }

    // One part of a spreadsheet instruction for the controller column.
    void RunInstruction(const std::string& part, IPlanServices* plan);

    static constexpr int32_t kOffsetIndex1 = 28;  // "ORG1(OFFSET)"
    static constexpr int32_t kOffsetIndex2 = 32;  // "ORG2(OFFSET)"
    // First switch index of each speed level (slow, fast, rate follow), or -1.
    static int32_t SpeedSwitchIndex(int32_t axis, int32_t level);

  protected:
    bool ConnectTestBody() override;
    bool ReturnHBody() override;

  private:
    void WaitInputValue(int32_t value, IPlanServices* plan);
    void WaitInputPorts(const std::string& word, const std::string& list, IPlanServices* plan);
    void Pause(double seconds, IPlanServices* plan);
    bool IoFailure(const char* op, const std::exception& e);

    std::vector<std::string> memorySwitches_;
    int32_t ioStatus_ = 0;
    int32_t connectSettleMs_ = 2000;
    CPV520Excel excel_{*this};
};

}  // namespace orv

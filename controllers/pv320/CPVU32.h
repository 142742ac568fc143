#pragma once
// The PV-320 USB pulse-motor controller board and its axis. Every setting of
// the board is written when it is opened; positions are the board's address
// counters. Every library call goes through the KRONPMC table
// (platform/usb/UsbCalls.h), which lists all the calls these classes make.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "AxisMoveTime.h"
#include "DeviceBase.h"
#include "Forms.h"
#include "Interfaces.h"
#include "PvAxisBase.h"
#include "UsbCalls.h"

namespace orv {

class CPVU32;

// One speed level in the board's register form.
struct PmcSpeed {
    int16_t start = 0, cnst = 0, rate = 0, range = 0;
    friend bool operator==(const PmcSpeed&, const PmcSpeed&) = default;
};

class CPVU32J : public pv::PvAxisBase, public IAxisTrigger, public IAxisMoveTime {
  public:
    static constexpr int32_t kMaxAddress = 134217727;
    static constexpr int32_t kMaxPreset = 16777215;
    static constexpr int32_t kWaitSeconds = 120;

    CPVU32J();
    void Initialize(CPVU32* parent, int32_t key, std::string name);
    void ReleaseParent() { parent_ = nullptr; }
    CPVU32* Controller() const { return parent_; }

    // Members IAxis and IAxisTrigger share.
    std::string ErrMsg() const override { return PvAxisBase::ErrMsg(); }
    IStageController* Parent() const override;
    int32_t Key() const override { return PvAxisBase::Key(); }
    std::string Name() const override { return PvAxisBase::Name(); }
    double StepPerPulse() const override { return PvAxisBase::StepPerPulse(); }
    std::string Unit() const override { return PvAxisBase::Unit(); }
    bool IsBusy() override;
    bool SetSpeedLevel(int32_t level) override;
    int32_t GetPosition() override { return GetAddressCounter(); }
    bool DriveStop(bool emergency) override;
    bool Move(int32_t size) override;
    bool MoveByUnit(double size) override { return PvAxisBase::MoveByUnit(size); }
    bool MoveByUnitEx(double size) override { return PvAxisBase::MoveByUnitEx(size); }
    bool WaitNotBusy() override;
    // IAxisTrigger: the registers as they stand.
    bool SetSpeed(int32_t start, int32_t cnst, int32_t rate, int32_t range, bool isMemory) override;

    // IAxis
    IDevice* ParentDevice() const override;
    int32_t GetDivisionCount() const override;
    void SetDivisionCount(int32_t division) override;
    void SetOriginOffset(int32_t) override {}
    bool SetDeviceParam() override { return false; }
    void SetSpeed(int32_t s, int32_t f, int32_t r) override;
    void GetSpeed(int32_t& s, int32_t& f, int32_t& r) override;
    void SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) override;
    bool ResetPosition() override { return SetAddressCounter(0); }
    bool MoveStart(const std::string& forB) override;
    bool MoveA(int32_t position) override;
    bool MoveAByUnit(double position) override;
    bool ReturnH() override;
    Variant DoCommand(const Variant& command, IPlanServices* plan) override;
    // IAxisMoveTime: the board answers on USB at once, so the motion alone.
    double MoveSeconds(int32_t pulses, int32_t level) override;

    // Own settings.
    int32_t PulseType() const { return pulseType_; }
    void SetPulseType(int32_t v) { Set(pulseType_, v); }
    int32_t EncoderType() const { return encoderType_; }
    void SetEncoderType(int32_t v) { Set(encoderType_, v); }
    int32_t EncoderMode() const { return encoderMode_; }
    void SetEncoderMode(int32_t v) { Set(encoderMode_, v); }
    int32_t LSHpStop() const { return lsHpStop_; }
    void SetLSHpStop(int32_t v) { Set(lsHpStop_, v); }
    bool LSHpEnabled() const { return lsHpEnabled_; }
    void SetLSHpEnabled(bool v) { Set(lsHpEnabled_, v); }
    int32_t LSHpType() const { return lsHpType_; }
    void SetLSHpType(int32_t v) { Set(lsHpType_, v); }
    int32_t LSCWStop() const { return lsCWStop_; }
    void SetLSCWStop(int32_t v) { Set(lsCWStop_, v); }
    bool LSCWEnabled() const { return lsCWEnabled_; }
    void SetLSCWEnabled(bool v) { Set(lsCWEnabled_, v); }
    int32_t LSCWType() const { return lsCWType_; }
    void SetLSCWType(int32_t v) { Set(lsCWType_, v); }
    int32_t LSCCWStop() const { return lsCCWStop_; }
    void SetLSCCWStop(int32_t v) { Set(lsCCWStop_, v); }
    bool LSCCWEnabled() const { return lsCCWEnabled_; }
    void SetLSCCWEnabled(bool v) { Set(lsCCWEnabled_, v); }
    int32_t LSCCWType() const { return lsCCWType_; }
    void SetLSCCWType(int32_t v) { Set(lsCCWType_, v); }
    int32_t SpeedStart(int32_t level) const;
    int32_t SpeedConst(int32_t level) const;
    int32_t SpeedRate(int32_t level) const;
    int32_t SpeedRange(int32_t level) const;
    void SetSpeedLevelData(int32_t level, int32_t start, int32_t cnst, int32_t rate, int32_t range);
    int32_t ReturnHSizeFast() const;
    double ReturnHSizeFastByUnit() const { return returnHFast_; }
    void SetReturnHSizeFastByUnit(double v) { Set(returnHFast_, v); }
    int32_t ReturnHSizeSlow() const;
    double ReturnHSizeSlowByUnit() const { return returnHSlow_; }
    void SetReturnHSizeSlowByUnit(double v) { Set(returnHSlow_, v); }
    bool Synchronous() const { return synchronous_; }
    bool Hold() const { return hold_; }
    // The limit word of the settings (bit 2 set), as written to the board.
    int32_t LimitWord() const;

    // Board operations of this axis.
    bool ReadSettingsFromDevice();
    bool WriteSettingsToDevice();
    bool GetLimitSwitchStatus(bool& cw, bool& ccw, bool& hp);
    bool SetAddressCounter(int32_t value);
    int32_t GetAddressCounter();
    // The counter as GetAddressCounter gives it; false (with ErrMsg) when the
    // board did not answer, where GetAddressCounter says 0.
    bool ReadAddressCounter(int32_t& value);
    bool GetSpeed(int32_t& start, int32_t& cnst, int32_t& rate, int32_t& range);
    // dir: true counts the board down; mode 0 continuous, 1 preset count.
    bool DriveStart(bool dir, int32_t mode, int32_t count, bool isMemory);
    bool SetSync(bool on);
    bool SetHold(bool on);
    // A relative move that is only started.
    bool MoveEx(int32_t size);
    // The last busy query failed (the wait that asked must not go on).
    bool BusyQueryFailed() const { return busyFailed_; }
    // The last instruction given while synchronous could not be armed (its
    // result does not say so); ErrMsg says why.
    bool ArmFailed() const { return armFailed_; }

    static const std::array<PmcSpeed, kLevels>& DefaultSpeeds();

  private:
    // PvAxisBase
    bool StartMove(int32_t size) override { return MoveEx(size); }
    void WriteModelRecords(RecordWriter& out) override;
    void WriteAfterBlockMove(RecordWriter& out) override;
    void BeginReadModel() override;
    bool ReadModelRecord(const std::string& key, const Field& value) override;

    template <class T>
    void Set(T& field, T v) {
        field = v;
        MarkDirty();
    }
    // The direction of a travel n: true towards the board's down count.
    bool DirectionOf(int32_t n) const { return ReverseOrigin() ? n < 0 : n >= 0; }
    int32_t Index() const { return Key() - 1; }
    int16_t Unit16() const;
    // Runs one library call; the status, or kNoLibrary without an open board.
    template <class F>
    int32_t Call(F&& f);
    bool Failed(const char* op, const char* fn, int32_t code);
    bool StillHoming() const;
    bool WaitLimit();
    void ClearStatusBit();

    CPVU32* parent_ = nullptr;
    int32_t pulseType_ = 0;
    int32_t encoderType_ = 0;
    int32_t encoderMode_ = 1;
    int32_t lsCWType_ = 1, lsCCWType_ = 1, lsHpType_ = 0;
    bool lsCWEnabled_ = true, lsCCWEnabled_ = true, lsHpEnabled_ = false;
    int32_t lsCWStop_ = 1, lsCCWStop_ = 1, lsHpStop_ = 1;
    std::array<PmcSpeed, kLevels> speeds_ = DefaultSpeeds();
    double returnHFast_ = 500.0;
    double returnHSlow_ = 500.0;
    bool hold_ = true;
    bool synchronous_ = false;
    bool busyFailed_ = false;
    bool armFailed_ = false;
    std::array<int32_t, 4> readCounters_{};
};

class CPVU32 : public DeviceBase, public IStageController {
  public:
    static constexpr int32_t kStopTimeOutDefault = 120;

    CPVU32();
    ~CPVU32() override;
    CPVU32(const CPVU32&) = delete;
    CPVU32& operator=(const CPVU32&) = delete;

    // Members IDevice and IStageController share.
    std::string Key() const override { return DeviceBase::Key(); }
    bool Enabled() const override { return DeviceBase::Enabled(); }
    std::string ErrMsg() const override { return DeviceBase::ErrMsg(); }

    // IDevice
    int32_t DeviceType() const override { return kDeviceTypeController; }
    int32_t ConnectType() const override { return kConnectUsb; }
    int32_t GetPortNumber() const override { return unitNo_; }
    void SetPortNumber(int32_t port) override { SetUnitNo(port); }
    std::string ConnectPort() const override;
    std::string ConnectInfo() const override;
    bool IsDirty() const override;
    bool IsTestable() const override { return unitNo_ >= 0 && unitNo_ <= 15; }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return true; }
    bool ConnectTest(std::string& message) override;
    bool Disconnect() override;
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override;
    std::unique_ptr<IForm> CreateRemoteForm() override;
    bool LoadFromFile(RecordReader& in) override { return ReadObject(in); }
    bool SaveToFile(RecordWriter& out) override { return WriteObject(out); }
    void ClearChildObject() override;

    // IStageController
    int32_t AxesCount() const override { return 2; }
    IAxis* Axes(int32_t index) override { return Axis(index); }
    int32_t StopTimeOut() const override { return stopTimeOut_.seconds; }
    bool IsBusy() override;
    int32_t Status() const override { return status_; }
    void SetStatus(int32_t status) override { status_ = status; }
    int32_t GetIOStatus() override { return 0; }
    bool GetPosition(int32_t& pos1, int32_t& pos2) override;
    bool GetPositionByUnit(double& pos1, double& pos2) override;
    bool Move(int32_t size1, int32_t size2) override;
    bool MoveByUnit(double size1, double size2) override;
    bool MoveA(int32_t pos1, int32_t pos2) override;
    bool MoveAByUnit(double pos1, double pos2) override;
    bool MoveDiagonalByUnitEx(double size1, double size2) override;
    bool DriveStop(bool emergency) override;
    bool ReturnH() override;
    bool ResetPosition() override;
    bool TriggerOut() override;
    bool SetTrigger(bool enabled, int32_t channel, int32_t pulseSource, int32_t pitch) override;

    // Own members.
    int32_t UnitNo() const { return unitNo_; }
    void SetUnitNo(int32_t unit);
    CPVU32J* Axis(int32_t index) const;
    void SetStopTimeOut(int32_t seconds);
    bool StepExchange(int32_t index) const;
    void SetStepExchange(int32_t index, bool on);
    int32_t GetDivisionCount() const;
    bool SetDivisionCount(int32_t division);
    bool SwitchExchange() const { return switchExchange_; }
    void SetSwitchExchange(bool on);
    // The code Tusbpmc_Step_Exchange takes: switch 1 in bit 0 .. switch 4 in bit 3.
    int32_t SwitchCode() const;
    bool ReadSettingsFromDevice();
    bool WriteSettingsToDevice();
    bool SetSync(bool on);
    bool DeviceOpen(int32_t unit);
    void DeviceClose();
    bool CalcRealSpeed(int32_t start, int32_t cnst, int32_t rate, int32_t range, int32_t& realStart,
                       int32_t& realConst, int32_t& realRate);
    bool CalcSpeedParamFromSFR(int32_t s, int32_t f, int32_t r, int32_t& start, int32_t& cnst,
                               int32_t& rate, int32_t& range);
    bool WriteObject(RecordWriter& out);
    bool ReadObject(RecordReader& in);

    // The library table of the open board (nullptr while closed).
    const usb::KronPmc* Calls() const { return pmc_; }
    // A message of an axis becomes the board's.
    void TakeErrMsg(const std::string& text) { SetErrMsg(text); }

  private:
    // Waits until both axes stood still (or, limits = true, stood on a limit).
    bool WaitBoth(bool limits);
    bool Fail(const std::string& text);
    bool FailCall(const char* op, const char* fn, int32_t code);
    bool StartBoth(int32_t size1, int32_t size2);

    std::array<std::unique_ptr<CPVU32J>, 2> axes_;
    int32_t unitNo_ = 0;
    std::array<bool, 4> stepExchange_{false, true, true, true};
    bool switchExchange_ = true;
    TimeOfDay stopTimeOut_{kStopTimeOutDefault};
    int32_t status_ = 0;
    int32_t readSwitch_ = 0;
    const usb::KronPmc* pmc_ = nullptr;
};

}  // namespace orv

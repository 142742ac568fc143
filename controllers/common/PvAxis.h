#pragma once
// One axis of a PV serial controller: its speed levels as start, maximum
// and acceleration time, and the single-axis commands. The axis never owns
// the port: every command goes out through its controller's WriteToDevice,
// and every wait through the controller's WaitNotBusy.
#include <array>
#include <cstdint>
#include <string>

#include "AxisMoveTime.h"
#include "PvAxisBase.h"
#include "PvCommon.h"

namespace orv::pv {

class PvController;

class PvAxis : public PvAxisBase, public IAxisMoveTime {
  public:
    static constexpr int32_t kJogPulses = 9999999;

    // Called by the controller right after creating the axis.
    void Initialize(PvController* parent, int32_t key, std::string name);
    // Breaks the reference to the controller (it is being dropped).
    void ReleaseParent() { parent_ = nullptr; }
    PvController* Controller() const { return parent_; }

    // IAxis
    IStageController* Parent() const override;
    IDevice* ParentDevice() const override;
    // The controller's two-stage spreadsheet interpreter.
    void ExcelCommandClear() override;
    void ExcelCommandAdd(const Variant& command) override;
    void ExcelCommandPerse() override;
    bool ExcelCommandRun() override;
    bool ExcelCommandIsFinshed() override;
    int32_t GetDivisionCount() const override { return 0; }
    void SetDivisionCount(int32_t) override {}
    void SetOriginOffset(int32_t) override {}
    bool SetDeviceParam() override { return false; }
    bool IsBusy() override;
    void SetSpeed(int32_t s, int32_t f, int32_t r) override { TrySetSpeed(s, f, r); }
    void GetSpeed(int32_t&, int32_t&, int32_t&) override {}
    bool SetSpeedLevel(int32_t level) override;
    void SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) override;
    int32_t GetPosition() override;
    bool ResetPosition() override;
    bool MoveStart(const std::string& forB) override;
    bool Move(int32_t size) override;
    bool MoveA(int32_t position) override;
    bool DriveStop(bool emergency) override;
    bool ReturnH() override;

    // IAxisMoveTime
    double MoveSeconds(int32_t pulses, int32_t level) override;

    // Own members.
    int32_t SpeedSlow(int32_t level) const;
    int32_t SpeedFast(int32_t level) const;
    int32_t SpeedRate(int32_t level) const;
    SpeedTriple SpeedLevelData(int32_t level) const;
    bool Hold() const { return hold_; }
    // SetSpeed with its result: the range checks, then the speed command.
    bool TrySetSpeed(int32_t s, int32_t f, int32_t r);
    // A relative move that is only started (no wait for its end).
    bool DriveStart(int32_t size);
    bool SetHold(bool on);
    // The target text of the spreadsheet interpreter: the number taken as a
    // pulse count as it stands, with the axis's reverse sign.
    std::string CreateMoveAByUnitCommand(double position) const;

    // Defaults of the speed table, levels 0..5.
    static const std::array<SpeedTriple, kLevels>& DefaultSpeeds();

  protected:
    PvAxis(std::string className, int32_t maxSpeed, std::string maxSpeedText);

    // The model's differences.
    virtual bool WritesDivisionCount() const { return false; }
    virtual int32_t StoredDivisionCount() const { return 0; }
    virtual void ReadDivisionCount(int32_t) {}
    // After the single-axis home command was sent, before the wait.
    virtual void AfterHomeCommand() {}

    // Sends one line through the controller; false (with ErrMsg) when nothing
    // could be sent.
    bool Send(const std::string& text);
    // Motion is only sent to a controller that passed its connection test.
    bool CheckMotionAllowed();
    bool WaitEnd();

  private:
    // PvAxisBase
    bool StartMove(int32_t size) override { return DriveStart(size); }
    void WriteModelRecords(RecordWriter& out) override;
    void WriteAfterUnit(RecordWriter& out) override;
    void BeginReadModel() override;
    bool ReadModelRecord(const std::string& key, const Field& value) override;

    int32_t maxSpeed_;
    std::string maxSpeedText_;
    PvController* parent_ = nullptr;
    std::array<SpeedTriple, kLevels> speeds_ = DefaultSpeeds();
    bool hold_ = false;
    int32_t readSlow_ = 0, readFast_ = 0, readRate_ = 0;  // n-th record fills level n - 1
};

}  // namespace orv::pv

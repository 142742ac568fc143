#pragma once
// One axis of a PV serial controller: the unit conversion, the six speed
// levels and the single-axis commands. The axis never owns the port: every
// command goes out through its controller's WriteToDevice, and every wait
// through the controller's WaitNotBusy.
#include <array>
#include <cstdint>
#include <string>

#include "Error.h"
#include "Interfaces.h"
#include "PvCommon.h"
#include "Variant.h"

namespace orv::pv {

class PvController;
class PvAxis;

// The axis as a target of spreadsheet instructions.
class PvAxisExcel : public IAxisExcel {
  public:
    explicit PvAxisExcel(PvAxis& axis) : axis_(axis) {}
    IDevice* Parent() const override;
    int32_t Key() const override;
    std::string AxisID() const override;
    std::string Name() const override;
    std::string Unit() const override;
    bool HaveResult() const override { return true; }
    int32_t GetSpeedLevel() override;
    bool SetSpeedLevel(int32_t level) override;
    int32_t GetPosition() override;
    double GetPositionByUnit() override;
    bool MoveA(int32_t position) override;
    Variant DoCommand(const Variant& command, IPlanServices* plan) override;
    void CommandClear() override;
    void CommandAdd(const Variant& command) override;
    void CommandPerse() override;
    bool CommandRun() override;
    bool CommandIsFinshed() override;

  private:
    PvAxis& axis_;
};

class PvAxis : public virtual IAxis {
  public:
    static constexpr int32_t kLevels = 6;
    static constexpr int32_t kJogPulses = 9999999;

    // Called by the controller right after creating the axis.
    void Initialize(PvController* parent, int32_t key, std::string name);
    // Breaks the reference to the controller (it is being dropped).
    void ReleaseParent() { parent_ = nullptr; }
    PvController* Controller() const { return parent_; }

    IAxisExcel* AxisExcel() override { return &excel_; }

    // IAxis
    IStageController* Parent() const override;
    int32_t Key() const override { return key_; }
    std::string AxisID() const override;
    std::string Name() const override { return name_; }
    std::string StageID() const override { return stageId_; }
    void SetStageID(const std::string& id) override;
    bool ReverseOrigin() const override { return reverseOrigin_; }
    void SetReverseOrigin(bool on) override;
    double StepPerPulse() const override { return stepPerPulse_; }
    void SetStepPerPulse(double v) override;
    std::string Unit() const override { return unit_; }
    void SetUnit(const std::string& unit) override;
    int32_t GetDivisionCount() const override { return 0; }
    void SetDivisionCount(int32_t) override {}
    void SetOriginOffset(int32_t) override {}
    bool SetDeviceParam() override { return false; }
    double BlockMoveSize() const override { return blockMoveSize_; }
    void SetBlockMoveSize(double pulses) override { blockMoveSize_ = pulses; }
    bool IsBusy() override;
    void SetSpeed(int32_t s, int32_t f, int32_t r) override { TrySetSpeed(s, f, r); }
    void GetSpeed(int32_t&, int32_t&, int32_t&) override {}
    bool SetSpeedLevel(int32_t level) override;
    int32_t GetSpeedLevel() override { return speedLevel_; }
    void SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) override;
    int32_t GetPosition() override;
    double GetPositionByUnit() override;
    bool ResetPosition() override;
    bool MoveStart(const std::string& forB) override;
    bool Move(int32_t size) override;
    bool MoveByUnit(double size) override;
    bool MoveA(int32_t position) override;
    bool MoveAByUnit(double position) override;
    bool MoveBlock(const std::string& forB) override;
    bool DriveStop(bool emergency) override;
    bool ReturnH() override;
    std::string ErrMsg() const override { return errMsg_; }

    // Own members.
    bool IsDirty() const { return dirty_; }
    int32_t SpeedSlow(int32_t level) const;
    int32_t SpeedFast(int32_t level) const;
    int32_t SpeedRate(int32_t level) const;
    SpeedTriple SpeedLevelData(int32_t level) const;
    bool Hold() const { return hold_; }
    // SetSpeed with its result: the range checks, then the speed command.
    bool TrySetSpeed(int32_t s, int32_t f, int32_t r);
    // A relative move that is only started (no wait for its end).
    bool DriveStart(int32_t size);
    bool MoveByUnitEx(double size);
    bool SetHold(bool on);
    bool WriteObject(RecordWriter& out);
    bool ReadObject(RecordReader& in);
    // The target text of the spreadsheet interpreter: the number taken as a
    // pulse count as it stands, with the axis's reverse sign.
    std::string CreateMoveAByUnitCommand(double position) const;
    Variant DoCommand(const Variant& command, IPlanServices* plan);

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
    void MarkDirty() { dirty_ = true; }
    // Records the level in force without sending its speeds.
    void RecordSpeedLevel(int32_t level) { speedLevel_ = level; }
    void SetErrMsg(const std::string& text) { errMsg_ = text; }
    const std::string& ClassName() const { return className_; }

    template <class Body>
    auto Guard(const char* op, Body&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const std::exception& e) {
            errMsg_ = ErrTag(className_, op, e);
        } catch (...) {
            errMsg_ = ErrTag(className_, op, kErrInvalidCall, "不明なエラーです。");
        }
        return decltype(body()){};
    }

  private:
    std::string className_;
    int32_t maxSpeed_;
    std::string maxSpeedText_;
    PvController* parent_ = nullptr;
    int32_t key_ = 0;
    std::string name_;
    std::string stageId_;
    std::array<SpeedTriple, kLevels> speeds_ = DefaultSpeeds();
    int32_t speedLevel_ = 0;
    double stepPerPulse_ = 1.0;
    std::string unit_ = "μm";
    double blockMoveSize_ = 1000.0;
    bool reverseOrigin_ = false;
    bool hold_ = false;
    bool dirty_ = false;
    std::string errMsg_;
    PvAxisExcel excel_{*this};
};

}  // namespace orv::pv

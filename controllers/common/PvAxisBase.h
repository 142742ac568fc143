#pragma once
// What every axis of a pulse controller has, whatever the model: its identity
// on the controller, the stage it carries, the counting direction, the user
// unit and the conversions into pulses, the speed level in force, the records
// every model writes the same way and the axis as a target of spreadsheet
// instructions. A model adds how it reaches its controller (a serial line, a
// USB board), its own speed form and its motions.
#include <cstdint>
#include <string>

#include "Error.h"
#include "Interfaces.h"
#include "Record.h"
#include "Variant.h"

namespace orv::pv {

class PvAxisBase;

// The axis as a target of spreadsheet instructions.
class PvAxisExcel : public IAxisExcel {
  public:
    explicit PvAxisExcel(PvAxisBase& axis) : axis_(axis) {}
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
    PvAxisBase& axis_;
};

class PvAxisBase : public virtual IAxis {
  public:
    static constexpr int32_t kLevels = 6;

    IAxisExcel* AxisExcel() override { return &excel_; }

    // IAxis: identity, stage and unit.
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
    double BlockMoveSize() const override { return blockMoveSize_; }
    void SetBlockMoveSize(double pulses) override { blockMoveSize_ = pulses; }
    int32_t GetSpeedLevel() override { return speedLevel_; }
    std::string ErrMsg() const override { return errMsg_; }

    // IAxis: the moves in user units, in terms of the model's pulse moves.
    double GetPositionByUnit() override;
    bool MoveByUnit(double size) override;
    bool MoveAByUnit(double position) override;
    bool MoveBlock(const std::string& forB) override;
    // A relative move in user units that is only started.
    bool MoveByUnitEx(double size);

    bool IsDirty() const { return dirty_; }

    // One spreadsheet instruction: a number is an absolute target in the unit,
    // "H" the home return, "R" a counter reset, "RH" a move to 0. The position
    // in the unit after a recognised word, else Empty.
    virtual Variant DoCommand(const Variant& command, IPlanServices* plan);

    // The axis's block of the configuration file: the model's leading
    // records, then reverse, pitch, unit, block move size and stage.
    bool WriteObject(RecordWriter& out);
    bool ReadObject(RecordReader& in);

    // The controller as a device, for the spreadsheet facet.
    virtual IDevice* ParentDevice() const = 0;
    // The staged spreadsheet commands; a model without them accepts and
    // ignores them.
    virtual void ExcelCommandClear() {}
    virtual void ExcelCommandAdd(const Variant&) {}
    virtual void ExcelCommandPerse() {}
    virtual bool ExcelCommandRun() { return true; }
    virtual bool ExcelCommandIsFinshed() { return true; }

  protected:
    PvAxisBase(std::string className, double blockMoveSize);

    void SetIdentity(int32_t key, std::string name);
    // A relative move that is only started, in pulses.
    virtual bool StartMove(int32_t size) = 0;

    // Records of the model, around the shared ones.
    virtual void WriteModelRecords(RecordWriter& out) = 0;
    virtual void WriteAfterUnit(RecordWriter&) {}
    virtual void WriteAfterBlockMove(RecordWriter&) {}
    virtual void BeginReadModel() {}
    // True when the key was the model's.
    virtual bool ReadModelRecord(const std::string& key, const Field& value) = 0;

    // Throws the subscript error for a level outside 0..5.
    static void CheckLevel(int32_t level);
    // Records the level in force without sending its speeds.
    void RecordSpeedLevel(int32_t level) { speedLevel_ = level; }
    // The stored data of a level changed: the level in force no longer
    // matches what is stored for it.
    void LevelDataChanged(int32_t level);
    int32_t PulsesOf(double units) const;
    void MarkDirty() { dirty_ = true; }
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
    int32_t key_ = 0;
    std::string name_;
    std::string stageId_;
    int32_t speedLevel_ = 0;
    double stepPerPulse_ = 1.0;
    std::string unit_ = "μm";
    double blockMoveSize_;
    bool reverseOrigin_ = false;
    bool dirty_ = false;
    std::string errMsg_;
    PvAxisExcel excel_{*this};
};

}  // namespace orv::pv

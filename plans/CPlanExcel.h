#pragma once
// The spreadsheet-instructed plan: an instruction workbook lists, row by row,
// one instruction for every target column (a stage axis, a controller as a
// whole, or a meter) and a row command; after each row all the plan's meters
// are read once. Readings go to a data file ("Orv2_Excel"), a result
// workbook, or both.
//
// Instruction sheets are the worksheets whose names begin with "座標指示";
// the table is the block of filled cells around A1, row 1 the headings,
// columns 1..AxesCount the targets and column AxesCount + 1 the row command.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlanBase.h"

namespace orv {

class CPlanExcel : public PlanBase, public IPlanServices {
  public:
    static constexpr const char* kClassName = "CPlanExcel";
    static constexpr const char* kSheetPrefix = "座標指示";

    CPlanExcel();
    ~CPlanExcel() override;

    // IPlan
    std::string ClassName() const override { return kClassName; }
    std::string Name() const override { return "Excel指示計測"; }
    std::string PlanInfo() override;
    std::unique_ptr<IForm> CreatePlanForm() override;
    int32_t MetersCount() const override { return static_cast<int32_t>(meters_.size()); }
    IMeter* Meters(const Variant& indexKey) override;
    int32_t AxesCount() const override { return static_cast<int32_t>(columns_.size()); }
    // Always none: the columns are instruction targets (AxisTarget).
    IAxis* Axes(const Variant&) override { return nullptr; }
    void ClearDeviceReference(const std::string& deviceKey) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;

    // Settings; every assignment marks the plan changed.
    const std::string& SijiFileName() const { return sijiFileName_; }
    void SetSijiFileName(const std::string& v);
    // As the run opens it: a relative name counts from the set-up's folder.
    std::string SijiFilePath() const;
    // Column count; the columns become empty.
    void SetAxesCount(int32_t count);
    // The target of column index (0-based); nullptr when empty or out of range.
    IAxisExcel* AxisTarget(int32_t index) const;
    // The device is kept alive while the plan refers to it.
    void SetAxisTarget(int32_t index, std::shared_ptr<IDevice> owner, IAxisExcel* target);
    // By identifier through the registry ("Dev1->2", "Dev3->0"); false when
    // the registry has no such target (the column is left empty then).
    bool SetAxisTargetById(int32_t index, const std::string& axisId);
    void MetersAdd(std::shared_ptr<IMeter> meter);
    // indexKey: 1-based position or key.
    void MetersRemove(const Variant& indexKey);
    void MetersRemoveAll();
    bool MultiSheet() const { return multiSheet_; }
    void SetMultiSheet(bool v);
    bool SyncDriveStart() const { return syncDriveStart_; }
    void SetSyncDriveStart(bool v);
    bool ReturnToStartPosition() const { return returnToStart_; }
    void SetReturnToStartPosition(bool v);

    // A run may start: an instruction workbook named, at least one meter and
    // every meter enabled, at least one column and every column's device
    // enabled, and an output named.
    bool IsReady() const;
    bool CheckReady(std::string& reason) const override;
    // The instruction workbook is read whole before the first move: a
    // formula without its stored value or an error value outside the axis
    // cells refuses the start (naming the cell); texts and error values in
    // axis cells (nothing for that axis) are listed as a notice; MSG rows
    // need an operator (then the data file).
    bool CheckPlan(StartIssue& issue) override;
    // One run: true when it completed or was cancelled; false when it failed
    // (ErrMsg says why) or the outputs were refused (a warning was shown).
    bool Measure() override;
    // Instruction rows done and in all by the last (or running) run.
    RunProgress Progress() const override { return {rowsDone_, rowsTotal_}; }
    std::string ProgressUnit() const override { return "rows"; }
    int32_t RowsDone() const { return rowsDone_; }
    int32_t RowsTotal() const { return rowsTotal_; }

    // The headings of the first instruction sheet's table (its width minus
    // one is the column count the window proposes). False with err.
    static bool ReadInstructionHeadings(const std::string& path, std::vector<std::string>& headings,
                                        std::string& err);

    // Services for the targets during a run.
    void ShowMessageOnly(const std::string& message) override;
    void HideMessage() override;
    void MySleepEx(double seconds) override;

    // Called after each result row has been written: the positions of the
    // result columns (user units; NaN where a column gave no number) and the
    // meters' text. A window draws the run with it; it must return quickly.
    std::function<void(const double* positions, int32_t count, const std::string& reading)> OnPoint;

    // Tests replace the clock of the waits (milliseconds) and the pause.
    void SetClockForTests(std::function<int64_t()> tick, std::function<void(int32_t)> sleep);

  protected:
    // The axes the instruction columns drive.
    std::vector<IAxis*> NexusAxes() override;

  private:
    struct Column {
        std::shared_ptr<IDevice> owner;
        IAxisExcel* target = nullptr;
    };
    struct Run;

    bool CheckInstructions(StartIssue& issue);
    void Setup(Run& run);
    void ProcessSheet(Run& run, size_t sheet);
    void DriveRowSync(Run& run, const std::vector<Variant>& cells);
    bool StartPv320Group(Run& run, const std::function<Variant(size_t)>& command, bool takeResults);
    [[noreturn]] void AbortPv320Group(Run& run, const std::string& what, const std::string& why);
    void ReturnPv320Group(Run& run);
    bool RunCommandList(Run& run, const std::function<Variant(size_t)>& command, bool takeResults);
    bool RowCommands(Run& run, const std::string& cell);
    std::string ReadMeters(Run& run);
    void WriteResultRow(Run& run, const std::string& reading);
    void WaitSeconds(Run& run, int32_t seconds);
    void FinishOwn(Run& run);

    std::vector<Column> columns_ = std::vector<Column>(1);
    std::vector<std::shared_ptr<IMeter>> meters_;
    std::string sijiFileName_;
    bool multiSheet_ = false, syncDriveStart_ = false, returnToStart_ = true;
    void ForgetAnswers() override;
    // What the operator allowed for the next run: the listed cells that are
    // nothing for their axes, the MSG rows.
    std::string slipsTaken_, waitsTaken_;
    int32_t rowsDone_ = 0, rowsTotal_ = 0;
    Run* run_ = nullptr;  // the run the services act on
    std::function<int64_t()> tick_;
    std::function<void(int32_t)> sleep_;
};

}  // namespace orv

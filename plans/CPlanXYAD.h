#pragma once
// The high-speed index position plan: the trigger axis runs over its range
// at a constant speed while the controller emits a trigger pulse every pitch,
// and every pulse makes the analog unit take one sample. Between rows the
// step axis moves one pitch. The samples are downloaded after each block of
// whole rows (the unit holds at most 65,535), written with their positions
// to a raw file in the base folder, then filtered and rearranged into the
// data file.
//
// CPlanXYAD holds the settings and moves the stage; one engine per run does
// the acquisition: CPlanXYADIN1 scans every row forward (the trigger axis
// returns to the row start between rows), CPlanXYADIN2 alternates forward
// and backward rows.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "FlyRows.h"
#include "IPlan.h"
#include "PlanBase.h"
#include "PlanClasses.h"
#include "Variant.h"

namespace orv {

class CAV88;
class IWaitBox;
class PlanRun;

// The speed values of a row: pulses per second and the acceleration rate, and
// the PV-320's speed range (1 for the serial controllers).
struct FlySpeed {
    int32_t start = 0, constant = 0, rate = 0, range = 1;
};
// The values for a measuring speed in user units per second on an axis of
// stepPerPulse user units per pulse, before any controller's conversion.
FlySpeed FlySpeedFor(double measureSpeed, double stepPerPulse);

// The split of a grid into acquisitions of whole rows.
struct FlyBlocks {
    int32_t samplesPerRow = 0;  // d
    int32_t rows = 1;           // r
    int32_t total = 0;          // d × r
    int32_t rowsPerBlock = 1;   // b
    int32_t fullBlocks = 1;     // k
    int32_t restRows = 0;
};
FlyBlocks FlyBlocksFor(double range0, double pitch0, double range1, double pitch1, bool twoAxes);

class CPlanXYADIN1 {
  public:
    CPlanXYADIN1();
    virtual ~CPlanXYADIN1();

    const std::string& ErrMsg() const { return errMsg_; }
    bool SetMeterParam(CAV88* unit);
    bool SetDriveParam(int32_t slot, IAxisTrigger* axis, double range, double pitch,
                       const FlySpeed& speed);
    bool SetOutputParam(const std::string& dataFileName, const std::string& comment,
                        int32_t filterAverage, int32_t filterMedian, bool reverseX, bool reverseY);
    // The raw file of the runs (fixed when the engine is made).
    const std::string& RawFile() const { return rawFile_; }
    // The acquisition, the raw file and the passes after it, in the run's
    // frame: the raw file is the frame's file (its footer and closing are
    // the frame's), the wait box the frame's.
    bool Measure(PlanRun& run);
    // The filter and reform passes only, from the raw file of the last run.
    bool DataReOutput();
    // The passes after an acquisition: the raw file filtered row by row into
    // the data file, then turned as the flags ask (none for one axis, or for
    // X-triggered data without reversal). False with the reason.
    // wholeRowsSuffice: a raw file that ends after whole rows (a scan stopped
    // between blocks) gives the data file of those rows.
    static bool PostProcess(const std::string& rawFile, const std::string& dataFile,
                            int16_t averageWindow, int16_t medianWindow, int32_t usedAxes,
                            bool xTriggers, bool reverseX, bool reverseY, std::string& errMsg,
                            bool wholeRowsSuffice = false);
    // Samples done and planned (the unit's count while a row runs).
    RunProgress Progress() const { return {counter_, total_}; }
    // Rows of this run in the raw file.
    int32_t RowsWritten() const { return rowsWritten_; }
    // Where the plan keeps its progress for callers outside the run.
    void SetProgressSink(RunProgress* sink) { sink_ = sink; }
    // Receives each row once it is scanned (its count) and each block once
    // it is in the raw file (its values).
    void SetRowSink(FlyRowSink sink) { rowSink_ = std::move(sink); }

  protected:
    virtual bool BothDirections() const { return false; }

  private:
    bool Check();
    bool PostProcess(bool wholeRowsSuffice = false);
    bool AcquireBlock(int32_t rows);
    bool WriteBlock(class DataFileWriter& raw, double y, int32_t rows);
    void PollRow(int32_t target);
    void Status(const std::string& text);
    void Show(int32_t value, int32_t max);
    // Samples in one row (d).
    int32_t RowSamples() const;
    // How the raw rows of this run become the data file's grid.
    FlyTurn Turn(int32_t samplesPerRow) const;
    IAxisTrigger& Trig() const { return *axes_[0]; }
    IStageController& Ctl() const;
    int32_t UsedAxes() const { return BothDirections() || axes_[1] ? 2 : 1; }

    CAV88* unit_ = nullptr;
    std::array<IAxisTrigger*, 2> axes_{};
    std::array<double, 2> range_{}, pitch_{};
    FlySpeed speed_;
    std::string dataFile_, comment_;
    int16_t average_ = 1, median_ = 1;
    bool reverseX_ = false, reverseY_ = true;
    IWaitBox* wait_ = nullptr;
    int32_t total_ = 0, counter_ = 0;
    int32_t rowsDone_ = 0;  // rows started in this run (the direction of the next)
    int32_t rowsWritten_ = 0;
    RunProgress* sink_ = nullptr;
    std::string errMsg_;
    std::string rawFile_;
    FlyRowSink rowSink_;
};

class CPlanXYADIN2 : public CPlanXYADIN1 {
  protected:
    bool BothDirections() const override { return true; }
};

class CPlanXYAD : public PlanBase {
  public:
    static constexpr const char* kClassName = "CPlanXYAD";

    CPlanXYAD();
    ~CPlanXYAD() override;

    // IPlan
    std::string ClassName() const override { return kClassName; }
    std::string Name() const override { return "高速インデックス・ポジション計測"; }
    std::string PlanInfo() override;
    std::unique_ptr<IForm> CreatePlanForm() override;
    int32_t MetersCount() const override { return 1; }
    IMeter* Meters(const Variant& indexKey) override;
    int32_t AxesCount() const override;
    IAxis* Axes(const Variant& indexKey) override;
    void ClearDeviceReference(const std::string& deviceKey) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;
    bool CheckReady(std::string& reason) const override;
    // The window's checks before a start, in its order (then the data file).
    bool CheckPlan(StartIssue& issue) override;
    // One run: true when it completed or was cancelled (LastRunCancelled),
    // false when it failed (ErrMsg).
    bool Measure() override;
    // Samples done and planned, as the unit counts them while a row runs.
    RunProgress Progress() const override { return progress_; }
    // Samples in one row of the current settings (0 when they give none).
    int32_t SamplesPerRow() const;

    // Settings. Every assignment but DataReverse marks the plan changed.
    IStageController* ST() const { return st_.get(); }
    void SetST(std::shared_ptr<IStageController> controller);
    IMeter* MT() const { return mt_.get(); }
    void SetMT(std::shared_ptr<IMeter> meter);
    int32_t DriveType() const { return driveType_; }
    void SetDriveType(int32_t v);
    double Range(int32_t i) const { return range_.at(Checked(i)); }
    void SetRange(int32_t i, double v);
    double Pitch(int32_t i) const { return pitch_.at(Checked(i)); }
    void SetPitch(int32_t i, double v);
    double Offset(int32_t i) const { return offset_.at(Checked(i)); }
    void SetOffset(int32_t i, double v);
    double MeasureSpeed() const { return measureSpeed_; }
    void SetMeasureSpeed(double v);
    int32_t MeasureDir() const { return measureDir_; }
    void SetMeasureDir(int32_t v);
    int32_t FilterAverage() const { return filterAverage_; }
    void SetFilterAverage(int32_t v);
    int32_t FilterMedian() const { return filterMedian_; }
    void SetFilterMedian(int32_t v);
    bool DataReverse(int32_t i) const { return reverse_.at(Checked(i)); }
    void SetDataReverse(int32_t i, bool v) { reverse_.at(Checked(i)) = v; }
    bool DataRegettable() const { return regettable_; }
    // The data file can be made from the raw file of the last run: one that
    // succeeded, or one stopped after whole blocks reached the raw file.
    bool CanReOutput() const { return regettable_ || stoppedRowsKept_; }
    // Called with each block of rows of a run once it is in the raw file.
    FlyRowSink OnRows;

    bool IsReady() const;
    // The data file again from the raw file of the last run, with the current
    // filter and reverse settings.
    bool DataReOutput();
    // Text of a drive type ("XY軸使用(X軸トリガ)", ...); empty outside 0..3.
    static std::string DriveTypeText(int32_t type);

  protected:
    std::string NexusRawFile() const override;

  private:
    static size_t Checked(int32_t i);
    // The speed values of a row as the controller takes them; false with the
    // reason.
    bool RunSpeed(FlySpeed& speed, std::string& err) const;
    std::unique_ptr<CPlanXYADIN1> MakeEngine();

    std::shared_ptr<IStageController> st_;
    std::shared_ptr<IMeter> mt_;
    int32_t driveType_ = 0;
    std::array<double, 2> range_{}, pitch_{}, offset_{};
    double measureSpeed_ = 2500;
    int32_t measureDir_ = 0, filterAverage_ = 1, filterMedian_ = 1;
    std::array<bool, 2> reverse_{false, true};
    bool regettable_ = false;
    bool stoppedRowsKept_ = false;  // the last run was stopped with rows in the raw file
    RunProgress progress_;
};

}  // namespace orv

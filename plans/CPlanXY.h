#pragma once
// The index position plan: a rectangular grid of points on one or two stage
// axes, one meter reading per point. Slot 0 is the row axis, scanned point by
// point; after each row it returns to the row start and slot 1 steps once.
// Readings go to a data file, a result workbook, or both.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "PlanBase.h"
#include "PlanClasses.h"

namespace orv {

class PlanRun;

class CPlanXY : public PlanBase {
  public:
    static constexpr const char* kClassName = "CPlanXY";

    CPlanXY();
    ~CPlanXY() override;

    // IPlan
    std::string ClassName() const override { return kClassName; }
    std::string Name() const override { return "インデックス・ポジション計測"; }
    std::string PlanInfo() override;
    std::unique_ptr<IForm> CreatePlanForm() override;
    int32_t MetersCount() const override { return 1; }
    IMeter* Meters(const Variant& indexKey) override;
    // The number of axes the last run used (0 before the first run).
    int32_t AxesCount() const override { return usedAxes_; }
    IAxis* Axes(const Variant& indexKey) override;
    void ClearDeviceReference(const std::string& deviceKey) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;

    // Settings; every assignment marks the plan changed. A device is kept
    // alive while the plan refers to it (an axis through its controller).
    IMeter* MT() const { return mt_.get(); }
    void SetMT(std::shared_ptr<IMeter> meter);
    IAxis* Axis(int32_t slot) const;  // slot 0 or 1; nullptr when empty
    void SetAxis(int32_t slot, std::shared_ptr<IAxis> axis);
    double Range(int32_t slot) const { return range_.at(Checked(slot)); }
    void SetRange(int32_t slot, double v);
    double Pitch(int32_t slot) const { return pitch_.at(Checked(slot)); }
    void SetPitch(int32_t slot, double v);
    double Offset(int32_t slot) const { return offset_.at(Checked(slot)); }
    void SetOffset(int32_t slot, double v);

    // A run may start: an enabled meter, an axis in slot 0, every set axis on
    // an enabled controller, and at least one output named.
    bool IsReady() const;
    bool CheckReady(std::string& reason) const override;
    // The plan window's checks before a start: the X axis is set, the axes
    // differ, pitches are not 0, ranges, pitches and offsets are whole
    // numbers of pulses, a range is not below its pitch and is a whole number
    // of pitches, the grid fits the point counter (then the data file).
    bool CheckPlan(StartIssue& issue) override;
    // Points on the axis of a slot: whole(range / pitch + 1), as the data
    // file's reader counts them (0 when the pitch is 0).
    double GridPoints(int32_t slot) const;
    // One run. True when it completed or was cancelled; false when it failed
    // (ErrMsg says why) or the outputs were refused (a warning was shown).
    bool Measure() override;
    RunProgress Progress() const override { return progress_; }
    // Called after each point has been written: its positions (user units
    // from the grid origin, slot order) and the meter's text. A window draws
    // the run with it; it must return quickly.
    std::function<void(const double* positions, int32_t count, const std::string& reading)> OnPoint;

  private:
    struct Scan;
    static size_t Checked(int32_t slot);
    void RunScan(PlanRun& run);
    void MeasurePoint(PlanRun& run, Scan& scan);

    std::shared_ptr<IMeter> mt_;
    std::array<std::shared_ptr<IAxis>, 2> axes_{};
    std::array<double, 2> range_{}, pitch_{}, offset_{};
    int32_t usedAxes_ = 0;
    RunProgress progress_;
};

}  // namespace orv

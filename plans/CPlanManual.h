#pragma once
// The manual position plan: the operator drives any number of axes by hand
// and, at each position wanted, asks for one row: the positions of all the
// plan's axes and one reading of all its meters, written at the active cell
// of the result workbook, after which the cell below becomes active.
//
// In teaching mode no meter is read and the rows go to the sheet "座標指示"
// whose last column is headed "計測": the workbook becomes an instruction
// workbook the spreadsheet-instructed plan measures row by row.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlanBase.h"

namespace orv {

namespace xl {
class Application;
class Worksheet;
}  // namespace xl

class CPlanManual : public PlanBase {
  public:
    static constexpr const char* kClassName = "CPlanManual";
    static constexpr const char* kResultSheet = "測定結果";
    static constexpr const char* kTeachingSheet = "座標指示";
    static constexpr const char* kTeachingColumn = "計測";
    static constexpr int32_t kMeasuring = 0;
    static constexpr int32_t kTeaching = 1;

    CPlanManual();
    // Ends the meters' measuring state.
    ~CPlanManual() override;

    // 0 measuring, 1 teaching. Not a saved setting: it leaves IsDirty alone.
    int32_t ClassBehaviorMode() const { return mode_; }
    void SetClassBehaviorMode(int32_t mode) { mode_ = mode; }
    bool IsTeaching() const { return mode_ == kTeaching; }

    // IPlan
    std::string ClassName() const override { return kClassName; }
    std::string Name() const override { return "マニュアル・ポジション計測"; }
    std::string PlanInfo() override;
    std::unique_ptr<IForm> CreatePlanForm() override;
    int32_t MetersCount() const override { return static_cast<int32_t>(meters_.size()); }
    // indexKey: a 1-based position or a key; nullptr when there is no such item.
    IMeter* Meters(const Variant& indexKey) override;
    int32_t AxesCount() const override { return static_cast<int32_t>(axes_.size()); }
    // indexKey: a 1-based position or an AxisID.
    IAxis* Axes(const Variant& indexKey) override;
    void ClearDeviceReference(const std::string& deviceKey) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;

    // The lists. An entry is kept alive by the registry's device (an axis
    // through its controller). Adding a key already in the list changes
    // nothing and gives false.
    bool AxesAdd(std::shared_ptr<IAxis> axis);
    void AxesRemove(const Variant& indexKey);
    void AxesRemoveAll();
    bool MetersAdd(std::shared_ptr<IMeter> meter);
    void MetersRemove(const Variant& indexKey);
    void MetersRemoveAll();

    // Rows can be written: at least one axis, every axis's controller
    // connected and a workbook named; measuring also wants at least one meter
    // and every meter connected.
    bool IsReady() const;
    // Prepares the output: the meters (measuring), the workbook and its data
    // sheet with the header row; A2 becomes the active cell. False with
    // ErrMsg, or when the output check refused (it has shown its warning).
    bool OpenDataSheet();
    // One row at the active cell (wherever the operator has put it): the
    // positions, then the readings. The cell below becomes active. False
    // with ErrMsg; nothing is written then.
    bool FetchData();
    // Ends every meter's measuring state and lets the data sheet go.
    void Terminate();

    // Without the window nobody tells the plan when to take a row: a start
    // without an operator is refused.
    bool CheckPlan(StartIssue& issue) override;

    // The sheet OpenDataSheet opened (nullptr before).
    xl::Worksheet* DataSheet() const { return sheet_.get(); }

  private:
    std::vector<std::shared_ptr<IAxis>> axes_;
    std::vector<std::shared_ptr<IMeter>> meters_;
    int32_t mode_ = kMeasuring;
    bool acknowledged_ = false;  // an operator is there (the window)
    std::shared_ptr<xl::Application> app_;
    std::shared_ptr<xl::Worksheet> sheet_;
    std::vector<std::shared_ptr<IMeter>> prepared_;  // ended by Terminate
};

}  // namespace orv

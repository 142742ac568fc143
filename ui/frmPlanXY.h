#pragma once
// "インデックス・ポジション計測": edits the index grid plan and starts its run.
// Beside the settings sit the hand-drive panels of the two chosen axes, so
// that the operator can find the grid by driving the stage. The start button
// is enabled only while the plan can run; F5 starts, F6 goes back.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "PlanWindowBase.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {
class CPlanXY;
class IAxis;
}  // namespace orv

namespace orv::ui {

// How long a run of the index plan should take before it starts: every point
// a reading (the meter's time from its connection test when it timed one,
// else a standard figure) and every move by its length, as its axis tells
// (speed table and line), else a standard figure.
struct RunEstimate {
    double points = 0, moves = 0;
    double readingSeconds = 0;
    bool readingMeasured = false;
    double moveSeconds = 0;   // all moves together
    bool movesTimed = false;  // every move as its axis told
    double seconds = -1;      // below 0: the grid is not set
};
RunEstimate EstimateIndexRun(const CPlanXY& plan);

class PlanLivePlot;
class AxisDrivePanel;
class QtControlAxis;

class frmPlanXY : public PlanWindowBase {
    Q_OBJECT
  public:
    explicit frmPlanXY(QWidget* parent = nullptr);
    ~frmPlanXY() override;

    // IForm: the plan arrives before the window is shown.
    void SetObject(IObject* obj) override;
    void Show(bool modal) override;

    CPlanXY* mobjPlan = nullptr;

    QComboBox* cmbAxis(int i) const { return cmbAxis_[K(i)]; }
    QLineEdit* txtRange(int i) const { return txtRange_[K(i)]; }
    QLineEdit* txtPitch(int i) const { return txtPitch_[K(i)]; }
    QLabel* lblPoint(int i) const { return lblPoint_[K(i)]; }
    QLabel* lblPosition(int i) const;
    QComboBox* cmbMT() const { return cmbMT_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QLabel* lblEstimate() const { return lblEstimate_; }
    QtControlAxis* Drive() const { return drive_; }
    // The readings of the last run, drawn as they came (nullptr before a run).
    PlanLivePlot* Plot() const { return plot_.get(); }

    void ShowSettings();
    // "計測(&S)": the checks before a start, then the run. True when a run took place.
    bool cmdStart_Click();
    // The range (or pitch) box of a slot lost the focus: check and take it.
    bool CheckRangeBox(int slot);
    bool CheckPitchBox(int slot);
    void cmdPositionToRange_Click(int slot);
    void UpdateStartButton();
    // Seconds the run should take (EstimateIndexRun); -1 when the grid is not set.
    double EstimatedSeconds() const;

  protected:
    void mnuOption_Click() override;
    QPushButton* StartButton() const override { return cmdStart_; }
    void Start() override { cmdStart_Click(); }
    QtControlAxis* DriveKeys() const override { return drive_; }
    bool RefuseClose() const override;
    void Unload() override;

  private:
    static size_t K(int i) { return static_cast<size_t>(i); }
    void BuildControls();
    void FillLists();
    void RebuildDrivePanels();
    void ShowPositions();
    void UpdateSlotEnabling();
    void UpdatePoints(int slot);
    void cmbAxis_Click(int i);
    void cmbMT_Click(int index);

    std::vector<IAxis*> axes_;  // the selectable axes, in registry order
    bool filling_ = false;
    QtControlAxis* drive_ = nullptr;
    std::unique_ptr<PlanLivePlot> plot_;
    void StartPlot();

    std::array<QComboBox*, 2> cmbAxis_{};
    std::array<QLineEdit*, 2> txtRange_{}, txtPitch_{};
    std::array<QLabel*, 2> lblPoint_{};
    std::array<QPushButton*, 2> cmdPositionToRange_{};
    std::array<AxisDrivePanel*, 2> panel_{};
    QComboBox* cmbMT_ = nullptr;
    PlanOutputFrame* output_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QLabel* lblEstimate_ = nullptr;
};

}  // namespace orv::ui

#pragma once
// "インデックス・ポジション計測": edits the index grid plan and starts its run.
// Beside the settings sit the hand-drive panels of the two chosen axes, so
// that the operator can find the grid by driving the stage. The start button
// is enabled only while the plan can run; F5 starts, F6 goes back.
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Forms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orv {
class CPlanXY;
class IAxis;
}  // namespace orv

namespace orv::ui {

class AxisDrivePanel;
class PlanLivePlot;
class QtControlAxis;

class frmPlanXY : public QMainWindow, public IForm {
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
    QLabel* lblPosition(int i) const { return lblPosition_[K(i)]; }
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
    // Seconds the run should take: points x (a move + a reading); -1 when the
    // grid is not set.
    double EstimatedSeconds() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static size_t K(int i) { return static_cast<size_t>(i); }
    void BuildControls();
    QWidget* BuildDrivePanel(int i);
    void FillLists();
    void RebuildDrivePanels();
    void ShowPositions();
    void UpdateSlotEnabling();
    void UpdatePoints(int slot);
    void cmbAxis_Click(int i);
    void cmbMT_Click(int index);
    void chkDataToCsv_Click();
    void cmdDataFileName_Click();
    void chkDataToExcel_Click();
    void cmdExcelFileName_Click();
    void cmdExcelNewBook_Click();
    void cmdExcelDetail_Click();
    void mnuFile_Open();
    void mnuOption_Click();
    bool CheckPulseBox(int slot, QLineEdit* box, const char* what,
                       const std::function<void(double)>& store);
    // Runs body, showing an unexpected error in the common error box.
    void Handle(const char* handler, const std::function<void()>& body);

    std::vector<IAxis*> axes_;  // the selectable axes, in registry order
    bool filling_ = false;
    QtControlAxis* drive_ = nullptr;
    std::unique_ptr<PlanLivePlot> plot_;
    void StartPlot();

    std::array<QComboBox*, 2> cmbAxis_{};
    std::array<QLineEdit*, 2> txtRange_{}, txtPitch_{}, txtBlockMoveSize_{};
    std::array<QLabel*, 2> lblPoint_{}, lblPosition_{}, lblUnit_{};
    std::array<QPushButton*, 2> cmdPositionToRange_{};
    std::array<AxisDrivePanel*, 2> panel_{};
    QComboBox* cmbMT_ = nullptr;
    QCheckBox* chkDataToCsv_ = nullptr;
    QCheckBox* chkDataToExcel_ = nullptr;
    QLabel* lblDataFileName_ = nullptr;
    QLabel* lblExcelFileName_ = nullptr;
    QPushButton* cmdExcelDetail_ = nullptr;
    QPushButton* cmdDataFileName_ = nullptr;
    QPlainTextEdit* txtComment_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QLabel* lblEstimate_ = nullptr;
    QAction* mnuSave_ = nullptr;
    QAction* mnuSaveAs_ = nullptr;
};

}  // namespace orv::ui

#pragma once
// "高速インデックス・ポジション計測": edits the fly-scan plan (one axis runs
// at constant speed while the controller triggers the analog unit every
// pitch) and starts its run. It carries the hand-drive panels of the chosen
// controller's two axes. "計測オプション" edits the offsets, the scan
// direction and the reversal of the data.
#include <array>
#include <memory>

#include "PlanWindowBase.h"
#include "SetupDialog.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace orv {
class CPlanXYAD;
class IAxis;
}  // namespace orv

namespace orv::ui {

class PlanLivePlot;
class AxisDrivePanel;
class QtControlAxis;

class frmPlanXYAD : public PlanWindowBase {
    Q_OBJECT
  public:
    explicit frmPlanXYAD(QWidget* parent = nullptr);
    ~frmPlanXYAD() override;

    void SetObject(IObject* obj) override;
    void Show(bool modal) override;

    CPlanXYAD* mobjPlan = nullptr;

    QComboBox* cmbST() const { return cmbST_; }
    QComboBox* cmbMT() const { return cmbMT_; }
    QComboBox* cmbDriveType() const { return cmbDriveType_; }
    QComboBox* cmbFilterParam(int i) const { return cmbFilterParam_[K(i)]; }
    QLineEdit* txtRange(int i) const { return txtRange_[K(i)]; }
    QLineEdit* txtPitch(int i) const { return txtPitch_[K(i)]; }
    QLabel* lblPoint(int i) const { return lblPoint_[K(i)]; }
    QLineEdit* txtMeasureSpeed() const { return txtMeasureSpeed_; }
    QLabel* lblMeasureSpeedUnit() const { return lblMeasureSpeedUnit_; }
    QPushButton* cmdFunction(int i) const { return cmdFunction_[K(i)]; }
    // "データ再出力(&R)" under ファイル.
    QAction* mnuReOutput() const { return mnuReOutput_; }
    QLabel* lblDataFileName() const { return lblDataFileName_; }
    QtControlAxis* Drive() const { return drive_; }
    PlanLivePlot* Plot() const { return plot_.get(); }

    void ShowSettings();
    // "計測(&S)": the checks, then the run. True when a run took place.
    bool cmdStart_Click();
    // "データ再出力(&R)": the data file again from the last run's raw samples.
    // True when it was written.
    bool cmdReOutput_Click();
    bool CheckRangeBox(int slot);
    bool CheckPitchBox(int slot);
    void UpdateFunctionButtons();

  protected:
    void mnuOption_Click() override;
    QPushButton* StartButton() const override { return cmdFunction_[0]; }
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
    void UpdateEnabling();
    void UpdateSpeedUnit();
    void UpdatePoints(int slot);
    IAxis* SlotAxis(int slot) const;
    bool SlotUsed(int slot) const;
    bool CheckDataFile();
    void ShowRunInPlot();
    void StartPlot();

    bool filling_ = false;
    QtControlAxis* drive_ = nullptr;
    std::unique_ptr<PlanLivePlot> plot_;

    QComboBox* cmbST_ = nullptr;
    QComboBox* cmbMT_ = nullptr;
    QComboBox* cmbDriveType_ = nullptr;
    std::array<QComboBox*, 2> cmbFilterParam_{};
    std::array<QLineEdit*, 2> txtRange_{}, txtPitch_{};
    std::array<QLabel*, 2> lblPoint_{};
    std::array<QPushButton*, 2> cmdPositionToRange_{};
    QLineEdit* txtMeasureSpeed_ = nullptr;
    QLabel* lblMeasureSpeedUnit_ = nullptr;
    QLabel* lblDataFileName_ = nullptr;
    QPushButton* cmdDataFileName_ = nullptr;
    QCheckBox* chkNexus_ = nullptr;
    QPlainTextEdit* txtComment_ = nullptr;
    std::array<QPushButton*, 2> cmdFunction_{};
    QAction* mnuReOutput_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QToolButton* cmdReturnHEx_ = nullptr;
    std::array<AxisDrivePanel*, 2> panel_{};
};

class frmPlanXYADOption : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmPlanXYADOption(CPlanXYAD* plan, QWidget* parent = nullptr);
    QLineEdit* txtOffset(int i) const { return txtOffset_[static_cast<size_t>(i)]; }
    QRadioButton* optMeasureDir(int i) const { return optMeasureDir_[static_cast<size_t>(i)]; }
    QCheckBox* chkDataReverse(int i) const { return chkDataReverse_[static_cast<size_t>(i)]; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmPlanXYADOption"); }

  private:
    CPlanXYAD* mobjPlan_ = nullptr;
    std::array<QLineEdit*, 2> txtOffset_{};
    std::array<QLabel*, 2> lblOffset_{};
    std::array<QRadioButton*, 2> optMeasureDir_{};
    std::array<QCheckBox*, 2> chkDataReverse_{};
};

}  // namespace orv::ui

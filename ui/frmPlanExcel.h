#pragma once
// "Excelポジション計測": edits the spreadsheet-instructed plan (the
// instruction workbook, which target each of its columns drives, the meters,
// the outputs and the comment) and starts its run. A column's target is
// chosen from a list that pops up over the grid cell. "計測オプション" sets
// the return to the start and how the axes of a row start.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlanWindowBase.h"
#include "SetupDialog.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace orv {
class CPlanExcel;
class IDevice;
}  // namespace orv

namespace orv::ui {

class PlanLivePlot;

class frmPlanExcel : public PlanWindowBase {
    Q_OBJECT
  public:
    explicit frmPlanExcel(QWidget* parent = nullptr);
    ~frmPlanExcel() override;

    void SetObject(IObject* obj) override;
    void Show(bool modal) override;

    CPlanExcel* mobjPlan = nullptr;

    QLabel* lblSijiFileName() const { return lblSijiFileName_; }
    PlanLivePlot* Plot() const { return plot_.get(); }
    QTableWidget* msgExcelCols() const { return msgExcelCols_; }
    QListWidget* lstEdit() const { return lstEdit_; }
    QListWidget* lstMTs() const { return lstMTs_; }
    QPushButton* cmdMTs(int i) const { return i == 0 ? cmdAdd_ : cmdRemove_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QPushButton* cmdRemote() const { return cmdRemote_; }
    QCheckBox* chkMultiSheet() const { return chkMultiSheet_; }
    PlanOutputFrame* Output() const { return output_; }
    // The captions the pop-up list offers after "なし", in order.
    std::vector<std::string> TargetCaptions() const;

    void ShowSettings();
    // "...": the instruction workbook and its columns. True when taken.
    bool cmdSijiFileName_Click();
    // The pop-up list over a grid cell (column >= 1).
    void OpenCellList(int column);
    // The list's text goes into the cell being edited and sets its target.
    void CommitCellList();
    // "追加" with the chosen meters (the choice window gives them).
    void AddMeters(const std::vector<std::shared_ptr<IDevice>>& devices);
    void cmdMTsRemove_Click();
    bool cmdStart_Click();
    void UpdateButtons();

  protected:
    void mnuOption_Click() override;
    QPushButton* StartButton() const override { return cmdStart_; }
    void Start() override { cmdStart_Click(); }
    void Unload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StartPlot();
    void BuildControls();
    void BuildTargets();
    void SetColumns(int count);
    void FitColumnWidths();
    void SetColumnTarget(int column, const QString& caption);
    QString CaptionOf(int targetIndex) const;

    struct Target {
        std::string caption;
        std::string axisId;  // "Dev1->2", "Dev3->0"
    };
    std::vector<Target> targets_;
    std::map<std::string, std::string> idOfCaption_;
    bool filling_ = false;
    int editColumn_ = -1;

    QLabel* lblSijiFileName_ = nullptr;
    QCheckBox* chkMultiSheet_ = nullptr;
    QTableWidget* msgExcelCols_ = nullptr;
    QListWidget* lstEdit_ = nullptr;
    QListWidget* lstMTs_ = nullptr;
    QPushButton* cmdAdd_ = nullptr;
    QPushButton* cmdRemove_ = nullptr;
    PlanOutputFrame* output_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdRemote_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    std::unique_ptr<PlanLivePlot> plot_;
};

class frmPlanExcelOption : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmPlanExcelOption(CPlanExcel* plan, QWidget* parent = nullptr);
    QCheckBox* chkReturnToStartPosition() const { return chk_; }
    QRadioButton* optSyncDriveStart(int i) const { return opt_[static_cast<size_t>(i)]; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmPlanExcelOption"); }

  private:
    CPlanExcel* mobjPlan_ = nullptr;
    QCheckBox* chk_ = nullptr;
    std::array<QRadioButton*, 2> opt_{};
};

}  // namespace orv::ui

#pragma once
// "マニュアル・ポジション計測" ("ティーチング" when teaching): edits the manual
// plan's axes, meters and output workbook; the start button opens the data
// sheet and hands over to the operation window, hiding this one until that
// closes. Teaching has no meters and no file menu. F5 starts, F6 goes back.
#include <QPointer>
#include <array>

#include "PlanWindowBase.h"
#include "frmPlanManulControl.h"

class QGroupBox;
class QListWidget;

namespace orv {
class CPlanManual;
}

namespace orv::ui {

class frmPlanManual : public PlanWindowBase {
    Q_OBJECT
  public:
    explicit frmPlanManual(QWidget* parent = nullptr);
    ~frmPlanManual() override;

    // IForm: the plan arrives before the window is shown.
    void SetObject(IObject* obj) override;
    void Show(bool modal) override;

    CPlanManual* mobjPlan = nullptr;

    QListWidget* lstAxes() const { return lstAxes_; }
    QListWidget* lstMTs() const { return lstMTs_; }
    QPushButton* cmdAxes(int i) const { return cmdAxes_[static_cast<size_t>(i)]; }
    QPushButton* cmdMTs(int i) const { return cmdMTs_[static_cast<size_t>(i)]; }
    QGroupBox* fraMeter() const { return fraMeter_; }
    QLabel* lblExcelFileName() const { return output_->lblExcelFileName(); }
    PlanOutputFrame* Output() const { return output_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QPushButton* cmdRemote() const { return cmdRemote_; }
    // The operation window while it is open.
    frmPlanManulControl* ControlWindow() const { return control_; }

    void ShowSettings();
    void UpdateButtons();
    // "追加" and "削除" of the axis list (0, 1) and the meter list.
    void cmdAxes_Click(int index);
    void cmdMTs_Click(int index);
    void cmdRemote_Click();
    // Opens the data sheet and shows the operation window; false when the
    // sheet could not be opened (the reason has been shown).
    bool cmdStart_Click();

  protected:
    // The measuring options have nothing to set for this plan: the menu is hidden.
    void mnuOption_Click() override {}
    QPushButton* StartButton() const override { return cmdStart_; }
    void Start() override { cmdStart_Click(); }

  private:
    void BuildControls();
    void ApplyMode();

    QListWidget* lstAxes_ = nullptr;
    QListWidget* lstMTs_ = nullptr;
    std::array<QPushButton*, 2> cmdAxes_{}, cmdMTs_{};
    QGroupBox* fraMeter_ = nullptr;
    PlanOutputFrame* output_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdRemote_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QPointer<frmPlanManulControl> control_;
};

}  // namespace orv::ui

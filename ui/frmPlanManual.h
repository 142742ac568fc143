#pragma once
// "マニュアル・ポジション計測" ("ティーチング" when teaching): edits the manual
// plan's axes, meters and output workbook; the start button opens the data
// sheet and hands over to the operation window, hiding this one until that
// closes. Teaching has no meters and no file menu. F5 starts, F6 goes back.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>

#include "Forms.h"
#include "frmPlanManulControl.h"

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace orv {
class CPlanManual;
}

namespace orv::ui {

class frmPlanManual : public QMainWindow, public IForm {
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
    QLabel* lblExcelFileName() const { return lblExcelFileName_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QPushButton* cmdRemote() const { return cmdRemote_; }
    // The operation window while it is open.
    frmPlanManulControl* ControlWindow() const { return control_; }

    void ShowSettings();
    void UpdateButtons();
    // "追加" and "削除" of the axis list (0, 1) and the meter list.
    void cmdAxes_Click(int index);
    void cmdMTs_Click(int index);
    void cmdExcelNewBook_Click();
    void cmdExcelFileName_Click();
    void cmdRemote_Click();
    // Opens the data sheet and shows the operation window; false when the
    // sheet could not be opened (the reason has been shown).
    bool cmdStart_Click();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void ApplyMode();
    // Runs body, showing an unexpected error in the common error box.
    void Handle(const char* handler, const std::function<void()>& body);

    QListWidget* lstAxes_ = nullptr;
    QListWidget* lstMTs_ = nullptr;
    std::array<QPushButton*, 2> cmdAxes_{}, cmdMTs_{};
    QGroupBox* fraMeter_ = nullptr;
    QLabel* lblExcelFileName_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdRemote_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QAction* mnuFile_ = nullptr;
    QPointer<frmPlanManulControl> control_;
};

}  // namespace orv::ui

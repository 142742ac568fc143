#pragma once
// "マニュアル・ポジション操作画面" ("ティーチング操作画面" when teaching): the
// operator drives the manual plan's axes by hand, four at a time on two
// pairs of panels (a second tab holds axes 5 to 8), and "出力(&O)" writes one
// row: the positions of all the plan's axes and, when measuring, a reading.
// Shift or Ctrl with the drive keys acts on panel 0 or 1. The window will not
// close while an axis moves; closing it brings the plan window back.
#include <QDialog>
#include <QPointer>
#include <array>

class QLabel;
class QPushButton;
class QTabBar;

namespace orv {
class CPlanManual;
}

namespace orv::ui {

class AxisDrivePanel;
class QtControlAxis;

class frmPlanManulControl : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kPanels = 4;

    // callForm is shown again when this window closes.
    frmPlanManulControl(CPlanManual* plan, QWidget* callForm);
    ~frmPlanManulControl() override;

    CPlanManual* mobjPlan = nullptr;
    QPointer<QWidget> mCallForm;

    QTabBar* tbsAxesGroup() const { return tbsAxesGroup_; }
    AxisDrivePanel* Panel(int p) const { return panel_[static_cast<size_t>(p)]; }
    QLabel* lblAxisNames(int k) const { return lblAxisNames_[static_cast<size_t>(k)]; }
    QPushButton* cmdFetchData() const { return cmdFetchData_; }
    QtControlAxis* Drive() const { return drive_; }
    // The group shown (1 or 2).
    int Group() const { return group_; }
    void ShowGroup(int group);
    // "出力(&O)": one row. A row that could not be written is said at once,
    // so that no position goes unrecorded without the operator knowing.
    bool cmdFetchData_Click();

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void DropDrive();

    QTabBar* tbsAxesGroup_ = nullptr;
    std::array<AxisDrivePanel*, kPanels> panel_{};
    std::array<QLabel*, 2> lblAxisNames_{};
    QPushButton* cmdFetchData_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QtControlAxis* drive_ = nullptr;
    int group_ = 0;
};

}  // namespace orv::ui

#pragma once
// The setup windows of the serial positioner controllers, frmPV120
// ("PV-120の設定") and frmPV520 ("PV-520の設定"): the connection (port, serial
// settings, delimiter, the two time-outs) and, per axis, the speed table, the
// travel per pulse, the unit, the machine-origin direction and (PV-120) the
// division count. The window edits a working copy; "設定(&S)" checks it and
// writes it into the controller and its axes.
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
#include <cstdint>
#include <vector>

#include "PvCommon.h"
#include "SetupDialog.h"
#include "frmComPort.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;

namespace orv::pv {
class PvController;
}

namespace orv::ui {

// The in-place editor of the speed grid: at most 7 characters, digits and ".".
class SpeedCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // Writes an open editor's text into its cell and closes it.
    void CommitOpenEditor();

  private:
    mutable QPointer<QLineEdit> editor_;
};

// What the controller windows share: the speed grid (rows = speed levels
// firstLevel..5 titled "原点復帰速度".."駆動速度4", columns Slow, Fast, Rate,
// edited in place; delegate receives its editor), its size with every cell
// shown, and the frame "機械原点" with the options "通常" and "反転".
QTableWidget* MakeSpeedGrid(QWidget* parent, int firstLevel, SpeedCellDelegate** delegate);
void FitSpeedGrid(QTableWidget* grid);
QGroupBox* MakeOriginFrame(QWidget* parent, std::array<QRadioButton*, 2>& options);
// The checks of the travel per pulse (a number above 0) and the unit (not
// empty); true when one was refused (shown, focused).
bool RefuseTravelAndUnit(QLineEdit* step, QLineEdit* unit);

struct PvModel {
    const char* formName;  // "frmPV120"
    const char* caption;   // "PV-120の設定"
    std::vector<const char*> delimiters;
    int32_t firstLevel;  // first speed level shown (the rows go to level 5)
    int32_t maxSpeed;
    bool hasDivision;
    bool showsMemorySwitches;
};

class frmPvSetup : public SetupDialog {
    Q_OBJECT
  public:
    static const PvModel& PV120();
    static const PvModel& PV520();

    frmPvSetup(const PvModel& model, pv::PvController* device, QWidget* parent = nullptr);

    // Controls for tests and screenshots.
    QComboBox* cmbPort() const { return cmbPort_; }
    QLabel* lblComInfo() const { return lblComInfo_; }
    QPushButton* cmdComPort() const { return cmdComPort_; }
    QComboBox* cmbDelimiter() const { return cmbDelimiter_; }
    QLineEdit* txtTimeOut() const { return txtTimeOut_; }
    QLineEdit* txtStopTimeOut() const { return txtStopTimeOut_; }
    QTabBar* tbsAxes() const { return tbsAxes_; }
    QTableWidget* msgSpeed() const { return msgSpeed_; }
    QLineEdit* txtStepPerPulse() const { return txtStepPerPulse_; }
    QLineEdit* txtUnit() const { return txtUnit_; }
    QRadioButton* optOrigin(int i) const { return optOrigin_[static_cast<size_t>(i)]; }
    QComboBox* cmbDivision() const { return cmbDivision_; }
    QTableWidget* msgMemorySwitch() const { return msgMemorySwitch_; }
    const ComParams& Serial() const { return serial_; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QString::fromUtf8(model_.formName); }

  private:
    struct AxisCopy {
        std::array<pv::SpeedTriple, 6> speeds{};
        bool reverse = false;
        QString step;
        QString unit;
        int32_t division = 0;
    };

    void Build();
    void Load();
    void ShowAxis(int axis);
    // Checks the shown axis and stores it into the working copy; false (with
    // the refusal shown) when an entry is refused.
    bool CheckAndStoreAxis();
    bool RefuseCell(int row, int column, const char* message);
    void tbsAxes_CurrentChanged(int index);
    void cmdComPort_Click();
    void ShowComInfo();

    const PvModel& model_;
    pv::PvController* device_;
    std::array<AxisCopy, 2> axes_{};
    ComParams serial_;
    int shownAxis_ = 0;
    bool switchingBack_ = false;

    QComboBox* cmbPort_ = nullptr;
    QLabel* lblComInfo_ = nullptr;
    QPushButton* cmdComPort_ = nullptr;
    QComboBox* cmbDelimiter_ = nullptr;
    QLineEdit* txtTimeOut_ = nullptr;
    QLineEdit* txtStopTimeOut_ = nullptr;
    QTabBar* tbsAxes_ = nullptr;
    QTableWidget* msgSpeed_ = nullptr;
    SpeedCellDelegate* delegate_ = nullptr;
    QLineEdit* txtStepPerPulse_ = nullptr;
    QLineEdit* txtUnit_ = nullptr;
    std::array<QRadioButton*, 2> optOrigin_{};
    QComboBox* cmbDivision_ = nullptr;
    QTableWidget* msgMemorySwitch_ = nullptr;
};

}  // namespace orv::ui

#pragma once
// "PV-320の設定": the setup window of the PV-320 USB board. The tab "Device"
// holds the unit number and the step division; the tabs "X軸速度設定" and
// "Y軸速度設定" hold each axis's speed table (shown in pulses per second and
// milliseconds, kept in the board's register form), travel per pulse, unit,
// machine-origin direction and the two back-off sizes of the home return.
// "読み取り(&L)" takes the board's own switches and limit settings.
#include <QString>
#include <array>
#include <cstdint>

#include "CPVU32.h"
#include "SetupDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class QTableWidget;

namespace orv::ui {

class SpeedCellDelegate;

class frmPVU32 : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmPVU32(CPVU32* device, QWidget* parent = nullptr);

    // Controls for tests and screenshots. Tab 0 is the board, 1 and 2 the axes.
    QTabBar* tbsTabs() const { return tbsTabs_; }
    QComboBox* cmbUnitNo() const { return cmbUnitNo_; }
    QComboBox* cmbDivision() const { return cmbDivision_; }
    QPushButton* cmdRead() const { return cmdRead_; }
    QTableWidget* msgSpeed() const { return msgSpeed_; }
    QLineEdit* txtStepPerPulse() const { return txtStepPerPulse_; }
    QLineEdit* txtUnit() const { return txtUnit_; }
    QRadioButton* optOrigin(int i) const { return optOrigin_[static_cast<size_t>(i)]; }
    QLineEdit* txtReturnFast() const { return txtReturnFast_; }
    QLineEdit* txtReturnSlow() const { return txtReturnSlow_; }

    // "読み取り(&L)".
    void cmdRead_Click();

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmPVU32"); }
    void ClosedWithoutSaving() override;

  private:
    // What the window does not edit but writes back: the pulse output, the
    // encoder and the limit switches of an axis.
    struct Wiring {
        int32_t pulseType = 0, encoderType = 0, encoderMode = 0;
        int32_t lsCWType = 0, lsCCWType = 0, lsHpType = 0;
        bool lsCWEnabled = false, lsCCWEnabled = false, lsHpEnabled = false;
        int32_t lsCWStop = 0, lsCCWStop = 0, lsHpStop = 0;
    };
    struct AxisCopy {
        std::array<PmcSpeed, 6> regs{};
        // The cells as shown from regs: a row whose cells still read the
        // same keeps its registers exactly (the conversion is not exact).
        std::array<std::array<QString, 3>, 6> shown{};
        bool reverse = false;
        QString step, unit, returnFast, returnSlow;
        Wiring wiring;
    };

    void Build();
    void Load();
    void ShowBoard();
    void ShowAxis(int axis);
    bool CheckAndStoreAxis();
    void tbsTabs_CurrentChanged(int index);
    void UpdateReadButton();
    static Wiring WiringOf(const CPVU32J& axis);
    static void ApplyWiring(CPVU32J& axis, const Wiring& w);

    CPVU32* device_;
    std::array<AxisCopy, 2> axes_{};
    int shownTab_ = 0;
    bool switchingBack_ = false;
    // The board's switches as the window found them, put back when a read
    // is not saved.
    std::array<bool, 4> openedSteps_{};
    bool openedSwitchExchange_ = false;
    std::array<Wiring, 2> openedWiring_{};
    bool readFromBoard_ = false;

    QTabBar* tbsTabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QComboBox* cmbUnitNo_ = nullptr;
    QComboBox* cmbDivision_ = nullptr;
    QPushButton* cmdRead_ = nullptr;
    QTableWidget* msgSpeed_ = nullptr;
    SpeedCellDelegate* delegate_ = nullptr;
    QLineEdit* txtStepPerPulse_ = nullptr;
    QLineEdit* txtUnit_ = nullptr;
    std::array<QRadioButton*, 2> optOrigin_{};
    QLineEdit* txtReturnFast_ = nullptr;
    QLineEdit* txtReturnSlow_ = nullptr;
};

}  // namespace orv::ui

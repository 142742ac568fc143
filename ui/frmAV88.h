#pragma once
// "AV-880の設定": the setup window of the AV-880 analog unit: the unit
// number, the channel of the high-speed plan, and per channel (tabs
// "Ch1".."Ch8") whether it is measured, the range, the valid voltage window
// with the missing value, and how a voltage becomes a number. The window
// edits a working copy of the eight channels.
#include <QString>
#include <array>

#include "CAV88.h"
#include "SetupDialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTabBar;

namespace orv::ui {

class frmAV88 : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmAV88(CAV88* device, QWidget* parent = nullptr);

    // Controls for tests and screenshots.
    QComboBox* cmbUnitNo() const { return cmbUnitNo_; }
    QComboBox* cmbTriggerChannel() const { return cmbTriggerChannel_; }
    QTabBar* tbsChannels() const { return tbsChannels_; }
    QCheckBox* chkUse() const { return chkUse_; }
    QComboBox* cmbRange() const { return cmbRange_; }
    // 0 "単純な数値化", 1 "リニアライズ".
    QRadioButton* optLinearize(int i) const { return optType_[static_cast<size_t>(i)]; }
    QLineEdit* txtHoleValue() const { return txtHoleValue_; }
    QLineEdit* txtVoltHigh() const { return txtVoltHigh_; }
    QLineEdit* txtVoltLow() const { return txtVoltLow_; }
    QLineEdit* txtLinearizeMax() const { return txtLinMax_; }
    QLineEdit* txtLinearizeMin() const { return txtLinMin_; }
    QLineEdit* txtVtoDRate() const { return txtRate_; }
    QLineEdit* txtDecimalPlace() const { return txtDecimal_; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmAV88"); }
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Build();
    void Load();
    void ShowChannel(int ch);
    // Checks the shown channel and stores it into the working copy; false
    // (with the refusal shown) when an entry is refused.
    bool CheckAndStoreChannel();
    void tbsChannels_CurrentChanged(int index);
    void cmbRange_Click();
    void UpdateConversionBoxes();

    CAV88* device_;
    std::array<AV88Channel, CAV88::kChannels> channels_{};
    int shownChannel_ = 0;
    bool switchingBack_ = false;

    QComboBox* cmbUnitNo_ = nullptr;
    QComboBox* cmbTriggerChannel_ = nullptr;
    QTabBar* tbsChannels_ = nullptr;
    QCheckBox* chkUse_ = nullptr;
    QComboBox* cmbRange_ = nullptr;
    std::array<QRadioButton*, 2> optType_{};
    QLineEdit* txtHoleValue_ = nullptr;
    QLineEdit* txtVoltHigh_ = nullptr;
    QLineEdit* txtVoltLow_ = nullptr;
    QLineEdit* txtLinMax_ = nullptr;
    QLineEdit* txtLinMin_ = nullptr;
    QLineEdit* txtRate_ = nullptr;
    QLineEdit* txtDecimal_ = nullptr;
};

}  // namespace orv::ui

#pragma once
// "DV-660の詳細設定": the unit number of the DV-660 digital unit, and a note
// of how its sixteen lines are used.
#include <QString>

#include "SetupDialog.h"

class QComboBox;

namespace orv {
class CTUSB16DIF;
}

namespace orv::ui {

class frmTUSB16DIF : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmTUSB16DIF(CTUSB16DIF* device, QWidget* parent = nullptr);

    QComboBox* cmbUnitNo() const { return cmbUnitNo_; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmTUSB16DIF"); }

  private:
    CTUSB16DIF* device_;
    QComboBox* cmbUnitNo_ = nullptr;
};

}  // namespace orv::ui

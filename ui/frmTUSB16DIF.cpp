/*
 * Dialog that edits one setting of a CTUSB16DIF device, its unit number 0 to 15, through a combo
 * box; the note below it is fixed text. Choosing a number that differs from the device's current
 * one marks the dialog changed. SaveToDevice writes the chosen index back once the input check
 * passes.
 */
#include "frmTUSB16DIF.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CTUSB16DIF.h"
#include "QtCommon.h"

namespace orv::ui {

frmTUSB16DIF::frmTUSB16DIF(CTUSB16DIF* device, QWidget* parent)
    : SetupDialog(parent), device_(device) {
    setObjectName("frmTUSB16DIF");
    setWindowTitle(QStringLiteral("DV-660の詳細設定"));

    cmbUnitNo_ = new QComboBox(this);
    cmbUnitNo_->setObjectName("cmbUnitNo");
    // Item i shows the number i, so the current index is the unit number itself. The change
    // handler and SaveToDevice both rely on this.
    for (int i = 0; i < 16; ++i)
        cmbUnitNo_->addItem(QString::number(i));
    auto* unit = new QHBoxLayout;
    unit->addWidget(new QLabel(QStringLiteral("Unit No "), this));
    unit->addWidget(cmbUnitNo_);
    unit->addStretch();
    auto* note = new QLabel(QStringLiteral("本アプリケーションでは、\n"
                                           "　下位8点(0-7)を出力\n"
                                           "　上位8点(8-15)を入力\n"
                                           "に固定して利用しています。"),
                            this);
    note->setObjectName("lblNote");

    QPushButton* save = MakeSaveButton();
    save->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(MakeCancelButton());
    auto* main = new QVBoxLayout(this);
    main->addLayout(unit);
    main->addWidget(note);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    loading_ = true;
    SelectComboByText(cmbUnitNo_, QString::number(device_->UnitNo()));
    loading_ = false;
    connect(cmbUnitNo_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i != device_->UnitNo()) SetChanged();
    });
}

bool frmTUSB16DIF::SaveToDevice() {
    // When the input check refuses the entry, the device stays unchanged and false is returned.
    if (CheckInputControl(cmbUnitNo_, 3)) return false;
    device_->SetUnitNo(cmbUnitNo_->currentIndex());
    return true;
}

}  // namespace orv::ui

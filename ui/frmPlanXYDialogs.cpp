/*
 * Builds the two option dialogs of the index plan window and the save/cancel row they share.
 * frmPlanXYOption loads each axis offset from the plan into a right-aligned box, flags a change
 * only when a finished edit differs from the plan's value, and on save checks both boxes before
 * writing either offset back. frmPlanExcelDetail checks the radio button matching the mode it was
 * given and, on save, copies the checked index into mExcelDisplayMode for the caller to read. Both
 * dialogs hand the save to SetupDialog::cmdSave_Click through the row from SaveCancelRow.
 */
#include "frmPlanXYDialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <string>

#include "CPlanXY.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModPlan.h"
#include "QtCommon.h"
#include "Record.h"

namespace orv::ui {

namespace {

// Text that ParseNumber rejects yields 0 rather than an error, so such a box compares against the
// plan, and is saved, as 0.
double TextValue(const QLineEdit* box) {
    double v = 0;
    return ParseNumber(box->text().trimmed().toStdString(), v) ? v : 0;
}

}  // namespace

// The buttons are parented to the dialog, so Qt owns them; the caller must add the returned
// layout. Save is the default button, so Enter runs cmdSave_Click, while cancel rejects without
// saving.
QHBoxLayout* SaveCancelRow(SetupDialog* dialog) {
    auto* save = new QPushButton(QStringLiteral("設定(&S)"), dialog);
    save->setObjectName("cmdSave");
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), dialog);
    cancel->setObjectName("cmdCancel");
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->cmdSave_Click(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(save);
    row->addWidget(cancel);
    return row;
}

frmPlanXYOption::frmPlanXYOption(CPlanXY* plan, QWidget* parent)
    : SetupDialog(parent), mobjPlan_(plan) {
    setObjectName("frmPlanXYOption");
    setWindowTitle(QStringLiteral("計測オプション"));
    auto* frame = new QGroupBox(QStringLiteral("計測開始位置のオフセット値"), this);
    auto* g = new QGridLayout(frame);
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        lblOffset_[k] = new QLabel(i == 0 ? QStringLiteral("X軸 ") : QStringLiteral("Y軸 "), frame);
        lblOffset_[k]->setObjectName(QStringLiteral("lblOffset_%1").arg(i));
        txtOffset_[k] = MakeEntry(frame, i == 0 ? "txtOffset_0" : "txtOffset_1", 0, 0);
        txtOffset_[k]->setAlignment(Qt::AlignRight);
        auto* unit = new QLabel(frame);
        unit->setObjectName(QStringLiteral("lblUnit_%1").arg(i));
        // With no plan, or no axis in that slot, the unit label stays empty.
        IAxis* axis = plan ? plan->Axis(i) : nullptr;
        if (axis) unit->setText(QString::fromStdString(axis->Unit()));
        g->addWidget(lblOffset_[k], i, 0);
        g->addWidget(txtOffset_[k], i, 1);
        g->addWidget(unit, i, 2);
        if (plan) txtOffset_[k]->setText(QString::fromStdString(FormatNumber(plan->Offset(i))));
        connect(txtOffset_[k], &QLineEdit::editingFinished, this, [this, i] {
            // The box is compared with the plan rather than with its previous text, so typing the
            // stored value back in does not count as an edit; "1.50" against a stored 1.5 parses
            // equal.
            if (mobjPlan_ && TextValue(txtOffset_[static_cast<size_t>(i)]) != mobjPlan_->Offset(i))
                SetChanged();
        });
    }
    g->addWidget(new QLabel(QStringLiteral("計測を開始する前に上記の値だけ移動します。"), frame), 2,
                 0, 1, 3);
    auto* main = new QVBoxLayout(this);
    main->addWidget(frame);
    main->addLayout(SaveCancelRow(this));
    main->setSizeConstraint(QLayout::SetFixedSize);
}

// False keeps the dialog open. The first loop only checks, and the second only writes, so a
// refused Y box leaves the X offset unchanged as well.
bool frmPlanXYOption::SaveToDevice() {
    if (!mobjPlan_) return true;
    for (int i = 0; i < 2; ++i) {
        QLineEdit* box = txtOffset_[static_cast<size_t>(i)];
        // A true result means the box was refused.
        if (CheckInputControl(box, 1)) return false;
        if (IAxis* axis = mobjPlan_->Axis(i)) {
            std::string text = box->text().trimmed().toStdString();
            // The text is put back into the box whether or not it was accepted, so any change
            // ConfirmOffsetValue makes to it is shown; the row's label is passed for its messages.
            const bool ok = ConfirmOffsetValue(
                axis, text, lblOffset_[static_cast<size_t>(i)]->text().toStdString());
            box->setText(QString::fromStdString(text));
            if (!ok) {
                box->setFocus();
                return false;
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        mobjPlan_->SetOffset(i, TextValue(txtOffset_[static_cast<size_t>(i)]));
    return true;
}

// A mode outside 0 to 2 leaves no button checked; the stored mode then stays as given unless the
// user picks one.
frmPlanExcelDetail::frmPlanExcelDetail(int32_t mode, QWidget* parent)
    : SetupDialog(parent), mExcelDisplayMode(mode) {
    setObjectName("frmPlanExcelDetail");
    setWindowTitle(QStringLiteral("Excel表示の詳細設定"));
    auto* frame = new QGroupBox(QStringLiteral("計測実行中の動作"), this);
    auto* l = new QVBoxLayout(frame);
    const QString texts[3] = {
        QStringLiteral("通常のサイズで実行し、現在位置に合わせスクロールする。"),
        QStringLiteral("通常のサイズで実行し、スクロールしない。"),
        QStringLiteral("最小化して計測を実行し、計測終了後に元のサイズに戻す。")};
    for (int i = 0; i < 3; ++i) {
        const size_t k = static_cast<size_t>(i);
        opt_[k] = new QRadioButton(texts[i], frame);
        opt_[k]->setObjectName(QStringLiteral("optExcelDisplay_%1").arg(i));
        l->addWidget(opt_[k]);
        if (i == mode) opt_[k]->setChecked(true);
        connect(opt_[k], &QRadioButton::clicked, this, [this] { SetChanged(); });
    }
    auto* main = new QVBoxLayout(this);
    main->addWidget(frame);
    main->addLayout(SaveCancelRow(this));
    main->setSizeConstraint(QLayout::SetFixedSize);
}

// If no button is checked, mExcelDisplayMode keeps the mode the dialog opened with.
bool frmPlanExcelDetail::SaveToDevice() {
    for (int i = 0; i < 3; ++i)
        if (opt_[static_cast<size_t>(i)]->isChecked()) mExcelDisplayMode = i;
    return true;
}

}  // namespace orv::ui

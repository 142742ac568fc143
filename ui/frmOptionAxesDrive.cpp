/*
 * A modal dialog that sets the drive direction of two axes for the drive buttons and two for the
 * drive pad. Each of the four pairs holds two exclusive checkable buttons. Press checks one of
 * them and labels it "+", and labels the other "-". LoadFromTables chooses each pair from the
 * DirectionButtonF and DirectionKeyF strings. cmdSave_Click writes button 0's text to the forward
 * table and button 1's to the backward one. changed_ and saving_ decide whether done() and
 * closeEvent ask before discarding edits.
 */
#include "frmOptionAxesDrive.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CSystem.h"
#include "ModCommon.h"

namespace orv::ui {

namespace {

// These indexes point into pairs_ and kPairNames. They also match the order of the direction
// tables in LoadFromTables and cmdSave_Click.
enum PairIndex { kButtonAxes1 = 0, kButtonAxes2 = 1, kKeyAxes1 = 2, kKeyAxes2 = 3 };

const char* const kPairNames[4] = {"optButtonAxes1", "optButtonAxes2", "optKeyAxes1",
                                   "optKeyAxes2"};

// A fixed-size toggle with a doubled, bold font for its "+" or "-" label.
QPushButton* MakeToggle(QWidget* parent, const QString& name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setAutoDefault(false);
    QFont f = b->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    b->setFont(f);
    b->setFixedSize(48, 40);
    return b;
}

}  // namespace

frmOptionAxesDrive::frmOptionAxesDrive(QWidget* parent) : QDialog(parent) {
    setObjectName("frmOptionAxesDrive");
    setWindowTitle(QStringLiteral("駆動オプション"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    // Each pair gets an exclusive group with ids 0 and 1. A click goes through Press and marks the
    // dialog changed, even when it hits the button that was already chosen.
    for (int p = 0; p < 4; ++p) {
        auto* group = new QButtonGroup(this);
        group->setExclusive(true);
        for (int i = 0; i < 2; ++i) {
            pairs_[p].button[i] =
                MakeToggle(this, QStringLiteral("%1_%2").arg(kPairNames[p]).arg(i));
            group->addButton(pairs_[p].button[i], i);
            connect(pairs_[p].button[i], &QPushButton::clicked, this, [this, p, i] {
                Press(p, i);
                changed_ = true;
            });
        }
    }

    // Side-by-side pairs: index 1 left, index 0 right. Stacked pairs: the
    // buttons pair has index 0 on top, the keys pair index 1 on top.
    auto sideBySide = [](Pair& pr) {
        auto* l = new QHBoxLayout;
        l->addWidget(pr.button[1]);
        l->addWidget(pr.button[0]);
        return l;
    };
    auto stacked = [](QPushButton* top, QPushButton* bottom) {
        auto* l = new QVBoxLayout;
        l->addWidget(top);
        l->addWidget(bottom);
        return l;
    };
    auto frame = [this](const char* name, const QString& title, QLayout* row, QLayout* column) {
        auto* box = new QGroupBox(title, this);
        box->setObjectName(name);
        auto* l = new QHBoxLayout(box);
        l->addLayout(row);
        l->addSpacing(16);
        l->addLayout(column);
        return box;
    };
    auto* fraButton =
        frame("fraButton", QStringLiteral("駆動ボタンの方向"), sideBySide(pairs_[kButtonAxes1]),
              stacked(pairs_[kButtonAxes2].button[0], pairs_[kButtonAxes2].button[1]));
    auto* fraKey =
        frame("fraKey", QStringLiteral("駆動パッドの方向"), sideBySide(pairs_[kKeyAxes1]),
              stacked(pairs_[kKeyAxes2].button[1], pairs_[kKeyAxes2].button[0]));

    auto* label1 =
        new QLabel(QStringLiteral("【注意】この設定は本アプリケーション全体に影響します。"), this);
    label1->setObjectName("Label1");

    auto* cmdSave = new QPushButton(QStringLiteral("設定(&S)"), this);
    cmdSave->setObjectName("cmdSave");
    cmdSave->setDefault(true);
    auto* cmdCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* frames = new QHBoxLayout;
    frames->addWidget(fraButton);
    frames->addWidget(fraKey);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(frames);
    main->addWidget(label1);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    LoadFromTables();
}

// The pressed button becomes "+" and the other "-". For example, Press(p, 1) shows button 0 as "-"
// and button 1 as "+". So button 0 reads "+" exactly when index 0 is chosen.
void frmOptionAxesDrive::Press(int pair, int index) {
    Pair& pr = pairs_[pair];
    pr.button[index]->setChecked(true);
    pr.button[0]->setText(index == 0 ? "+" : "-");
    pr.button[1]->setText(index == 0 ? "-" : "+");
}

void frmOptionAxesDrive::LoadFromTables() {
    const std::string* forward[4] = {&DirectionButtonF[0], &DirectionButtonF[1], &DirectionKeyF[0],
                                     &DirectionKeyF[1]};
    for (int p = 0; p < 4; ++p)
        Press(p, *forward[p] == "+" ? 0 : 1);
    changed_ = false;
}

void frmOptionAxesDrive::cmdSave_Click() {
    try {
        std::string* forward[4] = {&DirectionButtonF[0], &DirectionButtonF[1], &DirectionKeyF[0],
                                   &DirectionKeyF[1]};
        std::string* backward[4] = {&DirectionButtonB[0], &DirectionButtonB[1], &DirectionKeyB[0],
                                    &DirectionKeyB[1]};
        // Forward and backward get the two buttons' texts, so they always carry opposite signs.
        for (int p = 0; p < 4; ++p) {
            *forward[p] = pairs_[p].button[0]->text().toStdString();
            *backward[p] = pairs_[p].button[1]->text().toStdString();
        }
        changed_ = false;
        // saving_ is set around accept(), so done() closes without asking to discard.
        saving_ = true;
        accept();
        saving_ = false;
    } catch (const std::exception& e) {
        ShowProgramError("frmOptionAxesDrive cmdSave_Click", &e);
    }
}

// Asks only when a pair was changed. Any answer other than OK keeps the dialog open.
bool frmOptionAxesDrive::MayLeave() {
    if (!changed_) return true;
    return ConfirmDiscardChanges() == MsgResult::OK;
}

void frmOptionAxesDrive::done(int result) {
    // Cancel and Esc reach this too, so every exit except a save checks for changes first.
    if (!saving_ && !MayLeave()) return;
    QDialog::done(result);
}

void frmOptionAxesDrive::closeEvent(QCloseEvent* event) {
    // Refusing to discard ignores the close, and the window stays open.
    if (!MayLeave()) {
        event->ignore();
        return;
    }
    changed_ = false;  // asked once; done() must not ask again
    QDialog::closeEvent(event);
}

}  // namespace orv::ui

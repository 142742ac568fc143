/*
 * Builds the hand-drive group box of one axis and hands each of its controls to a drive helper,
 * which gives them their behaviour. The constructor makes every control, names it from the panel
 * index, places it in a three-row grid and leaves the whole panel disabled. Bind later ties the
 * controls to one axis of a QtControlAxis, and SetControlsEnabled turns the panel on or off. The
 * panel keeps no drive state: the directions reach the helper through lambdas that read the button
 * tables when they are called.
 */
#include "AxisDrivePanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "CSystem.h"
#include "OrvIcons.h"
#include "QtControlAxis.h"
#include "SetupDialog.h"

namespace orv::ui {

namespace {

// A picture-only button drawn with 24-pixel icons; with NoFocus, a click leaves the keyboard focus
// where it was.
QToolButton* ImageButton(QWidget* parent, const QString& name, const QString& picture) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(Picture(picture));
    b->setIconSize(QSize(24, 24));
    b->setFocusPolicy(Qt::NoFocus);  // the drive keys stay with the window
    return b;
}

}  // namespace

// The index i is built into every object name: panel 1 gives cmdBlockMove_2 and _3, and cmdMoveF_4
// to cmdMoveF_7.
AxisDrivePanel::AxisDrivePanel(int i, bool vertical, const QString& title, QWidget* parent)
    : QGroupBox(title, parent) {
    setObjectName(QStringLiteral("fraAxis_%1").arg(i));
    lblPosition = new QLabel(this);
    lblPosition->setObjectName(QStringLiteral("lblPosition_%1").arg(i));
    lblPosition->setFrameShape(QFrame::Panel);
    lblPosition->setFrameShadow(QFrame::Sunken);
    lblPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont big = lblPosition->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    lblPosition->setFont(big);
    // Sized to the widest position text at the enlarged font, so the grid does not shift as the
    // digits change.
    lblPosition->setMinimumWidth(QFontMetrics(big).horizontalAdvance("-0000000.000000"));
    lblUnit = new QLabel(this);
    lblUnit->setObjectName(QStringLiteral("lblUnit_%1").arg(i));
    lblUnit->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("μmmm")));
    cmdReset = new QPushButton(QStringLiteral("座標値クリア"), this);
    cmdReset->setObjectName(QStringLiteral("cmdReset_%1").arg(i));
    cmdReturnR = new QPushButton(QStringLiteral("座標0に戻る"), this);
    cmdReturnR->setObjectName(QStringLiteral("cmdReturnR_%1").arg(i));
    // These buttons never act as the default button and take focus only when clicked, so Enter in
    // the window does not press them.
    for (QPushButton* b : {cmdReset, cmdReturnR}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::ClickFocus);
    }
    cmdReturnH = ImageButton(this, QStringLiteral("cmdReturnH_%1").arg(i), "Home");
    cmdStop = ImageButton(this, QStringLiteral("cmdStop_%1").arg(i), "Stop");
    cmdBlockMove[0] =
        ImageButton(this, QStringLiteral("cmdBlockMove_%1").arg(2 * i), "MoveBlockLeft");
    cmdBlockMove[1] =
        ImageButton(this, QStringLiteral("cmdBlockMove_%1").arg(2 * i + 1), "MoveBlockRight");
    txtBlockMoveSize = MakeEntry(this, "", 0, 7);
    txtBlockMoveSize->setObjectName(QStringLiteral("txtBlockMoveSize_%1").arg(i));
    txtBlockMoveSize->setAlignment(Qt::AlignRight);
    // Nine digit widths plus 12 pixels for the frame.
    txtBlockMoveSize->setFixedWidth(fontMetrics().horizontalAdvance('0') * 9 + 12);
    // Row 0 holds the position (six columns), the unit, stop and home; row 1 holds block left, the
    // size box, block right, clear and return to 0; row 2 holds the jogs.
    auto* g = new QGridLayout(this);
    g->addWidget(lblPosition, 0, 0, 1, 6);
    g->addWidget(lblUnit, 0, 6);
    g->addWidget(cmdStop, 0, 7);
    g->addWidget(cmdReturnH, 0, 8);
    g->addWidget(cmdBlockMove[0], 1, 0);
    g->addWidget(txtBlockMoveSize, 1, 1, 1, 2);
    g->addWidget(cmdBlockMove[1], 1, 3);
    g->addWidget(cmdReset, 1, 4, 1, 3);
    g->addWidget(cmdReturnR, 1, 7, 1, 2);
    // Jogs: forward on the left (across) or on top (up and down).
    const QString f = vertical ? "MoveUp" : "MoveLeft";
    const QString b = vertical ? "MoveDown" : "MoveRight";
    // Speed s = 0 is the slowest: its F button sits in column 3 and its B button in column 5, so
    // the speeds grow outward and column 4 stays empty. With s = 3, F lands in column 0 and B in
    // column 8, using the pictures MoveLeft4 and MoveRight4.
    for (int s = 0; s < 4; ++s) {
        const int n = 4 * i + s;
        cmdMoveF[static_cast<size_t>(s)] =
            ImageButton(this, QStringLiteral("cmdMoveF_%1").arg(n), f + QString::number(s + 1));
        cmdMoveB[static_cast<size_t>(s)] =
            ImageButton(this, QStringLiteral("cmdMoveB_%1").arg(n), b + QString::number(s + 1));
        g->addWidget(cmdMoveF[static_cast<size_t>(s)], 2, 3 - s);
        g->addWidget(cmdMoveB[static_cast<size_t>(s)], 2, 5 + s);
    }
    // Disabled until the window enables the panel.
    SetControlsEnabled(false);
}

void AxisDrivePanel::SetControlsEnabled(bool on) {
    // findChildren searches all descendants, not only the direct children, so the group box itself
    // keeps its own enabled state.
    for (QWidget* w : findChildren<QWidget*>())
        w->setEnabled(on);
}

void AxisDrivePanel::Bind(QtControlAxis& drive, int axis, int entry) {
    // entry indexes DirectionButtonF and DirectionButtonB. Each lambda captures only that index
    // and reads the table whenever it is called, so later changes to the tables are seen.
    const auto e = static_cast<size_t>(entry);
    for (int s = 0; s < 4; ++s) {
        drive.BindJog(cmdMoveF[static_cast<size_t>(s)], axis, s,
                      [e] { return DirectionButtonF[e]; });
        drive.BindJog(cmdMoveB[static_cast<size_t>(s)], axis, s,
                      [e] { return DirectionButtonB[e]; });
    }
    drive.BindBlockMove(cmdBlockMove[0], axis, [e] { return DirectionButtonF[e]; });
    drive.BindBlockMove(cmdBlockMove[1], axis, [e] { return DirectionButtonB[e]; });
    drive.BindBlockSize(txtBlockMoveSize, axis);
    drive.BindHome(cmdReturnH, axis);
    drive.BindReturnZero(cmdReturnR, axis);
    drive.BindReset(cmdReset, axis);
    drive.BindStop(cmdStop, axis);
}

}  // namespace orv::ui

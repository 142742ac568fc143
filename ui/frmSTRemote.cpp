/*
 * Builds the hand-drive window around one QtControlAxis helper. The constructor lays out the jog
 * cross and the two axis panels, fills the controller list from the device registry and calls
 * Bind, which replaces the helper and wires every control to it. Choosing another controller in
 * the list looks it up by its registry key and binds again. Shift- and Ctrl-key presses anywhere
 * in the window reach the helper through the event filter, and closing is refused while the bound
 * controller reports busy.
 */
#include "frmSTRemote.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "CDevices.h"
#include "CSystem.h"
#include "Globals.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "OrvIcons.h"
#include "QtCommon.h"
#include "QtControlAxis.h"

namespace orv::ui {

namespace {

// Icon-only button with a fixed 28×28 icon from Picture(picture), so the jog loop's "MoveLeft"
// plus 1..4 picks one image per speed.
QToolButton* ImageButton(QWidget* parent, const QString& name, const QString& picture) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(Picture(picture));
    b->setIconSize(QSize(28, 28));
    b->setAutoRaise(false);
    return b;
}

QString ControllerCaption(const IDevice& d) {
    return QString::fromStdString(d.ConnectPort() + " - " + d.Name());
}

// Gives the number of a registry key that starts with "Dev", so "Dev12" gives 12. Any other key
// gives -1, as does one whose rest std::stoi cannot read, such as plain "Dev". std::stoi reads
// only a leading number, so "Dev7x" gives 7.
int32_t KeyNumber(const std::string& key) {
    try {
        return key.rfind("Dev", 0) == 0 ? std::stoi(key.substr(3)) : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

frmSTRemote::frmSTRemote(IStageController* controller, QWidget* parent)
    : QDialog(parent), mobjST_(controller) {
    setObjectName("frmSTRemote");
    setWindowTitle(QStringLiteral("手動駆動"));
    setWindowIcon(Picture("Orvalis"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    cmbControllers_ = new QComboBox(this);
    cmbControllers_->setObjectName("cmbControllers");
    cmbControllers_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmbControllers_->setFocusPolicy(Qt::ClickFocus);

    // The cross: axis 1 across (forward to the left), axis 2 up and down
    // (forward upwards); the slowest button of each direction sits next to
    // the centre, which holds the home return of both axes.
    auto* cross = new QGridLayout;
    cross->setSpacing(2);
    // Each speed s takes one cell further from the centre (4,4) of a 9×9 grid. For s = 3, axis 1
    // forward sits at row 4 column 0 and backward at column 8, and axis 2 forward sits at row 0
    // column 4 and backward at row 8.
    for (int s = 0; s < 4; ++s) {
        const QString n = QString::number(s + 1);
        jogF_[0][s] = ImageButton(this, QStringLiteral("cmdJogF_0_%1").arg(s), "MoveLeft" + n);
        jogB_[0][s] = ImageButton(this, QStringLiteral("cmdJogB_0_%1").arg(s), "MoveRight" + n);
        jogF_[1][s] = ImageButton(this, QStringLiteral("cmdJogF_1_%1").arg(s), "MoveUp" + n);
        jogB_[1][s] = ImageButton(this, QStringLiteral("cmdJogB_1_%1").arg(s), "MoveDown" + n);
        cross->addWidget(jogF_[0][s], 4, 3 - s);
        cross->addWidget(jogB_[0][s], 4, 5 + s);
        cross->addWidget(jogF_[1][s], 3 - s, 4);
        cross->addWidget(jogB_[1][s], 5 + s, 4);
    }
    homeAll_ = ImageButton(this, "cmdHomeAll", "Home");
    homeAll_->setToolTip(QStringLiteral("両軸機械原点復帰"));
    cross->addWidget(homeAll_, 4, 4);

    auto* panels = new QVBoxLayout;
    // One panel per axis: a = 0 is titled X and a = 1 is titled Y. Bind hands these labels and
    // block-size boxes to the helper in that order.
    for (int a = 0; a < 2; ++a) {
        auto* box = new QGroupBox(a == 0 ? QStringLiteral("X軸") : QStringLiteral("Y軸"), this);
        box->setObjectName(QStringLiteral("fraAxis_%1").arg(a));
        lblPosition_[a] = new QLabel(box);
        lblPosition_[a]->setObjectName(QStringLiteral("lblPosition_%1").arg(a));
        lblPosition_[a]->setFrameShape(QFrame::Panel);
        lblPosition_[a]->setFrameShadow(QFrame::Sunken);
        lblPosition_[a]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont big = lblPosition_[a]->font();
        big.setPointSizeF(big.pointSizeF() * 1.5);
        lblPosition_[a]->setFont(big);
        // Wide enough for a sign, seven integer digits and six decimals in the enlarged font.
        lblPosition_[a]->setMinimumWidth(QFontMetrics(big).horizontalAdvance("-0000000.000000"));
        lblUnit_[a] = new QLabel(box);
        lblUnit_[a]->setObjectName(QStringLiteral("lblUnit_%1").arg(a));
        lblUnit_[a]->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("μmmm")));
        stop_[a] = ImageButton(box, QStringLiteral("cmdStop_%1").arg(a), "Stop");
        home_[a] = ImageButton(box, QStringLiteral("cmdHome_%1").arg(a), "Home");
        blockF_[a] = ImageButton(box, QStringLiteral("cmdBlockF_%1").arg(a), "MoveBlockLeft");
        blockB_[a] = ImageButton(box, QStringLiteral("cmdBlockB_%1").arg(a), "MoveBlockRight");
        txtBlockSize_[a] = new QLineEdit(box);
        txtBlockSize_[a]->setObjectName(QStringLiteral("txtBlockSize_%1").arg(a));
        txtBlockSize_[a]->setMaxLength(7);
        txtBlockSize_[a]->setAlignment(Qt::AlignRight);
        // Nine digit widths plus 12 pixels, for the seven characters the box accepts.
        txtBlockSize_[a]->setFixedWidth(fontMetrics().horizontalAdvance('0') * 9 + 12);
        InstallKeyFilter(txtBlockSize_[a], 0);
        clear_[a] = new QPushButton(QStringLiteral("座標値クリア"), box);
        clear_[a]->setObjectName(QStringLiteral("cmdClear_%1").arg(a));
        zero_[a] = new QPushButton(QStringLiteral("座標値0に戻る"), box);
        zero_[a]->setObjectName(QStringLiteral("cmdZero_%1").arg(a));
        for (QPushButton* b : {clear_[a], zero_[a]}) {
            b->setAutoDefault(false);
            b->setFocusPolicy(Qt::ClickFocus);
        }

        auto* g = new QGridLayout(box);
        g->addWidget(lblPosition_[a], 0, 0, 1, 3);
        g->addWidget(lblUnit_[a], 0, 3);
        g->addWidget(stop_[a], 0, 4);
        g->addWidget(home_[a], 0, 5);
        g->addWidget(blockF_[a], 1, 0);
        g->addWidget(txtBlockSize_[a], 1, 1);
        g->addWidget(blockB_[a], 1, 2);
        g->addWidget(clear_[a], 1, 3, 1, 2);
        g->addWidget(zero_[a], 1, 5);
        panels->addWidget(box);
    }
    for (auto* b : findChildren<QToolButton*>())
        b->setFocusPolicy(Qt::NoFocus);  // keys stay with the window's drive keyboard

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("コントローラ "), this));
    top->addWidget(cmbControllers_, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(cross);
    body->addSpacing(12);
    body->addLayout(panels);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(body);
    main->setSizeConstraint(QLayout::SetFixedSize);

    // Every connected controller of the registry, by port and name.
    int selected = -1;
    // The passed controller is selected by identity. When it is not among the enabled controllers,
    // selected stays -1 and the list shows no entry, yet Bind below still drives that controller.
    // Each entry stores its key number, which cmbControllers_Click turns back into the key.
    if (CDevices* reg = gobjDevices()) {
        for (const auto& d : reg->GetEnableDevicesCollection(kDeviceTypeController)) {
            if (dynamic_cast<IStageController*>(d.get()) == controller)
                selected = cmbControllers_->count();
            cmbControllers_->addItem(ControllerCaption(*d), KeyNumber(d->Key()));
        }
    }
    {
        // The selection is set under a signal blocker and the change signal is connected only
        // afterwards, so building the list never runs cmbControllers_Click. Bind is called
        // directly with the constructor's controller.
        const QSignalBlocker quiet(cmbControllers_);
        cmbControllers_->setCurrentIndex(selected);
    }
    connect(cmbControllers_, &QComboBox::currentIndexChanged, this,
            [this](int i) { cmbControllers_Click(i); });
    Bind();
    // The drive keys act wherever the focus is (the window previews them).
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

// Only presses and releases held with Shift or Ctrl go to the window's own handlers. If the helper
// takes the key, the event is consumed, so the focused widget, a block-size box for example, never
// sees it. Plain keys reach the widget as usual.
bool frmSTRemote::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
            if (event->type() == QEvent::KeyPress) {
                keyPressEvent(key);
            } else {
                keyReleaseEvent(key);
            }
            if (key->isAccepted()) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The controller is not owned here, so only the pointer is dropped.
frmSTRemote::~frmSTRemote() {
    delete drive_;  // stops a jog that is still running
    drive_ = nullptr;
    mobjST_ = nullptr;
}

// The controller pointer is cleared first. An index of -1, no registry, or a key that is not a
// stage controller therefore all leave no controller, and Bind disables every control. The key is
// rebuilt from the stored number, so 12 gives "Dev12".
void frmSTRemote::cmbControllers_Click(int index) {
    try {
        mobjST_ = nullptr;
        if (index >= 0)
            if (CDevices* reg = gobjDevices()) {
                auto d = reg->GetDevice("Dev" +
                                        std::to_string(cmbControllers_->itemData(index).toInt()));
                mobjST_ = dynamic_cast<IStageController*>(d.get());
            }
        Bind();
    } catch (const std::exception& e) {
        ShowProgramError("frmSTRemote cmbControllers_Click", &e);
    }
}

// Each call discards the previous helper and builds a fresh one for mobjST_, which may be null. It
// then binds every control to its axis index and, for jogs, its speed index.
void frmSTRemote::Bind() {
    delete drive_;
    drive_ = new QtControlAxis(this);
    drive_->Initiate(mobjST_, lblPosition_[0], lblPosition_[1], lblUnit_[0], lblUnit_[1],
                     txtBlockSize_[0], txtBlockSize_[1]);
    for (int a = 0; a < 2; ++a) {
        for (int s = 0; s < 4; ++s) {
            // The direction lambdas read DirectionButtonF and DirectionButtonB when they are
            // called, not now, so later changes to those tables take effect without rebinding.
            drive_->BindJog(jogF_[a][s], a, s, [a] { return DirectionButtonF[a]; });
            drive_->BindJog(jogB_[a][s], a, s, [a] { return DirectionButtonB[a]; });
        }
        drive_->BindBlockMove(blockF_[a], a, [a] { return DirectionButtonF[a]; });
        drive_->BindBlockMove(blockB_[a], a, [a] { return DirectionButtonB[a]; });
        drive_->BindBlockSize(txtBlockSize_[a], a);
        drive_->BindHome(home_[a], a);
        drive_->BindReturnZero(zero_[a], a);
        drive_->BindReset(clear_[a], a);
        drive_->BindStop(stop_[a], a);
    }
    drive_->BindHomeAll(homeAll_);
    drive_->SetKeyDirections([](int a) { return DirectionKeyF[a]; },
                             [](int a) { return DirectionKeyB[a]; });

    // The controls work only on a connected controller.
    const bool on = mobjST_ != nullptr && mobjST_->Enabled();
    for (int a = 0; a < 2; ++a) {
        for (int s = 0; s < 4; ++s) {
            jogF_[a][s]->setEnabled(on);
            jogB_[a][s]->setEnabled(on);
        }
        for (QWidget* w : {static_cast<QWidget*>(blockF_[a]), static_cast<QWidget*>(blockB_[a]),
                           static_cast<QWidget*>(home_[a]), static_cast<QWidget*>(stop_[a]),
                           static_cast<QWidget*>(clear_[a]), static_cast<QWidget*>(zero_[a]),
                           static_cast<QWidget*>(txtBlockSize_[a])})
            w->setEnabled(on);
    }
    homeAll_->setEnabled(on);
    // The position is shown first. With no usable controller both labels are then cleared, so they
    // stay blank instead of keeping an old reading.
    drive_->Control().ShowPosition();
    if (!on)
        for (int a = 0; a < 2; ++a)
            lblPosition_[a]->clear();
}

// A key the helper handles is accepted and stops here. Any other key is marked ignored and goes on
// to QDialog's own handling, such as Escape. After an exception the error is shown and the key
// goes no further.
void frmSTRemote::keyPressEvent(QKeyEvent* event) {
    try {
        if (drive_ && drive_->HandleKeyPress(event)) {
            event->accept();
            return;
        }
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError("frmSTRemote Form_KeyDown", &e);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Release counterpart of keyPressEvent, with the same accept, pass-on and error paths.
void frmSTRemote::keyReleaseEvent(QKeyEvent* event) {
    try {
        if (drive_ && drive_->HandleKeyRelease(event)) {
            event->accept();
            return;
        }
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError("frmSTRemote Form_KeyUp", &e);
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void frmSTRemote::done(int result) {
    // A moving stage keeps its window: its stop buttons are here.
    try {
        // With no controller or a disabled one, the close goes ahead. It also goes ahead when the
        // busy query throws, because the exception is swallowed.
        if (mobjST_ && mobjST_->Enabled() && mobjST_->IsBusy()) return;
    } catch (...) {
    }
    QDialog::done(result);
}

}  // namespace orv::ui

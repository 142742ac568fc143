/*
 * Builds the operation window for a manual plan: a tab bar, two columns of two drive panels each,
 * and the output and back buttons. ShowGroup maps the chosen tab onto plan axes 1 to 4 or 5 to 8,
 * and each time it replaces the QtControlAxis drive helper and binds the panels to it. Key presses
 * and releases anywhere in the window reach that helper first through the event filter. done()
 * keeps the window open while the helper reports a moving axis; otherwise it drops the helper,
 * forgets the plan and shows the calling form again.
 */
#include "frmPlanManulControl.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>

#include "AxisDrivePanel.h"
#include "CPlanManual.h"
#include "CSystem.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "OrvIcons.h"
#include "QtControlAxis.h"
#include "Record.h"
#include "UiServices.h"

namespace orv::ui {

namespace {

// The window drives at most two groups of four; further axes are still
// written by the output button.
constexpr int kGroups = 2;

// A missing axis gives an empty caption, so a panel pair with one unused axis still gets its label
// text.
std::string CaptionOf(IAxis* axis) {
    return axis ? AxisCaption(*axis) : std::string();
}

}  // namespace

frmPlanManulControl::frmPlanManulControl(CPlanManual* plan, QWidget* callForm)
    : QDialog(nullptr), mobjPlan(plan), mCallForm(callForm) {
    setObjectName("frmPlanManulControl");
    // With no plan the window takes the measuring title and has no axes.
    const bool teaching = plan && plan->IsTeaching();
    setWindowTitle(teaching ? QStringLiteral("ティーチング操作画面")
                            : QStringLiteral("マニュアル・ポジション操作画面"));
    setWindowIcon(Picture("Orvalis"));
    // Fixed size, no task bar entry of its own.
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // The dialog deletes itself once closed, so any holder must keep a guarded pointer to it and
    // not a plain one.
    setAttribute(Qt::WA_DeleteOnClose);

    tbsAxesGroup_ = new QTabBar(this);
    tbsAxesGroup_->setObjectName("tbsAxesGroup");
    tbsAxesGroup_->setFocusPolicy(Qt::NoFocus);
    tbsAxesGroup_->setExpanding(false);
    tbsAxesGroup_->addTab(QStringLiteral("第１グループ"));

    auto* pairs = new QHBoxLayout;
    for (int k = 0; k < 2; ++k) {
        auto* column = new QVBoxLayout;
        lblAxisNames_[static_cast<size_t>(k)] = new QLabel(this);
        lblAxisNames_[static_cast<size_t>(k)]->setObjectName(
            QStringLiteral("lblAxisNames_%1").arg(k));
        column->addWidget(lblAxisNames_[static_cast<size_t>(k)]);
        for (int p = 2 * k; p < 2 * k + 2; ++p) {
            // Even panels drive across, odd ones up and down.
            panel_[static_cast<size_t>(p)] = new AxisDrivePanel(
                p, p % 2 == 1, p % 2 == 0 ? QStringLiteral("横軸") : QStringLiteral("縦軸"), this);
            column->addWidget(panel_[static_cast<size_t>(p)]);
        }
        column->addStretch(1);
        pairs->addLayout(column);
    }

    cmdFetchData_ = new QPushButton(QStringLiteral("出力(&O)"), this);
    cmdFetchData_->setObjectName("cmdFetchData");
    cmdFetchData_->setMinimumHeight(40);
    cmdFetchData_->setAutoDefault(false);
    cmdExit_ = new QPushButton(QStringLiteral("戻る(&X)"), this);
    cmdExit_->setObjectName("cmdExit");
    cmdExit_->setMinimumHeight(40);
    cmdExit_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdFetchData_, 2);
    buttons->addStretch(1);
    buttons->addWidget(cmdExit_, 2);
    buttons->addStretch(1);

    auto* main = new QVBoxLayout(this);
    main->addWidget(tbsAxesGroup_);
    main->addLayout(pairs);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    connect(cmdFetchData_, &QPushButton::clicked, this, [this] { cmdFetchData_Click(); });
    connect(cmdExit_, &QPushButton::clicked, this, [this] { reject(); });

    const int axes = plan ? plan->AxesCount() : 0;
    // Three or four axes keep all four panels; only a plan of at most two hides the second pair.
    if (axes <= 2) {
        // One pair: the window narrows to it.
        panel_[2]->hide();
        panel_[3]->hide();
        lblAxisNames_[1]->hide();
    }
    // More than four axes add the second tab; kGroups caps the window at two tabs.
    if (axes > 4) tbsAxesGroup_->addTab(QStringLiteral("第２グループ"));
    // The group is shown before currentChanged is connected, so adding the tabs above cannot call
    // ShowGroup early. The tab index is 0-based and the group 1-based.
    ShowGroup(1);
    connect(tbsAxesGroup_, &QTabBar::currentChanged, this, [this](int i) { ShowGroup(i + 1); });

    // The drive keys act wherever the focus is: the window previews them.
    installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    adjustSize();
    // Centered on the primary screen's free area, using the size adjustSize has just fixed.
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmPlanManulControl::~frmPlanManulControl() {
    // DropDrive runs again here because a dialog that is deleted without going through done() may
    // still hold its helper.
    DropDrive();  // stops a jog that is still running
}

void frmPlanManulControl::DropDrive() {
    // Cleared first: the window's event filter must not reach a drive
    // helper that is being destroyed.
    QtControlAxis* old = drive_;
    drive_ = nullptr;
    delete old;
}

// Each call rebuilds the drive helper for the group. Any group number is clamped into 1..kGroups,
// so 0 shows group 1 and 3 shows group 2.
void frmPlanManulControl::ShowGroup(int group) {
    try {
        group = std::clamp(group, 1, kGroups);
        group_ = group;
        // The old helper goes first, stopping its jog, before a new one takes over the same
        // panels.
        DropDrive();
        drive_ = new QtControlAxis(this);
        const int count = mobjPlan ? mobjPlan->AxesCount() : 0;
        drive_->InitiateAxesCount(count);
        std::array<IAxis*, kPanels> axes{};
        for (int p = 0; p < kPanels; ++p) {
            const auto k = static_cast<size_t>(p);
            AxisDrivePanel* panel = panel_[k];
            // For example, group 2, panel 3 gives n = 4·1 + 3 + 1 = 8. Numbers above the plan's
            // count leave the panel without an axis.
            const int n = 4 * (group - 1) + p + 1;  // 1-based in the plan
            IAxis* axis = mobjPlan && n <= count ? mobjPlan->Axes(n) : nullptr;
            axes[k] = axis;
            // A panel can be driven only when its axis has a parent controller and that controller
            // is enabled.
            const bool on = axis && axis->Parent() && axis->Parent()->Enabled();
            panel->setTitle(QString::fromStdString(axis ? axis->Name() : std::string()));
            if (axis) {
                drive_->InitiateAxis(p, axis, panel->lblPosition, panel->lblUnit,
                                     panel->txtBlockMoveSize);
            } else {
                panel->lblPosition->clear();
                panel->lblUnit->clear();
                panel->txtBlockMoveSize->clear();
            }
            panel->SetControlsEnabled(on);
            // The last argument is p % 2, so within each pair the even panel is bound as 0 and the
            // odd panel as 1.
            panel->Bind(*drive_, p, p % 2);
            if (on)
                panel->lblPosition->setText(
                    QString::fromStdString(FormatNumber(axis->GetPositionByUnit())));
        }
        drive_->SetKeyDirections([](int a) { return DirectionKeyF[static_cast<size_t>(a)]; },
                                 [](int a) { return DirectionKeyB[static_cast<size_t>(a)]; });
        for (int k = 0; k < 2; ++k)
            lblAxisNames_[static_cast<size_t>(k)]->setText(QString::fromStdString(
                "横軸：" + CaptionOf(axes[static_cast<size_t>(2 * k)]) + "\n縦軸：" +
                CaptionOf(axes[static_cast<size_t>(2 * k + 1)])));
        if (tbsAxesGroup_->currentIndex() != group - 1) {
            // Blocked, so this change of tab by the code does not call ShowGroup again through
            // currentChanged.
            const QSignalBlocker quiet(tbsAxesGroup_);
            tbsAxesGroup_->setCurrentIndex(group - 1);
        }
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManulControl tbsAxesGroup_Click", &e);
    }
}

// Returns false when there is no plan, when FetchData fails (its ErrMsg is shown as a warning), or
// when an exception was shown.
bool frmPlanManulControl::cmdFetchData_Click() {
    try {
        if (!mobjPlan) return false;
        if (mobjPlan->FetchData()) return true;
        Ui().MessageBox(mobjPlan->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManulControl cmdFetchData_Click", &e);
    }
    return false;
}

// Every way of closing ends up here: the back button's reject(), Escape, and the title bar close.
// Returning without calling QDialog::done keeps the window open.
void frmPlanManulControl::done(int result) {
    try {
        // A moving stage keeps its window: its stop buttons are here.
        if (drive_ && drive_->Control().IsExistMoveAxis()) return;
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManulControl Form_QueryUnload", &e);
        // An error while asking about moving axes also keeps the window open.
        return;
    }
    DropDrive();
    mobjPlan = nullptr;
    // mCallForm is a QPointer, so a calling form that is already gone is skipped.
    if (mCallForm) mCallForm->show();
    QDialog::done(result);
}

bool frmPlanManulControl::eventFilter(QObject* watched, QEvent* event) {
    try {
        const QEvent::Type type = event->type();
        // When PreviewKey takes the key, the event is consumed and goes no further. After an
        // exception the key is swallowed as well.
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && drive_ &&
            drive_->PreviewKey(event))
            return true;
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManulControl Form_KeyDown", &e);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace orv::ui

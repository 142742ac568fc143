/*
 * Runs the manual position measurement window. It lists the axes and meters the plan uses, holds
 * an output frame, and has start, remote-drive and back buttons. SetObject binds the window to a
 * CPlanManual, and each handler returns early or stays disabled until one is bound. Show first
 * switches between measuring and teaching mode, then refills both lists from the plan. The add and
 * remove buttons change the plan and its list together. Start checks the plan, opens its data
 * sheet, then hides this window behind a frmPlanManulControl.
 */
#include "frmPlanManual.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "CPlanManual.h"
#include "CSystem.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "ModMain.h"
#include "ModPlan.h"
#include "OrvIcons.h"
#include "PlanStart.h"
#include "PlanWindowBase.h"
#include "UiServices.h"
#include "frmChoiceLists.h"
#include "frmPlanManulControl.h"

namespace orv::ui {

namespace {

// Extended selection lets several rows be removed with one press of 削除; the 320 minimum width
// keeps long captions readable.
QListWidget* MakeList(QWidget* parent, const char* name) {
    auto* l = new QListWidget(parent);
    l->setObjectName(name);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setMinimumWidth(320);
    return l;
}

// With autoDefault off, a focused button does not become the default button that Enter would
// press.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// Removes the selected rows from the last to the first, telling remove the
// 1-based position of each before it goes.
void RemoveSelected(QListWidget* list, const std::function<void(int32_t)>& remove) {
    // Walking from the last row down means removing a row never shifts rows not yet visited: with
    // 0-based rows 1 and 3 selected, remove(4) runs, then remove(2). The 1-based row only matches
    // the plan's position while the list rows follow the plan's order.
    for (int row = list->count() - 1; row >= 0; --row) {
        if (!list->item(row)->isSelected()) continue;
        // The plan is told before the row goes, so it still sees the position the row had.
        remove(row + 1);
        delete list->takeItem(row);
    }
}

}  // namespace

frmPlanManual::frmPlanManual(QWidget* parent)
    : PlanWindowBase("frmPlanManual", QStringLiteral("マニュアル・ポジション計測"), parent) {
    BuildControls();
    InstallKeyPreview();
}

// Deletes the control window if one is still held; deleting a null pointer does nothing.
frmPlanManual::~frmPlanManual() {
    delete control_.data();
}

void frmPlanManual::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // ---- axes ----
    auto* axesLabel = new QLabel(QStringLiteral(" 使用する軸 "), central);
    axesLabel->setObjectName("Label1_0");
    lstAxes_ = MakeList(central, "lstAxes");
    cmdAxes_[0] = MakeButton(central, "cmdAxes_0", QStringLiteral("追加"));
    cmdAxes_[1] = MakeButton(central, "cmdAxes_1", QStringLiteral("削除"));
    auto* axesButtons = new QVBoxLayout;
    axesButtons->addWidget(cmdAxes_[0]);
    axesButtons->addWidget(cmdAxes_[1]);
    axesButtons->addStretch(1);
    auto* axes = new QGridLayout;
    axes->addWidget(axesLabel, 0, 0);
    axes->addWidget(lstAxes_, 1, 0);
    axes->addLayout(axesButtons, 1, 1);

    // ---- meters ----
    fraMeter_ = new QGroupBox(central);
    fraMeter_->setObjectName("fraMeter");
    fraMeter_->setFlat(true);
    auto* metersLabel = new QLabel(QStringLiteral(" 使用する計測器 "), fraMeter_);
    metersLabel->setObjectName("Label1_2");
    lstMTs_ = MakeList(fraMeter_, "lstMTs");
    lstMTs_->setMaximumHeight(110);
    cmdMTs_[0] = MakeButton(fraMeter_, "cmdMTs_0", QStringLiteral("追加"));
    cmdMTs_[1] = MakeButton(fraMeter_, "cmdMTs_1", QStringLiteral("削除"));
    auto* meterButtons = new QVBoxLayout;
    meterButtons->addWidget(cmdMTs_[0]);
    meterButtons->addWidget(cmdMTs_[1]);
    meterButtons->addStretch(1);
    auto* meters = new QGridLayout(fraMeter_);
    meters->setContentsMargins(0, 0, 0, 0);
    meters->addWidget(metersLabel, 0, 0);
    meters->addWidget(lstMTs_, 1, 0);
    meters->addLayout(meterButtons, 1, 1);

    // ---- output ----
    output_ = new PlanOutputFrame(central, PlanOutputFrame::Outputs::WorkbookOnly);
    // An output change can make the plan ready or not ready, so the start button is checked again.
    connect(output_, &PlanOutputFrame::Changed, this,
            [this] { Handle(" fraOutput_Changed", [&] { UpdateButtons(); }); });

    // ---- start ----
    cmdStart_ = new QPushButton(Picture("Measre"), QStringLiteral("計測開始(&S)"), central);
    cmdStart_->setObjectName("cmdStart");
    cmdStart_->setIconSize(QSize(24, 24));
    cmdStart_->setMinimumHeight(40);
    cmdStart_->setAutoDefault(false);
    cmdRemote_ = new QPushButton(Picture("Remote"), QString(), central);
    cmdRemote_->setObjectName("cmdRemote");
    cmdRemote_->setIconSize(QSize(28, 28));
    cmdRemote_->setMinimumHeight(40);
    cmdRemote_->setToolTip(QStringLiteral("手動駆動"));
    cmdRemote_->setAutoDefault(false);
    cmdExit_ = MakeButton(central, "cmdExit", QStringLiteral("戻る(&X)"));
    cmdExit_->setMinimumHeight(40);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cmdRemote_);
    bottom->addStretch(1);
    bottom->addWidget(cmdStart_, 2);
    bottom->addWidget(cmdExit_, 1);

    auto* body = new QVBoxLayout(central);
    body->addLayout(axes);
    body->addWidget(fraMeter_);
    body->addWidget(output_);
    body->addSpacing(8);
    body->addLayout(bottom);
    // The fixed size constraint makes the window take the layout's size hint, so hiding fraMeter_
    // for teaching shrinks the window.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Index 0 is 追加 and index 1 is 削除; each pair shares one handler, which branches on that index.
    for (int i = 0; i < 2; ++i) {
        connect(cmdAxes_[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { Handle(" cmdAxes_Click", [&] { cmdAxes_Click(i); }); });
        connect(cmdMTs_[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { Handle(" cmdMTs_Click", [&] { cmdMTs_Click(i); }); });
    }
    connect(lstAxes_, &QListWidget::itemSelectionChanged, this,
            [this] { Handle(" lstAxes_Click", [&] { UpdateButtons(); }); });
    connect(lstMTs_, &QListWidget::itemSelectionChanged, this,
            [this] { Handle(" lstMTs_Click", [&] { UpdateButtons(); }); });
    connect(cmdRemote_, &QPushButton::clicked, this,
            [this] { Handle(" cmdRemote_Click", [&] { cmdRemote_Click(); }); });
    connect(cmdStart_, &QPushButton::clicked, this,
            [this] { Handle(" cmdStart_Click", [&] { cmdStart_Click(); }); });
    connect(cmdExit_, &QPushButton::clicked, this, [this] { close(); });

    BuildMenus(true, QStringLiteral("名前を付けて保存(&A)..."));
    // The measuring options have nothing to set for this plan.
    if (auto* option = menuBar()->findChild<QMenu*>("mnuOption"))
        option->menuAction()->setVisible(false);
}

void frmPlanManual::SetObject(IObject* obj) {
    // An object that is not a CPlanManual leaves mobjPlan null, and the output frame then stays
    // unbound.
    mobjPlan = dynamic_cast<CPlanManual*>(obj);
    if (mobjPlan) output_->Bind(PlanOutputs::Of(mobjPlan));
}

void frmPlanManual::ApplyMode() {
    const bool teaching = mobjPlan && mobjPlan->IsTeaching();
    setWindowTitle(teaching ? QStringLiteral("ティーチング")
                            : QStringLiteral("マニュアル・ポジション計測"));
    cmdStart_->setText(teaching ? QStringLiteral("ティーチング開始(&S)")
                                : QStringLiteral("計測開始(&S)"));
    // The menu bar is hidden while teaching, so saving and the other menus are not offered in that
    // mode.
    menuBar()->setVisible(!teaching);
    // Teaching reads no meter: the output moves up and the window shrinks.
    fraMeter_->setVisible(!teaching);
}

void frmPlanManual::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        // The mode is applied before the lists are filled. adjustSize runs after show so the size
        // fits whichever frames are visible, and the window is centered only after that.
        ApplyMode();
        ShowSettings();
    });
    show();
    adjustSize();
    CenterOnScreen();
}

void frmPlanManual::ShowSettings() {
    try {
        // Both lists are cleared first, even with no plan, so calling this again rebuilds them and
        // adds no duplicate rows.
        lstAxes_->clear();
        lstMTs_->clear();
        if (mobjPlan) {
            for (int32_t i = 1; i <= mobjPlan->AxesCount(); ++i)
                if (IAxis* a = mobjPlan->Axes(i))
                    lstAxes_->addItem(QString::fromStdString(AxisCaption(*a)));
            for (int32_t i = 1; i <= mobjPlan->MetersCount(); ++i)
                if (auto* dev = As<IDevice>(mobjPlan->Meters(i)))
                    lstMTs_->addItem(QString::fromStdString(DeviceCaption(*dev)));
            output_->ShowSettings();
        }
    } catch (const std::exception& e) {
        // Errors are only reported here, and UpdateButtons still runs so the buttons match
        // whatever got listed.
        ShowProgramError("frmPlanManual ShowSettings", &e);
    }
    UpdateButtons();
}

void frmPlanManual::UpdateButtons() {
    ShowStartState(*this, cmdStart_, mobjPlan && mobjPlan->IsReady());
    // Remote drive uses the first axis's parent controller, so it needs at least one axis.
    cmdRemote_->setEnabled(mobjPlan && mobjPlan->AxesCount() > 0);
    // Removing needs a selected row; an empty list disables it too.
    cmdAxes_[1]->setEnabled(lstAxes_->count() > 0 && !lstAxes_->selectedItems().isEmpty());
    cmdMTs_[1]->setEnabled(lstMTs_->count() > 0 && !lstMTs_->selectedItems().isEmpty());
}

void frmPlanManual::cmdAxes_Click(int index) {
    if (!mobjPlan) return;
    if (index == 0) {
        // exec shows the choice window modally, so the selection is complete when it returns.
        frmAxesList choice(this);
        choice.mobjPlan = mobjPlan;
        choice.CallForm = this;
        choice.exec();
        // A row is added only for an axis AxesAdd accepts, which keeps the list in the plan's
        // order.
        for (IAxis* a : choice.SelectedAxes())
            if (mobjPlan->AxesAdd(RegistryAxis(a)))
                lstAxes_->addItem(QString::fromStdString(AxisCaption(*a)));
    } else {
        RemoveSelected(lstAxes_, [this](int32_t n) { mobjPlan->AxesRemove(n); });
    }
    UpdateButtons();
}

void frmPlanManual::cmdMTs_Click(int index) {
    if (!mobjPlan) return;
    if (index == 0) {
        frmMetersList choice(this);
        choice.mobjPlan = mobjPlan;
        choice.CallForm = this;
        choice.exec();
        // dynamic_pointer_cast gives null for a device that is not an IMeter, and that null is
        // what MetersAdd receives.
        for (const auto& d : choice.SelectedDevices())
            if (mobjPlan->MetersAdd(std::dynamic_pointer_cast<IMeter>(d)))
                lstMTs_->addItem(QString::fromStdString(DeviceCaption(*d)));
    } else {
        RemoveSelected(lstMTs_, [this](int32_t n) { mobjPlan->MetersRemove(n); });
    }
    UpdateButtons();
}

void frmPlanManual::cmdRemote_Click() {
    // With no first axis, or a parent that is not an IDevice, nothing opens and the lists are not
    // refreshed.
    IAxis* first = mobjPlan ? mobjPlan->Axes(1) : nullptr;
    auto* controller = first ? As<IDevice>(first->Parent()) : nullptr;
    if (!controller) return;
    if (auto form = controller->CreateRemoteForm()) form->Show(true);
    // The remote form is shown modally, so this refresh runs after it closes.
    ShowSettings();  // positions and connections may have changed
}

bool frmPlanManual::cmdStart_Click() {
    // A control_ that is already set means a run window is open, so a second start is refused.
    if (!mobjPlan || control_) return false;
    // The plan's checks, the same that ORV3T --run makes.
    if (!ConfirmStart(*mobjPlan, nullptr, [this] { ShowSettings(); })) return false;
    // A failed OpenDataSheet shows a warning only when ErrMsg has text; an empty message means
    // nothing more is said.
    if (!mobjPlan->OpenDataSheet()) {
        // A refused output has already said why.
        if (!mobjPlan->ErrMsg().empty())
            Ui().MessageBox(mobjPlan->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
        return false;
    }
    // The control window is a child of this window, and this one is hidden while the control
    // window runs.
    control_ = new frmPlanManulControl(mobjPlan, this);
    hide();
    control_->show();
    return true;
}

}  // namespace orv::ui

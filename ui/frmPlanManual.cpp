#include "frmPlanManual.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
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
#include "PlanWindowBase.h"
#include "QtUiServices.h"
#include "PlanStart.h"
#include "UiServices.h"
#include "frmChoiceLists.h"
#include "frmPlanManulControl.h"

namespace orv::ui {

namespace {

QListWidget* MakeList(QWidget* parent, const char* name) {
    auto* l = new QListWidget(parent);
    l->setObjectName(name);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setMinimumWidth(320);
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// Removes the selected rows from the last to the first, telling remove the
// 1-based position of each before it goes.
void RemoveSelected(QListWidget* list, const std::function<void(int32_t)>& remove) {
    for (int row = list->count() - 1; row >= 0; --row) {
        if (!list->item(row)->isSelected()) continue;
        remove(row + 1);
        delete list->takeItem(row);
    }
}

}  // namespace

frmPlanManual::frmPlanManual(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmPlanManual");
    setWindowTitle(QStringLiteral("マニュアル・ポジション計測"));
    setWindowIcon(Picture("Orvalis"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    KeepFromMinimising(this);
    BuildControls();
    // F5 and F6 act wherever the focus is: the window previews them.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

frmPlanManual::~frmPlanManual() {
    delete control_.data();
}

void frmPlanManual::Handle(const char* handler, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        ShowProgramError(std::string("frmPlanManual") + handler, &e);
    } catch (...) {
        ShowProgramError(std::string("frmPlanManual") + handler, nullptr);
    }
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
    auto* fraOutput = new QGroupBox(central);
    fraOutput->setObjectName("fraOutput");
    fraOutput->setFlat(true);
    auto* outputLabel = new QLabel(QStringLiteral(" 出力先 "), fraOutput);
    outputLabel->setObjectName("Label1_1");
    lblExcelFileName_ = new QLabel(fraOutput);
    lblExcelFileName_->setObjectName("lblExcelFileName");
    lblExcelFileName_->setFrameShape(QFrame::Panel);
    lblExcelFileName_->setFrameShadow(QFrame::Sunken);
    lblExcelFileName_->setMinimumWidth(320);
    lblExcelFileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* newBook = MakeButton(fraOutput, "cmdExcelNewBook", QStringLiteral("新規ブック(&N)"));
    auto* oldBook = MakeButton(fraOutput, "cmdExcelFileName", QStringLiteral("既存ブック(&B)"));
    auto* output = new QGridLayout(fraOutput);
    output->setContentsMargins(0, 0, 0, 0);
    output->addWidget(outputLabel, 0, 0);
    output->addWidget(lblExcelFileName_, 1, 0, 1, 3);
    output->addWidget(newBook, 2, 1);
    output->addWidget(oldBook, 2, 2);
    output->setColumnStretch(0, 1);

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
    body->addWidget(fraOutput);
    body->addSpacing(8);
    body->addLayout(bottom);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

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
    connect(newBook, &QPushButton::clicked, this,
            [this] { Handle(" cmdExcelNewBook_Click", [&] { cmdExcelNewBook_Click(); }); });
    connect(oldBook, &QPushButton::clicked, this,
            [this] { Handle(" cmdExcelFileName_Click", [&] { cmdExcelFileName_Click(); }); });
    connect(cmdRemote_, &QPushButton::clicked, this,
            [this] { Handle(" cmdRemote_Click", [&] { cmdRemote_Click(); }); });
    connect(cmdStart_, &QPushButton::clicked, this,
            [this] { Handle(" cmdStart_Click", [&] { cmdStart_Click(); }); });
    connect(cmdExit_, &QPushButton::clicked, this, [this] { close(); });

    // ---- menus ----
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->setObjectName("mnuFile");
    mnuFile_ = file->menuAction();
    QAction* save = file->addAction(QStringLiteral("上書き保存(&S)"));
    save->setObjectName("mnuFileSave");
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction* saveAs = file->addAction(QStringLiteral("名前を付けて保存(&A)..."));
    saveAs->setObjectName("mnuFileSaveAs");
    file->addSeparator();
    QAction* closeAction = file->addAction(QStringLiteral("閉じる(&X)"));
    closeAction->setObjectName("mnuFileClose");
    connect(save, &QAction::triggered, this,
            [this] { Handle(" mnuFileSave_Click", [&] { SaveSetup(false); }); });
    connect(saveAs, &QAction::triggered, this,
            [this] { Handle(" mnuFileSaveAs_Click", [&] { SaveSetup(true); }); });
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    // The measuring options have nothing to set for this plan yet.
    QMenu* option = menuBar()->addMenu(QStringLiteral("オプション(&O)"));
    option->setObjectName("mnuOption");
    option->addAction(QStringLiteral("計測オプション(&M)..."))->setObjectName("mnuOptionMeasure");
    option->menuAction()->setVisible(false);
}

void frmPlanManual::SetObject(IObject* obj) {
    mobjPlan = dynamic_cast<CPlanManual*>(obj);
}

void frmPlanManual::ApplyMode() {
    const bool teaching = mobjPlan && mobjPlan->IsTeaching();
    setWindowTitle(teaching ? QStringLiteral("ティーチング")
                            : QStringLiteral("マニュアル・ポジション計測"));
    cmdStart_->setText(teaching ? QStringLiteral("ティーチング開始(&S)")
                                : QStringLiteral("計測開始(&S)"));
    mnuFile_->setVisible(!teaching);
    menuBar()->setVisible(!teaching);
    // Teaching reads no meter: the output moves up and the window shrinks.
    fraMeter_->setVisible(!teaching);
}

void frmPlanManual::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        ApplyMode();
        ShowSettings();
    });
    show();
    adjustSize();
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmPlanManual::ShowSettings() {
    try {
        lstAxes_->clear();
        lstMTs_->clear();
        if (mobjPlan) {
            for (int32_t i = 1; i <= mobjPlan->AxesCount(); ++i)
                if (IAxis* a = mobjPlan->Axes(i))
                    lstAxes_->addItem(QString::fromStdString(AxisCaption(*a)));
            for (int32_t i = 1; i <= mobjPlan->MetersCount(); ++i)
                if (auto* dev = As<IDevice>(mobjPlan->Meters(i)))
                    lstMTs_->addItem(QString::fromStdString(DeviceCaption(*dev)));
            lblExcelFileName_->setText(QString::fromStdString(mobjPlan->ExcelFileName()));
        }
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManual ShowSettings", &e);
    }
    UpdateButtons();
}

void frmPlanManual::UpdateButtons() {
    ShowStartState(*this, cmdStart_, mobjPlan && mobjPlan->IsReady());
    cmdRemote_->setEnabled(mobjPlan && mobjPlan->AxesCount() > 0);
    cmdAxes_[1]->setEnabled(lstAxes_->count() > 0 && !lstAxes_->selectedItems().isEmpty());
    cmdMTs_[1]->setEnabled(lstMTs_->count() > 0 && !lstMTs_->selectedItems().isEmpty());
}

void frmPlanManual::cmdAxes_Click(int index) {
    if (!mobjPlan) return;
    if (index == 0) {
        frmAxesList choice(this);
        choice.mobjPlan = mobjPlan;
        choice.CallForm = this;
        choice.exec();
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
        for (const auto& d : choice.SelectedDevices())
            if (mobjPlan->MetersAdd(std::dynamic_pointer_cast<IMeter>(d)))
                lstMTs_->addItem(QString::fromStdString(DeviceCaption(*d)));
    } else {
        RemoveSelected(lstMTs_, [this](int32_t n) { mobjPlan->MetersRemove(n); });
    }
    UpdateButtons();
}

void frmPlanManual::cmdExcelNewBook_Click() {
    if (!mobjPlan) return;
    mobjPlan->SetExcelFileName(kNewBookMarker);
    lblExcelFileName_->setText(QString::fromStdString(kNewBookMarker));
    UpdateButtons();
}

void frmPlanManual::cmdExcelFileName_Click() {
    if (!mobjPlan) return;
    const std::string name = GetExcelFileName(mobjPlan->ExcelFileName());
    if (!name.empty()) {
        mobjPlan->SetExcelFileName(name);
        lblExcelFileName_->setText(QString::fromStdString(name));
    }
    UpdateButtons();
}

void frmPlanManual::cmdRemote_Click() {
    IAxis* first = mobjPlan ? mobjPlan->Axes(1) : nullptr;
    auto* controller = first ? As<IDevice>(first->Parent()) : nullptr;
    if (!controller) return;
    if (auto form = controller->CreateRemoteForm()) form->Show(true);
    ShowSettings();  // positions and connections may have changed
}

bool frmPlanManual::cmdStart_Click() {
    if (!mobjPlan || control_) return false;
    // The plan's checks, the same that ORV3T --run makes.
    StartIssue stop;
    if (!ResolveStart(*mobjPlan, {}, stop)) return false;
    if (!mobjPlan->OpenDataSheet()) {
        // A refused output has already said why.
        if (!mobjPlan->ErrMsg().empty())
            Ui().MessageBox(mobjPlan->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
        return false;
    }
    control_ = new frmPlanManulControl(mobjPlan, this);
    hide();
    control_->show();
    return true;
}

void frmPlanManual::closeEvent(QCloseEvent* event) {
    try {
        // Unsaved settings: Yes saves (a failed save keeps the window), No
        // closes, Cancel stays.
        if (!ConfirmSaveChanges()) {
            event->ignore();
            return;
        }
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanManual Form_QueryUnload", &e);
    }
    event->accept();
}

bool frmPlanManual::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F5 || key->key() == Qt::Key_F6) {
            keyPressEvent(key);
            if (key->isAccepted()) return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmPlanManual::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    if (plain && event->key() == Qt::Key_F5) {
        event->accept();
        if (cmdStart_->isEnabled()) Handle(" cmdStart_Click", [&] { cmdStart_Click(); });
        return;
    }
    if (plain && event->key() == Qt::Key_F6) {
        event->accept();
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

}  // namespace orv::ui

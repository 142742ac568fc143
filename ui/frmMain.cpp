/*
 * Main window of the device set-up program. It draws the registered devices as a picture of a PC
 * wired to device slots, with two stage labels beside each stage controller, and has a side panel
 * for the connection test, adding devices and choosing the measuring plan. The system object
 * gobjSystem and its device registry hold the state; RefreshDevicePicture and RefreshPlanArea read
 * it back into the widgets and into the per-slot SlotView values that DevicePicture paints from.
 * Each user action runs inside Handle, which turns exceptions into program-error messages, and
 * most handlers end by calling one or both refreshes. Opening a plan or teaching window minimises
 * and disables this window until that window is destroyed.
 */
#include "frmMain.h"

#include "WorkbookWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "CDevices.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ClassTable.h"
#include "Forms.h"
#include "IPlan.h"
#include "ModCommon.h"
#include "ModMain.h"
#include "OrvIcons.h"
#include "OsServices.h"
#include "Paths.h"
#include "UiServices.h"
#include "frmOptionAxesDrive.h"

namespace orv::ui {

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that window;
// Instance() returns it, so it is null before construction and after destruction.
frmMain* gMainWindow = nullptr;

// A function-local static, so the setter exists before any window does; it stays empty until
// SetTeachingModeSetter is called, and teaching then reports the window as unavailable.
std::function<bool(IPlan&)>& TeachingModeSetter() {
    static std::function<bool(IPlan&)> setter;
    return setter;
}

// Parallel to kPlanCaptions: index i is both the radio button and menu entry i and the plan class
// that ChoosePlanType selects.
const char* const kPlanClasses[4] = {"CPlanManual", "CPlanXY", "CPlanXYAD", "CPlanExcel"};
const char* const kPlanCaptions[4] = {"マニュアル・ポジション計測", "インデックス・ポジション計測",
                                      "高速インデックス・ポジション計測", "Excelポジション計測"};
// Stage label text for an axis with no stage, or when the controller has no stage catalogue.
const char* const kNotChosen = "(未選択)";
const char* const kCaptionConnectTest = "接続テスト(&C)";
const char* const kCaptionConnectOK = "接続完了(&C)";
const char* const kScribeProgram = "OrvScribe";
const char* const kChartProgram = "OrvChart";

// Picture geometry (pixels inside picDevices).
constexpr int kPcX = 12, kPcSize = 64;
// Each slot takes kSlotPitch pixels vertically, starting kSlotTop pixels down; kIcon is the side
// of the square device button.
constexpr int kSlotX = 190, kSlotTop = 8, kSlotPitch = 84, kIcon = 48;
constexpr int kStageX = 300, kStageWidth = 210, kStageHeight = 22;
constexpr int kAreaWidth = kStageX + kStageWidth + 10;
// Grows with the slot count: 8 + kSlots × 84 + 4 pixels. The width is 300 + 210 + 10 = 520.
constexpr int kAreaHeight = kSlotTop + frmMain::kSlots * kSlotPitch + 4;

// Slot geometry, e.g. slot 1: top 8 + 84 = 92, icon top 108, icon centre 108 + 24 = 132, where the
// cable lines end.
int SlotTop(int i) {
    return kSlotTop + i * kSlotPitch;
}
int IconTop(int i) {
    return SlotTop(i) + 16;
}
int SlotCentre(int i) {
    return IconTop(i) + kIcon / 2;
}
// The PC picture is centred vertically on the whole area, so every cable fans out from one point.
int PcCentre() {
    return kAreaHeight / 2;
}

// Short conversions between std::string and QString, used wherever registry text meets widgets.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QString& s) {
    return s.toStdString();
}

// Hourglass for one blocking command; back to normal however it ends. The
// window also takes no commands meanwhile: device waits let window events
// run, and a click then (a deletion, another test) must not reach a registry
// that is being walked.
class WaitPointer {
  public:
    // The window is disabled only when it was enabled, so a nested WaitPointer leaves re-enabling
    // to the outer one.
    explicit WaitPointer(QWidget* window) : window_(window) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (window_->isEnabled()) {
            window_->setEnabled(false);
            disabled_ = true;
        }
    }
    // window_ is a QPointer, so a window deleted during the wait is not touched; the override
    // cursor is restored in every case.
    ~WaitPointer() {
        if (disabled_ && window_) window_->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    WaitPointer(const WaitPointer&) = delete;
    WaitPointer& operator=(const WaitPointer&) = delete;

  private:
    QPointer<QWidget> window_;
    bool disabled_ = false;
};

// Null when the system object does not exist yet, and every caller has to check for that.
CDevices* Registry() {
    return gobjSystem ? &gobjSystem->Devices() : nullptr;
}

// Window slots count from 0 and registry positions from 1, hence the +1; a negative slot (no
// selection) yields null.
std::shared_ptr<IDevice> DeviceInSlot(int slot) {
    CDevices* reg = Registry();
    if (!reg || slot < 0) return nullptr;
    return reg->GetDevice(slot + 1);
}

}  // namespace

// The drawing area: the connector lines are painted here, the pictures and
// labels are child widgets placed on it.
class DevicePicture : public QWidget {
  public:
    // The fixed size follows the slot geometry constants, so the child widgets placed by
    // BuildPicture always fit.
    DevicePicture(frmMain* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setObjectName("picDevices");
        setFixedSize(kAreaWidth, kAreaHeight);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xfa, 0xfb, 0xfc));
        setPalette(p);
    }

  protected:
    // Paints only from SlotView, which RefreshDevicePicture and ColourLines keep current; call
    // update() after changing it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The cables start at the right edge of the PC picture.
        const int fromX = kPcX + kPcSize;
        for (int i = 0; i < frmMain::kSlots; ++i) {
            const auto& s = owner_->Slot(i);
            if (s.linesVisible) {
                // lineDevice and lineDevice2: a two-wire cable from the PC to the slot.
                p.setPen(QPen(owner_->LineColor(i), 2));
                for (int off : {-3, 3})
                    p.drawLine(fromX, PcCentre() + off, kSlotX - 4, SlotCentre(i) + off);
            }
            if (s.stageLineVisible) {
                // lineStage: from the controller to its two stage labels.
                const int x1 = kSlotX + kIcon + 4, x2 = kStageX - 6;
                // top and bottom are the vertical middles of the two stage labels: for slot 0, 8 +
                // 14 + 11 = 33 and 33 + 22 + 6 = 61, matching BuildPicture's placement of the
                // second label 28 pixels lower.
                const int top = SlotTop(i) + 14 + kStageHeight / 2;
                const int bottom = top + kStageHeight + 6;
                p.setPen(QPen(QColor(0x5d, 0x68, 0x78), 1.5));
                p.drawLine(x1, SlotCentre(i), x2, SlotCentre(i));
                p.drawLine(x2, top, x2, bottom);
                p.drawLine(x2, top, kStageX, top);
                p.drawLine(x2, bottom, kStageX, bottom);
            }
        }
    }

  private:
    frmMain* owner_;
};

// Registers the function that puts a manual plan into teaching mode; it must return true for
// mnuToolTeaching_Click to open the window.
void SetTeachingModeSetter(std::function<bool(IPlan& plan)> setter) {
    TeachingModeSetter() = std::move(setter);
}

// Every event entry point runs through here so that no exception leaves a Qt slot. The handler
// names begin with a space, so the report reads "frmMain cmdConnectTest_Click".
template <class F>
void frmMain::Handle(const char* handler, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        ShowProgramError(std::string("frmMain ") + handler, &e);
    } catch (...) {
        ShowProgramError(std::string("frmMain ") + handler, nullptr);
    }
}

// Null outside the window's lifetime, see gMainWindow.
frmMain* frmMain::Instance() {
    return gMainWindow;
}

// The global pointer is set first because the builders and refreshes below may already reach code
// that asks for Instance().
frmMain::frmMain(QWidget* parent) : QMainWindow(parent) {
    gMainWindow = this;
    setObjectName("frmMain");
    setWindowTitle(QStringLiteral("Orvalis"));
    setWindowIcon(Picture("Orvalis"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    lblConfigFileName_ = new QLabel(central);
    lblConfigFileName_->setObjectName("lblConfigFileName");
    lblConfigFileName_->setFrameShape(QFrame::Panel);
    lblConfigFileName_->setFrameShadow(QFrame::Sunken);
    outer->addWidget(lblConfigFileName_);

    auto* row = new QHBoxLayout;
    picDevices_ = new DevicePicture(this, central);
    BuildPicture(picDevices_);
    row->addWidget(picDevices_, 0, Qt::AlignTop);
    auto* side = new QWidget(central);
    BuildSidePanel(side);
    row->addWidget(side);
    outer->addLayout(row);
    setCentralWidget(central);
    BuildMenus();

    // Window load.
    std::vector<std::string> kinds;
    // Fills the combo with the creatable device kinds; the combo index is later passed unchanged
    // to CreateDeviceObjectByListIndex, so the order must stay as returned.
    CDevices::SetDeviceNameCombo(kinds);
    for (const auto& k : kinds)
        cmbDevices_->addItem(Q(k));
    // Nothing is shown as chosen, so picking any kind fires activated.
    cmbDevices_->setCurrentIndex(-1);
    selectedDeviceSlot_ = selectedStageLabel_ = -1;
    SetConnectButton(false);
    RefreshDevicePicture();
    // Starts with the first registered device selected, which enables the device menu entries for
    // it.
    if (Registry() && Registry()->Count() > 0) SelectSlot(0);
    RefreshPlanArea();

    // Sizing comes last, once every widget and menu exists, and the window is then locked to that
    // size.
    adjustSize();
    setFixedSize(sizeHint());
}

// The plan window is deleted here by hand, while this object still exists, rather than left to Qt.
frmMain::~frmMain() {
    if (planWidget_) {
        // Without this, destroying the plan window would fire its destroyed handler and call
        // RestoreFromPlanWindow on this half-destroyed window.
        disconnect(planWidget_, nullptr, this, nullptr);  // no restore of a window going away
        delete planWidget_.data();
    }
    planForm_.reset();
    if (gMainWindow == this) gMainWindow = nullptr;
}

// For each slot, builds the port label above the icon, the checkable icon button, the name label
// below it and two stage labels beside it; all are hidden or empty until RefreshDevicePicture
// fills them.
void frmMain::BuildPicture(QWidget* area) {
    imgPC_ = new QLabel(area);
    imgPC_->setObjectName("imgPC");
    imgPC_->setPixmap(PicturePixmap("PC", kPcSize));
    imgPC_->setGeometry(kPcX, PcCentre() - kPcSize / 2, kPcSize, kPcSize);

    for (int i = 0; i < kSlots; ++i) {
        auto* port = new QLabel(area);
        port->setObjectName(QStringLiteral("lblDevice2_%1").arg(i));
        QFont small = port->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        port->setFont(small);
        port->setStyleSheet("color: #0000ff;");
        port->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        port->setGeometry(kSlotX - 40, SlotTop(i), kIcon + 80, 16);
        lblDevice2_[static_cast<size_t>(i)] = port;

        auto* img = new QToolButton(area);
        img->setObjectName(QStringLiteral("imgDevice_%1").arg(i));
        img->setCheckable(true);
        img->setAutoRaise(true);
        img->setIconSize(QSize(kIcon - 4, kIcon - 4));
        img->setGeometry(kSlotX, IconTop(i), kIcon, kIcon);
        img->installEventFilter(this);
        imgDevice_[static_cast<size_t>(i)] = img;

        auto* name = new QLabel(area);
        name->setObjectName(QStringLiteral("lblDevice_%1").arg(i));
        name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        name->setGeometry(kSlotX - 50, IconTop(i) + kIcon, kIcon + 100, 18);
        lblDevice_[static_cast<size_t>(i)] = name;

        // Stage labels are numbered 2 × slot + axis, with axis 0 or 1, so slot 2 owns labels 4 and
        // 5; lblStage_Click and lstStages_Click rely on this numbering.
        for (int a = 0; a < 2; ++a) {
            auto* st = new QLabel(area);
            const int index = 2 * i + a;
            st->setObjectName(QStringLiteral("lblStage_%1").arg(index));
            st->setStyleSheet(
                "QLabel { background: white; border: 1px solid #8a94a3; padding-left: 4px; }");
            st->setCursor(Qt::PointingHandCursor);
            st->setGeometry(kStageX, SlotTop(i) + 14 + a * (kStageHeight + 6), kStageWidth,
                            kStageHeight);
            st->installEventFilter(this);
            lblStage_[static_cast<size_t>(index)] = st;
        }
    }

    // A pop-up of its own, so that long stage names are not cut at the edge
    // of the picture (or of the window).
    lstStages_ = new QListWidget(this);
    // As a popup it is a top-level window despite its parent, and Qt closes it when the user
    // clicks outside it.
    lstStages_->setWindowFlags(Qt::Popup);
    lstStages_->setObjectName("lstStages");
    lstStages_->setTextElideMode(Qt::ElideNone);
    lstStages_->hide();
    lstStages_->installEventFilter(this);
    // The row is resolved at click time; lstStages_Click reads the target label from
    // selectedStageLabel_.
    connect(lstStages_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { lstStages_Click(lstStages_->row(item)); });
}

// Builds the connection test button, the device-kind combo, the four plan radio buttons, the plan
// summary and the measure and quit buttons, each wired to its handler through Handle.
void frmMain::BuildSidePanel(QWidget* panel) {
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);

    cmdConnectTest_ = new QPushButton(panel);
    cmdConnectTest_->setObjectName("cmdConnectTest");
    cmdConnectTest_->setIconSize(QSize(32, 32));
    cmdConnectTest_->setMinimumHeight(44);
    connect(cmdConnectTest_, &QPushButton::clicked, this,
            [this] { Handle(" cmdConnectTest_Click", [&] { ConnectTest(); }); });
    l->addWidget(cmdConnectTest_);

    auto* addBox = new QGroupBox(QStringLiteral("機器を登録する"), panel);
    auto* addLayout = new QVBoxLayout(addBox);
    cmbDevices_ = new QComboBox(addBox);
    cmbDevices_->setObjectName("cmbDevices");
    // activated fires only on a user choice, not when the code resets the index to -1.
    connect(cmbDevices_, &QComboBox::activated, this,
            [this](int index) { Handle(" cmbDevices_Click", [&] { AddDeviceFromKind(index); }); });
    addLayout->addWidget(cmbDevices_);
    l->addWidget(addBox);

    auto* planBox = new QGroupBox(QStringLiteral("計測方法を決める"), panel);
    auto* planLayout = new QVBoxLayout(planBox);
    for (int i = 0; i < 4; ++i) {
        auto* opt = new QRadioButton(QString::fromUtf8(kPlanCaptions[i]), planBox);
        opt->setObjectName(QStringLiteral("optPlanType_%1").arg(i));
        // While RefreshPlanArea sets the buttons, settingPlanOption_ makes this return, so showing
        // the plan never re-selects it.
        connect(opt, &QRadioButton::clicked, this, [this, i] {
            if (settingPlanOption_) return;
            Handle(" optPlanType_Click", [&] { ChoosePlanType(i); });
        });
        optPlanType_[static_cast<size_t>(i)] = opt;
        planLayout->addWidget(opt);
    }
    l->addWidget(planBox);

    txtPlanInfo_ = new QPlainTextEdit(panel);
    txtPlanInfo_->setObjectName("txtPlanInfo");
    txtPlanInfo_->setReadOnly(true);
    txtPlanInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtPlanInfo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtPlanInfo_->setFixedWidth(270);
    txtPlanInfo_->setMinimumHeight(140);
    l->addWidget(txtPlanInfo_, 1);

    auto* bottom = new QHBoxLayout;
    cmdMeasure_ = new QToolButton(panel);
    cmdMeasure_->setObjectName("cmdMeasure");
    cmdMeasure_->setToolTip(QStringLiteral("計測画面へ"));
    cmdMeasure_->setIcon(Picture("Measre"));
    cmdMeasure_->setIconSize(QSize(40, 40));
    connect(cmdMeasure_, &QToolButton::clicked, this,
            [this] { Handle(" cmdMeasure_Click", [&] { mnuPlanMeasure_Click(); }); });
    bottom->addWidget(cmdMeasure_);
    bottom->addStretch();
    cmdQuit_ = new QPushButton(QStringLiteral("終了(&X)"), panel);
    cmdQuit_->setObjectName("cmdQuit");
    connect(cmdQuit_, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(cmdQuit_, 0, Qt::AlignBottom);
    l->addLayout(bottom);
}

// Builds the five menus; the File, Device and Plan menus refresh their enabled and checked entries
// in aboutToShow, so their state is worked out only when they open.
void frmMain::BuildMenus() {
    // handler is a pointer to a member function taking no arguments; key is left empty for entries
    // without a shortcut.
    auto action = [this](QMenu* menu, const char* name, const QString& text, auto handler,
                         const QKeySequence& key = {}) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        if (!key.isEmpty()) a->setShortcut(key);
        // Built once and captured by value, so the c_str passed to Handle stays valid for every
        // trigger.
        const std::string handlerName = std::string(" ") + name + "_Click";
        connect(a, &QAction::triggered, this, [this, handler, handlerName] {
            Handle(handlerName.c_str(), [&] { (this->*handler)(); });
        });
        return a;
    };

    mnuFile_ = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    mnuFile_->setObjectName("mnuFile");
    action(mnuFile_, "mnuFileNew", QStringLiteral("新規作成(&N)"), &frmMain::mnuFileNew_Click,
           QKeySequence(Qt::CTRL | Qt::Key_N));
    action(mnuFile_, "mnuFileOpen", QStringLiteral("開く(&O)..."), &frmMain::mnuFileOpen_Click,
           QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuFileSave_ = action(mnuFile_, "mnuFileSave", QStringLiteral("上書き保存(&S)"),
                          &frmMain::mnuFileSave_Click, QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFileSaveAs_ = action(mnuFile_, "mnuFileSaveAs", QStringLiteral("名前をつけて保存(&A)..."),
                            &frmMain::mnuFileSaveAs_Click);
    mnuFile_->addSeparator();
    QAction* exit = mnuFile_->addAction(QStringLiteral("終了(&X)"));
    exit->setObjectName("mnuFileExit");
    connect(exit, &QAction::triggered, this, [this] { close(); });
    connect(mnuFile_, &QMenu::aboutToShow, this, [this] { UpdateFileMenu(); });

    mnuDevice_ = menuBar()->addMenu(QStringLiteral("機器(&D)"));
    mnuDevice_->setObjectName("mnuDevice");
    mnuDeviceSetting_ = action(mnuDevice_, "mnuDeviceSetting", QStringLiteral("機器情報の設定(&C)"),
                               &frmMain::mnuDeviceSetting_Click);
    mnuDeviceDelete_ = action(mnuDevice_, "mnuDeviceDelete", QStringLiteral("機器の削除(&E)"),
                              &frmMain::mnuDeviceDelete_Click);
    mnuDevice_->addSeparator();
    mnuDeviceTerminal_ =
        action(mnuDevice_, "mnuDeviceTerminal", QStringLiteral("ターミナル画面(&T)"),
               &frmMain::mnuDeviceTerminal_Click);
    mnuDeviceRemote_ = action(mnuDevice_, "mnuDeviceRemote", QStringLiteral("操作画面(&R)"),
                              &frmMain::mnuDeviceRemote_Click);
    connect(mnuDevice_, &QMenu::aboutToShow, this, [this] { UpdateDeviceMenu(); });

    mnuPlan_ = menuBar()->addMenu(QStringLiteral("計測(&P)"));
    mnuPlan_->setObjectName("mnuPlan");
    mnuPlanMeasure_ = action(mnuPlan_, "mnuPlanMeasure", QStringLiteral("計測画面"),
                             &frmMain::mnuPlanMeasure_Click);
    QMenu* select = mnuPlan_->addMenu(QStringLiteral("計測手順選択"));
    select->setObjectName("mnuPlanSelect");
    // Exclusive, so checking one plan entry unchecks the others; UpdatePlanMenu sets the checks
    // from the current plan.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 4; ++i) {
        QAction* a = select->addAction(QString::fromUtf8(kPlanCaptions[i]));
        a->setObjectName(QStringLiteral("mnuPlanType_%1").arg(i));
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this,
                [this, i] { Handle(" mnuPlanType_Click", [&] { ChoosePlanType(i); }); });
        mnuPlanType_[static_cast<size_t>(i)] = a;
    }
    connect(mnuPlan_, &QMenu::aboutToShow, this, [this] { UpdatePlanMenu(); });

    QMenu* tool = menuBar()->addMenu(QStringLiteral("ツール(&T)"));
    tool->setObjectName("mnuTool");
    action(tool, "mnuToolTeaching", QStringLiteral("ティーチング(&C)"),
           &frmMain::mnuToolTeaching_Click);
    action(tool, "mnuToolOrvScribe", QStringLiteral("指示ファイル作成ヘルパー(&S)"),
           &frmMain::mnuToolOrvScribe_Click);
    action(tool, "mnuToolOrvChart", QStringLiteral("グラフ変換(OrvChart)(&G)"),
           &frmMain::mnuToolOrvChart_Click);
    tool->addSeparator();
    action(tool, "mnuToolDriveOption", QStringLiteral("駆動オプション(&D)..."),
           &frmMain::mnuToolDriveOption_Click);
    action(tool, "mnuToolSystemOption", QStringLiteral("システムオプション(&O)..."),
           &frmMain::mnuToolSystemOption_Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    help->setObjectName("mnuHelp");
    action(help, "mnuHelpVersion", QStringLiteral("バージョン情報(&V)"),
           &frmMain::mnuHelpVersion_Click);
}

// ---------------------------------------------------------------- picture

QColor frmMain::LineColor(int i) const {
    // Reads the enabled flag stored in SlotView, not the device, so it shows the last refresh or
    // connection test.
    return slots_[static_cast<size_t>(i)].enabled ? QColor(Qt::blue)
                                                  : palette().color(QPalette::Mid);
}

// ok chooses both icon and caption, shown after a successful test of all devices.
void frmMain::SetConnectButton(bool ok) {
    cmdConnectTest_->setIcon(Picture(ok ? "ConnectOK" : "ConnectTest"));
    cmdConnectTest_->setText(QString::fromUtf8(ok ? kCaptionConnectOK : kCaptionConnectTest));
}

// Refreshes only the enabled flags after a connection test, leaving the rest of the picture as it
// is.
void frmMain::ColourLines() {
    for (int i = 0; i < kSlots; ++i) {
        auto dev = DeviceInSlot(i);
        slots_[static_cast<size_t>(i)].enabled = dev && dev->Enabled();
    }
    picDevices_->update();
}

// The high-speed plan (index 2) is offered only when the registry holds at least one device of
// each trigger collection.
bool frmMain::CanUseHighSpeedPlan() const {
    CDevices* reg = Registry();
    return reg && !reg->GetTriggerSTsCollection().empty() &&
           !reg->GetTriggerMTsCollection().empty();
}

// Rebuilds every slot from the registry and resets selection and the open stage list, so
// afterwards nothing is selected; callers that want a selection call SelectSlot next.
void frmMain::RefreshDevicePicture() {
    CloseStageList();
    CDevices* reg = Registry();
    // Turned off by any registered device that is not enabled; it picks the connection button's
    // icon.
    bool allEnabled = true;
    for (int i = 0; i < kSlots; ++i) {
        const auto idx = static_cast<size_t>(i);
        SlotView& view = slots_[idx];
        auto dev = DeviceInSlot(i);
        // Resets the view first, so an empty slot ends up with no lines, no stage connector and no
        // icon.
        view = SlotView{};
        if (!dev) {
            imgDevice_[idx]->hide();
            lblDevice_[idx]->clear();
            lblDevice2_[idx]->clear();
        } else {
            view.pictureVisible = true;
            view.iconKey = Q(CDevices::GetDeviceIconKey(dev->ClassName()));
            imgDevice_[idx]->setIcon(Picture(view.iconKey));
            imgDevice_[idx]->setToolTip(Q(dev->Name()));
            imgDevice_[idx]->show();
            lblDevice_[idx]->setText(Q(dev->Name()));
            lblDevice2_[idx]->setText(Q(dev->ConnectPort()));
            view.enabled = dev->Enabled();
            view.linesVisible = true;
            if (!view.enabled) allEnabled = false;
        }
        // Only controller devices get stage labels. ctl is non-null only when the registry
        // returned a device, so reg is non-null below.
        auto* ctl = dev && dev->DeviceType() == kDeviceTypeController
                        ? As<IStageController>(dev.get())
                        : nullptr;
        if (ctl) {
            // A null catalogue or missing axis leaves the label as kNotChosen; axes are fetched
            // with 1-based numbers.
            CStagesList* list = reg->GetStagesListObject(dev.get());
            for (int a = 0; a < 2; ++a) {
                IAxis* axis = ctl->Axes(a + 1);
                std::string text = kNotChosen;
                if (list && axis) text = list->GetStageNameByStageID(axis->StageID());
                lblStage_[2 * idx + static_cast<size_t>(a)]->setText(Q(text));
                lblStage_[2 * idx + static_cast<size_t>(a)]->setToolTip(Q(text));
                lblStage_[2 * idx + static_cast<size_t>(a)]->show();
            }
            view.stageLineVisible = true;
        } else {
            for (int a = 0; a < 2; ++a) {
                lblStage_[2 * idx + static_cast<size_t>(a)]->clear();
                lblStage_[2 * idx + static_cast<size_t>(a)]->hide();
            }
        }
        imgDevice_[idx]->setChecked(false);
    }
    // Slot numbers may now refer to other devices, so any earlier choice is dropped.
    selectedDeviceSlot_ = selectedStageLabel_ = -1;

    const int count = reg ? reg->Count() : 0;
    // Adding is possible only while a slot is free; the test needs at least one device.
    cmbDevices_->setEnabled(count < kSlots);
    cmdConnectTest_->setEnabled(count >= 1);
    SetConnectButton(allEnabled);
    optPlanType_[2]->setEnabled(CanUseHighSpeedPlan());
    picDevices_->update();
    UpdateDeviceMenu();
    UpdatePlanMenu();
}

// Checks only the chosen slot's button; -1 unchecks them all and disables the device menu entries.
void frmMain::SelectSlot(int slot) {
    selectedDeviceSlot_ = slot;
    for (int i = 0; i < kSlots; ++i)
        imgDevice_[static_cast<size_t>(i)]->setChecked(i == slot);
    UpdateDeviceMenu();
}

// Returns -1 with no system or no current plan, else the kPlanClasses index; an unknown class name
// falls back to 0, so the manual plan appears chosen.
int frmMain::CurrentPlanIndex() {
    if (!gobjSystem) return -1;
    auto plan = gobjSystem->GetCurrentPlan();
    if (!plan) return -1;
    const std::string cls = plan->ClassName();
    for (int i = 0; i < 4; ++i)
        if (cls == kPlanClasses[i]) return i;
    return 0;
}

// Re-reads the current plan, its summary and the configuration file name into the side panel and
// label, then updates the File and Plan menus.
void frmMain::RefreshPlanArea() {
    const int index = CurrentPlanIndex();
    // Auto-exclusive buttons cannot all be unchecked, which a result of -1 needs; exclusivity is
    // turned back on afterwards.
    settingPlanOption_ = true;
    // An exclusive group cannot show "none" while exclusive.
    for (auto* opt : optPlanType_)
        opt->setAutoExclusive(false);
    for (int i = 0; i < 4; ++i)
        optPlanType_[static_cast<size_t>(i)]->setChecked(i == index);
    for (auto* opt : optPlanType_)
        opt->setAutoExclusive(true);
    settingPlanOption_ = false;

    auto plan = gobjSystem ? gobjSystem->GetCurrentPlan() : nullptr;
    QString info = plan ? Q(plan->PlanInfo()) : QString();
    // The plan summary uses CR LF line ends, which the editor would show doubled.
    info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    txtPlanInfo_->setPlainText(info);
    // Measuring needs a plan, so the button follows its presence.
    cmdMeasure_->setEnabled(plan != nullptr);

    // An empty file name means a set-up never saved, shown as a new set-up.
    const std::string file = gobjSystem ? gobjSystem->CurrentFile() : std::string();
    lblConfigFileName_->setText(QStringLiteral(" 現在の設定ファイル  ") +
                                (file.empty() ? QStringLiteral("【新規設定】") : Q(file)));
    UpdateFileMenu();
    UpdatePlanMenu();
}

// Tests every device, shows the overall result on the button and recolours the cables; on an
// exception the button and cables keep their last state.
void frmMain::ConnectTest() {
    // The reasons of single failures stay in each device for its setup window.
    try {
        // Scoped to the try block, so the window is enabled and the cursor restored before the
        // menu update and the failure report below.
        WaitPointer wait(this);
        CDevices* reg = Registry();
        const bool ok = reg && reg->ConnectTestAllDevices();
        SetConnectButton(ok);
        ColourLines();
    } catch (...) {
    }
    UpdateDeviceMenu();
    ReportFailedDevices();
}

// Lists each device that is not enabled, with its port when it has one and its own error text or a
// placeholder, in one warning box; nothing is shown when every device is enabled.
void frmMain::ReportFailedDevices() {
    try {
        CDevices* reg = Registry();
        if (!reg) return;
        std::string lines;
        for (const auto& dev : *reg) {
            if (dev->Enabled()) continue;
            const std::string port = dev->ConnectPort();
            const std::string why =
                dev->ErrMsg().empty() ? "（理由は報告されていません）" : dev->ErrMsg();
            lines += "・" + dev->Name() + (port.empty() ? "" : "（" + port + "）") + "\r\n　" +
                     why + "\r\n";
        }
        // No lines means no failed device, so no message.
        if (lines.empty()) return;
        Ui().MessageBox("接続できなかった機器があります。\r\n\r\n" + lines, MsgButtons::OK,
                        MsgIcon::Warning);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- menus

void frmMain::UpdateFileMenu() {
    try {
        // Overwrite needs a file name; Save As is also offered for a changed set-up that has never
        // been saved.
        const bool hasFile = gobjSystem && !gobjSystem->CurrentFile().empty();
        mnuFileSave_->setEnabled(hasFile);
        mnuFileSaveAs_->setEnabled(hasFile || (gobjSystem && gobjSystem->IsDirty()));
    } catch (...) {
    }
}

// With no selected device every device entry is disabled; otherwise each follows what the device
// offers and whether it is currently enabled.
void frmMain::UpdateDeviceMenu() {
    try {
        auto dev = DeviceInSlot(selectedDeviceSlot_);
        if (!dev) {
            for (QAction* a :
                 {mnuDeviceDelete_, mnuDeviceSetting_, mnuDeviceTerminal_, mnuDeviceRemote_})
                a->setEnabled(false);
            return;
        }
        mnuDeviceSetting_->setEnabled(dev->HaveDetailSetting());
        mnuDeviceTerminal_->setEnabled(dev->Enabled());
        mnuDeviceRemote_->setEnabled(dev->HaveRemoteMode() && dev->Enabled());
        // A device was found, so the registry exists and holds at least one entry here.
        mnuDeviceDelete_->setEnabled(Registry()->Count() >= 1);
    } catch (...) {
    }
}

void frmMain::UpdatePlanMenu() {
    try {
        const int index = CurrentPlanIndex();
        for (int i = 0; i < 4; ++i)
            mnuPlanType_[static_cast<size_t>(i)]->setChecked(i == index);
        mnuPlanMeasure_->setEnabled(index >= 0);
        mnuPlanType_[2]->setEnabled(CanUseHighSpeedPlan());
    } catch (...) {
    }
}

// ---------------------------------------------------------------- handlers

void frmMain::AddDeviceFromKind(int index) {
    // index is the combo row chosen; -1 arrives only when no row is chosen and is ignored.
    if (index < 0) return;
    // Cleared at once so the combo shows nothing again, whatever the outcome below.
    cmbDevices_->setCurrentIndex(-1);
    CDevices* reg = Registry();
    if (!reg || reg->Count() >= kSlots) return;
    // The count before adding is the slot selected once the picture is rebuilt.
    const int n = reg->Count();
    auto dev = CDevices::CreateDeviceObjectByListIndex(index);
    if (!dev) {
        ShowMissingWindow(cmbDevices_->itemText(index));
        return;
    }
    // AddDevice returns an empty string on failure, with the reason kept in the registry's ErrMsg.
    if (reg->AddDevice(dev).empty()) {
        Ui().MessageBox(reg->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
        return;
    }
    RefreshDevicePicture();
    SelectSlot(n);
    UpdateFileMenu();
}

// Indexes outside the four known plans are ignored.
void frmMain::ChoosePlanType(int index) {
    if (index < 0 || index > 3 || !gobjSystem) return;
    gobjSystem->SetCurrentPlanByClassName(kPlanClasses[index]);
    RefreshPlanArea();
}

// Asks about unsaved changes first and stops if the user cancels.
void frmMain::mnuFileNew_Click() {
    if (!ConfirmSaveChanges()) return;
    // Read before loading: a failed load is reported only when a template file was named; without
    // one the load result is ignored.
    const bool withTemplate = !gobjSystem->TemplateConfigFileName().empty();
    if (!gobjSystem->LoadTemplateConfigFile() && withTemplate) {
        // The template could not be read: the new set-up starts empty.
        gobjSystem->Initiate();
        Ui().MessageBox(gobjSystem->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    }
    RefreshDevicePicture();
    RefreshPlanArea();
}

void frmMain::mnuFileOpen_Click() {
    if (!ConfirmSaveChanges()) return;
    const std::string name = GetConfigFileName(ConfigDialogMode::Open);
    if (name.empty()) return;
    bool loaded;
    bool tested = false;
    {
        // Blocks the window and shows the wait cursor only for the file load and the optional
        // connection test.
        WaitPointer wait(this);
        loaded = gobjSystem->LoadFromFile(name);
        if (loaded && gobjSystem->ConnectTestInLoading()) {
            gobjSystem->Devices().ConnectTestAllDevices();
            tested = true;
        }
    }
    // The picture is rebuilt even after a failed load, because the load may already have changed
    // the registry.
    RefreshDevicePicture();
    if (Registry()->Count() > 0) SelectSlot(0);
    RefreshPlanArea();
    // Messages come after the refreshes, so the window behind them already shows the loaded state.
    if (!loaded) Ui().MessageBox(gobjSystem->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    if (loaded && !gobjSystem->LoadWarnings().empty())
        Ui().MessageBox(KeptBlocksText(*gobjSystem), MsgButtons::OK, MsgIcon::Information);
    // Failure details appear only when this load ran the connection test.
    if (tested) ReportFailedDevices();
}

// Refreshing afterwards shows the new file name and updates the Save entries.
void frmMain::mnuFileSave_Click() {
    SaveSetup(false);
    RefreshPlanArea();
}

void frmMain::mnuFileSaveAs_Click() {
    SaveSetup(true);
    RefreshPlanArea();
}

// Opens the device's own detail window, then re-checks the registry's connections and rebuilds
// both panels, since the window may have changed ports, stages or plan data.
void frmMain::mnuDeviceSetting_Click() {
    auto dev = DeviceInSlot(selectedDeviceSlot_);
    if (!dev || !dev->HaveDetailSetting()) return;
    auto form = dev->CreateDetailForm();
    if (!form) {
        ShowMissingWindow(QStringLiteral("機器情報の設定"));
        return;
    }
    form->Show(true);
    // The form is released before the registry check and refresh.
    form.reset();
    Registry()->CheckConnection();
    RefreshDevicePicture();
    RefreshPlanArea();
}

void frmMain::mnuDeviceDelete_Click() {
    if (selectedDeviceSlot_ < 0) return;
    {
        WaitPointer wait(this);
        // The registry counts from 1, the window from 0.
        Registry()->DeleteDevice(selectedDeviceSlot_ + 1);
    }
    RefreshDevicePicture();
    // The plan may have lost a device it used; its summary says so now.
    RefreshPlanArea();
}

// The terminal window is found by the device's class name and gets the device itself.
void frmMain::mnuDeviceTerminal_Click() {
    auto dev = DeviceInSlot(selectedDeviceSlot_);
    if (!dev) return;
    auto form = MakeForm("Terminal", dev->ClassName(), dev.get());
    if (!form) {
        ShowMissingWindow(QStringLiteral("ターミナル画面"));
        return;
    }
    form->Show(true);
}

void frmMain::mnuDeviceRemote_Click() {
    auto dev = DeviceInSlot(selectedDeviceSlot_);
    if (!dev) return;
    auto form = dev->CreateRemoteForm();
    if (!form) {
        ShowMissingWindow(QStringLiteral("操作画面"));
        return;
    }
    form->Show(true);
}

// keepAlive holds the teaching plan for as long as its window exists; for the measurement plan it
// is null.
void frmMain::ShowPlanWindow(std::unique_ptr<IForm> form, std::shared_ptr<IPlan> keepAlive) {
    teachingPlan_ = std::move(keepAlive);
    IForm* shown = form.get();
    if (auto* w = dynamic_cast<QWidget*>(shown)) {
        // The window is gone only once its closing question has been answered
        // and it has closed, whatever closed it (its close button, F6, its
        // menu): it deletes itself then, and that brings this window back. A
        // window hidden for a run is not gone.
        w->setAttribute(Qt::WA_DeleteOnClose);
        // planWidget_ lets the destructor find the window and drop its destroyed connection.
        planWidget_ = w;
        connect(w, &QObject::destroyed, this, [this] {
            teachingPlan_.reset();
            RestoreFromPlanWindow();
        });
        // From here the window's own close deletes it; keeping the unique_ptr would delete it a
        // second time.
        form.release();  // Qt owns it from here
    } else {
        // A form that is not a widget is kept here instead.
        planForm_ = std::move(form);
    }
    // After showing the plan window, this window is minimised and disabled so the two are never
    // used at once.
    try {
        shown->Show(false);
        showMinimized();
        setEnabled(false);
    } catch (...) {
        // Undoes the minimise and disable when showing fails, and rethrows so Handle reports the
        // error.
        RestoreFromPlanWindow();
        throw;
    }
}

// Called when the plan window is destroyed; re-reads everything because the plan window may have
// changed devices and plan.
void frmMain::RestoreFromPlanWindow() {
    setEnabled(true);
    showNormal();
    activateWindow();
    RefreshDevicePicture();
    RefreshPlanArea();
}

// Does nothing without a current plan; a plan with no window of its own is reported as
// unavailable.
void frmMain::mnuPlanMeasure_Click() {
    if (!gobjSystem->GetCurrentPlan()) return;
    auto form = gobjSystem->CreateCurrentPlanForm();
    if (!form) {
        ShowMissingWindow(QStringLiteral("計測画面"));
        return;
    }
    ShowPlanWindow(std::move(form), nullptr);
}

// Builds a fresh manual plan, separate from the current one, switches it to teaching mode through
// the registered setter, and opens its window bound to that plan.
void frmMain::mnuToolTeaching_Click() {
    auto plan = NewPlanOfClass("CPlanManual");
    if (!plan) {
        ShowMissingWindow(QStringLiteral("ティーチング"));
        return;
    }
    // Both a missing setter and a setter that refuses the plan count as an unavailable feature.
    if (!TeachingModeSetter() || !TeachingModeSetter()(*plan)) {
        ShowMissingWindow(QStringLiteral("ティーチング"));
        return;
    }
    auto form = plan->CreatePlanForm();
    if (!form) {
        ShowMissingWindow(QStringLiteral("ティーチング"));
        return;
    }
    // The form works on this plan object, which ShowPlanWindow keeps alive in teachingPlan_.
    form->SetObject(plan.get());
    ShowPlanWindow(std::move(form), plan);
}

// Looks first directly in the program folder, then in a folder named like the program beside it,
// and returns the first path that exists, or an empty string.
std::string frmMain::LocateProgram(const std::string& programFolder, const std::string& name) {
    for (const std::string& path : {JoinPath(programFolder, name),
                                    JoinPath(JoinPath(programFolder, ".."), name + "/" + name)})
        if (FileExists(path)) return path;
    return {};
}

namespace {

// Started without a shell and not waited for.
void StartHelper(const char* name) {
    // Both a missing program and a failed start are shown as critical messages, and nothing else
    // happens.
    const std::string path = frmMain::LocateProgram(ProgramFolder(), name);
    if (path.empty()) {
        Ui().MessageBox(std::string(name) + " が見つかりません。", MsgButtons::OK,
                        MsgIcon::Critical);
        return;
    }
    std::string err;
    if (!StartProgram(path, {}, err))
        Ui().MessageBox(std::string(name) + ": " + err, MsgButtons::OK, MsgIcon::Critical);
}

}  // namespace

void frmMain::mnuToolOrvScribe_Click() {
    StartHelper(kScribeProgram);
}

void frmMain::mnuToolOrvChart_Click() {
    StartHelper(kChartProgram);
}

// Modal; nothing on this window depends on the result.
void frmMain::mnuToolDriveOption_Click() {
    frmOptionAxesDrive dlg(this);
    dlg.exec();
}

void frmMain::mnuToolSystemOption_Click() {
    auto form = MakeForm("Option", "frmOptionSystem", nullptr);
    if (!form) {
        ShowMissingWindow(QStringLiteral("システムオプション"));
        return;
    }
    form->Show(true);
    // The system options may change what the plan summary shows.
    RefreshPlanArea();
}

// The version numbers come from the build macros.
void frmMain::mnuHelpVersion_Click() {
    const std::string text =
        std::string("ORV3T") + "\r\n" + "Version " + std::to_string(ORV_VERSION_MAJOR) + "." +
        std::to_string(ORV_VERSION_MINOR) + "." + std::to_string(ORV_VERSION_PATCH) + "    ";
    Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Information, "バージョン情報");
}

void frmMain::ShowMissingWindow(const QString& what) {
    Ui().MessageBox(S(what) + " はこのプログラムではまだ使用できません。", MsgButtons::OK,
                    MsgIcon::Information);
}

// ---------------------------------------------------------------- stage list

void frmMain::CloseStageList() {
    if (lstStages_->isVisible()) lstStages_->hide();
}

// A click while the list is open only closes it; otherwise the list opens under or over the
// clicked label with the stage names of that slot's controller.
void frmMain::lblStage_Click(int index) {
    if (lstStages_->isVisible()) {
        CloseStageList();
        return;
    }
    // Label index / 2 gives the slot, e.g. label 5 belongs to slot 2.
    auto dev = DeviceInSlot(index / 2);
    if (!dev) return;
    CStagesList* list = Registry()->GetStagesListObject(dev.get());
    if (!list) return;  // without a catalogue there is nothing to choose
    // Stored only once the list will open, and read by lstStages_Click.
    selectedStageLabel_ = index;
    std::vector<std::string> names;
    list->SetStageNameList(names);
    lstStages_->clear();
    for (const auto& n : names)
        lstStages_->addItem(Q(n));

    QLabel* label = lblStage_[static_cast<size_t>(index)];
    const QFontMetrics fm(lstStages_->font());
    const int longest = fm.horizontalAdvance(Q(list->GetLongestStageName()));
    // Wide enough for the longest name plus 10% and 24 pixels of margin, and never narrower than
    // the label: a longest name of 200 pixels gives max(244, 210) = 244.
    const int width = std::max(static_cast<int>(longest * 1.1) + 24, label->width());
    // At most eight rows are visible; more names scroll. With a font height of 16 and 12 names the
    // height is 8 × 20 + 6 = 166.
    const int rows = std::min(static_cast<int>(names.size()), 8);
    const int height = rows * (fm.height() + 4) + 6;
    // Labels 0 to 4 open the list below themselves; later labels open it above, moved up by its
    // height.
    QPoint at = label->mapToGlobal(QPoint(0, index < 5 ? label->height() : -height));
    if (const QScreen* screen = label->screen()) {
        // Kept on the screen; a name longer than the screen scrolls.
        const QRect avail = screen->availableGeometry();
        at.setX(std::max(avail.left(), std::min(at.x(), avail.right() - width)));
        at.setY(std::max(avail.top(), std::min(at.y(), avail.bottom() - height)));
    }
    lstStages_->setGeometry(at.x(), at.y(), width, height);
    lstStages_->show();
    lstStages_->raise();
    lstStages_->setFocus();
}

// Applies the chosen row to the axis of the stored label; row is the index in the name list in the
// order SetStageNameList gave.
void frmMain::lstStages_Click(int row) {
    Handle(" lstStages_Click", [&] {
        // Read before closing the list, so the choice still knows its target.
        const int label = selectedStageLabel_;
        CloseStageList();
        if (label < 0 || row < 0) return;
        auto dev = DeviceInSlot(label / 2);
        auto* ctl = dev ? As<IStageController>(dev.get()) : nullptr;
        CStagesList* list = dev ? Registry()->GetStagesListObject(dev.get()) : nullptr;
        if (!ctl || !list) return;
        StageLabels labels;
        std::string err;
        // label % 2 + 1 is the 1-based axis number, e.g. label 5 gives axis 2 of slot 2.
        const bool ok = ApplyStageChoice(*list, *ctl, label % 2 + 1, row, labels, err);
        // Both labels of the slot are rewritten from what ApplyStageChoice returns, e.g. label 5
        // gives first = 4, so a choice on one axis can change what the other shows.
        const size_t first = static_cast<size_t>(label / 2 * 2);
        lblStage_[first]->setText(Q(labels.axis1));
        lblStage_[first + 1]->setText(Q(labels.axis2));
        lblStage_[first]->setToolTip(Q(labels.axis1));
        lblStage_[first + 1]->setToolTip(Q(labels.axis2));
        // A failure without a reason shows no message, but the labels are still updated.
        if (!ok && !err.empty()) Ui().MessageBox(err, MsgButtons::OK, MsgIcon::Warning);
        UpdateFileMenu();
    });
}

// Any click selects the slot; a right click also opens the device menu at the cursor.
void frmMain::imgDevice_MouseDown(int slot, bool rightButton) {
    CloseStageList();
    SelectSlot(slot);
    if (rightButton) {
        UpdateDeviceMenu();
        mnuDevice_->popup(QCursor::pos());
    }
}

// ---------------------------------------------------------------- events

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // Device buttons, stage labels and the stage list all report here; other objects go to the
    // base class.
    const QEvent::Type type = event->type();
    // A device button consumes its press, double click and release, and lets other events through.
    for (int i = 0; i < kSlots; ++i) {
        if (watched != imgDevice_[static_cast<size_t>(i)]) continue;
        if (type == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            Handle(" imgDevice_MouseDown",
                   [&] { imgDevice_MouseDown(i, me->button() == Qt::RightButton); });
            return true;  // the slot, not the button, decides the checked state
        }
        if (type == QEvent::MouseButtonDblClick) {
            Handle(" imgDevice_DblClick", [&] {
                SelectSlot(i);
                mnuDeviceSetting_Click();
            });
            return true;
        }
        // Eating the release as well keeps the button from toggling itself.
        if (type == QEvent::MouseButtonRelease) return true;
        return false;
    }
    // Stage label presses open or close the list but are not consumed.
    for (int i = 0; i < 2 * kSlots; ++i) {
        if (watched != lblStage_[static_cast<size_t>(i)]) continue;
        if (type == QEvent::MouseButtonPress) Handle(" lblStage_Click", [&] { lblStage_Click(i); });
        return false;
    }
    // Escape closes the stage list and goes no further.
    if (watched == lstStages_ && type == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        CloseStageList();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Each time the window becomes active again, the plan area is re-read, so changes made in other
// windows show up.
void frmMain::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        Handle(" Form_Activate", [&] {
            CloseStageList();
            RefreshPlanArea();
        });
    }
    QMainWindow::changeEvent(event);
}

// Closing needs the set-up and every result workbook to be saved or discarded.
void frmMain::closeEvent(QCloseEvent* event) {
    // Stays false if the check throws, so an error keeps the window open.
    bool leave = false;
    // Unsaved result workbooks are asked about too, so no result is lost silently.
    Handle(" Form_QueryUnload",
           [&] { leave = ConfirmSaveChanges() && WorkbookWindow::ConfirmSaveAll(); });
    // Cancelling either question keeps the window open.
    if (!leave) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace orv::ui

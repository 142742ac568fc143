#include "frmPlanXY.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "AxisDrivePanel.h"
#include "CDevices.h"
#include "CPlanXY.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "Globals.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "ModMain.h"
#include "ModPlan.h"
#include "OrvIcons.h"
#include "PlanLivePlot.h"
#include "QtCommon.h"
#include "QtControlAxis.h"
#include "Record.h"
#include "SetupDialog.h"
#include "UiServices.h"
#include "frmPlanXYDialogs.h"

namespace orv::ui {

namespace {

const char* const kSaveQuestion = "設定内容が変更されています。保存しますか。";
const char* const kPerPulse =
    "この値は１ﾊﾟﾙｽあたり移動量で割り切れないため\r\nﾊﾟﾙｽ値へ丸め誤差なく変換できません。\r\n"
    "推奨値に置き換えますか？";
const char* const kSlotLabel[2] = {"X軸 ", "Y軸 "};

// What a point costs besides its reading: a move of one pitch at drive
// speed with its settling, as the stages on hand take it.
constexpr double kMoveSeconds = 0.3;
// A reading of a serial meter (command, answer at 9600 Bd, parsing); a
// USB unit or the dummy meter answers at once.
constexpr double kSerialReadingSeconds = 0.2;
constexpr double kUsbReadingSeconds = 0.01;

int32_t KeyNumber(const std::string& key) {
    try {
        return key.rfind("Dev", 0) == 0 ? std::stoi(key.substr(3)) : -1;
    } catch (...) {
        return -1;
    }
}

bool TextNumber(const QString& text, double& v) {
    const std::string t = text.trimmed().toStdString();
    return !t.empty() && ParseNumber(t, v) && std::isfinite(v);
}

QString Num(double v) {
    return QString::fromStdString(FormatNumber(v));
}

QString Duration(double seconds) {
    const auto s = static_cast<int64_t>(std::llround(seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace

frmPlanXY::frmPlanXY(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmPlanXY");
    setWindowTitle(QStringLiteral("インデックス・ポジション計測"));
    setWindowIcon(Picture("Orvalis"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    BuildControls();
    // The keys act wherever the focus is: the window previews them.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

frmPlanXY::~frmPlanXY() {
    if (mobjPlan) mobjPlan->OnPoint = nullptr;
    delete drive_;  // stops a jog that is still running
    drive_ = nullptr;
}

void frmPlanXY::Handle(const char* handler, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        ShowProgramError(std::string("frmPlanXY") + handler, &e);
    } catch (...) {
        ShowProgramError(std::string("frmPlanXY") + handler, nullptr);
    }
}

void frmPlanXY::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // ---- the grid ----
    auto* gridBox = new QGroupBox(QStringLiteral("測定軸"), central);
    auto* g = new QGridLayout(gridBox);
    for (int i = 0; i < 2; ++i) {
        const size_t k = K(i);
        const int row = i * 2;
        auto* l1 = new QLabel(QString::fromUtf8(kSlotLabel[i]), gridBox);
        l1->setObjectName(QStringLiteral("Label1_%1").arg(i));
        cmbAxis_[k] = new QComboBox(gridBox);
        cmbAxis_[k]->setObjectName(QStringLiteral("cmbAxis_%1").arg(i));
        cmbAxis_[k]->setMinimumWidth(160);
        txtRange_[k] = MakeEntry(gridBox, i == 0 ? "txtRange_0" : "txtRange_1", 2, 0);
        txtPitch_[k] = MakeEntry(gridBox, i == 0 ? "txtPitch_0" : "txtPitch_1", 2, 0);
        for (QLineEdit* e : {txtRange_[k], txtPitch_[k]}) {
            e->setAlignment(Qt::AlignRight);
            e->setFixedWidth(fontMetrics().horizontalAdvance('0') * 11 + 12);
        }
        lblPoint_[k] = new QLabel(gridBox);
        lblPoint_[k]->setObjectName(QStringLiteral("lblPoint_%1").arg(i));
        lblPoint_[k]->setFrameShape(QFrame::Panel);
        lblPoint_[k]->setFrameShadow(QFrame::Sunken);
        lblPoint_[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lblPoint_[k]->setMinimumWidth(fontMetrics().horizontalAdvance('0') * 8);
        cmdPositionToRange_[k] = new QPushButton(QStringLiteral("<<"), gridBox);
        cmdPositionToRange_[k]->setObjectName(QStringLiteral("cmdPositionToRange_%1").arg(i));
        cmdPositionToRange_[k]->setToolTip(QStringLiteral("座標を取得します。"));
        cmdPositionToRange_[k]->setFixedWidth(fontMetrics().horizontalAdvance("<<<") + 16);
        g->addWidget(l1, row, 0);
        g->addWidget(cmbAxis_[k], row, 1, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("測定範囲 "), gridBox), row + 1, 0);
        auto* rangeRow = new QHBoxLayout;
        rangeRow->addWidget(txtRange_[k]);
        rangeRow->addWidget(cmdPositionToRange_[k]);
        g->addLayout(rangeRow, row + 1, 1);
        g->addWidget(new QLabel(QStringLiteral("測定ピッチ "), gridBox), row + 1, 2);
        g->addWidget(txtPitch_[k], row + 1, 3);
        g->addWidget(new QLabel(QStringLiteral("測定点数 "), gridBox), row + 1, 4);
        g->addWidget(lblPoint_[k], row + 1, 5);

        connect(cmbAxis_[k], &QComboBox::currentIndexChanged, this, [this, i] {
            if (!filling_) Handle(" cmbAxis_Click", [&] { cmbAxis_Click(i); });
        });
        connect(txtRange_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtRange_LostFocus", [&] { CheckRangeBox(i); }); });
        connect(txtPitch_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtPitch_LostFocus", [&] { CheckPitchBox(i); }); });
        connect(cmdPositionToRange_[k], &QPushButton::clicked, this, [this, i] {
            Handle(" cmdPositionToRange_Click", [&] { cmdPositionToRange_Click(i); });
        });
    }

    // ---- meter and outputs ----
    auto* outBox = new QGroupBox(QStringLiteral("計測器と出力先"), central);
    auto* o = new QGridLayout(outBox);
    cmbMT_ = new QComboBox(outBox);
    cmbMT_->setObjectName("cmbMT");
    o->addWidget(new QLabel(QStringLiteral(" 使用する計測器"), outBox), 0, 0);
    o->addWidget(cmbMT_, 0, 1, 1, 4);
    connect(cmbMT_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) Handle(" cmbMT_Click", [&] { cmbMT_Click(index); });
    });
    auto pathLabel = [outBox](const char* name) {
        auto* l = new QLabel(outBox);
        l->setObjectName(name);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumWidth(300);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    chkDataToCsv_ = new QCheckBox(QStringLiteral("ファイル保存"), outBox);
    chkDataToCsv_->setObjectName("chkDataToCsv");
    lblDataFileName_ = pathLabel("lblDataFileName");
    cmdDataFileName_ = new QPushButton(QStringLiteral("..."), outBox);
    cmdDataFileName_->setObjectName("cmdDataFileName");
    cmdDataFileName_->setFixedWidth(cmdDataFileName_->fontMetrics().horizontalAdvance("....") + 16);
    o->addWidget(chkDataToCsv_, 1, 0);
    o->addWidget(lblDataFileName_, 1, 1, 1, 3);
    o->addWidget(cmdDataFileName_, 1, 4);
    chkDataToExcel_ = new QCheckBox(QStringLiteral("Excel表示"), outBox);
    chkDataToExcel_->setObjectName("chkDataToExcel");
    lblExcelFileName_ = pathLabel("lblExcelFileName");
    o->addWidget(chkDataToExcel_, 2, 0);
    o->addWidget(lblExcelFileName_, 2, 1, 1, 4);
    auto* newBook = new QPushButton(QStringLiteral("新規ブック(&N)"), outBox);
    newBook->setObjectName("cmdExcelNewBook");
    auto* oldBook = new QPushButton(QStringLiteral("既存ブック(&B)"), outBox);
    oldBook->setObjectName("cmdExcelFileName");
    cmdExcelDetail_ = new QPushButton(QStringLiteral("詳細設定(&D)"), outBox);
    cmdExcelDetail_->setObjectName("cmdExcelDetail");
    auto* bookRow = new QHBoxLayout;
    bookRow->addStretch(1);
    bookRow->addWidget(newBook);
    bookRow->addWidget(oldBook);
    bookRow->addWidget(cmdExcelDetail_);
    o->addLayout(bookRow, 3, 1, 1, 4);
    auto* lblComment = new QLabel(QStringLiteral("備考："), outBox);
    lblComment->setObjectName("lblDataOutput");
    txtComment_ = new QPlainTextEdit(outBox);
    txtComment_->setObjectName("txtComment");
    txtComment_->setFixedHeight(fontMetrics().height() * 3 + 12);
    txtComment_->installEventFilter(this);
    o->addWidget(lblComment, 4, 0, Qt::AlignTop);
    o->addWidget(txtComment_, 4, 1, 1, 4);
    connect(chkDataToCsv_, &QCheckBox::clicked, this,
            [this] { Handle(" chkDataToCsv_Click", [&] { chkDataToCsv_Click(); }); });
    connect(cmdDataFileName_, &QPushButton::clicked, this,
            [this] { Handle(" cmdDataFileName_Click", [&] { cmdDataFileName_Click(); }); });
    connect(chkDataToExcel_, &QCheckBox::clicked, this,
            [this] { Handle(" chkDataToExcel_Click", [&] { chkDataToExcel_Click(); }); });
    connect(oldBook, &QPushButton::clicked, this,
            [this] { Handle(" cmdExcelFileName_Click", [&] { cmdExcelFileName_Click(); }); });
    connect(newBook, &QPushButton::clicked, this,
            [this] { Handle(" cmdExcelNewBook_Click", [&] { cmdExcelNewBook_Click(); }); });
    connect(cmdExcelDetail_, &QPushButton::clicked, this,
            [this] { Handle(" cmdExcelDetail_Click", [&] { cmdExcelDetail_Click(); }); });

    // ---- start ----
    lblEstimate_ = new QLabel(central);
    lblEstimate_->setObjectName("lblEstimate");
    cmdStart_ = new QPushButton(Picture("Measre"), QStringLiteral("計測(&S)"), central);
    cmdStart_->setObjectName("cmdStart");
    cmdStart_->setIconSize(QSize(24, 24));
    cmdStart_->setMinimumHeight(40);
    cmdExit_ = new QPushButton(QStringLiteral("戻る(&X)"), central);
    cmdExit_->setObjectName("cmdExit");
    cmdExit_->setMinimumHeight(40);
    connect(cmdStart_, &QPushButton::clicked, this,
            [this] { Handle(" cmdStart_Click", [&] { cmdStart_Click(); }); });
    connect(cmdExit_, &QPushButton::clicked, this, [this] { close(); });
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(lblEstimate_, 1);
    startRow->addWidget(cmdStart_);
    startRow->addWidget(cmdExit_);

    auto* left = new QVBoxLayout;
    left->addWidget(gridBox);
    left->addWidget(outBox);
    left->addLayout(startRow);
    auto* right = new QVBoxLayout;
    right->addWidget(BuildDrivePanel(0));
    right->addWidget(BuildDrivePanel(1));
    right->addStretch(1);
    auto* body = new QHBoxLayout(central);
    body->addLayout(left);
    body->addLayout(right);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // ---- menus ----
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->setObjectName("mnuFile");
    mnuSave_ = file->addAction(QStringLiteral("上書き保存(&S)"));
    mnuSave_->setObjectName("mnuFileSave");
    mnuSave_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuSaveAs_ = file->addAction(QStringLiteral("名前を付けて保存(&A)..."));
    mnuSaveAs_->setObjectName("mnuFileSaveAs");
    file->addSeparator();
    QAction* closeAction = file->addAction(QStringLiteral("閉じる(&X)"));
    closeAction->setObjectName("mnuFileClose");
    connect(file, &QMenu::aboutToShow, this,
            [this] { Handle(" mnuFile_Click", [&] { mnuFile_Open(); }); });
    connect(mnuSave_, &QAction::triggered, this,
            [this] { Handle(" mnuFileSave_Click", [&] { SaveSetup(false); }); });
    connect(mnuSaveAs_, &QAction::triggered, this,
            [this] { Handle(" mnuFileSaveAs_Click", [&] { SaveSetup(true); }); });
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    QMenu* option = menuBar()->addMenu(QStringLiteral("オプション(&O)"));
    option->setObjectName("mnuOption");
    QAction* measureOption = option->addAction(QStringLiteral("計測オプション(&M)..."));
    measureOption->setObjectName("mnuOptionMeasure");
    connect(measureOption, &QAction::triggered, this,
            [this] { Handle(" mnuOptionMeasure_Click", [&] { mnuOption_Click(); }); });
}

QWidget* frmPlanXY::BuildDrivePanel(int i) {
    const size_t k = K(i);
    auto* box =
        new AxisDrivePanel(i, i == 1, QString::fromUtf8(kSlotLabel[i]).trimmed(), centralWidget());
    panel_[k] = box;
    lblPosition_[k] = box->lblPosition;
    lblUnit_[k] = box->lblUnit;
    txtBlockMoveSize_[k] = box->txtBlockMoveSize;
    return box;
}

void frmPlanXY::SetObject(IObject* obj) {
    mobjPlan = dynamic_cast<CPlanXY*>(obj);
}

void frmPlanXY::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        FillLists();
        ShowSettings();
    });
    show();
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void frmPlanXY::FillLists() {
    filling_ = true;
    axes_.clear();
    for (auto* c : cmbAxis_)
        c->clear();
    cmbMT_->clear();
    cmbAxis_[0]->addItem(QStringLiteral("なし"), -1);
    if (CDevices* reg = gobjDevices()) {
        for (const auto& d : reg->GetDevicesCollection(kDeviceTypeController)) {
            auto* st = dynamic_cast<IStageController*>(d.get());
            if (!st) continue;
            for (int32_t n = 1; n <= st->AxesCount(); ++n)
                if (IAxis* a = st->Axes(n)) {
                    cmbAxis_[0]->addItem(QString::fromStdString(a->Name()),
                                         static_cast<int>(axes_.size()));
                    cmbAxis_[0]->setItemData(cmbAxis_[0]->count() - 1,
                                             QString::fromStdString(AxisCaption(*a)),
                                             Qt::ToolTipRole);
                    axes_.push_back(a);
                }
        }
        for (const auto& d : reg->GetDevicesCollection(kDeviceTypeMeter))
            cmbMT_->addItem(QString::fromStdString(DeviceCaption(*d)), KeyNumber(d->Key()));
    }
    CopyComboList(cmbAxis_[0], cmbAxis_[1]);
    filling_ = false;
}

void frmPlanXY::ShowSettings() {
    if (!mobjPlan) return;
    try {
        filling_ = true;
        for (int i = 0; i < 2; ++i) {
            const size_t k = K(i);
            IAxis* axis = mobjPlan->Axis(i);
            int index = 0;  // "なし"
            // By the axis itself: two controllers may well name their axes alike.
            for (size_t n = 0; n < axes_.size(); ++n)
                if (axes_[n] == axis) index = static_cast<int>(n) + 1;
            cmbAxis_[k]->setCurrentIndex(index);
            txtRange_[k]->setText(Num(mobjPlan->Range(i)));
            txtPitch_[k]->setText(Num(mobjPlan->Pitch(i)));
            UpdatePoints(i);
        }
        cmbMT_->setCurrentIndex(-1);
        if (IMeter* mt = mobjPlan->MT())
            cmbMT_->setCurrentIndex(cmbMT_->findData(KeyNumber(mt->Key())));
        lblDataFileName_->setText(QString::fromStdString(mobjPlan->DataFileName()));
        chkDataToCsv_->setChecked(!mobjPlan->DataFileName().empty());
        lblExcelFileName_->setText(QString::fromStdString(mobjPlan->ExcelFileName()));
        chkDataToExcel_->setChecked(!mobjPlan->ExcelFileName().empty());
        cmdExcelDetail_->setEnabled(!mobjPlan->ExcelFileName().empty());
        txtComment_->setPlainText(QString::fromStdString(mobjPlan->Comment()));
        filling_ = false;
        UpdateSlotEnabling();
        RebuildDrivePanels();
        UpdateStartButton();
    } catch (const std::exception& e) {
        filling_ = false;
        ShowProgramError("frmPlanXY ShowSettings", &e);
    }
}

void frmPlanXY::UpdateSlotEnabling() {
    for (int i = 0; i < 2; ++i) {
        const bool set = mobjPlan && mobjPlan->Axis(i);
        txtRange_[K(i)]->setEnabled(set);
        txtPitch_[K(i)]->setEnabled(set);
        cmdPositionToRange_[K(i)]->setEnabled(set);
    }
}

void frmPlanXY::UpdatePoints(int slot) {
    double range = 0, pitch = 0;
    QLabel* label = lblPoint_[K(slot)];
    if (!TextNumber(txtRange_[K(slot)]->text(), range) ||
        !TextNumber(txtPitch_[K(slot)]->text(), pitch) || pitch == 0) {
        label->clear();
        return;
    }
    label->setText(Num(range / pitch + 1));
}

void frmPlanXY::RebuildDrivePanels() {
    delete drive_;
    drive_ = new QtControlAxis(this);
    drive_->InitiateAxesCount(2);
    for (int i = 0; i < 2; ++i) {
        const size_t k = K(i);
        IAxis* axis = mobjPlan ? mobjPlan->Axis(i) : nullptr;
        const bool on = axis && axis->Parent() && axis->Parent()->Enabled();
        if (axis) {
            drive_->InitiateAxis(i, axis, lblPosition_[k], lblUnit_[k], txtBlockMoveSize_[k]);
        } else {
            lblPosition_[k]->clear();
            lblUnit_[k]->clear();
            txtBlockMoveSize_[k]->clear();
        }
        panel_[k]->SetControlsEnabled(on);
        panel_[k]->Bind(*drive_, i, i);
    }
    drive_->SetKeyDirections([](int a) { return DirectionKeyF[K(a)]; },
                             [](int a) { return DirectionKeyB[K(a)]; });
    ShowPositions();
}

void frmPlanXY::ShowPositions() {
    // Each panel's position once; the timer then follows the axis in use.
    for (int i = 0; i < 2; ++i) {
        IAxis* axis = mobjPlan ? mobjPlan->Axis(i) : nullptr;
        if (axis && axis->Parent() && axis->Parent()->Enabled())
            lblPosition_[K(i)]->setText(Num(axis->GetPositionByUnit()));
    }
}

void frmPlanXY::UpdateStartButton() {
    cmdStart_->setEnabled(mobjPlan && mobjPlan->IsReady());
    const double s = EstimatedSeconds();
    if (s < 0) {
        lblEstimate_->clear();
    } else {
        const double points = std::round(
            s >= 0 ? mobjPlan->GridPoints(0) * (mobjPlan->Axis(1) ? mobjPlan->GridPoints(1) : 1)
                   : 0);
        lblEstimate_->setText(QStringLiteral("予想計測時間 約 %1 (%2 点)")
                                  .arg(Duration(s))
                                  .arg(QString::number(points, 'f', 0)));
    }
}

double frmPlanXY::EstimatedSeconds() const {
    if (!mobjPlan || !mobjPlan->Axis(0) || mobjPlan->Pitch(0) == 0) return -1;
    if (mobjPlan->Axis(1) && mobjPlan->Pitch(1) == 0) return -1;
    const double points =
        mobjPlan->GridPoints(0) * (mobjPlan->Axis(1) ? mobjPlan->GridPoints(1) : 1);
    double reading = kSerialReadingSeconds;
    if (auto* dev = dynamic_cast<IDevice*>(mobjPlan->MT()))
        if (dev->ConnectType() == kConnectUsb) reading = kUsbReadingSeconds;
    return points * (kMoveSeconds + reading);
}

void frmPlanXY::cmbAxis_Click(int i) {
    const int index = cmbAxis_[K(i)]->currentIndex();
    if (index < 0 || !mobjPlan) return;
    const int n = cmbAxis_[K(i)]->itemData(index).toInt();
    if (n < 0 || static_cast<size_t>(n) >= axes_.size()) {
        mobjPlan->SetAxis(i, nullptr);
    } else {
        mobjPlan->SetAxis(i, RegistryAxis(axes_[static_cast<size_t>(n)]));
    }
    UpdateSlotEnabling();
    RebuildDrivePanels();
    UpdateStartButton();
}

void frmPlanXY::cmbMT_Click(int index) {
    if (!mobjPlan || index < 0) return;
    CDevices* reg = gobjDevices();
    auto dev =
        reg ? reg->GetDevice("Dev" + std::to_string(cmbMT_->itemData(index).toInt())) : nullptr;
    mobjPlan->SetMT(std::dynamic_pointer_cast<IMeter>(dev));
    UpdateStartButton();
}

bool frmPlanXY::CheckPulseBox(int slot, QLineEdit* box, const char* what,
                              const std::function<void(double)>& store) {
    double v = 0;
    if (!mobjPlan || !TextNumber(box->text(), v)) return true;
    IAxis* axis = mobjPlan->Axis(slot);
    if (!axis) return true;
    double proposed = 0;
    switch (RoundUpToPulse(axis, v, proposed)) {
        case 0:
            break;
        case 1: {
            const std::string text = std::string(kSlotLabel[slot]) + what +
                                     box->text().trimmed().toStdString() + "\r\n" + kPerPulse;
            if (Ui().MessageBox(text, MsgButtons::YesNo, MsgIcon::Warning) == MsgResult::Yes) {
                box->setText(Num(proposed));
                v = proposed;
                break;
            }
            box->setFocus();
            lblPoint_[K(slot)]->clear();
            return false;
        }
        default:
            lblPoint_[K(slot)]->clear();
            return false;
    }
    store(v);
    UpdatePoints(slot);
    UpdateStartButton();
    return true;
}

bool frmPlanXY::CheckRangeBox(int slot) {
    return CheckPulseBox(slot, txtRange_[K(slot)], "の測定範囲： ", [this, slot](double v) {
        if (v != mobjPlan->Range(slot)) mobjPlan->SetRange(slot, v);
    });
}

bool frmPlanXY::CheckPitchBox(int slot) {
    return CheckPulseBox(slot, txtPitch_[K(slot)], "の測定ﾋﾟｯﾁ： ", [this, slot](double v) {
        if (v != mobjPlan->Pitch(slot)) mobjPlan->SetPitch(slot, v);
    });
}

void frmPlanXY::cmdPositionToRange_Click(int slot) {
    double v = 0;
    QString text = lblPosition_[K(slot)]->text().trimmed();
    if (!TextNumber(text, v)) return;
    if (text.startsWith('-')) text.remove(0, 1);
    txtRange_[K(slot)]->setText(text);
    CheckRangeBox(slot);
}

void frmPlanXY::chkDataToCsv_Click() {
    if (!mobjPlan) return;
    if (!chkDataToCsv_->isChecked()) {
        mobjPlan->SetDataFileName("");
        lblDataFileName_->clear();
    } else if (mobjPlan->DataFileName().empty()) {
        cmdDataFileName_Click();
        chkDataToCsv_->setChecked(!mobjPlan->DataFileName().empty());
    }
    UpdateStartButton();
}

void frmPlanXY::cmdDataFileName_Click() {
    if (!mobjPlan) return;
    const std::string name = GetDataFileName(mobjPlan->DataFileName());
    if (!name.empty()) {
        mobjPlan->SetDataFileName(name);
        lblDataFileName_->setText(QString::fromStdString(name));
        chkDataToCsv_->setChecked(true);
    }
    UpdateStartButton();
}

void frmPlanXY::chkDataToExcel_Click() {
    if (!mobjPlan) return;
    if (!chkDataToExcel_->isChecked()) {
        mobjPlan->SetExcelFileName("");
        lblExcelFileName_->clear();
        cmdExcelDetail_->setEnabled(false);
    } else if (mobjPlan->ExcelFileName().empty()) {
        cmdExcelFileName_Click();
        chkDataToExcel_->setChecked(!mobjPlan->ExcelFileName().empty());
    }
    UpdateStartButton();
}

void frmPlanXY::cmdExcelFileName_Click() {
    if (!mobjPlan) return;
    const std::string name = GetExcelFileName(mobjPlan->ExcelFileName());
    if (!name.empty()) {
        mobjPlan->SetExcelFileName(name);
        lblExcelFileName_->setText(QString::fromStdString(name));
        chkDataToExcel_->setChecked(true);
        cmdExcelDetail_->setEnabled(true);
    }
    UpdateStartButton();
}

void frmPlanXY::cmdExcelNewBook_Click() {
    if (!mobjPlan) return;
    mobjPlan->SetExcelFileName(kNewBookMarker);
    lblExcelFileName_->setText(QString::fromStdString(kNewBookMarker));
    chkDataToExcel_->setChecked(true);
    cmdExcelDetail_->setEnabled(true);
    UpdateStartButton();
}

void frmPlanXY::cmdExcelDetail_Click() {
    if (!mobjPlan) return;
    frmPlanExcelDetail dlg(mobjPlan->ExcelDisplayMode(), this);
    dlg.exec();
    if (dlg.mExcelDisplayMode != mobjPlan->ExcelDisplayMode())
        mobjPlan->SetExcelDisplayMode(dlg.mExcelDisplayMode);
}

void frmPlanXY::mnuFile_Open() {
    const bool named = gobjSystem && !gobjSystem->CurrentFile().empty();
    mnuSave_->setEnabled(named);
    mnuSaveAs_->setEnabled(named || (gobjSystem && gobjSystem->IsDirty()));
}

void frmPlanXY::mnuOption_Click() {
    if (!mobjPlan) return;
    frmPlanXYOption dlg(mobjPlan, this);
    dlg.exec();
    UpdateStartButton();
}

bool frmPlanXY::cmdStart_Click() {
    if (!mobjPlan || !mobjPlan->IsReady()) return false;
    // What is typed counts, also in a box that still has the focus.
    for (int i = 0; i < 2; ++i) {
        if (!mobjPlan->Axis(i)) continue;
        if (CheckInputControl(txtRange_[K(i)], 1)) return false;
        if (CheckInputControl(txtPitch_[K(i)], 2)) return false;
        if (!CheckRangeBox(i) || !CheckPitchBox(i)) return false;
    }
    // The plan's own checks, in its order; a Yes takes its proposal and the
    // checks run again.
    for (int guard = 0; guard < 16; ++guard) {
        StartIssue issue;
        if (mobjPlan->CheckStart(issue)) break;
        const int slot =
            issue.text.rfind("Y軸", 0) == 0 || issue.proposal.rfind("Y軸", 0) == 0 ? 1 : 0;
        QWidget* focus = txtRange_[K(slot)];
        if (issue.text == "X軸は必須です。") focus = cmbAxis_[0];
        if (issue.text == "軸駆動順序の指定が矛盾しています。") focus = cmbAxis_[1];
        if (issue.text.find("ﾋﾟｯﾁ:") != std::string::npos) focus = txtPitch_[K(slot)];
        if (issue.kind == StartIssue::Kind::Overwrite) focus = cmdDataFileName_;
        if (issue.kind == StartIssue::Kind::Refusal) {
            Ui().MessageBox(issue.text, MsgButtons::OK, MsgIcon::Warning);
            focus->setFocus();
            return false;
        }
        const MsgIcon icon =
            issue.kind == StartIssue::Kind::Overwrite ? MsgIcon::Question : MsgIcon::Warning;
        if (Ui().MessageBox(issue.text, MsgButtons::YesNo, icon) != MsgResult::Yes ||
            !issue.accept) {
            focus->setFocus();
            return false;
        }
        issue.accept();
        ShowSettings();
    }
    // The outputs are checked here, so that a false from the run is a failure
    // with its reason, never a stale one.
    bool useExcel = false, useData = false;
    if (CheckOutputTargets(mobjPlan->ExcelFileName(), mobjPlan->DataFileName(), useExcel, useData))
        return false;
    hide();
    StartPlot();
    bool ok = false;
    try {
        ok = mobjPlan->Measure();
    } catch (...) {
        mobjPlan->OnPoint = nullptr;
        show();
        throw;
    }
    mobjPlan->OnPoint = nullptr;
    plot_->Flush();
    show();
    if (!ok && !mobjPlan->LastRunCancelled())
        Ui().MessageBox(mobjPlan->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    ShowPositions();
    return true;
}

void frmPlanXY::StartPlot() {
    if (!plot_) plot_ = std::make_unique<PlanLivePlot>();
    const bool two = mobjPlan->Axis(1) != nullptr;
    const auto count = [this](int slot) {
        const double n = mobjPlan->GridPoints(slot);
        return static_cast<int32_t>(std::min(n, 1.0e6));
    };
    plot_->Begin(count(0), two ? count(1) : 1, mobjPlan->Range(0), two ? mobjPlan->Range(1) : 0,
                 QString::fromStdString(mobjPlan->Axis(0)->Unit()),
                 two ? QString::fromStdString(mobjPlan->Axis(1)->Unit()) : QString());
    // Beside the wait box, which opens in the middle of the screen.
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        plot_->resize(420, 360);
        plot_->move(area.center().x() + 220, area.center().y() - 180);
    }
    plot_->show();
    PlanLivePlot* plot = plot_.get();
    mobjPlan->OnPoint = [plot](const double* positions, int32_t n, const std::string& reading) {
        plot->AddPoint(positions, n, reading);
    };
}

void frmPlanXY::closeEvent(QCloseEvent* event) {
    try {
        if (drive_ && drive_->Control().IsExistMoveAxis()) {
            event->ignore();
            return;
        }
        if (gobjSystem && gobjSystem->IsDirty()) {
            switch (Ui().MessageBox(kSaveQuestion, MsgButtons::YesNoCancel, MsgIcon::Question)) {
                case MsgResult::Yes:
                    // Settings that could not be written keep their window.
                    if (!SaveSetup(false)) {
                        event->ignore();
                        return;
                    }
                    break;
                case MsgResult::No:
                    break;
                default:
                    event->ignore();
                    return;
            }
        }
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanXY Form_QueryUnload", &e);
    }
    delete drive_;
    drive_ = nullptr;
    if (plot_) plot_->hide();
    event->accept();
}

bool frmPlanXY::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool fkey = key->key() == Qt::Key_F5 || key->key() == Qt::Key_F6;
        if (fkey || (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            if (event->type() == QEvent::KeyPress) {
                keyPressEvent(key);
            } else {
                keyReleaseEvent(key);
            }
            if (key->isAccepted()) return true;
        }
    }
    if (watched == txtComment_ && event->type() == QEvent::FocusOut && mobjPlan) {
        const std::string text = txtComment_->toPlainText().toStdString();
        if (text != mobjPlan->Comment()) mobjPlan->SetComment(text);
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmPlanXY::keyPressEvent(QKeyEvent* event) {
    try {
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
        if (drive_ && drive_->HandleKeyPress(event)) {
            event->accept();
            return;
        }
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanXY Form_KeyDown", &e);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void frmPlanXY::keyReleaseEvent(QKeyEvent* event) {
    try {
        if (drive_ && drive_->HandleKeyRelease(event)) {
            event->accept();
            return;
        }
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError("frmPlanXY Form_KeyUp", &e);
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

}  // namespace orv::ui

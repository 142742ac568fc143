/*
 * Edits and runs the high-speed index plan (a CPlanXYAD) and lets the operator drive the
 * controller's two axes beside its settings. SetObject binds the plan, and Show fills the
 * controller and meter lists from the device registry before ShowSettings copies the plan into the
 * controls; while filling_ is set, the combo handlers do not write back. Each edit goes into the
 * plan through its setters and then refreshes the enabling, the speed unit and the function
 * buttons. cmdStart_Click checks the boxes and the plan, then runs Measure while the plan's OnRows
 * callback feeds a PlanLivePlot. frmPlanXYADOption edits the offsets, the scan direction and the
 * reverse flags, and writes them to the plan only once every offset has passed its checks.
 */
#include "frmPlanXYAD.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "AxisDrivePanel.h"
#include "CDataFile.h"
#include "CDevices.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "ModPlan.h"
#include "OrvIcons.h"
#include "OsServices.h"
#include "PlanLivePlot.h"
#include "PlanStart.h"
#include "QtCommon.h"
#include "QtControlAxis.h"
#include "Record.h"
#include "UiServices.h"
#include "frmPlanXYDialogs.h"

namespace orv::ui {

namespace {

// The choices of the noise (median) filter combo. ShowSettings selects by text, so a plan value
// outside this list leaves the combo with no selection.
constexpr int kMedianChoices[] = {1, 2, 3, 4, 5, 6, 7, 8};
// The choices of the average filter combo, powers of two from 1 to 64.
constexpr int kAverageChoices[] = {1, 2, 4, 8, 16, 32, 64};

// The trigger axis slot of a drive type: Y for types 1 and 3.
int TriggerSlot(int32_t driveType) {
    // Types 0 and 2 give slot 0 (X), types 1 and 3 give slot 1 (Y). UpdateSpeedUnit reads the
    // speed unit from the axis of this slot.
    return driveType == 1 || driveType == 3 ? 1 : 0;
}

}  // namespace

// The controls are built first, so that InstallKeyPreview and every later handler find them in
// place.
frmPlanXYAD::frmPlanXYAD(QWidget* parent)
    : PlanWindowBase("frmPlanXYAD", QStringLiteral("高速インデックス・ポジション計測"), parent) {
    BuildControls();
    InstallKeyPreview();
}

// drive_ is a raw pointer owned by the window. RebuildDrivePanels and Unload also delete it and
// set it to nullptr, so a later delete here only deletes a null pointer.
frmPlanXYAD::~frmPlanXYAD() {
    delete drive_;  // stops a jog that is still running
    drive_ = nullptr;
}

void frmPlanXYAD::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // ---- controller, drive type and the grid ----
    auto* gridBox = new QGroupBox(QStringLiteral("測定軸"), central);
    auto* g = new QGridLayout(gridBox);
    cmbST_ = new QComboBox(gridBox);
    cmbST_->setObjectName("cmbST");
    cmbST_->setMinimumWidth(220);
    cmbDriveType_ = new QComboBox(gridBox);
    cmbDriveType_->setObjectName("cmbDriveType");
    // Drive types 0 to 3 in combo order. The combo index is used directly as the drive type in the
    // cmbDriveType_ handler and in ShowSettings.
    for (int t = 0; t < 4; ++t)
        cmbDriveType_->addItem(QString::fromStdString(CPlanXYAD::DriveTypeText(t)));
    g->addWidget(new QLabel(QStringLiteral(" 使用するコントローラ"), gridBox), 0, 0);
    g->addWidget(cmbST_, 0, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral(" 駆動方法"), gridBox), 1, 0);
    g->addWidget(cmbDriveType_, 1, 1, 1, 5);
    const char* rangeText[2] = {"X範囲 ", "Y範囲 "};
    const char* pitchText[2] = {"Xピッチ ", "Yピッチ "};
    const char* pointText[2] = {"X点数 ", "Y点数 "};
    // One row per slot: X (slot 0) on grid row 2 and Y (slot 1) on row 3.
    for (int i = 0; i < 2; ++i) {
        const size_t k = K(i);
        const int row = 2 + i;
        auto* l2 = new QLabel(QString::fromUtf8(rangeText[i]), gridBox);
        l2->setObjectName(QStringLiteral("Label2_%1").arg(i));
        auto* l3 = new QLabel(QString::fromUtf8(pitchText[i]), gridBox);
        l3->setObjectName(QStringLiteral("Label3_%1").arg(i));
        auto* l4 = new QLabel(QString::fromUtf8(pointText[i]), gridBox);
        l4->setObjectName(QStringLiteral("Label4_%1").arg(i));
        // MakeGridSlot makes the slot's range, pitch and point widgets, and they are stored in the
        // per-slot arrays that every other method indexes by slot.
        const GridSlot slot = MakeGridSlot(gridBox, i);
        txtRange_[k] = slot.txtRange;
        txtPitch_[k] = slot.txtPitch;
        lblPoint_[k] = slot.lblPoint;
        cmdPositionToRange_[k] = slot.cmdPositionToRange;
        for (QWidget* w :
             {static_cast<QWidget*>(slot.txtRange), static_cast<QWidget*>(slot.txtPitch),
              static_cast<QWidget*>(slot.cmdPositionToRange)})
            w->setEnabled(false);  // until a controller and drive type say which are used
        auto* rangeRow = new QHBoxLayout;
        rangeRow->addWidget(txtRange_[k]);
        rangeRow->addWidget(cmdPositionToRange_[k]);
        g->addWidget(l2, row, 0);
        g->addLayout(rangeRow, row, 1);
        g->addWidget(l3, row, 2);
        g->addWidget(txtPitch_[k], row, 3);
        g->addWidget(l4, row, 4);
        g->addWidget(lblPoint_[k], row, 5);
        // editingFinished fires on Return or when the box loses the focus, so the value is checked
        // and taken into the plan each time an edit ends.
        connect(txtRange_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtRange_LostFocus", [&] { CheckRangeBox(i); }); });
        connect(txtPitch_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtPitch_LostFocus", [&] { CheckPitchBox(i); }); });
        connect(cmdPositionToRange_[k], &QPushButton::clicked, this, [this, i] {
            Handle(" cmdPositionToRange_Click", [&] {
                // The position shown in the slot's drive panel is copied into the range box. Only
                // when TakePositionAsRange reports true is the box checked and taken into the
                // plan.
                if (TakePositionAsRange(panel_[K(i)]->lblPosition, txtRange_[K(i)]))
                    CheckRangeBox(i);
            });
        });
    }
    auto* lblMeasureSpeed = new QLabel(QStringLiteral("計測速度 "), gridBox);
    lblMeasureSpeed->setObjectName("lblMeasureSpeed");
    txtMeasureSpeed_ = MakeEntry(gridBox, "txtMeasureSpeed", 2, 0);
    txtMeasureSpeed_->setAlignment(Qt::AlignRight);
    // Wide enough for about eleven digit characters, plus a margin of 12 pixels.
    txtMeasureSpeed_->setFixedWidth(fontMetrics().horizontalAdvance('0') * 11 + 12);
    lblMeasureSpeedUnit_ = new QLabel(QStringLiteral("(単位)/秒"), gridBox);
    lblMeasureSpeedUnit_->setObjectName("lblMeasureSpeedUnit");
    g->addWidget(lblMeasureSpeed, 4, 0);
    g->addWidget(txtMeasureSpeed_, 4, 1);
    g->addWidget(lblMeasureSpeedUnit_, 4, 2, 1, 2);
    // The speed goes into the plan only when the text parses and differs from the plan's value.
    // Text that does not parse is left as it is; cmdStart_Click checks it again before a run.
    connect(txtMeasureSpeed_, &QLineEdit::editingFinished, this, [this] {
        Handle(" txtMeasureSpeed_LostFocus", [&] {
            double v = 0;
            if (mobjPlan && TextNumber(txtMeasureSpeed_->text(), v) &&
                v != mobjPlan->MeasureSpeed())
                mobjPlan->SetMeasureSpeed(v);
        });
    });
    // filling_ stops the plan from being written while FillLists or ShowSettings change the combo.
    // An index below 0 comes from a cleared combo.
    connect(cmbST_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || !mobjPlan || index < 0) return;
        Handle(" cmbST_Click", [&] {
            CDevices* reg = gobjDevices();
            // Each item's data holds a device key number, looked up as "Dev" plus that number
            // (data 3 gives "Dev3"). A device that is not an IStageController, or a missing
            // registry, sets the plan's controller to null.
            auto dev = reg ? reg->GetDevice("Dev" + std::to_string(cmbST_->itemData(index).toInt()))
                           : nullptr;
            mobjPlan->SetST(std::dynamic_pointer_cast<IStageController>(dev));
            // The drive panels are rebuilt first because they belong to the new controller; the
            // enabling, speed unit and start state follow from the new choice.
            RebuildDrivePanels();
            UpdateEnabling();
            UpdateSpeedUnit();
            UpdateFunctionButtons();
        });
    });
    connect(cmbDriveType_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || !mobjPlan || index < 0) return;
        Handle(" cmbDriveType_Click", [&] {
            // The controller is unchanged, so the drive panels stay as they are; only the used
            // slots, the speed unit and the start state can change.
            mobjPlan->SetDriveType(index);
            UpdateEnabling();
            UpdateSpeedUnit();
            UpdateFunctionButtons();
        });
    });

    // ---- meter, filters and output ----
    auto* outBox = new QGroupBox(QStringLiteral("計測器と出力先"), central);
    auto* o = new QGridLayout(outBox);
    auto* label5 = new QLabel(QStringLiteral(" 使用する計測器"), outBox);
    label5->setObjectName("Label5");
    cmbMT_ = new QComboBox(outBox);
    cmbMT_->setObjectName("cmbMT");
    o->addWidget(label5, 0, 0);
    o->addWidget(cmbMT_, 0, 1, 1, 3);
    connect(cmbMT_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_ || !mobjPlan || index < 0) return;
        Handle(" cmbMT_Click", [&] {
            CDevices* reg = gobjDevices();
            auto dev = reg ? reg->GetDevice("Dev" + std::to_string(cmbMT_->itemData(index).toInt()))
                           : nullptr;
            // The meter is looked up in the same way as the controller. A device that is not an
            // IMeter sets the plan's meter to null.
            mobjPlan->SetMT(std::dynamic_pointer_cast<IMeter>(dev));
            UpdateFunctionButtons();
        });
    });
    // The filters of the re-output: kept hidden with it.
    const char* filterText[2] = {"ノイズフィルタ ", "平均フィルタ "};
    // Slot 0 is the median filter and slot 1 the average filter. Both labels and both combos are
    // hidden.
    for (int i = 0; i < 2; ++i) {
        auto* l = new QLabel(QString::fromUtf8(filterText[i]), outBox);
        l->setObjectName(QStringLiteral("Label1_%1").arg(3 + i));
        cmbFilterParam_[K(i)] = new QComboBox(outBox);
        cmbFilterParam_[K(i)]->setObjectName(QStringLiteral("cmbFilterParam_%1").arg(i));
        if (i == 0) {
            for (int v : kMedianChoices)
                cmbFilterParam_[0]->addItem(QString::number(v));
        } else {
            for (int v : kAverageChoices)
                cmbFilterParam_[1]->addItem(QString::number(v));
        }
        o->addWidget(l, 1, 2 * i);
        o->addWidget(cmbFilterParam_[K(i)], 1, 2 * i + 1);
        l->hide();
        cmbFilterParam_[K(i)]->hide();
        // The value comes from the item text ("16" gives 16) and is written only when it differs
        // from the plan's value.
        connect(cmbFilterParam_[K(i)], &QComboBox::currentIndexChanged, this, [this, i] {
            if (filling_ || !mobjPlan) return;
            Handle(" cmbFilterParam_Click", [&] {
                const int32_t v = cmbFilterParam_[K(i)]->currentText().toInt();
                if (i == 0 && v != mobjPlan->FilterMedian()) mobjPlan->SetFilterMedian(v);
                if (i == 1 && v != mobjPlan->FilterAverage()) mobjPlan->SetFilterAverage(v);
            });
        });
    }
    auto* label6 = new QLabel(QStringLiteral("出力ファイル名"), outBox);
    label6->setObjectName("Label6");
    lblDataFileName_ = new QLabel(outBox);
    lblDataFileName_->setObjectName("lblDataFileName");
    lblDataFileName_->setFrameShape(QFrame::Panel);
    lblDataFileName_->setFrameShadow(QFrame::Sunken);
    lblDataFileName_->setMinimumWidth(300);
    lblDataFileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmdDataFileName_ = new QPushButton(QStringLiteral("..."), outBox);
    cmdDataFileName_->setObjectName("cmdDataFileName");
    // Wide enough for four dots, plus 16 pixels.
    cmdDataFileName_->setFixedWidth(cmdDataFileName_->fontMetrics().horizontalAdvance("....") + 16);
    o->addWidget(label6, 2, 0);
    o->addWidget(lblDataFileName_, 2, 1, 1, 2);
    o->addWidget(cmdDataFileName_, 2, 3);
    connect(cmdDataFileName_, &QPushButton::clicked, this, [this] {
        Handle(" cmdDataFileName_Click", [&] {
            if (!mobjPlan) return;
            const std::string name = GetDataFileName(mobjPlan->DataFileName());
            // An empty name from the file dialog counts as cancel: the label and the plan keep the
            // old name.
            if (name.empty()) return;
            // The label always shows the chosen name. The plan, and the start state that depends
            // on it, change only when the name is new.
            lblDataFileName_->setText(QString::fromStdString(name));
            if (name != mobjPlan->DataFileName()) {
                mobjPlan->SetDataFileName(name);
                UpdateFunctionButtons();
            }
        });
    });
    // The Nexus flag is written on each click, except while filling_ is set.
    chkNexus_ = MakeNexusCheckBox(outBox);
    o->addWidget(chkNexus_, 3, 1, 1, 3);
    connect(chkNexus_, &QCheckBox::clicked, this, [this] {
        Handle(" chkNexus_Click", [&] {
            if (mobjPlan && !filling_) mobjPlan->SetNexusOutput(chkNexus_->isChecked());
        });
    });
    auto* lblComment = new QLabel(QStringLiteral("備考："), outBox);
    lblComment->setObjectName("lblDataOutput");
    txtComment_ = new QPlainTextEdit(outBox);
    txtComment_->setObjectName("txtComment");
    // Three text lines tall, plus 12 pixels.
    txtComment_->setFixedHeight(fontMetrics().height() * 3 + 12);
    o->addWidget(lblComment, 4, 0, Qt::AlignTop);
    o->addWidget(txtComment_, 4, 1, 1, 3);

    // ---- start, re-output, back ----
    cmdFunction_[0] = new QPushButton(Picture("Measre"), QStringLiteral("計測(&S)"), central);
    cmdFunction_[0]->setObjectName("cmdFunction_0");
    cmdFunction_[0]->setIconSize(QSize(24, 24));
    cmdFunction_[1] = new QPushButton(QStringLiteral("データ再出力(&R)"), central);
    cmdFunction_[1]->setObjectName("cmdFunction_1");
    cmdFunction_[1]->setToolTip(QStringLiteral("フィルタ処理を変更して再出力できます。"));
    cmdFunction_[1]->hide();
    cmdExit_ = new QPushButton(QStringLiteral("戻る(&X)"), central);
    cmdExit_->setObjectName("cmdExit");
    for (QPushButton* b : {cmdFunction_[0], cmdFunction_[1], cmdExit_})
        b->setMinimumHeight(40);
    connect(cmdFunction_[0], &QPushButton::clicked, this,
            [this] { Handle(" cmdFunction_Click", [&] { cmdStart_Click(); }); });
    connect(cmdFunction_[1], &QPushButton::clicked, this,
            [this] { Handle(" cmdFunction_Click", [&] { cmdReOutput_Click(); }); });
    // Back only closes the window.
    connect(cmdExit_, &QPushButton::clicked, this, [this] { close(); });
    auto* startRow = new QHBoxLayout;
    startRow->addStretch(1);
    startRow->addWidget(cmdFunction_[1]);
    startRow->addWidget(cmdFunction_[0]);
    startRow->addWidget(cmdExit_);

    auto* left = new QVBoxLayout;
    left->addWidget(gridBox);
    left->addWidget(outBox);
    left->addLayout(startRow);
    auto* right = new QVBoxLayout;
    for (int i = 0; i < 2; ++i) {
        panel_[K(i)] =
            new AxisDrivePanel(i, i == 1, QString::fromUtf8(kSlotLabel[i]).trimmed(), central);
        right->addWidget(panel_[K(i)]);
    }
    // Homes both axes. It stays disabled until RebuildDrivePanels binds it to an enabled
    // controller.
    cmdReturnHEx_ = ImageButton(central, "cmdReturnHEx", "Home");
    cmdReturnHEx_->setToolTip(QStringLiteral("両軸機械原点復帰"));
    cmdReturnHEx_->setEnabled(false);
    auto* homeRow = new QHBoxLayout;
    homeRow->addStretch(1);
    homeRow->addWidget(cmdReturnHEx_);
    right->addLayout(homeRow);
    right->addStretch(1);
    auto* body = new QHBoxLayout(central);
    body->addLayout(left);
    body->addLayout(right);
    // The window keeps the size its layout asks for, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    BuildMenus(false, QStringLiteral("名前を付けて保存(&A)..."));
    // The data file again from the last run's raw file, also after a stop:
    // the rows measured before it are not lost (the button is hidden).
    QMenu* file = menuBar()->findChild<QMenu*>("mnuFile");
    QAction* closeAction = file ? file->findChild<QAction*>("mnuFileClose") : nullptr;
    if (file && closeAction) {
        mnuReOutput_ = new QAction(QStringLiteral("データ再出力(&R)"), file);
        mnuReOutput_->setObjectName("mnuFileReOutput");
        mnuReOutput_->setToolTip(QStringLiteral("フィルタ処理を変更して再出力できます。"));
        file->insertAction(closeAction, mnuReOutput_);
        file->insertSeparator(closeAction);
        // The item's enabling is refreshed each time the file menu opens, so CanReOutput is read
        // fresh.
        connect(file, &QMenu::aboutToShow, this, [this] { UpdateFunctionButtons(); });
        connect(mnuReOutput_, &QAction::triggered, this,
                [this] { Handle(" mnuFileReOutput_Click", [&] { cmdReOutput_Click(); }); });
    }
}

// Any object other than a CPlanXYAD leaves mobjPlan null, and then every handler returns early.
// The comment box is bound through getter and setter lambdas that capture the plan pointer, not
// the window.
void frmPlanXYAD::SetObject(IObject* obj) {
    mobjPlan = dynamic_cast<CPlanXYAD*>(obj);
    if (!mobjPlan) return;
    CPlanXYAD* plan = mobjPlan;
    BindComment(
        txtComment_, [plan] { return plan->Comment(); },
        [plan](const std::string& text) { plan->SetComment(text); });
}

// The modal flag is ignored. The lists are filled before ShowSettings because it selects the
// plan's devices by their key data in those lists.
void frmPlanXYAD::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        FillLists();
        ShowSettings();
    });
    show();
    CenterOnScreen();
}

// clear() and addItem fire currentIndexChanged, and filling_ keeps those signals away from the
// plan. Only the registry's trigger controllers and trigger meters are offered.
void frmPlanXYAD::FillLists() {
    filling_ = true;
    cmbST_->clear();
    cmbMT_->clear();
    if (CDevices* reg = gobjDevices()) {
        for (const auto& d : reg->GetTriggerSTsCollection())
            cmbST_->addItem(QString::fromStdString(DeviceCaption(*d)), DeviceKeyNumber(d->Key()));
        for (const auto& d : reg->GetTriggerMTsCollection())
            cmbMT_->addItem(QString::fromStdString(DeviceCaption(*d)), DeviceKeyNumber(d->Key()));
    }
    filling_ = false;
}

// Slot 0 maps to the controller's axis 1 and slot 1 to axis 2. The result is null when there is no
// plan or no controller.
IAxis* frmPlanXYAD::SlotAxis(int slot) const {
    IStageController* st = mobjPlan ? mobjPlan->ST() : nullptr;
    return st ? st->Axes(slot + 1) : nullptr;
}

// Drive types 0 and 1 use both slots, type 2 uses only X and type 3 only Y. For example, type 3
// with slot 0 compares 0 == 1 and gives false. Without a controller, no slot is used.
bool frmPlanXYAD::SlotUsed(int slot) const {
    if (!mobjPlan || !mobjPlan->ST()) return false;
    const int32_t t = mobjPlan->DriveType();
    if (t == 0 || t == 1) return true;
    return slot == (t == 2 ? 0 : 1);
}

void frmPlanXYAD::ShowSettings() {
    if (!mobjPlan) return;
    try {
        filling_ = true;
        // The index is cleared first, so a controller that is not in the list shows no selection;
        // findData also gives -1 then.
        cmbST_->setCurrentIndex(-1);
        if (auto* st = dynamic_cast<IDevice*>(mobjPlan->ST()))
            cmbST_->setCurrentIndex(cmbST_->findData(DeviceKeyNumber(st->Key())));
        cmbMT_->setCurrentIndex(-1);
        if (IMeter* mt = mobjPlan->MT())
            cmbMT_->setCurrentIndex(cmbMT_->findData(DeviceKeyNumber(mt->Key())));
        const int32_t type = mobjPlan->DriveType();
        // A drive type outside 0 to 3 shows no selection.
        cmbDriveType_->setCurrentIndex(type >= 0 && type < 4 ? type : -1);
        for (int i = 0; i < 2; ++i) {
            txtRange_[K(i)]->setText(NumText(mobjPlan->Range(i)));
            txtPitch_[K(i)]->setText(NumText(mobjPlan->Pitch(i)));
            // The point count is worked out from the box texts just set.
            UpdatePoints(i);
        }
        txtMeasureSpeed_->setText(NumText(mobjPlan->MeasureSpeed()));
        cmbFilterParam_[0]->setCurrentIndex(
            cmbFilterParam_[0]->findText(QString::number(mobjPlan->FilterMedian())));
        cmbFilterParam_[1]->setCurrentIndex(
            cmbFilterParam_[1]->findText(QString::number(mobjPlan->FilterAverage())));
        lblDataFileName_->setText(QString::fromStdString(mobjPlan->DataFileName()));
        chkNexus_->setChecked(mobjPlan->NexusOutput());
        txtComment_->setPlainText(QString::fromStdString(mobjPlan->Comment()));
        // filling_ is cleared before the refresh calls, because they only read the plan and set
        // the controls.
        filling_ = false;
        UpdateEnabling();
        UpdateSpeedUnit();
        RebuildDrivePanels();
        UpdateFunctionButtons();
    } catch (const std::exception& e) {
        // filling_ is also cleared when an error occurs, or every later edit would be ignored.
        // Only std::exception is caught here.
        filling_ = false;
        ShowProgramError("frmPlanXYAD ShowSettings", &e);
    }
}

// The boxes of an unused slot are disabled. For example, type 2 leaves the Y range, pitch and
// take-position button disabled.
void frmPlanXYAD::UpdateEnabling() {
    for (int i = 0; i < 2; ++i) {
        const bool on = SlotUsed(i);
        txtRange_[K(i)]->setEnabled(on);
        txtPitch_[K(i)]->setEnabled(on);
        cmdPositionToRange_[K(i)]->setEnabled(on);
    }
}

// The unit is that of the trigger axis: type 1 reads axis 2 and shows its unit followed by "/秒".
// Without a controller, axis or valid type, a placeholder unit is shown.
void frmPlanXYAD::UpdateSpeedUnit() {
    const int32_t type = mobjPlan ? mobjPlan->DriveType() : -1;
    IAxis* axis = type >= 0 && type < 4 ? SlotAxis(TriggerSlot(type)) : nullptr;
    lblMeasureSpeedUnit_->setText(axis ? QString::fromStdString(axis->Unit()) + "/秒"
                                       : QStringLiteral("(単位)/秒"));
}

void frmPlanXYAD::UpdatePoints(int slot) {
    ShowPoints({txtRange_[K(slot)], txtPitch_[K(slot)], lblPoint_[K(slot)], nullptr});
}

// The start button follows CheckReady and shows its reason. The re-output button follows
// DataRegettable, but the menu item follows CanReOutput.
void frmPlanXYAD::UpdateFunctionButtons() {
    std::string reason;
    const bool ready = mobjPlan && mobjPlan->CheckReady(reason);
    ShowStartState(*this, cmdFunction_[0], ready, reason);
    cmdFunction_[1]->setEnabled(mobjPlan && mobjPlan->DataRegettable());
    if (mnuReOutput_) mnuReOutput_->setEnabled(mobjPlan && mobjPlan->CanReOutput());
}

// The old drive object is always deleted before a new one is made. Without a controller, both
// panels are cleared and disabled and the home button is turned off.
void frmPlanXYAD::RebuildDrivePanels() {
    delete drive_;
    drive_ = nullptr;
    IStageController* st = mobjPlan ? mobjPlan->ST() : nullptr;
    if (!st) {
        for (AxisDrivePanel* p : panel_) {
            ClearDrivePanel(*p);
            p->SetControlsEnabled(false);
        }
        cmdReturnHEx_->setEnabled(false);
        return;
    }
    drive_ = new QtControlAxis(this);
    // One QtControlAxis drives both panels, through their position labels, unit labels and
    // block-move boxes.
    drive_->Initiate(st, panel_[0]->lblPosition, panel_[1]->lblPosition, panel_[0]->lblUnit,
                     panel_[1]->lblUnit, panel_[0]->txtBlockMoveSize, panel_[1]->txtBlockMoveSize);
    auto* dev = dynamic_cast<IDevice*>(st);
    // The panels and the home button are enabled only when the controller is an enabled IDevice; a
    // failed cast counts as disabled.
    const bool on = dev && dev->Enabled();
    for (int i = 0; i < 2; ++i) {
        panel_[K(i)]->SetControlsEnabled(on);
        BindDrivePanel(*drive_, *panel_[K(i)], i);
    }
    drive_->BindHomeAll(cmdReturnHEx_);
    cmdReturnHEx_->setEnabled(on);
    ShowPositions();
}

// Positions are read only from an enabled controller, and only for slots that have an axis.
void frmPlanXYAD::ShowPositions() {
    auto* dev = mobjPlan ? dynamic_cast<IDevice*>(mobjPlan->ST()) : nullptr;
    if (!dev || !dev->Enabled()) return;
    for (int i = 0; i < 2; ++i)
        if (IAxis* axis = SlotAxis(i))
            panel_[K(i)]->lblPosition->setText(NumText(axis->GetPositionByUnit()));
}

// True when there is no plan. Otherwise CheckPulseBox checks the text against the slot's axis;
// when the value is accepted, the callback stores it (only if it changed) and updates the point
// count. CheckPulseBox's result is returned.
bool frmPlanXYAD::CheckRangeBox(int slot) {
    return !mobjPlan || CheckPulseBox(SlotAxis(slot), slot, txtRange_[K(slot)], lblPoint_[K(slot)],
                                      "の測定範囲： ", [this, slot](double v) {
                                          if (v != mobjPlan->Range(slot))
                                              mobjPlan->SetRange(slot, v);
                                          UpdatePoints(slot);
                                      });
}

// The same as CheckRangeBox, but for the pitch box and the plan's pitch.
bool frmPlanXYAD::CheckPitchBox(int slot) {
    return !mobjPlan || CheckPulseBox(SlotAxis(slot), slot, txtPitch_[K(slot)], lblPoint_[K(slot)],
                                      "の測定ﾋﾟｯﾁ： ", [this, slot](double v) {
                                          if (v != mobjPlan->Pitch(slot))
                                              mobjPlan->SetPitch(slot, v);
                                          UpdatePoints(slot);
                                      });
}

// The dialog is modal. The buttons are refreshed afterwards because offsets and options can change
// whether the plan is ready.
void frmPlanXYAD::mnuOption_Click() {
    if (!mobjPlan) return;
    frmPlanXYADOption dlg(mobjPlan, this);
    dlg.exec();
    UpdateFunctionButtons();
}

// With no data file name, a warning is shown and the focus goes to the file button. When
// CheckOverwrite refuses, the user is asked, and any answer but Yes stops the caller.
bool frmPlanXYAD::CheckDataFile() {
    if (mobjPlan->DataFileName().empty()) {
        Ui().MessageBox("測定結果ファイル名が設定されていません。", MsgButtons::OK,
                        MsgIcon::Warning);
        cmdDataFileName_->setFocus();
        return false;
    }
    std::string allowed;
    StartIssue issue;
    if (!CheckOverwrite(mobjPlan->OutputDataFile(), allowed, issue) &&
        Ui().MessageBox(issue.text, MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes) {
        cmdDataFileName_->setFocus();
        return false;
    }
    return true;
}

bool frmPlanXYAD::cmdStart_Click() {
    // Nothing happens unless the plan is ready and its drive type lies in 0 to 3.
    if (!mobjPlan || !mobjPlan->IsReady()) return false;
    const int32_t type = mobjPlan->DriveType();
    if (type < 0 || type > 3) return false;
    // What is typed counts, also in a box that still has the focus.
    for (int slot = 0; slot < 2; ++slot) {
        if (!SlotUsed(slot)) continue;
        // A true result from CheckInputControl stops the start. Only the boxes of used slots are
        // checked.
        if (CheckInputControl(txtRange_[K(slot)], 1)) return false;
        if (CheckInputControl(txtPitch_[K(slot)], 2)) return false;
        // CheckRangeBox and CheckPitchBox also store the values, so the plan has the typed text
        // even if editingFinished never fired.
        if (!CheckRangeBox(slot) || !CheckPitchBox(slot)) return false;
    }
    if (CheckInputControl(txtMeasureSpeed_, 2)) return false;
    double speed = 0;
    // The parse result is not checked again, because CheckInputControl has just passed the box.
    TextNumber(txtMeasureSpeed_->text(), speed);
    if (speed != mobjPlan->MeasureSpeed()) mobjPlan->SetMeasureSpeed(speed);
    // The plan's checks, the same that ORV3T --run makes.
    auto focusOf = [this](const std::string& field) -> QWidget* {
        const size_t slot = !field.empty() && field.back() == '1' ? 1 : 0;
        if (field.rfind("range", 0) == 0) return txtRange_[slot];
        if (field.rfind("pitch", 0) == 0) return txtPitch_[slot];
        if (field == "speed") return txtMeasureSpeed_;
        if (field == "dataFile") return cmdDataFileName_;
        return nullptr;
    };
    // When ConfirmStart refuses, no run takes place and false is returned. ShowSettings is passed
    // so that it can redisplay the plan.
    if (!ConfirmStart(*mobjPlan, focusOf, [this] { ShowSettings(); })) return false;
    RunHidden(*mobjPlan, [this] {
        // The plot and OnRows are set up before Measure, so the first block of rows already has
        // somewhere to go.
        StartPlot();
        // Unhook clears OnRows when the lambda is left, also by an exception, so the plan keeps no
        // callback into the plot once the run is over.
        struct Unhook {
            CPlanXYAD* plan;
            ~Unhook() { plan->OnRows = nullptr; }
        } unhook{mobjPlan};
        const bool ok = mobjPlan->Measure();
        // A filter changed the values on their way into the data file: the
        // plot shows the file then. Otherwise the samples drawn are the
        // file's, and after a stop or a failure they are what was measured
        // (the data file may still be an earlier run's).
        if (ok && !mobjPlan->LastRunCancelled() && mobjPlan->DataRegettable() &&
            (mobjPlan->FilterAverage() > 1 || mobjPlan->FilterMedian() > 1))
            ShowRunInPlot();
        else
            plot_->Flush();
        // Measure's result is handed to RunHidden. cmdStart_Click still returns true, because a
        // run took place.
        return ok;
    });
    // After the run the re-output state can change and the stage has moved, so the buttons and
    // positions are refreshed.
    UpdateFunctionButtons();
    ShowPositions();
    return true;
}

void frmPlanXYAD::StartPlot() {
    if (!plot_) plot_ = std::make_unique<PlanLivePlot>();
    // The data file's picture: X along the rows for two axes, the trigger
    // axis for one; the first block gives the grid as the scan makes it.
    const int32_t type = mobjPlan->DriveType();
    // Drive types 0 and 1 scan two axes and types 2 and 3 one. Type 3 scans only Y, so its Y axis
    // becomes the plot's X.
    const bool two = type < 2;
    const int32_t xSlot = type == 3 ? 1 : 0;
    IStageController* st = mobjPlan->ST();
    auto unit = [st](int32_t slot) {
        IAxis* a = st ? st->Axes(slot + 1) : nullptr;
        return a ? QString::fromStdString(a->Unit()) : QString();
    };
    auto points = [this](int32_t slot) {
        const double p = mobjPlan->Pitch(slot);
        // Points = round(range / pitch) + 1: range 10 and pitch 0.5 give 21. A zero pitch gives 1,
        // a non-finite count gives 1, and the count is clamped to 1..65535, so range -10 with
        // pitch 0.5 gives -19 and then 1.
        const double n = p != 0 ? std::round(mobjPlan->Range(slot) / p) + 1 : 1;
        return static_cast<int32_t>(std::isfinite(n) ? std::clamp(n, 1.0, 65535.0) : 1);
    };
    const double rangeX = mobjPlan->Range(xSlot), rangeY = two ? mobjPlan->Range(1) : 0;
    const QString unitX = unit(xSlot), unitY = two ? unit(1) : QString();
    // The first Begin uses the plan's settings. The callback calls Begin again on its first block,
    // with the grid as the scan builds it.
    plot_->Begin(points(xSlot), two ? points(1) : 1, rangeX, rangeY, unitX, unitY);
    plot_->ShowBesideWaitBox();
    PlanLivePlot* plot = plot_.get();
    // The callback holds copies of the ranges and units and a raw pointer to the plot; begun is
    // its own mutable flag.
    mobjPlan->OnRows = [plot, rangeX, rangeY, unitX, unitY,
                        begun = false](const FlyRows& b) mutable {
        const FlyTurn& t = b.turn;
        if (!begun) plot->Begin(t.Cols(), t.Rows(), rangeX, rangeY, unitX, unitY);
        begun = true;
        if (!b.samples) {
            // A row just scanned: a band where its samples were taken, until
            // the block's values arrive.
            if (b.taken <= 0 || t.rawCols < 1) return;
            // A forward row covers raw columns 0 to taken-1, a backward row the last taken
            // columns. For example, rawCols 100 and taken 30 backward give columns 70 to 99.
            const int32_t c0 = b.backward ? t.rawCols - b.taken : 0;
            const int32_t c1 = b.backward ? t.rawCols - 1 : b.taken - 1;
            int32_t row0 = 0, col0 = 0, row1 = 0, col1 = 0;
            // Place turns a raw row and column into the plot's row and column, so both ends of the
            // band land where the scan put them.
            t.Place(b.firstRow, c0, row0, col0);
            t.Place(b.firstRow, c1, row1, col1);
            plot->AddPendingBand(col0, row0, col1, row1);
            return;
        }
        // The samples come row by row, rawCols to a row, for b.rows rows starting at firstRow. A
        // sample equal to holeValue is added as a cell without a value.
        const double* v = b.samples;
        for (int32_t r = b.firstRow; r < b.firstRow + b.rows; ++r)
            for (int32_t c = 0; c < t.rawCols; ++c, ++v) {
                int32_t row = 0, col = 0;
                t.Place(r, c, row, col);
                plot->AddCell(col, row, *v, *v != b.holeValue);
            }
    };
}

bool frmPlanXYAD::cmdReOutput_Click() {
    // The output file is checked first, exactly as before a run, including the overwrite question.
    if (!mobjPlan || !CheckDataFile()) return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    bool ok = false;
    try {
        ok = mobjPlan->DataReOutput();
    } catch (...) {
        setEnabled(true);
        QApplication::restoreOverrideCursor();
        throw;
    }
    setEnabled(true);
    QApplication::restoreOverrideCursor();
    // A re-output that wrote nothing must not pass for one that did.
    if (!ok) Ui().MessageBox(mobjPlan->ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    // The plot is redrawn even after a failure; ShowRunInPlot returns quietly when there is no
    // file to read.
    ShowRunInPlot();
    return ok;
}

// Returns without drawing when the path is empty, the file is missing, it cannot be read, or the
// grid has no rows or columns.
void frmPlanXYAD::ShowRunInPlot() {
    // The finished (filtered) file: a colour map for a grid, a line for one
    // row.
    const std::string path = mobjPlan->OutputDataFile();
    if (path.empty() || !FileExists(path)) return;
    CDataFile file;
    DataGrid grid;
    if (!file.ReadData(path, grid) || grid.rows < 1 || grid.cols < 1) return;
    if (!plot_) plot_ = std::make_unique<PlanLivePlot>();
    // More than one row gives a two-axis picture. With one row, the Y range and unit are left
    // empty.
    const bool two = grid.rows > 1;
    plot_->Begin(grid.cols, grid.rows, file.XRange(), two ? file.YRange() : 0,
                 QString::fromStdString(file.XUnit()),
                 two ? QString::fromStdString(file.YUnit()) : QString());
    for (int32_t y = 0; y < grid.rows; ++y)
        for (int32_t x = 0; x < grid.cols; ++x) {
            // Each cell sits at its index times the file's pitch, so x = 3 with XPitch 0.5 lies at
            // 1.5. Hole values are passed as empty text.
            const double pos[2] = {x * file.XPitch(), y * file.YPitch()};
            const double v = grid.at(y, x);
            plot_->AddPoint(pos, 2, v == file.HoleValue() ? std::string() : FormatNumber(v));
        }
    plot_->ShowBesideWaitBox();
    plot_->Flush();
}

// Closing is refused only while the controller is an enabled device and reports busy.
bool frmPlanXYAD::RefuseClose() const {
    if (!mobjPlan) return false;
    IStageController* st = mobjPlan->ST();
    auto* dev = dynamic_cast<IDevice*>(st);
    return st && dev && dev->Enabled() && st->IsBusy();
}

// The drive object is deleted here as well, and the plot is hidden but kept, so the next run can
// use it again.
void frmPlanXYAD::Unload() {
    delete drive_;
    drive_ = nullptr;
    if (plot_) plot_->hide();
}

// ---- 計測オプション ----

frmPlanXYADOption::frmPlanXYADOption(CPlanXYAD* plan, QWidget* parent)
    : SetupDialog(parent), mobjPlan_(plan) {
    setObjectName("frmPlanXYADOption");
    setWindowTitle(QStringLiteral("計測オプション"));
    // loading_ is held true while the controls are built and filled, and cleared at the end of the
    // constructor.
    loading_ = true;
    auto* fraOffset = new QGroupBox(QStringLiteral("計測開始位置のオフセット値"), this);
    fraOffset->setObjectName("fraOffset");
    auto* g = new QGridLayout(fraOffset);
    // The unit labels come from axes 1 and 2 of the plan's controller. Without a plan, controller
    // or axis, the placeholder text stays.
    IStageController* st = plan ? plan->ST() : nullptr;
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        lblOffset_[k] =
            new QLabel(i == 0 ? QStringLiteral("X軸 ") : QStringLiteral("Y軸 "), fraOffset);
        lblOffset_[k]->setObjectName(QStringLiteral("lblOffset_%1").arg(i));
        txtOffset_[k] = MakeEntry(fraOffset, i == 0 ? "txtOffset_0" : "txtOffset_1", 0, 0);
        txtOffset_[k]->setAlignment(Qt::AlignRight);
        auto* unit = new QLabel(QStringLiteral("表示単位"), fraOffset);
        unit->setObjectName(QStringLiteral("lblUnit_%1").arg(i));
        if (IAxis* axis = st ? st->Axes(i + 1) : nullptr)
            unit->setText(QString::fromStdString(axis->Unit()));
        if (plan) txtOffset_[k]->setText(NumText(plan->Offset(i)));
        g->addWidget(lblOffset_[k], i, 0);
        g->addWidget(txtOffset_[k], i, 1);
        g->addWidget(unit, i, 2);
        // textEdited fires only on user edits, so the setText calls above do not mark the dialog
        // changed.
        connect(txtOffset_[k], &QLineEdit::textEdited, this, [this] { SetChanged(); });
    }
    g->addWidget(
        new QLabel(QStringLiteral("計測を開始する前に上記の値だけ移動します。"), fraOffset), 2, 0,
        1, 3);
    auto* fraMeasureDir = new QGroupBox(QStringLiteral("測定方向"), this);
    fraMeasureDir->setObjectName("fraMeasureDir");
    auto* d = new QHBoxLayout(fraMeasureDir);
    const QString dirText[2] = {QStringLiteral("一方向"), QStringLiteral("双方向")};
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        optMeasureDir_[k] = new QRadioButton(dirText[i], fraMeasureDir);
        optMeasureDir_[k]->setObjectName(QStringLiteral("optMeasureDir_%1").arg(i));
        d->addWidget(optMeasureDir_[k]);
        // MeasureDir 0 checks one-way and 1 checks both ways. Any other value leaves both radio
        // buttons unchecked.
        if (plan && plan->MeasureDir() == i) optMeasureDir_[k]->setChecked(true);
        connect(optMeasureDir_[k], &QRadioButton::clicked, this, [this] { SetChanged(); });
    }
    auto* fraDataHandling = new QGroupBox(QStringLiteral("計測データの後処理"), this);
    fraDataHandling->setObjectName("fraDataHandling");
    auto* r = new QVBoxLayout(fraDataHandling);
    const QString revText[2] = {QStringLiteral("X軸データを反転（２軸使用時のみ有効）"),
                                QStringLiteral("Y軸データを反転（２軸使用時のみ有効）")};
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        chkDataReverse_[k] = new QCheckBox(revText[i], fraDataHandling);
        chkDataReverse_[k]->setObjectName(QStringLiteral("chkDataReverse_%1").arg(i));
        if (plan) chkDataReverse_[k]->setChecked(plan->DataReverse(i));
        r->addWidget(chkDataReverse_[k]);
        connect(chkDataReverse_[k], &QCheckBox::clicked, this, [this] { SetChanged(); });
    }
    QHBoxLayout* buttons = SaveCancelRow(this);
    auto* main = new QVBoxLayout(this);
    main->addWidget(fraOffset);
    main->addWidget(fraMeasureDir);
    main->addWidget(fraDataHandling);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);
    loading_ = false;
}

// True without a plan. Every offset is checked and parsed before any is written, so one bad box
// leaves the plan unchanged.
bool frmPlanXYADOption::SaveToDevice() {
    if (!mobjPlan_) return true;
    IStageController* st = mobjPlan_->ST();
    std::array<double, 2> offsets{};
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        QLineEdit* box = txtOffset_[k];
        if (CheckInputControl(box, 1)) return false;
        if (IAxis* axis = st ? st->Axes(i + 1) : nullptr) {
            std::string text = box->text().trimmed().toStdString();
            // ConfirmOffsetValue gets the text by reference and may change it. The box shows the
            // resulting text whether or not it was accepted.
            const bool ok = ConfirmOffsetValue(axis, text, lblOffset_[k]->text().toStdString());
            box->setText(QString::fromStdString(text));
            if (!ok) {
                box->setFocus();
                return false;
            }
        }
        // A slot without an axis skips the confirmation, and its box is parsed as typed.
        TextNumber(box->text(), offsets[k]);
    }
    // Offsets are written only when they changed, while the reverse flags are written every time.
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (offsets[k] != mobjPlan_->Offset(i)) mobjPlan_->SetOffset(i, offsets[k]);
        mobjPlan_->SetDataReverse(i, chkDataReverse_[k]->isChecked());
    }
    // The second radio button means direction 1; any other state, even both unchecked, gives 0.
    const int32_t dir = optMeasureDir_[1]->isChecked() ? 1 : 0;
    if (dir != mobjPlan_->MeasureDir()) mobjPlan_->SetMeasureDir(dir);
    return true;
}

}  // namespace orv::ui

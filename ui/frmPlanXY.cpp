/*
 * Window for an index plan over one or two axes. Each slot's combo lists the axes of every
 * registered controller, with range and pitch boxes beside it. A meter combo and the output frame
 * complete the settings, and side panels jog the chosen axes through a QtControlAxis that is
 * rebuilt on every change of axis. The filling_ flag stops combo signals from writing back into
 * the plan while the lists and settings load. Start validates the boxes, runs the plan's
 * confirmations and checks the outputs, then runs Measure with the window hidden and a live plot
 * fed through the plan's OnPoint hook. EstimateIndexRun turns the plan into the time estimate
 * shown beside the start button.
 */
#include "frmPlanXY.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>

#include "AxisDrivePanel.h"
#include "AxisMoveTime.h"
#include "CDevices.h"
#include "CPlanXY.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "DeviceBase.h"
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

// A move when its axis cannot tell how long it takes (its controller not
// tested yet): the command, the drive and the settling of a short move.
constexpr double kMoveSeconds = 0.3;
// The speed level the runs drive at.
constexpr int32_t kRunSpeedLevel = 5;
// A reading when the meter's connection test did not time one: a serial
// meter (command, answer at 9600 Bd, parsing); a USB unit answers at once.
constexpr double kSerialReadingSeconds = 0.2;
// The fallback for a meter connected by USB whose reading time was not measured.
constexpr double kUsbReadingSeconds = 0.01;

}  // namespace

frmPlanXY::frmPlanXY(QWidget* parent)
    : PlanWindowBase("frmPlanXY", QStringLiteral("インデックス・ポジション計測"), parent) {
    BuildControls();
    // The keys act wherever the focus is: the window previews them.
    InstallKeyPreview();
}

frmPlanXY::~frmPlanXY() {
    // The plan is not touched here: the main window may drop this window only
    // after a new plan replaced (and freed) it. The run unhooks the plot itself.
    delete drive_;  // stops a jog that is still running
    drive_ = nullptr;
}

void frmPlanXY::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // ---- the grid ----
    auto* gridBox = new QGroupBox(QStringLiteral("測定軸"), central);
    auto* g = new QGridLayout(gridBox);
    // Slot i takes grid rows 2i and 2i+1: slot 0 uses rows 0 and 1, slot 1 rows 2 and 3.
    for (int i = 0; i < 2; ++i) {
        const size_t k = K(i);
        const int row = i * 2;
        auto* l1 = new QLabel(QString::fromUtf8(kSlotLabel[i]), gridBox);
        l1->setObjectName(QStringLiteral("Label1_%1").arg(i));
        cmbAxis_[k] = new QComboBox(gridBox);
        cmbAxis_[k]->setObjectName(QStringLiteral("cmbAxis_%1").arg(i));
        cmbAxis_[k]->setMinimumWidth(160);
        const GridSlot slot = MakeGridSlot(gridBox, i);
        txtRange_[k] = slot.txtRange;
        txtPitch_[k] = slot.txtPitch;
        lblPoint_[k] = slot.lblPoint;
        cmdPositionToRange_[k] = slot.cmdPositionToRange;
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

        // While filling_ is set, index changes come from loading the lists or settings, not from
        // the operator, and must not change the plan.
        connect(cmbAxis_[k], &QComboBox::currentIndexChanged, this, [this, i] {
            if (!filling_) Handle(" cmbAxis_Click", [&] { cmbAxis_Click(i); });
        });
        // editingFinished fires on Enter and on focus loss, so a box is checked each time the
        // operator leaves it.
        connect(txtRange_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtRange_LostFocus", [&] { CheckRangeBox(i); }); });
        connect(txtPitch_[k], &QLineEdit::editingFinished, this,
                [this, i] { Handle(" txtPitch_LostFocus", [&] { CheckPitchBox(i); }); });
        connect(cmdPositionToRange_[k], &QPushButton::clicked, this, [this, i] {
            Handle(" cmdPositionToRange_Click", [&] { cmdPositionToRange_Click(i); });
        });
    }

    // ---- meter and outputs ----
    auto* meterBox = new QGroupBox(QStringLiteral("計測器"), central);
    auto* m = new QHBoxLayout(meterBox);
    cmbMT_ = new QComboBox(meterBox);
    cmbMT_->setObjectName("cmbMT");
    auto* label5 = new QLabel(QStringLiteral(" 使用する計測器"), meterBox);
    label5->setObjectName("Label5");
    m->addWidget(label5);
    m->addWidget(cmbMT_, 1);
    connect(cmbMT_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) Handle(" cmbMT_Click", [&] { cmbMT_Click(index); });
    });
    output_ = new PlanOutputFrame(central);
    // Any change in the output frame can change whether the plan is ready, so the start button is
    // refreshed.
    connect(output_, &PlanOutputFrame::Changed, this, [this] { UpdateStartButton(); });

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
    left->addWidget(meterBox);
    left->addWidget(output_);
    left->addLayout(startRow);
    auto* right = new QVBoxLayout;
    for (int i = 0; i < 2; ++i) {
        panel_[K(i)] =
            new AxisDrivePanel(i, i == 1, QString::fromUtf8(kSlotLabel[i]).trimmed(), central);
        right->addWidget(panel_[K(i)]);
    }
    right->addStretch(1);
    auto* body = new QHBoxLayout(central);
    body->addLayout(left);
    body->addLayout(right);
    // The main window's layout is fixed to its contents' size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    BuildMenus(true, QStringLiteral("名前を付けて保存(&A)..."));
}

QLabel* frmPlanXY::lblPosition(int i) const {
    return panel_[K(i)]->lblPosition;
}

void frmPlanXY::SetObject(IObject* obj) {
    // Any object other than a CPlanXY leaves the plan null, and the window then does nothing with
    // it.
    mobjPlan = dynamic_cast<CPlanXY*>(obj);
    if (!mobjPlan) return;
    output_->Bind(PlanOutputs::Of(mobjPlan));
    CPlanXY* plan = mobjPlan;
    // The comment box reads and writes through the plan pointer captured here.
    BindComment(
        output_->Comment(), [plan] { return plan->Comment(); },
        [plan](const std::string& text) { plan->SetComment(text); });
}

// The modal flag is ignored. FillLists must run before ShowSettings, because ShowSettings finds
// combo positions through axes_.
void frmPlanXY::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        FillLists();
        ShowSettings();
    });
    show();
    CenterOnScreen();
}

// Each axis item stores its position in axes_, and "なし" stores -1. So combo index = axes_ index +
// 1, which ShowSettings relies on.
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
        // A meter item stores its key number; cmbMT_Click rebuilds the device key from it.
        for (const auto& d : reg->GetDevicesCollection(kDeviceTypeMeter))
            cmbMT_->addItem(QString::fromStdString(DeviceCaption(*d)), DeviceKeyNumber(d->Key()));
    }
    // The second slot gets the same list, so both combos share the same index mapping.
    CopyComboList(cmbAxis_[0], cmbAxis_[1]);
    filling_ = false;
}

void frmPlanXY::ShowSettings() {
    if (!mobjPlan) return;
    try {
        // Set for the whole load and cleared in the catch as well, so a failed load does not leave
        // the combos mute.
        filling_ = true;
        for (int i = 0; i < 2; ++i) {
            const size_t k = K(i);
            IAxis* axis = mobjPlan->Axis(i);
            // An axis of the plan that no longer appears in the list shows as "なし", but the plan
            // keeps it.
            int index = 0;  // "なし"
            // By the axis itself: two controllers may well name their axes alike.
            for (size_t n = 0; n < axes_.size(); ++n)
                if (axes_[n] == axis) index = static_cast<int>(n) + 1;
            cmbAxis_[k]->setCurrentIndex(index);
            txtRange_[k]->setText(NumText(mobjPlan->Range(i)));
            txtPitch_[k]->setText(NumText(mobjPlan->Pitch(i)));
            UpdatePoints(i);
        }
        // Cleared first, because findData gives -1 for a meter that is not listed, which leaves no
        // selection rather than the previous one.
        cmbMT_->setCurrentIndex(-1);
        if (IMeter* mt = mobjPlan->MT())
            cmbMT_->setCurrentIndex(cmbMT_->findData(DeviceKeyNumber(mt->Key())));
        output_->ShowSettings();
        output_->Comment()->setPlainText(QString::fromStdString(mobjPlan->Comment()));
        // Cleared before the refreshes below, because they read the plan and not the combos.
        filling_ = false;
        UpdateSlotEnabling();
        RebuildDrivePanels();
        UpdateStartButton();
    } catch (const std::exception& e) {
        filling_ = false;
        ShowProgramError("frmPlanXY ShowSettings", &e);
    }
}

// A slot without an axis cannot take a range, pitch or position.
void frmPlanXY::UpdateSlotEnabling() {
    for (int i = 0; i < 2; ++i) {
        const bool set = mobjPlan && mobjPlan->Axis(i);
        txtRange_[K(i)]->setEnabled(set);
        txtPitch_[K(i)]->setEnabled(set);
        cmdPositionToRange_[K(i)]->setEnabled(set);
    }
}

void frmPlanXY::UpdatePoints(int slot) {
    ShowPoints({txtRange_[K(slot)], txtPitch_[K(slot)], lblPoint_[K(slot)], nullptr});
}

void frmPlanXY::RebuildDrivePanels() {
    // Deleting the old helper stops any jog it still runs; the new one is always set up for two
    // axes.
    delete drive_;
    drive_ = new QtControlAxis(this);
    drive_->InitiateAxesCount(2);
    for (int i = 0; i < 2; ++i) {
        AxisDrivePanel& p = *panel_[K(i)];
        IAxis* axis = mobjPlan ? mobjPlan->Axis(i) : nullptr;
        if (axis) {
            drive_->InitiateAxis(i, axis, p.lblPosition, p.lblUnit, p.txtBlockMoveSize);
        } else {
            ClearDrivePanel(p);
        }
        // Panel controls work only when the axis's controller is enabled, which is the same test
        // ShowPositions uses.
        p.SetControlsEnabled(axis && axis->Parent() && axis->Parent()->Enabled());
        BindDrivePanel(*drive_, p, i);
    }
    ShowPositions();
}

void frmPlanXY::ShowPositions() {
    // Each panel's position once; the timer then follows the axis in use.
    for (int i = 0; i < 2; ++i) {
        IAxis* axis = mobjPlan ? mobjPlan->Axis(i) : nullptr;
        if (axis && axis->Parent() && axis->Parent()->Enabled())
            panel_[K(i)]->lblPosition->setText(NumText(axis->GetPositionByUnit()));
    }
}

void frmPlanXY::UpdateStartButton() {
    std::string reason;
    // The reason from CheckReady is passed on with the ready state so the button can show why it
    // is not ready.
    const bool ready = mobjPlan && mobjPlan->CheckReady(reason);
    ShowStartState(*this, cmdStart_, ready, reason);
    const RunEstimate e = mobjPlan ? EstimateIndexRun(*mobjPlan) : RunEstimate{};
    // A negative estimate means the plan cannot be timed, so the label and its tooltip are
    // emptied.
    if (e.seconds < 0) {
        lblEstimate_->clear();
        lblEstimate_->setToolTip(QString());
        return;
    }
    lblEstimate_->setText(QStringLiteral("予想計測時間 約 %1 (%2 点)")
                              .arg(DurationText(e.seconds))
                              .arg(QString::number(e.points, 'f', 0)));
    lblEstimate_->setToolTip(
        (e.readingMeasured ? QStringLiteral("1点の計測時間 %1 秒 (接続テストで測定)")
                           : QStringLiteral("1点の計測時間 %1 秒 (標準値)"))
            .arg(QString::number(e.readingSeconds, 'g', 3)) +
        QLatin1Char('\n') +
        (e.movesTimed ? QStringLiteral("移動 %1 回 計 %2 秒 (速度表と接続テストから)")
                      : QStringLiteral("移動 %1 回 計 %2 秒 (標準値を含む)"))
            .arg(QString::number(e.moves, 'f', 0))
            .arg(QString::number(e.moveSeconds, 'f', 1)));
}

// Returns -1 without a plan, the same "no estimate" value EstimateIndexRun uses.
double frmPlanXY::EstimatedSeconds() const {
    return mobjPlan ? EstimateIndexRun(*mobjPlan).seconds : -1;
}

// Estimated run time = points × reading time + the sum of the moves. Without axis 0 or its pitch,
// or with axis 1 set but its pitch zero, the default RunEstimate comes back unfilled.
RunEstimate EstimateIndexRun(const CPlanXY& plan) {
    RunEstimate e;
    if (!plan.Axis(0) || plan.Pitch(0) == 0) return e;
    if (plan.Axis(1) && plan.Pitch(1) == 0) return e;
    const int used = plan.Axis(1) ? 2 : 1;
    const double nx = plan.GridPoints(0);
    const double ny = used == 2 ? plan.GridPoints(1) : 1;
    e.points = nx * ny;
    // Reading time in order of preference: the time measured by the meter's connection test, then
    // the USB standard, otherwise the serial standard.
    e.readingSeconds = kSerialReadingSeconds;
    if (auto* meter = dynamic_cast<const MeterBase*>(plan.MT());
        meter && meter->ReadingSeconds() >= 0) {
        e.readingSeconds = meter->ReadingSeconds();
        e.readingMeasured = true;
    } else if (auto* dev = dynamic_cast<const IDevice*>(plan.MT());
               dev && dev->ConnectType() == kConnectUsb) {
        e.readingSeconds = kUsbReadingSeconds;
    }

    // The moves of the run by their lengths, as the run makes them: the
    // offsets, a pitch between the points of a row, each row back to its
    // start and a pitch on to the next row, and at the end every axis back
    // to where it stood.
    e.movesTimed = true;
    // times ≤ 0 adds nothing. For example a single-column grid, nx = 1, has (nx − 1)·ny = 0 pitch
    // moves.
    auto add = [&](IAxis* axis, double pulses, double times) {
        if (times <= 0) return;
        e.moves += times;
        // Clamped so the cast to int32_t below cannot overflow on a huge range.
        const double length = std::clamp(pulses, -2147483647.0, 2147483647.0);
        auto* timed = dynamic_cast<IAxisMoveTime*>(axis);
        const double s =
            timed ? timed->MoveSeconds(static_cast<int32_t>(length), kRunSpeedLevel) : -1;
        // An axis that cannot time itself, or gives a negative time, counts kMoveSeconds and marks
        // the estimate as not fully timed.
        if (s < 0) e.movesTimed = false;
        e.moveSeconds += times * (s < 0 ? kMoveSeconds : s);
    };
    std::array<double, 2> step{}, offset{};
    for (int i = 0; i < used; ++i) {
        const double spp = plan.Axis(i)->StepPerPulse();
        // A step size of zero cannot turn lengths into pulses, so a fresh estimate is returned and
        // the points already counted are dropped.
        if (spp == 0) return RunEstimate{};
        // For example, pitch 0.5 with 0.1 per pulse gives 5 pulses.
        step[static_cast<size_t>(i)] = std::round(plan.Pitch(i) / spp);
        offset[static_cast<size_t>(i)] = std::round(plan.Offset(i) / spp);
    }
    IAxis* x = plan.Axis(0);
    IAxis* y = used == 2 ? plan.Axis(1) : nullptr;
    for (int i = 0; i < used; ++i)
        if (offset[static_cast<size_t>(i)] != 0)
            add(plan.Axis(i), offset[static_cast<size_t>(i)], 1);
    // With nx = 3 and ny = 2 and no offsets, this line adds 4 pitch moves of x. The next adds 2
    // row returns, then 1 y pitch, then 1 final x move and 1 final y move, 9 moves in all.
    // Untimed, that is 9 × 0.3 = 2.7 s, plus 6 points × 0.2 s = 1.2 s, for 3.9 s.
    add(x, step[0], (nx - 1) * ny);
    add(x, (nx - 1) * step[0], ny);
    if (y) add(y, step[1], ny - 1);
    // The final moves back are counted even when their length is zero.
    add(x, offset[0], 1);
    if (y) add(y, offset[1] + (ny - 1) * step[1], 1);
    e.seconds = e.points * e.readingSeconds + e.moveSeconds;
    return e;
}

void frmPlanXY::cmbAxis_Click(int i) {
    const int index = cmbAxis_[K(i)]->currentIndex();
    if (index < 0 || !mobjPlan) return;
    // -1 ("なし") and any number outside axes_ clear the slot.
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

bool frmPlanXY::CheckRangeBox(int slot) {
    // Without a plan the box counts as valid. The callback writes to the plan only when the value
    // differs, but it always refreshes the point count and the start button.
    return !mobjPlan || CheckPulseBox(mobjPlan->Axis(slot), slot, txtRange_[K(slot)],
                                      lblPoint_[K(slot)], "の測定範囲： ", [this, slot](double v) {
                                          if (v != mobjPlan->Range(slot))
                                              mobjPlan->SetRange(slot, v);
                                          UpdatePoints(slot);
                                          UpdateStartButton();
                                      });
}

bool frmPlanXY::CheckPitchBox(int slot) {
    return !mobjPlan || CheckPulseBox(mobjPlan->Axis(slot), slot, txtPitch_[K(slot)],
                                      lblPoint_[K(slot)], "の測定ﾋﾟｯﾁ： ", [this, slot](double v) {
                                          if (v != mobjPlan->Pitch(slot))
                                              mobjPlan->SetPitch(slot, v);
                                          UpdatePoints(slot);
                                          UpdateStartButton();
                                      });
}

void frmPlanXY::cmdPositionToRange_Click(int slot) {
    // The taken position goes through the same check as a typed range.
    if (TakePositionAsRange(panel_[K(slot)]->lblPosition, txtRange_[K(slot)])) CheckRangeBox(slot);
}

void frmPlanXY::mnuOption_Click() {
    if (!mobjPlan) return;
    frmPlanXYOption dlg(mobjPlan, this);
    dlg.exec();
    // The options can change the estimate, which is redrawn after the dialog closes.
    UpdateStartButton();
}

// Returns false when the plan is not ready, when any check fails or is declined, or when an output
// target is refused. It returns true once the run has been made, whatever its result.
bool frmPlanXY::cmdStart_Click() {
    if (!mobjPlan || !mobjPlan->IsReady()) return false;
    // What is typed counts, also in a box that still has the focus.
    for (int i = 0; i < 2; ++i) {
        if (!mobjPlan->Axis(i)) continue;
        // A true from CheckInputControl stops the start.
        if (CheckInputControl(txtRange_[K(i)], 1)) return false;
        if (CheckInputControl(txtPitch_[K(i)], 2)) return false;
        if (!CheckRangeBox(i) || !CheckPitchBox(i)) return false;
    }
    // The plan's own checks, in its order; a Yes takes its proposal and the
    // checks run again.
    auto focusOf = [this](const std::string& field) -> QWidget* {
        // A field name ending in '1' means slot 1 and any other means slot 0. For example "pitch1"
        // focuses txtPitch_[1]; a name that matches none of the prefixes lands on the range box.
        const int slot = field.empty() || field.back() != '1' ? 0 : 1;
        if (field.rfind("axis", 0) == 0) return cmbAxis_[K(slot)];
        if (field.rfind("pitch", 0) == 0) return txtPitch_[K(slot)];
        if (field == "dataFile") return output_->cmdDataFileName();
        return txtRange_[K(slot)];
    };
    if (!ConfirmStart(*mobjPlan, focusOf, [this] { ShowSettings(); })) return false;
    // The outputs are checked here, so that a false from the run is a failure
    // with its reason, never a stale one.
    bool useExcel = false, useData = false;
    // A true here means an output target was refused, so nothing runs.
    if (CheckOutputTargets(mobjPlan->ExcelFileName(), mobjPlan->DataFileName(), useExcel, useData))
        return false;
    RunHidden(*mobjPlan, [this] {
        StartPlot();
        // Unhook clears OnPoint when the lambda returns or throws, so the plan never keeps calling
        // into the plot after the run. Flush runs before that.
        struct Unhook {
            CPlanXY* plan;
            ~Unhook() { plan->OnPoint = nullptr; }
        } unhook{mobjPlan};
        const bool ok = mobjPlan->Measure();
        plot_->Flush();
        return ok;
    });
    // The axes have moved during the run, so the position labels are read again.
    ShowPositions();
    return true;
}

void frmPlanXY::StartPlot() {
    // One plot is made on the first run and reused for later runs.
    if (!plot_) plot_ = std::make_unique<PlanLivePlot>();
    const bool two = mobjPlan->Axis(1) != nullptr;
    const auto count = [this](int slot) {
        const double n = mobjPlan->GridPoints(slot);
        // The point count is capped at 1e6 so the cast to int32_t stays in range.
        return static_cast<int32_t>(std::min(n, 1.0e6));
    };
    // A one-axis plan plots a single row, with range 0 and no unit for the second axis.
    plot_->Begin(count(0), two ? count(1) : 1, mobjPlan->Range(0), two ? mobjPlan->Range(1) : 0,
                 QString::fromStdString(mobjPlan->Axis(0)->Unit()),
                 two ? QString::fromStdString(mobjPlan->Axis(1)->Unit()) : QString());
    plot_->ShowBesideWaitBox();
    PlanLivePlot* plot = plot_.get();
    // The raw pointer stays valid because plot_ keeps the plot alive for the life of the window.
    mobjPlan->OnPoint = [plot](const double* positions, int32_t n, const std::string& reading) {
        plot->AddPoint(positions, n, reading);
    };
}

bool frmPlanXY::RefuseClose() const {
    // The window refuses to close while the drive helper reports any axis still moving.
    return drive_ && drive_->Control().IsExistMoveAxis();
}

void frmPlanXY::Unload() {
    // Deleting the helper stops a running jog; the plot is only hidden, not freed.
    delete drive_;
    drive_ = nullptr;
    if (plot_) plot_->hide();
}

}  // namespace orv::ui

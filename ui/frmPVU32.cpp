/*
 * Edits a CPVU32 board and its two axes through working copies. Load reads the device into axes_
 * and snapshots the board switches and wiring; the axis page then shows one copy at a time.
 * CheckAndStoreAxis validates the page back into its copy whenever an axis tab is left or a save
 * starts. SaveToDevice writes only the values that differ from the device, sets the unit and
 * division, and asks the device to write its settings. A read from the board replaces the wiring
 * copies, and ClosedWithoutSaving puts the snapshot back if the window closes without a save.
 */
#include "frmPVU32.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <string>

#include "ModCommon.h"
#include "QtCommon.h"
#include "frmPvSetup.h"

namespace orv::ui {

namespace {

// The only division counts SaveToDevice accepts: the combo box is editable, but typed text must
// match one of these entries.
const char* const kDivisions[] = {"1",  "2",  "4",  "5",  "8",   "10",  "16",  "20",
                                  "25", "40", "50", "80", "100", "125", "200", "250"};
// Upper bound of each speed cell, checked in CheckAndStoreAxis and quoted, grouped, in its refusal
// message.
constexpr int64_t kMaxCellSpeed = 4095500;

}  // namespace

frmPVU32::frmPVU32(CPVU32* device, QWidget* parent) : SetupDialog(parent), device_(device) {
    setObjectName("frmPVU32");
    setWindowTitle(QStringLiteral("PV-320の設定"));
    Build();
    Load();
}

void frmPVU32::Build() {
    tbsTabs_ = new QTabBar(this);
    tbsTabs_->setObjectName("tbsTabs");
    tbsTabs_->addTab(QStringLiteral("Device"));
    tbsTabs_->addTab(QStringLiteral("X軸速度設定"));
    tbsTabs_->addTab(QStringLiteral("Y軸速度設定"));
    tbsTabs_->setDrawBase(false);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("fraPages");
    pages_->setFrameShape(QFrame::StyledPanel);

    // The board.
    auto* board = new QWidget(pages_);
    cmbUnitNo_ = new QComboBox(board);
    cmbUnitNo_->setObjectName("cmbUnitNo");
    // The items are the numbers 0 to 15 in order, so SaveToDevice can take the current index as
    // the unit number.
    for (int i = 0; i < 16; ++i)
        cmbUnitNo_->addItem(QString::number(i));
    cmbDivision_ = new QComboBox(board);
    cmbDivision_->setObjectName("cmbDivision");
    cmbDivision_->setEditable(true);
    for (const char* d : kDivisions)
        cmbDivision_->addItem(QString::fromUtf8(d));
    // NoInsert keeps typed text out of the list, which is what lets findText in SaveToDevice tell
    // a listed value from a typed one.
    cmbDivision_->setInsertPolicy(QComboBox::NoInsert);
    auto* bl = new QGridLayout(board);
    bl->addWidget(Caption("Unit No ", board), 0, 0);
    bl->addWidget(cmbUnitNo_, 0, 1);
    bl->addWidget(Caption("分割数 ", board), 1, 0);
    bl->addWidget(cmbDivision_, 1, 1);
    bl->setColumnStretch(2, 1);
    bl->setRowStretch(2, 1);
    pages_->addWidget(board);

    // One page serves both axes; the tab chooses whose copy it shows.
    auto* page = new QWidget(pages_);
    // delegate_ is filled in here; CheckAndStoreAxis uses it to commit a cell that is still being
    // edited.
    msgSpeed_ = MakeSpeedGrid(page, 0, &delegate_);
    txtStepPerPulse_ = MakeEntry(page, "txtStepPerPulse", 2, 6);
    txtUnit_ = MakeEntry(page, "txtUnit", -1, 10);
    auto* fraOrigin = MakeOriginFrame(page, optOrigin_);
    auto* fraReturn = new QGroupBox(QStringLiteral("機械原点復帰 戻り量"), page);
    fraReturn->setObjectName("fraReturn");
    txtReturnFast_ = MakeEntry(fraReturn, "txtReturnFast", 2, 6);
    txtReturnSlow_ = MakeEntry(fraReturn, "txtReturnSlow", 2, 6);
    auto* rl = new QGridLayout(fraReturn);
    rl->addWidget(Caption("高速 ", fraReturn), 0, 0);
    rl->addWidget(txtReturnFast_, 0, 1);
    rl->addWidget(Caption("低速 ", fraReturn), 1, 0);
    rl->addWidget(txtReturnSlow_, 1, 1);
    for (QLineEdit* e : {txtReturnFast_, txtReturnSlow_})
        e->setToolTip(QStringLiteral("駆動量表示の単位で入力します"));

    auto* fields = new QGridLayout;
    fields->addWidget(Caption("1ﾊﾟﾙｽあたり表示駆動量 ", page), 0, 0);
    fields->addWidget(txtStepPerPulse_, 0, 1);
    fields->addWidget(Caption("座標値・駆動量の表示単位 ", page), 1, 0);
    fields->addWidget(txtUnit_, 1, 1);
    fields->addWidget(fraOrigin, 2, 0, 1, 2);
    fields->addWidget(fraReturn, 0, 2, 3, 1);
    fields->setColumnStretch(3, 1);
    auto* pl = new QVBoxLayout(page);
    pl->addWidget(msgSpeed_);
    pl->addLayout(fields);
    pages_->addWidget(page);

    cmdRead_ = new QPushButton(QStringLiteral("読み取り(&L)"), this);
    cmdRead_->setObjectName("cmdRead");
    cmdRead_->setAutoDefault(false);
    cmdRead_->setToolTip(QStringLiteral("機器より現在の設定を読み取ります。"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRead_);
    buttons->addStretch();
    buttons->addWidget(MakeSaveButton());
    buttons->addWidget(MakeCancelButton());

    auto* main = new QVBoxLayout(this);
    main->setSpacing(0);
    main->addWidget(tbsTabs_);
    main->addWidget(pages_);
    main->addSpacing(8);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);
    FitSpeedGrid(msgSpeed_);

    connect(cmbUnitNo_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(); });
    connect(cmbDivision_, &QComboBox::currentTextChanged, this, [this] { SetChanged(); });
    connect(msgSpeed_, &QTableWidget::itemChanged, this, [this] { SetChanged(); });
    for (QLineEdit* e : {txtStepPerPulse_, txtUnit_, txtReturnFast_, txtReturnSlow_})
        connect(e, &QLineEdit::textEdited, this, [this] { SetChanged(); });
    // Only the radio button turning on marks a change, so one switch of origin, which toggles both
    // buttons, counts once.
    for (auto* o : optOrigin_)
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (on) SetChanged();
        });
    connect(cmdRead_, &QPushButton::clicked, this, [this] { cmdRead_Click(); });
    connect(tbsTabs_, &QTabBar::currentChanged, this, [this](int i) { tbsTabs_CurrentChanged(i); });
}

// Reads the twelve wiring values of an axis in the field order of Wiring; the brace list depends
// on that order.
frmPVU32::Wiring frmPVU32::WiringOf(const CPVU32J& a) {
    return {a.PulseType(),   a.EncoderType(), a.EncoderMode(), a.LSCWType(),
            a.LSCCWType(),   a.LSHpType(),    a.LSCWEnabled(), a.LSCCWEnabled(),
            a.LSHpEnabled(), a.LSCWStop(),    a.LSCCWStop(),   a.LSHpStop()};
}

void frmPVU32::ApplyWiring(CPVU32J& a, const Wiring& w) {
    // Only what differs, so that an unchanged axis stays unchanged.
    if (a.PulseType() != w.pulseType) a.SetPulseType(w.pulseType);
    if (a.EncoderType() != w.encoderType) a.SetEncoderType(w.encoderType);
    if (a.EncoderMode() != w.encoderMode) a.SetEncoderMode(w.encoderMode);
    if (a.LSCWType() != w.lsCWType) a.SetLSCWType(w.lsCWType);
    if (a.LSCCWType() != w.lsCCWType) a.SetLSCCWType(w.lsCCWType);
    if (a.LSHpType() != w.lsHpType) a.SetLSHpType(w.lsHpType);
    if (a.LSCWEnabled() != w.lsCWEnabled) a.SetLSCWEnabled(w.lsCWEnabled);
    if (a.LSCCWEnabled() != w.lsCCWEnabled) a.SetLSCCWEnabled(w.lsCCWEnabled);
    if (a.LSHpEnabled() != w.lsHpEnabled) a.SetLSHpEnabled(w.lsHpEnabled);
    if (a.LSCWStop() != w.lsCWStop) a.SetLSCWStop(w.lsCWStop);
    if (a.LSCCWStop() != w.lsCCWStop) a.SetLSCCWStop(w.lsCCWStop);
    if (a.LSHpStop() != w.lsHpStop) a.SetLSHpStop(w.lsHpStop);
}

// The switch and wiring snapshots are taken here, before any read from the board can change the
// device; ClosedWithoutSaving restores exactly these.
void frmPVU32::Load() {
    loading_ = true;
    ShowBoard();
    for (int k = 0; k < 4; ++k)
        openedSteps_[static_cast<size_t>(k)] = device_->StepExchange(k);
    openedSwitchExchange_ = device_->SwitchExchange();
    for (int a = 0; a < 2; ++a) {
        // Device axes are numbered from 1, the copies from 0.
        const CPVU32J* axis = device_->Axis(a + 1);
        AxisCopy& c = axes_[static_cast<size_t>(a)];
        for (int l = 0; l < 6; ++l) {
            auto& r = c.regs[static_cast<size_t>(l)];
            // Registers are kept as 16-bit values. shown holds the three cell texts that
            // CalcRealSpeed derives from them, and CheckAndStoreAxis compares the cells with shown
            // to decide which rows to convert again.
            r = {static_cast<int16_t>(axis->SpeedStart(l)),
                 static_cast<int16_t>(axis->SpeedConst(l)),
                 static_cast<int16_t>(axis->SpeedRate(l)),
                 static_cast<int16_t>(axis->SpeedRange(l))};
            int32_t s = 0, f = 0, rate = 0;
            auto& shown = c.shown[static_cast<size_t>(l)];
            // A level that does not convert shows empty cells.
            if (device_->CalcRealSpeed(r.start, r.cnst, r.rate, r.range, s, f, rate))
                shown = {QString::number(s), QString::number(f), QString::number(rate)};
            else
                shown = {};
        }
        c.reverse = axis->ReverseOrigin();
        c.step = NumberText(axis->StepPerPulse());
        c.unit = ToQ(axis->Unit());
        c.returnFast = NumberText(axis->ReturnHSizeFastByUnit());
        c.returnSlow = NumberText(axis->ReturnHSizeSlowByUnit());
        c.wiring = WiringOf(*axis);
        // The same wiring goes into the copy, which a save writes back, and into the snapshot,
        // which a cancelled read restores.
        openedWiring_[static_cast<size_t>(a)] = c.wiring;
    }
    // The window always opens on the board tab, so no axis copy is shown until a tab change calls
    // ShowAxis.
    tbsTabs_->setCurrentIndex(0);
    pages_->setCurrentIndex(0);
    shownTab_ = 0;
    UpdateReadButton();
    loading_ = false;
    // The fill ends with the changed state cleared.
    SetChanged(false);
}

void frmPVU32::ShowBoard() {
    // loading_ is saved and restored rather than cleared. This lets the method work inside Load,
    // where the flag is already raised, and after a read, where it is not.
    const bool wasLoading = loading_;
    loading_ = true;
    SelectComboByText(cmbUnitNo_, QString::number(device_->UnitNo()));
    const int32_t division = device_->GetDivisionCount();
    // A negative division count shows an empty edit text, which SaveToDevice takes as leaving the
    // switches alone.
    if (division < 0) {
        cmbDivision_->setCurrentIndex(-1);
        cmbDivision_->setEditText(QString());
    } else {
        SelectComboByText(cmbDivision_, QString::number(division));
    }
    loading_ = wasLoading;
}

void frmPVU32::UpdateReadButton() {
    // Called only from Load, so the button reflects the state the device had when the window
    // opened.
    cmdRead_->setEnabled(device_->Enabled());
}

void frmPVU32::ShowAxis(int axis) {
    const bool wasLoading = loading_;
    loading_ = true;  // showing a copy is not an edit
    const AxisCopy& c = axes_[static_cast<size_t>(axis)];
    // Six speed levels by three cells. The cells come from shown, not from a fresh conversion, so
    // the page shows exactly the texts the copy holds.
    for (int r = 0; r < 6; ++r)
        for (int col = 0; col < 3; ++col)
            msgSpeed_->item(r, col)->setText(
                c.shown[static_cast<size_t>(r)][static_cast<size_t>(col)]);
    txtStepPerPulse_->setText(c.step);
    txtUnit_->setText(c.unit);
    // Button 1 stands for a reversed origin and button 0 for the normal one; CheckAndStoreAxis
    // reads it back the same way.
    optOrigin_[c.reverse ? 1 : 0]->setChecked(true);
    txtReturnFast_->setText(c.returnFast);
    txtReturnSlow_->setText(c.returnSlow);
    msgSpeed_->setCurrentCell(0, 0);
    loading_ = wasLoading;
}

bool frmPVU32::CheckAndStoreAxis() {
    // Tab 0, the board, has no axis page to check.
    if (shownTab_ < 1) return true;
    // Without this, a value still in an open cell editor would be missed by the checks below.
    delegate_->CommitOpenEditor();
    // Works on a copy: any refusal returns before the last line, so axes_ keeps its old values and
    // the tab cannot be left.
    AxisCopy c = axes_[static_cast<size_t>(shownTab_ - 1)];
    const std::string range =
        ToStd(QStringLiteral("設定可能な値は、0～%1です。").arg(GroupedNumber(kMaxCellSpeed)));
    for (int r = 0; r < 6; ++r) {
        int64_t v[3] = {0, 0, 0};
        for (int col = 0; col < 3; ++col) {
            // A true answer from CheckGridCellInput ends the check with the refusal it already
            // gave.
            if (CheckGridCellInput(msgSpeed_, r, col, 1)) return false;
            if (!EntryInteger(msgSpeed_->item(r, col)->text(), v[col]) || v[col] < 0 ||
                v[col] > kMaxCellSpeed) {
                msgSpeed_->setCurrentCell(r, col);
                RefuseEntry(msgSpeed_, range);
                return false;
            }
        }
        // The three cell values go into the device's conversion. A combination it cannot convert
        // is refused with the device's own message, pointing at the row's first cell.
        int32_t start = 0, cnst = 0, rate = 0, g = 0;
        if (!device_->CalcSpeedParamFromSFR(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                            static_cast<int32_t>(v[2]), start, cnst, rate, g)) {
            msgSpeed_->setCurrentCell(r, 0);
            RefuseEntry(msgSpeed_, device_->ErrMsg());
            return false;
        }
        auto& shown = c.shown[static_cast<size_t>(r)];
        const std::array<QString, 3> now = {msgSpeed_->item(r, 0)->text().trimmed(),
                                            msgSpeed_->item(r, 1)->text().trimmed(),
                                            msgSpeed_->item(r, 2)->text().trimmed()};
        // Only rows whose trimmed texts differ from shown get the new registers. An untouched row
        // keeps its registers, even though converting its shown values again might give others.
        if (now != shown) {
            c.regs[static_cast<size_t>(r)] = {static_cast<int16_t>(start),
                                              static_cast<int16_t>(cnst),
                                              static_cast<int16_t>(rate), static_cast<int16_t>(g)};
            shown = now;
        }
    }
    if (RefuseTravelAndUnit(txtStepPerPulse_, txtUnit_)) return false;
    const double step = txtStepPerPulse_->text().toDouble();
    // A back-off the board cannot count would only fail in the middle of a
    // home return.
    auto refuseReturn = [step](QLineEdit* box, const char* field) {
        // The lambda answers true when the box is refused, as its callers below expect.
        if (CheckInputControl(box, 2)) return true;
        // With 0.01 per pulse, a back-off of 5 rounds to 500 pulses and passes if 500 lies within
        // 1 to CPVU32J::kMaxPreset. A back-off of 0.004 rounds to 0 pulses and is refused.
        const double pulses = std::nearbyint(box->text().toDouble() / step);
        if (pulses >= 1 && pulses <= CPVU32J::kMaxPreset) return false;
        return RefuseEntry(
            box, ToStd(QStringLiteral("%1には 1～%2 パルスになる値を入力してください。")
                           .arg(QString::fromUtf8(field), GroupedNumber(CPVU32J::kMaxPreset))));
    };
    if (refuseReturn(txtReturnFast_, "機械原点復帰 戻り量 高速")) return false;
    if (refuseReturn(txtReturnSlow_, "機械原点復帰 戻り量 低速")) return false;
    // Reached only when every check has passed. The step text is trimmed, but the unit text is
    // stored as typed.
    c.step = txtStepPerPulse_->text().trimmed();
    c.unit = txtUnit_->text();
    c.reverse = optOrigin_[1]->isChecked();
    c.returnFast = txtReturnFast_->text().trimmed();
    c.returnSlow = txtReturnSlow_->text().trimmed();
    axes_[static_cast<size_t>(shownTab_ - 1)] = c;
    return true;
}

void frmPVU32::tbsTabs_CurrentChanged(int index) {
    // switchingBack_ stops the change signal raised by the setCurrentIndex below from checking
    // again; an unchanged index is ignored too.
    if (switchingBack_ || index < 0 || index == shownTab_) return;
    try {
        if (!CheckAndStoreAxis()) {
            // A refused tab cannot be left.
            switchingBack_ = true;
            tbsTabs_->setCurrentIndex(shownTab_);
            switchingBack_ = false;
            return;
        }
        // shownTab_ moves before ShowAxis, so the next check stores into the new axis's copy.
        shownTab_ = index;
        if (index >= 1) ShowAxis(index - 1);
        // Both axis tabs show page 1; tab 0 shows the board page.
        pages_->setCurrentIndex(index >= 1 ? 1 : 0);
    } catch (const std::exception& e) {
        ShowProgramError("frmPVU32 tbsTabs_Click", &e);
    }
}

void frmPVU32::cmdRead_Click() {
    try {
        // A read is taken only on the board tab of an enabled device.
        if (shownTab_ != 0 || !device_->Enabled()) return;
        // Marked before the read, so even a read that fails part way is undone by
        // ClosedWithoutSaving.
        readFromBoard_ = true;
        const bool ok = device_->ReadSettingsFromDevice();
        // What was read is kept by a save, not overwritten by what the
        // window found at opening.
        for (int a = 0; a < 2; ++a)
            axes_[static_cast<size_t>(a)].wiring = WiringOf(*device_->Axis(a + 1));
        // Only the board values and the wiring copies are refreshed; the speed tables and the
        // other axis fields keep what was loaded.
        ShowBoard();
        // The read counts as an edit.
        SetChanged();
        // A failed read is reported only after the board values are shown.
        if (!ok) RefuseEntry(cmdRead_, device_->ErrMsg());
    } catch (const std::exception& e) {
        ShowProgramError("frmPVU32 cmdRead_Click", &e);
    }
}

bool frmPVU32::SaveToDevice() {
    // The shown axis page is checked and stored first, so a refusal there stops the save before
    // anything reaches the device.
    if (!CheckAndStoreAxis()) return false;
    if (CheckInputControl(cmbUnitNo_, 3)) return false;
    const QString divisionText = cmbDivision_->currentText().trimmed();
    // An empty list leaves the switches as they are (a board that does not
    // take them from the program).
    if (!divisionText.isEmpty() && cmbDivision_->findText(divisionText) < 0) {
        RefuseEntry(cmbDivision_, "分割数には一覧にある値を入力してください。");
        return false;
    }

    for (int a = 0; a < 2; ++a) {
        CPVU32J* axis = device_->Axis(a + 1);
        const AxisCopy& c = axes_[static_cast<size_t>(a)];
        for (int l = 0; l < 6; ++l) {
            const PmcSpeed& r = c.regs[static_cast<size_t>(l)];
            // Each speed level is written only if one of its four registers differs, so an
            // untouched level is not rewritten.
            if (axis->SpeedStart(l) != r.start || axis->SpeedConst(l) != r.cnst ||
                axis->SpeedRate(l) != r.rate || axis->SpeedRange(l) != r.range)
                axis->SetSpeedLevelData(l, r.start, r.cnst, r.rate, r.range);
        }
        if (axis->ReverseOrigin() != c.reverse) axis->SetReverseOrigin(c.reverse);
        const double step = c.step.toDouble();
        if (axis->StepPerPulse() != step) axis->SetStepPerPulse(step);
        if (axis->Unit() != ToStd(c.unit)) axis->SetUnit(ToStd(c.unit));
        const double fast = c.returnFast.toDouble(), slow = c.returnSlow.toDouble();
        if (axis->ReturnHSizeFastByUnit() != fast) axis->SetReturnHSizeFastByUnit(fast);
        if (axis->ReturnHSizeSlowByUnit() != slow) axis->SetReturnHSizeSlowByUnit(slow);
        // Writes back the wiring copy, which holds either what Load found or what the last read
        // brought.
        ApplyWiring(*axis, c.wiring);
    }
    // A new unit number (or the same) closes the board; the next connection
    // test opens it and writes every setting.
    device_->SetUnitNo(cmbUnitNo_->currentIndex());
    // The division is set only when the text is non-empty and names a different count from the
    // device's.
    if (!divisionText.isEmpty() && divisionText.toInt() != device_->GetDivisionCount())
        device_->SetDivisionCount(divisionText.toInt());
    // Called on every accepted save, after all the setters above.
    device_->WriteSettingsToDevice();
    return true;
}

void frmPVU32::ClosedWithoutSaving() {
    // Without a read, nothing was taken from the board, so there is nothing to undo.
    if (!readFromBoard_) return;
    // What the read took from the board goes back to what the set-up held.
    for (int k = 0; k < 4; ++k)
        if (device_->StepExchange(k) != openedSteps_[static_cast<size_t>(k)])
            device_->SetStepExchange(k, openedSteps_[static_cast<size_t>(k)]);
    if (device_->SwitchExchange() != openedSwitchExchange_)
        device_->SetSwitchExchange(openedSwitchExchange_);
    // ApplyWiring changes only what differs, so an axis the read left alone stays untouched.
    for (int a = 0; a < 2; ++a)
        ApplyWiring(*device_->Axis(a + 1), openedWiring_[static_cast<size_t>(a)]);
    // Cleared so that a second call does nothing.
    readFromBoard_ = false;
}

}  // namespace orv::ui

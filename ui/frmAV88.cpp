/*
 * Edits a CAV88 device: its unit number, its trigger channel, and per channel the use flag,
 * measuring range, missing value, valid voltage band and conversion. Load copies every channel
 * from the device into channels_, and the tab bar shows one channel at a time. Leaving a tab
 * checks the shown page and stores it back into channels_, and a refused entry keeps the tab in
 * place. SaveToDevice checks the shown page, both combo boxes and that at least one channel is
 * used before writing anything to the device.
 */
#include "frmAV88.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <exception>

#include "ModCommon.h"
#include "QtCommon.h"

namespace orv::ui {

namespace {

// Listed in range-index order: the combo's index is stored as the channel's range, and ShowChannel
// accepts only 0..3.
const char* const kRanges[] = {"-10V - +10V", "-5V - +5V", "-1V - +1V", "-0.25V - +0.25V"};
// The decimal places a range suggests: its resolution.
constexpr int kProposedPlaces[] = {1, 1, 2, 3};

}  // namespace

frmAV88::frmAV88(CAV88* device, QWidget* parent) : SetupDialog(parent), device_(device) {
    setObjectName("frmAV88");
    setWindowTitle(QStringLiteral("AV-880の設定"));
    Build();
    Load();
}

void frmAV88::Build() {
    cmbUnitNo_ = new QComboBox(this);
    cmbUnitNo_->setObjectName("cmbUnitNo");
    // Unit numbers 0..15, so each item's index equals its number; SaveToDevice writes the index as
    // the unit number.
    for (int i = 0; i < 16; ++i)
        cmbUnitNo_->addItem(QString::number(i));
    cmbTriggerChannel_ = new QComboBox(this);
    cmbTriggerChannel_->setObjectName("cmbTriggerChannel");
    // The items read 1..kChannels, but the index is loaded from and written to the device, so the
    // stored trigger channel counts from 0.
    for (int i = 1; i <= CAV88::kChannels; ++i)
        cmbTriggerChannel_->addItem(QString::number(i));
    cmbTriggerChannel_->setToolTip(
        QStringLiteral("高速インデックス・ポジション計測で使用するチャンネルです。"));
    auto* top = new QGridLayout;
    top->addWidget(Caption("Unit No ", this), 0, 0);
    top->addWidget(cmbUnitNo_, 0, 1);
    top->addWidget(Caption("トリガ計測チャンネル ", this), 1, 0);
    top->addWidget(cmbTriggerChannel_, 1, 1);
    top->addWidget(Caption("←高速インデックス・ポジション用", this), 1, 2);
    top->setColumnStretch(3, 1);

    tbsChannels_ = new QTabBar(this);
    tbsChannels_->setObjectName("tbsChannels");
    for (int i = 1; i <= CAV88::kChannels; ++i)
        tbsChannels_->addTab(QStringLiteral("Ch%1").arg(i));
    tbsChannels_->setDrawBase(false);

    auto* page = new QFrame(this);
    page->setObjectName("fraChannel");
    page->setFrameShape(QFrame::StyledPanel);
    chkUse_ = new QCheckBox(QStringLiteral("このチャンネルを計測する"), page);
    chkUse_->setObjectName("chkUse");
    chkUse_->setToolTip(QStringLiteral("高速インデックス・ポジション以外の計測用です。"));
    auto* fra = new QGroupBox(QStringLiteral("数値化条件"), page);
    fra->setObjectName("fraConvert");
    cmbRange_ = new QComboBox(fra);
    cmbRange_->setObjectName("cmbRange");
    for (const char* r : kRanges)
        cmbRange_->addItem(QString::fromUtf8(r));
    optType_[0] = new QRadioButton(QStringLiteral("単純な数値化"), fra);
    optType_[0]->setObjectName("optLinearize_0");
    optType_[1] = new QRadioButton(QStringLiteral("リニアライズ"), fra);
    optType_[1]->setObjectName("optLinearize_1");
    txtHoleValue_ = MakeEntry(fra, "txtHoleValue", 4, 0);
    txtVoltHigh_ = MakeEntry(fra, "txtHoleValueVoltHigh", 4, 4);
    txtVoltLow_ = MakeEntry(fra, "txtHoleValueVoltLow", 4, 4);
    txtLinMax_ = MakeEntry(fra, "txtLinearizeMaxValue", 0, 0);
    txtLinMin_ = MakeEntry(fra, "txtLinearizeMinValue", 0, 0);
    txtRate_ = MakeEntry(fra, "txtVtoDRate", 0, 0);
    txtDecimal_ = MakeEntry(fra, "txtDecimalPlace", 3, 1);
    // Box widths are measured in digit widths of the current font: room for 14 digits in the value
    // boxes and 6 in the short ones.
    const int digit = fontMetrics().horizontalAdvance('0');
    for (QLineEdit* e : {txtHoleValue_, txtLinMax_, txtLinMin_, txtRate_})
        e->setFixedWidth(digit * 14 + 12);
    for (QLineEdit* e : {txtVoltHigh_, txtVoltLow_, txtDecimal_})
        e->setFixedWidth(digit * 6 + 12);

    auto* grid = new QGridLayout(fra);
    int row = 0;
    // Each call fills one row: the caption in column 0, the box in column 1 and an optional
    // trailing caption in column 2. Column 3 takes the stretch, so the boxes keep their size at
    // the left.
    auto add = [&](const char* caption, QWidget* box, QWidget* after = nullptr) {
        grid->addWidget(Caption(caption, fra), row, 0);
        grid->addWidget(box, row, 1, Qt::AlignLeft);
        if (after) grid->addWidget(after, row, 2, Qt::AlignLeft);
        ++row;
    };
    add("測定レンジ ", cmbRange_);
    add("欠損値 ", txtHoleValue_);
    add("有効電圧上限値(V) ", txtVoltHigh_);
    add("有効電圧下限値(V) ", txtVoltLow_);
    auto* types = new QHBoxLayout;
    types->addWidget(optType_[0]);
    types->addWidget(optType_[1]);
    types->addStretch();
    grid->addLayout(types, row++, 0, 1, 3);
    add("電圧->数値変換係数 ", txtRate_, Caption("単位/mV", fra));
    add("リニアライズ上限値 ", txtLinMax_);
    add("リニアライズ下限値 ", txtLinMin_);
    add("小数点以下桁数 ", txtDecimal_);
    grid->setColumnStretch(3, 1);

    auto* pl = new QVBoxLayout(page);
    pl->addWidget(chkUse_);
    pl->addWidget(fra);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(MakeSaveButton());
    buttons->addWidget(MakeCancelButton());

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addSpacing(6);
    auto* tabs = new QVBoxLayout;
    tabs->setSpacing(0);
    tabs->addWidget(tbsChannels_);
    tabs->addWidget(page);
    main->addLayout(tabs);
    main->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    main->setSizeConstraint(QLayout::SetFixedSize);

    connect(cmbUnitNo_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The index is compared with the device's unit number directly, since they are equal;
        // reselecting the device's own number does not count as a change.
        if (i != device_->UnitNo()) SetChanged();
    });
    connect(cmbTriggerChannel_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(); });
    connect(chkUse_, &QCheckBox::toggled, this, [this] { SetChanged(); });
    connect(cmbRange_, &QComboBox::currentIndexChanged, this, [this] { cmbRange_Click(); });
    for (QRadioButton* o : optType_)
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (!on) return;
            UpdateConversionBoxes();
            SetChanged();
        });
    for (QLineEdit* e :
         {txtHoleValue_, txtVoltHigh_, txtVoltLow_, txtLinMax_, txtLinMin_, txtRate_, txtDecimal_})
        connect(e, &QLineEdit::textChanged, this, [this] { SetChanged(); });
    connect(tbsChannels_, &QTabBar::currentChanged, this,
            [this](int i) { tbsChannels_CurrentChanged(i); });
}

void frmAV88::Load() {
    // SetChanged ignores edits while loading_ is set, so filling the controls marks nothing. The
    // flag is cleared before SetChanged(false), which would otherwise be ignored too.
    loading_ = true;
    SelectComboByText(cmbUnitNo_, QString::number(device_->UnitNo()));
    cmbTriggerChannel_->setCurrentIndex(device_->TriggerChannelNo());
    for (int ch = 0; ch < CAV88::kChannels; ++ch) {
        AV88Channel& c = channels_[static_cast<size_t>(ch)];
        c.use = device_->Use(ch);
        c.range = device_->Range(ch);
        c.holeValue = device_->HoleValue(ch);
        c.holeValueVoltHigh = device_->HoleValueVoltHigh(ch);
        c.holeValueVoltLow = device_->HoleValueVoltLow(ch);
        c.linearizeType = device_->LinearizeType(ch);
        c.linearizeMinValue = device_->LinearizeMinValue(ch);
        c.linearizeMaxValue = device_->LinearizeMaxValue(ch);
        c.vtoDRate = device_->VtoDRate(ch);
        c.decimalPlace = device_->DecimalPlace(ch);
    }
    tbsChannels_->setCurrentIndex(0);
    ShowChannel(0);
    loading_ = false;
    SetChanged(false);
}

void frmAV88::ShowChannel(int ch) {
    // Load calls this with loading_ already set and a tab switch calls it with it clear, so the
    // old value is restored rather than cleared.
    const bool wasLoading = loading_;
    loading_ = true;  // showing a channel is not an edit
    const AV88Channel& c = channels_[static_cast<size_t>(ch)];
    chkUse_->setChecked(c.use);
    // The range first: its proposal of decimal places gives way to the stored ones.
    cmbRange_->setCurrentIndex(c.range >= 0 && c.range < 4 ? c.range : -1);
    txtHoleValue_->setText(NumberText(c.holeValue));
    txtVoltHigh_->setText(NumberText(c.holeValueVoltHigh));
    txtVoltLow_->setText(NumberText(c.holeValueVoltLow));
    // Any linearize type other than 1 shows as simple conversion.
    optType_[c.linearizeType == 1 ? 1 : 0]->setChecked(true);
    txtLinMax_->setText(NumberText(c.linearizeMaxValue));
    txtLinMin_->setText(NumberText(c.linearizeMinValue));
    txtRate_->setText(NumberText(c.vtoDRate));
    txtDecimal_->setText(QString::number(c.decimalPlace));
    // Called directly because setChecked on a button that is already checked emits no toggled
    // signal.
    UpdateConversionBoxes();
    // Set last: this is the channel that CheckAndStoreChannel stores into.
    shownChannel_ = ch;
    loading_ = wasLoading;
}

void frmAV88::UpdateConversionBoxes() {
    const bool linear = optType_[1]->isChecked();
    txtRate_->setEnabled(!linear);
    txtLinMax_->setEnabled(linear);
    txtLinMin_->setEnabled(linear);
}

void frmAV88::cmbRange_Click() {
    try {
        const int r = cmbRange_->currentIndex();
        if (r < 0) return;
        // Example: choosing "-1V - +1V" (index 2) proposes 2 decimal places; it runs on every
        // range change, loads included.
        txtDecimal_->setText(QString::number(kProposedPlaces[r]));
        SetChanged();
    } catch (const std::exception& e) {
        ShowProgramError("frmAV88 cmbRange_Click", &e);
    }
}

bool frmAV88::CheckAndStoreChannel() {
    // The checks run in screen order and stop at the first refusal, which CheckInputControl
    // reports as true.
    if (CheckInputControl(cmbRange_, 3)) return false;
    for (QLineEdit* e : {txtHoleValue_, txtVoltHigh_, txtVoltLow_})
        if (CheckInputControl(e, 1)) return false;
    const bool linear = optType_[1]->isChecked();
    // Only the boxes of the chosen conversion are checked and stored. The other conversion's
    // values in channels_ stay as they were, so switching the type and back keeps them.
    if (linear) {
        if (CheckInputControl(txtLinMax_, 1) || CheckInputControl(txtLinMin_, 1)) return false;
    } else if (CheckInputControl(txtRate_, 2)) {
        return false;
    }
    if (CheckInputControl(txtDecimal_, 1)) return false;
    const double high = txtVoltHigh_->text().toDouble();
    const double low = txtVoltLow_->text().toDouble();
    // Every voltage would read as missing otherwise.
    if (!(high > low))
        return !RefuseEntry(
            txtVoltHigh_, "有効電圧上限値(V)には有効電圧下限値(V)より大きい値を入力してください。");

    AV88Channel& c = channels_[static_cast<size_t>(shownChannel_)];
    c.use = chkUse_->isChecked();
    c.range = cmbRange_->currentIndex();
    c.holeValue = txtHoleValue_->text().toDouble();
    c.holeValueVoltHigh = high;
    c.holeValueVoltLow = low;
    c.linearizeType = linear ? 1 : 0;
    if (linear) {
        c.linearizeMaxValue = txtLinMax_->text().toDouble();
        c.linearizeMinValue = txtLinMin_->text().toDouble();
    } else {
        c.vtoDRate = txtRate_->text().toDouble();
    }
    // The decimal box takes one character.
    c.decimalPlace = static_cast<int16_t>(txtDecimal_->text().toInt());
    return true;
}

void frmAV88::tbsChannels_CurrentChanged(int index) {
    // Setting the index back emits currentChanged again, and switchingBack_ makes that call return
    // at once.
    if (switchingBack_ || index < 0 || index == shownChannel_) return;
    try {
        // A refused page keeps its tab.
        if (!CheckAndStoreChannel()) {
            // A refused page cannot be left.
            switchingBack_ = true;
            tbsChannels_->setCurrentIndex(shownChannel_);
            switchingBack_ = false;
            return;
        }
        ShowChannel(index);
    } catch (const std::exception& e) {
        ShowProgramError("frmAV88 tbsChannels_Click", &e);
    }
}

void frmAV88::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Tab and Ctrl+Shift+Tab step through the channels, round the ends.
    const bool back = event->key() == Qt::Key_Backtab;
    if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_Tab || back)) {
        const int n = tbsChannels_->count();
        // Adding n - 1 modulo n steps back one tab. Example: with 8 tabs, going back from tab 0
        // gives (0 + 7) % 8 = 7, and going forward from tab 7 gives 0.
        tbsChannels_->setCurrentIndex((tbsChannels_->currentIndex() + (back ? n - 1 : 1)) % n);
        event->accept();
        return;
    }
    SetupDialog::keyPressEvent(event);
}

bool frmAV88::SaveToDevice() {
    // The shown page is stored first, so the use check below sees its latest state. Every check
    // comes before any write, so a refusal leaves the device untouched.
    if (!CheckAndStoreChannel()) return false;
    if (CheckInputControl(cmbUnitNo_, 3)) return false;
    if (CheckInputControl(cmbTriggerChannel_, 3)) return false;
    bool any = false;
    for (const AV88Channel& c : channels_)
        any = any || c.use;
    if (!any) {
        RefuseEntry(chkUse_, "最低一つは計測するチャンネルが必要です。");
        return false;
    }
    // Both combo indexes are written as they stand: the unit number and the 0-based trigger
    // channel.
    device_->SetUnitNo(cmbUnitNo_->currentIndex());
    device_->SetTriggerChannelNo(cmbTriggerChannel_->currentIndex());
    for (int ch = 0; ch < CAV88::kChannels; ++ch) {
        const AV88Channel& c = channels_[static_cast<size_t>(ch)];
        device_->SetUse(ch, c.use);
        device_->SetRange(ch, c.range);
        device_->SetHoleValue(ch, c.holeValue);
        device_->SetHoleValueVoltHigh(ch, c.holeValueVoltHigh);
        device_->SetHoleValueVoltLow(ch, c.holeValueVoltLow);
        device_->SetLinearizeType(ch, c.linearizeType);
        // Only the chosen conversion's parameters are written; the device keeps its values for the
        // other one.
        if (c.linearizeType == 1) {
            device_->SetLinearizeMaxValue(ch, c.linearizeMaxValue);
            device_->SetLinearizeMinValue(ch, c.linearizeMinValue);
        } else {
            device_->SetVtoDRate(ch, c.vtoDRate);
        }
        device_->SetDecimalPlace(ch, c.decimalPlace);
    }
    return true;
}

}  // namespace orv::ui

/*
 * Setup dialog shared by the two PV controller models, shaped by a PvModel that gives its form
 * name, caption, delimiter list, first speed level shown, top speed, and whether the division
 * combo and the memory-switch table appear. Load copies the device's serial parameters and both
 * axes' speeds and fields into the local copies serial_ and axes_. The tab bar shows one axis copy
 * at a time in a single speed grid and field set. Leaving a tab, or saving, first checks the shown
 * axis back into its copy through CheckAndStoreAxis, so a refused entry keeps the tab in place.
 * SaveToDevice then writes to the device only the values that differ from what it already holds.
 */
#include "frmPvSetup.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "CPV120.h"
#include "CPV520.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "PvAxis.h"
#include "PvController.h"
#include "QtCommon.h"

namespace orv::ui {

namespace {

// Indexed by speed level; levels 0 and 1 are the origin-return speeds. A model whose first level
// is 2 shows only the four drive speeds.
const char* const kLevelTitles[6] = {"原点復帰速度", "原点復帰速度(低速)", "駆動速度1",
                                     "駆動速度2",    "駆動速度3",          "駆動速度4"};
// The item text is read back with toInt as the division count.
const char* const kDivisions[] = {"1", "2", "10"};

}  // namespace

// ---------------------------------------------------------------- grid editor

QWidget* SpeedCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex&) const {
    // The open editor is remembered so CommitOpenEditor can push a value that is still being
    // typed.
    auto* e = new QLineEdit(parent);
    e->setMaxLength(7);
    InstallKeyFilter(e, 2);
    editor_ = e;
    return e;
}

// editor_ is cleared first, so a second call emits nothing. commitData goes out before closeEditor
// so the typed text reaches the item before the editor is closed; CheckAndStoreAxis relies on this
// to check a cell that is still being edited.
void SpeedCellDelegate::CommitOpenEditor() {
    if (!editor_) return;
    QLineEdit* e = editor_;
    editor_ = nullptr;
    emit commitData(e);
    emit closeEditor(e, QAbstractItemDelegate::NoHint);
}

// ---------------------------------------------------------------- shared parts

QTableWidget* MakeSpeedGrid(QWidget* parent, int firstLevel, SpeedCellDelegate** delegate) {
    // Row r stands for speed level firstLevel + r throughout the dialog; for example, first level
    // 2 gives 4 rows titled from kLevelTitles[2] to kLevelTitles[5].
    const int rows = 6 - firstLevel;
    auto* grid = new QTableWidget(rows, 3, parent);
    grid->setObjectName("msgSpeed");
    grid->setHorizontalHeaderLabels({QStringLiteral("最小速度(pps)"),
                                     QStringLiteral("最大速度(pps)"),
                                     QStringLiteral("加減速時間(msec)")});
    QStringList titles;
    for (int r = 0; r < rows; ++r)
        titles << QString::fromUtf8(kLevelTitles[firstLevel + r]);
    grid->setVerticalHeaderLabels(titles);
    auto* d = new SpeedCellDelegate(grid);
    grid->setItemDelegate(d);
    // The out-parameter is optional; the grid owns the delegate in either case.
    if (delegate) *delegate = d;
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                          QAbstractItemView::EditKeyPressed);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every cell gets an item up front, so item(r, c) in ShowAxis and CheckAndStoreAxis never
    // returns null.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->setItem(r, c, item);
        }
    // Wide enough for the captions and 7 digits.
    const QFontMetrics fm(grid->font());
    for (int c = 0; c < 3; ++c) {
        const int w = std::max(grid->horizontalHeader()->sectionSizeHint(c),
                               fm.horizontalAdvance(QStringLiteral("00000000")) + 16);
        // Besides the header and the eight-zero sample, each column is at least fourteen digit
        // widths.
        grid->setColumnWidth(c, std::max(w, fm.horizontalAdvance('0') * 14));
    }
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Fixed widths keep the sums in FitSpeedGrid true.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    return grid;
}

// The grid is fixed to the exact size of its headers, frames, columns and rows plus 2 pixels, so
// with both scroll bars off every cell stays in view. Rows are resized first so their size hints
// are current.
void FitSpeedGrid(QTableWidget* grid) {
    grid->resizeRowsToContents();
    int w = grid->verticalHeader()->sizeHint().width() + 2 * grid->frameWidth();
    for (int c = 0; c < 3; ++c)
        w += grid->columnWidth(c);
    int h = grid->horizontalHeader()->sizeHint().height() + 2 * grid->frameWidth();
    for (int r = 0; r < grid->rowCount(); ++r)
        h += grid->verticalHeader()->sectionSizeHint(r);
    grid->setFixedSize(w + 2, h + 2);
}

// Fills the caller's array with index 0 for normal and index 1 for reversed; neither button is
// checked here, because ShowAxis checks one from the axis copy.
QGroupBox* MakeOriginFrame(QWidget* parent, std::array<QRadioButton*, 2>& options) {
    auto* fra = new QGroupBox(QStringLiteral("機械原点"), parent);
    fra->setObjectName("fraOrigin");
    auto* l = new QHBoxLayout(fra);
    options[0] = new QRadioButton(QStringLiteral("通常"), fra);
    options[0]->setObjectName("optOrigin_0");
    options[1] = new QRadioButton(QStringLiteral("反転"), fra);
    options[1]->setObjectName("optOrigin_1");
    l->addWidget(options[0]);
    l->addWidget(options[1]);
    return fra;
}

// Returns true when refused, as CheckInputControl does. The travel box is checked before the unit
// box, so the first refusal shown concerns the travel.
bool RefuseTravelAndUnit(QLineEdit* step, QLineEdit* unit) {
    if (CheckInputControl(step, 2)) return true;
    // A negative travel would turn every move around without a word.
    if (step->text().toDouble() < 0)
        return RefuseEntry(step, "1ﾊﾟﾙｽあたり表示駆動量には0より大きい数値を入力してください。");
    return CheckInputControl(unit, 0);
}

// ---------------------------------------------------------------- window

const PvModel& frmPvSetup::PV120() {
    // Static, so the returned reference outlives every dialog built from it. This model offers all
    // three delimiters, starts at level 0 and caps speeds at 20000 pps.
    static const PvModel m{"frmPV120", "PV-120の設定", {"CR+LF", "CR", "LF"}, 0, 20000,
                           true,       false};
    return m;
}

const PvModel& frmPvSetup::PV520() {
    // Offers only CR+LF and CR, starts at level 2, so the origin-return speeds are not shown, and
    // caps speeds at 500000 pps.
    static const PvModel m{"frmPV520", "PV-520の設定", {"CR+LF", "CR"}, 2, 500000, false, true};
    return m;
}

// Build must run before Load, because Load fills the controls that Build creates.
frmPvSetup::frmPvSetup(const PvModel& model, pv::PvController* device, QWidget* parent)
    : SetupDialog(parent), model_(model), device_(device) {
    setObjectName(model.formName);
    setWindowTitle(QString::fromUtf8(model.caption));
    Build();
    Load();
}

void frmPvSetup::Build() {
    auto* top = new QGridLayout;
    cmbPort_ = new QComboBox(this);
    cmbPort_->setObjectName("cmbPort");
    FillSerialPorts(cmbPort_);
    lblComInfo_ = new QLabel(this);
    lblComInfo_->setObjectName("lblComInfo");
    lblComInfo_->setFrameShape(QFrame::StyledPanel);
    cmdComPort_ = new QPushButton(QStringLiteral("..."), this);
    cmdComPort_->setObjectName("cmdComPort");
    cmdComPort_->setAutoDefault(false);
    cmbDelimiter_ = new QComboBox(this);
    cmbDelimiter_->setObjectName("cmbDelimiter");
    // Only the model's delimiters are offered; Load selects the device's delimiter among them by
    // its text.
    for (const char* d : model_.delimiters)
        cmbDelimiter_->addItem(QString::fromUtf8(d));
    txtTimeOut_ = MakeEntry(this, "txtTimeOut", 3, 5);
    txtStopTimeOut_ = MakeEntry(this, "txtStopTimeOut", 3, 5);

    top->addWidget(Caption("接続先 ", this), 0, 0);
    top->addWidget(cmbPort_, 0, 1);
    top->addWidget(lblComInfo_, 0, 2, 4, 1);
    top->addWidget(cmdComPort_, 0, 3, Qt::AlignTop);
    top->addWidget(Caption("デリミタ ", this), 1, 0);
    top->addWidget(cmbDelimiter_, 1, 1);
    auto withUnit = [this](QLineEdit* e) {
        auto* l = new QHBoxLayout;
        l->addWidget(e);
        l->addWidget(Caption("秒", this));
        return l;
    };
    top->addWidget(Caption("命令タイムアウト ", this), 2, 0);
    top->addLayout(withUnit(txtTimeOut_), 2, 1);
    top->addWidget(Caption("停止確認タイムアウト ", this), 3, 0);
    top->addLayout(withUnit(txtStopTimeOut_), 3, 1);
    top->setColumnStretch(2, 1);

    // Only one page exists for both axes; switching tabs repaints it from axes_ instead of showing
    // another page.
    tbsAxes_ = new QTabBar(this);
    tbsAxes_->setObjectName("tbsAxes");
    tbsAxes_->addTab(QStringLiteral("X軸"));
    tbsAxes_->addTab(QStringLiteral("Y軸"));
    tbsAxes_->setDrawBase(false);

    auto* page = new QFrame(this);
    page->setObjectName("fraAxis");
    page->setFrameShape(QFrame::StyledPanel);
    msgSpeed_ = MakeSpeedGrid(page, model_.firstLevel, &delegate_);
    // These font metrics also size the memory-switch rows further down.
    const QFontMetrics fm(msgSpeed_->font());
    connect(msgSpeed_, &QTableWidget::itemChanged, this, [this] { SetChanged(); });

    txtStepPerPulse_ = MakeEntry(page, "txtStepPerPulse", 2, 6);
    txtUnit_ = MakeEntry(page, "txtUnit", -1, 10);
    auto* fraOrigin = MakeOriginFrame(page, optOrigin_);
    for (auto* o : optOrigin_)
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (on) SetChanged();
        });

    auto* fields = new QGridLayout;
    fields->addWidget(Caption("1ﾊﾟﾙｽあたり表示駆動量 ", page), 0, 0);
    fields->addWidget(txtStepPerPulse_, 0, 1);
    fields->addWidget(Caption("座標値・駆動量の表示単位 ", page), 1, 0);
    fields->addWidget(txtUnit_, 1, 1);
    fields->addWidget(fraOrigin, 0, 2, 2, 1);
    // For models without a division, cmbDivision_ stays null, and ShowAxis and CheckAndStoreAxis
    // test for that.
    if (model_.hasDivision) {
        cmbDivision_ = new QComboBox(page);
        cmbDivision_->setObjectName("cmbDivision");
        for (const char* d : kDivisions)
            cmbDivision_->addItem(QString::fromUtf8(d));
        connect(cmbDivision_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(); });
        fields->addWidget(Caption("分割数", page), 0, 3);
        fields->addWidget(cmbDivision_, 1, 3);
    }
    fields->setColumnStretch(4, 1);

    auto* pl = new QVBoxLayout(page);
    pl->addWidget(msgSpeed_);
    pl->addLayout(fields);

    connect(cmbPort_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(); });
    connect(cmbDelimiter_, &QComboBox::currentIndexChanged, this, [this] {
        // Unlike the port, a delimiter change counts only when it differs from the device's
        // current delimiter.
        if (DelimiterFromText(ToStd(cmbDelimiter_->currentText())) != device_->Delimiter())
            SetChanged();
    });
    // textEdited fires only on user typing, so setText in Load and ShowAxis does not flag a
    // change.
    for (QLineEdit* e : {txtTimeOut_, txtStopTimeOut_, txtStepPerPulse_, txtUnit_})
        connect(e, &QLineEdit::textEdited, this, [this] { SetChanged(); });
    connect(cmdComPort_, &QPushButton::clicked, this, [this] { cmdComPort_Click(); });
    connect(tbsAxes_, &QTabBar::currentChanged, this, [this](int i) { tbsAxes_CurrentChanged(i); });

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);

    if (model_.showsMemorySwitches) {
        // The switches as last read from the controller (at the connection
        // test); shown for reference, they are written only by a stage choice.
        auto* fra =
            new QGroupBox(QStringLiteral("メモリスイッチ（接続テストで読み取った値）"), this);
        fra->setObjectName("fraMemorySwitch");
        // The group starts unchecked with the table hidden; checking it shows the table through
        // the toggled connection.
        fra->setCheckable(true);
        fra->setChecked(false);
        msgMemorySwitch_ = new QTableWidget(0, 3, fra);
        msgMemorySwitch_->setObjectName("msgMemorySwitch");
        msgMemorySwitch_->setHorizontalHeaderLabels(
            {QStringLiteral("名称"), QStringLiteral("値"), QStringLiteral("選択肢")});
        msgMemorySwitch_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        msgMemorySwitch_->horizontalHeader()->setStretchLastSection(true);
        msgMemorySwitch_->verticalHeader()->setDefaultSectionSize(fm.height() + 6);
        msgMemorySwitch_->setMinimumHeight(fm.height() * 10);
        msgMemorySwitch_->setVisible(false);
        auto* fl = new QVBoxLayout(fra);
        fl->addWidget(msgMemorySwitch_);
        connect(fra, &QGroupBox::toggled, msgMemorySwitch_, &QWidget::setVisible);
        main->addWidget(fra);
    }

    main->addWidget(tbsAxes_);
    main->addWidget(page);
    // Unlike SaveCancelRow, neither button is made a default here.
    auto* cmdSave = new QPushButton(QStringLiteral("設定(&S)"), this);
    cmdSave->setObjectName("cmdSave");
    cmdSave->setAutoDefault(false);
    auto* cmdCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setAutoDefault(false);
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    // The grid is fitted last, once its columns are sized and every item is in place.
    FitSpeedGrid(msgSpeed_);
}

void frmPvSetup::Load() {
    loading_ = true;
    SelectComboByText(cmbPort_, ToQ(device_->ConnectPort()));
    // The serial settings go into a copy, so frmComPort edits serial_ and the device changes only
    // when SaveToDevice runs.
    serial_ = {device_->COMSpeed(), device_->Parity(), device_->Databit(), device_->Stopbit(),
               device_->Handshaking()};
    ShowComInfo();
    SelectComboByText(cmbDelimiter_, ToQ(DelimiterToText(device_->Delimiter())));
    txtTimeOut_->setText(QString::number(device_->TimeOut()));
    txtStopTimeOut_->setText(QString::number(device_->StopTimeOut()));
    for (int a = 0; a < 2; ++a) {
        // Device axes are numbered from 1, so slot a reads Axis(a + 1); a missing axis leaves its
        // copy untouched.
        pv::PvAxis* axis = device_->Axis(a + 1);
        if (!axis) continue;
        AxisCopy& c = axes_[static_cast<size_t>(a)];
        // All six levels are copied even when the model hides the first ones; SaveToDevice writes
        // back only from firstLevel on.
        for (int l = 0; l < 6; ++l)
            c.speeds[static_cast<size_t>(l)] = axis->SpeedLevelData(l);
        c.reverse = axis->ReverseOrigin();
        c.step = NumberText(axis->StepPerPulse());
        c.unit = ToQ(axis->Unit());
        c.division = axis->GetDivisionCount();
    }
    if (msgMemorySwitch_) {
        // The switch names and choices come from CPV520 itself, but the values come only from a
        // device that really is a CPV520; otherwise the value column stays empty. Switch names use
        // numbers from 1, while MEMSW takes indexes from 0.
        const int n = CPV520::MEMSWCount();
        msgMemorySwitch_->setRowCount(n);
        auto* c520 = dynamic_cast<CPV520*>(device_);
        QStringList numbers;
        for (int i = 0; i < n; ++i) {
            numbers << QString::number(i + 1);
            msgMemorySwitch_->setItem(i, 0, new QTableWidgetItem(ToQ(CPV520::MEMSWName(i + 1))));
            msgMemorySwitch_->setItem(i, 1,
                                      new QTableWidgetItem(c520 ? ToQ(c520->MEMSW(i)) : QString()));
            QString values = ToQ(CPV520::MEMSWValueNameList(i + 1));
            // The '|'-separated choice list is shown with " / " between the items.
            values.replace('|', QStringLiteral(" / "));
            msgMemorySwitch_->setItem(i, 2, new QTableWidgetItem(values));
        }
        msgMemorySwitch_->setVerticalHeaderLabels(numbers);
        msgMemorySwitch_->resizeColumnsToContents();
    }
    shownAxis_ = 0;
    ShowAxis(0);
    msgSpeed_->setCurrentCell(0, 0);
    loading_ = false;
    // Filling the controls may have flagged edits, so the changed flag is cleared last.
    SetChanged(false);
}

void frmPvSetup::ShowComInfo() {
    QString text = ToQ(ComSettingsText(serial_.speed, serial_.parity, serial_.databits,
                                       serial_.stopbits, serial_.handshaking));
    // The text is converted to single line breaks so the label does not show doubled line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblComInfo_->setText(text);
}

void frmPvSetup::ShowAxis(int axis) {
    // The previous flag is restored rather than cleared, because Load calls this while loading_ is
    // already true.
    const bool wasLoading = loading_;
    loading_ = true;  // showing a copy is not an edit
    const AxisCopy& c = axes_[static_cast<size_t>(axis)];
    for (int r = 0; r < msgSpeed_->rowCount(); ++r) {
        // Row r shows level firstLevel + r from the copy.
        const pv::SpeedTriple& s = c.speeds[static_cast<size_t>(model_.firstLevel + r)];
        msgSpeed_->item(r, 0)->setText(QString::number(s.slow));
        msgSpeed_->item(r, 1)->setText(QString::number(s.fast));
        msgSpeed_->item(r, 2)->setText(QString::number(s.rate));
    }
    txtStepPerPulse_->setText(c.step);
    txtUnit_->setText(c.unit);
    optOrigin_[c.reverse ? 1 : 0]->setChecked(true);
    if (cmbDivision_) SelectComboByText(cmbDivision_, QString::number(c.division));
    shownAxis_ = axis;
    loading_ = wasLoading;
}

// The offending cell is selected before the message so the user lands on it.
bool frmPvSetup::RefuseCell(int row, int column, const char* message) {
    msgSpeed_->setCurrentCell(row, column);
    return RefuseEntry(msgSpeed_, message);
}

// Works on a copy and writes it back only when every check passes, so a refusal leaves axes_
// unchanged. Per row, the minimum and maximum must lie from 1 to maxSpeed, the acceleration time
// from 0 to 1000, and the minimum must not exceed the maximum. For example, a first-level-0 row
// with a minimum of 500 and a maximum of 300 passes the range checks but is refused at its minimum
// cell, with the range shown as 1～20,000.
bool frmPvSetup::CheckAndStoreAxis() {
    // The open editor is committed first so the text being typed is what gets checked.
    delegate_->CommitOpenEditor();
    const int64_t maxSpeed = model_.maxSpeed;
    const std::string speedRange =
        ToStd(QStringLiteral("設定可能な値は、1～%1です。").arg(GroupedNumber(maxSpeed)));
    AxisCopy c = axes_[static_cast<size_t>(shownAxis_)];
    for (int r = 0; r < msgSpeed_->rowCount(); ++r) {
        int64_t v[3] = {0, 0, 0};
        for (int col = 0; col < 2; ++col) {
            if (CheckGridCellInput(msgSpeed_, r, col, 1)) return false;
            if (!EntryInteger(msgSpeed_->item(r, col)->text(), v[col]) || v[col] < 1 ||
                v[col] > maxSpeed) {
                msgSpeed_->setCurrentCell(r, col);
                RefuseEntry(msgSpeed_, speedRange);
                return false;
            }
        }
        if (CheckGridCellInput(msgSpeed_, r, 2, 1)) return false;
        if (!EntryInteger(msgSpeed_->item(r, 2)->text(), v[2]) || v[2] < 0 || v[2] > 1000) {
            RefuseCell(r, 2, "設定可能な値は、0～1,000です。");
            return false;
        }
        if (v[1] < v[0]) {
            RefuseCell(r, 0, "最小速度は最大速度以下でなければなりません。");
            return false;
        }
        // The values fit int32, since they are bounded by maxSpeed and by 1000.
        c.speeds[static_cast<size_t>(model_.firstLevel + r)] = {
            static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2])};
    }
    if (RefuseTravelAndUnit(txtStepPerPulse_, txtUnit_)) return false;
    c.step = txtStepPerPulse_->text().trimmed();
    c.unit = txtUnit_->text();
    c.reverse = optOrigin_[1]->isChecked();
    // The division is taken only while the combo has a selection; otherwise the copy keeps its old
    // count.
    if (cmbDivision_ && cmbDivision_->currentIndex() >= 0)
        c.division = cmbDivision_->currentText().toInt();
    axes_[static_cast<size_t>(shownAxis_)] = c;
    return true;
}

void frmPvSetup::tbsAxes_CurrentChanged(int index) {
    // setCurrentIndex below fires this handler again; switchingBack_ and the shownAxis_ test make
    // that call return at once.
    if (switchingBack_ || index < 0 || index == shownAxis_) return;
    try {
        if (!CheckAndStoreAxis()) {
            // A refused tab cannot be left.
            switchingBack_ = true;
            tbsAxes_->setCurrentIndex(shownAxis_);
            switchingBack_ = false;
            return;
        }
        ShowAxis(index);
    } catch (const std::exception& e) {
        ShowProgramError(ToStd(FormName()) + " tbsAxes_Click", &e);
    }
}

void frmPvSetup::cmdComPort_Click() {
    try {
        // The label is redrawn from serial_ afterwards.
        frmComPort::Edit(serial_, this);  // does not count as an edit
        ShowComInfo();
    } catch (const std::exception& e) {
        ShowProgramError(ToStd(FormName()) + " cmdComPort_Click", &e);
    }
}

// Checks run in order (the shown axis, then port, delimiter and the two timeouts), and any refusal
// returns false before anything is written, so the device is never half updated.
bool frmPvSetup::SaveToDevice() {
    if (!CheckAndStoreAxis()) return false;
    if (CheckInputControl(cmbPort_, 3)) return false;
    if (CheckInputControl(cmbDelimiter_, 3)) return false;
    if (CheckInputControl(txtTimeOut_, 1)) return false;
    // No wait at all would make every command fail on a sound line.
    if (RefuseOutOfRange(txtTimeOut_, QStringLiteral("命令タイムアウト"), 1, 99999)) return false;
    if (CheckInputControl(txtStopTimeOut_, 1)) return false;
    if (RefuseOutOfRange(txtStopTimeOut_, QStringLiteral("停止確認タイムアウト"), 1, 99999))
        return false;

    for (int a = 0; a < 2; ++a) {
        // Both axes are written from their copies, including the axis not on screen, whose values
        // were checked when its tab was left.
        pv::PvAxis* axis = device_->Axis(a + 1);
        if (!axis) continue;
        const AxisCopy& c = axes_[static_cast<size_t>(a)];
        for (int l = model_.firstLevel; l < 6; ++l) {
            const pv::SpeedTriple& s = c.speeds[static_cast<size_t>(l)];
            // Only the levels that differ are sent, and levels below firstLevel are never touched.
            if (!(axis->SpeedLevelData(l) == s)) axis->SetSpeedLevelData(l, s.slow, s.fast, s.rate);
        }
        if (axis->ReverseOrigin() != c.reverse) axis->SetReverseOrigin(c.reverse);
        // The step text was checked as a number in CheckAndStoreAxis.
        const double step = c.step.toDouble();
        if (axis->StepPerPulse() != step) axis->SetStepPerPulse(step);
        if (axis->Unit() != ToStd(c.unit)) axis->SetUnit(ToStd(c.unit));
        if (model_.hasDivision && axis->GetDivisionCount() != c.division)
            axis->SetDivisionCount(c.division);
    }
    // Settings that reopen the line are written only when they changed, so
    // that editing an axis does not drop a working connection.
    const int32_t port = cmbPort_->currentIndex() + 1;
    // Combo index 0 is stored as port 1.
    if (port != device_->GetPortNumber()) device_->SetPortNumber(port);
    const std::string delimiter = DelimiterFromText(ToStd(cmbDelimiter_->currentText()));
    if (delimiter != device_->Delimiter()) device_->SetDelimiter(delimiter);
    const int32_t timeOut = EntryValue(txtTimeOut_);
    if (timeOut != device_->TimeOut()) device_->SetTimeOut(timeOut);
    const int32_t stopTimeOut = EntryValue(txtStopTimeOut_);
    if (stopTimeOut != device_->StopTimeOut()) device_->SetStopTimeOut(stopTimeOut);
    // SetCommParam takes the data bits and stop bits before the parity, an order unlike ComParams,
    // so the arguments must stay in this order.
    const ComParams now{device_->COMSpeed(), device_->Parity(), device_->Databit(),
                        device_->Stopbit(), device_->Handshaking()};
    if (!(now == serial_))
        device_->SetCommParam(serial_.speed, serial_.databits, serial_.stopbits, serial_.parity,
                              serial_.handshaking);
    return true;
}

}  // namespace orv::ui

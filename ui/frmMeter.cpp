/*
 * The setup dialog of a CMeterRS device. The constructor runs Build, which creates every box in
 * one grid, and then Load, which copies the device's values into those boxes. SaveToDevice checks
 * the entries in order and writes them back only when all of them pass. The serial parameters are
 * kept in serial_, a copy that frmComPort::Edit changes and lblComInfo_ shows; that copy reaches
 * the device only on save. The detail rows are collected in detail_ so that SetDetailView can show
 * or hide them together, and validation still reaches them in the standard view.
 */
#include "frmMeter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>

#include "CMeterRS.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "QtCommon.h"

namespace orv::ui {

namespace {

// A caption owned by the given parent, so the dialog's widget tree deletes it.
QLabel* Caption(const QString& text, QWidget* parent) {
    return new QLabel(text, parent);
}

// Lays the widgets out left to right, with a trailing stretch that keeps them packed at the left.
// The layout has no parent until a caller adds it to another layout or widget.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* l = new QHBoxLayout;
    for (QWidget* w : widgets)
        l->addWidget(w);
    l->addStretch();
    return l;
}

}  // namespace

// Build must come first: Load fills the boxes that Build creates, and it calls SetDetailView,
// which needs detail_ and cmdDetail_.
frmMeter::frmMeter(CMeterRS* device, QWidget* parent) : SetupDialog(parent), device_(device) {
    setObjectName("frmMeter");
    setWindowTitle(QStringLiteral("汎用計測器の詳細設定"));
    Build();
    Load();
}

void frmMeter::Build() {
    cmbPort_ = new QComboBox(this);
    cmbPort_->setObjectName("cmbPort");
    FillSerialPorts(cmbPort_);
    lblComInfo_ = new QLabel(this);
    lblComInfo_->setObjectName("lblComInfo");
    lblComInfo_->setFrameShape(QFrame::StyledPanel);
    auto* cmdComPort = new QPushButton(QStringLiteral("..."), this);
    cmdComPort->setObjectName("cmdComPort");
    cmdComPort->setAutoDefault(false);
    cmbDelimiter_ = new QComboBox(this);
    cmbDelimiter_->setObjectName("cmbDelimiter");
    // Load selects an item by the text DelimiterToText gives, and saving converts the chosen text
    // back with DelimiterFromText, so these item texts are the ones those two functions match.
    cmbDelimiter_->addItems({"CR+LF", "CR", "LF"});
    txtTimeOut_ = MakeEntry(this, "txtTimeOut", 3, 5);
    chkCommandANK_ = new QCheckBox(
        QStringLiteral(
            "Excelポジションで制御機器として利用する際に、制御命令に対する応答を読み取る。"),
        this);
    chkCommandANK_->setObjectName("chkCommandANK");
    txtDataCommand_ = MakeEntry(this, "txtDataCommand", -1, 0);
    txtPrepareCommand_ = MakeEntry(this, "txtPrepareCommand", -1, 0);
    txtPrepareCommand_->setToolTip(QStringLiteral("計測前準備段階に１度送信します。"));
    txtDataLineCount_ = MakeEntry(this, "txtDataLineCount", 3, 3);
    txtDataCount_ = MakeEntry(this, "txtDataCount", 3, 4);
    optEditData_[0] = new QRadioButton(QStringLiteral("しない"), this);
    optEditData_[0]->setObjectName("optEditData_0");
    optEditData_[1] = new QRadioButton(QStringLiteral("する"), this);
    optEditData_[1]->setObjectName("optEditData_1");
    auto* cutGroup = new QButtonGroup(this);
    cutGroup->addButton(optEditData_[0]);
    cutGroup->addButton(optEditData_[1]);
    txtEditDataStart_ = MakeEntry(this, "txtEditDataStart", 3, 3);
    txtEditDataLength_ = MakeEntry(this, "txtEditDataLength", 3, 3);

    // Sizes follow the width of a '0' in the dialog's font: the number boxes take eight digits
    // plus 12 pixels, and the command boxes take at least 30 digits.
    const int digitWidth = fontMetrics().horizontalAdvance('0');
    for (QLineEdit* e :
         {txtTimeOut_, txtDataLineCount_, txtDataCount_, txtEditDataStart_, txtEditDataLength_})
        e->setFixedWidth(digitWidth * 8 + 12);
    txtDataCommand_->setMinimumWidth(digitWidth * 30);
    txtPrepareCommand_->setMinimumWidth(digitWidth * 30);

    auto* grid = new QGridLayout;
    int row = 0;
    // Puts a caption in column 0 and its content in column 1 of the current row. The lambda
    // captures row by reference, so every call moves down one row.
    auto add = [&](const QString& caption, QLayout* content) {
        grid->addWidget(Caption(caption, this), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addLayout(content, row, 1);
        ++row;
    };
    auto* port = new QHBoxLayout;
    port->addWidget(cmbPort_);
    port->addWidget(lblComInfo_, 1);
    port->addWidget(cmdComPort, 0, Qt::AlignTop);
    add(QStringLiteral("接続先 "), port);
    add(QStringLiteral("デリミタ "), Row({cmbDelimiter_}));
    add(QStringLiteral("命令タイムアウト"),
        Row({txtTimeOut_, Caption(QStringLiteral("秒"), this)}));
    // The check box has no caption of its own, so it spans both columns.
    grid->addWidget(chkCommandANK_, row++, 0, 1, 2);
    add(QStringLiteral("測定命令 "), Row({txtDataCommand_}));
    add(QStringLiteral("初期化命令 "), Row({txtPrepareCommand_}));
    add(QStringLiteral("取得データ行数 "),
        Row({txtDataLineCount_, Caption(QStringLiteral("行（1～999）"), this)}));
    add(QStringLiteral("取得データ個数 "),
        Row({txtDataCount_, Caption(QStringLiteral("個（1～9999）"), this)}));
    add(QStringLiteral("取得データ編集 "), Row({optEditData_[0], optEditData_[1]}));
    // The empty caption keeps the cut boxes in column 1, under the two radio buttons.
    add(QStringLiteral(""), Row({Caption(QStringLiteral("データ切り出し\n開始位置／長さ"), this),
                                 txtEditDataStart_, txtEditDataLength_}));

    // The detail part shares the grid, so that its boxes line up with the others.
    txtDummyReadCount_ = MakeEntry(this, "txtDummyReadCount", 3, 1);
    txtReTryCount_ = MakeEntry(this, "txtCommandReTryCount", 3, 1);
    txtReTryWait_ = MakeEntry(this, "txtCommandReTryWait", 3, 6);
    for (QLineEdit* e : {txtDummyReadCount_, txtReTryCount_, txtReTryWait_})
        e->setFixedWidth(digitWidth * 8 + 12);
    // Both the caption and the holder go into detail_, so SetDetailView hides the whole row.
    // Without a box, the caption spans both columns as a note. Otherwise the box and its unit sit
    // in a holder widget, which is hidden as one piece.
    auto addDetail = [&](QWidget* caption, QWidget* box, const QString& unit) {
        detail_.push_back(caption);
        if (!box) {
            grid->addWidget(caption, row++, 0, 1, 2);
            return;
        }
        auto* holder = new QWidget(this);
        auto* l = Row({box, Caption(unit, holder)});
        l->setContentsMargins(0, 0, 0, 0);
        holder->setLayout(l);
        box->setParent(holder);
        detail_.push_back(holder);
        grid->addWidget(caption, row, 0);
        grid->addWidget(holder, row++, 1);
    };
    addDetail(Caption(QStringLiteral("データ空読み  "), this), txtDummyReadCount_,
              QStringLiteral("回（0～9）"));
    addDetail(Caption(QStringLiteral("▼測定命令タイムアウト時に命令再送を行います。\n"
                                     "　取得データ行数が１行だけの場合に有効です。"),
                      this),
              nullptr, QString());
    addDetail(Caption(QStringLiteral("命令再送回数 "), this), txtReTryCount_,
              QStringLiteral("回（0～9）"));
    addDetail(Caption(QStringLiteral("命令再送間隔 "), this), txtReTryWait_,
              QStringLiteral("ミリ秒（0～999,999）"));
    // The first entry is the first detail caption. IsDetailView reads its hidden state for the
    // whole view, which holds because SetDetailView treats every entry in detail_ alike.
    detail_.front()->setObjectName("fraDetail");

    cmdDetail_ = new QPushButton(QStringLiteral("詳細(&D)"), this);
    cmdDetail_->setObjectName("cmdDetail");
    cmdDetail_->setAutoDefault(false);
    auto* cmdSave = new QPushButton(QStringLiteral("設定(&S)"), this);
    cmdSave->setObjectName("cmdSave");
    cmdSave->setAutoDefault(false);
    auto* cmdCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdDetail_);
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);

    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    // Any error while editing the port settings is reported with the handler's name and leaves the
    // dialog open.
    connect(cmdComPort, &QPushButton::clicked, this, [this] {
        try {
            frmComPort::Edit(serial_, this);  // not an edit of its own
            ShowComInfo();
        } catch (const std::exception& e) {
            ShowProgramError("frmMeter cmdComPort_Click", &e);
        }
    });
    connect(cmdDetail_, &QPushButton::clicked, this, [this] { cmdDetail_Click(); });
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Every change of port counts as an edit.
    connect(cmbPort_, &QComboBox::currentIndexChanged, this, [this] { SetChanged(); });
    // Only a delimiter that differs from the device's counts as an edit. For example, with the
    // device on CR, choosing LF marks a change, and choosing CR again adds none (but the earlier
    // mark stays).
    connect(cmbDelimiter_, &QComboBox::currentIndexChanged, this, [this] {
        if (DelimiterFromText(ToStd(cmbDelimiter_->currentText())) != device_->Delimiter())
            SetChanged();
    });
    connect(chkCommandANK_, &QCheckBox::toggled, this, [this] { SetChanged(); });
    for (QRadioButton* o : optEditData_)
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (!on) return;
            UpdateCutBoxes();
            SetChanged();
        });
    for (QLineEdit* e :
         {txtTimeOut_, txtDataCommand_, txtPrepareCommand_, txtDataLineCount_, txtDataCount_,
          txtEditDataStart_, txtEditDataLength_, txtDummyReadCount_, txtReTryCount_, txtReTryWait_})
        connect(e, &QLineEdit::textChanged, this, [this] { SetChanged(); });
}

void frmMeter::Load() {
    loading_ = true;
    // The dialog always opens in the standard view.
    SetDetailView(false);
    SelectComboByText(cmbPort_, ToQ(device_->ConnectPort()));
    serial_ = {device_->COMSpeed(), device_->Parity(), device_->Databit(), device_->Stopbit(),
               device_->Handshaking()};
    ShowComInfo();
    SelectComboByText(cmbDelimiter_, ToQ(DelimiterToText(device_->Delimiter())));
    txtTimeOut_->setText(QString::number(device_->TimeOut()));
    chkCommandANK_->setChecked(device_->CommandANK());
    txtDataCommand_->setText(ToQ(device_->DataCommand()));
    txtPrepareCommand_->setText(ToQ(device_->PrepareCommand()));
    txtDataLineCount_->setText(QString::number(device_->DataLineCount()));
    txtDataCount_->setText(QString::number(device_->DataCountPerLine()));
    // The start and length boxes are filled only when the device cuts data. Otherwise they keep
    // the contents Build gave them and stay disabled.
    optEditData_[device_->EditData() ? 1 : 0]->setChecked(true);
    if (device_->EditData()) {
        txtEditDataStart_->setText(QString::number(device_->EditDataStart()));
        txtEditDataLength_->setText(QString::number(device_->EditDataLength()));
    }
    // UpdateCutBoxes is called directly, so the enabled state follows the choice even when
    // setChecked emitted no toggle.
    UpdateCutBoxes();
    txtDummyReadCount_->setText(QString::number(device_->DummyReadCount()));
    txtReTryCount_->setText(QString::number(device_->CommandReTryCount()));
    txtReTryWait_->setText(QString::number(device_->CommandReTryWait()));
    // loading_ is cleared before SetChanged(false), so the dialog opens marked as unchanged after
    // all the boxes were filled.
    loading_ = false;
    SetChanged(false);
}

void frmMeter::ShowComInfo() {
    QString text = ToQ(ComSettingsText(serial_.speed, serial_.parity, serial_.databits,
                                       serial_.stopbits, serial_.handshaking));
    // ComSettingsText separates lines with CR+LF. The label is given plain line feeds so that each
    // break shows once.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblComInfo_->setText(text);
}

void frmMeter::UpdateCutBoxes() {
    // The start and length boxes can be edited only while "する" is chosen.
    const bool on = optEditData_[1]->isChecked();
    txtEditDataStart_->setEnabled(on);
    txtEditDataLength_->setEnabled(on);
}

bool frmMeter::IsDetailView() const {
    // isHidden reads the explicit hidden flag, not the on-screen state, so the answer is right
    // even before the dialog is shown.
    return !detail_.front()->isHidden();
}

void frmMeter::SetDetailView(bool on) {
    for (QWidget* w : detail_)
        w->setVisible(on);
    // The button names the view it will switch to.
    cmdDetail_->setText(on ? QStringLiteral("標準(&D)") : QStringLiteral("詳細(&D)"));
}

void frmMeter::cmdDetail_Click() {
    try {
        SetDetailView(!IsDetailView());
    } catch (const std::exception& e) {
        ShowProgramError("frmMeter cmdDetail_Click", &e);
    }
}

// Checks run in order and the first refusal returns false before anything is written, so a refused
// save leaves the device unchanged. A true result means every value was written.
bool frmMeter::SaveToDevice() {
    // The detail boxes are checked even in the standard view: show them then.
    auto refusedInDetail = [this](QLineEdit* box, int16_t mode, const QString& field, int64_t lo,
                                  int64_t hi) {
        if (!box->isVisibleTo(this)) SetDetailView(true);
        // True when the box fails its input check or holds a value outside lo..hi.
        return CheckInputControl(box, mode) || RefuseOutOfRange(box, field, lo, hi);
    };
    if (CheckInputControl(cmbPort_, 3)) return false;
    if (CheckInputControl(cmbDelimiter_, 3)) return false;
    if (CheckInputControl(txtTimeOut_, 1)) return false;
    // The timeout must lie in 1..kMaxTimeOut. A value of 0 or above the limit is refused here.
    if (RefuseOutOfRange(txtTimeOut_, QStringLiteral("命令タイムアウト"), 1, CMeterRS::kMaxTimeOut))
        return false;
    if (CheckInputControl(txtDataCommand_, 0)) return false;
    if (CheckInputControl(txtDataLineCount_, 2)) return false;
    if (RefuseOutOfRange(txtDataLineCount_, QStringLiteral("取得データ行数"), 1,
                         CMeterRS::kMaxDataLineCount))
        return false;
    if (CheckInputControl(txtDataCount_, 2)) return false;
    if (RefuseOutOfRange(txtDataCount_, QStringLiteral("取得データ個数"), 1,
                         CMeterRS::kMaxDataCount))
        return false;
    // The cut boxes are checked only while cutting is chosen. Otherwise their text is ignored, and
    // start and length are saved as 0.
    const bool cut = optEditData_[1]->isChecked();
    if (cut) {
        if (CheckInputControl(txtEditDataStart_, 2)) return false;
        if (RefuseOutOfRange(txtEditDataStart_, QStringLiteral("データ切り出し開始位置"), 1,
                             CMeterRS::kMaxEditData))
            return false;
        if (CheckInputControl(txtEditDataLength_, 2)) return false;
        if (RefuseOutOfRange(txtEditDataLength_, QStringLiteral("データ切り出し長さ"), 1,
                             CMeterRS::kMaxEditData))
            return false;
    }
    if (refusedInDetail(txtDummyReadCount_, 1, QStringLiteral("データ空読み"), 0,
                        CMeterRS::kMaxDummyReadCount))
        return false;
    if (refusedInDetail(txtReTryCount_, 1, QStringLiteral("命令再送回数"), 0,
                        CMeterRS::kMaxReTryCount))
        return false;
    if (refusedInDetail(txtReTryWait_, 1, QStringLiteral("命令再送間隔"), 0,
                        CMeterRS::kMaxReTryWait))
        return false;

    // Settings that reopen the line are written only when they changed, so
    // that editing a command does not drop a working connection.
    const ComParams now{device_->COMSpeed(), device_->Parity(), device_->Databit(),
                        device_->Stopbit(), device_->Handshaking()};
    // ComParams is ordered speed, parity, databits, stopbits, handshaking. SetCommParam takes
    // speed, databits, stopbits, parity, handshaking, so the arguments are reordered here.
    if (!(now == serial_))
        device_->SetCommParam(serial_.speed, serial_.databits, serial_.stopbits, serial_.parity,
                              serial_.handshaking);
    // The port number is the combo index plus one: the third item gives port 3. Like the timeout,
    // it is written only when it differs.
    const int32_t port = cmbPort_->currentIndex() + 1;
    if (port != device_->GetPortNumber()) device_->SetPortNumber(port);
    // The delimiter, flags, commands and counts are written every time, whether or not they
    // changed.
    device_->SetDelimiter(DelimiterFromText(ToStd(cmbDelimiter_->currentText())));
    const int32_t timeOut = EntryValue(txtTimeOut_);
    if (timeOut != device_->TimeOut()) device_->SetTimeOut(timeOut);
    device_->SetCommandANK(chkCommandANK_->isChecked());
    device_->SetDataCommand(ToStd(txtDataCommand_->text()));
    device_->SetPrepareCommand(ToStd(txtPrepareCommand_->text()));
    device_->SetDataLineCount(EntryValue(txtDataLineCount_));
    device_->SetDataCount(EntryValue(txtDataCount_));
    device_->SetEditData(cut);
    device_->SetEditDataStart(cut ? EntryValue(txtEditDataStart_) : 0);
    device_->SetEditDataLength(cut ? EntryValue(txtEditDataLength_) : 0);
    device_->SetDummyReadCount(EntryValue(txtDummyReadCount_));
    device_->SetCommandReTryCount(EntryValue(txtReTryCount_));
    device_->SetCommandReTryWait(EntryValue(txtReTryWait_));
    return true;
}

}  // namespace orv::ui

/*
 * Edits serial port settings in a modal window of five radio groups built from kGroups. The option
 * index checked in each group maps to the same index in kSpeeds, kParity, kDatabits or kStopbits,
 * or directly to the handshaking number. The constructor checks the options matching the incoming
 * params and then clears changed_, so only the operator's toggles count as changes. Save confirms
 * the result. Any other close with pending changes goes through done, which asks whether to save.
 * Edit runs the window and copies Params back only when confirmed.
 */
#include "frmComPort.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "UiServices.h"

namespace orv::ui {

namespace {

// These tables follow the same order as the captions in kGroups; the option index is the only link
// between them.
const int32_t kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 115200};
const char* const kParity[] = {"N", "O", "E"};
const int16_t kDatabits[] = {6, 7, 8};
const double kStopbits[] = {1, 1.5, 2};

struct Group {
    const char* name;
    const char* caption;
    std::vector<const char*> options;
};

// The group order is the first index into options_ and into the selected array below.
const Group kGroups[5] = {
    {"fraSpeed", "通信速度", {"1200", "2400", "4800", "9600", "19200", "38400", "115200"}},
    {"fraParity", "パリティ", {"なし", "奇数", "偶数"}},
    {"fraDatabit", "データビット", {"6", "7", "8"}},
    {"fraStopbit", "ストップビット", {"1", "1.5", "2"}},
    {"fraHandshaking", "フロー制御", {"なし", "Xon/Xoff", "RTS/CTS", "RTS/XOnOff"}},
};

template <class T, size_t N>
int IndexOf(const T (&table)[N], const T& v) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == v) return static_cast<int>(i);
    return -1;
}

}  // namespace

frmComPort::frmComPort(const ComParams& params, QWidget* parent) : QDialog(parent), in_(params) {
    setObjectName("frmComPort");
    setWindowTitle(QStringLiteral("通信項目の設定"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    auto* groups = new QGridLayout;
    for (int g = 0; g < 5; ++g) {
        auto* box = new QGroupBox(QString::fromUtf8(kGroups[g].caption), this);
        box->setObjectName(kGroups[g].name);
        auto* l = new QVBoxLayout(box);
        // One button group per box makes the options exclusive within that box only.
        auto* exclusive = new QButtonGroup(box);
        for (size_t i = 0; i < kGroups[g].options.size(); ++i) {
            auto* opt = new QRadioButton(QString::fromUtf8(kGroups[g].options[i]), box);
            opt->setObjectName(QStringLiteral("%1_%2").arg(kGroups[g].name).arg(i));
            exclusive->addButton(opt);
            l->addWidget(opt);
            options_[g][i] = opt;
            // Only a newly checked option counts; the previous option's toggled(false) is ignored.
            connect(opt, &QRadioButton::toggled, this, [this](bool on) {
                if (on) changed_ = true;
            });
        }
        l->addStretch();
        // Speed takes the left column; the others share two rows beside it.
        if (g == 0) {
            groups->addWidget(box, 0, 0, 2, 1);
        } else {
            // Group 1 goes to row 0, column 1; group 2 to row 0, column 2; group 3 to row 1,
            // column 1; group 4 to row 1, column 2.
            groups->addWidget(box, (g - 1) / 2, 1 + (g - 1) % 2);
        }
    }

    auto* cmdSave = new QPushButton(QStringLiteral("設定(&S)"), this);
    cmdSave->setObjectName("cmdSave");
    cmdSave->setDefault(true);
    auto* cmdCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(groups);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    const int selected[5] = {
        IndexOf(kSpeeds, params.speed),
        params.parity == "N"   ? 0
        : params.parity == "O" ? 1
        : params.parity == "E" ? 2
                               : -1,
        IndexOf(kDatabits, params.databits), IndexOf(kStopbits, params.stopbits),
        params.handshaking >= 0 && params.handshaking <= 3 ? static_cast<int>(params.handshaking)
                                                           : -1};
    for (int g = 0; g < 5; ++g)
        if (selected[g] >= 0) options_[g][selected[g]]->setChecked(true);
    // The setChecked calls above fired toggled, so the flag is reset to treat the loaded values as
    // unchanged.
    changed_ = false;
}

QRadioButton* frmComPort::Option(int group, int index) const {
    if (group < 0 || group >= 5 || index < 0 || index >= 7) return nullptr;
    return options_[group][index];
}

ComParams frmComPort::Params() const {
    // Starting from the incoming params keeps a group's value when none of its options is checked.
    ComParams p = in_;
    auto checked = [this](int g) {
        for (int i = 0; i < 7; ++i)
            if (options_[g][i] && options_[g][i]->isChecked()) return i;
        return -1;
    };
    if (int i = checked(0); i >= 0) p.speed = kSpeeds[i];
    if (int i = checked(1); i >= 0) p.parity = kParity[i];
    if (int i = checked(2); i >= 0) p.databits = kDatabits[i];
    if (int i = checked(3); i >= 0) p.stopbits = kStopbits[i];
    if (int i = checked(4); i >= 0) p.handshaking = i;
    return p;
}

void frmComPort::cmdSave_Click() {
    // closing_ is set only around accept, so done skips the save question for this path.
    confirmed_ = true;
    changed_ = false;
    closing_ = true;
    accept();
    closing_ = false;
}

void frmComPort::done(int result) {
    if (!closing_ && changed_) {
        switch (Ui().MessageBox("設定内容が変更されています。保存しますか。",
                                MsgButtons::YesNoCancel, MsgIcon::Question)) {
            case MsgResult::Yes:
                confirmed_ = true;
                result = QDialog::Accepted;
                break;
            case MsgResult::No:
                break;
            default:
                return;
        }
        changed_ = false;
    }
    QDialog::done(result);
}

bool frmComPort::Edit(ComParams& params, QWidget* parent) {
    frmComPort dialog(params, parent);
    dialog.exec();
    // exec's result is not used; confirmation decides, and it can also come from answering Yes in
    // done.
    if (!dialog.Confirmed()) return false;
    params = dialog.Params();
    return true;
}

}  // namespace orv::ui

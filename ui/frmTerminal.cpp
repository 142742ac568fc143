/*
 * Terminal window: the chosen enabled device gets each typed line through SendCommand, and the
 * answer is appended to the receive box. Serial data that arrives later comes through a global
 * receive listener, which forwards to the single registered window; a 20 ms timer calls
 * PollComReceiveEvents while the window lives. OnCommReceive waits 100 ms and then reads what the
 * port holds. Switching devices lowers the old port's receive threshold to 0, and the destructor
 * unregisters the listener and does the same for ports 1..8.
 */
#include "frmTerminal.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <exception>

#include "CDevices.h"
#include "CSystem.h"
#include "ComPort.h"
#include "Globals.h"
#include "Interfaces.h"
#include "ModDevice.h"

namespace orv::ui {

namespace {

// The one terminal that hears the receive notifications.
QPointer<frmTerminal>& Registered() {
    // A QPointer, so it reads null once the registered window is destroyed, and the listener then
    // drops notifications.
    static QPointer<frmTerminal> window;
    return window;
}

// Port of a serial device, or null for a null device and for any device that is not an
// IRS232CDevice.
ComPort* PortOf(const std::shared_ptr<IDevice>& device) {
    auto* serial = dynamic_cast<IRS232CDevice*>(device.get());
    return serial ? serial->COMObj() : nullptr;
}

int32_t KeyNumber(const std::string& key) {
    if (key.rfind("Dev", 0) != 0) return -1;
    try {
        return std::stoi(key.substr(3));
    } catch (...) {
        return -1;
    }
}

// Line ends for the box: CR LF is replaced first so it becomes a single newline, then each lone
// CR. So "A", CR LF, "B", CR, "C" becomes three lines A, B and C.
QString Shown(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace('\r', '\n');
    return s;
}

}  // namespace

frmTerminal::frmTerminal(std::shared_ptr<IDevice> device, QWidget* parent) : QDialog(parent) {
    setObjectName("frmTerminal");
    setWindowTitle(QStringLiteral("ターミナル画面"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    cmbDevices_ = new QComboBox(this);
    cmbDevices_->setObjectName("cmbDevices");
    cmbDevices_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    txtSend_ = new QLineEdit(this);
    txtSend_->setObjectName("txtSend");
    txtSend_->setFont(fixed);
    txtSend_->installEventFilter(this);
    txtReceive_ = new QPlainTextEdit(this);
    txtReceive_->setObjectName("txtReceive");
    txtReceive_->setReadOnly(true);
    txtReceive_->setFont(fixed);
    txtReceive_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtReceive_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtReceive_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics fm(fixed);
    txtReceive_->setFixedSize(fm.horizontalAdvance('0') * 64, fm.lineSpacing() * 18);
    auto* cmdReturn = new QPushButton(QStringLiteral("戻る(&X)"), this);
    cmdReturn->setObjectName("cmdReturn");
    cmdReturn->setAutoDefault(false);
    connect(cmdReturn, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("対象機器 "), this));
    top->addWidget(cmbDevices_, 1);
    auto* send = new QHBoxLayout;
    send->addWidget(new QLabel(QStringLiteral("送信文字列 "), this));
    send->addWidget(txtSend_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdReturn);
    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(send);
    main->addWidget(txtReceive_);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    int selected = -1;
    if (CDevices* reg = gobjDevices()) {
        for (const auto& d : reg->GetEnableDevicesCollection(0)) {
            if (d.get() == device.get()) selected = cmbDevices_->count();
            cmbDevices_->addItem(QString::fromStdString(DeviceCaption(*d)), KeyNumber(d->Key()));
        }
    }
    // The handler is connected before the blocked selection and then called once by hand, so the
    // first target is set exactly once. A device that is not in the list leaves selected at -1,
    // and the terminal starts with no target.
    connect(cmbDevices_, &QComboBox::currentIndexChanged, this,
            [this](int i) { cmbDevices_Click(i); });
    {
        const QSignalBlocker quiet(cmbDevices_);
        cmbDevices_->setCurrentIndex(selected);
    }
    cmbDevices_Click(selected);

    // The port objects' receive notifications come to this window.
    Registered() = this;
    SetComReceiveListener([](int32_t portIndex) {
        if (frmTerminal* t = Registered()) t->OnCommReceive(portIndex);
    });
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, [] { PollComReceiveEvents(); });
    poll_.start();
}

frmTerminal::~frmTerminal() {
    poll_.stop();
    device_.reset();
    // Unregistering only when this window is still the registered one, or none is, leaves a
    // listener set by another terminal in place.
    if (Registered() == this || Registered().isNull()) {
        SetComReceiveListener(nullptr);
        Registered() = nullptr;
    }
    StopReceiveEvents();
}

void frmTerminal::StopReceiveEvents() {
    // Ports 1..8 here are the notification indexes 0..7 plus one, the same mapping OnCommReceive
    // uses.
    for (int32_t n = 1; n <= 8; ++n)
        if (ComPort* p = GetComPort(n)) p->SetRThreshold(0);
}

void frmTerminal::cmbDevices_Click(int index) {
    try {
        // The previous device's port gets threshold 0 before the target changes. An index of -1
        // leaves no target, so SendLine does nothing.
        if (ComPort* p = PortOf(device_)) p->SetRThreshold(0);
        device_.reset();
        if (index >= 0) {
            const std::string key = "Dev" + std::to_string(cmbDevices_->itemData(index).toInt());
            if (CDevices* reg = gobjDevices()) device_ = reg->GetDevice(key);
        }
        txtReceive_->clear();
    } catch (const std::exception&) {
        // A vanished device leaves the terminal without a target.
    }
}

bool frmTerminal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtSend_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !txtSend_->text().isEmpty()) {
            SendLine();
            return true;  // Enter is not the dialog's default button
        }
        // Enter on an empty box is swallowed too, so it never reaches the dialog.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmTerminal::SendLine() {
    try {
        if (!device_ || txtSend_->text().isEmpty()) return;
        const std::string answer = device_->SendCommand(txtSend_->text().toStdString());
        const QString box = txtReceive_->toPlainText();
        // The answer always starts on a fresh line. If the box holds "OK" with no newline, answer
        // "R" gives "OK", a newline, then "R". The send box is cleared only after a send that did
        // not throw.
        if (box.isEmpty() || box.endsWith('\n')) {
            Insert(Shown(answer));
        } else {
            Insert("\n" + Shown(answer));
        }
        txtSend_->clear();
    } catch (...) {
        // Send errors are not shown: the box simply stays without an answer.
    }
}

void frmTerminal::Insert(const QString& text) {
    if (text.isEmpty()) return;
    QTextCursor c = txtReceive_->textCursor();
    c.insertText(text);
    txtReceive_->setTextCursor(c);
    txtReceive_->ensureCursorVisible();
}

// Only the first notification for a port starts a timer. Later ones within the 100 ms find the
// index already in readPending_ and return.
void frmTerminal::OnCommReceive(int32_t portIndex) {
    // The rest of the answer gets 100 ms to arrive, then everything waiting
    // is read in one go.
    if (!readPending_.insert(portIndex).second) return;
    QPointer<frmTerminal> self(this);
    QTimer::singleShot(100, this, [self, portIndex] {
        if (!self) return;
        // The index is released before reading, so a notification that arrives during or after
        // this read schedules a new read.
        self->readPending_.erase(portIndex);
        try {
            ComPort* port = GetComPort(portIndex + 1);
            // Nothing is inserted when the port is closed or unknown, or when the read fails or
            // returns nothing.
            if (!port || !port->PortOpen()) return;
            std::string in;
            int err = 0;
            if (port->ReadAvailable(in, err) && !in.empty()) self->Insert(Shown(in));
        } catch (...) {
        }
    });
}

}  // namespace orv::ui

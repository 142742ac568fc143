/*
 * Builds and drives the wait box shown during a run. The constructor places the status line,
 * progress bar and buttons at fixed positions and sizes the window to end just below the buttons,
 * so the message label and countdown placed at that height start out of view. ShowMessage,
 * ShowMessageOnly and ShowWaitTime grow the window once through Grow to reveal them and move the
 * stop button to the right of the OK button; HideMessage reverses both. flgReturn_ is cleared when
 * a button message appears and set by the OK click, for the caller to poll. The window closes only
 * through Close, which sets closing_ for closeEvent.
 */
#include "frmCancel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "Globals.h"
#include "QtUiServices.h"

namespace orv::ui {

namespace {
constexpr int kWidth = 400;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 30;
constexpr int kButtonTop = 74;
constexpr int kMessageHeight = 64;
constexpr int kGap = 10;  // the extra room below the message when it shows
}  // namespace

frmCancel::frmCancel(QWidget* parent)
    // A tool window: a caption without a control box, and no task bar entry.
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("frmCancel");
    setWindowTitle(QString::fromUtf8("計測中"));
    // Closing only hides the window; the object stays alive for its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->setGeometry(10, 10, kWidth - 20, 24);

    prgStatus = new QProgressBar(this);
    prgStatus->setObjectName("prgStatus");
    prgStatus->setGeometry(10, 40, kWidth - 20, 22);
    prgStatus->setValue(0);

    cmdOK = new QPushButton(QString::fromUtf8("&OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setGeometry(kWidth / 2 - kButtonWidth - 8, kButtonTop, kButtonWidth, kButtonHeight);
    cmdOK->hide();
    // The click is only recorded; the caller reads it through flgReturn and decides what follows.
    connect(cmdOK, &QPushButton::clicked, this, [this] { flgReturn_ = true; });

    cmdCancel = new QPushButton(QString::fromUtf8("計測中止(&E)"), this);
    cmdCancel->setObjectName("cmdCancel");
    CancelToCentre();
    // Stop only raises the global request; the box stays open until the run calls Close.
    connect(cmdCancel, &QPushButton::clicked, this, [] { gCancelRequested = true; });

    // The initial height ends kGap below the buttons: 74 + 30 + 10 = 114, which is also the top of
    // the message area, so that area starts just outside the window.
    initialHeight_ = kButtonTop + kButtonHeight + kGap;

    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->setWordWrap(true);
    // The message takes the left three fifths (400 * 3 / 5 - 15 = 225 wide), and the countdown
    // takes the rest from x = 240.
    lblMessage->setGeometry(10, initialHeight_, kWidth * 3 / 5 - 15, kMessageHeight);

    lblWaitTime = new QLabel(QString::fromUtf8("0秒"), this);
    lblWaitTime->setObjectName("lblWaitTime");
    lblWaitTime->setAlignment(Qt::AlignCenter);
    QFont big = lblWaitTime->font();
    // A 9 point font becomes 9 * 2 + 4 = 22 points.
    big.setPointSize(big.pointSize() * 2 + 4);
    big.setBold(true);
    lblWaitTime->setFont(big);
    QPalette pal = lblWaitTime->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    lblWaitTime->setPalette(pal);
    lblWaitTime->setGeometry(kWidth * 3 / 5, initialHeight_, kWidth * 2 / 5 - 10, kMessageHeight);
    lblWaitTime->hide();

    setFixedSize(kWidth, initialHeight_);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center() - QPoint(kWidth / 2, initialHeight_ / 2));
    }
    SetWindowTopMost(this, true);
    KeepFromMinimising(this);
}

frmCancel::~frmCancel() = default;

void frmCancel::Show() {
    show();
    raise();
    cmdCancel->setFocus();
}

void frmCancel::Close() {
    closing_ = true;
    close();
    SetWindowTopMost(this, false);
}

void frmCancel::SetStatus(const std::string& text) {
    lblStatus->setText(QString::fromStdString(text));
}

QString TimeLeftText(int64_t elapsedMs, int32_t value, int32_t max) {
    // Empty before the first point, once value reaches max, or with a negative clock; the value >
    // 0 test also keeps the division below from dividing by zero.
    if (value <= 0 || max <= value || elapsedMs < 0) return {};
    // The time per point so far, times the points left: 30000 ms for 25 of 100 points gives 30 *
    // 75 / 25 = 90 s, shown as "残り 約 0:01:30".
    const double left = static_cast<double>(elapsedMs) / 1000.0 * (max - value) / value;
    const auto s = static_cast<int64_t>(left + 0.5);
    return QString::fromUtf8("残り 約 %1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

void frmCancel::SetProgress(int32_t value, int32_t max) {
    // The maximum is kept at least 1 so the bar has a valid range, and the value is clamped into
    // 0..max.
    prgStatus->setMaximum(max > 0 ? max : 1);
    prgStatus->setValue(value < 0 ? 0 : (value > max ? max : value));
    // The clock restarts whenever progress returns to 0 or has never been started, so the estimate
    // measures from the start of the current pass.
    if (value <= 0 || !runClock_.isValid()) runClock_.start();
    const QString left = TimeLeftText(runClock_.elapsed(), value, max);
    // "%p%" is the progress bar's percent placeholder; the time left, when known, follows it after
    // three spaces.
    prgStatus->setFormat(left.isEmpty() ? QStringLiteral("%p%") : QStringLiteral("%p%   ") + left);
}

void frmCancel::ShowMessage(const std::string& message) {
    flgReturn_ = false;
    CancelToRight();
    cmdOK->setText(QString::fromUtf8("&OK"));
    cmdOK->show();
    cmdOK->setFocus();
    lblMessage->setText(QString::fromStdString(message + "\n"));
    Grow();
}

void frmCancel::ShowMessageOnly(const std::string& message) {
    lblMessage->setText(QString::fromStdString(message + "\n"));
    Grow();
}

void frmCancel::HideMessage() {
    if (!grown_) return;
    lblMessage->clear();
    lblWaitTime->hide();
    cmdOK->hide();
    CancelToCentre();
    cmdCancel->setFocus();
    grown_ = false;
    // Shrinks by the same 64 + 10 that Grow added; the grown_ guard ensures there was exactly one
    // growth to undo.
    setFixedSize(kWidth, height() - kMessageHeight - kGap);
}

void frmCancel::ShowWaitTime(int32_t seconds) {
    flgReturn_ = false;
    CancelToRight();
    cmdOK->setText(QString::fromUtf8("継続(&C)"));
    cmdOK->show();
    cmdOK->setFocus();
    lblMessage->setText(QString::fromUtf8("待機中...\n"));
    Grow();
    RefreshWaitTime(seconds);
    lblWaitTime->show();
}

void frmCancel::RefreshWaitTime(int32_t seconds) {
    lblWaitTime->setText(QString::number(seconds) + QString::fromUtf8("秒"));
}

void frmCancel::Grow() {
    // Once: a second message replaces the first instead of growing the box
    // again, so that one HideMessage always restores the initial size.
    if (grown_) return;
    grown_ = true;
    setFixedSize(kWidth, height() + kMessageHeight + kGap);
}

void frmCancel::CancelToRight() {
    cmdCancel->setGeometry(kWidth / 2 + 8, kButtonTop, kButtonWidth, kButtonHeight);
}

void frmCancel::CancelToCentre() {
    cmdCancel->setGeometry((kWidth - kButtonWidth) / 2, kButtonTop, kButtonWidth, kButtonHeight);
}

void frmCancel::reject() {}

void frmCancel::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
    } else {
        e->ignore();  // no control box: the window manager's close does nothing
    }
}

}  // namespace orv::ui

/*
 * Implements IUiServices with Qt dialogs and adds free helpers for window behaviour, translations
 * and stop signals. MessageBox maps the core's button sets and icons onto QMessageBox and maps the
 * pressed button back to MsgResult. OpenFileDialog and SaveFileDialog share FileDialog, which
 * converts the core's filter string with QtNameFilters. A 20 ms timer started in the constructor
 * runs for the object's life and calls PollComReceiveEvents on each timeout.
 */
#include "QtUiServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <iostream>

#include "ComPort.h"
#include "StopSignals.h"
#include "frmCancel.h"

namespace orv::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// MsgIcon::None and any value not listed give a box without an icon.
QMessageBox::Icon ToQt(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical:
            return QMessageBox::Critical;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QtUiServices::QtUiServices(QObject* parent) : QObject(parent), receiveTimer_(new QTimer(this)) {
    // The core has no event loop: the terminal window hears of received
    // characters through this timer.
    receiveTimer_->setInterval(20);
    connect(receiveTimer_, &QTimer::timeout, this, [] { PollComReceiveEvents(); });
    receiveTimer_->start();
}

QtUiServices::~QtUiServices() = default;

MsgResult QtUiServices::MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                   const std::string& caption) {
    // The texts carry CR LF line ends; Qt breaks lines at LF alone.
    QString shown = Q(text);
    shown.replace("\r\n", "\n");
    QMessageBox box(ToQt(icon), caption.empty() ? QApplication::applicationName() : Q(caption),
                    shown, QMessageBox::NoButton, QApplication::activeWindow());
    // Each set gets an Escape button, so Esc yields a definite answer; OK alone has no default
    // button set.
    switch (buttons) {
        case MsgButtons::OK:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MsgButtons::OKCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
    }
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec blocks until the box closes, running a local event loop meanwhile.
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // clickedButton is null when the box closed without a button, and that case falls through to
    // the default answers below.
    const QMessageBox::StandardButton b =
        clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
    switch (b) {
        case QMessageBox::Ok:
            return MsgResult::OK;
        case QMessageBox::Yes:
            return MsgResult::Yes;
        case QMessageBox::No:
            return MsgResult::No;
        case QMessageBox::Cancel:
            return MsgResult::Cancel;
        default:
            break;
    }
    // Closed some other way: the answer that does nothing.
    switch (buttons) {
        case MsgButtons::OK:
            return MsgResult::OK;
        // For example, a YesNo box closed without a button answers No, while YesNoCancel or
        // OKCancel answer Cancel.
        case MsgButtons::YesNo:
            return MsgResult::No;
        default:
            return MsgResult::Cancel;
    }
}

void QtUiServices::DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::unique_ptr<IWaitBox> QtUiServices::CreateWaitBox() {
    return std::make_unique<frmCancel>();
}

std::string QtUiServices::OpenFileDialog(const FileDialogSpec& spec) {
    return FileDialog(spec, false);
}

std::string QtUiServices::SaveFileDialog(const FileDialogSpec& spec) {
    return FileDialog(spec, true);
}

// Returns an empty string when the dialog is cancelled or nothing is selected; otherwise it
// returns only the first selected path.
std::string QtUiServices::FileDialog(const FileDialogSpec& spec, bool save) {
    QFileDialog dlg(QApplication::activeWindow(), Q(spec.title), Q(spec.initialDir));
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // mustExist applies only to opening; a save dialog accepts any name.
    dlg.setFileMode(save ? QFileDialog::AnyFile
                         : (spec.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    const QStringList filters = QtNameFilters(spec.filter);
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    if (!spec.defaultExt.empty()) dlg.setDefaultSuffix(Q(spec.defaultExt));
    // Qt asks before overwriting by default, so the option is set only to turn that question off.
    if (save && !spec.confirmOverwrite) dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!spec.fileName.empty()) dlg.selectFile(Q(spec.fileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().front().toStdString();
}

// std::endl flushes, so each line reaches stderr at once.
void QtUiServices::Log(const std::string& line) {
    std::cerr << line << std::endl;
}

QStringList QtNameFilters(const std::string& filter) {
    QStringList out;
    const QStringList parts = Q(filter).split('|');
    // The string alternates caption and patterns, and i + 1 < size drops a trailing caption
    // without patterns. For example, "Data (*.dat)|*.dat;*.csv|All (*.*)|*.*" gives "Data (*.dat
    // *.csv)" and "All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i].trimmed();
        // The caption's own "(…)" is only a label; the pattern part decides.
        const int paren = caption.lastIndexOf('(');
        // paren > 0 keeps a caption that begins with '(' whole.
        if (paren > 0 && caption.endsWith(')')) caption = caption.left(paren).trimmed();
        QStringList patterns;
        for (QString p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            p = p.trimmed();
            // *.* becomes *, which also matches names without an extension.
            patterns << (p == "*.*" ? QString("*") : p);
        }
        out << caption + " (" + patterns.join(' ') + ")";
    }
    return out;
}

namespace {
class MinimiseGuard : public QObject {
  public:
    explicit MinimiseGuard(QWidget* window) : QObject(window), window_(window) {}
    // Returns false, so the state change still reaches the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            window_->isMinimized()) {
            // After the change has run its course: undone inside it, the
            // window system would minimise the window anyway.
            QTimer::singleShot(0, window_, [w = window_] {
                // With the window as context, the queued call is dropped if the window is
                // destroyed first. It clears only the minimised bit, keeping a maximised or
                // full-screen state.
                if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            });
        }
        return false;
    }

  private:
    QWidget* window_;
};
}  // namespace

void KeepFromMinimising(QWidget* window) {
    if (window) window->installEventFilter(new MinimiseGuard(window));
}

void SetWindowTopMost(QWidget* window, bool on) {
    if (window == nullptr) return;
    // A window not yet created or not visible only has the flag changed; the change takes effect
    // when the window is shown.
    if (window->testAttribute(Qt::WA_WState_Created) && window->isVisible()) {
        // Changing the flags of a visible window hides it and may move it.
        const QRect geometry = window->geometry();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        window->setGeometry(geometry);
        window->show();
    } else {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    }
}

void InstallJapaneseTranslations(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The translator is parented to the application, so it lives as long as the app; when the
    // catalogue does not load, it is deleted rather than installed.
    auto* tr = new QTranslator(&app);
    if (tr->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(tr);
    } else {
        delete tr;
    }
}

void QuitOnStopSignals(QApplication& app) {
    // Owned by the application: the handlers stay for its whole life.
    struct Watch : QObject {
        explicit Watch(QObject* parent) : QObject(parent) {}
        StopSignals stops;
    };
    // Watch owns the StopSignals object and, through Qt parenting, the timer, so both last until
    // the application is destroyed.
    auto* watch = new Watch(&app);
    auto* timer = new QTimer(watch);
    // The check runs every 100 ms from the event loop, so the loop exits up to one tick after the
    // signal.
    QObject::connect(timer, &QTimer::timeout, watch, [] {
        if (StopSignals::Signal()) QCoreApplication::exit(StopSignals::ExitCode());
    });
    timer->start(100);
}

}  // namespace orv::ui

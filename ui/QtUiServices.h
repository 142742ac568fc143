#pragma once
// The operator services of the desktop programs: Qt message boxes with the
// standard icons, file dialogs, the event pump, the wait box frmCancel, and
// the short timer that raises the serial ports' receive notifications.
#include <QObject>
#include <QString>
#include <QStringList>

#include "UiServices.h"

class QApplication;
class QTimer;
class QWidget;

namespace orv::ui {

class QtUiServices : public QObject, public IUiServices {
    Q_OBJECT

  public:
    explicit QtUiServices(QObject* parent = nullptr);
    ~QtUiServices() override;

    MsgResult MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                         const std::string& caption = {}) override;
    void DoEvents() override;
    std::unique_ptr<IWaitBox> CreateWaitBox() override;
    std::string OpenFileDialog(const FileDialogSpec& spec) override;
    std::string SaveFileDialog(const FileDialogSpec& spec) override;
    void Log(const std::string& line) override;

  private:
    std::string FileDialog(const FileDialogSpec& spec, bool save);
    QTimer* receiveTimer_;
};

// "Caption (*.ext)|*.ext|All (*.*)|*.*" -> Qt name filters
// {"Caption (*.ext)", "All (*)"}; patterns separated by ";" become blanks.
QStringList QtNameFilters(const std::string& filter);

// Keeps the window above all others (on) or releases it (off), without moving
// or resizing it.
void SetWindowTopMost(QWidget* window, bool on);

// A window without a minimise control (the wait box, the plan windows): when
// something minimises it all the same (a window manager's key or menu, a task
// bar), it comes straight back, so that what it offers (計測中止 during a run)
// stays within reach.
void KeepFromMinimising(QWidget* window);

// Japanese standard buttons and dialogs (qtbase_ja) and the Japanese locale.
void InstallJapaneseTranslations(QApplication& app);

// Ctrl+C, SIGTERM and SIGHUP to a program with windows: the work under way
// ends at its next check (a file being written is removed) and the event
// loop ends with 130, 143 or 129 (for the rest of the application's life).
void QuitOnStopSignals(QApplication& app);

}  // namespace orv::ui

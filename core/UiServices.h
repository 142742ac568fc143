#pragma once
// How the core reaches the operator. The desktop program installs a Qt
// implementation; tests and headless runs install ScriptedUi, which answers
// from a queue and records every text it was asked to show.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

enum class MsgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Critical, Question, Warning, Information };
enum class MsgResult { OK, Cancel, Yes, No };

// The wait/cancel box shown during a run (frmCancel).
class IWaitBox {
  public:
    virtual ~IWaitBox() = default;
    virtual void Show() = 0;
    virtual void Close() = 0;
    virtual void SetStatus(const std::string& text) = 0;       // lblStatus
    virtual void SetProgress(int32_t value, int32_t max) = 0;  // prgStatus
    virtual bool flgReturn() const = 0;
    virtual void ShowMessage(const std::string& message) = 0;
    virtual void ShowMessageOnly(const std::string& message) = 0;
    virtual void HideMessage() = 0;
    virtual void ShowWaitTime(int32_t seconds) = 0;
    virtual void RefreshWaitTime(int32_t seconds) = 0;
    // The run was stopped and the stage is on its way back to the start.
    virtual void SetReturning() { SetStatus("開始位置へ戻っています..."); }
};

struct FileDialogSpec {
    std::string title;
    std::string filter;      // "Caption (*.ext)|*.ext" pairs joined by "|"
    std::string defaultExt;  // without the dot
    std::string initialDir;
    std::string fileName;           // preselected file part
    bool mustExist = false;         // open dialogs
    bool confirmOverwrite = false;  // save dialogs
};

class IUiServices {
  public:
    virtual ~IUiServices() = default;
    virtual MsgResult MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                 const std::string& caption = {}) = 0;
    // Lets pending window events run (timers, the stop button of the wait box).
    virtual void DoEvents() = 0;
    virtual std::unique_ptr<IWaitBox> CreateWaitBox() = 0;
    // Empty result: the operator cancelled.
    virtual std::string OpenFileDialog(const FileDialogSpec& spec) = 0;
    virtual std::string SaveFileDialog(const FileDialogSpec& spec) = 0;
    // One line for the program's log (stderr in headless runs).
    virtual void Log(const std::string& line) = 0;
    // A stop was asked for outside any wait box (a signal to a headless run)
    // and must hold for the run about to start.
    virtual bool StopPending() const { return false; }
};

// The services in use; never null (a ScriptedUi until a program installs its own).
IUiServices& Ui();
// Installs ui (not owned) and returns the previous one; nullptr restores the default.
IUiServices* SetUi(IUiServices* ui);

// Scripted operator. Unanswered questions take the default answer (OK / Cancel
// for questions, or fail the run when failOnQuestion is set).
class ScriptedUi : public IUiServices {
  public:
    struct Shown {
        std::string text;
        MsgButtons buttons;
        MsgIcon icon;
    };

    std::deque<MsgResult> answers;        // consumed by MessageBox in order
    std::deque<std::string> fileAnswers;  // consumed by the file dialogs
    std::vector<Shown> shown;             // every message box text
    std::vector<std::string> logLines;
    std::vector<FileDialogSpec> dialogs;  // every file dialog asked for
    bool failOnQuestion = false;          // a question with no queued answer sets questionFailed
    std::optional<std::string> questionFailed;
    std::function<void()> onDoEvents;  // test hook: runs at every event pump
    int64_t doEventsCount = 0;
    bool echoLog = false;  // copy log lines to stderr

    // The wait box that tests can inspect: every box created records here.
    struct WaitBoxLog {
        std::vector<std::string> statuses;
        std::vector<std::string> messages;
        int32_t progressValue = 0, progressMax = 0;
        bool shown = false, closed = false;
        int32_t lastWaitTime = -1;
        bool flgReturn = false;
        bool messageShown = false;
        bool returning = false;  // the run went back to its start
    };
    std::shared_ptr<WaitBoxLog> lastWaitBox;
    // When set, progress updates are passed on (headless runs print them).
    std::function<void(int32_t value, int32_t max, const std::string& status)> onProgress;

    MsgResult MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                         const std::string& caption = {}) override;
    void DoEvents() override;
    std::unique_ptr<IWaitBox> CreateWaitBox() override;
    std::string OpenFileDialog(const FileDialogSpec& spec) override;
    std::string SaveFileDialog(const FileDialogSpec& spec) override;
    void Log(const std::string& line) override;
};

}  // namespace orv

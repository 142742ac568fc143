/*
 * Holds the process-wide UI services switch and the scripted operator used when nothing else is
 * installed. Ui() returns whatever SetUi installed, or else a function-local static ScriptedUi, so
 * callers always get a reference. ScriptedUi answers message boxes and file dialogs from its
 * queues and records every request. Its wait boxes write into a shared WaitBoxLog kept as
 * lastWaitBox, so a test can still read a box's history after the core has destroyed the box.
 */
#include "UiServices.h"

#include <iostream>

namespace orv {

namespace {
// The static is built on first use, so Ui() works before any SetUi call.
ScriptedUi& DefaultUi() {
    static ScriptedUi ui;
    return ui;
}
// Null means the default ScriptedUi is in use; SetUi(nullptr) returns to it.
IUiServices* gUi = nullptr;

// Holds a raw owner pointer and calls its onProgress, so the ScriptedUi must outlive every box it
// created.
class ScriptedWaitBox : public IWaitBox {
  public:
    ScriptedWaitBox(std::shared_ptr<ScriptedUi::WaitBoxLog> log, ScriptedUi* owner)
        : log_(std::move(log)), owner_(owner) {}
    void Show() override { log_->shown = true; }
    void Close() override { log_->closed = true; }
    void SetStatus(const std::string& text) override {
        log_->statuses.push_back(text);
        // Reports the last recorded progress pair with the new text, so a listener always gets
        // status and numbers together.
        if (owner_->onProgress) owner_->onProgress(log_->progressValue, log_->progressMax, text);
    }
    void SetProgress(int32_t value, int32_t max) override {
        log_->progressValue = value;
        log_->progressMax = max;
        // Passes the latest status, or an empty string before any SetStatus.
        if (owner_->onProgress)
            owner_->onProgress(value, max, log_->statuses.empty() ? "" : log_->statuses.back());
    }
    bool flgReturn() const override { return log_->flgReturn; }
    void ShowMessage(const std::string& message) override {
        // Unlike ShowMessageOnly, this clears flgReturn.
        log_->flgReturn = false;
        log_->messages.push_back(message);
        log_->messageShown = true;
    }
    void ShowMessageOnly(const std::string& message) override {
        log_->messages.push_back(message);
        log_->messageShown = true;
    }
    void HideMessage() override {
        log_->messageShown = false;
        // -1 is WaitBoxLog's initial value and means no wait time is on display.
        log_->lastWaitTime = -1;
    }
    void ShowWaitTime(int32_t seconds) override {
        log_->flgReturn = false;
        log_->messages.push_back("待機中...");
        log_->messageShown = true;
        log_->lastWaitTime = seconds;
    }
    void RefreshWaitTime(int32_t seconds) override { log_->lastWaitTime = seconds; }
    // Overrides the base version, so no status text is added to statuses; only the flag is set.
    void SetReturning() override { log_->returning = true; }

  private:
    std::shared_ptr<ScriptedUi::WaitBoxLog> log_;
    ScriptedUi* owner_;
};
}  // namespace

IUiServices& Ui() {
    return gUi ? *gUi : DefaultUi();
}

IUiServices* SetUi(IUiServices* ui) {
    // When nothing was installed it returns the default's address, not nullptr; handing that back
    // to SetUi has the same effect.
    IUiServices* old = gUi ? gUi : &DefaultUi();
    gUi = ui;
    return old;
}

MsgResult ScriptedUi::MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                 const std::string& /*caption*/) {
    // Every call is recorded before it is answered; the caption is ignored.
    shown.push_back({text, buttons, icon});
    if (echoLog) std::cerr << text << "\n";
    // A queued answer wins whatever the buttons are, so a test can return a result those buttons
    // could not produce.
    if (!answers.empty()) {
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    switch (buttons) {
        case MsgButtons::OK:
            return MsgResult::OK;
        case MsgButtons::OKCancel:
        case MsgButtons::YesNoCancel:
            // Only the first unanswered question is kept; later ones still get the default answer.
            if (failOnQuestion && !questionFailed) questionFailed = text;
            return MsgResult::Cancel;
        case MsgButtons::YesNo:
            if (failOnQuestion && !questionFailed) questionFailed = text;
            return MsgResult::No;
    }
    // Reached only for a value outside the enum.
    return MsgResult::Cancel;
}

void ScriptedUi::DoEvents() {
    ++doEventsCount;
    if (onDoEvents) onDoEvents();
}

std::unique_ptr<IWaitBox> ScriptedUi::CreateWaitBox() {
    // Each call replaces lastWaitBox; an earlier box keeps its own log alive through its
    // shared_ptr.
    lastWaitBox = std::make_shared<WaitBoxLog>();
    return std::make_unique<ScriptedWaitBox>(lastWaitBox, this);
}

std::string ScriptedUi::OpenFileDialog(const FileDialogSpec& spec) {
    dialogs.push_back(spec);
    // An exhausted queue gives the empty string, which callers read as a cancel.
    if (fileAnswers.empty()) return {};
    std::string r = fileAnswers.front();
    fileAnswers.pop_front();
    return r;
}

std::string ScriptedUi::SaveFileDialog(const FileDialogSpec& spec) {
    // Save and open dialogs share one answer queue and one record, consumed in call order.
    return OpenFileDialog(spec);
}

void ScriptedUi::Log(const std::string& line) {
    logLines.push_back(line);
    if (echoLog) std::cerr << line << "\n";
}

}  // namespace orv

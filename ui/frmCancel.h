#pragma once
// The wait/cancel box shown while a run goes on: a status line, a progress
// bar, the stop button "計測中止(&E)" (it sets gCancelRequested), and on demand
// a message with an OK or "継続(&C)" button and a red countdown. The message
// area lies below the initial window height; showing a message grows the
// window to reveal it, hiding it shrinks the window back.
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "UiServices.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orv::ui {

// "残り 約 h:mm:ss" from the time the points so far took; empty before the
// first point.
QString TimeLeftText(int64_t elapsedMs, int32_t value, int32_t max);

class frmCancel : public QDialog, public IWaitBox {
    Q_OBJECT

  public:
    explicit frmCancel(QWidget* parent = nullptr);
    ~frmCancel() override;

    // IWaitBox
    void Show() override;
    void Close() override;
    void SetStatus(const std::string& text) override;
    void SetProgress(int32_t value, int32_t max) override;
    bool flgReturn() const override { return flgReturn_; }
    void ShowMessage(const std::string& message) override;
    void ShowMessageOnly(const std::string& message) override;
    void HideMessage() override;
    void ShowWaitTime(int32_t seconds) override;
    void RefreshWaitTime(int32_t seconds) override;

    // The controls, for the plans' finer needs and for tests.
    QLabel* lblStatus;
    QProgressBar* prgStatus;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QLabel* lblMessage;
    QLabel* lblWaitTime;

    int InitialHeight() const { return initialHeight_; }
    bool MessageShown() const { return grown_; }

  protected:
    void reject() override;  // Esc does not close the box: only the run does
    void closeEvent(QCloseEvent* e) override;

  private:
    void Grow();
    void CancelToRight();
    void CancelToCentre();

    QElapsedTimer runClock_;  // from the progress at 0: the time left follows from it
    bool flgReturn_ = false;
    bool grown_ = false;
    bool closing_ = false;
    int initialHeight_ = 0;
};

}  // namespace orv::ui

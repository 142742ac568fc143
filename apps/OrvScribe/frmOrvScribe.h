#pragma once
// The one window of OrvScribe: range and pitch of X and Y once, the start or
// centre points of up to six measuring spots, and "変換開始(&S)", which writes
// the instruction workbook into a new workbook of the engine (shown in its
// workbook window, where the operator saves it).
#include <QMainWindow>
#include <array>

#include "InstructionBook.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace orv::scribe {

class frmOrvScribe : public QMainWindow {
    Q_OBJECT
  public:
    explicit frmOrvScribe(QWidget* parent = nullptr);
    ~frmOrvScribe() override;

    // The controls, for tests and the screenshot.
    std::array<QLineEdit*, 2> txtRange{}, txtPitch{}, txtPoint{};
    std::array<QLineEdit*, kMaxSpots> txtStartPointX{}, txtStartPointY{};
    std::array<QLabel*, 2> lblStartPointTitle{};
    std::array<QRadioButton*, 2> optStartPoint{};
    QLabel* lblRangePoints = nullptr;
    QCheckBox* chkMultiSheets = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* prgStatus = nullptr;
    std::array<QPushButton*, 2> cmdFunction{};

    bool IsRunning() const { return running_; }
    // The workbook the last "変換開始(&S)" wrote (nullptr before).
    std::shared_ptr<xl::Workbook> LastBook() const { return lastBook_.lock(); }
    // The texts of the window as the writer takes them.
    ScribeTexts Texts() const;
    // Recomputes the point box of an axis and "小計" (on leaving a box).
    void CalcPoint(int axis);

  public slots:
    void cmdFunction_Click(int index);

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void CreateInstructionFile();
    void UpdateTitles();
    void SetRunning(bool on);
    void FocusField(const FieldRef& f);
    void ShowVersion();

    bool running_ = false;
    bool stop_ = false;
    std::weak_ptr<xl::Workbook> lastBook_;
};

}  // namespace orv::scribe

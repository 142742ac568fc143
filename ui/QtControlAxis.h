#pragma once
// The Qt face of the hand-drive helper: one CControlAxis per window with the
// window's 200 ms position timer, its labels and block size boxes, the wiring
// of drive buttons to the helper's members, and the drive keyboard (Shift or
// Ctrl selects the axis; digits, Q/W, F1..F8, K/L, H, R, Z act on it).
//
// Directions are asked for at the moment a button or key acts, so a change in
// the drive option window applies to windows that are already open.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CControlAxis.h"

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QWidget;

namespace orv {
class IAxis;
class IStageController;
}  // namespace orv

namespace orv::ui {

// A label or line edit as the drive helper sees it; empty once the widget is gone.
class WidgetText : public ITextControl {
  public:
    explicit WidgetText(QLabel* label);
    explicit WidgetText(QLineEdit* edit);
    std::string Text() const override;
    void SetText(const std::string& text) override;

  private:
    QPointer<QLabel> label_;
    QPointer<QLineEdit> edit_;
};

class QtControlAxis : public QObject {
    Q_OBJECT
  public:
    // The ForB text a button or key drives in ("+" or "-").
    using Direction = std::function<std::string()>;

    explicit QtControlAxis(QObject* parent = nullptr);
    ~QtControlAxis() override;

    CControlAxis& Control() { return control_; }
    QTimer& Timer() { return timer_; }

    // As CControlAxis::Initiate / InitiateAxesCount / InitiateAxis; any widget may be null.
    void Initiate(IStageController* controller, QLabel* position1, QLabel* position2, QLabel* unit1,
                  QLabel* unit2, QLineEdit* blockSize1, QLineEdit* blockSize2);
    void InitiateAxesCount(int count);
    void InitiateAxis(int index, IAxis* axis, QLabel* position, QLabel* unit, QLineEdit* blockSize);

    // Pressed: jog at speed index 0..3; released: stop.
    void BindJog(QAbstractButton* button, int axis, int speedIndex, Direction direction);
    void BindBlockMove(QAbstractButton* button, int axis, Direction direction);
    // The size is taken when the box loses the focus or Return is pressed.
    void BindBlockSize(QLineEdit* box, int axis);
    void BindHome(QAbstractButton* button, int axis);
    void BindHomeAll(QAbstractButton* button);
    void BindReturnZero(QAbstractButton* button, int axis);
    void BindReset(QAbstractButton* button, int axis);
    void BindStop(QAbstractButton* button, int axis);

    // The drive keyboard. keyF/keyB give the key direction of axis 0 or 1.
    // Returns true when the event was a drive key (the window then consumes it).
    void SetKeyDirections(std::function<std::string(int axis)> keyF,
                          std::function<std::string(int axis)> keyB);
    bool HandleKeyPress(QKeyEvent* event);
    bool HandleKeyRelease(QKeyEvent* event);
    // For a window that sees its keys before its controls: a key press or
    // release that drives (or ends a key's drive) is handled; true when the
    // window should consume it.
    bool PreviewKey(QEvent* event);
    int KeySpeedIndex() const { return keySpeed_; }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    ITextControl* Text(QLabel* label);
    ITextControl* Text(QLineEdit* edit);

    CControlAxis control_;
    QTimer timer_;
    class TimerAdapter;
    std::unique_ptr<TimerAdapter> timerAdapter_;
    std::vector<std::unique_ptr<ITextControl>> texts_;
    std::vector<std::pair<QPointer<QLineEdit>, int>> blockBoxes_;

    std::function<std::string(int)> keyF_, keyB_;
    int keySpeed_ = 0;
    int keyAxis_ = -1;          // axis of the key action in progress
    bool keyBlocking_ = false;  // a home return, return to 0 or block move from a key is running
};

}  // namespace orv::ui

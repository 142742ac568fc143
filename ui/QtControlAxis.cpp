/*
 * Connects the toolkit-independent CControlAxis to Qt widgets, a QTimer and the keyboard. Labels
 * and line edits are wrapped as WidgetText objects owned in texts_, and the timer reaches the
 * helper through TimerAdapter; each timeout calls ShowPosition. Button signals and keys are turned
 * into calls on the helper. keyAxis_ and keyBlocking_ track a drive started from the keyboard so
 * that its key release, and the destructor, can end it.
 */
#include "QtControlAxis.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace orv::ui {

WidgetText::WidgetText(QLabel* label) : label_(label) {}
WidgetText::WidgetText(QLineEdit* edit) : edit_(edit) {}

std::string WidgetText::Text() const {
    if (label_) return label_->text().toStdString();
    if (edit_) return edit_->text().toStdString();
    return {};
}

void WidgetText::SetText(const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (label_) label_->setText(t);
    if (edit_) edit_->setText(t);
}

class QtControlAxis::TimerAdapter : public IDriveTimer {
  public:
    explicit TimerAdapter(QTimer& timer) : timer_(timer) {}
    void SetInterval(int32_t ms) override { timer_.setInterval(ms); }
    // Enabling an already running timer leaves it alone rather than restarting its interval.
    void SetEnabled(bool on) override {
        if (on && !timer_.isActive()) timer_.start();
        if (!on) timer_.stop();
    }

  private:
    QTimer& timer_;
};

QtControlAxis::QtControlAxis(QObject* parent)
    : QObject(parent), timerAdapter_(std::make_unique<TimerAdapter>(timer_)) {
    timer_.setInterval(CControlAxis::kTimerIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { control_.ShowPosition(); });
}

QtControlAxis::~QtControlAxis() {
    timer_.stop();
    // A jog still running when the window goes must not outlive it.
    if (keyAxis_ >= 0 && !keyBlocking_) control_.MoveEnd(keyAxis_);
}

// The wrapper stays owned by texts_, and the returned pointer is valid until the next Initiate or
// InitiateAxesCount clears the list; a null widget gives a null pointer.
ITextControl* QtControlAxis::Text(QLabel* label) {
    if (!label) return nullptr;
    texts_.push_back(std::make_unique<WidgetText>(label));
    return texts_.back().get();
}

ITextControl* QtControlAxis::Text(QLineEdit* edit) {
    if (!edit) return nullptr;
    texts_.push_back(std::make_unique<WidgetText>(edit));
    return texts_.back().get();
}

void QtControlAxis::Initiate(IStageController* controller, QLabel* position1, QLabel* position2,
                             QLabel* unit1, QLabel* unit2, QLineEdit* blockSize1,
                             QLineEdit* blockSize2) {
    // The wrappers handed to the helper earlier are dropped here, and fresh ones are made for the
    // new widgets.
    timer_.stop();
    texts_.clear();
    control_.Initiate(controller, timerAdapter_.get(), Text(position1), Text(position2),
                      Text(unit1), Text(unit2), Text(blockSize1), Text(blockSize2));
}

// Call this before the InitiateAxis calls, because it clears texts_, which would destroy the
// wrappers those calls handed to the helper.
void QtControlAxis::InitiateAxesCount(int count) {
    timer_.stop();
    texts_.clear();
    control_.InitiateAxesCount(count, timerAdapter_.get());
}

void QtControlAxis::InitiateAxis(int index, IAxis* axis, QLabel* position, QLabel* unit,
                                 QLineEdit* blockSize) {
    control_.InitiateAxis(index, axis, Text(position), Text(unit), Text(blockSize));
}

// Each press starts a jog and each release ends it on the same axis; the release does not check
// whether the start succeeded.
void QtControlAxis::BindJog(QAbstractButton* button, int axis, int speedIndex,
                            Direction direction) {
    connect(button, &QAbstractButton::pressed, this, [this, axis, speedIndex, direction] {
        control_.MoveStart(axis, speedIndex, direction());
    });
    connect(button, &QAbstractButton::released, this, [this, axis] { control_.MoveEnd(axis); });
}

void QtControlAxis::BindBlockMove(QAbstractButton* button, int axis, Direction direction) {
    connect(button, &QAbstractButton::clicked, this,
            [this, axis, direction] { control_.BlockMove(axis, direction()); });
}

// The box is kept in blockBoxes_ so that eventFilter can recognise it on focus loss; both paths
// read its current text through a temporary WidgetText.
void QtControlAxis::BindBlockSize(QLineEdit* box, int axis) {
    blockBoxes_.emplace_back(box, axis);
    box->installEventFilter(this);
    connect(box, &QLineEdit::returnPressed, this, [this, box, axis] {
        WidgetText t(box);
        control_.SetBlockMoveSize(axis, &t);
    });
}

void QtControlAxis::BindHome(QAbstractButton* button, int axis) {
    connect(button, &QAbstractButton::clicked, this, [this, axis] { control_.ReturnH(axis); });
}

void QtControlAxis::BindHomeAll(QAbstractButton* button) {
    connect(button, &QAbstractButton::clicked, this, [this] { control_.ReturnHAll(); });
}

void QtControlAxis::BindReturnZero(QAbstractButton* button, int axis) {
    connect(button, &QAbstractButton::clicked, this, [this, axis] { control_.ReturnR(axis); });
}

void QtControlAxis::BindReset(QAbstractButton* button, int axis) {
    connect(button, &QAbstractButton::clicked, this, [this, axis] { control_.Reset(axis); });
}

void QtControlAxis::BindStop(QAbstractButton* button, int axis) {
    connect(button, &QAbstractButton::clicked, this, [this, axis] { control_.StopJ(axis); });
}

// Focus loss only triggers a read; the event is then passed on unchanged.
bool QtControlAxis::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (auto& [box, axis] : blockBoxes_) {
            if (box == watched) {
                WidgetText t(box);
                control_.SetBlockMoveSize(axis, &t);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void QtControlAxis::SetKeyDirections(std::function<std::string(int)> keyF,
                                     std::function<std::string(int)> keyB) {
    keyF_ = std::move(keyF);
    keyB_ = std::move(keyB);
}

// Shift selects axis 0 and Ctrl selects axis 1, with Shift winning when both are held. Without
// either, or before SetKeyDirections, no key is handled and false is returned.
bool QtControlAxis::HandleKeyPress(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    int axis = -1;
    if (mods & Qt::ShiftModifier)
        axis = 0;
    else if (mods & Qt::ControlModifier)
        axis = 1;
    if (axis < 0 || !keyF_ || !keyB_) return false;

    enum class Act { None, Speed, Jog, Block, Home, Zero, Clear } act = Act::None;
    int speed = keySpeed_;
    bool forward = true;
    const int key = event->key();
    switch (key) {
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
        case Qt::Key_4:
            act = Act::Speed;
            // Key_1..Key_4 are consecutive codes, so 1 gives speed 0 and 4 gives speed 3.
            speed = key - Qt::Key_1;
            break;
        // With Shift held the digit keys arrive as their shifted signs
        // (US and Japanese layouts).
        case Qt::Key_Exclam:
            act = Act::Speed;
            speed = 0;
            break;
        case Qt::Key_At:
        case Qt::Key_QuoteDbl:
            act = Act::Speed;
            speed = 1;
            break;
        case Qt::Key_NumberSign:
            act = Act::Speed;
            speed = 2;
            break;
        case Qt::Key_Dollar:
            act = Act::Speed;
            speed = 3;
            break;
        // Q and W jog at the speed last chosen with a digit key.
        case Qt::Key_Q:
            act = Act::Jog;
            break;
        case Qt::Key_W:
            act = Act::Jog;
            forward = false;
            break;
        case Qt::Key_F1:
        case Qt::Key_F2:
        case Qt::Key_F3:
        case Qt::Key_F4:
            act = Act::Jog;
            // The forward F keys run from fast to slow: F1 gives 3 - 0 = 3, and F4 gives 3 - 3 =
            // 0.
            speed = 3 - (key - Qt::Key_F1);
            break;
        case Qt::Key_F5:
        case Qt::Key_F6:
        case Qt::Key_F7:
        case Qt::Key_F8:
            act = Act::Jog;
            forward = false;
            // The backward F keys run the other way: F5 gives 0, and F8 gives 3.
            speed = key - Qt::Key_F5;
            break;
        case Qt::Key_K:
            act = Act::Block;
            break;
        case Qt::Key_L:
            act = Act::Block;
            forward = false;
            break;
        case Qt::Key_H:
            act = Act::Home;
            break;
        case Qt::Key_R:
            act = Act::Zero;
            break;
        case Qt::Key_Z:
            act = Act::Clear;
            break;
        default:
            return false;
    }
    // Held keys repeat; the drive they started keeps running meanwhile.
    if (event->isAutoRepeat() || keyBlocking_ || keyAxis_ >= 0) return true;

    // Both directions are asked for afresh on every handled key, including speed keys, where the
    // result is unused.
    const std::string dir = forward ? keyF_(axis) : keyB_(axis);
    switch (act) {
        case Act::Speed:
            keySpeed_ = speed;
            break;
        case Act::Jog:
            // keyAxis_ is set only when the jog actually started, so a refused start leaves no
            // drive for a key release to end.
            if (control_.MoveStart(axis, speed, dir)) keyAxis_ = axis;
            break;
        case Act::Block:
        case Act::Home:
        case Act::Zero:
        case Act::Clear:
            // The flags are held for the length of the call. Key presses delivered while it runs
            // are consumed without action, and releases are consumed by HandleKeyRelease without
            // ending anything. Both flags are cleared once the call returns.
            keyBlocking_ = true;
            keyAxis_ = axis;
            if (act == Act::Block) control_.BlockMove(axis, dir);
            if (act == Act::Home) control_.ReturnH(axis);
            if (act == Act::Zero) control_.ReturnR(axis);
            if (act == Act::Clear) control_.Reset(axis);
            keyBlocking_ = false;
            keyAxis_ = -1;
            break;
        case Act::None:
            break;
    }
    return true;
}

bool QtControlAxis::PreviewKey(QEvent* event) {
    if (event->type() == QEvent::KeyPress) return HandleKeyPress(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::KeyRelease)
        return HandleKeyRelease(static_cast<QKeyEvent*>(event));
    return false;
}

bool QtControlAxis::HandleKeyRelease(QKeyEvent* event) {
    // Auto-repeat releases are consumed only while a key jog runs.
    if (event->isAutoRepeat()) return keyAxis_ >= 0;
    // The release of a key whose home return, return to 0 or block move is
    // still running changes nothing; that drive ends by itself.
    if (keyBlocking_) return true;
    // The release of any key ends a running key jog, not only the key that started it.
    if (keyAxis_ < 0) return false;
    const int axis = keyAxis_;
    keyAxis_ = -1;
    control_.MoveEnd(axis);
    return true;
}

}  // namespace orv::ui

#pragma once
// Hand drive of axes: turns the button and key events of a drive panel into
// axis operations (jog while held, block step, home return, return to zero,
// counter reset, stop) and keeps the position labels current while an axis
// moves. The window owns the timer and the text controls; this class only
// borrows them, so it stays free of any toolkit.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace orv {

class IAxis;
class IStageController;

// The window's position timer. Its tick calls CControlAxis::ShowPosition.
class IDriveTimer {
  public:
    virtual ~IDriveTimer() = default;
    virtual void SetInterval(int32_t ms) = 0;
    virtual void SetEnabled(bool on) = 0;
};

// A label or text box as the drive helper sees it.
class ITextControl {
  public:
    virtual ~ITextControl() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
};

class CControlAxis {
  public:
    static constexpr int32_t kTimerIntervalMs = 200;
    static constexpr int32_t kBlockSpeedLevel = 5;  // block moves and return to zero

    // Hourglass pointer on (true) or back to normal (false). The desktop
    // program installs its own; without one nothing is shown.
    static void SetBusyPointerHook(std::function<void(bool busy)> hook);

    // True when any controlled axis is driving (windows ask before closing).
    bool IsExistMoveAxis();
    // The members below return true when the action was carried out, false
    // when it was ignored (axis busy, no axis at that index) or failed; a
    // failure has already been shown to the operator.
    bool BlockMove(int32_t index, const std::string& forB);
    bool Reset(int32_t index);
    bool ReturnH(int32_t index);
    bool ReturnHAll();
    bool ReturnR(int32_t index);
    bool StopJ(int32_t index);
    // speedIndex 0..3 selects speed level speedIndex + 2.
    bool MoveStart(int32_t index, int32_t speedIndex, const std::string& forB);
    bool MoveEnd(int32_t index);
    void ShowPosition();
    // box: the block size in user units, rounded here to whole pulses.
    void SetBlockMoveSize(int32_t index, ITextControl* box);

    // Bind to both axes of a controller. Any control may be null.
    void Initiate(IStageController* controller, IDriveTimer* timer, ITextControl* position1,
                  ITextControl* position2, ITextControl* unit1, ITextControl* unit2,
                  ITextControl* blockSize1, ITextControl* blockSize2);
    // Room for count separately bound axes, no controller.
    void InitiateAxesCount(int32_t count, IDriveTimer* timer);
    void InitiateAxis(int32_t index, IAxis* axis, ITextControl* position, ITextControl* unit,
                      ITextControl* blockSize);

    int32_t CurrentAxis() const { return current_; }
    int32_t AxesCount() const { return static_cast<int32_t>(slots_.size()); }
    IAxis* Axis(int32_t index) const;

  private:
    struct Slot {
        IAxis* axis = nullptr;
        ITextControl* position = nullptr;
        ITextControl* unit = nullptr;
        ITextControl* blockSize = nullptr;
        bool jogging = false;  // a jog this class started and has not yet stopped
    };

    void SetTimer(bool on);
    void ShowBlockSize(const Slot& slot);
    void ShowAxisFailure(IAxis* axis);
    void ShowControllerFailure();
    bool RunTimedAxisCall(int32_t index, const std::function<bool(IAxis*)>& call);
    // An unexpected error inside a member switches the timer off, restores
    // the pointer and shows the common error box naming the member.
    void Trap(const char* op, const std::exception* e);
    template <class F>
    bool Guard(const char* op, F&& body) {
        try {
            return body();
        } catch (const std::exception& e) {
            Trap(op, &e);
        } catch (...) {
            Trap(op, nullptr);
        }
        return false;
    }

    std::vector<Slot> slots_;
    IStageController* controller_ = nullptr;
    IDriveTimer* timer_ = nullptr;
    int32_t current_ = 0;
    bool settling_ = false;  // a released jog is still decelerating
};

}  // namespace orv

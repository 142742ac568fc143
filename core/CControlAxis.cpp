#include "CControlAxis.h"

#include <cmath>
#include <exception>
#include <limits>

#include "Error.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

namespace {

std::function<void(bool)>& PointerHook() {
    static std::function<void(bool)> hook;
    return hook;
}

void SetPointer(bool busy) {
    if (PointerHook()) PointerHook()(busy);
}

// Hourglass for the length of one blocking call; back to normal however it ends.
class BusyPointer {
  public:
    BusyPointer() { SetPointer(true); }
    ~BusyPointer() { SetPointer(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// Changing the level rewrites the speed registers, so only when it differs.
void UseSpeedLevel(IAxis* axis, int32_t level) {
    if (axis->GetSpeedLevel() != level) axis->SetSpeedLevel(level);
}

}  // namespace

void CControlAxis::SetBusyPointerHook(std::function<void(bool busy)> hook) {
    PointerHook() = std::move(hook);
}

IAxis* CControlAxis::Axis(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(slots_.size())) return nullptr;
    return slots_[static_cast<size_t>(index)].axis;
}

void CControlAxis::SetTimer(bool on) {
    settling_ = false;
    if (timer_) timer_->SetEnabled(on);
}

void CControlAxis::ShowBlockSize(const Slot& slot) {
    if (slot.axis && slot.blockSize)
        slot.blockSize->SetText(
            FormatNumber(slot.axis->BlockMoveSize() * slot.axis->StepPerPulse()));
}

void CControlAxis::ShowAxisFailure(IAxis* axis) {
    const std::string msg = axis->ErrMsg();
    if (!msg.empty()) Ui().MessageBox(msg, MsgButtons::OK, MsgIcon::Warning);
}

void CControlAxis::ShowControllerFailure() {
    const std::string msg = controller_->ErrMsg();
    if (!msg.empty()) Ui().MessageBox(msg, MsgButtons::OK, MsgIcon::Warning);
}

void CControlAxis::Trap(const char* op, const std::exception* e) {
    SetTimer(false);
    SetPointer(false);
    ShowProgramError(std::string("CControlAxis_") + op, e);
}

// One blocking call on an idle axis, under the hourglass and with the position
// timer running; afterwards the position shown and any failure reported.
bool CControlAxis::RunTimedAxisCall(int32_t index, const std::function<bool(IAxis*)>& call) {
    IAxis* axis = Axis(index);
    if (!axis || axis->IsBusy()) return false;
    bool ok;
    {
        BusyPointer busy;
        current_ = index;
        SetTimer(true);
        ok = call(axis);
        SetTimer(false);
        ShowPosition();
    }
    if (!ok) ShowAxisFailure(axis);
    return ok;
}

bool CControlAxis::IsExistMoveAxis() {
    for (auto& s : slots_)
        if (s.axis && s.axis->IsBusy()) return true;
    return false;
}

bool CControlAxis::BlockMove(int32_t index, const std::string& forB) {
    return Guard("BlockMove", [&] {
        return RunTimedAxisCall(index, [&](IAxis* axis) {
            UseSpeedLevel(axis, kBlockSpeedLevel);
            return axis->MoveBlock(forB);
        });
    });
}

bool CControlAxis::Reset(int32_t index) {
    return Guard("Reset", [&] {
        IAxis* axis = Axis(index);
        if (!axis || axis->IsBusy()) return false;
        bool ok;
        {
            BusyPointer busy;
            ok = axis->ResetPosition();
            ShowPosition();
        }
        if (!ok) ShowAxisFailure(axis);
        return ok;
    });
}

bool CControlAxis::ReturnH(int32_t index) {
    return Guard("ReturnH", [&] {
        return RunTimedAxisCall(index, [&](IAxis* axis) { return axis->ReturnH(); });
    });
}

bool CControlAxis::ReturnHAll() {
    return Guard("ReturnHAll", [&] {
        if (!controller_ || controller_->IsBusy()) return false;
        bool ok;
        {
            BusyPointer busy;
            current_ = 0;
            SetTimer(true);
            ok = controller_->ReturnH();
            SetTimer(false);
            ShowPosition();
        }
        if (!ok) ShowControllerFailure();
        return ok;
    });
}

bool CControlAxis::ReturnR(int32_t index) {
    return Guard("ReturnR", [&] {
        return RunTimedAxisCall(index, [&](IAxis* axis) {
            UseSpeedLevel(axis, kBlockSpeedLevel);
            return axis->MoveA(0);
        });
    });
}

bool CControlAxis::StopJ(int32_t index) {
    return Guard("StopJ", [&] {
        IAxis* axis = Axis(index);
        if (!axis) return false;
        slots_[static_cast<size_t>(index)].jogging = false;
        const bool ok = axis->DriveStop(false);
        // A decelerating stop keeps the axis running for a while: the timer
        // follows it until it stands, so the position shown is where it came
        // to rest, not where the button was released.
        const bool stillMoving = ok && axis->IsBusy();
        SetTimer(stillMoving);
        settling_ = stillMoving;
        ShowPosition();
        SetPointer(false);
        if (!ok) ShowAxisFailure(axis);
        return ok;
    });
}

bool CControlAxis::MoveStart(int32_t index, int32_t speedIndex, const std::string& forB) {
    return Guard("MoveStart", [&] {
        IAxis* axis = Axis(index);
        if (!axis || speedIndex < 0 || speedIndex > 3 || axis->IsBusy()) return false;
        current_ = index;
        SetTimer(true);
        UseSpeedLevel(axis, speedIndex + 2);
        if (!axis->MoveStart(forB)) {
            SetTimer(false);
            ShowPosition();
            ShowAxisFailure(axis);
            return false;
        }
        slots_[static_cast<size_t>(index)].jogging = true;
        return true;
    });
}

bool CControlAxis::MoveEnd(int32_t index) {
    return Guard("MoveEnd", [&] {
        IAxis* axis = Axis(index);
        if (!axis) return false;
        auto& slot = slots_[static_cast<size_t>(index)];
        const bool wasJogging = slot.jogging;
        slot.jogging = false;
        current_ = index;
        // Stop even when this class did not start the drive: a released
        // button must never leave an axis running.
        const bool ok = axis->DriveStop(false);
        // A decelerating stop keeps the axis running for a while: the timer
        // follows it until it stands, so the position shown is where it came
        // to rest, not where the button was released.
        const bool stillMoving = ok && axis->IsBusy();
        SetTimer(stillMoving);
        settling_ = stillMoving;
        ShowPosition();
        // A jog that never started has already been reported.
        if (!ok && wasJogging) ShowAxisFailure(axis);
        return ok;
    });
}

void CControlAxis::ShowPosition() {
    // Runs from the timer five times a second: it must never raise an error box.
    try {
        // After a released jog: the tick that finds every axis standing shows
        // the final position and ends the timer.
        if (settling_ && !IsExistMoveAxis()) SetTimer(false);
        if (controller_) {
            const bool on = controller_->Enabled();
            for (auto& s : slots_) {
                if (!s.position) continue;
                s.position->SetText(on && s.axis ? FormatNumber(s.axis->GetPositionByUnit())
                                                 : std::string());
            }
            return;
        }
        IAxis* axis = Axis(current_);
        if (!axis) return;
        IStageController* parent = axis->Parent();
        auto& slot = slots_[static_cast<size_t>(current_)];
        if (parent && parent->Enabled() && slot.position)
            slot.position->SetText(FormatNumber(axis->GetPositionByUnit()));
    } catch (...) {
    }
}

void CControlAxis::SetBlockMoveSize(int32_t index, ITextControl* box) {
    try {
        IAxis* axis = Axis(index);
        if (!axis || !box) return;
        const double spp = axis->StepPerPulse();
        double value = 0;
        double pulses = std::numeric_limits<double>::quiet_NaN();
        if (ParseNumber(box->Text(), value) && spp != 0) pulses = std::nearbyint(value / spp);
        // A size the drive commands cannot carry is refused like a non-number.
        if (!std::isfinite(pulses) || std::fabs(pulses) > std::numeric_limits<int32_t>::max()) {
            box->SetText(FormatNumber(axis->BlockMoveSize() * spp));
            return;
        }
        box->SetText(FormatNumber(pulses * spp));
        axis->SetBlockMoveSize(pulses);
    } catch (const std::exception& e) {
        Trap("SetBlockMoveSize", &e);
    } catch (...) {
        Trap("SetBlockMoveSize", nullptr);
    }
}

void CControlAxis::Initiate(IStageController* controller, IDriveTimer* timer,
                            ITextControl* position1, ITextControl* position2, ITextControl* unit1,
                            ITextControl* unit2, ITextControl* blockSize1,
                            ITextControl* blockSize2) {
    controller_ = controller;
    timer_ = timer;
    current_ = 0;
    slots_.assign(2, Slot{});
    ITextControl* positions[2] = {position1, position2};
    ITextControl* units[2] = {unit1, unit2};
    ITextControl* boxes[2] = {blockSize1, blockSize2};
    for (size_t i = 0; i < 2; ++i) {
        auto& s = slots_[i];
        s.axis = controller ? controller->Axes(static_cast<int32_t>(i) + 1) : nullptr;
        s.position = positions[i];
        s.unit = units[i];
        s.blockSize = boxes[i];
        if (s.axis && s.unit) s.unit->SetText(s.axis->Unit());
        ShowBlockSize(s);
    }
    if (timer_) timer_->SetInterval(kTimerIntervalMs);
}

void CControlAxis::InitiateAxesCount(int32_t count, IDriveTimer* timer) {
    controller_ = nullptr;
    timer_ = timer;
    current_ = 0;
    slots_.assign(static_cast<size_t>(count > 0 ? count : 0), Slot{});
    if (timer_) timer_->SetInterval(kTimerIntervalMs);
}

void CControlAxis::InitiateAxis(int32_t index, IAxis* axis, ITextControl* position,
                                ITextControl* unit, ITextControl* blockSize) {
    if (index < 0 || index >= static_cast<int32_t>(slots_.size())) return;
    auto& s = slots_[static_cast<size_t>(index)];
    s = Slot{axis, position, unit, blockSize, false};
    if (axis && unit) unit->SetText(axis->Unit());
    ShowBlockSize(s);
}

}  // namespace orv

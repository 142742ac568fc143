/*
 * Drives one axis of the PV-320 board through the parent's library table. Each board operation
 * goes through Call, which yields kNoLibrary while no board is open, and Failed turns a nonzero
 * status into an ErrMsg. Relative moves split a signed size into a direction and a preset pulse
 * count for DriveStart, and blocking moves then poll IsBusy in WaitNotBusy. The home return sets
 * this axis's Key bit in the parent's Status and runs each of its stages only while that bit stays
 * set, so DriveStop can end it between stages. Speed levels are kept as register quadruples and
 * are saved and read back as records in level order.
 */
#include <cmath>

#include "CPVU32.h"
#include "Globals.h"
#include "OsServices.h"
#include "PvCommon.h"
#include "UiServices.h"

namespace orv {

using pv::UpperAscii;
using pv::VariantNumber;

namespace {

// Builds the text Failed stores. For example, tag "IsBusy", function "Tusbpmc_Get_LimitStatus" and
// code 3 give "[CPVU32J_IsBusy] Tusbpmc_Get_LimitStatus Error:3".
std::string CodeText(const char* tag, const char* fn, int32_t code) {
    return std::string("[CPVU32J_") + tag + "] " + fn + " Error:" + std::to_string(code);
}

// Whole seconds of a deadline on the millisecond tick.
int64_t DeadlineAfter(int32_t seconds) {
    // The seconds are widened to 64 bits before multiplying, so kWaitSeconds of 120 gives now plus
    // 120000 ms with no int32 overflow.
    return TickCountMs() + static_cast<int64_t>(seconds) * 1000;
}

// Lets the window events run between two polls of a wait.
void PollPause() {
    // Window events keep running during the polls of WaitNotBusy and WaitLimit, so other handlers
    // can act while an axis waits. The 1 ms sleep keeps the loop from spinning.
    Ui().DoEvents();
    SleepMs(1);
}

}  // namespace

const std::array<PmcSpeed, pv::PvAxisBase::kLevels>& CPVU32J::DefaultSpeeds() {
    // Built once on first use. Each axis copies it into speeds_, so editing one axis's levels
    // changes neither this table nor the other axis. Levels 0 and 1 are the registers ReturnH uses
    // for its fast and slow limit searches.
    static const std::array<PmcSpeed, kLevels> speeds{{
        {200, 2000, 227, 50},   // home return
        {1000, 1000, 1, 500},   // home return, low
        {1000, 1000, 1, 500},   // drive speed 1
        {1000, 5000, 51, 500},  // drive speed 2
        {200, 1000, 345, 50},   // drive speed 3
        {200, 2000, 227, 50},   // drive speed 4
    }};
    return speeds;
}

// The identity comes later from Initialize. Until then parent_ is null, Unit16 gives 0, and every
// board call yields kNoLibrary.
CPVU32J::CPVU32J() : PvAxisBase("CPVU32J", 0.0) {}

void CPVU32J::Initialize(CPVU32* parent, int32_t key, std::string name) {
    // parent_ is not owned here. ReleaseParent clears it, and from then on every board operation
    // fails with kNoLibrary.
    parent_ = parent;
    SetIdentity(key, std::move(name));
}

IStageController* CPVU32J::Parent() const {
    return parent_;
}
IDevice* CPVU32J::ParentDevice() const {
    return parent_;
}

int16_t CPVU32J::Unit16() const {
    return static_cast<int16_t>(parent_ ? parent_->UnitNo() : 0);
}

template <class F>
int32_t CPVU32J::Call(F&& f) {
    // A missing parent and a closed board (Calls() null) give the same kNoLibrary status, so
    // callers treat a closed board like a failed call.
    const usb::KronPmc* t = parent_ ? parent_->Calls() : nullptr;
    if (!t) return usb::kNoLibrary;
    return f(*t);
}

bool CPVU32J::Failed(const char* op, const char* fn, int32_t code) {
    // Always returns false, so a failing path can end with return Failed(...).
    SetErrMsg(CodeText(op, fn, code));
    return false;
}

int32_t CPVU32J::GetDivisionCount() const {
    return parent_ ? parent_->GetDivisionCount() : 0;
}

void CPVU32J::SetDivisionCount(int32_t division) {
    if (!parent_) return;
    // The division count is held by the board, so setting it from one axis changes it for both.
    // The board settings are written again at once.
    parent_->SetDivisionCount(division);
    parent_->WriteSettingsToDevice();
}

double CPVU32J::MoveSeconds(int32_t pulses, int32_t level) {
    // Converts the level's registers into real start, constant and rate values through the parent,
    // then hands them to the motion profile. Returns -1 when there is no parent, when the level is
    // outside 0..kLevels-1, or when the parent cannot convert the registers.
    if (!parent_ || level < 0 || level >= kLevels) return -1;
    const PmcSpeed& r = speeds_[static_cast<size_t>(level)];
    int32_t s = 0, f = 0, ms = 0;
    if (!parent_->CalcRealSpeed(r.start, r.cnst, r.rate, r.range, s, f, ms)) return -1;
    return pv::MoveProfileSeconds(pulses, s, f, ms);
}

int32_t CPVU32J::SpeedStart(int32_t level) const {
    // A level out of range reads as 0 instead of throwing.
    return level < 0 || level >= kLevels ? 0 : speeds_[level].start;
}
int32_t CPVU32J::SpeedConst(int32_t level) const {
    return level < 0 || level >= kLevels ? 0 : speeds_[level].cnst;
}
int32_t CPVU32J::SpeedRate(int32_t level) const {
    return level < 0 || level >= kLevels ? 0 : speeds_[level].rate;
}
int32_t CPVU32J::SpeedRange(int32_t level) const {
    return level < 0 || level >= kLevels ? 0 : speeds_[level].range;
}

void CPVU32J::SetSpeedLevelData(int32_t level, int32_t start, int32_t cnst, int32_t rate,
                                int32_t range) {
    // CheckLevel runs inside Guard before speeds_ is indexed. The values are only narrowed to
    // int16 here; SetSpeed checks the range 1..8191 when the level is applied.
    Guard("SetSpeedLevelData", [&] {
        CheckLevel(level);
        speeds_[level] = {static_cast<int16_t>(start), static_cast<int16_t>(cnst),
                          static_cast<int16_t>(rate), static_cast<int16_t>(range)};
        LevelDataChanged(level);
        return true;
    });
}

void CPVU32J::SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) {
    int32_t start = 0, cnst = 0, rate = 0, range = 0;
    // The setup window checks the values first; out of range they pass as 0.
    if (parent_) parent_->CalcSpeedParamFromSFR(s, f, r, start, cnst, rate, range);
    // Without a parent, the level is stored as all zeros.
    SetSpeedLevelData(level, start, cnst, rate, range);
}

// In pulses; 0 when the size does not convert (the home return then fails
// at its back-off with the range message).
int32_t CPVU32J::ReturnHSizeFast() const {
    try {
        return PulsesOf(returnHFast_);
    } catch (const std::exception&) {
        return 0;
    }
}
int32_t CPVU32J::ReturnHSizeSlow() const {
    try {
        return PulsesOf(returnHSlow_);
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t CPVU32J::LimitWord() const {
    // Bit 2 is always set. Every other bit mirrors one setting, set by type 1, stop 1 or enabled
    // true. The defaults (CW/CCW type 1, enabled, stop 1; home type 0, disabled, stop 1) give
    // 0x04|0x01|0x02|0x08|0x10|0x20|0x40|0x200 = 0x27F.
    int32_t w = 0x04;
    if (lsCWType_ == 1) w |= 0x01;
    if (lsCCWType_ == 1) w |= 0x02;
    if (lsCWEnabled_) w |= 0x08;
    if (lsCCWEnabled_) w |= 0x10;
    if (lsCWStop_ == 1) w |= 0x20;
    if (lsCCWStop_ == 1) w |= 0x40;
    if (lsHpType_ == 1) w |= 0x80;
    if (lsHpEnabled_) w |= 0x100;
    if (lsHpStop_ == 1) w |= 0x200;
    return w;
}

bool CPVU32J::WriteSettingsToDevice() {
    return Guard("WriteSettingsToDevice", [&] {
        const int16_t u = Unit16(), i = static_cast<int16_t>(Index());
        // The lambda returns 0 after its four calls, so st is nonzero only when Call finds no open
        // board. The encoder mode is sent as 0 whenever the encoder type is 0.
        const int32_t st = Call([&](const usb::KronPmc& t) {
            t.Sel_Pout(u, i, static_cast<int16_t>(pulseType_));
            t.Sel_Encoder(u, i, static_cast<int16_t>(encoderType_),
                          static_cast<int16_t>(encoderType_ != 0 ? encoderMode_ : 0));
            t.Set_Slowdown(u, i, 0, 0);
            t.Set_Limitmode(u, i, static_cast<int16_t>(LimitWord()));
            return 0;
        });
        if (st != 0) return Failed("WriteSettingsToDevice", "Tusbpmc_Set_Limitmode", st);
        return true;
    });
}

bool CPVU32J::ReadSettingsFromDevice() {
    // Decodes the same bits LimitWord encodes. Pulse and encoder settings are not read back, and
    // the fields are assigned directly rather than through Set.
    return Guard("ReadSettingsFromDevice", [&] {
        int16_t w = 0;
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Get_LimitStatus(Unit16(), static_cast<int16_t>(Index()), &w);
        });
        if (st != 0) return Failed("ReadSettingsFromDevice", "Tusbpmc_Get_LimitStatus", st);
        lsCWType_ = (w & 0x01) ? 1 : 0;
        lsCCWType_ = (w & 0x02) ? 1 : 0;
        lsCWEnabled_ = (w & 0x08) != 0;
        lsCCWEnabled_ = (w & 0x10) != 0;
        lsCWStop_ = (w & 0x20) ? 1 : 0;
        lsCCWStop_ = (w & 0x40) ? 1 : 0;
        lsHpType_ = (w & 0x80) ? 1 : 0;
        lsHpEnabled_ = (w & 0x100) != 0;
        lsHpStop_ = (w & 0x200) ? 1 : 0;
        return true;
    });
}

bool CPVU32J::IsBusy() {
    // Cleared before the query, so WaitNotBusy can tell a failed call from an idle axis; both
    // return false.
    busyFailed_ = false;
    return Guard("IsBusy", [&] {
        int16_t w = 0;
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Get_LimitStatus(Unit16(), static_cast<int16_t>(Index()), &w);
        });
        if (st != 0) {
            busyFailed_ = true;
            return Failed("IsBusy", "Tusbpmc_Get_LimitStatus", st);
        }
        // Bit 0x1000 of the limit status word is taken as the busy flag.
        return (w & 0x1000) != 0;
    });
}

bool CPVU32J::GetLimitSwitchStatus(bool& cw, bool& ccw, bool& hp) {
    return Guard("GetLimitSwitchStatus", [&] {
        int16_t flags = 0;
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Get_Status(Unit16(), static_cast<int16_t>(Index()), &flags);
        });
        if (st != 0) return Failed("GetLimitSwitchStatus", "Tusbpmc_Get_Status", st);
        // A bit reading 0 reports that switch as true. For example, flags 0x6 give cw true and ccw
        // and hp false.
        cw = (flags & 1) == 0;
        ccw = (flags & 2) == 0;
        hp = (flags & 4) == 0;
        return true;
    });
}

bool CPVU32J::SetSpeed(int32_t start, int32_t cnst, int32_t rate, int32_t range, bool isMemory) {
    static const char* const kRangeTexts[] = {
        "[CPVU32J_SetSpeed] 初速値の設定可能範囲1～8191を超えています。",
        "[CPVU32J_SetSpeed] 定速値の設定可能範囲1～8191を超えています。",
        "[CPVU32J_SetSpeed] 加減速レートの設定可能範囲1～8191を超えています。",
        "[CPVU32J_SetSpeed] 周波数レンジの設定可能範囲1～8191を超えています。"};
    const int32_t regs[] = {start, cnst, rate, range};
    // The registers are checked in order before any board call, and the first one out of range
    // picks the message. So start 0 with range 9000 reports the start value.
    for (int i = 0; i < 4; ++i) {
        if (regs[i] < 1 || regs[i] > 8191) {
            SetErrMsg(kRangeTexts[i]);
            return false;
        }
    }
    return Guard("SetSpeed", [&] {
        const int16_t u = Unit16(), i = static_cast<int16_t>(Index());
        const auto r = [&](int k) { return static_cast<int16_t>(regs[k]); };
        const int32_t st = Call([&](const usb::KronPmc& t) {
            // isMemory picks Set_Exec_X over Set_Exec. A failure of either names Tusbpmc_Set_Exec.
            return isMemory ? t.Set_Exec_X(u, i, r(0), r(1), r(2), r(3))
                            : t.Set_Exec(u, i, r(0), r(1), r(2), r(3));
        });
        if (st != 0) return Failed("SetSpeed", "Tusbpmc_Set_Exec", st);
        return true;
    });
}

bool CPVU32J::GetSpeed(int32_t& start, int32_t& cnst, int32_t& rate, int32_t& range) {
    return Guard("GetSpeed", [&] {
        int16_t s = 0, c = 0, r = 0, g = 0;
        const int32_t st = Call([&](const usb::KronPmc& t) {
            // Reads the registers the board holds now, not the stored levels.
            return t.Get_PmcStatus(Unit16(), static_cast<int16_t>(Index()), &s, &c, &r, &g);
        });
        if (st != 0) return Failed("GetSpeed", "Tusbpmc_Get_PmcStatus", st);
        start = s;
        cnst = c;
        rate = r;
        range = g;
        return true;
    });
}

void CPVU32J::SetSpeed(int32_t s, int32_t f, int32_t r) {
    int32_t start = 0, cnst = 0, rate = 0, range = 0;
    // Without a parent the zeros fail SetSpeed's 1..8191 check, and ErrMsg holds the start-value
    // range message.
    if (parent_) parent_->CalcSpeedParamFromSFR(s, f, r, start, cnst, rate, range);
    SetSpeed(start, cnst, rate, range, false);
}

void CPVU32J::GetSpeed(int32_t& s, int32_t& f, int32_t& r) {
    int32_t start = 0, cnst = 0, rate = 0, range = 0;
    // s, f and r are left as they were when the read fails or there is no parent.
    if (GetSpeed(start, cnst, rate, range) && parent_)
        parent_->CalcRealSpeed(start, cnst, rate, range, s, f, r);
}

bool CPVU32J::SetSpeedLevel(int32_t level) {
    return Guard("SetSpeedLevel", [&] {
        // CheckLevel runs before speeds_ is indexed. RecordSpeedLevel runs even when SetSpeed
        // fails, and the result still reports that failure.
        CheckLevel(level);
        const PmcSpeed& p = speeds_[level];
        const bool ok = SetSpeed(p.start, p.cnst, p.rate, p.range, false);
        RecordSpeedLevel(level);
        return ok;
    });
}

bool CPVU32J::SetAddressCounter(int32_t value) {
    if (value < -kMaxAddress || value > kMaxAddress) {
        SetErrMsg(
            "[CPVU32J_SetAddressCounter] "
            "アドレスカウンタの設定可能範囲-134,217,727～134,217,727を超えています。");
        return false;
    }
    return Guard("SetAddressCounter", [&] {
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Set_AddrCounter(Unit16(), static_cast<int16_t>(Index()), value);
        });
        if (st != 0) return Failed("SetAddressCounter", "Tusbpmc_Set_AddrCounter", st);
        return true;
    });
}

bool CPVU32J::ReadAddressCounter(int32_t& value) {
    return Guard("GetAddressCounter", [&] {
        int32_t counter = 0;
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Get_AddrCounter(Unit16(), static_cast<int16_t>(Index()), &counter);
        });
        if (st != 0) return Failed("GetAddressCounter", "Tusbpmc_Get_AddrCounter", st);
        // Without ReverseOrigin, the board count goes through pv::NegateIf(true, ...), the same
        // flip MoveEx applies to a negative size. This matches DirectionOf, which sends a positive
        // size towards the board's down count.
        value = ReverseOrigin() ? counter : pv::NegateIf(true, counter);
        return true;
    });
}

int32_t CPVU32J::GetAddressCounter() {
    int32_t value = 0;
    return ReadAddressCounter(value) ? value : 0;
}

bool CPVU32J::DriveStart(bool dir, int32_t mode, int32_t count, bool isMemory) {
    // Continuous mode sends a count of 1, and only preset mode is range-checked. dir true goes to
    // the board as -1, false as 0.
    if (mode == 0) count = 1;
    if (mode == 1 && (count < 1 || count > kMaxPreset)) {
        SetErrMsg("[CPVU32J_DriveStart] 駆動量の指定可能範囲1～16,777,215を超えています。");
        return false;
    }
    return Guard("DriveStart", [&] {
        const int16_t u = Unit16(), i = static_cast<int16_t>(Index());
        const int16_t d = dir ? -1 : 0;
        const int16_t m = static_cast<int16_t>(mode);
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return isMemory ? t.Start_Control_X(u, i, d, m, count)
                            : t.Start_Control(u, i, d, m, count);
        });
        if (st != 0) return Failed("DriveStart", "Tusbpmc_Start_Control", st);
        return true;
    });
}

void CPVU32J::ClearStatusBit() {
    // Removes the Key bit that ReturnH sets. StillHoming reads that bit, so clearing it ends a
    // home return at its next stage check.
    if (parent_) parent_->SetStatus(parent_->Status() & ~Key());
}

bool CPVU32J::DriveStop(bool emergency) {
    // While the parent's status is above 2, the stop is handed to the board's own DriveStop, and
    // the board's message is copied on failure.
    if (parent_ && parent_->Status() > 2) {
        const bool ok = parent_->DriveStop(emergency);
        if (!ok) SetErrMsg(parent_->ErrMsg());
        return ok;
    }
    return Guard("DriveStop", [&] {
        const int32_t st = Call([&](const usb::KronPmc& t) {
            // An emergency stop sends 0, a normal stop 1.
            return t.Stop_Control(Unit16(), static_cast<int16_t>(Index()), emergency ? 0 : 1);
        });
        // The bit is cleared even when the stop call fails, so a home return in progress ends
        // either way.
        ClearStatusBit();
        if (st != 0) return Failed("DriveStop", "Tusbpmc_Stop_Control", st);
        return true;
    });
}

bool CPVU32J::SetSync(bool on) {
    return Guard("SetSync", [&] {
        const int32_t st = Call([&](const usb::KronPmc& t) {
            return t.Set_Sync(Unit16(), static_cast<int16_t>(Index()), on ? 1 : 0);
        });
        if (st != 0) return Failed("SetSync", "Tusbpmc_Set_Sync", st);
        // Changed only after the board accepted it. DoCommand branches on this flag.
        synchronous_ = on;
        return true;
    });
}

bool CPVU32J::SetHold(bool on) {
    return Guard("SetHold", [&] {
        const int32_t st = Call([&](const usb::KronPmc& t) {
            // Hold_Off takes the inverse, so hold on sends 0. hold_ changes only on success.
            return t.Hold_Off(Unit16(), static_cast<int16_t>(Index()), on ? 0 : 1);
        });
        if (st != 0) return Failed("SetHold", "Tusbpmc_Hold_Off", st);
        hold_ = on;
        return true;
    });
}

bool CPVU32J::WaitNotBusy() {
    const int64_t deadline = DeadlineAfter(kWaitSeconds);
    for (;;) {
        // On timeout it returns false without changing ErrMsg and without stopping the axis.
        if (TickCountMs() > deadline) return false;
        const bool busy = IsBusy();
        // A board that no longer answers cannot say the axis stopped: stop it
        // (as far as it still listens) and fail with the call's code.
        if (busyFailed_) {
            const std::string why = PvAxisBase::ErrMsg();
            // The stop's own status is ignored; the caller sees the busy query's message.
            Call([&](const usb::KronPmc& t) {
                return t.Stop_Control(Unit16(), static_cast<int16_t>(Index()), 0);
            });
            SetErrMsg(why);
            return false;
        }
        if (!busy) return true;
        PollPause();
    }
}

bool CPVU32J::MoveEx(int32_t size) {
    int32_t count = 0;
    if (!Guard("MoveEx", [&] {
            // The sign becomes the direction through DirectionOf, and the magnitude becomes the
            // preset count. A size of 0 gives count 0, which DriveStart refuses with its range
            // message.
            count = size < 0 ? pv::NegateIf(true, size) : size;
            return true;
        }))
        return false;
    return DriveStart(DirectionOf(size), 1, count, false);
}

bool CPVU32J::Move(int32_t size) {
    // A size of 0 fails at the start; the wait still says when the axis stands.
    if (!MoveEx(size) && size != 0) return false;
    return WaitNotBusy();
}

bool CPVU32J::MoveA(int32_t position) {
    int32_t size = 0;
    if (!Guard("MoveA", [&] {
            // The difference is formed in 64 bits, then narrowed to int32.
            size = static_cast<int32_t>(static_cast<int64_t>(position) - GetAddressCounter());
            return true;
        }))
        return false;
    return Move(size);
}

bool CPVU32J::MoveAByUnit(double position) {
    int32_t size = 0;
    if (!Guard("MoveAByUnit", [&] {
            // The target in units is divided by StepPerPulse to get pulses. For example, 1.5 at
            // 0.001 per pulse with a counter of 1000 gives a move of 500.
            size = pv::RoundToInt32(position / StepPerPulse() - GetAddressCounter());
            return true;
        }))
        return false;
    return Move(size);
}

bool CPVU32J::MoveStart(const std::string& forB) {
    // Starts a continuous move. "+" without a reversed origin gives dir true, the board direction
    // DirectionOf gives a positive size. Any other string drives the other way.
    return DriveStart(!ReverseOrigin() == (forB == "+"), 0, 1, false);
}

bool CPVU32J::StillHoming() const {
    // True while this axis's Key bit is set in the parent's status.
    return parent_ && (parent_->Status() & Key()) != 0;
}

bool CPVU32J::WaitLimit() {
    const int64_t deadline = DeadlineAfter(kWaitSeconds);
    for (;;) {
        if (TickCountMs() > deadline) return false;
        // A stop of this axis ends the search.
        if (!StillHoming()) return true;
        bool cw = false, ccw = false, hp = false;
        if (!GetLimitSwitchStatus(cw, ccw, hp)) return false;
        // Only the two end limits end the search; the home switch is read but does not stop it.
        // After kWaitSeconds the wait returns false.
        if (cw || ccw) return true;
        PollPause();
    }
}

bool CPVU32J::ReturnH() {
    if (!parent_) return false;
    try {
        const int32_t fast = ReturnHSizeFast();
        const int32_t slow = ReturnHSizeSlow();
        int32_t s = 0, c = 0, r = 0, g = 0;
        // The current registers are kept so they can be restored at the end.
        if (!GetSpeed(s, c, r, g)) return false;
        // Sets the homing bit. Every later stage runs only while the bit stays set, so a DriveStop
        // skips the remaining stages.
        parent_->SetStatus(parent_->Status() | Key());
        const bool towardsOrigin = ReverseOrigin();
        const PmcSpeed& l0 = speeds_[0];
        if (!SetSpeed(l0.start, l0.cnst, l0.rate, l0.range, false)) return false;
        // First stage: a search towards the origin at level 0 until an end limit, then a back-off
        // of the fast size the other way.
        if (!DriveStart(towardsOrigin, 0, 1, false) || !WaitLimit()) return false;
        if (StillHoming()) {
            if (!DriveStart(!towardsOrigin, 1, fast, false) || !WaitNotBusy()) return false;
        }
        if (StillHoming()) {
            // Second stage: the same search at level 1, followed by the slow back-off.
            const PmcSpeed& l1 = speeds_[1];
            if (!SetSpeed(l1.start, l1.cnst, l1.rate, l1.range, false)) return false;
            if (!DriveStart(towardsOrigin, 0, 1, false) || !WaitLimit()) return false;
        }
        if (StillHoming()) {
            if (!DriveStart(!towardsOrigin, 1, slow, false) || !WaitNotBusy()) return false;
        }
        // The counter is zeroed only when no stop cut the sequence short. The saved registers are
        // restored in both cases.
        if (StillHoming() && !SetAddressCounter(0)) return false;
        if (!SetSpeed(s, c, r, g, false)) return false;
        ClearStatusBit();
        return true;
    } catch (const std::exception& e) {
        // An exception clears the homing bit and becomes the ErrMsg through ErrTag.
        SetErrMsg(ErrTag("CPVU32J", "ReturnH", e));
        ClearStatusBit();
        return false;
    }
}

Variant CPVU32J::DoCommand(const Variant& command, IPlanServices* plan) {
    // Reset on each command, so ArmFailed reflects only this one.
    armFailed_ = false;
    if (!synchronous_) return PvAxisBase::DoCommand(command, plan);
    // Synchronous start armed by the plan: only start, never wait. A start
    // that cannot be armed leaves ArmFailed, so that the plan does not
    // release the others and measure at a place this axis never reached.
    auto startBy = [&](double pulses) {
        int32_t size = 0;
        if (!Guard("DoCommand", [&] {
                size = pv::RoundToInt32(pulses);
                return true;
            })) {
            armFailed_ = true;
            return;
        }
        // Already there: nothing to start (a start of 0 pulses is refused).
        if (size != 0 && !MoveEx(size)) armFailed_ = true;
    };
    double value = 0;
    // A number is an absolute target in units, made relative to the current counter. For example,
    // 2.0 at 0.01 per pulse with a counter of 150 starts 50 pulses. If the counter cannot be read,
    // nothing starts.
    if (VariantNumber(command, value)) {
        int32_t counter = 0;
        if (!ReadAddressCounter(counter)) {
            armFailed_ = true;
            return 0;
        }
        startBy(value / StepPerPulse() - counter);
        return 0;
    }
    const auto* text = std::get_if<std::string>(&command);
    if (!text) return Empty{};
    const std::string word = UpperAscii(*text);
    if (word == "H") {
        // Starts only the level-0 search towards the origin. No back-off or counter reset follows,
        // and the command answers "H".
        const PmcSpeed& l0 = speeds_[0];
        armFailed_ = !SetSpeed(l0.start, l0.cnst, l0.rate, l0.range, false) ||
                     !DriveStart(ReverseOrigin(), 0, 1, false);
        return std::string("H");
    }
    if (word == "R") {
        // Zeroes the counter without moving.
        armFailed_ = !ResetPosition();
        return 0;
    }
    if (word == "RH") {
        int32_t counter = 0;
        if (!ReadAddressCounter(counter)) {
            armFailed_ = true;
            return 0;
        }
        // Moves back to counter 0 by the negated counter.
        startBy(-static_cast<double>(counter));
        return 0;
    }
    return Empty{};
}

void CPVU32J::WriteModelRecords(RecordWriter& out) {
    out.Write("PulseType", pulseType_);
    out.Write("EncoderType", encoderType_);
    out.Write("EncoderMode", encoderMode_);
    out.Write("LSHpStop", lsHpStop_);
    out.Write("LSHpEnabled", lsHpEnabled_);
    out.Write("LSHpType", lsHpType_);
    out.Write("LSCWStop", lsCWStop_);
    out.Write("LSCWEnabled", lsCWEnabled_);
    out.Write("LSCWType", lsCWType_);
    out.Write("LSCCWStop", lsCCWStop_);
    out.Write("LSCCWEnabled", lsCCWEnabled_);
    out.Write("LSCCWType", lsCCWType_);
    // The four speed keys are written once per level, in level order. ReadModelRecord counts each
    // key to put every value back into the same level.
    for (const PmcSpeed& p : speeds_) {
        out.Write("SpeedStart", static_cast<int32_t>(p.start));
        out.Write("SpeedConst", static_cast<int32_t>(p.cnst));
        out.Write("SpeedRate", static_cast<int32_t>(p.rate));
        out.Write("SpeedRange", static_cast<int32_t>(p.range));
    }
}

void CPVU32J::WriteAfterBlockMove(RecordWriter& out) {
    out.Write("ReturnHSizeFast", returnHFast_);
    out.Write("ReturnHSizeSlow", returnHSlow_);
}

void CPVU32J::BeginReadModel() {
    // Resets the per-key counters, so a new read starts filling at level 0.
    readCounters_ = {};
}

bool CPVU32J::ReadModelRecord(const std::string& key, const Field& v) {
    static const char* const kSpeedKeys[] = {"SpeedStart", "SpeedConst", "SpeedRate", "SpeedRange"};
    for (int k = 0; k < 4; ++k) {
        if (key != kSpeedKeys[k]) continue;
        int32_t& n = readCounters_[k];
        // readCounters_[k] counts how often key k was seen, so the nth SpeedRate goes to level n.
        // Records past kLevels are still counted and accepted, but not stored.
        if (n < kLevels) {
            const int32_t value = v.AsInt32();
            // A value outside int16 throws kErrOverflow instead of being narrowed.
            if (value < -32768 || value > 32767)
                throw OrvError(kErrOverflow, "オーバーフローしました。");
            int16_t PmcSpeed::*const fields[] = {&PmcSpeed::start, &PmcSpeed::cnst, &PmcSpeed::rate,
                                                 &PmcSpeed::range};
            speeds_[n].*fields[k] = static_cast<int16_t>(value);
        }
        ++n;
        return true;
    }
    struct IntKey {
        const char* key;
        int32_t* field;
    };
    const IntKey ints[] = {
        {"PulseType", &pulseType_}, {"EncoderType", &encoderType_}, {"EncoderMode", &encoderMode_},
        {"LSHpStop", &lsHpStop_},   {"LSHpType", &lsHpType_},       {"LSCWStop", &lsCWStop_},
        {"LSCWType", &lsCWType_},   {"LSCCWStop", &lsCCWStop_},     {"LSCCWType", &lsCCWType_}};
    for (const IntKey& k : ints) {
        if (key != k.key) continue;
        *k.field = v.AsInt32();
        return true;
    }
    if (key == "LSHpEnabled") {
        lsHpEnabled_ = v.AsBool();
    } else if (key == "LSCWEnabled") {
        lsCWEnabled_ = v.AsBool();
    } else if (key == "LSCCWEnabled") {
        lsCCWEnabled_ = v.AsBool();
    } else if (key == "ReturnHSizeFast") {
        returnHFast_ = v.AsDouble();
    } else if (key == "ReturnHSizeSlow") {
        returnHSlow_ = v.AsDouble();
    } else {
        // false tells the caller the key is not one of this axis's.
        return false;
    }
    return true;
}

}  // namespace orv
